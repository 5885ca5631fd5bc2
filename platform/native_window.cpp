// ANativeWindow over an X11 window: a reference-counted record of the display
// connection and the window id.
#include "platform/native_window.h"

#if !defined(__ANDROID__)

#include <X11/Xlib.h>
#include <pthread.h>

#include <atomic>

// Shared by its holders through refs; display and window stay fixed after creation, while the
// atomics may change from any thread.
struct ANativeWindow {
  Display* display;
  bool ownsDisplay;
  unsigned long window;
  std::atomic<int> refs;
  // Sizes reported instead of the X11 window's (tests); negative: ask the window.
  std::atomic<int32_t> reportedWidth{-1};
  std::atomic<int32_t> reportedHeight{-1};
};

namespace {

// Xlib's default error handler ends the process; window queries install this
// one for their duration (the handler is process-wide, hence the lock).
pthread_mutex_t s_queryMutex = PTHREAD_MUTEX_INITIALIZER;
// Guarded by s_queryMutex and zeroed for each query, so one failure doesn't carry into the next.
int s_queryErrors = 0;

int recordError(Display*, XErrorEvent*) {
  s_queryErrors++;
  return 0;
}

// Current size of the window, false when it cannot be read.
bool windowSize(ANativeWindow* window, int* width, int* height) {
  if (!window || !window->display || !window->window) return false;
  pthread_mutex_lock(&s_queryMutex);
  // Flushes requests sent earlier on this connection while the previous handler is still
  // installed, so their errors aren't counted against this query.
  XSync(window->display, False);
  s_queryErrors = 0;
  XErrorHandler previous = XSetErrorHandler(recordError);
  XWindowAttributes attributes;
  Status ok = XGetWindowAttributes(window->display, window->window, &attributes);
  // Any error from the query must arrive before the previous handler returns, since that one may
  // end the process.
  XSync(window->display, False);
  XSetErrorHandler(previous);
  bool good = ok != 0 && s_queryErrors == 0;
  pthread_mutex_unlock(&s_queryMutex);
  if (!good) return false;
  *width = attributes.width;
  *height = attributes.height;
  return true;
}

}  // namespace

extern "C" {

ANativeWindow* ANativeWindow_fromX11(Display* display, unsigned long xwindow) {
  // Refused before a display is opened, so this exit leaves no connection behind.
  if (!xwindow) return nullptr;
  bool owns = false;
  if (!display) {
    display = XOpenDisplay(nullptr);
    if (!display) return nullptr;
    owns = true;
  }
  ANativeWindow* window = new ANativeWindow;
  window->display = display;
  window->ownsDisplay = owns;
  window->window = xwindow;
  window->refs.store(1);
  return window;
}

ANativeWindow* ANativeWindow_fromSurface(JNIEnv* env, jobject surface) {
  if (!env || !surface) return nullptr;
  jclass cls = env->GetObjectClass(surface);
  if (!cls) return nullptr;
  jfieldID field = env->GetFieldID(cls, "mNativeObject", "J");
  env->DeleteLocalRef(cls);
  if (!field) {
    // A failed GetFieldID leaves a Java exception pending, which would disturb the caller's next
    // JNI calls.
    if (env->ExceptionCheck()) env->ExceptionClear();
    return nullptr;
  }
  jlong handle = env->GetLongField(surface, field);
  if (handle <= 0) return nullptr;
  // With a null display each call opens its own connection, closed when the record's last
  // reference goes.
  return ANativeWindow_fromX11(nullptr, (unsigned long)handle);
}

void ANativeWindow_acquire(ANativeWindow* window) {
  if (window) window->refs.fetch_add(1);
}

void ANativeWindow_release(ANativeWindow* window) {
  if (!window) return;
  // fetch_sub returns the count before the decrement: with two references the first release sees 2
  // and returns, the second sees 1 and frees.
  if (window->refs.fetch_sub(1) != 1) return;
  if (window->ownsDisplay) XCloseDisplay(window->display);
  delete window;
}

int32_t ANativeWindow_getWidth(ANativeWindow* window) {
  // A null window reads as -1 here, and windowSize then refuses it, so the result is -1.
  int32_t reported = window ? window->reportedWidth.load() : -1;
  if (reported >= 0) return reported;
  int width = 0, height = 0;
  return windowSize(window, &width, &height) ? width : -1;
}

int32_t ANativeWindow_getHeight(ANativeWindow* window) {
  int32_t reported = window ? window->reportedHeight.load() : -1;
  if (reported >= 0) return reported;
  int width = 0, height = 0;
  return windowSize(window, &width, &height) ? height : -1;
}

void ANativeWindow_setReportedSize(ANativeWindow* window, int32_t width, int32_t height) {
  if (!window) return;
  // Two separate stores: a concurrent reader may pair the new width with the old height.
  window->reportedWidth.store(width);
  window->reportedHeight.store(height);
}

bool ANativeWindow_isX11WindowAlive(ANativeWindow* window) {
  int width = 0, height = 0;
  return windowSize(window, &width, &height);
}

Display* ANativeWindow_getX11Display(ANativeWindow* window) { return window ? window->display : nullptr; }

unsigned long ANativeWindow_getX11Window(ANativeWindow* window) { return window ? window->window : 0; }

}  // extern "C"

#endif  // !__ANDROID__
