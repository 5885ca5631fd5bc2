// The converter's GPU branch and window drawing: output sizes, colour-matrix choice, the NV12
// read-back branch against a CPU conversion, converter reuse, preview drawing
// onto X11 windows, software conversion for other formats.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libswscale/swscale.h>
}

#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "convert/frame_converter.h"
#include "gl/opengl_process.h"
#include "platform/native_window.h"
#include "tests/common/convert_clip.h"
#include "tests/common/gl_test_pictures.h"
#include "tests/common/libav_decode.h"
#include "tests/common/test_support.h"

using kvplayer::FrameConverter;
using kvplayer::OpenglProcess;
using kvplayer::VideoFrameInternal;

namespace {

using test::decodeFrames;

// Iterating by reference lets av_frame_free null the stored pointers, and clearing then leaves a
// vector that can be freed again without harm.
void freeFrames(std::vector<AVFrame*>& frames) {
  for (AVFrame*& f : frames) av_frame_free(&f);
  frames.clear();
}

// A 4:2:0 AVFrame (NV12 or YUV420P) viewed as the helpers' picture.
gltest::Yuv viewOf(const AVFrame* f) {
  gltest::Yuv p;
  p.width = f->width;
  p.height = f->height;
  p.pitchY = f->linesize[0];
  p.pitchC = f->linesize[1];
  p.nv12 = f->format == AV_PIX_FMT_NV12;
  // Whole rows are copied, padding included, so the pitches above must stay the frame's line sizes
  // and not its width.
  p.y.assign(f->data[0], f->data[0] + (size_t)f->linesize[0] * f->height);
  // 4:2:0 has half as many chroma rows as luma rows. For NV12 one line already covers both
  // components, so the same byte count serves its single plane and each of the two YUV420P planes.
  size_t chroma = (size_t)f->linesize[1] * (f->height / 2);
  if (p.nv12) {
    p.uv.assign(f->data[1], f->data[1] + chroma);
  } else {
    p.u.assign(f->data[1], f->data[1] + chroma);
    p.v.assign(f->data[2], f->data[2] + chroma);
  }
  p.bind();
  return p;
}

AVStream* videoStream(test::Clip& d) { return d.stream; }

// Gives the stream a display matrix that reads back as the wanted angle. Where the setter and
// getter disagree on the sign, the second write negates it. A half turn reads as -180 with either
// sign, which is why the 180 cases below expect code 3.
void setRotation(test::Clip& d, double angle) {
  uint8_t* side = av_stream_new_side_data(videoStream(d), AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t));
  ASSERT_NE(side, nullptr);
  av_display_rotation_set((int32_t*)side, angle);
  // The angle read back is what the decoder classifies.
  if (lround(av_display_rotation_get((int32_t*)side)) != lround(angle))
    av_display_rotation_set((int32_t*)side, -angle);
}

// The X connection lives for one test, so a test body must destroy its windows and release its
// native windows before TearDown closes the display.
class GpuTest : public testing::Test {
 protected:
  void SetUp() override { display_ = gltest::openDisplayOrSkip(); }
  void TearDown() override { XCloseDisplay(display_); }
  Display* display_ = nullptr;
};

TEST(GpuParams, OutFormatByPixelFormat) {
  AVFrame* f = av_frame_alloc();
  struct {
    AVPixelFormat fmt;
    int direct, readBack;
  } cases[] = {{AV_PIX_FMT_YUV420P, 1, 2},
               {AV_PIX_FMT_YUVJ420P, 1, 2},
               {AV_PIX_FMT_NV12, 3, 4},
               {AV_PIX_FMT_YUV422P, 0, 0},
               {AV_PIX_FMT_BGRA, 0, 0}};
  for (auto& c : cases) {
    // The choice rests on the pixel format alone, so the frame needs neither a size nor buffers.
    // Planar 4:2:0 gives 1 or 2, NV12 gives 3 or 4, and 0 marks a format the GPU path does not
    // take.
    f->format = c.fmt;
    EXPECT_EQ(FrameConverter::getOutFormat(f, true), c.direct);
    EXPECT_EQ(FrameConverter::getOutFormat(f, false), c.readBack);
  }
  av_frame_free(&f);
}

TEST(GpuParams, HardwareOutputSizes) {
  struct {
    int reqW, reqH;
    double angle;  // 0: no display matrix
    int w, h, rotation;
  } cases[] = {// the filter graph's sizes: the box's width, the height rounded (180.6 is 181)
               {320, 180, 0, 320, 180, -1},
               {320, 320, 0, 320, 180, -1},
               {321, 181, 0, 321, 181, -1},
               {320, 180, -90, 180, 320, 1},
               {320, 180, 90, 180, 320, 2},
               {320, 180, 180, 320, 180, 3},
               // turned a quarter: 50.6 high rounds to 51, shown 51x90
               {90, 51, 90, 51, 90, 2},
               {90, 51, -90, 51, 90, 1}};
  for (auto& c : cases) {
    test::Clip d;
    ASSERT_TRUE(d.open(test::media("gpu_nv12_1080.nut")));
    if (c.angle != 0) setRotation(d, c.angle);
    // The frame carries its dimensions without picture data, since the size calculation does not
    // touch the pixels.
    AVFrame* f = av_frame_alloc();
    f->width = 1920;
    f->height = 1080;
    // Width and height go in as the requested box and come back as the output size. Rotation
    // starts at 0, a value no case expects, so a call that leaves it unset fails the test.
    int w = c.reqW, h = c.reqH, rotation = 0;
    FrameConverter::getHardwareParam(d.stream, w, h, rotation, f);
    EXPECT_EQ(w, c.w) << c.reqW << "x" << c.reqH << " angle " << c.angle;
    EXPECT_EQ(h, c.h) << c.reqW << "x" << c.reqH << " angle " << c.angle;
    EXPECT_EQ(rotation, c.rotation);
    av_frame_free(&f);
  }
}

// A colour space given by the stream decides the matrix whatever the height: BT.709 at 240 lines
// stays BT.709 and BT.470BG at 1080 stays BT.601. Unspecified streams go by height, with 576
// taking BT.601 and 720 taking BT.709.
TEST_F(GpuTest, ColourMatrixChoice) {
  struct {
    AVColorSpace space;
    int height;
    bool bt601;
  } cases[] = {{AVCOL_SPC_UNSPECIFIED, 576, true},
               {AVCOL_SPC_UNSPECIFIED, 720, false},
               {AVCOL_SPC_BT709, 240, false},
               {AVCOL_SPC_BT470BG, 1080, true},
               {AVCOL_SPC_SMPTE170M, 720, true}};
  test::Clip d;
  ASSERT_TRUE(d.open(test::media("gpu_nv12_bt601.mkv")));
  for (auto& c : cases) {
    // The parameters of the open stream are overwritten in place, so one clip serves every row and
    // its real properties do not matter.
    videoStream(d)->codecpar->color_space = c.space;
    videoStream(d)->codecpar->height = c.height;
    OpenglProcess* p = FrameConverter::initOpengl(d.stream, 32, 32, 3, nullptr);
    ASSERT_NE(p, nullptr);
    // This entry tells the matrices apart: it is the weight of Cr in red for limited-range video,
    // 1.402 x 255 / 224 = 1.596027 for BT.601 and 1.5748 x 255 / 224 = 1.792741 for BT.709.
    EXPECT_NEAR(p->Coefficients()[8], c.bt601 ? 1.596027 : 1.792741, 1e-6) << c.space << " " << c.height;
    // The caller owns the converter that initOpengl returns.
    delete p;
  }
  test::LogCapture log;
  // A zero width and a zero format are both refused with a null result, and each leaves one log
  // line.
  EXPECT_EQ(FrameConverter::initOpengl(d.stream, 0, 32, 3, nullptr), nullptr);
  EXPECT_EQ(FrameConverter::initOpengl(d.stream, 32, 32, 0, nullptr), nullptr);
  EXPECT_EQ(log.count("streamdecoder", "initOpengl failed width:"), 2);
}

TEST_F(GpuTest, Nv12ThumbnailMatchesCpuConversion) {
  struct {
    const char* clip;
    bool bt601;
    double angle;
    int rotation;
  } cases[] = {{"gpu_nv12_bt601.mkv", true, 0, -1},
               {"gpu_nv12_bt709.mkv", false, 0, -1},
               {"gpu_nv12_bt601.mkv", true, -90, 1},
               {"gpu_nv12_bt709.mkv", false, 90, 2},
               {"gpu_nv12_bt601.mkv", true, 180, 3}};
  for (auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.clip << " angle " << c.angle);
    test::Clip d;
    FrameConverter converter;
    ASSERT_TRUE(d.open(test::media(c.clip)));
    // The matrix is put on the stream handed to convert. The frames come from a separate decode of
    // the same clip and stay unturned, so the expected picture has to be turned on the CPU.
    if (c.angle != 0) setRotation(d, c.angle);
    std::vector<AVFrame*> frames = decodeFrames(test::media(c.clip), 1);
    ASSERT_EQ(frames.size(), 1u);
    ASSERT_EQ(frames[0]->format, AV_PIX_FMT_NV12);
    gltest::Yuv pic = viewOf(frames[0]);
    int w = pic.width, h = pic.height;
    // From here w and h stand for the turned picture: a 320x240 frame with a quarter turn is
    // expected as 240x320, although the box passed to convert keeps the unturned size.
    std::vector<uint8_t> want = gltest::turn(gltest::cpuBgra(pic, c.bt601), w, h, c.rotation);

    VideoFrameInternal out = {};
    ASSERT_EQ(converter.convert(d.source(), test::box(pic.width, pic.height, 0), frames[0], out), 0);
    ASSERT_EQ(out.width, w);
    ASSERT_EQ(out.height, h);
    // This line size counts pixels, while the frame's own linesize below counts bytes, four for
    // each BGRA pixel.
    EXPECT_EQ(out.lineSize, w);
    EXPECT_EQ(out.reserved, 0);
    EXPECT_EQ(out.frame->format, AV_PIX_FMT_BGRA);
    // Rows without padding are needed by the comparison below, which walks both pictures as one
    // run of w * h pixels.
    EXPECT_EQ(out.frame->linesize[0], w * 4);
    // The GPU and CPU round differently, so the match is approximate: 35 dB at a peak of 255
    // allows a root mean square error of about 4.5 levels.
    EXPECT_GE(test::psnrBGRA(out.frame->data[0], want.data(), (size_t)w * h), 35.0);
    av_frame_free(&out.frame);
    freeFrames(frames);
  }
}

TEST_F(GpuTest, ConverterReusedUntilTheSizeChanges) {
  test::Clip d;
  FrameConverter converter;
  ASSERT_TRUE(d.open(test::media("gpu_nv12_1080.nut")));
  std::vector<AVFrame*> frames = decodeFrames(test::media("gpu_nv12_1080.nut"), 1);
  ASSERT_EQ(frames.size(), 1u);
  // One capture spans all the steps, so the restart counts are running totals. Returning to
  // 320x180 raises the total to 2, because the converter for the earlier size was not kept.
  test::LogCapture log;
  struct {
    int w, h;
    int restarts;
  } steps[] = {{320, 180, 0}, {320, 180, 0}, {480, 270, 1}, {480, 270, 1}, {320, 180, 2}};
  for (auto& s : steps) {
    VideoFrameInternal out = {};
    ASSERT_EQ(converter.convert(d.source(), test::box(s.w, s.h, 0), frames[0], out), 0);
    av_frame_free(&out.frame);
    EXPECT_EQ(log.count("streamdecoder", "getScaledVideoFrame: restart hardware scale:25"), s.restarts);
  }
  // Three starts for five conversions: the first one and the two size changes.
  EXPECT_EQ(log.count("streamdecoder", "initOpengl: thumbnailer use hardware process video, fmt:3"), 3);
  // 1080p scaled down against FFmpeg's own filtered downscale: the GPU samples
  // bilinearly without mipmaps, so a sixfold reduction aliases a little.
  VideoFrameInternal out = {};
  ASSERT_EQ(converter.convert(d.source(), test::box(320, 180, 0), frames[0], out), 0);
  // The filter is told to read the input as BT.709, the matrix chosen for a 1080-line stream, so
  // that the score measures scaling and not a colour difference.
  std::vector<uint8_t> ref = test::ffmpegFrame(test::media("gpu_nv12_1080.nut"), 0,
                                               "scale=320:180:flags=bilinear:in_color_matrix=bt709");
  // A failed or short reference would make the comparison read past its end, so its size is
  // checked first.
  ASSERT_EQ(ref.size(), 320u * 180 * 4);
  EXPECT_GE(test::psnrBGRA(out.frame->data[0], ref.data(), 320 * 180), 25.0);
  av_frame_free(&out.frame);
  freeFrames(frames);
}

TEST_F(GpuTest, PreviewOnWindowsAndSurfaceChange) {
  const int W1 = 400, H1 = 300, W2 = 256, H2 = 200;
  Window win1 = gltest::makeWindow(display_, W1, H1);
  Window win2 = gltest::makeWindow(display_, W2, H2, 600, 0);
  ANativeWindow* nw1 = ANativeWindow_fromX11(display_, win1);
  ANativeWindow* nw2 = ANativeWindow_fromX11(display_, win2);
  test::Clip d;
  FrameConverter converter;
  ASSERT_TRUE(d.open(test::media("gpu_nv12_bt601.mkv")));
  std::vector<AVFrame*> frames = decodeFrames(test::media("gpu_nv12_bt601.mkv"), 2);
  ASSERT_EQ(frames.size(), 2u);
  gltest::Yuv pic = viewOf(frames[0]);
  std::vector<uint8_t> upright = gltest::cpuBgra(pic, true);

  // The capture begins before the first setSurface, so the zero count further down also shows that
  // attaching a window for the first time is not logged as a change.
  test::LogCapture log;
  EXPECT_EQ(converter.renderPicture(d.stream, frames[0], false), -1);  // no window yet
  EXPECT_EQ(converter.setSurface(nw1), 0);
  ASSERT_EQ(converter.renderPicture(d.stream, frames[0], false), 0);
  std::vector<uint8_t> want = gltest::stretch(upright, pic.width, pic.height, W1, H1);
  EXPECT_GE(gltest::windowPsnr(display_, win1, W1, H1, want), 30.0);

  EXPECT_EQ(converter.setSurface(nw1), 0);  // same window: converter kept
  EXPECT_EQ(log.count("streamdecoder", "setSurface: surface changed, restart opengl."), 0);
  EXPECT_EQ(converter.setSurface(nw2), 0);
  EXPECT_EQ(log.count("streamdecoder", "setSurface: surface changed, restart opengl."), 1);
  ASSERT_EQ(converter.renderPicture(d.stream, frames[0], false), 0);
  EXPECT_EQ(log.count("streamdecoder", "renderPicture: frame size:320*240 output size:256*200"), 1);
  // The preview fills the window without keeping the aspect: 320x240 is 1.33 to 1 and 256x200 is
  // 1.28 to 1, so the reference is stretched instead of letterboxed.
  want = gltest::stretch(upright, pic.width, pic.height, W2, H2);
  EXPECT_GE(gltest::windowPsnr(display_, win2, W2, H2, want), 30.0);

  // The read-back converter and the window converter alternate on this thread.
  VideoFrameInternal out = {};
  ASSERT_EQ(converter.convert(d.source(), test::box(pic.width, pic.height, 0), frames[1], out), 0);
  std::vector<uint8_t> ref1 = gltest::cpuBgra(viewOf(frames[1]), true);
  EXPECT_GE(test::psnrBGRA(out.frame->data[0], ref1.data(), (size_t)pic.width * pic.height), 35.0);
  av_frame_free(&out.frame);
  // No setSurface comes between, so the window converter must make its own context and surface
  // current again after the read-back converter has used the thread.
  ASSERT_EQ(converter.renderPicture(d.stream, frames[1], false), 0);
  want = gltest::stretch(ref1, pic.width, pic.height, W2, H2);
  EXPECT_GE(gltest::windowPsnr(display_, win2, W2, H2, want), 30.0);

  // The converter object outlives these windows, so it is detached first; then the native windows
  // are released and the X windows destroyed.
  converter.setSurface(nullptr);
  freeFrames(frames);
  ANativeWindow_release(nw1);
  ANativeWindow_release(nw2);
  XDestroyWindow(display_, win1);
  XDestroyWindow(display_, win2);
}

TEST_F(GpuTest, Yuv422PreviewGoesThroughSoftwareConversion) {
  const int W = 320, H = 240;
  Window win = gltest::makeWindow(display_, W, H);
  ANativeWindow* nw = ANativeWindow_fromX11(display_, win);
  test::Clip d;
  FrameConverter converter;
  ASSERT_TRUE(d.open(test::media("gpu_yuv422p.mkv")));
  std::vector<AVFrame*> frames = decodeFrames(test::media("gpu_yuv422p.mkv"), 2);
  ASSERT_EQ(frames.size(), 2u);
  ASSERT_EQ(frames[0]->format, AV_PIX_FMT_YUV422P);
  converter.setSurface(nw);
  test::LogCapture log;
  for (AVFrame* f : frames) {
    ASSERT_EQ(converter.renderPicture(d.stream, f, false), 0);
    // Reference: the same bicubic conversion to 4:2:0, then the CPU matrix.
    AVFrame* yuv = av_frame_alloc();
    yuv->width = f->width;
    yuv->height = f->height;
    yuv->format = AV_PIX_FMT_YUV420P;
    av_frame_get_buffer(yuv, 32);
    // The reference needs the same scaler flag as the converter, because another chroma filter
    // would lower the score without any fault in drawing.
    SwsContext* sws = sws_getContext(f->width, f->height, AV_PIX_FMT_YUV422P, f->width, f->height,
                                     AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
    sws_scale(sws, f->data, f->linesize, 0, f->height, yuv->data, yuv->linesize);
    sws_freeContext(sws);
    // The reference is not stretched, as the window has the size of the clip's frames.
    std::vector<uint8_t> want = gltest::cpuBgra(viewOf(yuv), true);
    av_frame_free(&yuv);
    EXPECT_GE(gltest::windowPsnr(display_, win, W, H, want), 30.0);
  }
  // One context for both frames.
  EXPECT_EQ(
      log.count("streamdecoder", "swscaleFrame: yuv422p need to be convert to yuv420p! create scale context"),
      1);
  // A different destination format resets the context.
  AVFrame* dst = av_frame_alloc();
  dst->width = 160;
  dst->height = 120;
  dst->format = AV_PIX_FMT_NV12;
  EXPECT_EQ(converter.swscaleFrame(frames[0], dst), 0);
  EXPECT_EQ(
      log.count("streamdecoder", "swscaleFrame: reset convertContext. old format:yuv420p, new format:nv12"),
      1);
  av_frame_free(&dst);
  // Null frames are reported with -1 and a log line.
  EXPECT_EQ(converter.swscaleFrame(nullptr, nullptr), -1);
  EXPECT_TRUE(log.contains("streamdecoder", "swscaleFrame: frame is null."));
  converter.setSurface(nullptr);
  freeFrames(frames);
  ANativeWindow_release(nw);
  XDestroyWindow(display_, win);
}

// A live window whose width reads as 0 is drawn 1080 wide: the window shows the
// left part of the picture stretched to 1080 x its height.
TEST_F(GpuTest, WindowReportingWidthZeroDrawsAt1080) {
  const int W = 400, H = 240, kFallbackW = 1080;
  Window win = gltest::makeWindow(display_, W, H);
  ANativeWindow* nw = ANativeWindow_fromX11(display_, win);
  // A width of 0 replaces the reported value, while -1 leaves the real height in place, as the two
  // checks below confirm.
  ANativeWindow_setReportedSize(nw, 0, -1);
  EXPECT_EQ(ANativeWindow_getWidth(nw), 0);
  EXPECT_EQ(ANativeWindow_getHeight(nw), H);
  test::Clip d;
  FrameConverter converter;
  ASSERT_TRUE(d.open(test::media("gpu_nv12_bt601.mkv")));
  std::vector<AVFrame*> frames = decodeFrames(test::media("gpu_nv12_bt601.mkv"), 1);
  ASSERT_EQ(frames.size(), 1u);
  gltest::Yuv pic = viewOf(frames[0]);
  std::vector<uint8_t> wide =
      gltest::stretch(gltest::cpuBgra(pic, true), pic.width, pic.height, kFallbackW, H);
  std::vector<uint8_t> want((size_t)W * H * 4);
  // Each source row is 1080 x 4 = 4320 bytes long, and its first 400 x 4 = 1600 bytes are kept,
  // the columns that fit the window.
  for (int r = 0; r < H; r++)
    std::copy_n(&wide[(size_t)r * kFallbackW * 4], (size_t)W * 4, &want[(size_t)r * W * 4]);
  converter.setSurface(nw);
  test::LogCapture log;
  ASSERT_EQ(converter.renderPicture(d.stream, frames[0], false), 0);
  EXPECT_TRUE(log.contains("streamdecoder", "renderPicture: ANativeWindow_getWidth failed."));
  // Width and height fall back separately, so a missing width must not disturb the height that was
  // read correctly.
  EXPECT_FALSE(log.contains("streamdecoder", "renderPicture: ANativeWindow_getHeight failed."));
  EXPECT_GE(gltest::windowPsnr(display_, win, W, H, want), 30.0);
  converter.setSurface(nullptr);
  freeFrames(frames);
  ANativeWindow_release(nw);
  XDestroyWindow(display_, win);
}

TEST_F(GpuTest, WindowWithoutSizeFallsBack) {
  Window win = gltest::makeWindow(display_, 64, 64);
  ANativeWindow* nw = ANativeWindow_fromX11(nullptr, win);
  XDestroyWindow(display_, win);
  // XDestroyWindow just queues a request. Waiting for the server here makes sure the window is
  // gone before its size is asked for.
  XSync(display_, False);
  test::Clip d;
  FrameConverter converter;
  ASSERT_TRUE(d.open(test::media("gpu_nv12_bt601.mkv")));
  std::vector<AVFrame*> frames = decodeFrames(test::media("gpu_nv12_bt601.mkv"), 1);
  converter.setSurface(nw);
  test::LogCapture log;
  // The window is gone: sizes fall back to 1080 x 1920; the window surface cannot be made.
  EXPECT_EQ(converter.renderPicture(d.stream, frames[0], false), -1);
  EXPECT_TRUE(log.contains("streamdecoder", "renderPicture: ANativeWindow_getWidth failed."));
  EXPECT_TRUE(log.contains("streamdecoder", "renderPicture: ANativeWindow_getHeight failed."));
  EXPECT_TRUE(log.contains("streamdecoder", "output size:1080*1920"));
  EXPECT_TRUE(log.contains("streamdecoder", "renderPicture: OpenglProcess open failed."));
  // The surface stays set after the failed draw, so it is detached before the native window is
  // released.
  converter.setSurface(nullptr);
  freeFrames(frames);
  ANativeWindow_release(nw);
}

}  // namespace
