#include "engine/engine.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include "sync/monitor.h"

namespace pendulark {

Engine::Engine(Platform& p) : platform(&p), abortFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Engine::~Engine() {
    shutdownEngine(*this);
    if (abortFd >= 0) ::close(abortFd);
    if (serverStopFd >= 0) ::close(serverStopFd);
}

void setStage(Engine& e, uint32_t stage) {
    uint32_t cur = e.syncStage.load();
    while (cur != stageShutdown && !e.syncStage.compare_exchange_weak(cur, stage)) {
    }
}

uint32_t idleRefreshInterval(const Engine& e) { return e.windowState.load() == windowShown ? refreshShown : refreshHidden; }

}  // namespace pendulark
