// OpenglProcess: EGL/GLES2 YUV 4:2:0 to RGBA converter.
//
// One EGL context (OpenGL ES 2.0) with either a window surface, onto which
// each converted picture is presented, or an off-screen pbuffer of a fixed
// size, from which it is read back. Each plane is uploaded as a luminance (or
// luminance-alpha) texture; a fragment shader applies a BT.601, BT.709 or
// BT.2020 matrix for video-range or full-range samples, and the vertex shader turns or mirrors the quad. A
// picture shrunk by more than two is averaged over each output pixel's footprint, one tap per texel up to 48
// per axis, rather than sampled at the pixel's centre.
//
// Input layouts: 1 planar Y,U,V; 2 planar Y,V,U; 3 semi-planar NV12; 4 NV21.
// Read-back delivers BGRA bytes (packed ARGB words on little-endian).
//
// Threads: an object is used by one thread at a time, but that may be any
// thread, from one call to the next. InitOpengl and every conversion make the
// object's context current on the calling thread and, before returning, give
// the thread back the context it had (usually none), so the context is current
// nowhere between calls: another thread may convert or destroy next, and
// several converters may alternate on one thread. The process-wide default EGL
// display is shared: each converter counts as a user and the last one to be
// destroyed terminates it.
#pragma once

// Keep Xlib's macros out of every includer; native windows are plain handles here.
#ifndef EGL_NO_X11
#define EGL_NO_X11
#endif
#include <EGL/egl.h>
#include <GLES2/gl2.h>

struct ANativeWindow;

namespace kvplayer {

// Test seam: a step of a converter made to fail once, as if its EGL or GL call
// had failed (OpenglProcess::SetTestFault).
enum class GlFault : int {
  kNone = 0,
  kContext,      // eglCreateContext in InitOpengl
  kSurface,      // the window or pbuffer surface in InitOpengl
  kShader,       // the program in InitOpengl
  kMakeCurrent,  // eglMakeCurrent in GlConvertFrame
  kReadBack,     // glReadPixels in GlConvertFrame
};

// A fixed underlying type: any int is a value of it, so one outside the table
// (which gives the identity) is no undefined load.
typedef enum : int {
  ORIENTATION_NORMAL = 0,
  ORIENTATION_HFLIP = 1,
  ORIENTATION_VFLIP = 2,
  ORIENTATION_ROTATED_180 = 3,
  ORIENTATION_TRANSPOSED_ANTI = 4,
  ORIENTATION_ROTATED_270 = 5,  // 90 degrees counter-clockwise
  ORIENTATION_ROTATED_90 = 6,   // 90 degrees clockwise
  ORIENTATION_TRANSPOSED = 7,
} video_orientation_t;

class OpenglProcess {
 public:
  OpenglProcess();
  ~OpenglProcess();
  OpenglProcess(const OpenglProcess&) = delete;
  OpenglProcess& operator=(const OpenglProcess&) = delete;

  // `window` null: off-screen pbuffer of width x height. `colorMatrix` 0
  // BT.709, 1 BT.601, 2 BT.2020; `fullRange` for 0-255 samples. 1 success, 0 failure.
  int InitOpengl(int width, int height, int inFormat, int colorMatrix, ANativeWindow* window,
                 bool fullRange = false);
  // `out` null presents to the window; otherwise outWidth*outHeight*4 BGRA
  // bytes are read back. 0, or -1 (logged but for a zero pitch) when nothing
  // was drawn or read: a zero pitch, no context, the context not made
  // current, the window not presented, or a GL error by the read-back.
  int GlConvertFrame(unsigned char** planes, int width, int height, int* pitches, unsigned char* out,
                     int outWidth, int outHeight, int rotation);
  int GetInFormat();
  int GetColorMatrix() const;
  bool GetFullRange() const;
  void GetOutSize(int& width, int& height);
  void Destroy();

  // Inner steps.
  GLuint LoadShader(unsigned int type, const char* source);
  GLuint CreateProgram(const char* vertexSource, const char* fragmentSource);
  int SetupGraphics(int width, int height);
  EGLConfig GetConfig(int, int version);
  static void OrientationTransformMatrix(float* matrix, video_orientation_t orientation);

  // Upload and geometry arithmetic (pure; exposed for tests).
  // Texture size of plane j for a pitch p and picture height; false on a zero pitch.
  static bool PlaneTextureSize(int inFormat, int plane, int pitch, int height, int& texWidth, int& texHeight);
  // Right-hand texture coordinate s_j of plane j.
  static float TexCoordScale(int inFormat, int plane, int width, int pitch);
  // Orientation for a rotation code, with or without read-back.
  static video_orientation_t OrientationFor(int rotation, bool readBack);
  // The shader texts of a layout (1 to 4); null for other codes.
  static const char* FragmentShaderSource(int inFormat);
  static const char* VertexShaderSource();

  // Coefficient uniform as loaded (16 floats), for tests.
  const float* Coefficients() const { return m_coefficients; }

  // Test seam: the next time `step` runs on this object it fails (logged as
  // the real failure is). One fault at a time; kNone clears it.
  void SetTestFault(GlFault step) { m_testFault = step; }

 private:
  // Logs every pending GL error; true when there was one.
  bool drainGlErrors(const char* name);
  // True (and the fault cleared) when the test seam fails `step` now.
  bool testFault(GlFault step);

  GlFault m_testFault = GlFault::kNone;

  float m_coefficients[16];
  GLuint m_program;
  GLuint m_textures[3];
  EGLContext m_context;
  EGLDisplay m_display;
  EGLContext m_shareContext;
  EGLConfig m_config;
  int m_clientVersion;
  EGLSurface m_surface;
  GLuint m_texCoordBuffers[3];
  GLuint m_vertexBuffer;
  int m_inFormat;
  int m_colorMatrix;
  bool m_fullRange = false;
  int m_planeCount;
  int m_outWidth;
  int m_outHeight;
  bool m_displayCounted;  // this object holds one use of the shared display
};

}  // namespace kvplayer
