#include "ui/spawn.h"

#include <glib.h>

#include <map>

#include "platform/platform.h"

namespace pendulark::ui {

namespace {
struct Watch {
    std::function<void(int)> done;
    guint source = 0;
};
std::map<guint, Watch*>& watches() {
    static std::map<guint, Watch*> w;
    return w;
}

void childExited(GPid pid, gint status, gpointer data) {
    auto* w = static_cast<Watch*>(data);
    g_spawn_close_pid(pid);
    watches().erase(w->source);
    int code = Platform::exitCodeOf(status);
    auto done = std::move(w->done);
    delete w;
    if (done) done(code);
}
}  // namespace

bool spawnWatched(const std::vector<std::string>& argv, std::function<void(int)> done) {
    const int64_t pid = Platform::startProgram(argv);
    if (pid < 0) return false;
    auto* w = new Watch{std::move(done)};
    w->source = g_child_watch_add(static_cast<GPid>(pid), childExited, w);
    watches()[w->source] = w;
    return true;
}

void cancelSpawnWatches() {
    for (auto& [source, w] : watches()) {
        g_source_remove(source);
        delete w;
    }
    watches().clear();
}

size_t runningSpawnWatches() { return watches().size(); }

}  // namespace pendulark::ui
