// The GPU branch from more than one thread, its fallback to the filter graph
// when a GL step fails, and the stream's parameters left as they were.
//
// Callers take turns on one converter (it serves one thread at a time), but
// every caller thread stays alive until all have converted: a GL context left
// current on a thread would refuse itself to the next one.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "convert/filter_chain.h"
#include "convert/frame_converter.h"
#include "convert/frame_geometry.h"
#include "gl/opengl_process.h"
#include "platform/native_window.h"
#include "tests/common/convert_clip.h"
#include "tests/common/gl_test_pictures.h"
#include "tests/common/libav_decode.h"
#include "tests/common/test_support.h"

using kvplayer::ConvertSource;
using kvplayer::FilterChain;
using kvplayer::FrameConverter;
using kvplayer::FrameRequest;
using kvplayer::GlFault;
using kvplayer::VideoFrameInternal;

namespace {

const char* kClip = "gpu_nv12_bt601.mkv";  // 320x240 NV12, frames at 0 s and 0.2 s
const double kFrameSeconds[2] = {0.0, 0.2};
const char* kTag = "streamdecoder";
const char* kGpuMade = "initOpengl: thumbnailer use hardware process video, fmt:3";
const char* kNoConverter = "getScaledVideoFrame: no GL converter, NV12 frames use the filter graph";
const char* kGpuFailed = "getScaledVideoFrame: GPU conversion failed, the filter graph takes this frame";

using test::box;
using test::Clip;

std::vector<uint8_t> pixels(const VideoFrameInternal& out) {
  const AVFrame* f = out.frame;
  std::vector<uint8_t> p((size_t)f->width * f->height * 4);
  for (int r = 0; r < f->height; r++)
    std::copy_n(f->data[0] + (size_t)r * f->linesize[0], (size_t)f->width * 4, &p[(size_t)r * f->width * 4]);
  return p;
}

// The filter graph's own picture of `frame` for `request`.
std::vector<uint8_t> filterGraphPicture(const Clip& clip, const FrameRequest& request, AVFrame* frame) {
  FilterChain chain(clip.source(), request, kvplayer::streamRotation(clip.stream), frame);
  VideoFrameInternal out = {};
  if (chain.run(out) != 0) return {};
  std::vector<uint8_t> p = pixels(out);
  av_frame_free(&out.frame);
  return p;
}

// Runs turn i of `turns` on caller turns[i] (0 this thread, 1.. threads of
// their own), one turn at a time in order. Every caller thread lives until
// all turns have run.
void runInTurns(const std::vector<int>& turns, const std::function<void(size_t)>& step) {
  std::mutex mutex;
  std::condition_variable cond;
  size_t next = 0;
  auto caller = [&](int me) {
    std::unique_lock<std::mutex> lock(mutex);
    for (size_t i = 0; i < turns.size(); i++) {
      if (turns[i] != me) continue;
      cond.wait(lock, [&] { return next == i; });
      step(i);
      next++;
      cond.notify_all();
    }
    cond.wait(lock, [&] { return next == turns.size(); });
  };
  int callers = 0;
  for (int t : turns) callers = std::max(callers, t);
  std::vector<std::thread> threads;
  for (int t = 1; t <= callers; t++) threads.emplace_back(caller, t);
  caller(0);
  for (std::thread& t : threads) t.join();
}

class GpuThreads : public testing::Test {
 protected:
  void SetUp() override {
    display_ = gltest::openDisplayOrSkip();
    ASSERT_TRUE(clip_.open(test::media(kClip)));
    frames_ = test::decodeFrames(test::media(kClip), 2);
    ASSERT_EQ(frames_.size(), 2u);
    ASSERT_EQ(frames_[0]->format, AV_PIX_FMT_NV12);
    for (double s : kFrameSeconds) {
      ffmpeg_.push_back(test::ffmpegFrame(test::media(kClip), s, ""));
      ASSERT_EQ(ffmpeg_.back().size(), 320u * 240 * 4);
    }
  }
  void TearDown() override {
    for (AVFrame*& f : frames_) av_frame_free(&f);
    XCloseDisplay(display_);
  }
  Display* display_ = nullptr;
  Clip clip_;
  std::vector<AVFrame*> frames_;
  std::vector<std::vector<uint8_t>> ffmpeg_;  // FFmpeg's BGRA picture of each frame
};

// The creating thread, two others, then the creating thread again, with
// alternating frames: each picture is its own frame's, from one GL converter.
TEST_F(GpuThreads, Nv12FromEveryCallerThread) {
  const std::vector<int> turns = {0, 1, 2, 0};
  const int frameOf[] = {0, 1, 0, 1};
  FrameConverter converter;
  std::vector<int> results(turns.size(), -1);
  std::vector<std::vector<uint8_t>> pictures(turns.size());
  test::LogCapture log;
  runInTurns(turns, [&](size_t i) {
    VideoFrameInternal out = {};
    results[i] = converter.convert(clip_.source(), box(320, 240), frames_[frameOf[i]], out);
    if (results[i] == 0) pictures[i] = pixels(out);
    av_frame_free(&out.frame);
  });
  for (size_t i = 0; i < turns.size(); i++) {
    SCOPED_TRACE(testing::Message() << "turn " << i << " on caller " << turns[i]);
    ASSERT_EQ(results[i], 0) << log.dump();
    ASSERT_EQ(pictures[i].size(), 320u * 240 * 4);
    EXPECT_GE(test::psnrBGRA(pictures[i].data(), ffmpeg_[frameOf[i]].data(), 320 * 240), 30.0);
  }
  EXPECT_EQ(log.count(kTag, kGpuMade), 1) << log.dump();
  EXPECT_EQ(log.count("openglprocess", "make current fail"), 0);
  EXPECT_EQ(log.count(kTag, kGpuFailed), 0);
}

// Window drawing from the creating thread and two others: the window shows
// each caller's frame.
TEST_F(GpuThreads, PreviewFromEveryCallerThread) {
  const int W = 320, H = 240;
  Window win = gltest::makeWindow(display_, W, H);
  ANativeWindow* nw = ANativeWindow_fromX11(display_, win);
  FrameConverter converter;
  converter.setSurface(nw);
  const std::vector<int> turns = {0, 1, 2};
  const int frameOf[] = {0, 1, 0};
  std::vector<int> results(turns.size(), -1);
  std::vector<double> shown(turns.size(), 0);
  test::LogCapture log;
  runInTurns(turns, [&](size_t i) {
    results[i] = converter.renderPicture(clip_.stream, frames_[frameOf[i]], false);
    gltest::Yuv pic;  // FFmpeg's decoded planes, converted on the CPU
    const AVFrame* f = frames_[frameOf[i]];
    pic.width = f->width;
    pic.height = f->height;
    pic.pitchY = f->linesize[0];
    pic.pitchC = f->linesize[1];
    pic.y.assign(f->data[0], f->data[0] + (size_t)f->linesize[0] * f->height);
    pic.uv.assign(f->data[1], f->data[1] + (size_t)f->linesize[1] * (f->height / 2));
    pic.bind();
    if (results[i] == 0) shown[i] = gltest::windowPsnr(display_, win, W, H, gltest::cpuBgra(pic, true));
  });
  for (size_t i = 0; i < turns.size(); i++) {
    EXPECT_EQ(results[i], 0) << "turn " << i << "\n" << log.dump();
    EXPECT_GE(shown[i], 30.0) << "turn " << i;
  }
  EXPECT_EQ(log.count("openglprocess", "make current fail"), 0);
  converter.release();
  ANativeWindow_release(nw);
  XDestroyWindow(display_, win);
}

// A GL step made to fail gives that frame the filter graph's picture (never
// the previous one), with one line; a later frame goes back to a new GL
// converter, unless none could be made.
TEST_F(GpuThreads, FailedGlStepFallsBackToTheFilterGraph) {
  struct {
    GlFault step;
    int boxW, boxH;   // of the failing request; the first one is 320x240
    const char* why;  // the GL converter's own line
    bool final;       // no GL converter from then on
  } cases[] = {
      {GlFault::kContext, 160, 120, "InitOpengl: context was null", true},
      {GlFault::kSurface, 160, 120, "InitOpengl: EGLSurface was null", true},
      {GlFault::kShader, 160, 120, "SetupGraphics: Could not create program.", true},
      {GlFault::kMakeCurrent, 160, 120, "GlConvertFrame: make current fail 0x3002", false},
      {GlFault::kReadBack, 160, 120, "thumbnailer after glReadPixels() glError (0x502)", false},
      {GlFault::kMakeCurrent, 320, 240, "GlConvertFrame: make current fail 0x3002", false},
      {GlFault::kReadBack, 320, 240, "thumbnailer after glReadPixels() glError (0x502)", false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "step " << (int)c.step << " box " << c.boxW << "x" << c.boxH);
    FrameConverter converter;
    test::LogCapture log;
    VideoFrameInternal out = {};
    ASSERT_EQ(converter.convert(clip_.source(), box(320, 240), frames_[0], out), 0);
    av_frame_free(&out.frame);

    converter.failNextGlStepForTest(c.step);
    const FrameRequest request = box(c.boxW, c.boxH);
    ASSERT_EQ(converter.convert(clip_.source(), request, frames_[1], out), 0) << log.dump();
    std::vector<uint8_t> got = pixels(out);
    av_frame_free(&out.frame);
    EXPECT_EQ(got, filterGraphPicture(clip_, request, frames_[1]));
    std::vector<uint8_t> ref =
        c.boxW == 320 ? ffmpeg_[1]
                      : test::ffmpegFrame(test::media(kClip), kFrameSeconds[1],
                                          "scale=" + std::to_string(c.boxW) + ":" + std::to_string(c.boxH));
    ASSERT_EQ(ref.size(), got.size());
    EXPECT_GE(test::psnrBGRA(got.data(), ref.data(), got.size() / 4), 30.0);
    EXPECT_TRUE(log.contains("openglprocess", c.why)) << log.dump();
    EXPECT_EQ(log.count(kTag, kNoConverter) + log.count(kTag, kGpuFailed), 1) << log.dump();
    EXPECT_EQ(log.count(kTag, c.final ? kNoConverter : kGpuFailed), 1);

    int made = log.count(kTag, kGpuMade);
    ASSERT_EQ(converter.convert(clip_.source(), box(320, 240), frames_[0], out), 0);
    EXPECT_GE(test::psnrBGRA(pixels(out).data(), ffmpeg_[0].data(), 320 * 240), 30.0);
    av_frame_free(&out.frame);
    EXPECT_EQ(log.count(kTag, kGpuMade), c.final ? made : made + 1);
  }
}

// A window draw whose GL step fails returns -1 with one line (there is no
// software path onto a window); the next draw shows its frame.
TEST_F(GpuThreads, FailedWindowDrawReturnsTheFailure) {
  struct {
    GlFault step;
    const char* line;
  } cases[] = {{GlFault::kSurface, "renderPicture: OpenglProcess open failed."},
               {GlFault::kMakeCurrent, "renderPicture: GlConvertFrame failed!"}};
  const int W = 320, H = 240;
  for (auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "step " << (int)c.step);
    Window win = gltest::makeWindow(display_, W, H);
    ANativeWindow* nw = ANativeWindow_fromX11(display_, win);
    FrameConverter converter;
    converter.setSurface(nw);
    if (c.step != GlFault::kSurface) {
      ASSERT_EQ(converter.renderPicture(clip_.stream, frames_[0], false), 0);
    }
    test::LogCapture log;
    converter.failNextGlStepForTest(c.step);
    EXPECT_EQ(converter.renderPicture(clip_.stream, frames_[1], false), -1);
    EXPECT_EQ(log.count(kTag, c.line), 1) << log.dump();
    ASSERT_EQ(converter.renderPicture(clip_.stream, frames_[1], false), 0);
    std::vector<uint8_t> want = ffmpeg_[1];
    EXPECT_GE(gltest::windowPsnr(display_, win, W, H, want), 30.0);
    converter.release();
    ANativeWindow_release(nw);
    XDestroyWindow(display_, win);
  }
}

// The stream is shared with the decoder threads, which read its parameters
// while callers convert: the GPU branch leaves every field as it was. A reader
// thread stands in for the decoder (under ThreadSanitizer a write would show).
TEST_F(GpuThreads, StreamParametersUntouched) {
  Clip clip;
  ASSERT_TRUE(clip.open(test::media(kClip), AV_PIX_FMT_YUV420P));
  AVCodecParameters* before = avcodec_parameters_alloc();
  ASSERT_GE(avcodec_parameters_copy(before, clip.stream->codecpar), 0);
  std::atomic<bool> done(false);
  std::thread decoder([&] {
    const AVCodecParameters* par = clip.stream->codecpar;
    long seen = 0;
    while (!done.load(std::memory_order_relaxed)) {
      seen += *(volatile const int*)&par->format + *(volatile const int*)&par->width;
      std::this_thread::yield();
    }
    EXPECT_NE(seen, -1);
  });
  FrameConverter converter;
  test::LogCapture log;
  for (AVFrame* f : frames_) {
    VideoFrameInternal out = {};
    ASSERT_EQ(converter.convert(clip.source(), box(160, 120), f, out), 0);
    av_frame_free(&out.frame);
  }
  done.store(true, std::memory_order_relaxed);
  decoder.join();
  EXPECT_EQ(log.count(kTag, kGpuMade), 1);
  const AVCodecParameters* now = clip.stream->codecpar;
  EXPECT_EQ(now->format, AV_PIX_FMT_YUV420P);
  EXPECT_EQ(now->format, before->format);
  EXPECT_EQ(now->codec_type, before->codec_type);
  EXPECT_EQ(now->codec_id, before->codec_id);
  EXPECT_EQ(now->codec_tag, before->codec_tag);
  EXPECT_EQ(now->width, before->width);
  EXPECT_EQ(now->height, before->height);
  EXPECT_EQ(av_cmp_q(now->sample_aspect_ratio, before->sample_aspect_ratio), 0);
  EXPECT_EQ(now->color_space, before->color_space);
  EXPECT_EQ(now->color_range, before->color_range);
  EXPECT_EQ(now->color_primaries, before->color_primaries);
  EXPECT_EQ(now->color_trc, before->color_trc);
  EXPECT_EQ(now->chroma_location, before->chroma_location);
  EXPECT_EQ(now->field_order, before->field_order);
  EXPECT_EQ(now->bit_rate, before->bit_rate);
  EXPECT_EQ(now->extradata_size, before->extradata_size);
  avcodec_parameters_free(&before);
}

}  // namespace
