#include "system/engine_start.h"

#include "engine/engine.h"
#include "sync/controller.h"
#include "sync/monitor.h"
#include "sync/zonelock.h"
#include "system/timeserver.h"

namespace pendulark {

void startEngine(Engine& e, View* view) {
    if (view) attachWindow(e, *view);
    else e.view = &e.noWindow;
    onShutdown(e, shutdownEngine);
    // The service's first line says whether the TIME server listens: its first bind
    // is tried before the monitor writes that line.
    const bool serverFirst = e.service.hosted.load() && sget(e.settings.timeServerEnabled);
    if (serverFirst) startTimeServer(e);
    startMonitor(e);
    uint32_t action = sget(e.settings.programStartAction);
    if (action == startCheck || action == startCorrect) requestOperation(e, action == startCorrect);
    if (!serverFirst && sget(e.settings.timeServerEnabled)) startTimeServer(e);
    checkTimeZone(e);
}

void shutdownEngine(Engine& e) {
    stopMonitor(e);
    stopQueries(e);
    stopTimeServer(e);
    joinTimeServer(e);
}

}  // namespace pendulark
