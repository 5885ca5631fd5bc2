// X11 side of the preview tests, apart from GoogleTest (Xlib's macros clash with it).
#pragma once

#include <string>

namespace test {

// Waits (up to about 10 s) for a top-level window whose title starts with
// `titlePrefix` on $DISPLAY, then asks it to quit: a q key press, or with
// `close` the window manager's close message. False when no window showed up.
bool quitPreviewWindow(const std::string& titlePrefix, bool close);

}  // namespace test
