/*
 * Polls each started child from a GLib timer on the main loop and reports its end once. watches()
 * holds the running Watch objects by source id; lookForEnd() takes one out when its child has
 * ended, and cancelSpawnWatches() drops them all without calling done.
 */
#include "ui/spawn.h"

#include <glib.h>

#include <map>

namespace pendulark::ui {

namespace {
// A child's end is looked for this often while it runs; only then.
constexpr guint pollMs = 25;

struct Watch {
    ChildProcess child;
    std::function<void(const ChildOutcome&)> done;
    guint source = 0;
};
std::map<guint, Watch*>& watches() {
    static std::map<guint, Watch*> w;
    return w;
}

gboolean lookForEnd(gpointer data) {
    auto* w = static_cast<Watch*>(data);
    ChildOutcome outcome = w->child.poll();
    if (outcome.kind == ChildOutcome::Kind::running) return G_SOURCE_CONTINUE;
    // Unlisted and freed before done runs, so that done may itself start or cancel watches without
    // meeting this one.
    watches().erase(w->source);
    auto done = std::move(w->done);
    delete w;
    if (done) done(outcome);
    return G_SOURCE_REMOVE;
}
}  // namespace

bool watchChild(ChildProcess child, std::function<void(const ChildOutcome&)> done) {
    if (child.poll().kind == ChildOutcome::Kind::notStarted) return false;
    auto* w = new Watch{std::move(child), std::move(done)};
    w->source = g_timeout_add(pollMs, lookForEnd, w);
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
