// Kept apart: the X headers' macros clash with ordinary names elsewhere.
#include <cstdlib>

#include "platform/platform.h"
#include "ui/app.h"

#include <X11/Xlib.h>

namespace pendulark::ui {

namespace {
// The toolkit does not survive a display it cannot open, so both kinds are asked first.
bool xReachable() {
    const char* x = std::getenv("DISPLAY");
    if (!x || !*x) return false;
    // The connection stays open: on a server with no other client (Xvfb, a kiosk)
    // closing it resets the server, and the toolkit's own connection made during
    // that reset fails.
    static Display* probe = XOpenDisplay(nullptr);
    return probe != nullptr;
}
}  // namespace

bool displayReachable() { return Platform::waylandReachable() || xReachable(); }

}  // namespace pendulark::ui
