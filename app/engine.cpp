#include "app/engine.h"

#include <unistd.h>

namespace pendulark {

Engine::~Engine() {
    if (workerHandle.joinable()) workerHandle.join();
    if (monitorHandle.joinable()) monitorHandle.join();
    if (timeServerHandle.joinable()) timeServerHandle.join();
    if (abortFd >= 0) ::close(abortFd);
    if (serverStopFd >= 0) ::close(serverStopFd);
}

uint32_t idleRefreshInterval(const Engine& e) { return e.windowState.load() == 0 ? 500 : 30000; }

}  // namespace pendulark
