// Kept apart: the X headers' macros clash with ordinary names elsewhere.
#include <cstdlib>

#include <X11/Xlib.h>

#include "ui/app.h"

namespace pendulark::ui {

bool displayReachable() {
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (wayland && *wayland) return true;
    const char* x = std::getenv("DISPLAY");
    if (!x || !*x) return false;
    // Asked before the toolkit starts, so that a dead display gives one clear line.
    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    XCloseDisplay(d);
    return true;
}

}  // namespace pendulark::ui
