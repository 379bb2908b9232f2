#include "sync/monitor.h"

#include "engine/engine.h"
#include "config/log.h"
#include "sync/controller.h"
#include "sync/result.h"
#include "system/timeserver.h"
#include "system/timezone.h"
#include "timeproto/query.h"
#include "timeproto/timescale.h"

namespace pendulark {

namespace {
bool service(const Engine& e) { return e.serviceMode.load() != 0; }

std::string serverActive(Engine& e) {
    return sget(e.settings.timeServerEnabled) ? " (" + e.text(102) + ")" : std::string();
}

std::string clockText(Engine& e, FileTime local) {
    return e.platform->formatTime(local) + "\r\n" + e.platform->formatLongDate(local);
}

void operationSteps(Engine& e) {
    Settings& s = e.settings;
    if (e.shownStage.load() != 0) {
        uint32_t left = e.timeoutCount.load();
        if (left > 0 && --left == 0) {
            showStatus(e, e.text(85) + e.shownServer.get());
            abortQuery(e);
            e.queryFailed = 1;
            setStage(e, 0);
            e.shownStage = 0;
            if (sget(s.serverSource) == 0 && !s.defaultServerOnly) e.abortRequested = 0;
            else e.operationState = 99;
        }
        e.timeoutCount = left;
    }
    uint32_t stage = e.syncStage.load();
    if (service(e) && !e.queryFailed.load() && stage < 6) e.shownStage = stage;
    uint32_t shown = e.shownStage.load();
    stage = e.syncStage.load();
    if (stage == stageShutdown) return;
    if (shown == 0 && stage > 0) {
        showStatus(e, e.text(80));
        e.shownStage = 1;
    } else if (shown == 1 && stage > 1) {
        showStatus(e, e.text(197));
        e.shownStage = 2;
    } else if (shown == 2 && stage > 2) {
        showStatus(e, e.text(82) + e.shownServerIp.get());
        e.shownStage = 3;
    } else if (shown == 3 && stage > 3) {
        showStatus(e, e.text(83) + e.shownServer.get());
        e.shownStage = 4;
    } else if (shown == 4 && stage > 4) {
        showStatus(e, e.text(84));
        e.shownStage = 5;
    } else if (e.queryFailed.load() == 1) {
        showStatus(e, e.text(79) + e.shownServer.get());
        e.queryFailed = 0;
        setStage(e, 0);
        e.shownStage = 0;
        if (s.logErrors && !s.noLog) writeLogLineWithServer(e, e.text(105), LogSeverity::Error);
        uint32_t source = sget(s.serverSource);
        if (s.defaultServerOnly || source == 1 || source == 2 || e.abortRequested.load()) endOperation(e);
        else nextQuery(e);
    }
    if (s.averageEnabled) averageStep(e);
    if (e.syncStage.load() == 6 && e.shownStage.load() == 5) {
        if (!service(e)) {
            e.view->setText(Target::serverName, e.shownServer.get());
            e.messageHold = 40;
        }
        if (e.setClockRequested.load()) {
            applyResult(e);
            showStatus(e, e.queryFailed.load() ? e.text(198) : resultText(e, 1));
        } else {
            showStatus(e, e.text(180) + ", " + resultText(e, 2));
            applyResult(e);
            if (s.rangeAutoReset && s.rangeEnabled) resetDateRange(e);
            e.serverClockValid = 1;
        }
        e.queryFailed = 0;
        endOperation(e);
    }
}

void idleSteps(Engine& e) {
    Settings& s = e.settings;
    uint32_t hold = e.messageHold.load();
    if (hold > 0) {
        if (hold == 20) showStatus(e, e.text(9) + serverActive(e));
        if (!service(e)) e.messageHold = hold - 1;
    }
    if (e.windowState.load() == 0) {
        e.view->setText(Target::localClock, clockText(e, e.platform->localTime()));
        uint32_t kind = e.timerKind.load();
        if ((e.cycleCount.load() == 0 || kind > 10) && e.messageHold.load() == 0 && kind != 0 && e.countdownText)
            showStatus(e, e.countdownText(e) + serverActive(e));
        uint32_t c = e.cycleCount.load() + 1;
        e.cycleCount = c > 30 ? 0 : c;
    } else if (service(e) && s.autoSyncEnabled) {
        if (e.timerLength.load() == 0) {
            e.timerLength = intervalMs(s.autoSyncCount, s.autoSyncUnit);
        } else {
            uint32_t now = e.platform->tickCount();
            uint32_t elapsed = now > e.serviceTick.load() ? now - e.serviceTick.load() : 10000;
            if (elapsed >= e.timerLength.load()) {
                e.serviceTick = now;
                e.setClockRequested = 1;
                e.timerLength = 0;
                startOperation(e);
            } else {
                e.timerLength = e.timerLength.load() - elapsed;
                e.serviceTick = now;
            }
        }
    }
}

void serverClockStep(Engine& e) {
    if (!e.serverClockValid.load()) return;
    uint32_t now = e.platform->tickCount();
    e.serverClock = e.serverClock.load() + static_cast<uint64_t>(now - e.clockTick.load()) * 10000;
    e.clockTick = now;
    if (e.windowState.load() == windowShown)
        e.view->setText(Target::serverClock, clockText(e, e.serverClock.load()));
}

void monitorThread(Engine& e) {
    monitorStart(e);
    for (;;) {
        monitorCycle(e);
        if (e.syncStage.load() != stageShutdown) e.wakeEvent.wait(e.refreshInterval.load());
        e.wakeEvent.reset();
        if (e.syncStage.load() == stageShutdown) break;
    }
    monitorEnd(e);
}
}  // namespace

void monitorStart(Engine& e) {
    Settings& s = e.settings;
    if (service(e)) {
        e.serviceTick = e.platform->tickCount();
        s.autoCheckEnabled = 0;
        if (!s.autoSyncEnabled && !sget(s.timeServerEnabled)) {
            s.autoSyncUnit = 1;
            s.autoSyncCount = 4;
            s.autoSyncEnabled = 1;
        }
        std::string line = e.text(207);
        if (sget(s.timeServerEnabled)) line += e.text(102) + " ";
        if (s.autoSyncEnabled) {
            int unitSlot = s.autoSyncUnit == 0 ? 186 : s.autoSyncUnit == 1 ? 185 : 184;
            line += std::to_string(s.autoSyncCount) + e.text(unitSlot) + e.text(100);
        }
        writeLogLine(e, line);
        e.refreshInterval = 30000;
    }
    e.cycleCount = 0;
}

void monitorCycle(Engine& e) {
    if (e.operationState.load() != 0 && !e.scanOpen.load()) operationSteps(e);
    else idleSteps(e);
    serverClockStep(e);
}

void monitorEnd(Engine& e) {
    if (service(e)) {
        writeLogLine(e, e.text(208));
        stopTimeServer(e);
        stopNetwork(e);
        e.syncStage = 0;  // tells the service host that the stop work is done
    } else {
        e.view->postCommand(closeCommand);
    }
}

void startEngine(Engine& e, View* view) {
    e.view = view ? view : &e.noWindow;
    e.syncStage = 0;
    e.shownStage = 0;
    e.queryFailed = 0;
    e.wakeEvent.reset();
    e.monitorHandle = std::thread(monitorThread, std::ref(e));
    uint32_t action = e.settings.programStartAction;
    if (action == 1 || action == 2) requestOperation(e, action == 2);
    if (sget(e.settings.timeServerEnabled)) startTimeServer(e);
    checkTimeZone(e);
}

void shutdownEngine(Engine& e) {
    if (e.monitorHandle.joinable()) {
        e.syncStage = stageShutdown;
        e.wakeEvent.signal();
        e.monitorHandle.join();
    }
    if (e.workerThread.load()) abortQuery(e);
    if (e.workerHandle.joinable()) e.workerHandle.join();
    stopTimeServer(e);
    joinTimeServer(e);
}

}  // namespace pendulark
