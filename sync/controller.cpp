#include "sync/controller.h"

#include "engine/engine.h"
#include "config/serverlist.h"
#include "system/timezone.h"
#include "sync/query.h"
#include "timeproto/timescale.h"

namespace pendulark {

void showStatus(Engine& e, const std::string& text) {
    e.view->setText(Target::statusLine, text);
}

void startOperation(Engine& e) {
    if (e.operationState.load() != 0) return;
    checkTimeZone(e);
    uint32_t idle = 0;
    if (!e.operationState.compare_exchange_strong(idle, 1)) return;
    e.force868 = 0;
    e.abortRequested = 0;
    e.queryFailed = 0;
    Settings& s = e.settings;
    if (e.listUnusable.load() && sget(s.serverSource) == 0) sset(s.serverSource, 1u);
    View& v = *e.view;
    v.setText(Target::checkButton, e.text(90));
    v.enableControl(Target::correctButton, false);
    v.enableControl(Target::optionsButton, false);
    v.setTooltip(Target::checkButton, e.text(154));
    v.setText(Target::statusLine, "");
    readServerList(e, nullptr, entryNumber(sget(s.serverIndex)));
    e.sntpOffset = 0;
    if (s.averageEnabled) {
        e.averageCount = 0;
        e.averageSum = 0;
    }
    e.refreshInterval = 100;
    startQueryWorker(e);
}

void endOperation(Engine& e) {
    View& v = *e.view;
    v.setText(Target::checkButton, e.text(0));
    v.enableControl(Target::correctButton, true);
    v.enableControl(Target::optionsButton, true);
    v.setTooltip(Target::checkButton, e.text(123));
    setStage(e, 0);
    e.shownStage = 0;
    e.setClockRequested = 0;
    e.operationState = 0;
    e.refreshInterval = idleRefreshInterval(e);
}

void nextQuery(Engine& e) {
    Settings& s = e.settings;
    uint32_t protocol = sget(s.protocol);
    bool autoProtocol = protocol != 0 && protocol != 1;
    if (autoProtocol && e.protocolToggle.load() == 1) {
        e.protocolToggle = 0;  // the same server once more, by RFC-868
    } else {
        e.protocolToggle = 1;
        sset(s.serverIndex, sget(s.serverIndex) + 1);
        if (!readServerList(e, nullptr, entryNumber(sget(s.serverIndex)))) {
            sset(s.serverIndex, 0u);
            if (!readServerList(e, nullptr, 1)) {
                endOperation(e);
                return;
            }
        }
    }
    startQueryWorker(e);
}

void averageStep(Engine& e) {
    if (e.syncStage.load() != 6 || e.shownStage.load() != 5) return;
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
    setStage(e, 0);
    e.shownStage = 0;
    nextQuery(e);
}

void abortOperation(Engine& e) {
    showStatus(e, e.text(81));
    abortQuery(e);
    endOperation(e);
    e.messageHold = 20;
}

void requestOperation(Engine& e, bool correct) {
    if (correct) e.setClockRequested = 1;
    startOperation(e);
}

}  // namespace pendulark
