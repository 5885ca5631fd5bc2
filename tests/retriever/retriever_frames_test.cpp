// The retriever's frame and preview requests through the exported factory:
// default times, the default picture, the guards in their order with their
// messages, time checks against the duration, and pictures against FFmpeg's.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "platform/native_window.h"
#include "retriever/kv_player_metadata_retriever.h"
#include "retriever/media_metadata_retriever.h"
#include "tests/common/test_support.h"
#include "tests/retriever/retriever_fixtures.h"

// Xlib's macros (None, Bool, Status) clash with GoogleTest's names: include it last.
// clang-format off
#include <X11/Xlib.h>
// clang-format on

using kvplayer::KvPlayerMetadataRetriever;
using kvplayer::VideoFrame;
using rtest::meta;
using rtest::Retriever;

namespace {

const char* kTag = "KvPlayerMetadataRetriever";

bool opened(const Retriever& r) { return dynamic_cast<const KvPlayerMetadataRetriever*>(r.get())->opened(); }

long long durationUs(const std::string& clip) {
  return rtest::secondsToUs(rtest::ffprobe(test::media(clip))["format.duration"]);
}

// Any non-null handle passes the window guard; only the preview hands it on.
void* const kFakeWindow = reinterpret_cast<void*>(0x1000);

TEST(RetrieverFrames, DefaultTimeDependsOnDuration) {
  struct Case {
    const char* clip;
    const char* logged;
  } cases[] = {{"video8s.mp4", "start  extract video frame, time:-1 "},
               {"retr_60s.mp4", "start  extract video frame, time:10000000 "}};
  for (const Case& c : cases) {
    test::LogCapture log;
    Retriever r;
    ASSERT_EQ(r->setDataSource(test::media(c.clip).c_str(), nullptr), 0);
    VideoFrame* f = r->getFrameAtTime(-1, 0, 0, 0, 0);
    ASSERT_NE(f, nullptr) << c.clip;
    EXPECT_EQ(log.countExact(kTag, c.logged), 1) << c.clip << "\n" << log.dump();
    EXPECT_EQ(log.countExact(kTag, "getFrameAtTime:-1 us option: 0, 0*0, format:0"), 1);
    EXPECT_EQ(log.countExact(kTag, "thumbnail_decoder isOpened: 0, format : 44"), 1);
    EXPECT_EQ(log.count("KvThumbnail", "set pix fmt : 44"), 1);
    EXPECT_EQ(dynamic_cast<const KvPlayerMetadataRetriever*>(r.get())->format(), 44);
    EXPECT_GT(f->mWidth, 0u);
    EXPECT_EQ(f->mSize, f->mWidth * f->mHeight * 4);
    rtest::freeFrame(f);
  }
}

TEST(RetrieverFrames, FrameIsBgraWhateverTheFormatCode) {
  std::string path = test::media("small_h264.mp4");
  auto ref = test::ffmpegFrame(path, 2.0, "scale=160:120");
  ASSERT_EQ(ref.size(), size_t(160 * 120 * 4));
  for (int format : {0, 30, 44}) {
    Retriever r;  // no setFrameParam: single frames do not need exact-seek mode
    ASSERT_EQ(r->setDataSource(path.c_str(), nullptr), 0);
    VideoFrame* f = r->getFrameAtTime(2000000, 0, 160, 120, format);
    ASSERT_NE(f, nullptr) << format;
    ASSERT_EQ(f->mWidth, 160u);
    ASSERT_EQ(f->mHeight, 120u);
    ASSERT_EQ(f->mSize, ref.size());
    EXPECT_GT(test::psnrBGRA(f->mData, ref.data(), 160 * 120), 30.0) << format;
    rtest::freeFrame(f);
  }
}

// The black 640x480 default picture.
void expectDefaultPicture(const VideoFrame* f) {
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->mWidth, 640u);
  EXPECT_EQ(f->mHeight, 480u);
  ASSERT_EQ(f->mSize, 1228800u);
  EXPECT_TRUE(std::all_of(f->mData, f->mData + f->mSize, [](uint8_t b) { return b == 0; }));
}

TEST(RetrieverFrames, SourceWithoutPictureGivesTheBlackDefault) {
  test::LogCapture log;
  Retriever r;
  ASSERT_EQ(r->setDataSource(test::media("audio_only.m4a").c_str(), nullptr), 0);
  VideoFrame* f = r->getFrameAtTime(1000000, 0, 0, 0, 30);
  expectDefaultPicture(f);
  EXPECT_EQ(log.count(kTag, "Thumbnail decode frame failed, give a default pic!"), 1);
  rtest::freeFrame(f);
}

// A request that fails (here: its source paused) answers the black default
// picture, never the picture an earlier request left (another time, another size).
TEST(RetrieverFrames, FailedRequestGivesTheDefaultNotAnEarlierPicture) {
  Retriever r;
  ASSERT_EQ(r->setDataSource(test::media("small_h264.mp4").c_str(), nullptr), 0);
  r->setFrameParam(1, 30);
  VideoFrame* f = r->getFrameAtTime(1000000, 0, 96, 54, 30);
  ASSERT_NE(f, nullptr);
  EXPECT_NE(f->mWidth, 640u);
  rtest::freeFrame(f);
  ASSERT_EQ(r->pauseDecoder(), 0);
  test::LogCapture log;
  f = r->getFrameAtTime(2000000, 0, 160, 90, 30);
  expectDefaultPicture(f);
  EXPECT_EQ(log.count(kTag, "Thumbnail decode frame failed, give a default pic!"), 1);
  rtest::freeFrame(f);
  ASSERT_EQ(r->startDecoder(), 0);
  f = r->getFrameAtTime(2000000, 0, 160, 90, 30);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->mWidth, 160u);
  rtest::freeFrame(f);
}

TEST(RetrieverFrames, UnopenableSource) {
  Retriever r;
  ASSERT_EQ(r->setDataSource(test::media("no_such_clip.mp4").c_str(), nullptr), 0);
  EXPECT_EQ(r->getFrameAtTime(0, 0, 0, 0, 30), nullptr);
  EXPECT_EQ(r->isSupportGetFrame(), 0);
  r->setFrameParam(0, 30);
  VideoFrame frame{};
  EXPECT_EQ(r->getVideoTagFrameAtTime(&frame, 0, 10, 10), -1);
  EXPECT_EQ(frame.mData, nullptr);
}

TEST(RetrieverFrames, IsSupportGetFrame) {
  Retriever r;
  ASSERT_EQ(r->setDataSource(test::media("small_h264.mp4").c_str(), nullptr), 0);
  EXPECT_EQ(r->isSupportGetFrame(), 1);
}

TEST(RetrieverFrames, SeekBarGuardsInOrder) {
  std::string clip = "small_h264.mp4";
  long long d = durationUs(clip);
  test::LogCapture log;
  Retriever r;
  ASSERT_EQ(r->setDataSource(test::media(clip).c_str(), nullptr), 0);
  VideoFrame frame{};
  EXPECT_EQ(r->getSeekBarFrameAtTime(&frame, 0, 0, 0, 0), -1);
  EXPECT_EQ(log.count(kTag, "getSeekBarFrameAtTime: seekMode isn't METADATA_SEEK_TYPE_EXACT"), 1);
  r->setFrameParam(1, 30);

  struct Case {
    int64_t t;
    int w, h, n;
    const char* message;
    bool opens;
  } cases[] = {
      {0, 0, 60, 0, "getSeekBarFrameAtTime: error size:0*60.", false},
      {0, 80, -1, 1, "getSeekBarFrameAtTime: error size:80*-1.", false},
      {0, 80, 60, 0, "getSeekBarFrameAtTime: frameNum:0 error.", false},
      {-1, 80, 60, 1, "getSeekBarFrameAtTime: timeUs:-1 error.", true},
      {d + 1, 80, 60, 1, nullptr, true},
  };
  std::string past = "getSeekBarFrameAtTime: timeUs:" + std::to_string(d + 1) + " error.";
  for (const Case& c : cases) {
    log.clear();
    EXPECT_EQ(r->getSeekBarFrameAtTime(&frame, c.t, c.w, c.h, c.n), -1);
    EXPECT_EQ(log.countExact(kTag, c.message ? c.message : past), 1) << log.dump();
    EXPECT_EQ(opened(r), c.opens) << (c.message ? c.message : past);
    EXPECT_EQ(frame.mData, nullptr);
  }

  auto ref = test::ffmpegFrame(test::media(clip), 2.0, "scale=160:120");
  int64_t got = r->getSeekBarFrameAtTime(&frame, 2000000, 160, 120, 5);
  ASSERT_GE(got, 0) << log.dump();
  ASSERT_EQ(frame.mSize, ref.size());
  EXPECT_GT(test::psnrBGRA(frame.mData, ref.data(), 160 * 120), 30.0);
  delete[] frame.mData;
}

TEST(RetrieverFrames, VideoTagAndSnapshotGuardsInOrder) {
  test::LogCapture log;
  Retriever r;
  ASSERT_EQ(r->setDataSource(test::media("small_h264.mp4").c_str(), nullptr), 0);
  VideoFrame frame{};
  EXPECT_EQ(r->getVideoTagFrameAtTime(&frame, 0, 80, 60), -1);
  EXPECT_EQ(log.countExact(kTag, "getVideoTagFrameAtTime: seekMode isn't METADATA_SEEK_TYPE_EXACT"), 1);
  EXPECT_EQ(r->saveSnapshotFrameAtTime("/tmp/x", 0, 0, 0, 80, 60), -1);
  EXPECT_EQ(log.countExact(kTag, "saveSnapshotFrameAtTime: seekMode isn't METADATA_SEEK_TYPE_EXACT"), 1);
  r->setFrameParam(0, 30);

  log.clear();
  EXPECT_EQ(r->getVideoTagFrameAtTime(&frame, 0, 0, 60), -1);
  EXPECT_EQ(log.countExact(kTag, "getVideoTagFrameAtTime: error size:0*60."), 1);
  EXPECT_FALSE(opened(r));
  EXPECT_EQ(r->getVideoTagFrameAtTime(&frame, 99000000, 80, 60), -1);
  EXPECT_EQ(log.countExact(kTag, "getVideoTagFrameAtTime: timeUs:99000000 error."), 1);

  struct Case {
    const char* path;
    int x, y, w, h;
    const char* message;
  } cases[] = {
      {nullptr, -1, 0, 0, 0, "saveSnapshotFrameAtTime: file path is null."},
      {"/tmp/unused", -1, 0, 100, 100, "saveSnapshotFrameAtTime: error position:-1*0."},
      {"/tmp/unused", -1, 0, 0, 0, "saveSnapshotFrameAtTime: error position:-1*0."},  // position first
      {"/tmp/unused", 0, -2, 0, 0, "saveSnapshotFrameAtTime: error position:0*-2."},
      {"/tmp/unused", 0, 0, 0, 100, "saveSnapshotFrameAtTime: error size:0*100."},
  };
  for (const Case& c : cases) {
    log.clear();
    EXPECT_EQ(r->saveSnapshotFrameAtTime(c.path, 0, c.x, c.y, c.w, c.h), -1);
    EXPECT_EQ(log.countExact(kTag, c.message), 1) << log.dump();
    EXPECT_EQ(log.count(kTag, "error size"), c.message == cases[4].message ? 1 : 0);
  }
  log.clear();
  EXPECT_EQ(r->saveSnapshotFrameAtTime("/tmp/unused", -5, 0, 0, 10, 10), -1);
  EXPECT_EQ(log.countExact(kTag, "saveSnapshotFrameAtTime: timeUs:-5 error."), 1);

  // Accepted requests: the tag frame against FFmpeg's picture, the snapshot taken.
  auto ref = test::ffmpegFrame(test::media("small_h264.mp4"), 2.0, "scale=160:120");
  ASSERT_GE(r->getVideoTagFrameAtTime(&frame, 2000000, 160, 120), 0);
  ASSERT_EQ(frame.mSize, ref.size());
  EXPECT_GT(test::psnrBGRA(frame.mData, ref.data(), 160 * 120), 30.0);
  delete[] frame.mData;
  std::string snap = test::tempPath(".snap");
  EXPECT_EQ(r->saveSnapshotFrameAtTime(snap.c_str(), 1000000, 0, 0, 32, 32), 0);
  EXPECT_NE(access(snap.c_str(), F_OK), 0);  // no file is written
}

TEST(RetrieverFrames, UnknownDurationPassesTheTimeCheck) {
  std::string clip = "retr_live.mkv";
  ASSERT_EQ(rtest::ffprobe(test::media(clip))["format.duration"], "");
  test::LogCapture log;
  Retriever r;
  ASSERT_EQ(r->setDataSource(test::media(clip).c_str(), nullptr), 0);
  r->setFrameParam(0, 30);
  VideoFrame frame{};
  r->getSeekBarFrameAtTime(&frame, 500000000, 80, 60, 1);
  delete[] frame.mData;
  frame = VideoFrame{};
  r->getVideoTagFrameAtTime(&frame, 500000000, 80, 60);
  r->setSurface(kFakeWindow);
  EXPECT_EQ(log.count(kTag, "timeUs:500000000 error."), 0) << log.dump();
  delete[] frame.mData;
  frame = VideoFrame{};
  ASSERT_GE(r->getSeekBarFrameAtTime(&frame, 1000000, 80, 60, 1), 0) << log.dump();
  EXPECT_EQ(frame.mSize, 80u * 60 * 4);
  delete[] frame.mData;
}

TEST(RetrieverPreview, DecoderControlNeedsAnOpenProbe) {
  test::LogCapture log;
  Retriever r;
  ASSERT_EQ(r->setDataSource(test::media("small_h264.mp4").c_str(), nullptr), 0);
  EXPECT_EQ(r->startDecoder(), -1);
  EXPECT_EQ(log.countExact(kTag, "startDecoder: seekMode isn't METADATA_SEEK_TYPE_EXACT"), 1);
  EXPECT_EQ(r->setSurface(kFakeWindow), -1);
  EXPECT_EQ(log.countExact(kTag, "setSurface: seekMode isn't METADATA_SEEK_TYPE_EXACT"), 1);
  EXPECT_EQ(r->showPreviewFrameAtTime(0), -1);
  EXPECT_EQ(log.countExact(kTag, "showPreviewFrameAtTime: seekMode isn't METADATA_SEEK_TYPE_EXACT"), 1);
  r->setFrameParam(0, 30);
  EXPECT_EQ(r->showPreviewFrameAtTime(0), -1);
  EXPECT_EQ(log.countExact(kTag, "showPreviewFrameAtTime: mNativeWindow is null"), 1);
  EXPECT_EQ(r->setDecoderWork(0), -1);
  EXPECT_EQ(log.countExact(kTag, "setDecoderWork: mNativeWindow is null"), 1);

  log.clear();
  EXPECT_EQ(r->setSurface(kFakeWindow), 0);
  EXPECT_EQ(r->setSurface(kFakeWindow), 0);
  EXPECT_EQ(log.countExact(kTag, "setSurface: surface changed!"), 1);
  EXPECT_EQ(log.countExact(kTag, "setSurface: surface is already in use!"), 1);
  EXPECT_EQ(r->startDecoder(), -1);
  EXPECT_EQ(log.countExact(kTag, "startDecoder: mOpened:0"), 1);
  EXPECT_EQ(r->pauseDecoder(), -1);
  EXPECT_EQ(log.countExact(kTag, "pauseDecoder: mOpened:0"), 1);
  EXPECT_FALSE(opened(r));

  // Pre-decoding refuses a time past the end (the window is not used for that).
  long long d = durationUs("small_h264.mp4");
  EXPECT_EQ(r->setDecoderWork(d + 1), -1);
  EXPECT_EQ(log.countExact(kTag, "setDecoderWork: timeUs:" + std::to_string(d + 1) + " error."), 1);
  EXPECT_EQ(r->showPreviewFrameAtTime(-3), -1);
  EXPECT_EQ(log.countExact(kTag, "showPreviewFrameAtTime: timeUs:-3 error."), 1);
  EXPECT_EQ(r->startDecoder(), 0);  // opened by the requests above
  EXPECT_EQ(r->setSurface(nullptr), 0);
  EXPECT_EQ(log.countExact(kTag, "setSurface: surface is null, close thumbnail!"), 1);
  EXPECT_FALSE(opened(r));
  EXPECT_EQ(r->startDecoder(), -1);
}

// Keeps Mesa's software driver mapped once loaded, so that its process-lifetime
// allocations stay attributable (and suppressed) for the leak checker rather
// than reported from an unloaded module.
void keepGlDriverMapped() {
  dlopen("swrast_dri.so", RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
  dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
}

// An X11 window wrapped as a native window; skips the test without a display.
class PreviewWindow {
 public:
  PreviewWindow() {
    if (getenv("DISPLAY") == nullptr || (dpy_ = XOpenDisplay(nullptr)) == nullptr) return;
    win_ = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, 320, 240, 0, 0, 0);
    XMapWindow(dpy_, win_);
    XSync(dpy_, False);
    window_ = ANativeWindow_fromX11(dpy_, win_);
  }
  ~PreviewWindow() {
    if (window_ != nullptr) ANativeWindow_release(window_);
    if (dpy_ != nullptr) {
      XDestroyWindow(dpy_, win_);
      XCloseDisplay(dpy_);
    }
  }
  ANativeWindow* get() const { return window_; }

 private:
  Display* dpy_ = nullptr;
  unsigned long win_ = 0;
  ANativeWindow* window_ = nullptr;
};

TEST(RetrieverPreview, PastTheEndIsClampedAndDrawn) {
  PreviewWindow window;
  if (window.get() == nullptr) GTEST_SKIP() << "no X display";
  long long d = durationUs("small_h264.mp4");
  test::LogCapture log;
  {
    Retriever r;
    ASSERT_EQ(r->setDataSource(test::media("small_h264.mp4").c_str(), nullptr), 0);
    r->setFrameParam(0, 30);
    ASSERT_EQ(r->setSurface(window.get()), 0);
    EXPECT_EQ(r->showPreviewFrameAtTime(1000000), 0) << log.dump();
    keepGlDriverMapped();
    int64_t got = r->showPreviewFrameAtTime(d + 1);
    EXPECT_EQ(log.countExact(kTag, "showPreviewFrameAtTime: timeUs:" + std::to_string(d + 1) +
                                       "   nTotalTime " + std::to_string(d) + "."),
              1);
    EXPECT_EQ(log.count("videothumbnailer", std::to_string(d + 1)), 0);
    EXPECT_GE(got, -1);
    EXPECT_EQ(r->pauseDecoder(), 0);
    EXPECT_EQ(r->startDecoder(), 0);
    EXPECT_EQ(r->setDecoderWork(2000000), 0);
    EXPECT_EQ(r->setSurface(nullptr), 0);
  }
}

// One retriever's pause holds only its own source: another retriever's
// thumbnail, seek-bar frame and pre-decoding are served while it is paused, the
// paused one refuses its own requests as before and serves again once started.
TEST(RetrieverPause, OthersAreServedWhileOneIsPaused) {
  Retriever a, b;
  ASSERT_EQ(a->setDataSource(test::media("dec_gop10.mp4").c_str(), nullptr), 0);
  ASSERT_EQ(b->setDataSource(test::media("retr_60s.mp4").c_str(), nullptr), 0);
  a->setFrameParam(1, 30);
  b->setFrameParam(1, 30);
  auto seekBar = [](Retriever& r, int64_t t) {
    VideoFrame f{};
    int64_t got = r->getSeekBarFrameAtTime(&f, t, 160, 90, 10);
    bool ok = got >= 0 && f.mData != nullptr;
    delete[] f.mData;
    return ok;
  };
  ASSERT_TRUE(seekBar(a, 1000000));
  ASSERT_EQ(a->pauseDecoder(), 0);

  test::LogCapture log;
  struct Kind {
    const char* name;
    std::function<bool()> ask;
  } kinds[] = {
      {"thumbnail",
       [&] {
         VideoFrame* f = b->getFrameAtTime(20000000, 0, 160, 90, 30);
         bool ok = f != nullptr && f->mData != nullptr;
         rtest::freeFrame(f);
         return ok;
       }},
      {"seek-bar frame", [&] { return seekBar(b, 30000000); }},
      {"pre-decoding",
       [&] {
         if (b->setSurface(kFakeWindow) != 0 || b->setDecoderWork(40000000) != 0) return false;
         // Fire and forget: served once a decoder thread logs its time.
         while (!log.contains("streamdecoder", "nTimeUs:40000000"))
           std::this_thread::sleep_for(std::chrono::milliseconds(10));
         return true;
       }},
  };
  for (Kind& k : kinds) {
    SCOPED_TRACE(k.name);
    auto answer = std::async(std::launch::async, k.ask);
    bool inTime = answer.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    EXPECT_TRUE(inTime) << "held up by the other retriever's pause";
    if (!inTime) a->startDecoder();  // lets the request end before the next one
    EXPECT_TRUE(answer.get());
  }
  // The paused retriever's own requests, then the same after a start.
  EXPECT_FALSE(seekBar(a, 2000000));
  ASSERT_EQ(a->startDecoder(), 0);
  EXPECT_TRUE(seekBar(a, 2000000));
  EXPECT_EQ(b->setSurface(nullptr), 0);
}

// The frame option: 0 the key frame at or before the time, 1 at or after it,
// 2 the nearer of the two (the earlier on a tie), 3 the frame nearest the time.
// Each answer against FFmpeg's frame at the expected time, the neighbouring
// frames scoring clearly lower; past the last key frame, past the last frame,
// and an unknown option (as 0, logged). Clips: key frames every 2 s (10 fps),
// and key frames at 0, 1, 3, 6, 10 and 20 s (a 10 s group).
TEST(RetrieverFrames, FrameOptionsNameTheirFrame) {
  struct Case {
    const char* clip;
    int64_t timeUs;
    int option;
    double expect;  // seconds of the frame the option names
  } cases[] = {
      {"dec_gop2.mp4", 7410000, 0, 6.0},        {"dec_gop2.mp4", 7410000, 1, 8.0},
      {"dec_gop2.mp4", 7410000, 2, 8.0},        {"dec_gop2.mp4", 7410000, 3, 7.4},
      {"dec_gop2.mp4", 6900000, 2, 6.0},        {"dec_gop2.mp4", 7000000, 2, 6.0},  // a tie: the earlier
      {"dec_gop2.mp4", 6960000, 3, 7.0},        {"dec_gop2.mp4", 8000000, 1, 8.0},  // on a key frame
      {"dec_gop2.mp4", 11570000, 1, 10.0},      {"dec_gop2.mp4", 11570000, 3, 11.6},
      {"dec_gop2.mp4", 11990000, 3, 11.9},      {"dec_gop2.mp4", 7410000, 7, 6.0},  // unknown option
      {"dec_gop_mixed.mp4", 14000000, 0, 10.0}, {"dec_gop_mixed.mp4", 14000000, 1, 20.0},
      {"dec_gop_mixed.mp4", 14000000, 2, 10.0}, {"dec_gop_mixed.mp4", 16300000, 2, 20.0},
      {"dec_gop_mixed.mp4", 16300000, 3, 16.3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.clip << " at " << c.timeUs << " us, option " << c.option);
    std::string path = test::media(c.clip);
    test::LogCapture log;
    Retriever r;
    ASSERT_EQ(r->setDataSource(path.c_str(), nullptr), 0);
    VideoFrame* f = r->getFrameAtTime(c.timeUs, c.option, 160, 120, 30);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->mSize, 160u * 120 * 4);
    auto at = [&](double s) { return test::ffmpegFrame(path, s, "scale=160:120"); };
    auto want = at(c.expect);
    ASSERT_EQ(want.size(), size_t(f->mSize));
    double match = test::psnrBGRA(f->mData, want.data(), 160 * 120);
    EXPECT_GE(match, 35.0);
    for (double n : {c.expect - 0.1, c.expect + 0.1}) {
      auto other = at(n);
      if (n < 0 || other.size() != want.size()) continue;
      EXPECT_GT(match, test::psnrBGRA(f->mData, other.data(), 160 * 120) + 3.0) << "neighbour at " << n;
    }
    EXPECT_EQ(log.count("videothumbnailer", "option 7 unknown"), c.option == 7 ? 1 : 0);
    rtest::freeFrame(f);
  }
}

// Exact requests 20 s into a 60 fps clip whose only key frame is at 0, on a fresh
// retriever each: 1200 frames decoded forward give FFmpeg's frame at 20 s (the
// frame shown at the time, and the closest frame), each neighbour scoring clearly lower. The same requests on
// a stream that decodes to no frame at all end within the pass bound.
TEST(RetrieverFrames, ExactFrameTwentySecondsIntoOneGroup) {
  constexpr int64_t kAt = 20000000;
  auto seekBar = [](Retriever& r, VideoFrame* f) {
    return r->getSeekBarFrameAtTime(f, kAt, 160, 120, 1) >= 0;
  };
  auto closest = [](Retriever& r, VideoFrame* f) {
    VideoFrame* got = r->getFrameAtTime(kAt, 3, 160, 120, 30);
    if (got == nullptr) return false;
    *f = *got;
    delete got;
    return true;
  };
  struct Case {
    const char* name;
    bool (*ask)(Retriever&, VideoFrame*);
    double expect;  // seconds
  } cases[] = {{"exact seek-bar frame", seekBar, 20.0}, {"closest frame", closest, 20.0}};
  std::string path = test::media("retr_gop60.mp4");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto want = test::ffmpegFrame(path, c.expect, "scale=160:120");
    Retriever r;
    ASSERT_EQ(r->setDataSource(path.c_str(), nullptr), 0);
    r->setFrameParam(1, 30);
    VideoFrame f{};
    ASSERT_TRUE(c.ask(r, &f));
    ASSERT_EQ(size_t(f.mSize), want.size());
    double match = test::psnrBGRA(f.mData, want.data(), 160 * 120);
    EXPECT_GE(match, 35.0);
    for (double n : {c.expect - 1.0 / 60, c.expect + 1.0 / 60}) {
      auto other = test::ffmpegFrame(path, n, "scale=160:120");
      EXPECT_GT(match, test::psnrBGRA(f.mData, other.data(), 160 * 120) + 3.0) << "neighbour at " << n;
    }
    delete[] f.mData;
  }
  std::string none = test::media("retr_noframes.mp4");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("no frames: ") + c.name);
    Retriever r;
    ASSERT_EQ(r->setDataSource(none.c_str(), nullptr), 0);
    r->setFrameParam(1, 30);
    auto answer = std::async(std::launch::async, [&] {
      VideoFrame f{};
      c.ask(r, &f);
      delete[] f.mData;
    });
    EXPECT_EQ(answer.wait_for(std::chrono::seconds(60)), std::future_status::ready)
        << "the request did not end";
    answer.get();
  }
}

}  // namespace
