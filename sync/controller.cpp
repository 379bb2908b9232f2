/*
 * Runs a Check or Correct from request to end. startOperation claims the idle state, prepares the
 * view and starts the first query; nextQuery moves along the server list; endOperation restores
 * the view and reports idle. A pass that comes back to its start does not block: it leaves a due
 * time, and resumeAfterPause starts the next query once that has come. Failures are logged at a
 * server's first one and counted after that, under the fail-over mutex.
 */
#include "sync/controller.h"

#include <algorithm>

#include "engine/engine.h"
#include "config/log.h"
#include "config/serverlist.h"
#include "sync/agreement.h"
#include "sync/failure.h"
#include "sync/monitor.h"
#include "sync/protocols.h"
#include "sync/zonelock.h"
#include "sync/query.h"
#include "timeproto/timescale.h"
#include "config/slots.h"

namespace pendulark {

void showStatus(Engine& e, const std::string& text) { e.view->setText(Target::statusLine, text); }

void stopQueries(Engine& e) { stopQueryWorker(e); }

void startQuery(Engine& e, const QueryRequest& r) {
    // Registered before the worker starts, so that a shutdown right afterwards already finds the
    // stop routine.
    onShutdown(e, stopQueries);
    startQueryWorker(e, r);
}

void firstServer(Engine& e) { readServerList(e, nullptr, entryNumber(sget(e.settings.serverIndex))); }

// Under Auto a server whose entry fixes no protocol has two turns, so the walk goes server 0
// toggle 1, server 0 toggle 0, server 1 toggle 1. Past the last entry it wraps to the first; false
// means that even this one could not be read.
bool nextServer(Engine& e) {
    Settings& s = e.settings;
    if (protocolOf(s) == protocolAuto && e.op.protocolToggle.load() == 1 && !entryFixesProtocol(e.list.shownServer.get())) {
        e.op.protocolToggle = 0;  // the same server once more, by RFC-868
        return true;
    }
    e.op.protocolToggle = 1;
    sset(s.serverIndex, sget(s.serverIndex) + 1);
    if (readServerList(e, nullptr, entryNumber(sget(s.serverIndex)))) return true;
    sset(s.serverIndex, 0u);
    return readServerList(e, nullptr, 1) != 0;
}

// Packs the server index and the protocol turn into one number: index 3 gives 7 on turn 1 and 6 on
// turn 0. Outside Auto the turn is fixed at 1, so a server has just one position.
uint64_t walkPosition(const Engine& e) {
    uint32_t turn = protocolOf(e.settings) == protocolAuto ? e.op.protocolToggle.load() : 1;
    return (uint64_t{sget(e.settings.serverIndex)} << 1) | turn;
}

void logQueryFailure(Engine& e) {
    if (!sget(e.settings.logErrors) || sget(e.settings.noLog)) return;
    const std::string server = e.list.shownServer.get();
    {
        std::lock_guard<std::mutex> g(e.failover.mutex);
        // The entry is made with count 0 at the first failure, which is logged below. Later
        // failures find it and only raise the count, for logRepeatedFailures to report.
        auto [it, first] = e.failover.notLogged.try_emplace(server, 0);
        if (!first) {
            ++it->second;
            return;
        }
        // The first entry starts the time after which a summary is due.
        if (e.failover.notLogged.size() == 1) e.failover.summedMs = e.platform->monotonicMs();
    }
    writeLogLine(e, e.text(slot::noResponse) + server + " (" + failureText(e) + ")", LogSeverity::Error);
}

// Collects the lines under the lock and writes them after releasing it. Unless forget is set,
// servers stay in the map with count 0, so their next failure is counted again and not logged as a
// first one.
void logRepeatedFailures(Engine& e, bool forget) {
    std::vector<std::string> lines;
    {
        std::lock_guard<std::mutex> g(e.failover.mutex);
        for (auto& [server, repeats] : e.failover.notLogged) {
            if (repeats == 0) continue;
            lines.push_back(e.text(slot::noResponse) + server + " (" + std::to_string(repeats) +
                            (repeats == 1 ? " more time)" : " more times)"));
            repeats = 0;
        }
        if (forget) e.failover.notLogged.clear();
        e.failover.summedMs = e.platform->monotonicMs();
    }
    for (const std::string& line : lines) writeLogLine(e, line, LogSeverity::Error);
}

namespace {
// All bits set: a walk position needs only 33 bits and can never equal it.
constexpr uint64_t passAfterAnswer = ~uint64_t{0};
}  // namespace

void pauseBeforeNextPass(Engine& e) {
    Platform& p = *e.platform;
    const uint32_t pause = e.failover.passPauseMs.load();
    // This pause uses the old value; the doubled one, capped at passPauseLastMs, is for the next
    // pass.
    e.failover.passPauseMs = std::min(pause * 2, passPauseLastMs);
    bool summary;
    {
        std::lock_guard<std::mutex> g(e.failover.mutex);
        summary = p.monotonicMs() - e.failover.summedMs >= failureSummaryMs;
    }
    if (summary) logRepeatedFailures(e, false);
    e.failover.nextPassMs = p.monotonicMs() + pause;
}

void resumeAfterPause(Engine& e) {
    uint64_t due = e.failover.nextPassMs.load();
    if (due == 0 || e.platform->monotonicMs() < due || e.op.state.load() != opActive) return;
    // Only the caller that swaps the due time for 0 starts the query. If endOperation cleared it
    // meanwhile, the swap fails and nothing starts.
    if (!e.failover.nextPassMs.compare_exchange_strong(due, 0)) return;
    startQuery(e);
}

void startOperation(Engine& e) {
    if (e.op.state.load() != opIdle) return;
    checkTimeZone(e);
    uint32_t idle = opIdle;
    // The state may have changed during checkTimeZone, so the test above is only an early way out
    // and this exchange decides who starts.
    if (!e.op.state.compare_exchange_strong(idle, opActive)) return;
    e.op.force868 = 0;
    e.op.abortRequested = 0;
    e.op.queryFailed = 0;
    useManualWhenListUnusable(e);
    View& v = *e.view;
    v.setText(Target::checkButton, e.text(slot::abort));
    v.enableControl(Target::correctButton, false);
    v.enableControl(Target::optionsButton, false);
    v.setTooltip(Target::checkButton, e.text(slot::abortTip));
    v.setText(Target::statusLine, "");
    firstServer(e);
    // Taken after firstServer and before the first query, because nextQuery compares later
    // positions with it to see that a pass is complete.
    e.failover.passStart = walkPosition(e);
    e.failover.nextPassMs = 0;
    e.failover.passPauseMs = passPauseFirstMs;
    if (agreementWanted(e)) beginAgreement(e, sget(e.settings.averageEnabled) != 0);
    else e.op.agreementActive = false;
    e.reply.sntpOffset = 0;
    if (sget(e.settings.averageEnabled)) {
        e.op.averageCount = 0;
        e.op.averageSum = 0;
    }
    paceMonitor(e, true);
    startQuery(e);
}

void endOperation(Engine& e) {
    View& v = *e.view;
    v.setText(Target::checkButton, e.text(slot::check));
    v.enableControl(Target::correctButton, true);
    v.enableControl(Target::optionsButton, true);
    v.setTooltip(Target::checkButton, e.text(slot::checkTip));
    resetStages(e);
    // Cleared before the state goes idle: from then on a new operation may start, and clearing
    // later would wipe its request or its due time.
    e.op.setClockRequested = 0;
    e.failover.nextPassMs = 0;
    setOperationIdle(e);
    paceMonitor(e, false);
    logRepeatedFailures(e, true);
}

void nextQuery(Engine& e) {
    const uint32_t before = sget(e.settings.serverIndex);
    if (!nextServer(e)) {
        endOperation(e);
        return;
    }
    // Back where the pass began, or wrapped round before reaching it again (the
    // list got shorter): every server has failed once more.
    const uint64_t start = e.failover.passStart.load();
    const bool wrapped = sget(e.settings.serverIndex) == 0 && before + 1 != 0 && (start >> 1) > before;
    // After an answer no full pass of failures has been made, so the position just reached opens a
    // new pass and the query starts without a pause.
    if (start == passAfterAnswer) e.failover.passStart = walkPosition(e);
    else if (walkPosition(e) == start || wrapped) return pauseBeforeNextPass(e);
    startQuery(e);
}

void averageStep(Engine& e) {
    // Waits until the monitor has shown the received stage, so a reply is not taken before that.
    if (e.op.stage.load() != stageAccepted || e.monitor.shownStage.load() != stageReceived) return;
    uint32_t seconds = e.reply.serverSeconds.load();
    if (seconds != 0) {
        // Milliseconds since 1900 of each reply, carried forward to this step, summed
        // in 64 bits and divided once, so nothing is lost to truncation.
        uint32_t now = e.platform->tickCount();
        uint64_t age = now - e.reply.tick.load();
        uint32_t count = e.op.averageCount.load();
        // The earlier replies in the sum have aged as well: with 2 of them and 500 ms since the
        // last step, 1000 ms are added.
        if (count != 0) age += static_cast<uint64_t>(now - e.op.averageTick.load()) * count;
        e.op.averageTick = now;
        uint64_t ms = (fileTimeFromSeconds(seconds) - epoch1900Offset) / 10000;
        e.op.averageSum = e.op.averageSum.load() + ms + age;
        e.op.averageCount = count + 1;
    }
    if (e.op.averageCount.load() >= 4) {
        // The mean of four in milliseconds, cut to whole seconds. The stage is left accepted,
        // whereas the path below resets it for another query.
        e.reply.serverSeconds = static_cast<uint32_t>(e.op.averageSum.load() / 4 / 1000);
        return;
    }
    resetStages(e);
    e.failover.passStart = passAfterAnswer;  // an answer: a new pass begins with the next query
    e.failover.passPauseMs = passPauseFirstMs;
    nextQuery(e);
}

void abortOperation(Engine& e) {
    // No stage text of the stopped query may follow "Aborting...".
    pauseMonitorSteps(e);
    showStatus(e, e.text(slot::aborting));
    // Comes before endOperation, since the idle state set there lets a new operation begin.
    abortQuery(e);
    endOperation(e);
    holdStatus(e, holdAfterAbort);
    resumeMonitorSteps(e);
}

bool operationIdle(const Engine& e) { return e.op.state.load() == opIdle; }

bool queryUnderWay(const Engine& e) { return e.op.stage.load() != stageIdle; }

// The state is idle before the listeners run, so they may see it as such. They are called with
// idleMutex held and must not add or remove a listener, which would lock it a second time.
void setOperationIdle(Engine& e) {
    e.op.state = opIdle;
    std::lock_guard<std::mutex> g(e.op.idleMutex);
    for (const auto& listener : e.op.idleListeners) listener.second();
}

int onOperationIdle(Engine& e, std::function<void()> tell) {
    std::lock_guard<std::mutex> g(e.op.idleMutex);
    e.op.idleListeners.emplace_back(++e.op.lastIdleListener, std::move(tell));
    return e.op.lastIdleListener;
}

// Takes the lock that setOperationIdle holds during its calls, so once this returns the listener
// is neither running nor called again.
void removeOperationIdleListener(Engine& e, int id) {
    std::lock_guard<std::mutex> g(e.op.idleMutex);
    std::erase_if(e.op.idleListeners, [id](const auto& listener) { return listener.first == id; });
}

void requestOperation(Engine& e, bool correct) {
    if (correct) requestCorrect(e);
    else requestCheck(e);
}

void requestCheck(Engine& e) {
    if (e.op.state.load() != opIdle) return;  // would turn a running Correct into a Check
    e.op.setClockRequested = 0;
    startOperation(e);  // which clears the abort request
}

// Unlike requestCheck it sets its request even while an operation runs; startOperation then
// returns at once and starts no second one.
void requestCorrect(Engine& e) {
    e.op.setClockRequested = 1;
    e.op.abortRequested = 0;
    startOperation(e);
}

void requestMeasuringCheck(Engine& e) {
    // Tested before forgetServerClock, so that a running operation does not lose the server clock.
    if (e.op.state.load() != opIdle) return;
    forgetServerClock(e);
    requestCheck(e);
}

// Any state but idle makes startOperation return, so no new operation starts while this one
// stands.
void stopAfterOperation(Engine& e) { e.op.state = opStopping; }

}  // namespace pendulark
