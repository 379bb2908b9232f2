// Kept apart: the X headers' macros clash with ordinary names elsewhere.
#include <string>

#include "platform/platform.h"
#include "ui/app.h"

#include <X11/Xlib.h>
#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>
#include <gio/gio.h>

namespace pendulark::ui {

namespace {
// The toolkit does not survive a display it cannot open, so both kinds are asked first.
bool xReachable() {
    const char* x = g_getenv("DISPLAY");
    if (!x || !*x) return false;
    // The connection stays open: on a server with no other client (Xvfb, a kiosk)
    // closing it resets the server, and the toolkit's own connection made during
    // that reset fails.
    static Display* probe = XOpenDisplay(nullptr);
    return probe != nullptr;
}
// The session's Wayland display accepts a connection.
bool waylandReachable() {
    const char* name = g_getenv("WAYLAND_DISPLAY");
    if (!name || !*name) return false;
    std::string path = name;
    if (!g_path_is_absolute(name)) {
        const char* runtime = g_getenv("XDG_RUNTIME_DIR");
        if (!runtime || !*runtime) return false;
        gchar* joined = g_build_filename(runtime, name, nullptr);
        path = joined;
        g_free(joined);
    }
    GSocket* socket = g_socket_new(G_SOCKET_FAMILY_UNIX, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_DEFAULT, nullptr);
    if (!socket) return false;
    GSocketAddress* address = g_unix_socket_address_new(path.c_str());
    bool ok = g_socket_connect(socket, address, nullptr, nullptr) != FALSE;
    g_object_unref(address);
    g_object_unref(socket);
    return ok;
}
}  // namespace

bool displayReachable() { return waylandReachable() || xReachable(); }

namespace {
void (*displayLost)() = nullptr;

[[noreturn]] void endForLostDisplay() {
    static bool ending = false;  // the save itself may touch the display again
    if (!ending) {
        ending = true;
        if (displayLost) displayLost();
    }
    Platform::endProcessNow(0);
}

// Xlib calls this on any broken read or write of the connection, and ends the
// process itself if it returns.
int xConnectionBroken(Display*) { endForLostDisplay(); }

// The compositor's socket hangs up. Looked at before the toolkit's own source,
// which ends the process when it reads or writes the broken socket, and whose
// turn never comes once this one is ready.
struct HangUpSource {
    GSource base;
    GPollFD fd;
};

// The peer has hung up (or the socket failed); never waits.
bool hungUp(int fd) {
    GPollFD p{fd, 0, 0};
    return g_poll(&p, 1, 0) > 0 && (p.revents & (G_IO_HUP | G_IO_ERR)) != 0;
}

gboolean hangUpPrepare(GSource* s, gint* timeout) {
    *timeout = -1;
    return hungUp(reinterpret_cast<HangUpSource*>(s)->fd.fd);
}

gboolean hangUpCheck(GSource* s) {
    return (reinterpret_cast<HangUpSource*>(s)->fd.revents & (G_IO_HUP | G_IO_ERR)) != 0;
}

gboolean hangUpDispatch(GSource*, GSourceFunc, gpointer) { endForLostDisplay(); }

GSourceFuncs hangUpFuncs = {hangUpPrepare, hangUpCheck, hangUpDispatch, nullptr, nullptr, nullptr};

void watchWaylandSocket(GdkDisplay* display) {
    wl_display* wl = gdk_wayland_display_get_wl_display(display);
    int fd = wl ? wl_display_get_fd(wl) : -1;
    if (fd < 0) return;
    GSource* source = g_source_new(&hangUpFuncs, sizeof(HangUpSource));
    auto* watch = reinterpret_cast<HangUpSource*>(source);
    watch->fd.fd = fd;
    watch->fd.events = G_IO_HUP | G_IO_ERR;
    g_source_add_poll(source, &watch->fd);
    g_source_set_priority(source, G_PRIORITY_HIGH);
    g_source_attach(source, nullptr);
    g_source_unref(source);
}
}  // namespace

void watchDisplayConnection(void (*lost)()) {
    displayLost = lost;
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return;
    if (GDK_IS_X11_DISPLAY(display)) XSetIOErrorHandler(xConnectionBroken);
    else if (GDK_IS_WAYLAND_DISPLAY(display)) watchWaylandSocket(display);
}

}  // namespace pendulark::ui
