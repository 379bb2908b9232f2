#include "ui/core/server_scan.h"

#include "config/serverlist.h"
#include "engine/engine.h"
#include "config/slots.h"
#include "sync/protocols.h"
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
    row_ = 0;
    step_ = 0;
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

uint32_t ServerScan::stepProtocol() const {
    if (const ProtocolRow* fixed = parseServerEntry(e_.shownServer.get()).fixed) return fixed->id;
    return step_ == 0 ? protocolTime : protocolSntp;
}

bool ServerScan::lastStep() const { return step_ == 1 || entryFixesProtocol(e_.shownServer.get()); }

int ServerScan::stepColumn() const {
    return protocolRow(stepProtocol()).transport == Transport::stream ? 2 : 3;
}

void ServerScan::startQuery() {
    // The worker asks a plain entry by the setting; an entry with its own protocol ignores it.
    if (!entryFixesProtocol(e_.shownServer.get())) sset(e_.settings.protocol, stepProtocol());
    if (step_ == 0) {
        e_.shownServerIp.set(std::string());  // a name that does not resolve has no address
        table_.insertRow(row_, e_.shownServer.get());
    }
    // Sets the time-out count the tick counts down.
    startQueryWorker(e_);
    table_.startTimer();
}

std::string failureText(QueryReason r) {
    switch (r) {
        case QueryReason::wrongSize:
        case QueryReason::wrongOrigin:
        case QueryReason::notServer:
        case QueryReason::badStratum:
        case QueryReason::zeroTransmit:
        case QueryReason::tooManyBadReplies: return "bad reply";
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
        case QueryReason::certNotTrusted:
        case QueryReason::certExpired:
        case QueryReason::certWrongName: return "bad certificate";
        case QueryReason::tlsFailed: return "TLS failed";
        case QueryReason::keFailed:
        case QueryReason::noCookies: return "no NTS keys";
        case QueryReason::notAuthenticated: return "not authentic";
        case QueryReason::ntsNak: return "NTS NAK";
        case QueryReason::none:
        case QueryReason::ok: break;
    }
    return "failed";
}

std::string ServerScan::resultText() const {
    return e_.queryFailed.load() ? failureText(e_.queryReason.load()) : std::to_string(e_.responseMs.load());
}

void ServerScan::stepDone(const std::string& result) {
    if (step_ == 0) table_.setCell(row_, 1, e_.shownServerIp.get());
    table_.setCell(row_, stepColumn(), result);
    if (lastStep()) {
        nextServer();
        return;
    }
    ++step_;
    startQuery();
}

void ServerScan::tick() {
    if (!open_ || finished_) {
        table_.stopTimer();
        return;
    }
    if (e_.workerThread.load() == 0) {
        table_.stopTimer();
        stepDone(resultText());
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
    e_.abortRequested = 0;
    stepDone(e_.text(slot::timeOut));
}

void ServerScan::nextServer() {
    ++row_;
    uint32_t index = sget(e_.settings.serverIndex) + 1;
    sset(e_.settings.serverIndex, index);
    if (readServerList(e_, nullptr, entryNumber(index)) != 0) {
        step_ = 0;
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
