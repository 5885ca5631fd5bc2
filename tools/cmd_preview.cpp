// `retriever preview FILE [--from T] [--to T]`: plays preview frames in an X11 window.
//
// The one place the tool uses a platform header: the engine draws onto an
// ANativeWindow, which on the desktop wraps an X11 window made here.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <dlfcn.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/native_window.h"
#include "tools/cli.h"

namespace cli {

namespace {

// Plays a time range of a video by having the engine draw preview frames straight into an X11
// window. The range, frame rate and window size are settled first; then the window is created,
// mapped and wrapped as a native window for the engine. The loop paces itself against a monotonic
// clock and polls for quit requests between frames. Teardown runs in reverse: the engine lets go
// of the surface before the wrapper, the window and the display connection are released.
const char* const kPreviewHelp =
    "usage: retriever preview FILE [--from TIME] [--to TIME]\n"
    "Plays the video's preview frames in an X11 window (needs DISPLAY) at the\n"
    "clip's frame rate; q, Escape or closing the window quits.\n"
    "  --from TIME   start (default 0); seconds (12.5) or [hh:]mm:ss[.mmm]\n"
    "  --to TIME     end (default: the end of the video)\n";

// Upper limits for the window only; larger videos are scaled down to fit and smaller ones are not
// enlarged.
const int kMaxWindowW = 1280, kMaxWindowH = 720;

int64_t nowUs() {
  struct timespec ts;
  // The monotonic clock does not jump when the system time is changed, so frame pacing stays even.
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// Takes a point in time rather than a length. If that point has passed, it returns at once, which
// lets a late loop catch up.
void sleepUntil(int64_t us) {
  int64_t d = us - nowUs();
  if (d <= 0) return;
  struct timespec ts = {static_cast<time_t>(d / 1000000), static_cast<long>(d % 1000000) * 1000};
  nanosleep(&ts, nullptr);
}

// True when the user asked to quit (q, Escape, window closed).
bool quitRequested(Display* dpy, Atom wmDelete) {
  // XPending keeps this from blocking: XNextEvent is called only while something is queued, so
  // playback goes on when there is no input.
  while (XPending(dpy)) {
    XEvent ev;
    XNextEvent(dpy, &ev);
    if (ev.type == KeyPress) {
      // Index 0 is the key without modifiers, so q is recognised with Shift held too.
      KeySym k = XLookupKeysym(&ev.xkey, 0);
      if (k == XK_q || k == XK_Q || k == XK_Escape) return true;
    } else if (ev.type == ClientMessage && static_cast<Atom>(ev.xclient.data.l[0]) == wmDelete) {
      return true;
    } else if (ev.type == DestroyNotify) {
      return true;
    }
  }
  return false;
}

}  // namespace

int cmdPreview(int argc, char** argv) {
  Args a;
  int code = kOk;
  if (!scanArgs(argc, argv, {"--from", "--to"}, {}, &a, &code)) return code;
  if (a.help) {
    printf("%s%s", kPreviewHelp, kExitCodeHelp);
    return kOk;
  }
  int64_t from = 0, to = -1;
  if (const std::string* t = option(a, "--from")) {
    from = parseTime(*t);
    if (from < 0) return fail(kUsage, a.file, "malformed time '" + *t + "' (seconds or [hh:]mm:ss[.mmm])");
  }
  if (const std::string* t = option(a, "--to")) {
    to = parseTime(*t);
    if (to < 0) return fail(kUsage, a.file, "malformed time '" + *t + "' (seconds or [hh:]mm:ss[.mmm])");
    if (to < from) return fail(kUsage, a.file, "--to lies before --from");
  }
  const char* display = getenv("DISPLAY");
  if (!display || !*display) return fail(kNoDisplay, a.file, "no display (DISPLAY is not set)");

  Media m;
  if ((code = m.open(a.file)) != kOk) return code;
  if (!m.hasVideo()) return fail(kNoVideo, a.file, "no video stream");
  int64_t d = m.durationUs();
  if (d > 0 && from > d)
    return fail(kPastEnd, a.file,
                "time past the end (" + formatSeconds(from) + " s > " + formatSeconds(d) + " s)");
  // A missing or too late end becomes the duration. If the duration is unknown and no --to was
  // given, the end equals the start and the loop shows a single frame.
  if (to < 0 || (d > 0 && to > d)) to = d > 0 ? d : from;
  double fps = atof(m.value(50).c_str());
  // Written as a negation so that NaN also falls back to 25. The limits keep the period positive,
  // about 4166 us at 240 fps.
  if (!(fps > 0 && fps <= 240)) fps = 25;

  int w = 640, h = 360;
  m.displaySize(&w, &h);
  // The smaller ratio wins, so both sides fit and the shape is kept: 1080x1920 scales by 720 /
  // 1920 = 0.375 to 405x720. The 1.0 prevents enlarging.
  double scale =
      std::min(1.0, std::min(static_cast<double>(kMaxWindowW) / w, static_cast<double>(kMaxWindowH) / h));
  // X11 rejects a window with a zero side, which truncation could produce for extremely narrow
  // videos.
  w = std::max(1, static_cast<int>(w * scale));
  h = std::max(1, static_cast<int>(h * scale));

  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return fail(kNoDisplay, a.file, std::string("cannot open display ") + display);
  Window win = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, static_cast<unsigned>(w),
                                   static_cast<unsigned>(h), 0, 0, 0);
  // StructureNotifyMask delivers the MapNotify awaited below and the DestroyNotify checked in
  // quitRequested. It must be selected before XMapWindow, or the wait could miss its event and
  // hang.
  XSelectInput(dpy, win, KeyPressMask | StructureNotifyMask);
  Atom wmDelete = XInternAtom(dpy, "WM_DELETE_WINDOW", False);
  // Asks the window manager to send a message on close instead of cutting the connection, so the
  // loop can end normally and clean up.
  XSetWMProtocols(dpy, win, &wmDelete, 1);
  // The title last: once others can find the window by it, its input is wired.
  std::string title = "retriever preview: " + a.file;
  XStoreName(dpy, win, title.c_str());
  XMapWindow(dpy, win);
  // Waits until the window is really mapped, since X11 does not keep what is drawn into an
  // unmapped window.
  for (;;) {
    XEvent ev;
    XNextEvent(dpy, &ev);
    if (ev.type == MapNotify) break;
  }

  ANativeWindow* nw = ANativeWindow_fromX11(dpy, win);
  m.r()->setFrameParam(0, 30);
  m.r()->setSurface(nw);
  int64_t period = static_cast<int64_t>(1000000 / fps);
  int shown = 0, failed = 0;
  int64_t start = nowUs();
  bool quit = false;
  for (int64_t i = 0;; i++) {
    int64_t t = from + i * period;
    // The end is tested first, so quit stays false when playback simply runs out. The end time
    // itself is included.
    if (t > to || (quit = quitRequested(dpy, wmDelete))) break;
    if (m.r()->showPreviewFrameAtTime(t) >= 0)
      shown++;
    else
      failed++;
    // Each deadline is counted from start, so small delays do not add up. At 25 fps the period is
    // 40000 us; after a slow frame, the next ones follow without sleeping until the schedule is
    // met, and none are skipped.
    sleepUntil(start + (i + 1) * period);
  }
  // Keep Mesa's software driver mapped until exit (it is loaded by now): its
  // process-lifetime allocations then stay attributable for leak checkers.
  dlopen("swrast_dri.so", RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
  // RTLD_NOLOAD loads nothing new: if the driver is not already mapped under this path, the call
  // has no effect. The returned handles are deliberately not needed.
  dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
  m.r()->setSurface(nullptr);
  ANativeWindow_release(nw);
  XDestroyWindow(dpy, win);
  XCloseDisplay(dpy);
  printf("preview: %d frames shown, %d failed, %s to %s s%s\n", shown, failed, formatSeconds(from).c_str(),
         formatSeconds(to).c_str(), quit ? " (quit)" : "");
  if (shown == 0) return fail(kFailed, a.file, "no preview frame could be shown");
  return kOk;
}

}  // namespace cli
