#include "sync/unattended.h"

#include <chrono>
#include <cinttypes>
#include <cstdio>

#include "engine/engine.h"
#include "config/files.h"
#include "config/log.h"
#include "config/serverlist.h"
#include "sync/result.h"
#include "timeproto/query.h"

namespace pendulark {

namespace {
// Copies entry serverIndex + 1 into shownServer; false when there is no such entry.
bool fetchEntry(Engine& e, uint32_t index) {
    return entryNumber(index) >= 1 && readServerList(e, nullptr, entryNumber(index));
}

bool hasEntry(Engine& e, uint32_t index) {
    std::string keep = e.shownServer.get();
    bool found = fetchEntry(e, index);
    e.shownServer.set(keep);
    return found;
}

void logNoResponse(Engine& e) {
    if (e.settings.logErrors && !e.settings.noLog) writeLogLineWithServer(e, e.text(105), LogSeverity::Error);
}
}  // namespace

bool waitForQuery(Engine& e, unsigned timeoutSeconds) {
    // Each query still gets its whole seconds, but a prompt answer ends the wait at once.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    for (;;) {
        if (e.syncStage.load() == 6 || e.queryFailed.load()) break;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            abortQuery(e);
            e.queryFailed = 1;
            break;
        }
        e.wakeEvent.wait(static_cast<unsigned>(std::min<long long>(left.count(), 100)));
        e.wakeEvent.reset();
    }
    while (e.workerThread.load()) e.platform->sleepMs(1);  // the worker's last step
    return !e.queryFailed.load() && e.syncStage.load() == 6;
}

bool askOnce(Engine& e) {
    e.queryFailed = 0;
    e.abortRequested = 0;
    e.syncStage = 0;
    e.sntpOffset = 0;
    e.operationState = 1;
    startQueryWorker(e);
    bool ok = waitForQuery(e, syncTimeoutOf(e.settings));
    e.operationState = 0;
    return ok;
}

bool askServers(Engine& e) {
    Settings& s = e.settings;
    e.force868 = 0;
    if (e.listUnusable.load() && s.serverSource == 0) s.serverSource = 1;
    const bool useList = s.serverSource != 1 && s.serverSource != 2;
    if (useList && !readServerList(e, nullptr, 0)) {
        // An empty list: nothing to ask, so say so instead of asking an empty name.
        logNoResponse(e);
        std::fputs("pendulark: the server list has no entries\n", stderr);
        return false;
    }
    const uint32_t startIndex = s.serverIndex;
    int wraps = 0;
    for (;;) {
        if (!fetchEntry(e, s.serverIndex)) {
            ++wraps;
            s.serverIndex = 0;
            fetchEntry(e, 0);
        }
        s.serverIndex = s.serverIndex + 1;
        if (askOnce(e)) return wraps < 2;
        logNoResponse(e);
        uint32_t next = hasEntry(e, s.serverIndex) ? s.serverIndex : 0;
        if (!useList || wraps > 1 || next == startIndex) return false;
    }
}

int runUnattended(Engine& e) {
    e.setClockRequested = 1;
    if (!askServers(e)) return 1;
    applyResult(e);
    return e.queryFailed.load() ? 1 : 0;
}

std::string checkLine(Engine& e) {
    double offset;
    const bool sntp = !e.force868.load() && effectiveProtocol(e) == 1;
    if (sntp) {
        offset = offsetSeconds(e.sntpOffset.load());
    } else {
        // Whole seconds only: the server's count against our clock when it arrived.
        uint32_t age = e.platform->tickCount() - e.replyTick.load();
        FileTime server = fileTimeFromSeconds(e.serverSeconds.load());
        FileTime localAtReply = e.platform->systemTime() - static_cast<uint64_t>(age) * 10000;
        offset = (static_cast<double>(static_cast<int64_t>(server - localAtReply))) / unitsPerSecond;
    }
    char buf[128];
    std::snprintf(buf, sizeof buf, "offset=%+.6f response_ms=%" PRIu32 " protocol=%s", offset,
                  e.responseMs.load(), sntp ? "RFC-2030" : "RFC-868");
    return std::string(buf) + " address=" + e.shownServerIp.get() + " server=" + blankControls(e.shownServer.get());
}

int runCheck(Engine& e, const std::string* server) {
    e.setClockRequested = 0;
    bool answered;
    if (server) {
        e.settings.serverSource = 0;
        e.force868 = 0;
        // Under Auto the server is asked by RFC-2030 and then, failing that, by RFC-868,
        // as an operation's fail-over would.
        const uint32_t p = e.settings.protocol;
        const int attempts = (p == 0 || p == 1) ? 1 : 2;
        answered = false;
        for (int attempt = 0; attempt < attempts && !answered; ++attempt) {
            e.protocolToggle = attempt == 0 ? 1 : 0;
            e.shownServer.set(*server);
            answered = askOnce(e);
            if (!answered && e.syncStage.load() == 2) {
                std::fprintf(stderr, "pendulark: cannot resolve server name \"%s\"\n", blankControls(*server).c_str());
                return 1;
            }
            if (!answered) logNoResponse(e);
        }
    } else {
        answered = askServers(e);
    }
    if (!answered) {
        std::fputs("pendulark: no server answered\n", stderr);
        return 1;
    }
    applyResult(e);  // a check: refreshes the server clock and writes the Checks line
    std::puts(checkLine(e).c_str());
    return 0;
}

}  // namespace pendulark
