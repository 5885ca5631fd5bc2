// Preview frames drawn onto an X11 window through setSurface and
// showPreviewFrameAtTime, compared against FFmpeg's decode of the same frame
// stretched over the window. Exits 77 (skipped) without a display.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/native_window.h"
#include "tests/common/frame_requests.h"
#include "tests/common/gl_test_pictures.h"
#include "tests/common/test_support.h"
#include "thumbnailer/video_thumbnailer.h"

using kvplayer::VideoThumbnailer;

namespace {

// One connection for the whole program: Xvfb resets when its last client
// leaves, and a connection attempted during that reset fails.
class ThumbnailerPreviewTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { display_ = gltest::openDisplayOrSkip(); }
  static void TearDownTestSuite() {
    XCloseDisplay(display_);
    display_ = nullptr;
  }
  static Display* display_;
};
Display* ThumbnailerPreviewTest::display_ = nullptr;

// Keeps Mesa's software driver mapped until exit once it is loaded, so that its
// process-lifetime allocations stay attributable (and suppressed) for the
// leak checker instead of showing up from an unloaded module.
void keepGlDriverMapped() {
  dlopen("swrast_dri.so", RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
  dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
}

// GPU chroma sampling differs from swscale's at the test pattern's hard
// colour edges (about 24 dB on matching frames); another frame of the clip
// scores about 11 dB.
constexpr double kMinPsnr = 20.0;

struct PreviewStep {
  int64_t timeUs;
  double seconds;  // the frame expected on the window
};

TEST_F(ThumbnailerPreviewTest, DrawsRequestedFramesOntoTheWindow) {
  struct {
    int winW, winH;
  } windows[] = {{320, 180}, {400, 300}};
  // 2 s from a fresh start jumps to the key frame there; 3.12 s is then less
  // than a GOP away and is decoded exactly; 2 s again comes from the cache.
  const PreviewStep steps[] = {{2000000, 2.0}, {3120001, 3.12}, {2000000, 2.0}};
  std::string path = test::media("thumb60s.mp4");
  for (auto& w : windows) {
    SCOPED_TRACE(testing::Message() << "window " << w.winW << "x" << w.winH);
    Window win = gltest::makeWindow(display_, w.winW, w.winH);
    ANativeWindow* nw = ANativeWindow_fromX11(display_, win);
    ASSERT_NE(nw, nullptr);
    {
      VideoThumbnailer t;
      ASSERT_EQ(t.OpenDecoder(path.c_str(), -1), 0);
      ASSERT_EQ(t.setSurface(nw), 0);
      for (const PreviewStep& s : steps) {
        SCOPED_TRACE(testing::Message() << "time " << s.timeUs);
        ASSERT_EQ(t.showPreviewFrameAtTime(test::frameAt(s.timeUs)), 0);
        keepGlDriverMapped();
        std::vector<uint8_t> want = test::ffmpegFrame(
            path, s.seconds, "scale=" + std::to_string(w.winW) + ":" + std::to_string(w.winH));
        ASSERT_EQ(want.size(), size_t(w.winW) * w.winH * 4);
        EXPECT_GE(gltest::windowPsnr(display_, win, w.winW, w.winH, want, kMinPsnr), kMinPsnr);
      }
    }
    ANativeWindow_release(nw);
    XDestroyWindow(display_, win);
  }
}

TEST(ThumbnailerPreview, PreviewWithoutWindowFails) {
  VideoThumbnailer t;
  ASSERT_EQ(t.OpenDecoder(test::media("thumb60s.mp4").c_str(), -1), 0);
  EXPECT_EQ(t.showPreviewFrameAtTime(test::frameAt(2000000)), -1);
}

}  // namespace
