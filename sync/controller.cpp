#include "sync/controller.h"

#include <algorithm>

#include "engine/engine.h"
#include "config/log.h"
#include "config/serverlist.h"
#include "sync/agreement.h"
#include "sync/protocols.h"
#include "sync/zonelock.h"
#include "sync/query.h"
#include "timeproto/timescale.h"
#include "config/slots.h"

namespace pendulark {

void showStatus(Engine& e, const std::string& text) { e.view->setText(Target::statusLine, text); }

void stopQueries(Engine& e) {
    if (e.workerThread.load()) abortQuery(e);
    std::lock_guard<std::mutex> g(e.workerStartMutex);
    if (e.workerHandle.joinable()) e.workerHandle.join();
}

void startQuery(Engine& e, const QueryRequest& r) {
    onShutdown(e, stopQueries);
    startQueryWorker(e, r);
}

void firstServer(Engine& e) { readServerList(e, nullptr, entryNumber(sget(e.settings.serverIndex))); }

bool nextServer(Engine& e) {
    Settings& s = e.settings;
    if (protocolOf(s) == protocolAuto && e.protocolToggle.load() == 1 && !entryFixesProtocol(e.shownServer.get())) {
        e.protocolToggle = 0;  // the same server once more, by RFC-868
        return true;
    }
    e.protocolToggle = 1;
    sset(s.serverIndex, sget(s.serverIndex) + 1);
    if (readServerList(e, nullptr, entryNumber(sget(s.serverIndex)))) return true;
    sset(s.serverIndex, 0u);
    return readServerList(e, nullptr, 1) != 0;
}

uint64_t walkPosition(const Engine& e) {
    uint32_t turn = protocolOf(e.settings) == protocolAuto ? e.protocolToggle.load() : 1;
    return (uint64_t{sget(e.settings.serverIndex)} << 1) | turn;
}

void logQueryFailure(Engine& e) {
    if (!sget(e.settings.logErrors) || sget(e.settings.noLog)) return;
    const std::string server = e.shownServer.get();
    {
        std::lock_guard<std::mutex> g(e.failuresMutex);
        auto [it, first] = e.failuresNotLogged.try_emplace(server, 0);
        if (!first) {
            ++it->second;
            return;
        }
        if (e.failuresNotLogged.size() == 1) e.failuresSummedMs = e.platform->monotonicMs();
    }
    writeLogLine(e, e.text(slot::noResponse) + server, LogSeverity::Error);
}

void logRepeatedFailures(Engine& e, bool forget) {
    std::vector<std::string> lines;
    {
        std::lock_guard<std::mutex> g(e.failuresMutex);
        for (auto& [server, repeats] : e.failuresNotLogged) {
            if (repeats == 0) continue;
            lines.push_back(e.text(slot::noResponse) + server + " (" + std::to_string(repeats) +
                            (repeats == 1 ? " more time)" : " more times)"));
            repeats = 0;
        }
        if (forget) e.failuresNotLogged.clear();
        e.failuresSummedMs = e.platform->monotonicMs();
    }
    for (const std::string& line : lines) writeLogLine(e, line, LogSeverity::Error);
}

namespace {
constexpr uint64_t passAfterAnswer = ~uint64_t{0};
}  // namespace

void pauseBeforeNextPass(Engine& e) {
    Platform& p = *e.platform;
    const uint32_t pause = e.passPauseMs.load();
    e.passPauseMs = std::min(pause * 2, passPauseLastMs);
    bool summary;
    {
        std::lock_guard<std::mutex> g(e.failuresMutex);
        summary = p.monotonicMs() - e.failuresSummedMs >= failureSummaryMs;
    }
    if (summary) logRepeatedFailures(e, false);
    e.nextPassMs = p.monotonicMs() + pause;
}

void resumeAfterPause(Engine& e) {
    uint64_t due = e.nextPassMs.load();
    if (due == 0 || e.platform->monotonicMs() < due || e.operationState.load() != opActive) return;
    if (!e.nextPassMs.compare_exchange_strong(due, 0)) return;
    startQuery(e);
}

void startOperation(Engine& e) {
    if (e.operationState.load() != opIdle) return;
    checkTimeZone(e);
    uint32_t idle = opIdle;
    if (!e.operationState.compare_exchange_strong(idle, opActive)) return;
    e.force868 = 0;
    e.abortRequested = 0;
    e.queryFailed = 0;
    useManualWhenListUnusable(e);
    View& v = *e.view;
    v.setText(Target::checkButton, e.text(slot::abort));
    v.enableControl(Target::correctButton, false);
    v.enableControl(Target::optionsButton, false);
    v.setTooltip(Target::checkButton, e.text(slot::abortTip));
    v.setText(Target::statusLine, "");
    firstServer(e);
    e.passStart = walkPosition(e);
    e.nextPassMs = 0;
    e.passPauseMs = passPauseFirstMs;
    if (agreementWanted(e)) beginAgreement(e, sget(e.settings.averageEnabled) != 0);
    else e.agreementActive = false;
    e.sntpOffset = 0;
    if (sget(e.settings.averageEnabled)) {
        e.averageCount = 0;
        e.averageSum = 0;
    }
    e.refreshInterval = refreshOperation;
    startQuery(e);
}

void endOperation(Engine& e) {
    View& v = *e.view;
    v.setText(Target::checkButton, e.text(slot::check));
    v.enableControl(Target::correctButton, true);
    v.enableControl(Target::optionsButton, true);
    v.setTooltip(Target::checkButton, e.text(slot::checkTip));
    setStage(e, stageIdle);
    e.shownStage = stageIdle;
    e.setClockRequested = 0;
    e.nextPassMs = 0;
    e.operationState = opIdle;
    e.refreshInterval = idleRefreshInterval(e);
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
    const uint64_t start = e.passStart.load();
    const bool wrapped = sget(e.settings.serverIndex) == 0 && before + 1 != 0 && (start >> 1) > before;
    if (start == passAfterAnswer) e.passStart = walkPosition(e);
    else if (walkPosition(e) == start || wrapped) return pauseBeforeNextPass(e);
    startQuery(e);
}

void averageStep(Engine& e) {
    if (e.syncStage.load() != stageAccepted || e.shownStage.load() != stageReceived) return;
    uint32_t seconds = e.serverSeconds.load();
    if (seconds != 0) {
        // Milliseconds since 1900 of each reply, carried forward to this step, summed
        // in 64 bits and divided once, so nothing is lost to truncation.
        uint32_t now = e.platform->tickCount();
        uint64_t age = now - e.replyTick.load();
        uint32_t count = e.averageCount.load();
        if (count != 0) age += static_cast<uint64_t>(now - e.averageTick.load()) * count;
        e.averageTick = now;
        uint64_t ms = (fileTimeFromSeconds(seconds) - epoch1900Offset) / 10000;
        e.averageSum = e.averageSum.load() + ms + age;
        e.averageCount = count + 1;
    }
    if (e.averageCount.load() >= 4) {
        e.serverSeconds = static_cast<uint32_t>(e.averageSum.load() / 4 / 1000);
        return;
    }
    setStage(e, stageIdle);
    e.shownStage = stageIdle;
    e.passStart = passAfterAnswer;  // an answer: a new pass begins with the next query
    e.passPauseMs = passPauseFirstMs;
    nextQuery(e);
}

void abortOperation(Engine& e) {
    showStatus(e, e.text(slot::aborting));
    abortQuery(e);
    endOperation(e);
    e.messageHold = holdAfterAbort;
}

void requestOperation(Engine& e, bool correct) {
    if (correct) e.setClockRequested = 1;
    startOperation(e);
}

void requestCheck(Engine& e) {
    if (e.operationState.load() != opIdle) return;  // would turn a running Correct into a Check
    e.abortRequested = 0;
    e.setClockRequested = 0;
    startOperation(e);
}

void requestCorrect(Engine& e) {
    e.setClockRequested = 1;
    e.abortRequested = 0;
    startOperation(e);
}

void requestMeasuringCheck(Engine& e) {
    if (e.operationState.load() != opIdle) return;
    e.serverClockValid = 0;
    requestCheck(e);
}

void stopAfterOperation(Engine& e) { e.operationState = opStopping; }

}  // namespace pendulark
