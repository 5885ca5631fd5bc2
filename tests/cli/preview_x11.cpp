/*
 * Polls the X server for a window by title, then posts one synthetic event to it. The search
 * result decides both whether anything is sent and what is returned. Nothing waits for a reaction,
 * so true means found, not closed.
 */
#include "tests/cli/preview_x11.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <unistd.h>

namespace test {

namespace {

// Checks only direct children of the root, so a window reparented into a frame is missed. Returns
// 0 after 200 tries.
Window findWindow(Display* dpy, const std::string& prefix) {
  for (int attempt = 0; attempt < 200; attempt++) {
    Window root, parent, *children = nullptr;
    unsigned n = 0;
    Window found = 0;
    if (XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &n)) {
      for (unsigned i = 0; i < n && !found; i++) {
        char* name = nullptr;
        if (XFetchName(dpy, children[i], &name) && name) {
          // Position 0 is the only one tried, so this is a starts-with test.
          if (std::string(name).rfind(prefix, 0) == 0) found = children[i];
          XFree(name);
        }
      }
      if (children) XFree(children);
    }
    if (found) return found;
    usleep(50 * 1000);
  }
  return 0;
}

}  // namespace

bool quitPreviewWindow(const std::string& titlePrefix, bool close) {
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return false;
  Window w = findWindow(dpy, titlePrefix);
  if (w) {
    XEvent ev{};
    if (close) {
      ev.xclient.type = ClientMessage;
      ev.xclient.window = w;
      ev.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
      ev.xclient.format = 32;
      ev.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
      // An empty event mask delivers this to the client that created the window, whatever events
      // it selected.
      XSendEvent(dpy, w, False, NoEventMask, &ev);
    } else {
      ev.xkey.type = KeyPress;
      ev.xkey.display = dpy;
      ev.xkey.window = w;
      ev.xkey.root = DefaultRootWindow(dpy);
      ev.xkey.keycode = XKeysymToKeycode(dpy, XK_q);
      ev.xkey.same_screen = True;
      XSendEvent(dpy, w, True, KeyPressMask, &ev);
    }
    XFlush(dpy);
  }
  XCloseDisplay(dpy);
  return w != 0;
}

}  // namespace test
