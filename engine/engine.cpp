/*
 * Ends the engine's threads in order and guards the few state changes that several threads may
 * attempt at once. Modules register stop functions, which run in reverse order before the
 * destructor joins threads that are still joinable. The stage and the dialog flags change by
 * atomic exchange, so that competing callers cannot undo a shut-down request or both claim a
 * dialog.
 */
#include "engine/engine.h"

#include <algorithm>

namespace pendulark {

Engine::Engine(Platform& p) : platform(&p) {}

Engine::~Engine() {
    runShutdownHooks(*this);
    // Threads whose owner registered no stop: end them by the engine's own signals.
    if (monitor.thread.joinable()) {
        // The request is stored before the signal, so that the thread finds it when it wakes.
        op.stage = stageShutdown;
        monitor.wakeEvent.signal();
        monitor.thread.join();
    }
    if (worker.thread.joinable()) {
        op.abortRequested = 1;
        worker.abort.raise();
        worker.thread.join();
    }
    if (timeServer.thread.joinable()) {
        timeServer.stop.raise();
        timeServer.thread.join();
    }
}

void onShutdown(Engine& e, void (*stop)(Engine&)) {
    std::lock_guard<std::mutex> g(e.hooksMutex);
    if (std::find(e.shutdownHooks.begin(), e.shutdownHooks.end(), stop) == e.shutdownHooks.end())
        e.shutdownHooks.push_back(stop);
}

void runShutdownHooks(Engine& e) {
    for (;;) {
        void (*stop)(Engine&) = nullptr;
        {
            std::lock_guard<std::mutex> g(e.hooksMutex);
            if (e.shutdownHooks.empty()) return;
            stop = e.shutdownHooks.back();
            // The hook is removed before it runs, so a nested call of this function cannot run it
            // twice.
            e.shutdownHooks.pop_back();
        }
        stop(e);  // never under the lock: a hook may register another
    }
}

void setStage(Engine& e, uint32_t stage) {
    uint32_t cur = e.op.stage.load();
    // A failed exchange loads the present value into cur, so a shut-down stored after the first
    // load is seen and ends the loop.
    while (cur != stageShutdown && !e.op.stage.compare_exchange_weak(cur, stage)) {
    }
}

uint32_t idleRefreshInterval(const Engine& e) { return e.windows.state.load() == windowShown ? refreshShown : refreshHidden; }

namespace {
// Engine or const Engine.
template <class E>
auto& openFlag(E& e, Dialog d) {
    return d == Dialog::about ? e.windows.aboutOpen : e.windows.optionsOpen;
}
}  // namespace

// exchange returns the old value: of two callers at once, only one gets 0 and may open the dialog.
bool claimDialog(Engine& e, Dialog d) { return openFlag(e, d).exchange(1) == 0; }

void releaseDialog(Engine& e, Dialog d) { openFlag(e, d) = 0; }

bool dialogOpen(const Engine& e, Dialog d) { return openFlag(e, d).load() != 0; }

void useManualWhenListUnusable(Engine& e) {
    if (e.list.unusable.load() && sget(e.settings.serverSource) == sourceList)
        sset(e.settings.serverSource, uint32_t{sourceManualA});
}

}  // namespace pendulark
