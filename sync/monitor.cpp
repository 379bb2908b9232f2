#include "sync/monitor.h"

#include <algorithm>

#include "engine/engine.h"
#include "config/log.h"
#include "config/serverlist.h"
#include "config/settings.h"
#include "config/strings.h"
#include "sync/agreement.h"
#include "sync/autotimer.h"
#include "sync/controller.h"
#include "sync/result.h"
#include "sync/query.h"
#include "timeproto/timescale.h"
#include "config/slots.h"

namespace pendulark {

namespace {
bool service(const Engine& e) { return e.serviceMode.load() != 0; }

std::string serverActive(Engine& e) {
    return sget(e.settings.timeServerEnabled) ? " (" + timeServerStateText(e) + ")" : std::string();
}

std::string clockText(Engine& e, FileTime local) {
    return e.platform->formatTime(local) + "\r\n" + e.platform->formatLongDate(local);
}

// An accepted reply (or the servers' agreed answer) applied, and the operation ended.
void applyAccepted(Engine& e) {
    Settings& s = e.settings;
    logRepeatedFailures(e, true);  // the outage is over
    if (!service(e)) {
        e.view->setText(Target::serverName, e.shownServer.get());
        e.messageHold = holdAfterResult;
    }
    if (e.setClockRequested.load()) {
        applyResult(e);
        showStatus(e, e.queryFailed.load() ? e.text(slot::privilegeError) : resultText(e, ResultText::status));
    } else {
        showStatus(e, e.text(slot::timeChecked) + ", " + resultText(e, ResultText::check));
        applyResult(e);
        if (sget(s.rangeAutoReset) && sget(s.rangeEnabled)) resetDateRange(e);
        e.serverClockValid = 1;
    }
    e.queryFailed = 0;
    endOperation(e);
}

// No majority: nothing is applied.
void disagreed(Engine& e) {
    showStatus(e, e.text(slot::serversDisagree));
    e.queryFailed = 0;
    if (!service(e)) e.messageHold = holdAfterResult;
    endOperation(e);
}

void agreementAfterFailure(Engine& e) {
    Settings& s = e.settings;
    AgreeNext next = agreementFailed(e);
    if (next == AgreeNext::askNext) {
        startQuery(e);
    } else if (agreementAnswers(e) > 0) {
        if (agreementDecide(e)) applyAccepted(e);
        else disagreed(e);
    } else if (sget(s.defaultServerOnly) || e.abortRequested.load() || !readServerList(e, nullptr, 0)) {
        e.agreementActive = false;
        endOperation(e);
    } else {
        // Nobody answered in a whole walk: round again after a pause, as the fail-over does.
        beginAgreement(e, e.agreement.averaging);
        pauseBeforeNextPass(e);
    }
}

void operationSteps(Engine& e) {
    Settings& s = e.settings;
    if (e.shownStage.load() != stageIdle) {
        uint32_t left = e.timeoutCount.load();
        if (left > 0 && --left == 0) {
            showStatus(e, e.text(slot::timeOutOn) + e.shownServer.get());
            abortQuery(e);
            e.queryFailed = 1;
            setStage(e, stageIdle);
            e.shownStage = stageIdle;
            if (sget(s.serverSource) == sourceList && !sget(s.defaultServerOnly)) e.abortRequested = 0;
            else e.operationState = opStopping;
        }
        e.timeoutCount = left;
    }
    uint32_t stage = e.syncStage.load();
    if (service(e) && !e.queryFailed.load() && stage < stageAccepted) e.shownStage = stage;
    uint32_t shown = e.shownStage.load();
    stage = e.syncStage.load();
    if (stage == stageShutdown) return;
    if (shown == stageIdle && stage > stageIdle) {
        showStatus(e, e.text(slot::initialising));
        e.shownStage = stageStarted;
    } else if (shown == stageStarted && stage > stageStarted) {
        showStatus(e, e.text(slot::creatingSocket));
        e.shownStage = stageResolved;
    } else if (shown == stageResolved && stage > stageResolved) {
        showStatus(e, e.text(slot::lookingForServer) + e.shownServerIp.get());
        e.shownStage = stageConnected;
    } else if (shown == stageConnected && stage > stageConnected) {
        showStatus(e, e.text(slot::waitingForReply) + e.shownServer.get());
        e.shownStage = stageSent;
    } else if (shown == stageSent && stage > stageSent) {
        showStatus(e, e.text(slot::converting));
        e.shownStage = stageReceived;
    } else if (e.queryFailed.load() == 1) {
        showStatus(e, e.text(slot::unableToSync) + e.shownServer.get());
        e.queryFailed = 0;
        setStage(e, stageIdle);
        e.shownStage = stageIdle;
        logQueryFailure(e);
        uint32_t source = sget(s.serverSource);
        if (e.agreementActive.load()) agreementAfterFailure(e);
        else if (sget(s.defaultServerOnly) || source == sourceManualA || source == sourceManualB || e.abortRequested.load()) endOperation(e);
        else nextQuery(e);
    }
    resumeAfterPause(e);
    auto accepted = [&e] { return e.syncStage.load() == stageAccepted && e.shownStage.load() == stageReceived; };
    if (sget(s.averageEnabled) && !e.agreementActive.load()) averageStep(e);
    if (accepted() && e.agreementActive.load()) {
        AgreeNext next = agreementAnswered(e);
        if (next != AgreeNext::decide) {
            setStage(e, stageIdle);
            e.shownStage = stageIdle;
            startQuery(e);
            return;
        }
        if (!agreementDecide(e)) {
            disagreed(e);
            return;
        }
    }
    if (accepted()) applyAccepted(e);
}

void idleSteps(Engine& e) {
    Settings& s = e.settings;
    uint32_t hold = e.messageHold.load();
    // "Aborting..." stays until the aborted worker has ended.
    if (hold == holdAfterAbort && e.workerThread.load() != 0 && !e.scanOpen.load()) hold = 0;
    if (hold > 0) {
        if (hold == holdAfterAbort) showStatus(e, e.text(slot::ready) + serverActive(e));
        if (!service(e)) e.messageHold = hold - 1;
    }
    if (e.windowState.load() == windowShown) {
        e.view->setText(Target::localClock, clockText(e, e.platform->localTime()));
        uint32_t kind = e.timerKind.load();
        if ((e.cycleCount.load() == 0 || kind > timerRedrawMark) && e.messageHold.load() == 0 && kind != timerNone && e.countdownText)
            showStatus(e, e.countdownText(e) + serverActive(e));
        uint32_t c = e.cycleCount.load() + 1;
        e.cycleCount = c > 30 ? 0 : c;
    } else if (service(e) && sget(s.autoSyncEnabled)) {
        if (e.timerLength.load() == 0) {
            e.timerLength = intervalMs(sget(s.autoSyncCount), sget(s.autoSyncUnit));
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
    for (;;) {
        monitorCycle(e);
        // An operation's time-out counts cycles of 100 ms, whatever else was set.
        bool operating = e.operationState.load() != opIdle && !e.scanOpen.load();
        uint32_t wait = operating ? refreshOperation : e.refreshInterval.load();
        // A walk that pauses between passes: nothing to count down until it goes on.
        if (uint64_t due = e.nextPassMs.load(); operating && due != 0) {
            uint64_t now = e.platform->monotonicMs();
            wait = static_cast<uint32_t>(std::clamp<uint64_t>(due > now ? due - now : 0, refreshOperation, refreshHidden));
        }
        if (e.syncStage.load() != stageShutdown) e.platform->waitFor(e.wakeEvent, wait);
        e.wakeEvent.reset();
        if (e.syncStage.load() == stageShutdown) break;
    }
    monitorEnd(e);
    e.monitorEnded.signal();  // the service host waits for it
}
}  // namespace

std::string timeServerStateText(Engine& e) {
    std::string problem = e.timeServerProblem.get();
    return problem.empty() ? e.text(slot::serverActive) : problem;
}

void monitorStart(Engine& e) {
    Settings& s = e.settings;
    if (service(e)) {
        e.serviceTick = e.platform->tickCount();
        sset(s.autoCheckEnabled, 0u);
        if (!sget(s.autoSyncEnabled) && !sget(s.timeServerEnabled)) {
            sset(s.autoSyncUnit, 1u);
            sset(s.autoSyncCount, 4u);
            sset(s.autoSyncEnabled, 1u);
        }
        std::string line = e.text(slot::startedService);
        if (sget(s.timeServerEnabled)) line += e.text(slot::serverActive) + " ";
        if (sget(s.autoSyncEnabled)) {
            uint32_t unit = sget(s.autoSyncUnit);
            int unitSlot = unit == 0 ? slot::minutesShort : unit == 1 ? slot::hoursShort : slot::daysShort;
            line += std::to_string(sget(s.autoSyncCount)) + e.text(unitSlot) + e.text(slot::untilAutoSync);
        }
        writeLogLine(e, line);
        e.refreshInterval = refreshHidden;
    }
    e.cycleCount = 0;
}

void monitorCycle(Engine& e) {
    if (e.operationState.load() != opIdle && !e.scanOpen.load()) operationSteps(e);
    else idleSteps(e);
    serverClockStep(e);
}

void monitorEnd(Engine& e) {
    if (service(e)) {
        e.syncStage = stageIdle;  // the shut-down is done with
    } else {
        e.view->postCommand(closeCommand);
    }
}

void startMonitor(Engine& e) {
    e.syncStage = stageIdle;
    e.shownStage = stageIdle;
    e.queryFailed = 0;
    e.wakeEvent.reset();
    e.monitorEnded.reset();
    monitorStart(e);
    onShutdown(e, stopMonitor);
    e.monitorHandle = std::thread(monitorThread, std::ref(e));
}

void stopMonitor(Engine& e) {
    if (!e.monitorHandle.joinable()) return;
    askMonitorToEnd(e);
    e.monitorHandle.join();
}

void askMonitorToEnd(Engine& e) {
    e.syncStage = stageShutdown;
    wakeMonitor(e);
}

void wakeMonitor(Engine& e) { e.wakeEvent.signal(); }

void holdStatus(Engine& e, uint32_t hold) { e.messageHold = hold; }

void showHeldStatus(Engine& e, const std::string& text, uint32_t hold) {
    holdStatus(e, hold);  // first: a cycle in between must not replace the text at once
    showStatus(e, text);
}

void attachWindow(Engine& e, View& view) {
    e.view = &view;
    e.countdownText = countdownText;
}

void detachWindow(Engine& e) {
    e.view = &e.noWindow;
    e.countdownText = nullptr;
}

void setWindowState(Engine& e, uint32_t state) {
    e.windowState = state;
    if (e.operationState.load() == opIdle) e.refreshInterval = idleRefreshInterval(e);
    if (state == windowShown) markCountdownForRedraw(e);
    wakeMonitor(e);
}

void startServerClock(Engine& e, FileTime serverNow) {
    e.clockTick = e.platform->tickCount();
    e.serverClock = serverNow;
    e.serverClockValid = 1;
}

}  // namespace pendulark
