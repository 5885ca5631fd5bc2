// EGL/GLES2 YUV-to-RGB converter: one textured quad per picture.
#include "gl/opengl_process.h"

#include <math.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>

#include "platform/native_window.h"
#include "platform/thumbnail_log.h"

namespace kvplayer {

namespace {

// Draws a YUV picture through EGL and GLES2 as one textured quad, either presenting it in a window
// or reading it back as BGRA. InitOpengl() takes a share of the process-wide display and makes the
// context and surface, and SetupGraphics() builds the program, buffers and textures. Each
// GlConvertFrame() then uploads the planes, sets the orientation and box-filter uniforms, draws,
// swaps and, when asked, reads back. Both bind the context through CurrentScope for the length of
// the call, so successive calls may come from different threads. Destroy() gives up the surface,
// the context and the display share.
const char* kTag = "openglprocess";

// The matrix moves the quad's corners while the texture coordinates stay attached to them, which
// is how the picture is turned or mirrored. Each plane has its own coordinates because its padding
// can differ.
const char kVertexShader[] =
    "#version 100\nvarying vec4 TexCoord0,TexCoord1, TexCoord2;attribute vec4 "
    "MultiTexCoord0,MultiTexCoord1,MultiTexCoord2;attribute vec2 VertexPosition;uniform mat4 "
    "RotationMatrix;void main() { TexCoord0 = MultiTexCoord0; TexCoord1 = MultiTexCoord1; TexCoord2 = "
    "MultiTexCoord2; gl_Position = RotationMatrix * vec4(VertexPosition, 0.0, 1.0);}";

// Every plane is read through box(): the mean of taps.x * taps.y samples
// `spacing` texels apart around the output pixel's centre. A picture shrunk by
// more than two takes one tap per texel of the output pixel's footprint (every
// n-th texel past kMaxTaps, 48, per axis: an 8K picture at 160x90 still has one
// per texel), so a large downscale averages the texels instead of picking four
// per output pixel: fine patterns do not alias and the mean colour stays where
// it was. The taps sit on texel centres because 8-bit filtering between two
// texels rounds halves up, which shifts patterned pictures by up to a level.
// One tap is the plain bilinear sample, taken before the loop: a software GL
// (Mesa's llvmpipe) runs a loop's masks for every pixel, which made a preview
// frame's draw half as long again.
#define RP_FRAGMENT_HEAD                                                                                 \
  "#version 100\n#ifdef GL_FRAGMENT_PRECISION_HIGH\nprecision highp float;\n#else\nprecision mediump "   \
  "float;\n#endif\nuniform sampler2D Texture0;uniform sampler2D Texture1;uniform sampler2D "             \
  "Texture2;uniform vec4      Coefficient[4];uniform vec2 Size0, Size1, Size2, Spacing0, Spacing1, "     \
  "Spacing2, Taps0, Taps1, Taps2;varying vec4      TexCoord0,TexCoord1,TexCoord2;vec4 box(sampler2D t, " \
  "vec2 c, vec2 size, vec2 spacing, vec2 taps) { if (taps.x * taps.y < 1.5) return texture2D(t, c); "    \
  "vec2 start = c * size - 0.5 * (taps - 1.0) * spacing; "                                               \
  "start = mix(start, floor(start) + 0.5, step(1.5, taps)); vec4 sum = vec4(0.0); for (int j = 0; j < "  \
  "48; j++) { if (float(j) >= taps.y) break; for (int i = 0; i < 48; i++) { if (float(i) >= taps.x) "    \
  "break; sum += texture2D(t, (start + vec2(float(i), float(j)) * spacing) / size); } } return sum / "   \
  "(taps.x * taps.y); }"

// Format 1: the second plane is Cb and the third Cr. A luminance texel reads as (L, L, L, 1), so
// multiplying it by one matrix column adds its share to red, green and blue at once;
// Coefficient[3] is the constant column.
const char kFragmentShader1[] = RP_FRAGMENT_HEAD
    "void main(void) {vec4 x, y, z, result, u, v;  x = box(Texture0, TexCoord0.st, Size0, Spacing0, "
    "Taps0); u = box(Texture1, TexCoord1.st, Size1, Spacing1, Taps1); v = box(Texture2, TexCoord2.st, "
    "Size2, Spacing2, Taps2); result = x * Coefficient[0] + Coefficient[3]; result = (u * "
    "Coefficient[1]) + result; result = (v * Coefficient[2]) + result; result.a = 1.0; gl_FragColor = "
    "result; }";

// Format 2: the chroma planes come the other way round, so the third texture takes the Cb column
// and the second the Cr column.
const char kFragmentShader2[] = RP_FRAGMENT_HEAD
    "void main(void) {vec4 x, y, z, result, u, v;  x = box(Texture0, TexCoord0.st, Size0, Spacing0, "
    "Taps0); u = box(Texture1, TexCoord1.st, Size1, Spacing1, Taps1); v = box(Texture2, TexCoord2.st, "
    "Size2, Spacing2, Taps2); result = x * Coefficient[0] + Coefficient[3]; result = (v * "
    "Coefficient[1]) + result; result = (u * Coefficient[2]) + result; result.a = 1.0; gl_FragColor = "
    "result; }";

// Format 3: both chroma samples share a luminance-alpha texel, the first byte in r and the second
// in a. The first byte takes the Cb column, so `v` holds Cb here and `u` holds Cr.
const char kFragmentShader3[] = RP_FRAGMENT_HEAD
    "void main(void) {vec4 x, y, z, result, u, v;  x = box(Texture0, TexCoord0.st, Size0, Spacing0, "
    "Taps0); y = box(Texture1, TexCoord1.st, Size1, Spacing1, Taps1); v = vec4(y.r, y.r, y.r, 1.0); u "
    "= vec4(y.a, y.a, y.a, 1.0); result = x * Coefficient[0] + Coefficient[3]; result = (v * "
    "Coefficient[1]) + result; result = (u * Coefficient[2]) + result; result.a = 1.0; gl_FragColor = "
    "result; }";

// Format 4: as format 3 with the byte pair reversed, so the second byte, read from a, takes the Cb
// column.
const char kFragmentShader4[] = RP_FRAGMENT_HEAD
    "void main(void) {vec4 x, y, z, result, u, v;  x = box(Texture0, TexCoord0.st, Size0, Spacing0, "
    "Taps0); y = box(Texture1, TexCoord1.st, Size1, Spacing1, Taps1); u = vec4(y.r, y.r, y.r, 1.0); v "
    "= vec4(y.a, y.a, y.a, 1.0); result = x * Coefficient[0] + Coefficient[3]; result = (v * "
    "Coefficient[1]) + result; result = (u * Coefficient[2]) + result; result.a = 1.0; gl_FragColor = "
    "result; }";

#undef RP_FRAGMENT_HEAD

// Taps per axis at most: the shader's loop bound.
const int kMaxTaps = 48;

// Taps along one axis of a plane whose picture spans `texels` texels over
// `pixels` output pixels, and their distance in whole texels: one tap, or one
// per texel of an output pixel's footprint (every n-th texel past kMaxTaps).
void boxTaps(float texels, int pixels, int& taps, int& spacing) {
  // Texels under one output pixel. 1920 texels over 160 pixels give 12, hence 12 taps one texel
  // apart; 7680 over 90 give 85.3, hence a spacing of 2 and 43 taps. A pixel count of zero or less
  // falls back to one tap.
  float footprint = pixels > 0 ? texels / (float)pixels : 1.0f;
  taps = 1;
  spacing = 1;
  if (footprint <= 2.0f) return;
  // The small subtraction keeps float noise from rounding a whole quotient up: a footprint a hair
  // above 48 still gets spacing 1 instead of 2.
  spacing = (int)ceilf(footprint / (float)kMaxTaps - 1e-3f);
  taps = (int)ceilf(footprint / (float)spacing - 1e-3f);
  // The same tolerance can overshoot: a footprint of 48.04 keeps spacing 1 but asks for 49 taps,
  // one more than the shader's loop runs, while the shader would still divide by 49 and darken the
  // picture.
  if (taps > kMaxTaps) taps = kMaxTaps;
}

// Rows R, G, B; columns Y, Cb, Cr, constant.
const float kBt709[3][4] = {
    {1.164384f, 0.0f, 1.792741f, -0.9729451f},
    {1.164384f, -0.2132486f, -0.5329093f, 0.3014827f},
    {1.164384f, 2.112402f, 0.0f, -1.133402f},
};
// The last column folds in the sample offsets of 16 and 128. For red it is -(1.164384 * 16/255 +
// 1.596027 * 128/255) = -0.8742, so the shader needs no subtraction of its own.
const float kBt601[3][4] = {
    {1.164384f, 0.0f, 1.596027f, -0.8742022f},
    {1.164384f, -0.3917623f, -0.8129677f, 0.5316678f},
    {1.164384f, 2.017232f, 0.0f, -1.085631f},
};

// The table of `colorMatrix` (0 BT.709, 1 BT.601, 2 BT.2020) for video-range
// (16-235, 16-240) or full-range samples. The video-range BT.601 and BT.709
// tables are the ones above; the others are made from the matrix's luma weights.
void colourTable(int colorMatrix, bool fullRange, float table[3][4]) {
  if (!fullRange && (colorMatrix == 0 || colorMatrix == 1)) {
    const float(*t)[4] = colorMatrix == 1 ? kBt601 : kBt709;
    // Both tables have the same size, so sizeof(kBt601) fits either. sizeof(table) would not do:
    // an array parameter is a pointer.
    memcpy(table, t, sizeof(kBt601));
    return;
  }
  // Luma weights of red and, below, blue. A colorMatrix other than 1 or 2 takes the BT.709
  // weights.
  const double kr = colorMatrix == 2 ? 0.2627 : colorMatrix == 1 ? 0.299 : 0.2126;
  const double kb = colorMatrix == 2 ? 0.0593 : colorMatrix == 1 ? 0.114 : 0.0722;
  // The three weights add up to 1, which lets green be solved from luma once red and blue are
  // known.
  const double kg = 1.0 - kr - kb;
  // Video range spans 219 steps of luma and 224 of chroma, stretched here to the full 255;
  // full-range samples need no stretch.
  const double ys = fullRange ? 1.0 : 255.0 / 219.0, cs = fullRange ? 1.0 : 255.0 / 224.0;
  // Offsets in texture units, where a byte b reads as b/255. Neutral chroma is 128 in both ranges,
  // but only video-range luma starts at 16.
  const double y0 = fullRange ? 0.0 : 16.0 / 255.0, c0 = 128.0 / 255.0;
  const double rv = cs * 2.0 * (1.0 - kr), bu = cs * 2.0 * (1.0 - kb);
  // What Cb and Cr add to blue and red has to be taken out of green in proportion to the weights.
  // Full-range BT.601 gives gu = -2 * 0.886 * 0.114 / 0.587 = -0.344 and gv = -0.714.
  const double gu = -cs * 2.0 * (1.0 - kb) * kb / kg, gv = -cs * 2.0 * (1.0 - kr) * kr / kg;
  const double rows[3][3] = {{ys, 0.0, rv}, {ys, gu, gv}, {ys, bu, 0.0}};
  for (int r = 0; r < 3; r++) {
    for (int c = 0; c < 3; c++) table[r][c] = (float)rows[r][c];
    // Moves the offsets into one constant per row. For full-range BT.601 red that is -1.402 *
    // 128/255 = -0.7037, which cancels neutral chroma exactly.
    table[r][3] = (float)(-ys * y0 - (rows[r][1] + rows[r][2]) * c0);
  }
}

// Triangle strip order: top left, bottom left, top right, bottom right. The texture coordinates in
// GlConvertFrame() list the picture's corners in this same order; change both together.
const GLfloat kVertices[8] = {-1.0f, 1.0f, -1.0f, -1.0f, 1.0f, 1.0f, 1.0f, -1.0f};

// Users of the process-wide default display: eglTerminate ends every
// converter's use of it, so only the last user may call it.
pthread_mutex_t s_displayMutex = PTHREAD_MUTEX_INITIALIZER;
// The display the users are counted for. It and the count are read and written only under
// s_displayMutex.
EGLDisplay s_display = EGL_NO_DISPLAY;
int s_displayUsers = 0;

// Returns the initialised default display with one more user, or EGL_NO_DISPLAY
// (with *initResult the value eglInitialize returned, EGL_TRUE when not reached).
EGLDisplay acquireDisplay(EGLBoolean* initResult) {
  *initResult = EGL_TRUE;
  // Held across eglInitialize as well, so that a last user's eglTerminate on another thread cannot
  // fall between the initialisation and the count.
  pthread_mutex_lock(&s_displayMutex);
  EGLDisplay display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
  if (display != EGL_NO_DISPLAY) {
    if (s_displayUsers > 0 && display == s_display) {
      s_displayUsers++;
    } else {
      *initResult = eglInitialize(display, NULL, NULL);
      if (*initResult == EGL_TRUE) {
        s_display = display;
        s_displayUsers = 1;
      } else {
        // The caller sees one failure value for both cases and tells them apart by *initResult.
        display = EGL_NO_DISPLAY;
      }
    }
  }
  pthread_mutex_unlock(&s_displayMutex);
  return display;
}

void releaseDisplay(EGLDisplay display) {
  pthread_mutex_lock(&s_displayMutex);
  // The count drops only for the display being counted and stops at zero; going from 1 to 0 is
  // what ends the display.
  if (display == s_display && s_displayUsers > 0 && --s_displayUsers == 0) {
    eglTerminate(display);
    s_display = EGL_NO_DISPLAY;
  }
  pthread_mutex_unlock(&s_displayMutex);
}

// Makes a converter's context current on the calling thread for one call and,
// when the scope ends, gives the thread back what was current before (usually
// nothing). A context left current stays bound to its thread, and EGL refuses
// it to every other thread (EGL_BAD_ACCESS) for as long as that one lives.
class CurrentScope {
 public:
  // Must be constructed before bind(), since it records what the thread has current at this
  // moment.
  CurrentScope()
      : m_prevDisplay(eglGetCurrentDisplay()),
        m_prevDraw(eglGetCurrentSurface(EGL_DRAW)),
        m_prevRead(eglGetCurrentSurface(EGL_READ)),
        m_prevContext(eglGetCurrentContext()) {}
  ~CurrentScope() {
    // bind() did not succeed, so nothing was replaced and there is nothing to restore.
    if (m_display == EGL_NO_DISPLAY) return;
    if (m_prevContext != EGL_NO_CONTEXT && m_prevDisplay != EGL_NO_DISPLAY) {
      eglMakeCurrent(m_prevDisplay, m_prevDraw, m_prevRead, m_prevContext);
    } else {
      // Nothing was current before. Unbinding still needs a display, so the bound one is used.
      eglMakeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
  }
  // A copy would restore a second time when it ends and could undo a binding made in between.
  CurrentScope(const CurrentScope&) = delete;
  CurrentScope& operator=(const CurrentScope&) = delete;

  // eglMakeCurrent's result; on failure the thread keeps what it had.
  bool bind(EGLDisplay display, EGLSurface surface, EGLContext context) {
    if (!eglMakeCurrent(display, surface, surface, context)) return false;
    m_display = display;
    return true;
  }

 private:
  EGLDisplay m_display = EGL_NO_DISPLAY;  // set once bound: the scope has something to give back
  const EGLDisplay m_prevDisplay;
  const EGLSurface m_prevDraw;
  const EGLSurface m_prevRead;
  const EGLContext m_prevContext;
};

}  // namespace

// Makes no EGL or GL call. The handles start at their "none" values, which InitOpengl() and
// Destroy() test to see what exists.
OpenglProcess::OpenglProcess()
    : m_program(0),
      m_context(EGL_NO_CONTEXT),
      m_display(EGL_NO_DISPLAY),
      m_shareContext(EGL_NO_CONTEXT),
      m_config(nullptr),
      m_clientVersion(-1),
      m_surface(EGL_NO_SURFACE),
      m_vertexBuffer(0),
      m_inFormat(1),
      m_colorMatrix(1),
      m_planeCount(3),
      m_outWidth(0),
      m_outHeight(0),
      m_displayCounted(false) {
  memset(m_coefficients, 0, sizeof(m_coefficients));
  memset(m_textures, 0, sizeof(m_textures));
  memset(m_texCoordBuffers, 0, sizeof(m_texCoordBuffers));
}

OpenglProcess::~OpenglProcess() { Destroy(); }

const char* OpenglProcess::VertexShaderSource() { return kVertexShader; }

// Formats 1 and 2 have three planes, 3 and 4 have two with interleaved chroma; another value gives
// null. SetupGraphics(), PlaneTextureSize() and TexCoordScale() make the same split, so a new
// format has to be added to each.
const char* OpenglProcess::FragmentShaderSource(int inFormat) {
  switch (inFormat) {
    case 1:
      return kFragmentShader1;
    case 2:
      return kFragmentShader2;
    case 3:
      return kFragmentShader3;
    case 4:
      return kFragmentShader4;
    default:
      return nullptr;
  }
}

// The first argument is ignored and `version` only appears in the log; the attributes ask for an
// ES 2 config in any case.
EGLConfig OpenglProcess::GetConfig(int, int version) {
  const EGLint attribs[] = {EGL_RED_SIZE,
                            8,
                            EGL_GREEN_SIZE,
                            8,
                            EGL_BLUE_SIZE,
                            8,
                            EGL_ALPHA_SIZE,
                            8,
                            EGL_RENDERABLE_TYPE,
                            EGL_OPENGL_ES2_BIT,
                            EGL_NONE};
  EGLConfig config = nullptr;
  EGLint count = 0;
  // eglChooseConfig also succeeds when nothing matches and then reports a count of zero, so both
  // are tested.
  if (!eglChooseConfig(m_display, attribs, &config, 1, &count) || count < 1) {
    TLOG(ANDROID_LOG_WARN, kTag, "GetConfig: unable to find RGB8888 / %d  EGLConfig", version);
    return nullptr;
  }
  return config;
}

// Returns 1 when ready and 0 on failure. A null `window` selects an off-screen surface of width x
// height. After a failure the display and context already made stay in the members, where a later
// call reuses them and Destroy() frees them.
int OpenglProcess::InitOpengl(int width, int height, int inFormat, int colorMatrix, ANativeWindow* window,
                              bool fullRange) {
  TLOG(ANDROID_LOG_WARN, kTag, "init opengl");
  m_inFormat = inFormat;
  m_colorMatrix = colorMatrix;
  m_fullRange = fullRange;
  m_outWidth = width;
  m_outHeight = height;

  // The display is acquired only when this object has none, so a repeated call does not count the
  // same user twice.
  if (m_display == EGL_NO_DISPLAY) {
    EGLBoolean initResult = EGL_TRUE;
    m_display = acquireDisplay(&initResult);
    if (m_display == EGL_NO_DISPLAY) {
      if (initResult == EGL_TRUE) {
        TLOG(ANDROID_LOG_ERROR, kTag, "InitOpengl: unable to get EGLDisplay:%d.", 0);
      } else {
        TLOG(ANDROID_LOG_ERROR, kTag, "InitOpengl: unable to initialize EGLDisplay. error  %0x", initResult);
      }
      return 0;
    }
    // Notes that this object owns one count, which Destroy() hands back once.
    m_displayCounted = true;
  }

  if (m_context == EGL_NO_CONTEXT) {
    EGLConfig config = GetConfig(0, 2);
    const EGLint contextAttribs[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    const bool faulted = testFault(GlFault::kContext);
    EGLContext context =
        faulted ? EGL_NO_CONTEXT : eglCreateContext(m_display, config, m_shareContext, contextAttribs);
    // Read straight after the creation, because the next EGL call on this thread replaces the
    // error. An injected fault made no EGL call and supplies its own code.
    EGLint error = faulted ? EGL_BAD_ALLOC : eglGetError();
    if (context == EGL_NO_CONTEXT) {
      TLOG(ANDROID_LOG_ERROR, kTag, "InitOpengl: context was null  0x%0x", error);
      return 0;
    }
    // Kept because the surface must be created from a config compatible with the context's. The
    // members are set only after the context exists, so a failure leaves them as they were.
    m_config = config;
    m_context = context;
    m_clientVersion = 2;
  }

  EGLint version = 0;
  eglQueryContext(m_display, m_context, EGL_CONTEXT_CLIENT_VERSION, &version);
  TLOG(ANDROID_LOG_DEBUG, kTag, "InitOpengl: EGLContext created, client version %d", version);

  if (testFault(GlFault::kSurface)) {
    m_surface = EGL_NO_SURFACE;
  } else if (window) {
#if defined(__ANDROID__)
    // The system's window is EGL's native window itself.
    EGLNativeWindowType native = reinterpret_cast<EGLNativeWindowType>(window);
    bool alive = native != nullptr;
#else
    EGLNativeWindowType native = (EGLNativeWindowType)ANativeWindow_getX11Window(window);
    // Mesa crashes on a window that no longer exists: check it first.
    bool alive = native && ANativeWindow_isX11WindowAlive(window);
#endif
    // A window that is missing or gone yields no surface and takes the same failure path below as
    // a refused creation.
    m_surface = alive ? eglCreateWindowSurface(m_display, m_config, native, NULL) : EGL_NO_SURFACE;
  } else {
    // The off-screen surface has just this size; a later read-back beyond it would return
    // undefined pixels.
    const EGLint pbufferAttribs[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};
    m_surface = eglCreatePbufferSurface(m_display, m_config, pbufferAttribs);
  }
  if (m_surface == EGL_NO_SURFACE) {
    TLOG(ANDROID_LOG_ERROR, kTag, "InitOpengl: EGLSurface was null 0x%0x", eglGetError());
    return 0;
  }

  // Current for the set-up only: the next call may come from another thread.
  CurrentScope current;
  if (!current.bind(m_display, m_surface, m_context)) {
    TLOG(ANDROID_LOG_ERROR, kTag, "InitOpengl: make current fail 0x%0x", eglGetError());
    return 0;
  }
  // The call finishes before `current` is destroyed, so the whole set-up runs with the context
  // bound.
  return SetupGraphics(width, height);
}

// One shot: a matching fault is cleared as it is reported, so the step fails once and a retry goes
// through.
bool OpenglProcess::testFault(GlFault step) {
  if (step == GlFault::kNone || m_testFault != step) return false;
  m_testFault = GlFault::kNone;
  return true;
}

// GL keeps errors until they are fetched, one per glGetError call. Looping until none is left
// stops an old error from being blamed on a later step. Needs a current context.
bool OpenglProcess::drainGlErrors(const char* name) {
  bool any = false;
  for (GLenum error = glGetError(); error != GL_NO_ERROR; error = glGetError()) {
    TLOG(ANDROID_LOG_DEBUG, kTag, "thumbnailer after %s() glError (0x%x)", name, error);
    any = true;
  }
  return any;
}

GLuint OpenglProcess::LoadShader(unsigned int type, const char* source) {
  GLuint shader = glCreateShader(type);
  if (!shader) return 0;
  glShaderSource(shader, 1, &source, NULL);
  glCompileShader(shader);
  GLint compiled = 0;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
  if (compiled) return shader;
  GLint length = 0;
  glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
  // The length GL reports includes the terminating null, so a buffer of that size holds the whole
  // string; zero means there is no log.
  if (length > 0) {
    char* log = new char[length];
    glGetShaderInfoLog(shader, length, NULL, log);
    TLOG(ANDROID_LOG_ERROR, kTag, "LoadShader: Could not compile shader %d: %s", type, log);
    delete[] log;
  }
  // Deleted on failure, so a return of 0 leaves the caller nothing to free.
  glDeleteShader(shader);
  return 0;
}

// Also fills m_coefficients, so m_colorMatrix and m_fullRange must be set before the call. Returns
// 0 when a shader or the link fails, with the shaders and program deleted.
GLuint OpenglProcess::CreateProgram(const char* vertexSource, const char* fragmentSource) {
  GLuint vertexShader = LoadShader(GL_VERTEX_SHADER, vertexSource);
  if (!vertexShader) {
    TLOG(ANDROID_LOG_ERROR, kTag, "CreateProgram: load VertexSource shader failed");
    return 0;
  }
  GLuint fragmentShader = LoadShader(GL_FRAGMENT_SHADER, fragmentSource);
  if (!fragmentShader) {
    TLOG(ANDROID_LOG_ERROR, kTag, "CreateProgram: load FragmentSource shader failed");
    // The caller gets only 0 back, so the vertex shader that did compile has to be deleted here.
    glDeleteShader(vertexShader);
    return 0;
  }
  GLuint program = glCreateProgram();
  if (program) {
    glAttachShader(program, vertexShader);
    drainGlErrors("glAttachShader");
    glAttachShader(program, fragmentShader);
    drainGlErrors("glAttachShader");
    glLinkProgram(program);
    GLint linked = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (linked != GL_TRUE) {
      GLint length = 0;
      glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
      if (length > 0) {
        char* log = new char[length];
        glGetProgramInfoLog(program, length, NULL, log);
        TLOG(ANDROID_LOG_ERROR, kTag, "CreateProgram: Could not link program: %s", log);
        delete[] log;
      }
      glDeleteProgram(program);
      program = 0;
    }
  }
  // The program keeps the shaders alive for as long as it needs them.
  glDeleteShader(vertexShader);
  glDeleteShader(fragmentShader);

  float table[3][4];
  colourTable(m_colorMatrix, m_fullRange, table);
  for (int column = 0; column < 4; column++) {
    // The table has one row per output channel, while the shader wants one vec4 per column, so the
    // entries are transposed. Blue's Cb factor, table[2][1], goes to index 1 * 4 + 2 = 6, which is
    // the blue part of Coefficient[1].
    for (int row = 0; row < 3; row++) m_coefficients[column * 4 + row] = table[row][column];
    // Alpha gets nothing from the samples; the shader sets it to 1 itself.
    m_coefficients[column * 4 + 3] = 0.0f;
  }
  return program;
}

// Expects the context to be current. Returns 1, or 0 when the program cannot be built.
int OpenglProcess::SetupGraphics(int width, int height) {
  TLOG(ANDROID_LOG_DEBUG, kTag, "thumbnailer GL %s = %s", "Version", (const char*)glGetString(GL_VERSION));
  TLOG(ANDROID_LOG_DEBUG, kTag, "thumbnailer GL %s = %s", "Vendor", (const char*)glGetString(GL_VENDOR));
  TLOG(ANDROID_LOG_DEBUG, kTag, "thumbnailer GL %s = %s", "Renderer", (const char*)glGetString(GL_RENDERER));
  TLOG(ANDROID_LOG_DEBUG, kTag, "thumbnailer GL %s = %s", "Extensions",
       (const char*)glGetString(GL_EXTENSIONS));
  TLOG(ANDROID_LOG_DEBUG, kTag, "setupGraphics3(%d, %d)", width, height);

  const char* fragment = FragmentShaderSource(m_inFormat);
  if (fragment) {
    m_program = testFault(GlFault::kShader) ? 0 : CreateProgram(kVertexShader, fragment);
    if (!m_program) {
      TLOG(ANDROID_LOG_DEBUG, kTag, "SetupGraphics: Could not create program.");
      return 0;
    }
  }

  glDisable(GL_BLEND);
  glDisable(GL_DEPTH_TEST);
  glDepthMask(GL_FALSE);
  glDisable(GL_CULL_FACE);
  glEnable(GL_DITHER);
  glClear(GL_COLOR_BUFFER_BIT);

  bool planar = m_inFormat == 1 || m_inFormat == 2;
  // Sets how many buffers and textures exist and how many entries GlConvertFrame() reads from its
  // `planes` and `pitches`.
  m_planeCount = planar ? 3 : 2;
  glGenBuffers(1, &m_vertexBuffer);
  glGenBuffers(m_planeCount, m_texCoordBuffers);
  glGenTextures(m_planeCount, m_textures);
  for (int j = 0; j < m_planeCount; j++) {
    glActiveTexture(GL_TEXTURE0 + j);
    glBindTexture(GL_TEXTURE_2D, m_textures[j]);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // The default minifying filter wants mipmaps; without them the texture would be incomplete and
    // read as black.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    // Core GLES2 samples a texture whose sides are not powers of two only with clamp-to-edge.
    // Clamping also makes box taps past the border repeat the edge texel.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    if (j == 0) {
      // Only reserves storage: GlConvertFrame() specifies every plane again at the picture's own
      // size.
      glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE, width, height, 0, GL_LUMINANCE, GL_UNSIGNED_BYTE, NULL);
    } else {
      GLenum format = planar ? GL_LUMINANCE : GL_LUMINANCE_ALPHA;
      glTexImage2D(GL_TEXTURE_2D, 0, format, width / 2, height / 2, 0, format, GL_UNSIGNED_BYTE, NULL);
    }
  }
  return 1;
}

// Writes a column-major matrix: elements 0 and 1 say where the x axis goes, 4 and 5 where the y
// axis goes. An orientation outside 0 to 7 leaves the identity.
void OpenglProcess::OrientationTransformMatrix(float* matrix, video_orientation_t orientation) {
  // Indices 0, 5, 10 and 15, the multiples of 5, are the diagonal.
  for (int k = 0; k < 16; k++) matrix[k] = (k % 5 == 0) ? 1.0f : 0.0f;
  static const float kTable[8][4] = {
      {1, 0, 0, 1},   {-1, 0, 0, 1}, {1, 0, 0, -1}, {-1, 0, 0, -1},
      {0, -1, -1, 0}, {0, 1, -1, 0}, {0, -1, 1, 0}, {0, 1, 1, 0},
  };
  int o = (int)orientation;
  if (o < 0 || o > 7) return;
  // Entry 5, {0, 1, -1, 0}, sends (x, y) to (-y, x): the corner (1, 1) moves to (-1, 1), a quarter
  // turn counter-clockwise.
  matrix[0] = kTable[o][0];
  matrix[1] = kTable[o][1];
  matrix[4] = kTable[o][2];
  matrix[5] = kTable[o][3];
}

// glReadPixels returns the bottom row first, so each read-back variant adds a vertical flip and
// the caller's buffer starts with the top row. The rotation codes are not counts of quarter turns:
// 2 stands for 270 degrees and 3 for 180. Other values mean no rotation.
video_orientation_t OpenglProcess::OrientationFor(int rotation, bool readBack) {
  switch (rotation) {
    case 3:
      return readBack ? ORIENTATION_HFLIP : ORIENTATION_ROTATED_180;
    case 2:
      return readBack ? ORIENTATION_TRANSPOSED_ANTI : ORIENTATION_ROTATED_270;
    case 1:
      return readBack ? ORIENTATION_TRANSPOSED : ORIENTATION_ROTATED_90;
    default:
      return readBack ? ORIENTATION_VFLIP : ORIENTATION_NORMAL;
  }
}

// Sizes in texels, not bytes. With format 3, a pitch of 1920 and a height of 1080, luma is
// 1920x1080 and chroma 960x540, because one luminance-alpha texel holds two bytes. Planar chroma
// keeps its own pitch as the width. False, with the outputs unset, when the pitch is zero.
bool OpenglProcess::PlaneTextureSize(int inFormat, int plane, int pitch, int height, int& texWidth,
                                     int& texHeight) {
  if (pitch == 0) return false;
  bool semiPlanarChroma = plane >= 1 && (inFormat == 3 || inFormat == 4);
  texWidth = semiPlanarChroma ? pitch / 2 : pitch;
  texHeight = plane == 0 ? height : height / 2;
  return true;
}

// The share of the texture's width the picture covers, the rest being row padding. Width 1080 in a
// pitch of 1088 gives 1079/1088 = 0.992: stopping one texel short keeps linear filtering from
// blending in padding. `width` is in luma pixels, so planar chroma is halved: 1920 over a chroma
// pitch of 960 gives 2, then 1.
float OpenglProcess::TexCoordScale(int inFormat, int plane, int width, int pitch) {
  if (pitch == 0) return 0.0f;
  int w = (width % pitch) != 0 ? width - 1 : width;
  float r = (float)w / (float)pitch;
  bool planarChroma = plane >= 1 && (inFormat == 1 || inFormat == 2);
  return planarChroma ? r / 2 : r;
}

// Returns 0, or -1 on failure. With `out` null the picture is presented in the window; otherwise
// `out` must hold outWidth * outHeight * 4 bytes. `width` and `height` are the source picture's.
int OpenglProcess::GlConvertFrame(unsigned char** planes, int width, int height, int* pitches,
                                  unsigned char* out, int outWidth, int outHeight, int rotation) {
  for (int j = 0; j < m_planeCount; j++) {
    // Checked before any GL state changes; a zero pitch would make an empty texture and a scale of
    // zero.
    if (pitches[j] == 0) return -1;
  }
  if (m_context == EGL_NO_CONTEXT || m_surface == EGL_NO_SURFACE) {
    TLOG(ANDROID_LOG_ERROR, kTag, "GlConvertFrame: not initialised");
    return -1;
  }
  // Our context on this thread for this call only (see CurrentScope).
  CurrentScope current;
  const bool faulted = testFault(GlFault::kMakeCurrent);
  if (faulted || !current.bind(m_display, m_surface, m_context)) {
    TLOG(ANDROID_LOG_ERROR, kTag, "GlConvertFrame: make current fail 0x%0x",
         faulted ? EGL_BAD_ACCESS : eglGetError());
    return -1;
  }

  for (int j = 0; j < m_planeCount; j++) {
    int texWidth = 0, texHeight = 0;
    PlaneTextureSize(m_inFormat, j, pitches[j], height, texWidth, texHeight);
    // Two-byte texels go with the halved width PlaneTextureSize() returns; changing one without
    // the other would make GL read the wrong number of bytes per row.
    GLenum format = (j >= 1 && (m_inFormat == 3 || m_inFormat == 4)) ? GL_LUMINANCE_ALPHA : GL_LUMINANCE;
    glActiveTexture(GL_TEXTURE0 + j);
    glBindTexture(GL_TEXTURE_2D, m_textures[j]);
    // The default alignment of 4 would make GL skip bytes at the end of rows whose pitch is not a
    // multiple of 4, slanting the picture.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // Whole rows are uploaded, padding included, since core GLES2 cannot skip bytes between rows;
    // the texture coordinates leave the padding out.
    glTexImage2D(GL_TEXTURE_2D, 0, format, texWidth, texHeight, 0, format, GL_UNSIGNED_BYTE, planes[j]);
    drainGlErrors("glLoadData");
  }

  video_orientation_t orientation = OrientationFor(rotation, out != nullptr);
  float matrix[16];
  OrientationTransformMatrix(matrix, orientation);

  glClear(GL_COLOR_BUFFER_BIT);
  glViewport(0, 0, outWidth, outHeight);
  glUseProgram(m_program);
  drainGlErrors("glUseProgram");

  glUniform4fv(glGetUniformLocation(m_program, "Coefficient"), 4, m_coefficients);
  // A sampler uniform takes the texture unit's number, not the texture's name, so plane j is
  // always read from unit j.
  glUniform1i(glGetUniformLocation(m_program, "Texture0"), 0);
  glUniform1i(glGetUniformLocation(m_program, "Texture1"), 1);
  // The two-plane shaders never sample the third texture, and no plane is uploaded for it.
  if (m_planeCount >= 3) glUniform1i(glGetUniformLocation(m_program, "Texture2"), 2);

  // The picture's x axis runs along the output's y axis when it is turned a quarter.
  bool transposed = orientation == ORIENTATION_TRANSPOSED_ANTI || orientation == ORIENTATION_ROTATED_270 ||
                    orientation == ORIENTATION_ROTATED_90 || orientation == ORIENTATION_TRANSPOSED;
  // For a 1920x1080 picture turned a quarter into 90x160, the 1920 texels run along the 160
  // pixels, 12 to a pixel; dividing by 90 would blur one axis and alias the other.
  int pixelsAlongX = transposed ? outHeight : outWidth;
  int pixelsAlongY = transposed ? outWidth : outHeight;

  for (int j = 0; j < m_planeCount; j++) {
    float s = TexCoordScale(m_inFormat, j, width, pitches[j]);
    int texWidth = 0, texHeight = 0;
    PlaneTextureSize(m_inFormat, j, pitches[j], height, texWidth, texHeight);
    int tapsX = 1, tapsY = 1, spacingX = 1, spacingY = 1;
    // Counts only the texels the picture covers, not the padding. Each plane gets its own taps:
    // where luma has 12 texels to a pixel, half-width chroma has about 6.
    boxTaps(s * (float)texWidth, pixelsAlongX, tapsX, spacingX);
    boxTaps((float)texHeight, pixelsAlongY, tapsY, spacingY);
    char uniform[12];
    snprintf(uniform, sizeof(uniform), "Size%1d", j % 10);
    // The shader steps in texels and divides by this size to get back to texture coordinates.
    glUniform2f(glGetUniformLocation(m_program, uniform), (float)texWidth, (float)texHeight);
    snprintf(uniform, sizeof(uniform), "Spacing%1d", j % 10);
    glUniform2f(glGetUniformLocation(m_program, uniform), (float)spacingX, (float)spacingY);
    snprintf(uniform, sizeof(uniform), "Taps%1d", j % 10);
    glUniform2f(glGetUniformLocation(m_program, uniform), (float)tapsX, (float)tapsY);

    // Only the horizontal coordinate is scaled, as the padding sits at the ends of rows. Vertical
    // 0 is the first uploaded row.
    const GLfloat texCoords[8] = {0.0f, 0.0f, 0.0f, 1.0f, s, 0.0f, s, 1.0f};
    glActiveTexture(GL_TEXTURE0 + j);
    glBindTexture(GL_TEXTURE_2D, m_textures[j]);
    glBindBuffer(GL_ARRAY_BUFFER, m_texCoordBuffers[j]);
    glBufferData(GL_ARRAY_BUFFER, sizeof(texCoords), texCoords, GL_STATIC_DRAW);
    char name[20];
    snprintf(name, sizeof(name), "MultiTexCoord%1d", j % 10);  // one digit: at most 3 planes
    GLint location = glGetAttribLocation(m_program, name);
    // An attribute the linker dropped has location -1, which must not be passed on as an index.
    if (location >= 0) {
      glEnableVertexAttribArray(location);
      // Captures the buffer bound right now, so each plane's buffer must be bound before this
      // call. Two floats fill s and t.
      glVertexAttribPointer(location, 2, GL_FLOAT, GL_FALSE, 0, 0);
    }
  }

  glActiveTexture(GL_TEXTURE0);
  glBindBuffer(GL_ARRAY_BUFFER, m_vertexBuffer);
  glBufferData(GL_ARRAY_BUFFER, sizeof(kVertices), kVertices, GL_STATIC_DRAW);
  GLint position = glGetAttribLocation(m_program, "VertexPosition");
  if (position >= 0) {
    glEnableVertexAttribArray(position);
    glVertexAttribPointer(position, 2, GL_FLOAT, GL_FALSE, 0, 0);
  }

  // GLES2 requires GL_FALSE for the transpose argument, so the matrix has to be column-major
  // already.
  glUniformMatrix4fv(glGetUniformLocation(m_program, "RotationMatrix"), 1, GL_FALSE, matrix);
  drainGlErrors("glRotationMatix");

  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);

  // Swapping has no effect on an off-screen pbuffer, whose pixels stay there for the read-back.
  // That is why a failed swap ends the call only when presenting.
  if (!eglSwapBuffers(m_display, m_surface)) {
    TLOG(ANDROID_LOG_WARN, kTag, "GlConvertFrame: swapbuffer error, ret 0x%0x", eglGetError());
    // A window not presented still shows its previous picture.
    if (!out) return -1;
  }

  if (!out) {
    drainGlErrors("glReadPixels");
    return 0;
  }
  // RGBA with unsigned bytes is a pair GLES2 always accepts, and four-byte pixels leave no row
  // padding under the default pack alignment.
  glReadPixels(0, 0, outWidth, outHeight, GL_RGBA, GL_UNSIGNED_BYTE, out);
  bool failed = drainGlErrors("glReadPixels");
  if (testFault(GlFault::kReadBack)) {
    TLOG(ANDROID_LOG_DEBUG, kTag, "thumbnailer after %s() glError (0x%x)", "glReadPixels",
         GL_INVALID_OPERATION);
    failed = true;
  }
  // A draw or read-back that failed leaves `out` without this picture.
  if (failed) return -1;
  // GL hands out RGBA; callers receive BGRA, so exchange red and blue.
  size_t pixels = (size_t)outWidth * (size_t)outHeight;
  // Swaps bytes 0 and 2 of each pixel in place; green and alpha stay where they are.
  for (size_t i = 0; i < pixels; i++) {
    unsigned char red = out[i * 4];
    out[i * 4] = out[i * 4 + 2];
    out[i * 4 + 2] = red;
  }
  return 0;
}

int OpenglProcess::GetInFormat() { return m_inFormat; }

int OpenglProcess::GetColorMatrix() const { return m_colorMatrix; }

bool OpenglProcess::GetFullRange() const { return m_fullRange; }

// The size given to InitOpengl(), which can differ from the one passed to a GlConvertFrame() call.
void OpenglProcess::GetOutSize(int& width, int& height) {
  width = m_outWidth;
  height = m_outHeight;
}

// Goes in the reverse order of creation: unbind, surface, context, then the display share. Returns
// at once when nothing is held, so calling it again, as the destructor does, has no effect.
void OpenglProcess::Destroy() {
  if (m_display == EGL_NO_DISPLAY && m_context == EGL_NO_CONTEXT && m_surface == EGL_NO_SURFACE) return;
  TLOG(ANDROID_LOG_WARN, kTag, "destroy opengl");
  if (m_display != EGL_NO_DISPLAY) {
    // Only unbind when our own objects are current: another converter's stay as they are.
    EGLContext current = eglGetCurrentContext();
    if (current == m_context || current == EGL_NO_CONTEXT) {
      eglMakeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
  }
  // EGL puts off destroying a surface or context that is still current, which is why the unbinding
  // comes first.
  if (m_surface != EGL_NO_SURFACE) {
    EGLBoolean ret = eglDestroySurface(m_display, m_surface);
    if (ret != EGL_TRUE) TLOG(ANDROID_LOG_ERROR, kTag, "destroy_surface %0x", ret);
  }
  if (m_context != EGL_NO_CONTEXT) {
    EGLBoolean ret = eglDestroyContext(m_display, m_context);
    if (ret != EGL_TRUE) TLOG(ANDROID_LOG_ERROR, kTag, "destroy_context %0x", ret);
  }
  if (m_display != EGL_NO_DISPLAY) {
    // eglReleaseThread also drops whatever is current on the thread, so it is skipped while
    // another context is bound.
    if (eglGetCurrentContext() == EGL_NO_CONTEXT) eglReleaseThread();
    // Comes after the surface and context are gone, because the last user's release terminates the
    // display they belong to.
    if (m_displayCounted) releaseDisplay(m_display);
    m_displayCounted = false;
  }
  // Back to the constructor's values, so InitOpengl() can start afresh on this object.
  m_config = nullptr;
  m_context = EGL_NO_CONTEXT;
  m_display = EGL_NO_DISPLAY;
  m_surface = EGL_NO_SURFACE;
  // Only forgotten here: the program belongs to the context and is not deleted separately.
  m_program = 0;
}

}  // namespace kvplayer
