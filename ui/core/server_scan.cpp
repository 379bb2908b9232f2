/*
 * Walks the server list one entry at a time and writes each query's outcome into a table row.
 * open() starts the first query, and after that tick() drives everything: a query that has ended
 * or run out of time goes to stepDone(), which starts the row's second step or moves on through
 * nextServer(). A plain entry takes two steps and an entry that fixes its protocol takes one.
 * row_, step_ and server_ together say what is being asked, so they must be set before
 * startQuery() runs.
 */
#include "ui/core/server_scan.h"

#include "config/serverlist.h"
#include "engine/engine.h"
#include "config/slots.h"
#include "sync/protocols.h"
#include "sync/scan.h"

namespace pendulark::scan {

// Ticks until tick() gives up, for a time-out of at least 1 (the unsigned subtraction wraps at 0).
// With 5 the count runs 50, 43, 36, 29, 22, 15, and the sixth tick leaves 8, below 10; here 40 / 7
// + 1 = 6.
uint32_t secondsAllowed(uint32_t timeoutSeconds) { return (10 * timeoutSeconds - 10) / 7 + 1; }

ServerScan::ServerScan(Engine& e, ScanTable& table) : e_(e), table_(table) {}

ServerScan::~ServerScan() { close(); }

void ServerScan::open() {
    if (open_) return;
    open_ = true;
    row_ = 0;
    step_ = 0;
    beginScan(e_);
    if (!fetchEntry()) {
        // Nothing to scan: say so at once rather than asking a stale name.
        finished_ = true;
        finishScan(e_);
        table_.setTitle(finishedTitle);
        return;
    }
    startQuery();
}

// row_ counts from 0 but list entries from 1, hence the + 1.
bool ServerScan::fetchEntry() { return serverListEntry(e_, row_ + 1, server_); }

Protocol ServerScan::stepProtocol() const {
    if (const ProtocolRow* fixed = parseServerEntry(server_).fixed) return fixed->id;
    return step_ == 0 ? protocolTime : protocolSntp;
}

bool ServerScan::lastStep() const { return step_ == 1 || entryFixesProtocol(server_); }

int ServerScan::stepColumn() const {
    return protocolRow(stepProtocol()).transport == Transport::stream ? 2 : 3;
}

void ServerScan::startQuery() {
    // Only the first step adds a row; the second fills another cell of the same one.
    if (step_ == 0) table_.insertRow(row_, server_);
    // The count the tick takes 7 from, as the monitor's starts.
    timeoutCount_ = int64_t{syncTimeoutOf(e_.settings)} * 10;
    QueryRequest request;
    request.server = server_;
    request.protocol = stepProtocol();
    startScanQuery(e_, request);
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
        case QueryReason::tlsUnavailable: return "no NTS here";
        case QueryReason::trustFileUnusable: return "bad trust file";
        // Neither value names a failure, so both fall through to the general text.
        case QueryReason::none:
        case QueryReason::ok: break;
    }
    return "failed";
}

std::string ServerScan::resultText() const {
    const QueryOutcome o = lastQueryOutcome(e_);
    return o.failed ? failureText(o.reason) : std::to_string(o.responseMs);
}

void ServerScan::stepDone(const std::string& result) {
    // The address comes from the engine's last outcome, so it is read before startQuery() begins
    // another query.
    if (step_ == 0) table_.setCell(row_, 1, lastQueryOutcome(e_).address);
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
    // Checked before the count, so a query that ended by the last tick still shows its own result.
    if (!scanQueryRunning(e_)) {
        // Stopped before stepDone(), which may start the timer again for the next query.
        table_.stopTimer();
        stepDone(resultText());
        return;
    }
    int64_t left = timeoutCount_ - 7;
    if (left >= 10) {
        timeoutCount_ = left;
        return;
    }
    table_.stopTimer();
    abortScanQuery(e_);
    stepDone(e_.text(slot::timeOut));
}

void ServerScan::nextServer() {
    // Advanced first because fetchEntry() reads the entry after row_.
    ++row_;
    if (fetchEntry()) {
        step_ = 0;
        startQuery();
        return;
    }
    finished_ = true;
    // Finished: the engine is free again (the TIME server waits while it is not).
    finishScan(e_);
    table_.setTitle(finishedTitle);
}

void ServerScan::close() {
    // Makes a second call harmless, such as the destructor's after an explicit close.
    if (!open_) return;
    open_ = false;
    table_.stopTimer();
    endScan(e_);
}

}  // namespace pendulark::scan
