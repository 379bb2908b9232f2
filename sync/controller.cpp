#include "sync/controller.h"

#include "engine/engine.h"
#include "config/serverlist.h"
#include "sync/agreement.h"
#include "sync/protocols.h"
#include "sync/zonelock.h"
#include "sync/query.h"
#include "timeproto/timescale.h"

namespace pendulark {

void showStatus(Engine& e, const std::string& text) { e.view->setText(Target::statusLine, text); }

void stopQueries(Engine& e) {
    if (e.workerThread.load()) abortQuery(e);
    std::lock_guard<std::mutex> g(e.workerStartMutex);
    if (e.workerHandle.joinable()) e.workerHandle.join();
}

void startQuery(Engine& e) {
    onShutdown(e, stopQueries);
    startQueryWorker(e);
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
    v.setText(Target::checkButton, e.text(90));
    v.enableControl(Target::correctButton, false);
    v.enableControl(Target::optionsButton, false);
    v.setTooltip(Target::checkButton, e.text(154));
    v.setText(Target::statusLine, "");
    firstServer(e);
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
    v.setText(Target::checkButton, e.text(0));
    v.enableControl(Target::correctButton, true);
    v.enableControl(Target::optionsButton, true);
    v.setTooltip(Target::checkButton, e.text(123));
    setStage(e, stageIdle);
    e.shownStage = stageIdle;
    e.setClockRequested = 0;
    e.operationState = opIdle;
    e.refreshInterval = idleRefreshInterval(e);
}

void nextQuery(Engine& e) {
    if (nextServer(e)) startQuery(e);
    else endOperation(e);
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
    nextQuery(e);
}

void abortOperation(Engine& e) {
    showStatus(e, e.text(81));
    abortQuery(e);
    endOperation(e);
    e.messageHold = holdAfterAbort;
}

void requestOperation(Engine& e, bool correct) {
    if (correct) e.setClockRequested = 1;
    startOperation(e);
}

}  // namespace pendulark
