// Kept apart: the X headers' macros clash with ordinary names elsewhere.
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <X11/Xlib.h>

#include "ui/app.h"

namespace pendulark::ui {

namespace {
// The toolkit does not survive a display it cannot open, so both kinds are asked first.
bool waylandReachable() {
    const char* name = std::getenv("WAYLAND_DISPLAY");
    if (!name || !*name) return false;
    std::string path = name;
    if (path[0] != '/') {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        if (!runtime || !*runtime) return false;
        path = std::string(runtime) + "/" + path;
    }
    sockaddr_un addr{};
    if (path.size() >= sizeof addr.sun_path) return false;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

bool xReachable() {
    const char* x = std::getenv("DISPLAY");
    if (!x || !*x) return false;
    // The probe's connection stays open: closing the only client of a server makes
    // it reset, and the toolkit's own connection right after would then fail.
    static Display* probe = XOpenDisplay(nullptr);
    return probe != nullptr;
}
}  // namespace

bool displayReachable() { return waylandReachable() || xReachable(); }

}  // namespace pendulark::ui
