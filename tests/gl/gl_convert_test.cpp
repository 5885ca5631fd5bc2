// OpenglProcess: upload arithmetic, orientation, colour tables, read-back
// against a CPU conversion, window drawing, two converters on one thread, one
// converter on several threads, create/destroy cycles.
#include <dirent.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "gl/opengl_process.h"
#include "platform/native_window.h"
#include "tests/common/gl_test_pictures.h"
#include "tests/common/test_support.h"

using kvplayer::OpenglProcess;
using kvplayer::video_orientation_t;

namespace {

// Pitch counts bytes per row of the plane, while texW counts texels, so an interleaved chroma row
// of 1920 bytes makes a texture 960 wide. s is the expected horizontal scale that keeps sampling
// off the row padding.
struct TexCase {
  int layout, width, pitch, plane, height;
  int texW, texH;
  float s;
};

TEST(GlArithmetic, TextureSizesAndCoordinates) {
  // With padding the scale is (width - 1) / pitch, as 1919 / 2048, which keeps the sample off the
  // first padding byte; without padding it is exactly 1. Separate chroma planes halve it, since
  // they hold width / 2 samples: 1919 / 1024 / 2 is about 0.937. The height of 1081 checks that
  // chroma rows round down to 540.
  const TexCase cases[] = {
      {3, 1920, 1920, 0, 1080, 1920, 1080, 1.0f},
      {3, 1920, 1920, 1, 1080, 960, 540, 1.0f},
      {3, 1920, 2048, 0, 1080, 2048, 1080, 1919.0f / 2048},
      {3, 1920, 2048, 1, 1080, 1024, 540, 1919.0f / 2048},
      {1, 1920, 2048, 0, 1080, 2048, 1080, 1919.0f / 2048},
      {1, 1920, 1024, 1, 1080, 1024, 540, (1919.0f / 1024) / 2},
      {1, 1920, 1024, 2, 1080, 1024, 540, (1919.0f / 1024) / 2},
      {1, 1920, 1920, 0, 1080, 1920, 1080, 1.0f},
      {1, 1920, 960, 1, 1080, 960, 540, 1.0f},
      {4, 1920, 1920, 1, 1081, 960, 540, 1.0f},
  };
  for (const TexCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "layout " << c.layout << " pitch " << c.pitch << " plane " << c.plane);
    int w = 0, h = 0;
    ASSERT_TRUE(OpenglProcess::PlaneTextureSize(c.layout, c.plane, c.pitch, c.height, w, h));
    EXPECT_EQ(w, c.texW);
    EXPECT_EQ(h, c.texH);
    EXPECT_FLOAT_EQ(OpenglProcess::TexCoordScale(c.layout, c.plane, c.width, c.pitch), c.s);
  }
  // A zero pitch is refused by the return value, so callers must test that before using w and h.
  int w = 0, h = 0;
  EXPECT_FALSE(OpenglProcess::PlaneTextureSize(3, 1, 0, 1080, w, h));
}

TEST(GlArithmetic, OrientationFromRotation) {
  struct {
    int rotation;
    // Each readBack value is the window orientation with y negated, because GL puts row 0 at the
    // bottom and the buffer wants the top row first. Rotation 3 gives 3 (-x, -y) in a window and 1
    // (-x, y) for read-back. Rotations outside 1 to 3 count as upright: 0, or 2 when read back.
    int window, readBack;
  } cases[] = {{3, 3, 1}, {2, 5, 4}, {1, 6, 7}, {-1, 0, 2}, {0, 0, 2}, {7, 0, 2}};
  for (auto& c : cases) {
    EXPECT_EQ(OpenglProcess::OrientationFor(c.rotation, false), c.window) << c.rotation;
    EXPECT_EQ(OpenglProcess::OrientationFor(c.rotation, true), c.readBack) << c.rotation;
  }
}

TEST(GlArithmetic, OrientationMatrix) {
  // A row holds m[0], m[1], m[4] and m[5], the upper left 2x2 block in column-major order. Entry
  // 5, {0, 1, -1, 0}, therefore means x' = -y and y' = x.
  const float table[8][4] = {{1, 0, 0, 1},   {-1, 0, 0, 1}, {1, 0, 0, -1}, {-1, 0, 0, -1},
                             {0, -1, -1, 0}, {0, 1, -1, 0}, {0, -1, 1, 0}, {0, 1, 1, 0}};
  // The loop runs one step past both ends: -1 and 8 are no orientations and must give the
  // identity.
  for (int o = -1; o <= 8; o++) {
    float m[16];
    OpenglProcess::OrientationTransformMatrix(m, (video_orientation_t)o);
    const float ident[4] = {1, 0, 0, 1};
    const float* want = (o >= 0 && o < 8) ? table[o] : ident;
    EXPECT_EQ(m[0], want[0]) << o;
    EXPECT_EQ(m[1], want[1]) << o;
    EXPECT_EQ(m[4], want[2]) << o;
    EXPECT_EQ(m[5], want[3]) << o;
    for (int k : {2, 3, 6, 7, 8, 9, 11, 12, 13, 14}) EXPECT_EQ(m[k], 0.0f);
    EXPECT_EQ(m[10], 1.0f);
    EXPECT_EQ(m[15], 1.0f);
  }
}

TEST(GlArithmetic, ShaderTextsPerLayout) {
  // Layouts 3 and 4 differ just in chroma byte order. The first byte of a pair arrives in .r and
  // the second in .a, so 3 takes u from .r and 4 takes v from it.
  EXPECT_NE(
      std::string(OpenglProcess::FragmentShaderSource(3)).find("v = vec4(y.r, y.r, y.r, 1.0); u = vec4(y.a"),
      std::string::npos);
  EXPECT_NE(
      std::string(OpenglProcess::FragmentShaderSource(4)).find("u = vec4(y.r, y.r, y.r, 1.0); v = vec4(y.a"),
      std::string::npos);
  // An unknown layout gives a null pointer, compared directly because building a std::string from
  // null is undefined.
  EXPECT_EQ(OpenglProcess::FragmentShaderSource(0), nullptr);
  // GLSL accepts nothing but white space and comments ahead of #version, so the directive is
  // checked at offset 0; the 13 characters include the newline.
  EXPECT_EQ(std::string(OpenglProcess::VertexShaderSource()).substr(0, 13), "#version 100\n");
}

// --- with a display ---

class GlTest : public testing::Test {
 protected:
  // A test body's locals are destroyed before TearDown runs, so a converter declared there is gone
  // by the time its X connection closes.
  void SetUp() override { display_ = gltest::openDisplayOrSkip(); }
  void TearDown() override { XCloseDisplay(display_); }
  Display* display_ = nullptr;
};

TEST_F(GlTest, CoefficientsLoadedColumnByColumn) {
  for (int matrix : {0, 1}) {
    OpenglProcess p;
    ASSERT_EQ(p.InitOpengl(16, 16, 1, matrix, nullptr), 1);
    // The reference is row by row, m[channel][column], while the converter's array is column by
    // column with four floats to a column. Green's Cr weight, m[1][2], is thus found at k[2 * 4 +
    // 1] = k[9]; the fourth float of a column is padding and must be 0.
    double m[3][4];
    gltest::matrixTable(matrix == 1, m);
    const float* k = p.Coefficients();
    for (int col = 0; col < 4; col++) {
      for (int row = 0; row < 3; row++) EXPECT_NEAR(k[col * 4 + row], m[row][col], 1e-6);
      EXPECT_EQ(k[col * 4 + 3], 0.0f);
    }
  }
}

// Every matrix and range: black and white samples give 0 and 1 on each
// channel, and the chroma weights are the matrix's (Kr, Kb).
TEST_F(GlTest, TablesForEachMatrixAndRange) {
  const struct {
    int matrix;
    bool full;
    double kr, kb;
  } cases[] = {{0, false, 0.2126, 0.0722}, {1, false, 0.299, 0.114}, {2, false, 0.2627, 0.0593},
               {0, true, 0.2126, 0.0722},  {1, true, 0.299, 0.114},  {2, true, 0.2627, 0.0593}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "matrix " << c.matrix << (c.full ? " full" : " video"));
    OpenglProcess p;
    ASSERT_EQ(p.InitOpengl(16, 16, 1, c.matrix, nullptr, c.full), 1);
    const float* k = p.Coefficients();  // k[column * 4 + row]: columns Y, Cb, Cr, constant
    // Samples reach the shader scaled to 0..1, so the code values are divided by 255. Video range
    // puts black at 16 and white at 235, and neutral chroma is 128 in both ranges.
    const double black = c.full ? 0.0 : 16 / 255.0, white = c.full ? 1.0 : 235 / 255.0, mid = 128 / 255.0;
    for (int row = 0; row < 3; row++) {
      // For a grey pixel the two chroma terms and the constant merge into one offset. Requiring 0
      // at black and 1 at white then fixes the luma gain too: 255 / 219 for video range, 1 for
      // full.
      double chroma = (k[4 + row] + k[8 + row]) * mid + k[12 + row];
      EXPECT_NEAR(k[row] * black + chroma, 0.0, 1e-5);
      EXPECT_NEAR(k[row] * white + chroma, 1.0, 1e-5);
    }
    // Video-range chroma spans 224 codes, hence the stretch. For matrix 1 the Cr weight in red is
    // 255 / 224 * 2 * (1 - 0.299), about 1.596; in full range it is 1.402.
    const double cs = c.full ? 1.0 : 255.0 / 224.0;
    EXPECT_NEAR(k[8 + 0], cs * 2 * (1 - c.kr), 2e-6);  // Cr into R
    EXPECT_NEAR(k[4 + 2], cs * 2 * (1 - c.kb), 2e-6);  // Cb into B
    EXPECT_EQ(p.GetColorMatrix(), c.matrix);
    EXPECT_EQ(p.GetFullRange(), c.full);
  }
}

// Pitches are in bytes. Interleaved chroma needs as many bytes per row as luma, separate planes
// half as many. A rotation of -1 means none.
struct ReadBackCase {
  bool nv12;
  int width, height, pitchY, pitchC;
  int colorMatrix;
  int rotation;
};

TEST_F(GlTest, ReadBackMatchesCpuConversion) {
  const ReadBackCase cases[] = {
      {true, 320, 240, 320, 320, 1, -1},     {true, 320, 240, 384, 384, 1, -1},
      {true, 320, 240, 320, 320, 0, -1},     {true, 320, 240, 352, 352, 0, -1},
      {true, 320, 240, 320, 320, 1, 1},      {true, 320, 240, 352, 352, 1, 2},
      {true, 320, 240, 320, 320, 0, 3},      {false, 320, 240, 320, 160, 1, -1},
      {false, 320, 240, 384, 192, 0, -1},    {false, 320, 240, 320, 160, 1, 1},
      {true, 1920, 1080, 2048, 2048, 0, -1},
  };
  for (const ReadBackCase& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.nv12 ? "nv12 " : "yuv420p ") << c.pitchY << "/" << c.pitchC
                                    << " matrix " << c.colorMatrix << " rotation " << c.rotation);
    gltest::Yuv pic = gltest::makeYuv(c.width, c.height, c.pitchY, c.pitchC, c.nv12);
    std::vector<uint8_t> want = gltest::cpuBgra(pic, c.colorMatrix == 1);
    // w and h describe the output and go through turn() with the reference; the source size stays
    // in c.width and c.height, and GlConvertFrame takes both.
    int w = c.width, h = c.height;
    want = gltest::turn(want, w, h, c.rotation);
    OpenglProcess p;
    ASSERT_EQ(p.InitOpengl(w, h, c.nv12 ? 3 : 1, c.colorMatrix, nullptr), 1);
    // The 64 extra bytes are a guard: at 320x240 the picture ends at byte 307200, and a write
    // beyond it changes the 0xAB pattern.
    std::vector<uint8_t> got((size_t)w * h * 4 + 64, 0xAB);
    ASSERT_EQ(p.GlConvertFrame(pic.planes, c.width, c.height, pic.pitches, got.data(), w, h, c.rotation), 0);
    for (size_t i = (size_t)w * h * 4; i < got.size(); i++) ASSERT_EQ(got[i], 0xAB) << "wrote past the end";
    // With a peak of 255, 35 dB allows an RMS error of about 4.5 levels: room for rounding and
    // filtering, but not for a wrong matrix or swapped channels.
    EXPECT_GE(test::psnrBGRA(got.data(), want.data(), (size_t)w * h), 35.0);
  }
}

TEST_F(GlTest, ReadBackScaledDown) {
  gltest::Yuv pic = gltest::makeYuv(640, 360, 640, 640, true);
  // The reference is converted at full size and then halved. The converter is set up with the
  // output size and learns the source size with the frame.
  std::vector<uint8_t> want = gltest::stretch(gltest::cpuBgra(pic, true), 640, 360, 320, 180);
  OpenglProcess p;
  ASSERT_EQ(p.InitOpengl(320, 180, 3, 1, nullptr), 1);
  std::vector<uint8_t> got(320 * 180 * 4);
  ASSERT_EQ(p.GlConvertFrame(pic.planes, 640, 360, pic.pitches, got.data(), 320, 180, -1), 0);
  EXPECT_GE(test::psnrBGRA(got.data(), want.data(), 320 * 180), 35.0);
}

// Pure colours: a chroma mix-up between Cb and Cr shows at once in red and blue.
TEST_F(GlTest, SaturatedColoursComeOutRight) {
  struct {
    uint8_t y, u, v;
    int colorMatrix;
  } cases[] = {{81, 90, 240, 1}, {41, 240, 110, 1}, {145, 54, 34, 1}, {63, 102, 240, 0}, {32, 240, 118, 0}};
  for (auto& c : cases) {
    gltest::Yuv pic = gltest::makeFlatNv12(64, 64, c.y, c.u, c.v);
    double m[3][4];
    gltest::matrixTable(c.colorMatrix == 1, m);
    uint8_t want[4];
    gltest::yuvToBgra(m, c.y, c.u, c.v, want);
    OpenglProcess p;
    ASSERT_EQ(p.InitOpengl(32, 32, 3, c.colorMatrix, nullptr), 1);
    std::vector<uint8_t> got(32 * 32 * 4);
    ASSERT_EQ(p.GlConvertFrame(pic.planes, 64, 64, pic.pitches, got.data(), 32, 32, -1), 0);
    for (int ch = 0; ch < 3; ch++)
      EXPECT_NEAR(got[16 * 32 * 4 + 16 * 4 + ch], want[ch], 3) << "channel " << ch;
  }
}

TEST_F(GlTest, ZeroPitchDrawsNothing) {
  gltest::Yuv pic = gltest::makeYuv(64, 64, 64, 64, true);
  OpenglProcess p;
  ASSERT_EQ(p.InitOpengl(64, 64, 3, 1, nullptr), 1);
  // Both planes in use lose their pitch in turn; the third entry is 0 anyway, as this layout has
  // two planes. The call must return -1 and leave the whole buffer at 0x5A.
  for (int plane = 0; plane < 2; plane++) {
    int pitches[3] = {64, 64, 0};
    pitches[plane] = 0;
    std::vector<uint8_t> got(64 * 64 * 4, 0x5A);
    EXPECT_EQ(p.GlConvertFrame(pic.planes, 64, 64, pitches, got.data(), 64, 64, -1), -1);
    for (uint8_t b : got) ASSERT_EQ(b, 0x5A);
  }
}

TEST_F(GlTest, TwoConvertersAlternateOnOneThread) {
  gltest::Yuv a = gltest::makeYuv(320, 240, 320, 320, true);
  gltest::Yuv b = gltest::makeYuv(320, 240, 320, 160, false, 60);
  std::vector<uint8_t> wantA = gltest::cpuBgra(a, true);
  std::vector<uint8_t> wantB = gltest::stretch(gltest::cpuBgra(b, false), 320, 240, 160, 120);
  // The two differ in layout, matrix and output size, so GL state carried over from one to the
  // other would spoil a picture. They live on the heap so that one can be deleted while the other
  // goes on working.
  OpenglProcess* pa = new OpenglProcess();
  OpenglProcess* pb = new OpenglProcess();
  ASSERT_EQ(pa->InitOpengl(320, 240, 3, 1, nullptr), 1);
  ASSERT_EQ(pb->InitOpengl(160, 120, 1, 0, nullptr), 1);
  std::vector<uint8_t> gotA(320 * 240 * 4), gotB(160 * 120 * 4);
  for (int round = 0; round < 3; round++) {
    ASSERT_EQ(pa->GlConvertFrame(a.planes, 320, 240, a.pitches, gotA.data(), 320, 240, -1), 0);
    EXPECT_GE(test::psnrBGRA(gotA.data(), wantA.data(), 320 * 240), 35.0) << round;
    ASSERT_EQ(pb->GlConvertFrame(b.planes, 320, 240, b.pitches, gotB.data(), 160, 120, -1), 0);
    EXPECT_GE(test::psnrBGRA(gotB.data(), wantB.data(), 160 * 120), 35.0) << round;
  }
  // The display outlives the first converter.
  delete pa;
  // Cleared so that the picture left from the last round cannot pass for a new one.
  std::fill(gotB.begin(), gotB.end(), 0);
  ASSERT_EQ(pb->GlConvertFrame(b.planes, 320, 240, b.pitches, gotB.data(), 160, 120, -1), 0);
  EXPECT_GE(test::psnrBGRA(gotB.data(), wantB.data(), 160 * 120), 35.0);
  delete pb;
}

// Made on this thread, converting on two others (alive until both have
// converted) and here again: between calls the context is current nowhere, and
// a caller's own current context is given back to it.
TEST_F(GlTest, OneConverterOnSeveralThreads) {
  gltest::Yuv pic = gltest::makeYuv(320, 240, 320, 320, true);
  std::vector<uint8_t> want = gltest::cpuBgra(pic, true);
  OpenglProcess p;
  ASSERT_EQ(p.InitOpengl(320, 240, 3, 1, nullptr), 1);
  EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT);
  // Runs on whichever thread calls it. A failed conversion returns -1.0, which misses the 35 dB
  // limit later, and *left records the context still current after the call.
  auto convert = [&](EGLContext* left) {
    std::vector<uint8_t> got(320 * 240 * 4);
    int r = p.GlConvertFrame(pic.planes, 320, 240, pic.pitches, got.data(), 320, 240, -1);
    *left = eglGetCurrentContext();
    return r == 0 ? test::psnrBGRA(got.data(), want.data(), 320 * 240) : -1.0;
  };
  std::mutex mutex;
  std::condition_variable cond;
  // This counter passes the turn: at 0 the first thread converts, at 1 the second, at 2 this
  // thread goes on, and at 3 both workers may end.
  int converted = 0;
  double psnr[2] = {0, 0};
  EGLContext left[2] = {nullptr, nullptr};
  auto caller = [&](int me) {
    std::unique_lock<std::mutex> lock(mutex);
    cond.wait(lock, [&] { return converted == me; });
    // The mutex is held during the conversion, so the two workers' calls into p cannot overlap.
    psnr[me] = convert(&left[me]);
    converted++;
    cond.notify_all();
    // Staying alive matters: EGL lets a context be current on one thread at a time, so one left
    // bound on the first worker would make the second's conversion fail rather than be freed by
    // thread exit.
    cond.wait(lock, [&] { return converted == 3; });
  };
  std::thread first(caller, 0), second(caller, 1);
  {
    std::unique_lock<std::mutex> lock(mutex);
    cond.wait(lock, [&] { return converted == 2; });
  }
  // This thread's own context stays current across the call.
  EGLDisplay display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
  // There is no eglInitialize here; these calls rely on the default display having been
  // initialised already in this process.
  const EGLint configAttribs[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT,
                                  EGL_NONE};
  EGLConfig config = nullptr;
  EGLint count = 0;
  // eglChooseConfig also succeeds when nothing matches, so the count has to be tested as well.
  ASSERT_TRUE(eglChooseConfig(display, configAttribs, &config, 1, &count) && count == 1);
  const EGLint contextAttribs[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
  EGLContext own = eglCreateContext(display, config, EGL_NO_CONTEXT, contextAttribs);
  const EGLint pbufferAttribs[] = {EGL_WIDTH, 8, EGL_HEIGHT, 8, EGL_NONE};
  EGLSurface ownSurface = eglCreatePbufferSurface(display, config, pbufferAttribs);
  ASSERT_TRUE(eglMakeCurrent(display, ownSurface, ownSurface, own));
  EGLContext leftHere = nullptr;
  double here = convert(&leftHere);
  // The draw surface must come back together with the context.
  EXPECT_EQ(eglGetCurrentSurface(EGL_DRAW), ownSurface);
  // Unbound first, since EGL puts off destroying a context or surface that is still current.
  eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  eglDestroySurface(display, ownSurface);
  eglDestroyContext(display, own);
  {
    // The last step is taken under the mutex, so a worker between its test and its wait cannot
    // miss the notification.
    std::lock_guard<std::mutex> lock(mutex);
    converted++;
  }
  cond.notify_all();
  first.join();
  second.join();
  // Results are judged here after the joins, when neither worker can still write to the arrays.
  for (int t = 0; t < 2; t++) {
    EXPECT_GE(psnr[t], 35.0) << "thread " << t;
    EXPECT_EQ(left[t], EGL_NO_CONTEXT) << "thread " << t;
  }
  EXPECT_GE(here, 35.0);
  EXPECT_EQ(leftHere, own);
}

TEST_F(GlTest, WindowPreviewMatchesStretchedReference) {
  // The shapes stretch unevenly on purpose: 320x240 to 400x300 is 1.25 both ways, to 480x200 it is
  // 1.5 across and 0.83 down.
  struct {
    bool nv12;
    int winW, winH, colorMatrix;
  } cases[] = {{true, 400, 300, 1}, {false, 480, 200, 0}};
  for (auto& c : cases) {
    Window win = gltest::makeWindow(display_, c.winW, c.winH);
    ANativeWindow* nw = ANativeWindow_fromX11(display_, win);
    ASSERT_NE(nw, nullptr);
    EXPECT_EQ(ANativeWindow_getWidth(nw), c.winW);
    EXPECT_EQ(ANativeWindow_getHeight(nw), c.winH);
    gltest::Yuv pic = gltest::makeYuv(320, 240, c.nv12 ? 352 : 320, c.nv12 ? 352 : 160, c.nv12);
    std::vector<uint8_t> want =
        gltest::stretch(gltest::cpuBgra(pic, c.colorMatrix == 1), 320, 240, c.winW, c.winH);
    {
      // The inner block ends the converter before its window is released and destroyed.
      OpenglProcess p;
      ASSERT_EQ(p.InitOpengl(320, 240, c.nv12 ? 3 : 1, c.colorMatrix, nw), 1);
      // With a window the output buffer is null. InitOpengl got the picture size here, and the
      // window size comes with the frame.
      ASSERT_EQ(p.GlConvertFrame(pic.planes, 320, 240, pic.pitches, nullptr, c.winW, c.winH, -1), 0);
      // The limit is lower than for read-back: 30 dB allows an RMS error of about 8 levels.
      EXPECT_GE(gltest::windowPsnr(display_, win, c.winW, c.winH, want), 30.0);
    }
    ANativeWindow_release(nw);
    XDestroyWindow(display_, win);
  }
}

TEST_F(GlTest, WindowSizeOfADestroyedWindowFails) {
  Window win = gltest::makeWindow(display_, 50, 40);
  ANativeWindow* nw = ANativeWindow_fromX11(nullptr, win);
  ASSERT_NE(nw, nullptr);
  // A second reference, which is why two releases follow.
  ANativeWindow_acquire(nw);
  EXPECT_EQ(ANativeWindow_getWidth(nw), 50);
  XDestroyWindow(display_, win);
  // XDestroyWindow may just sit in Xlib's buffer; XSync waits until the server has carried it out,
  // so the size queries below meet a window that is gone.
  XSync(display_, False);
  EXPECT_LE(ANativeWindow_getWidth(nw), 0);
  EXPECT_LE(ANativeWindow_getHeight(nw), 0);
  ANativeWindow_release(nw);
  ANativeWindow_release(nw);
  EXPECT_EQ(ANativeWindow_fromX11(display_, 0), nullptr);
}

// The count includes ".", ".." and the descriptor opendir itself holds, so it serves for comparing
// two calls, not as an exact number.
int openFds() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  while (readdir(d)) n++;
  closedir(d);
  return n;
}

long rssKb() {
  FILE* f = fopen("/proc/self/statm", "r");
  long pages = 0, rss = 0;
  // The second field of statm is the resident size in pages, counted below as 4 KiB each.
  if (fscanf(f, "%ld %ld", &pages, &rss) != 2) rss = 0;
  fclose(f);
  return rss * 4;
}

TEST_F(GlTest, CreateDestroyCyclesLeaveNothingBehind) {
  gltest::Yuv pic = gltest::makeYuv(64, 48, 64, 64, true);
  std::vector<uint8_t> got(64 * 48 * 4);
  auto cycle = [&]() {
    OpenglProcess p;
    // A failed ASSERT leaves just this lambda; the failure is recorded and the caller's loop goes
    // on.
    ASSERT_EQ(p.InitOpengl(64, 48, 3, 1, nullptr), 1);
    ASSERT_EQ(p.GlConvertFrame(pic.planes, 64, 48, pic.pitches, got.data(), 64, 48, -1), 0);
  };
  // Under qemu-user the RSS is the emulator's, which grows with each of the threads Mesa
  // starts and ends per context (the x86_64 build does the same under qemu-x86_64): fewer
  // cycles there, descriptors only. A 32-bit guest under qemu-arm crashes in Mesa's
  // context creation after some 40 contexts in one process, where the native process's
  // address space stays flat.
  const bool emulated = test::emulated();
  if (emulated && sizeof(void*) == 4)
    GTEST_SKIP() << "qemu-arm: the guest crashes after some 40 EGL contexts in one process";
  const int cycles = emulated ? 20 : 200;
  // Warm-up: what the first contexts load or cache for good must be in place before the baselines
  // are taken.
  for (int i = 0; i < 5; i++) cycle();
  int fds = openFds();
  long rss = rssKb();
  for (int i = 0; i < cycles; i++) cycle();
  EXPECT_EQ(openFds(), fds);
  if (emulated) GTEST_SKIP() << "emulated: " << cycles << " cycles, descriptors checked, RSS not compared";
  // 30 MiB over 200 cycles is about 154 KiB a cycle. Losing one 64x48 picture of 12 KiB each time
  // would add some 2.4 MiB and stay under the limit.
  EXPECT_LT(rssKb() - rss, 30 * 1024) << "resident memory grew";
}

}  // namespace
