// Native window layer: ANativeWindow backed by an X11 window.
//
// On Android the window comes from a Java Surface; here the stand-in
// android.view.Surface carries an X11 window handle (its long field
// "mNativeObject") and the display is the one named by $DISPLAY. Windows are
// reference counted: fromSurface / fromX11 hand out a reference, release drops
// one, and the last release frees the record (not the X11 window itself, which
// belongs to whoever made it). Thread-safe.
//
// On Android (__ANDROID__) the window is the system's (libandroid) and this layer is
// not built.
#pragma once

#if defined(__ANDROID__)
#include <android/native_window.h>
#include <android/native_window_jni.h>
#else
#include <jni.h>
#include <stdint.h>

#include "platform/export.h"

typedef struct _XDisplay Display;

struct ANativeWindow;

extern "C" {
// A referenced window for the Java Surface, or null.
RP_EXPORT ANativeWindow* ANativeWindow_fromSurface(JNIEnv* env, jobject surface);
RP_EXPORT void ANativeWindow_acquire(ANativeWindow* window);
RP_EXPORT void ANativeWindow_release(ANativeWindow* window);
// Current size in pixels, or a value <= 0 on failure.
RP_EXPORT int32_t ANativeWindow_getWidth(ANativeWindow* window);
RP_EXPORT int32_t ANativeWindow_getHeight(ANativeWindow* window);

// For C++ callers and tests: wraps an X11 window they made (one reference).
// `display` null opens the default display for the window's lifetime.
RP_EXPORT ANativeWindow* ANativeWindow_fromX11(Display* display, unsigned long xwindow);
// For tests: the sizes getWidth / getHeight report from now on (0 included, as
// a surface that lost its size does); a negative value asks the window again.
void ANativeWindow_setReportedSize(ANativeWindow* window, int32_t width, int32_t height);
// Whether the X11 window behind still exists, whatever size is reported.
bool ANativeWindow_isX11WindowAlive(ANativeWindow* window);
// The X11 display and window behind a native window (for EGL).
Display* ANativeWindow_getX11Display(ANativeWindow* window);
unsigned long ANativeWindow_getX11Window(ANativeWindow* window);
}
#endif  // !__ANDROID__
