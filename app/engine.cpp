/*
 * Shuts an Engine down before closing its two descriptors, and picks the idle refresh interval
 * from windowState.
 */
#include "app/engine.h"

#include <unistd.h>

#include "sync/monitor.h"

namespace pendulark {

Engine::~Engine() {
    shutdownEngine(*this);
    if (abortFd >= 0) ::close(abortFd);
    if (serverStopFd >= 0) ::close(serverStopFd);
}

uint32_t idleRefreshInterval(const Engine& e) { return e.windowState.load() == 0 ? 500 : 30000; }

}  // namespace pendulark
