// Without an X server no GL converter can be made: every GL step fails with
// its message, NV12 thumbnails take the filter graph, previews fail with -1.
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/frame.h>
}

#include <stdlib.h>

#include "convert/frame_converter.h"
#include "gl/opengl_process.h"
#include "platform/native_window.h"
#include "tests/common/convert_clip.h"
#include "tests/common/test_support.h"

using kvplayer::FrameConverter;
using kvplayer::OpenglProcess;
using kvplayer::VideoFrameInternal;

namespace {

// Runs before any EGL call of the process.
struct NoDisplay {
  // The static object below runs this constructor during static initialisation, so the environment
  // is changed before main starts any test.
  NoDisplay() {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    // With the platform fixed to X11 and no display to open, EGL cannot fall back to a platform
    // that works without a server.
    setenv("EGL_PLATFORM", "x11", 1);
  }
} s_noDisplay;

// The caller owns the frame and frees it with av_frame_free. Width and height must be even,
// because the chroma plane holds w bytes in each of h / 2 rows.
AVFrame* nv12Frame(int w, int h) {
  AVFrame* f = av_frame_alloc();
  f->width = w;
  f->height = h;
  f->format = AV_PIX_FMT_NV12;
  av_frame_get_buffer(f, 32);
  // A diagonal luma ramp from 16 to 215, inside the limited video range of 16 to 235.
  for (int r = 0; r < h; r++)
    for (int c = 0; c < w; c++) f->data[0][r * f->linesize[0] + c] = (uint8_t)(16 + (c + r) % 200);
  // NV12 interleaves chroma with Cb first, so even columns hold Cb 88 and odd columns Cr 168.
  for (int r = 0; r < h / 2; r++)
    for (int c = 0; c < w; c++) f->data[1][r * f->linesize[1] + c] = (uint8_t)(128 + (c % 2 ? 40 : -40));
  return f;
}

TEST(GpuNoDisplay, ConverterFailsWithItsMessage) {
  test::LogCapture log;
  // InitOpengl reports failure as 0, unlike convert and renderPicture, where 0 is success.
  // Repeating it shows that a failed attempt leaves later ones failing the same way.
  for (int i = 0; i < 3; i++) {
    OpenglProcess p;
    EXPECT_EQ(p.InitOpengl(64, 64, 3, 1, nullptr), 0);
  }
  EXPECT_TRUE(log.contains("openglprocess", "InitOpengl: unable to")) << log.dump();
  EXPECT_EQ(ANativeWindow_fromX11(nullptr, 12345), nullptr);
}

TEST(GpuNoDisplay, Nv12ThumbnailTakesTheFilterGraph) {
  test::Clip d;
  FrameConverter converter;
  ASSERT_TRUE(d.open(test::media("gpu_nv12_bt601.mkv")));
  AVFrame* f = nv12Frame(320, 240);
  test::LogCapture log;
  for (int i = 0; i < 2; i++) {
    VideoFrameInternal out = {};
    ASSERT_EQ(converter.convert(d.source(), test::box(160, 120, 0), f, out), 0);
    EXPECT_EQ(out.width, 160);
    EXPECT_EQ(out.height, 120);
    EXPECT_EQ(out.frame->format, AV_PIX_FMT_BGRA);
    av_frame_free(&out.frame);
  }
  // Two conversions give one line, so the failed converter is not announced again for the second
  // frame.
  EXPECT_EQ(log.count("streamdecoder", "no GL converter, NV12 frames use the filter graph"), 1);
  // Previews have no fallback.
  EXPECT_EQ(converter.renderPicture(d.stream, f, false), -1);
  av_frame_free(&f);
}

}  // namespace
