// The converter's filter branch against FFmpeg's own filters: scale,
// fill-and-crop, yadif, full-range input, rotation by the display matrix, NV12
// without a GL converter, the failure paths, the kept graph and the scaler's
// threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "convert/filter_chain.h"
#include "convert/frame_converter.h"
#include "convert/frame_geometry.h"
#include "convert/rgb_writer.h"
#include "tests/common/convert_clip.h"
#include "tests/common/libav_decode.h"
#include "tests/common/test_support.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/cpu.h>
#include <libavutil/display.h>
#include <libavutil/frame.h>
}

using kvplayer::FilterChain;
using kvplayer::FrameConverter;
using kvplayer::RgbWriter;
using kvplayer::VideoFrameInternal;

namespace {

// These cases check the filter graph; NV12 frames take it only where no GL
// converter can be made, so this program runs without an X display.
const bool g_noDisplay = [] {
  unsetenv("DISPLAY");
  return true;
}();

using test::decodeFirstFrame;

// Packs the result's BGRA rows with the writer the frame service uses.
std::vector<uint8_t> pack(VideoFrameInternal& out) {
  uint8_t* buf = nullptr;
  int32_t size = 0;
  RgbWriter w(&buf, &size);
  if (w.writeFrame(out, out.width, out.height) != 0) return {};
  std::vector<uint8_t> v(buf, buf + size);
  delete[] buf;
  return v;
}

double clipAngle(test::Clip& d) {
  size_t size = 0;
  AVStream* st = d.stream;
  const uint8_t* m = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, &size);
  return m == nullptr ? 0 : av_display_rotation_get(reinterpret_cast<const int32_t*>(m));
}

struct PictureCase {
  const char* clip;
  int w, h, mode;
  double angle;         // display-matrix angle the clip carries (0: none)
  const char* refClip;  // clip the reference is made from (unrotated)
  const char* refFilters;
  int outW, outH;
};

class FilterGraph : public testing::TestWithParam<PictureCase> {};

}  // namespace

TEST_P(FilterGraph, MatchesFfmpegFilters) {
  const PictureCase& c = GetParam();
  test::Clip d;
  FrameConverter converter;
  ASSERT_TRUE(d.open(test::media(c.clip)));
  EXPECT_EQ(c.angle, std::lround(clipAngle(d)));
  AVFrame* frame = decodeFirstFrame(test::media(c.clip));
  ASSERT_NE(nullptr, frame);

  // The graph deinterlaces exactly the frames that say they are interlaced.
  EXPECT_EQ(std::string(c.refFilters).find("yadif") != std::string::npos, frame->interlaced_frame != 0);

  test::LogCapture log;
  VideoFrameInternal out{};
  ASSERT_EQ(0, converter.convert(d.source(), test::box(c.w, c.h, c.mode), frame, out)) << log.dump();
  ASSERT_NE(nullptr, out.frame);
  EXPECT_EQ(AV_PIX_FMT_BGRA, out.frame->format);
  EXPECT_EQ(c.outW, out.width);
  EXPECT_EQ(c.outH, out.height);
  EXPECT_EQ(out.frame->linesize[0], out.lineSize);
  EXPECT_EQ(0, out.reserved);

  std::vector<uint8_t> got = pack(out);
  std::vector<uint8_t> ref = test::ffmpegFrame(test::media(c.refClip), 0, c.refFilters);
  ASSERT_EQ(size_t(c.outW) * c.outH * 4, got.size());
  ASSERT_EQ(got.size(), ref.size());
  EXPECT_GE(test::psnrBGRA(got.data(), ref.data(), got.size() / 4), 40.0);
  av_frame_free(&out.frame);
  av_frame_free(&frame);
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, FilterGraph,
    testing::Values(
        // More than twice smaller: scaled with accurate rounding and full chroma.
        PictureCase{"flt_1080.mp4", 320, 180, 0, 0, "flt_1080.mp4",
                    "scale=w=320:h=180:flags=bicubic+accurate_rnd+full_chroma_int", 320, 180},
        PictureCase{"flt_1080.mp4", 200, 200, 2, 0, "flt_1080.mp4",
                    "scale=w=356:h=200:force_original_aspect_ratio=decrease:"
                    "flags=bicubic+accurate_rnd+full_chroma_int,crop=200:200:156:0",
                    200, 200},
        // A 4:3 sample aspect widens the shape to 2560x1080 in every mode: the
        // filter's own fit (coded aspect) stays out of it.
        PictureCase{"flt_sar43.mp4", 200, 200, 2, 0, "flt_sar43.mp4",
                    "scale=w=474:h=200:flags=bicubic+accurate_rnd+full_chroma_int,crop=200:200:274:0", 200,
                    200},
        PictureCase{"flt_sar43.mp4", 320, 100, 4, 0, "flt_sar43.mp4",
                    "scale=w=320:h=135:flags=bicubic+accurate_rnd+full_chroma_int", 320, 135},
        PictureCase{"flt_interlaced.mp4", 160, 120, 0, 0, "flt_interlaced.mp4",
                    // yadif fed the same frame twice, as the graph feeds it
                    "trim=end_frame=1,loop=loop=1:size=1,yadif=deint=1,scale=w=160:h=120", 160, 120},
        PictureCase{"flt_yuvj.mp4", 160, 120, 0, 0, "flt_yuvj.mp4", "scale=w=160:h=120", 160, 120},
        PictureCase{"flt_rot90.mp4", 160, 120, 0, 90, "flt_base.mp4",
                    "scale=w=160:h=120,format=bgra,transpose=2", 120, 160},
        PictureCase{"flt_rot-90.mp4", 160, 120, 0, -90, "flt_base.mp4",
                    "scale=w=160:h=120,format=bgra,transpose=1", 120, 160},
        PictureCase{"flt_rot180.mp4", 160, 120, 0, -180, "flt_base.mp4",
                    "scale=w=160:h=120,format=bgra,rotate=PI", 160, 120},
        PictureCase{"flt_nv12.nut", 160, 120, 0, 0, "flt_nv12.nut", "scale=w=160:h=120", 160, 120}));

// Angles on the classification's edges turn nothing: the picture is the plain scale.
TEST(FilterGraphRotation, EdgeAnglesAddNoRotation) {
  test::Clip d;
  FrameConverter converter;
  ASSERT_TRUE(d.open(test::media("flt_base.mp4")));
  AVFrame* frame = decodeFirstFrame(test::media("flt_base.mp4"));
  ASSERT_NE(nullptr, frame);
  std::vector<uint8_t> ref = test::ffmpegFrame(test::media("flt_base.mp4"), 0, "scale=w=160:h=120");
  AVStream* st = d.stream;
  for (int angle : {135, -135, 180}) {
    SCOPED_TRACE(angle);
    int32_t* m = reinterpret_cast<int32_t*>(av_stream_new_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, 9 * 4));
    ASSERT_NE(nullptr, m);
    av_display_rotation_set(m, -angle);
    if (angle == 180) m[1] = -1;  // reads as +180 rather than -180
    ASSERT_EQ(angle, std::lround(av_display_rotation_get(m)));
    VideoFrameInternal out{};
    ASSERT_EQ(0, converter.convert(d.source(), test::box(160, 120, 0), frame, out));
    EXPECT_EQ(160, out.width);
    EXPECT_EQ(120, out.height);
    std::vector<uint8_t> got = pack(out);
    ASSERT_EQ(ref.size(), got.size());
    EXPECT_GE(test::psnrBGRA(got.data(), ref.data(), got.size() / 4), 40.0);
    av_frame_free(&out.frame);
  }
  av_frame_free(&frame);
}

// Every failure returns -1, leaves the record untouched and logs the step; the
// sanitizer build checks that nothing made on the way leaks.
TEST(FilterGraphFailure, FailuresLeaveTheRecordAndLogTheStep) {
  test::Clip d;
  FrameConverter converter;
  ASSERT_TRUE(d.open(test::media("flt_base.mp4")));
  AVFrame* frame = decodeFirstFrame(test::media("flt_base.mp4"));
  ASSERT_NE(nullptr, frame);
  const AVPixelFormat decoded = d.codec->pix_fmt;
  struct Case {
    int w, h, mode, srcW;
    const char* log;
    AVPixelFormat pixFmt;  // the codec's format the source is given
  } cases[] = {
      {160, 120, 7, 320, "Failed to create scale filter ", decoded},
      // A hardware format the scaler cannot take: the formats do not negotiate. (A
      // box too large for the scaler no longer fails: it is scaled down to the size bounds.)
      {160, 120, 3, 320, "Failed to configure filter graph ", AV_PIX_FMT_VAAPI},
      {0, 120, 2, 320, "createScaleString: invalid box 0x120 for mode 2", decoded},
      {160, 120, 0, 0, "Failed to create filter source ", decoded},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.log);
    d.codec->width = c.srcW;
    d.codec->pix_fmt = c.pixFmt;
    test::LogCapture log;
    VideoFrameInternal out{7, 8, 9, nullptr, 10};
    EXPECT_EQ(-1, converter.convert(d.source(), test::box(c.w, c.h, c.mode), frame, out));
    EXPECT_EQ(7, out.width);
    EXPECT_EQ(8, out.height);
    EXPECT_EQ(9, out.lineSize);
    EXPECT_EQ(nullptr, out.frame);
    EXPECT_EQ(10, out.reserved);
    EXPECT_TRUE(log.contains("streamdecoder", c.log)) << log.dump();
  }
  d.codec->width = 320;
  d.codec->pix_fmt = decoded;
  av_frame_free(&frame);
}

// A box beyond the size bounds gives the largest picture within them, keeping the
// box's aspect (mode 3: the box itself), logged.
TEST(FilterGraphBounds, HugeBoxIsScaledDownToTheBounds) {
  test::Clip d;
  FrameConverter converter;
  ASSERT_TRUE(d.open(test::media("flt_base.mp4")));
  AVFrame* frame = decodeFirstFrame(test::media("flt_base.mp4"));
  ASSERT_NE(nullptr, frame);
  test::LogCapture log;
  VideoFrameInternal out{};
  ASSERT_EQ(0, converter.convert(d.source(), test::box(100000, 100000, 3), frame, out));
  EXPECT_EQ(4096, out.width);
  EXPECT_EQ(4096, out.height);
  EXPECT_TRUE(log.contains("streamdecoder", "beyond the size bounds, scaled down to 4096x4096"))
      << log.dump();
  av_frame_free(&out.frame);
  av_frame_free(&frame);
}

// A converter keeps its last graph for frames of the same shape: the pictures
// are those a new graph makes, another box builds another graph, and a picture
// handed out stays the caller's while the graph takes the next frame.
TEST(FilterGraphReuse, SameShapeReusesTheGraphAnotherShapeRebuilds) {
  std::string clip = test::media("video8s.mp4");
  std::vector<AVFrame*> frames = test::decodeFrames(clip, 12);
  ASSERT_EQ(frames.size(), 12u);
  test::Clip kept;
  FrameConverter keptConverter;
  ASSERT_TRUE(kept.open(clip));
  struct Step {
    int frame, w, h, mode;
  } steps[] = {{0, 160, 120, 0}, {11, 160, 120, 0}, {5, 160, 120, 0},
               {5, 80, 60, 2},   {11, 80, 60, 2},   {0, 160, 120, 0}};
  VideoFrameInternal first{};
  std::vector<uint8_t> firstPicture;
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << "frame " << s.frame << " box " << s.w << "x" << s.h);
    VideoFrameInternal out{};
    ASSERT_EQ(0, keptConverter.convert(kept.source(), test::box(s.w, s.h, s.mode), frames[s.frame], out));
    test::Clip fresh;
    FrameConverter freshConverter;
    ASSERT_TRUE(fresh.open(clip));
    VideoFrameInternal want{};
    ASSERT_EQ(0, freshConverter.convert(fresh.source(), test::box(s.w, s.h, s.mode), frames[s.frame], want));
    EXPECT_EQ(out.width, want.width);
    EXPECT_EQ(out.height, want.height);
    EXPECT_EQ(pack(out), pack(want));
    av_frame_free(&want.frame);
    if (first.frame == nullptr) {
      first = out;
      firstPicture = pack(first);
    } else {
      av_frame_free(&out.frame);
    }
  }
  EXPECT_EQ(pack(first), firstPicture);  // untouched by the later frames
  av_frame_free(&first.frame);
  for (AVFrame* f : frames) av_frame_free(&f);
}

// Large pictures are scaled on several scaler threads: each slice meets the
// next without a seam, so the picture is FFmpeg's own two-step scale made on
// one thread (odd sizes, 10-bit 4:2:2, and four threads above 4 megapixels).
TEST(FilterGraphThreads, LargePicturesMatchTheOneThreadScaler) {
  struct Case {
    const char* clip;
    const char* between;  // the 4:4:4 format the downscale is made in
    int threads;
  } cases[] = {{"flt_1080.mp4", "yuv444p", 2},
               {"flt_odd_large.nut", "yuv444p", 2},
               {"flt_422p10.mp4", "yuv444p16le", 2},
               {"flt_4mp.mp4", "yuv444p", 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clip);
    test::Clip d;
    FrameConverter converter;
    ASSERT_TRUE(d.open(test::media(c.clip)));
    AVFrame* frame = decodeFirstFrame(test::media(c.clip));
    ASSERT_NE(nullptr, frame);
    // At most one thread a processor (CI may have two).
    EXPECT_EQ(std::min(c.threads, std::max(1, av_cpu_count())),
              kvplayer::FilterChain::scaleThreads(frame->width, frame->height));
    VideoFrameInternal out{};
    ASSERT_EQ(0, converter.convert(d.source(), test::box(320, 180, 0), frame, out));
    std::vector<uint8_t> got = pack(out);
    const std::string step = ":flags=bicubic+accurate_rnd:threads=1";
    std::vector<uint8_t> ref =
        test::ffmpegFrame(test::media(c.clip), 0,
                          "scale=w=" + std::to_string(out.width) + ":h=" + std::to_string(out.height) + step +
                              ",format=" + c.between + ",scale=w=" + std::to_string(out.width) +
                              ":h=" + std::to_string(out.height) + step);
    ASSERT_EQ(size_t(out.width) * out.height * 4, got.size());
    ASSERT_EQ(got.size(), ref.size());
    EXPECT_GE(test::psnrBGRA(got.data(), ref.data(), got.size() / 4), 60.0);
    av_frame_free(&out.frame);
    av_frame_free(&frame);
  }
}

// A stream that changes its frame size mid-way: the graph describes the frame
// it is given, not the codec context, and the picture is that frame scaled to
// the size the stream's geometry gives. A frame no graph can take (8224x1 4:2:2)
// fails when the graph is configured, before it is fed: fed to a source of
// another shape, the scaler's failed reconfiguration lost the frame and its
// picture (the leak checker of the sanitizer build sees it).
TEST(FilterGraphSizeChange, FramesOfAnotherSizeThanTheStreamSays) {
  std::string small = test::media("small_h264.mp4"), other = test::media("video8s.mp4");
  AVFrame* frame = test::decodeFirstFrame(other);  // 640x360, the stream says 320x240 below
  ASSERT_NE(frame, nullptr);
  test::Clip stated;
  ASSERT_TRUE(stated.open(small));
  ASSERT_NE(stated.codec->width, frame->width);
  FrameConverter a;
  // Set up ahead for the pictures the stream says it has: this frame is none of them.
  a.prepare(stated.source(), test::box(160, 90));
  VideoFrameInternal out{};
  ASSERT_EQ(0, a.convert(stated.source(), test::box(160, 90), frame, out));
  std::vector<uint8_t> got = pack(out);
  std::vector<uint8_t> want = test::ffmpegFrame(
      other, 0, "scale=" + std::to_string(out.width) + ":" + std::to_string(out.height) + ":flags=bicubic");
  ASSERT_EQ(got.size(), want.size());
  EXPECT_GT(test::psnrBGRA(got.data(), want.data(), got.size() / 4), 28.0);
  av_frame_free(&out.frame);

  AVFrame* thin = av_frame_alloc();
  thin->width = 8224;
  thin->height = 1;
  thin->format = AV_PIX_FMT_YUVJ422P;
  ASSERT_EQ(0, av_frame_get_buffer(thin, 0));
  test::LogCapture log;
  VideoFrameInternal none{};
  EXPECT_EQ(-1, a.convert(stated.source(), test::box(64, 36), thin, none));
  EXPECT_EQ(nullptr, none.frame);
  EXPECT_EQ(1, log.count("streamdecoder", "Failed to configure filter graph"));
  av_frame_free(&thin);
  av_frame_free(&frame);
}

// Frames that need no colour steps, no deinterlacer and no half turn are made
// by the scalers alone, set as the graph's scale filters set theirs: the
// picture is the graph's byte for byte, for every format (YUV, grey, RGB, a
// palette), range, size, scale mode (crops included), quarter turn and thread
// count here; an interlaced frame and a half turn still take the graph.
TEST(FilterScalers, PicturesAreTheGraphsByteForByte) {
  struct Clip {
    const char* name;
    bool scalersOnly;
  } clips[] = {{"flt_1080.mp4", true},   {"flt_sar43.mp4", true},       {"flt_base.mp4", true},
               {"flt_rot90.mp4", true},  {"flt_rot-90.mp4", true},      {"flt_yuvj.mp4", true},
               {"flt_nv12.nut", true},   {"flt_odd_large.nut", true},   {"flt_422p10.mp4", true},
               {"flt_4mp.mp4", true},    {"flt_gray.nut", true},        {"flt_rgb24.nut", true},
               {"flt_pal8.nut", true},   {"flt_yuv420p10le.nut", true}, {"flt_interlaced.mp4", false},
               {"flt_rot180.mp4", false}};
  struct Box {
    int w, h, mode;
  } boxes[] = {{320, 180, 0}, {200, 200, 2}, {160, 120, 3}, {0, 90, 1},
               {97, 61, 4},   {240, 0, 0},   {1280, 0, 0},  {640, 480, 3}};
  for (const Clip& c : clips) {
    test::Clip d;
    ASSERT_TRUE(d.open(test::media(c.name)));
    AVFrame* frame = decodeFirstFrame(test::media(c.name));
    ASSERT_NE(nullptr, frame);
    const int rotation = kvplayer::streamRotation(d.stream);
    for (const Box& b : boxes) {
      SCOPED_TRACE(testing::Message() << c.name << " box " << b.w << "x" << b.h << " mode " << b.mode);
      VideoFrameInternal graph{}, scalers{}, again{};
      FilterChain byGraph(d.source(), test::box(b.w, b.h, b.mode), rotation, frame, false, true);
      ASSERT_EQ(0, byGraph.run(graph));
      EXPECT_FALSE(byGraph.scalersOnly());
      FilterChain byScalers(d.source(), test::box(b.w, b.h, b.mode), rotation, frame);
      ASSERT_EQ(0, byScalers.run(scalers));
      EXPECT_EQ(c.scalersOnly, byScalers.scalersOnly());
      EXPECT_EQ(graph.width, scalers.width);
      EXPECT_EQ(graph.height, scalers.height);
      EXPECT_EQ(byGraph.threads(), byScalers.threads());
      const std::vector<uint8_t> want = pack(graph);
      EXPECT_TRUE(pack(scalers) == want);
      // A kept chain's next frame of the same shape: the same picture again.
      if (byScalers.reusable()) {
        ASSERT_EQ(0, byScalers.runAgain(frame, again));
        EXPECT_TRUE(pack(again) == want);
        av_frame_free(&again.frame);
      }
      // Set up ahead from the stream's description alone (as the converter
      // does while a decoder works): the decoded frame has the described
      // shape, and the prepared scalers make the same picture.
      AVFrame described{};
      const bool told = FrameConverter::describeFrame(d.source(), &described);
      FilterChain ahead(d.source(), test::box(b.w, b.h, b.mode), rotation, &described);
      const bool prepared = told && ahead.prepare() == 0;
      EXPECT_EQ(c.scalersOnly, prepared);
      if (prepared) {
        EXPECT_TRUE(ahead.shape() ==
                    FilterChain::shapeOf(d.source(), test::box(b.w, b.h, b.mode), rotation, frame));
        VideoFrameInternal early{};
        ASSERT_EQ(0, ahead.runAgain(frame, early));
        EXPECT_TRUE(pack(early) == want);
        av_frame_free(&early.frame);
      }
      av_frame_free(&graph.frame);
      av_frame_free(&scalers.frame);
    }
    av_frame_free(&frame);
  }
}
