/*
 * Runs a loop that follows the running operation or, when there is none, keeps the idle display
 * and the service's AutoSync going. The query's progress arrives through op.stage and
 * op.queryFailed; monitor.shownStage trails behind it, and a reply is applied only when the two
 * have met at the end. Each cycle ends by moving the server clock on, and the thread then sleeps
 * until its wait runs out or wakeEvent is signalled. Other threads steer it through atomic fields
 * and that event. To end it, op.stage becomes stageShutdown before the wake is sent.
 */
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
#include "sync/failure.h"
#include "sync/result.h"
#include "sync/query.h"
#include "timeproto/timescale.h"
#include "config/slots.h"

namespace pendulark {

namespace {
// The TIME server's first bind takes moments; a stuck one does not hold the start.
constexpr uint32_t firstBindWaitMs = 2000;

bool service(const Engine& e) { return e.service.hosted.load() != 0; }

// Empty when the TIME server is disabled, otherwise with its own leading space, so callers append
// it without a test.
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
        e.view->setText(Target::serverName, e.list.shownServer.get());
        e.monitor.messageHold = holdAfterResult;
    }
    // When the clock is to be set, applyResult runs before the status is composed, because
    // queryFailed, read after it, chooses between the result and the privilege error. A mere Check
    // shows its text first.
    if (e.op.setClockRequested.load()) {
        applyResult(e);
        showStatus(e, e.op.queryFailed.load() ? e.text(slot::privilegeError) : resultText(e, ResultText::status));
    } else {
        showStatus(e, e.text(slot::timeChecked) + ", " + resultText(e, ResultText::check));
        applyResult(e);
        if (sget(s.rangeAutoReset) && sget(s.rangeEnabled)) resetDateRange(e);
        e.monitor.serverClockValid = 1;
    }
    // operationSteps takes a 1 here for a failed query, so the flag is cleared before the
    // operation ends.
    e.op.queryFailed = 0;
    endOperation(e);
}

// No majority: nothing is applied.
void disagreed(Engine& e) {
    showStatus(e, e.text(e.agreement.tooFew ? slot::tooFewAnswered : slot::serversDisagree));
    e.op.queryFailed = 0;
    if (!service(e)) e.monitor.messageHold = holdAfterResult;
    endOperation(e);
}

// One server of an agreement round has failed. The round asks the next server, or decides on the
// answers it has, or, with no answers at all, ends or begins again. It ends when only the default
// server may be used, when an abort was asked, or when the list has no entry 0.
void agreementAfterFailure(Engine& e) {
    Settings& s = e.settings;
    AgreeNext next = agreementFailed(e);
    if (next == AgreeNext::askNext) {
        startQuery(e);
    } else if (agreementAnswers(e) > 0) {
        if (agreementDecide(e)) applyAccepted(e);
        else disagreed(e);
    } else if (sget(s.defaultServerOnly) || e.op.abortRequested.load() || !readServerList(e, nullptr, 0)) {
        e.op.agreementActive = false;
        endOperation(e);
    } else {
        // Nobody answered in a whole walk: round again after a pause, as the fail-over does.
        beginAgreement(e, e.agreement.averaging);
        pauseBeforeNextPass(e);
    }
}

// One pass over the running operation. The shown stage moves at most one step a pass towards
// op.stage, so the texts appear in order even when the query is faster. With a window, a reply
// accepted before the first pass is applied in the fifth, when shownStage reaches stageReceived.
void operationSteps(Engine& e) {
    Settings& s = e.settings;
    if (e.monitor.shownStage.load() != stageIdle) {
        if (queryTimeRunsOut(e)) {
            showStatus(e, e.text(slot::timeOutOn) + e.list.shownServer.get());
            abortQuery(e);
            // The time-out is turned into an ordinary failure: with both stages idle no progress
            // branch matches, and the queryFailed branch below handles it in this same pass.
            e.op.queryFailed = 1;
            setStage(e, stageIdle);
            e.monitor.shownStage = stageIdle;
            // With a list to walk, the abort request is cleared, or the failure branch would end
            // the operation instead of going on to the next server.
            if (sget(s.serverSource) == sourceList && !sget(s.defaultServerOnly)) e.op.abortRequested = 0;
            else e.op.state = opStopping;
        }
    }
    uint32_t stage = e.op.stage.load();
    // In service mode the shown stage jumps straight to the real one. It stops short of
    // stageAccepted because the accepted test below needs shownStage to be exactly stageReceived.
    if (service(e) && !e.op.queryFailed.load() && stage < stageAccepted) e.monitor.shownStage = stage;
    uint32_t shown = e.monitor.shownStage.load();
    stage = e.op.stage.load();
    if (stage == stageShutdown) return;
    if (shown == stageIdle && stage > stageIdle) {
        showStatus(e, e.text(slot::initialising));
        e.monitor.shownStage = stageStarted;
    } else if (shown == stageStarted && stage > stageStarted) {
        showStatus(e, e.text(slot::creatingSocket));
        e.monitor.shownStage = stageResolved;
    } else if (shown == stageResolved && stage > stageResolved) {
        showStatus(e, e.text(slot::lookingForServer) + e.list.shownServerIp.get());
        e.monitor.shownStage = stageConnected;
    } else if (shown == stageConnected && stage > stageConnected) {
        showStatus(e, e.text(slot::waitingForReply) + e.list.shownServer.get());
        e.monitor.shownStage = stageSent;
    } else if (shown == stageSent && stage > stageSent) {
        showStatus(e, e.text(slot::converting));
        e.monitor.shownStage = stageReceived;
    } else if (e.op.queryFailed.load() == 1) {
        // The reason follows the text as it stands: translations end it with the name.
        showStatus(e, e.text(slot::unableToSync) + e.list.shownServer.get() + " (" + failureText(e) + ")");
        // Reached only once the shown stage has caught up, as the progress branches come first.
        // The flag and both stages are cleared before another query can start, so the old failure
        // is not counted against it.
        e.op.queryFailed = 0;
        setStage(e, stageIdle);
        e.monitor.shownStage = stageIdle;
        logQueryFailure(e);
        uint32_t source = sget(s.serverSource);
        if (e.op.agreementActive.load()) agreementAfterFailure(e);
        else if (sget(s.defaultServerOnly) || source == sourceManualA || source == sourceManualB || e.op.abortRequested.load()) endOperation(e);
        else nextQuery(e);
    }
    resumeAfterPause(e);
    // Evaluated afresh at each use, so a stage moved by averageStep or by the agreement in between
    // is taken into account.
    auto accepted = [&e] { return e.op.stage.load() == stageAccepted && e.monitor.shownStage.load() == stageReceived; };
    if (sget(s.averageEnabled) && !e.op.agreementActive.load()) averageStep(e);
    if (accepted() && e.op.agreementActive.load()) {
        // Unless the round is ready to decide, this reply is only one of its answers: the stages
        // go back to idle and another query starts. A successful decision falls through to
        // applyAccepted.
        AgreeNext next = agreementAnswered(e);
        if (next != AgreeNext::decide) {
            setStage(e, stageIdle);
            e.monitor.shownStage = stageIdle;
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
    uint32_t hold = e.monitor.messageHold.load();
    // "Aborting..." stays until the aborted worker has ended.
    if (hold == holdAfterAbort && e.worker.running.load() != 0 && !e.windows.scanOpen.load()) hold = 0;
    const std::string serverState = serverActive(e);
    if (hold > 0) {
        // A hold that starts above holdAfterAbort also passes through this value as it counts
        // down, and so ends in the same ready text.
        if (hold == holdAfterAbort) {
            showStatus(e, e.text(slot::ready) + serverState);
            e.monitor.readyServerState = serverState;
        }
        // A service never counts the hold down, which is what keeps its status line held for good.
        if (!service(e)) e.monitor.messageHold = hold - 1;
    } else if (!service(e) && serverState != e.monitor.readyServerState && e.timers.kind.load() == timerNone) {
        // The TIME server's state changed after the line was last composed (port 37
        // came free, or was taken): say so. A countdown recomposes its own line.
        showStatus(e, e.text(slot::ready) + serverState);
        e.monitor.readyServerState = serverState;
    }
    if (e.windows.state.load() == windowShown) {
        e.view->setText(Target::localClock, clockText(e, e.platform->localTime()));
        uint32_t kind = e.timers.kind.load();
        if ((e.monitor.cycleCount.load() == 0 || kind > timerRedrawMark) && e.monitor.messageHold.load() == 0 && kind != timerNone && e.monitor.countdownText)
            showStatus(e, e.monitor.countdownText(e) + serverActive(e));
        // The count runs from 0 to 30 and back to 0, so a countdown at or below timerRedrawMark is
        // redrawn on one cycle in 31.
        uint32_t c = e.monitor.cycleCount.load() + 1;
        e.monitor.cycleCount = c > 30 ? 0 : c;
    } else if (service(e) && sget(s.autoSyncEnabled)) {
        // A length of 0 means that no interval is loaded. This pass only loads it; later passes
        // take off the time gone by, so 25000 ms left and 10000 ms elapsed leave 15000.
        if (e.timers.length.load() == 0) {
            e.timers.length = intervalMs(sget(s.autoSyncCount), sget(s.autoSyncUnit));
        } else {
            uint32_t now = e.platform->tickCount();
            // When the tick count is not past serviceTick, as after its 32-bit wrap, the pass
            // counts as 10000 ms.
            uint32_t elapsed = now > e.timers.serviceTick.load() ? now - e.timers.serviceTick.load() : 10000;
            if (elapsed >= e.timers.length.load()) {
                e.timers.serviceTick = now;
                // Must come before the start, so that the accepted reply sets the clock and is not
                // just shown. The zero length makes a later idle pass load a new interval.
                e.op.setClockRequested = 1;
                e.timers.length = 0;
                startOperation(e);
            } else {
                e.timers.length = e.timers.length.load() - elapsed;
                e.timers.serviceTick = now;
            }
        }
    }
}

void serverClockStep(Engine& e) {
    if (!e.monitor.serverClockValid.load()) return;
    uint32_t now = e.platform->tickCount();
    // Milliseconds become FileTime's 100 ns units: 250 ms add 2,500,000. The unsigned 32-bit
    // difference stays right across one wrap of the tick count.
    e.monitor.serverClock = e.monitor.serverClock.load() + static_cast<uint64_t>(now - e.monitor.clockTick.load()) * 10000;
    e.monitor.clockTick = now;
    if (e.windows.state.load() == windowShown)
        e.view->setText(Target::serverClock, clockText(e, e.monitor.serverClock.load()));
}

void monitorThread(Engine& e) {
    for (;;) {
        monitorCycle(e);
        // An operation's time-out counts cycles of 100 ms, whatever else was set.
        bool operating = e.op.state.load() != opIdle && !e.windows.scanOpen.load();
        uint32_t wait = operating ? refreshOperation : e.monitor.refreshInterval.load();
        // A walk that pauses between passes: nothing to count down until it goes on.
        if (uint64_t due = e.failover.nextPassMs.load(); operating && due != 0) {
            uint64_t now = e.platform->monotonicMs();
            // The wait is kept between refreshOperation and refreshHidden. A pass already due
            // gives 0, raised to refreshOperation, and the test before the subtraction prevents an
            // unsigned underflow.
            wait = static_cast<uint32_t>(std::clamp<uint64_t>(due > now ? due - now : 0, refreshOperation, refreshHidden));
        }
        if (e.op.stage.load() != stageShutdown) e.platform->waitFor(e.monitor.wakeEvent, wait);
        // The wake is taken before the stage is tested. As askMonitorToEnd sets the stage before
        // it signals, a signal cleared here has its shut-down seen on the next line.
        e.monitor.wakeEvent.reset();
        if (e.op.stage.load() == stageShutdown) break;
    }
    monitorEnd(e);
    e.monitor.ended.signal();  // the service host waits for it
}
}  // namespace

std::string timeServerStateText(Engine& e) {
    std::string problem = e.timeServer.problem.get();
    return problem.empty() ? e.text(slot::serverActive) : problem;
}

void monitorStart(Engine& e) {
    Settings& s = e.settings;
    if (service(e)) {
        e.timers.serviceTick = e.platform->tickCount();
        sset(s.autoCheckEnabled, 0u);
        // A service with neither AutoSync nor the TIME server enabled is given an AutoSync of 4
        // hours (unit 1 is hours, 0 minutes, anything else days).
        if (!sget(s.autoSyncEnabled) && !sget(s.timeServerEnabled)) {
            sset(s.autoSyncUnit, 1u);
            sset(s.autoSyncCount, 4u);
            sset(s.autoSyncEnabled, 1u);
        }
        std::string line = e.text(slot::startedService);
        if (sget(s.timeServerEnabled)) {
            // "Server Active" only once it listens; a port that cannot be had has its own line.
            e.platform->waitFor(e.timeServer.firstTry, firstBindWaitMs);
            if (e.timeServer.listening.load()) line += e.text(slot::serverActive) + " ";
        }
        if (sget(s.autoSyncEnabled)) {
            uint32_t unit = sget(s.autoSyncUnit);
            int unitSlot = unit == 0 ? slot::minutesShort : unit == 1 ? slot::hoursShort : slot::daysShort;
            line += std::to_string(sget(s.autoSyncCount)) + e.text(unitSlot) + e.text(slot::untilAutoSync);
        }
        writeLogLine(e, line);
        e.monitor.refreshInterval = refreshHidden;
    }
    e.monitor.cycleCount = 0;
}

void monitorCycle(Engine& e) {
    if (e.op.state.load() != opIdle && !e.windows.scanOpen.load()) {
        // Raised before stepsPaused is read, while pauseMonitorSteps writes stepsPaused before it
        // reads inSteps. Swapping either pair would let the steps run beside the caller that
        // paused them.
        e.monitor.inSteps = true;
        if (!e.monitor.stepsPaused.load()) operationSteps(e);  // else whoever paused them ends it
        // Cleared before the signal: a waiter woken earlier would still read true and wait again.
        e.monitor.inSteps = false;
        e.monitor.stepsLeft.signal();
    } else {
        idleSteps(e);
    }
    serverClockStep(e);
}

void monitorEnd(Engine& e) {
    if (service(e)) {
        e.op.stage = stageIdle;  // the shut-down is done with
    } else {
        e.view->postCommand(closeCommand);
    }
}

// The stages and events are put in order before the thread exists, since it reads them from its
// first cycle on.
void startMonitor(Engine& e) {
    e.op.stage = stageIdle;
    e.monitor.shownStage = stageIdle;
    e.op.queryFailed = 0;
    e.monitor.wakeEvent.reset();
    e.monitor.ended.reset();
    monitorStart(e);
    onShutdown(e, stopMonitor);
    e.monitor.thread = std::thread(monitorThread, std::ref(e));
}

// Does nothing when no thread is joinable, so a second call is harmless. It must not run on the
// monitor's own thread, which cannot join itself.
void stopMonitor(Engine& e) {
    if (!e.monitor.thread.joinable()) return;
    askMonitorToEnd(e);
    e.monitor.thread.join();
}

// The windowService state leads idleSteps past the window's clocks to the AutoSync branch, and the
// zero length makes its first pass there load the interval.
void prepareServiceMonitor(Engine& e) {
    e.windows.state = windowService;
    holdStatus(e, holdService);
    e.timers.length = 0;
}

void joinEndedMonitor(Engine& e) {
    // Even a thread that has finished stays joinable, and destroying or assigning over a joinable
    // std::thread calls std::terminate.
    if (e.monitor.thread.joinable()) e.monitor.thread.join();
}

void askMonitorToEnd(Engine& e) {
    e.op.stage = stageShutdown;
    wakeMonitor(e);
}

void pauseMonitorSteps(Engine& e) {
    // With the cycle's inSteps a Dekker pair: one of the two sees the other's flag.
    e.monitor.stepsPaused = true;
    for (;;) {
        // Reset before inSteps is read, so a signal sent after that read is not lost. The loop
        // covers a signal left by an earlier cycle, which proves nothing about this one.
        e.monitor.stepsLeft.reset();
        if (!e.monitor.inSteps.load()) return;
        e.monitor.stepsLeft.wait();
    }
}

void resumeMonitorSteps(Engine& e) { e.monitor.stepsPaused = false; }

void wakeMonitor(Engine& e) { e.monitor.wakeEvent.signal(); }

void awaitWake(Engine& e, uint32_t ms) {
    e.platform->waitFor(e.monitor.wakeEvent, ms);
    e.monitor.wakeEvent.reset();
}

void paceMonitor(Engine& e, bool operating) {
    e.monitor.refreshInterval = operating ? refreshOperation : idleRefreshInterval(e);
}

void resetStages(Engine& e) {
    setStage(e, stageIdle);
    e.monitor.shownStage = stageIdle;
}

void holdStatus(Engine& e, uint32_t hold) { e.monitor.messageHold = hold; }

void showHeldStatus(Engine& e, const std::string& text, uint32_t hold) {
    holdStatus(e, hold);  // first: a cycle in between must not replace the text at once
    showStatus(e, text);
}

void attachWindow(Engine& e, View& view) {
    e.view = &view;
    e.monitor.countdownText = countdownText;
}

// The view goes to noWindow and not to null, so code that writes through e.view needs no test. The
// null countdownText is tested in idleSteps before the call.
void detachWindow(Engine& e) {
    e.view = &e.noWindow;
    e.monitor.countdownText = nullptr;
}

void setWindowState(Engine& e, uint32_t state) {
    e.windows.state = state;
    if (e.op.state.load() == opIdle) e.monitor.refreshInterval = idleRefreshInterval(e);
    if (state == windowShown) markCountdownForRedraw(e);
    wakeMonitor(e);
}

uint32_t windowState(const Engine& e) { return e.windows.state.load(); }

bool monitorStarted(const Engine& e) { return e.monitor.thread.joinable(); }

bool serverClockKnown(const Engine& e) { return e.monitor.serverClockValid.load() != 0; }

void startServerClock(Engine& e, FileTime serverNow) { startServerClock(e, serverNow, e.platform->tickCount()); }

// The valid flag is set last, so a monitor cycle that finds a stopped clock started also finds its
// tick and time. A tick from 300 ms ago makes the next step add those 300 ms.
void startServerClock(Engine& e, FileTime serverNow, uint32_t tick) {
    e.monitor.clockTick = tick;
    e.monitor.serverClock = serverNow;
    e.monitor.serverClockValid = 1;
}

void forgetServerClock(Engine& e) { e.monitor.serverClockValid = 0; }

}  // namespace pendulark
