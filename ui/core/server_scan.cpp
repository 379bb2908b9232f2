#include "ui/core/server_scan.h"

#include "config/serverlist.h"
#include "engine/engine.h"
// The query worker moves from timeproto/ to sync/.
#include "sync/query.h"

namespace pendulark::scan {

uint32_t secondsAllowed(uint32_t timeoutSeconds) { return (10 * timeoutSeconds - 10) / 7 + 1; }

ServerScan::ServerScan(Engine& e, ScanTable& table) : e_(e), table_(table) {}

ServerScan::~ServerScan() { close(); }

void ServerScan::open() {
    if (open_) return;
    open_ = true;
    e_.scanOpen = 1;
    savedToggle = e_.protocolToggle.load();
    savedProtocol = sget(e_.settings.protocol);
    savedIndex = sget(e_.settings.serverIndex);
    sset(e_.settings.serverIndex, 0u);
    sset(e_.settings.protocol, 0u);
    row_ = 0;
    e_.operationState = opActive;
    if (readServerList(e_, nullptr, 1) == 0) {
        // Nothing to scan: say so at once rather than asking a stale name.
        finished_ = true;
        e_.operationState = opIdle;
        table_.setTitle(finishedTitle);
        return;
    }
    startQuery();
}

void ServerScan::startQuery() {
    if (sget(e_.settings.protocol) == protocolTime) {
        e_.shownServerIp.set(std::string());  // a name that does not resolve has no address
        table_.insertRow(row_, e_.shownServer.get());
    }
    // The tick counts this down; the worker sets the same value when it starts.
    e_.timeoutCount = syncTimeoutOf(e_.settings) * 10;
    startQueryWorker(e_);
    table_.startTimer();
}

std::string failureText(QueryReason r) {
    switch (r) {
        case QueryReason::wrongSize:
        case QueryReason::wrongOrigin:
        case QueryReason::notServer:
        case QueryReason::badStratum:
        case QueryReason::zeroTransmit: return "bad reply";
        case QueryReason::unsynchronised: return "unsynchronised";
        case QueryReason::kissOfDeath: return "kiss-o'-death";
        case QueryReason::offsetTooLarge: return "offset too large";
        case QueryReason::outsideRange: return "out of range";
        case QueryReason::noAddress: return "no address";
        case QueryReason::nameNotFound: return "no such host";
        case QueryReason::lookUpFailed: return "look-up failed";
        case QueryReason::lookUpTimedOut:
        case QueryReason::timedOut: return "time out";
        case QueryReason::socketFailed: return "no socket";
        case QueryReason::refused: return "refused";
        case QueryReason::connectFailed: return "no connection";
        case QueryReason::closed: return "closed early";
        case QueryReason::receiveFailed: return "receive failed";
        case QueryReason::none:
        case QueryReason::ok: break;
    }
    return "failed";
}

std::string ServerScan::resultText() const {
    return e_.queryFailed.load() ? failureText(e_.queryReason.load()) : std::to_string(e_.responseMs.load());
}

void ServerScan::tick() {
    if (!open_ || finished_) {
        table_.stopTimer();
        return;
    }
    const bool rfc868 = sget(e_.settings.protocol) == protocolTime;
    if (e_.workerThread.load() == 0) {
        table_.stopTimer();
        if (rfc868) {
            table_.setCell(row_, 1, e_.shownServerIp.get());
            table_.setCell(row_, 2, resultText());
            sset(e_.settings.protocol, 1u);
            startQuery();
        } else {
            table_.setCell(row_, 3, resultText());
            nextServer();
        }
        return;
    }
    int64_t left = static_cast<int64_t>(e_.timeoutCount.load()) - 7;
    if (left >= 10) {
        e_.timeoutCount = static_cast<uint32_t>(left);
        return;
    }
    table_.stopTimer();
    e_.timeoutCount = 99999;
    abortQuery(e_);
    if (rfc868) {
        table_.setCell(row_, 1, e_.shownServerIp.get());
        table_.setCell(row_, 2, e_.text(86));
    } else {
        table_.setCell(row_, 3, e_.text(86));
    }
    e_.abortRequested = 0;
    if (rfc868) {
        sset(e_.settings.protocol, 1u);
        startQuery();
    } else {
        nextServer();
    }
}

void ServerScan::nextServer() {
    ++row_;
    uint32_t index = sget(e_.settings.serverIndex) + 1;
    sset(e_.settings.serverIndex, index);
    if (readServerList(e_, nullptr, entryNumber(index)) != 0) {
        sset(e_.settings.protocol, 0u);
        startQuery();
        return;
    }
    finished_ = true;
    // Finished: the engine is free again (the TIME server waits while it is not).
    e_.operationState = opIdle;
    table_.setTitle(finishedTitle);
}

void ServerScan::close() {
    if (!open_) return;
    open_ = false;
    table_.stopTimer();
    if (e_.workerThread.load() != 0) {
        abortQuery(e_);
        e_.abortRequested = 0;
    }
    e_.operationState = opIdle;
    setStage(e_, stageIdle);
    e_.protocolToggle = savedToggle;
    sset(e_.settings.protocol, savedProtocol);
    sset(e_.settings.serverIndex, savedIndex);
    e_.scanOpen = 0;
}

}  // namespace pendulark::scan
