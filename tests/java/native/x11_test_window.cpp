// Test helper for the Java preview test: makes and destroys a mapped X11 window
// on $DISPLAY whose id the stand-in android.view.Surface carries.
#include <X11/Xlib.h>
#include <jni.h>

namespace {
Display* g_display = nullptr;
int g_made = 0;  // windows side by side, so that none hides another from a screenshot
}  // namespace

extern "C" JNIEXPORT jlong JNICALL Java_org_sorvane_mediakit_X11TestWindow_create(JNIEnv*, jclass, jint width,
                                                                                  jint height) {
  if (g_display == nullptr) g_display = XOpenDisplay(nullptr);
  if (g_display == nullptr) return 0;
  int screen = DefaultScreen(g_display);
  Window w =
      XCreateSimpleWindow(g_display, RootWindow(g_display, screen), (g_made++ % 3) * (width + 8), 0, width,
                          height, 0, BlackPixel(g_display, screen), BlackPixel(g_display, screen));
  XSelectInput(g_display, w, StructureNotifyMask);
  XMapWindow(g_display, w);
  XEvent e;
  do {
    XNextEvent(g_display, &e);
  } while (e.type != MapNotify || e.xmap.window != w);
  XSync(g_display, False);
  return static_cast<jlong>(w);
}

extern "C" JNIEXPORT void JNICALL Java_org_sorvane_mediakit_X11TestWindow_destroy(JNIEnv*, jclass,
                                                                                  jlong window) {
  if (g_display == nullptr || window == 0) return;
  XDestroyWindow(g_display, static_cast<Window>(window));
  XSync(g_display, False);
}
