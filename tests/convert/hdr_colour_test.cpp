// Colours by the stream's tags, through the converter. PQ and HLG
// clips made from an SDR clip (reference white at 203 nits) come back close to
// that SDR clip, well above their plain matrix conversion, on the filter graph
// and from NV12 (which the GPU hands over), and drawn onto a preview window;
// BT.2020 SDR gets its primaries mapped. Full-range, BT.601- and BT.2020-matrix HD clips agree with FFmpeg's
// conversion of the tagged stream on both branches. Unknown tags read as
// untagged; a transfer no path maps is converted as SDR with one log line.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <cmath>
#include <string>
#include <vector>

#include "convert/colour_plan.h"
#include "convert/frame_converter.h"
#include "gl/opengl_process.h"
#include "platform/native_window.h"
#include "tests/common/convert_clip.h"
#include "tests/common/libav_decode.h"
#include "tests/common/test_support.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
}

// Xlib's macros (None, Bool, Status) clash with GoogleTest's names: include it last.
// clang-format off
#include "tests/common/gl_test_pictures.h"
// clang-format on

using kvplayer::FrameConverter;
using kvplayer::VideoFrameInternal;

namespace {

const std::string kFf = "ffmpeg -hide_banner -loglevel error -nostdin -y ";
const std::string kExact = "flags=bicubic+accurate_rnd+full_chroma_int";
const char* kGpuMade = "initOpengl: thumbnailer use hardware process video, fmt:3";
const int64_t kAtUs = 200000;  // the second of three frames

std::string g_dir;

std::string clip(const std::string& name) { return g_dir + "/" + name; }

// Writes `name` from the lavfi `source` through `filters` with the output `args`.
void make(const std::string& name, const std::string& source, const std::string& filters,
          const std::string& args) {
  std::string cmd = kFf + "-f lavfi -i " + source + ":rate=5:duration=0.6 -vf '" + filters + "' " + args +
                    " '" + clip(name) + "'";
  ASSERT_EQ(test::run(cmd), 0) << cmd;
}

// zscale from the BT.709 source to a tagged HDR or wide-gamut clip.
std::string toTagged(const std::string& t, const std::string& fmt) {
  return "zscale=tin=709:min=709:pin=709:rin=tv:t=" + t + ":m=2020_ncl:p=2020:r=tv:npl=203,format=" + fmt;
}
std::string tags(const std::string& trc) {
  return "-color_primaries bt2020 -color_trc " + trc + " -colorspace bt2020nc -color_range tv";
}

bool glAvailable() {
  if (getenv("DISPLAY") == nullptr) return false;
  kvplayer::OpenglProcess p;
  return p.InitOpengl(16, 16, 3, 0, nullptr) == 1;
}

class HdrColourTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    g_dir = test::tempPath("_colour");
    ASSERT_EQ(test::run("mkdir -p '" + g_dir + "'"), 0);
    // The SDR source moves; the HD one has bars from black to white, where range and matrix show.
    const std::string sd = "testsrc2=size=640x360", hd = "smptehdbars=size=1280x720";
    const std::string ffv1 = "-c:v ffv1 -g 1 ", raw = "-c:v rawvideo ";
    make("sdr.mkv", sd, "format=yuv420p", ffv1 + "-colorspace bt709 -color_primaries bt709 -color_trc bt709");
    make("pq.mkv", sd, toTagged("smpte2084", "yuv420p10le"), ffv1 + tags("smpte2084"));
    make("hlg.mkv", sd, toTagged("arib-std-b67", "yuv420p10le"), ffv1 + tags("arib-std-b67"));
    make("pq_nv12.mkv", sd, toTagged("smpte2084", "nv12"), raw + tags("smpte2084"));
    make("bt2020.mkv", sd, toTagged("bt709", "yuv420p10le"), ffv1 + tags("bt709"));
    make("bt2020_nv12.mkv", sd, toTagged("bt709", "nv12"), raw + tags("bt709"));
    const std::string full = "scale=out_color_matrix=bt709:out_range=full,format=";
    const std::string b601 = "scale=out_color_matrix=bt601:out_range=tv,format=";
    const std::string b2020 = "scale=out_color_matrix=bt2020:out_range=tv,format=";
    make("full.mkv", hd, full + "yuv420p", ffv1 + "-colorspace bt709 -color_range pc");
    make("full_nv12.mkv", hd, full + "nv12", raw + "-colorspace bt709 -color_range pc");
    make("bt601.mkv", hd, b601 + "yuv420p", ffv1 + "-colorspace smpte170m");
    make("bt601_nv12.mkv", hd, b601 + "nv12", raw + "-colorspace smpte170m");
    make("m2020_nv12.mkv", hd, b2020 + "nv12", raw + "-colorspace bt2020nc");
    g_gl = glAvailable();
  }
  static void TearDownTestSuite() { test::run("rm -rf '" + g_dir + "'"); }

  static bool g_gl;
};
bool HdrColourTest::g_gl = false;

struct Picture {
  int w = 0, h = 0;
  std::vector<uint8_t> bgra;
};

// The second frame of `path` (at kAtUs) converted for a 320x180 box, by a new
// converter, or `again` by one that converted the first frame of that shape
// before (and kept what it made for it).
Picture convertAt(const std::string& path, bool again) {
  Picture p;
  test::Clip source;
  std::vector<AVFrame*> frames = test::decodeFrames(path, 2);
  if (source.open(path) && frames.size() == 2) {
    FrameConverter converter;
    VideoFrameInternal out{};
    if (again && converter.convert(source.source(), test::box(320, 180), frames[0], out) == 0)
      av_frame_free(&out.frame);
    out = VideoFrameInternal{};
    if (converter.convert(source.source(), test::box(320, 180), frames[1], out) == 0) {
      p.w = out.width, p.h = out.height;
      for (int y = 0; y < out.height; y++) {
        const uint8_t* row = out.frame->data[0] + (size_t)y * out.frame->linesize[0];
        p.bgra.insert(p.bgra.end(), row, row + (size_t)out.width * 4);
      }
    }
    av_frame_free(&out.frame);
  }
  for (AVFrame*& f : frames) av_frame_free(&f);
  return p;
}

std::vector<uint8_t> reference(const std::string& path, const Picture& p, const std::string& scaleOptions) {
  return test::ffmpegFrame(path, kAtUs / 1e6,
                           "scale=" + std::to_string(p.w) + ":" + std::to_string(p.h) + ":" + scaleOptions);
}

// Tone-mapped and gamut-mapped clips against the SDR source and their plain
// matrix conversion (libswscale alone: what the conversion did before).
TEST_F(HdrColourTest, MappedClipsLookLikeTheSdrSource) {
  const struct {
    const char* clip;
    bool gpuLayout;  // NV12: the GPU branch's format, handed to the filter graph
  } cases[] = {{"pq.mkv", false},
               {"hlg.mkv", false},
               {"pq_nv12.mkv", true},
               {"bt2020.mkv", false},
               {"bt2020_nv12.mkv", true}};
  for (const auto& c : cases) {
    for (bool again : {false, true}) {
      SCOPED_TRACE(std::string(c.clip) + (again ? " again" : " first"));
      test::LogCapture log;
      Picture got = convertAt(clip(c.clip), again);
      ASSERT_FALSE(got.bgra.empty());
      ASSERT_EQ(got.bgra.size(), size_t(got.w) * got.h * 4);
      std::vector<uint8_t> sdr = reference(clip("sdr.mkv"), got, kExact);
      std::vector<uint8_t> plain = reference(clip(c.clip), got, kExact);
      ASSERT_EQ(sdr.size(), got.bgra.size());
      ASSERT_EQ(plain.size(), got.bgra.size());
      const size_t n = size_t(got.w) * got.h;
      const double mapped = test::psnrBGRA(got.bgra.data(), sdr.data(), n);
      const double before = test::psnrBGRA(plain.data(), sdr.data(), n);
      printf("%s %s: mapped %.1f dB, plain %.1f dB against the SDR source\n", c.clip,
             again ? "again" : "first", mapped, before);
      EXPECT_GE(mapped, 20.0);
      EXPECT_GE(mapped, before + 5.0);
      // A frame needing mapping never takes the GPU branch, whatever its format.
      EXPECT_EQ(log.count("streamdecoder", kGpuMade), 0) << log.dump();
    }
  }
}

// Range and matrix tags on HD clips: both branches match FFmpeg's conversion
// with the tagged range and matrix.
TEST_F(HdrColourTest, TaggedRangeAndMatrixOnBothBranches) {
  const struct {
    const char* clip;
    const char* scaleOptions;  // FFmpeg's conversion of the tagged stream
    bool gpu;
  } cases[] = {
      {"full.mkv", "in_range=pc:in_color_matrix=bt709", false},
      {"full_nv12.mkv", "in_range=pc:in_color_matrix=bt709", true},
      {"bt601.mkv", "in_range=tv:in_color_matrix=bt601", false},
      {"bt601_nv12.mkv", "in_range=tv:in_color_matrix=bt601", true},
      {"m2020_nv12.mkv", "in_range=tv:in_color_matrix=bt2020", true},
  };
  for (const auto& c : cases) {
    for (bool again : {false, true}) {
      SCOPED_TRACE(std::string(c.clip) + (again ? " again" : " first"));
      test::LogCapture log;
      Picture got = convertAt(clip(c.clip), again);
      ASSERT_FALSE(got.bgra.empty());
      std::vector<uint8_t> want = reference(clip(c.clip), got, std::string(c.scaleOptions) + ":" + kExact);
      // The untagged reading, to show the tags change the picture measurably.
      std::vector<uint8_t> untagged =
          reference(clip(c.clip), got, "in_range=tv:in_color_matrix=bt709:" + kExact);
      ASSERT_EQ(want.size(), got.bgra.size());
      const size_t n = size_t(got.w) * got.h;
      const double tagged = test::psnrBGRA(got.bgra.data(), want.data(), n);
      const double asUntagged = test::psnrBGRA(got.bgra.data(), untagged.data(), n);
      printf("%s %s: %.1f dB against the tagged conversion, %.1f dB against the untagged one\n", c.clip,
             again ? "again" : "first", tagged, asUntagged);
      EXPECT_GE(tagged, 35.0);
      EXPECT_GE(tagged, asUntagged + 5.0);
      const int gpuMade = log.count("streamdecoder", kGpuMade);
      if (c.gpu && g_gl) {
        EXPECT_GE(gpuMade, 1) << log.dump();
      } else if (!c.gpu) {
        EXPECT_EQ(gpuMade, 0);
      }
    }
  }
}

// The plan read from the tags: the frame's count, the stream's stand in;
// values outside FFmpeg's enums are unspecified; untagged frames keep each
// branch's rule.
TEST(ColourPlanTest, TagsToPath) {
  using kvplayer::ColourPath;
  const int kOut = 1000;  // beyond every colour enum
  const struct {
    int space, range, primaries, transfer;  // stored on the frame (stream: BT.709 tags)
    int height;
    ColourPath path;
    int gpuMatrix;
    bool full, unmapped;
  } cases[] = {
      {AVCOL_SPC_UNSPECIFIED, 0, AVCOL_PRI_UNSPECIFIED, AVCOL_TRC_UNSPECIFIED, 1080, ColourPath::kPlain, 0,
       false, false},  // the stream's BT.709
      {AVCOL_SPC_BT2020_NCL, 0, AVCOL_PRI_BT2020, AVCOL_TRC_SMPTE2084, 2160, ColourPath::kToneMap, 2, false,
       false},
      {AVCOL_SPC_BT2020_NCL, 0, AVCOL_PRI_BT2020, AVCOL_TRC_ARIB_STD_B67, 2160, ColourPath::kToneMap, 2,
       false, false},
      {AVCOL_SPC_BT2020_NCL, 0, AVCOL_PRI_BT2020, AVCOL_TRC_BT2020_10, 1080, ColourPath::kPrimaries, 2, false,
       false},
      {AVCOL_SPC_SMPTE170M, AVCOL_RANGE_JPEG, AVCOL_PRI_UNSPECIFIED, AVCOL_TRC_UNSPECIFIED, 1080,
       ColourPath::kPlain, 1, true, false},
      {kOut, kOut, kOut, kOut, 1080, ColourPath::kPlain, 0, false, false},  // the stream's again
      {AVCOL_SPC_BT709, 0, AVCOL_PRI_BT2020, AVCOL_TRC_LOG, 1080, ColourPath::kPlain, 0, false, true},
      {AVCOL_SPC_BT709, 0, AVCOL_PRI_BT709, AVCOL_TRC_LINEAR, 1080, ColourPath::kPlain, 0, false, true},
  };
  AVStream stream{};
  AVCodecParameters par{};
  stream.codecpar = &par;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.space << " " << c.range << " " << c.primaries << " " << c.transfer);
    par.color_space = AVCOL_SPC_BT709;
    par.color_primaries = AVCOL_PRI_BT709;
    par.color_trc = AVCOL_TRC_BT709;
    par.color_range = AVCOL_RANGE_MPEG;
    par.height = c.height;
    AVFrame* f = av_frame_alloc();
    // Stored as a damaged stream would carry them, never loaded through the enum type.
    memcpy(&f->colorspace, &c.space, sizeof(int));
    memcpy(&f->color_range, &c.range, sizeof(int));
    memcpy(&f->color_primaries, &c.primaries, sizeof(int));
    memcpy(&f->color_trc, &c.transfer, sizeof(int));
    const kvplayer::ColourPlan plan = kvplayer::colourPlan(&stream, f);
    EXPECT_EQ(plan.path, c.path);
    EXPECT_EQ(plan.unmapped, c.unmapped);
    int matrix = -1;
    bool full = false;
    kvplayer::FrameConverter::gpuColour(&stream, f, matrix, full);
    EXPECT_EQ(matrix, c.gpuMatrix);
    EXPECT_EQ(full, c.full);
    av_frame_free(&f);
  }
  // Untagged everywhere: the GPU branch's size rule.
  par.color_space = AVCOL_SPC_UNSPECIFIED;
  par.color_primaries = AVCOL_PRI_UNSPECIFIED;
  par.color_trc = AVCOL_TRC_UNSPECIFIED;
  par.color_range = AVCOL_RANGE_UNSPECIFIED;
  for (int h : {576, 720}) {
    par.height = h;
    int matrix = -1;
    bool full = true;
    kvplayer::FrameConverter::gpuColour(&stream, nullptr, matrix, full);
    EXPECT_EQ(matrix, h <= 576 ? 1 : 0);
    EXPECT_FALSE(full);
  }
}

// Preview drawing: a PQ frame drawn onto a window looks like the SDR source.
TEST_F(HdrColourTest, PreviewOfPqFrameIsToneMapped) {
  if (!g_gl) GTEST_SKIP() << "no GL display";
  const int W = 320, H = 180;
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  Window win = gltest::makeWindow(display, W, H);
  ANativeWindow* nw = ANativeWindow_fromX11(display, win);
  {
    AVFrame* f = test::decodeFirstFrame(clip("pq.mkv"));
    ASSERT_NE(f, nullptr);
    test::Clip d;
    ASSERT_TRUE(d.open(clip("pq.mkv")));
    FrameConverter converter;
    converter.setSurface(nw);
    ASSERT_EQ(converter.renderPicture(d.stream, f, false), 0);
    std::vector<uint8_t> sdr = test::ffmpegFrame(clip("sdr.mkv"), 0, "scale=320:180:" + kExact);
    std::vector<uint8_t> plain = test::ffmpegFrame(clip("pq.mkv"), 0, "scale=320:180:" + kExact);
    ASSERT_EQ(sdr.size(), size_t(W) * H * 4);
    const double drawn = gltest::windowPsnr(display, win, W, H, sdr, 30.0);
    const double before = test::psnrBGRA(plain.data(), sdr.data(), size_t(W) * H);
    printf("pq.mkv preview: drawn %.1f dB, plain %.1f dB against the SDR source\n", drawn, before);
    EXPECT_GE(drawn, 20.0);
    EXPECT_GE(drawn, before + 5.0);
    converter.setSurface(nullptr);
    av_frame_free(&f);
  }
  ANativeWindow_release(nw);
  XDestroyWindow(display, win);
  XCloseDisplay(display);
}

// A transfer no path maps is converted as an SDR frame, with one log line.
TEST_F(HdrColourTest, UnmappedTransferConvertedAsSdr) {
  AVFrame* f = test::decodeFirstFrame(clip("sdr.mkv"));
  ASSERT_NE(f, nullptr);
  test::Clip d;
  ASSERT_TRUE(d.open(clip("sdr.mkv")));
  FrameConverter converter;
  VideoFrameInternal plain{}, logCurve{};
  ASSERT_EQ(converter.convert(d.source(), test::box(320, 180), f, plain), 0);
  f->color_trc = AVCOL_TRC_LOG;
  test::LogCapture log;
  ASSERT_EQ(converter.convert(d.source(), test::box(320, 180), f, logCurve), 0);
  EXPECT_EQ(log.count("streamdecoder", "colour transfer 9 with primaries 1 not mapped, converted as SDR"), 1)
      << log.dump();
  ASSERT_EQ(plain.width, logCurve.width);
  ASSERT_EQ(plain.height, logCurve.height);
  EXPECT_EQ(test::psnrBGRA(plain.frame->data[0], logCurve.frame->data[0], size_t(plain.width) * plain.height),
            INFINITY);
  av_frame_free(&plain.frame);
  av_frame_free(&logCurve.frame);
  av_frame_free(&f);
}

}  // namespace
