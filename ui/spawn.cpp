#include "ui/spawn.h"

#include <glib.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>

extern char** environ;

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
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 1;
    auto done = std::move(w->done);
    delete w;
    if (done) done(code);
}
}  // namespace

bool isExecutableFile(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

bool spawnWatched(const std::vector<std::string>& argv, std::function<void(int)> done) {
    if (argv.empty()) return false;
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return false;
    auto* w = new Watch{std::move(done)};
    w->source = g_child_watch_add(pid, childExited, w);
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
