#include "sync/query.h"

#include <cstdint>
#include <random>

#include "engine/engine.h"
#include "platform/net.h"
#include "sync/exchange.h"
#include "sync/protocols.h"
#include "timeproto/reply.h"
#include "timeproto/timescale.h"
#include "config/serverlist.h"
#include "sync/monitor.h"

namespace pendulark {

namespace {

uint64_t randomNonce() {
    static thread_local std::mt19937_64 gen{std::random_device{}()};
    uint64_t v = 0;
    while (v == 0) v = gen();
    return v;
}

// TCP: four bytes, in as many pieces as the server likes, within 101 calls.
bool receiveTime(Run& q, Rfc868Stream& stream) {
    for (int calls = 1; calls <= 101; ++calls) {
        if (q.aborted()) return q.check(NetStatus::aborted, QueryReason::receiveFailed);
        unsigned char piece[4];
        size_t got = 0;
        if (!q.check(q.e.worker.net->receive(q.socket, piece, stream.want(), got, q.abort), QueryReason::receiveFailed))
            return false;
        stream.feed(piece, got);
        if (stream.complete()) return true;
    }
    q.fail(QueryReason::receiveFailed);
    return false;
}

int64_t nsOf(FileTime t) { return static_cast<int64_t>(t - epoch1970Offset) * 100; }

// An NTP timestamp of the reply in ns since 1970.
int64_t ntpNs(const unsigned char* p) {
    const uint32_t seconds = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
    const uint32_t fraction = (uint32_t{p[4]} << 24) | (uint32_t{p[5]} << 16) | (uint32_t{p[6]} << 8) | p[7];
    return nsOf(fileTimeFromNtp(seconds, 0)) + static_cast<int64_t>((uint64_t{fraction} * 1000000000u) >> 32);
}

// UDP: datagrams until one passes the judgement or one ends the query, within 101 calls.
bool receiveSntp(Run& q, uint64_t nonce, FileTime t1, SntpVerdict& verdict, int64_t t1Ns) {
    unsigned char reply[64];
    for (int calls = 1; calls <= 101; ++calls) {
        if (q.aborted()) return q.check(NetStatus::aborted, QueryReason::receiveFailed);
        size_t got = 0;
        PacketStamp stamp;
        // An error here is for example the port being closed (ICMP).
        if (!q.check(q.e.worker.net->receiveStamped(q.socket, reply, sizeof reply, got, stamp, q.abort), QueryReason::receiveFailed))
            return false;
        // T4 is the arrival: our clock, less the time the datagram waited to be read.
        const int64_t t4Ns = onOurClockNs(q.e, stamp);
        const FileTime t4 = epoch1970Offset + static_cast<FileTime>(t4Ns / 100);
        verdict = judgeSntpReply(reply, got, nonce, t1, t4, dateRangeOf(q.e));
        if (!verdict.drop) {
            q.e.reply.stampSource = stamp.source;
            if (got >= 48) {
                q.e.reply.t1Ns = t1Ns;
                q.e.reply.t2Ns = ntpNs(reply + 32);
                q.e.reply.t3Ns = ntpNs(reply + 40);
                q.e.reply.t4Ns = t4Ns;
            }
            return true;
        }
        q.e.reply.droppedReason = verdict.reason;
    }
    q.fail(QueryReason::tooManyBadReplies);
    return false;
}

// A worker's last step, after its outcome is published.
void workerEnds(Engine& e) {
    e.worker.running = 0;
    e.worker.ended.signal();
}

}  // namespace

bool Run::aborted() const { return e.op.abortRequested.load() != 0; }

bool Run::check(NetStatus s, QueryReason otherwise) {
    switch (s) {
        case NetStatus::ok: return true;
        case NetStatus::aborted:
        case NetStatus::timedOut: fail(QueryReason::timedOut); break;
        case NetStatus::refused: fail(QueryReason::refused); break;
        case NetStatus::closed: fail(QueryReason::closed); break;
        default: fail(otherwise); break;
    }
    return false;
}

void signalStage(Engine& e, uint32_t stage) {
    setStage(e, stage);
    wakeMonitor(e);
}

DateRange dateRangeOf(const Engine& e) {
    DateRange r;
    r.enabled = sget(e.settings.rangeEnabled) != 0;
    r.low = rangeLow(e.settings);
    r.high = rangeHigh(e.settings);
    return r;
}

uint32_t packedCode(const char code[4]) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(code[i]);
    return v;
}

bool connectTo(Run& q, const std::string& host, uint16_t port, bool stream) {
    Engine& e = q.e;
    Net& net = *e.worker.net;
    NetAddress addr;
    if (host.empty()) {
        q.fail(QueryReason::noAddress);
        return false;
    }
    // A name may be a dotted quad, an IPv6 literal or a host name.
    if (!Net::parseLiteral(host, addr, true)) {
        NetStatus s = q.aborted() ? NetStatus::aborted : net.resolve(host, addr, q.abort);
        if (s == NetStatus::aborted || s == NetStatus::timedOut) q.fail(QueryReason::lookUpTimedOut);
        else if (s == NetStatus::notFound) q.fail(QueryReason::nameNotFound);
        else if (s != NetStatus::ok) q.fail(QueryReason::lookUpFailed);
        if (q.failed()) return false;
    }
    Net::setPort(addr, port);
    showServerAddress(e, Net::addressText(addr));
    q.socket.close();
    q.socket = net.openSocket(addr.family, stream);
    if (!q.socket.isOpen()) {
        q.fail(QueryReason::socketFailed);
        return false;
    }
    if (!stream) net.enablePacketStamps(q.socket);
    signalStage(e, stageConnected);
    return q.check(q.aborted() ? NetStatus::aborted : net.connect(q.socket, addr, q.abort), QueryReason::connectFailed);
}

void exchangeTime(Run& q, const std::string& host, uint16_t port) {
    Engine& e = q.e;
    if (!connectTo(q, host, port, true)) return;
    signalStage(e, stageSent);
    Rfc868Stream stream;
    if (!receiveTime(q, stream)) return;
    Rfc868Verdict v = judgeRfc868Reply(stream.bytes, stream.have, DateRange{});
    if (v.reason != QueryReason::ok) {
        q.fail(v.reason);
        return;
    }
    signalStage(e, stageReceived);
    e.reply.tick = e.platform->tickCount();
    e.reply.serverSeconds = v.seconds;
    e.reply.responseMs = e.platform->tickCount() - q.startTick;
}

void exchangeSntp(Run& q, const std::string& host, uint16_t port) {
    Engine& e = q.e;
    if (!connectTo(q, host, port, false)) return;
    signalStage(e, stageSent);
    forgetServerClock(e);
    unsigned char request[sntpPacketSize];
    const uint64_t nonce = randomNonce();
    buildSntpRequest(nonce, request);
    int64_t t1Ns = 0;
    const FileTime t1 = sendRequest(e, q.socket, request, sizeof request, &t1Ns);
    SntpVerdict v;
    if (!receiveSntp(q, nonce, t1, v, t1Ns)) return;
    acceptSntpVerdict(q, v);
}

namespace {
// A real-time clock reading on our clock. The two are read one after the other:
// a pause between the reads would move it by its length (and could make a round
// trip negative). So our reading is bracketed by two of theirs and the tightest
// of a few tries is kept.
int64_t onOurClockAt(Engine& e, int64_t realtimeNs) {
    int64_t best = 0;
    int64_t bestWidth = INT64_MAX;
    for (int tries = 0; tries < 4 && bestWidth > 2000; ++tries) {
        const int64_t before = Net::realtimeNs();
        const int64_t now = nsOf(e.platform->systemTime());
        const int64_t width = Net::realtimeNs() - before;
        if (width >= bestWidth) continue;
        bestWidth = width;
        const int64_t age = before + width / 2 - realtimeNs;
        best = now - (age > 0 ? age : 0);
    }
    return best;
}
}  // namespace

int64_t onOurClockNs(Engine& e, const PacketStamp& s) {
    if (s.source == StampSource::user) return nsOf(e.platform->systemTime());
    return onOurClockAt(e, s.realtimeNs);
}

FileTime onOurClock(Engine& e, const PacketStamp& s) {
    return epoch1970Offset + static_cast<FileTime>(onOurClockNs(e, s) / 100);
}

FileTime sendRequest(Engine& e, Socket& socket, const unsigned char* data, size_t size, int64_t* t1Ns) {
    FileTime t1 = e.platform->systemTime();  // where the back end reads no clock of its own
    int64_t ns = nsOf(t1);
    PacketStamp sent;
    // A lost request shows as a time-out.
    if (e.worker.net->sendStamped(socket, data, size, sent) == NetStatus::ok && sent.realtimeNs != 0) {
        ns = onOurClockAt(e, sent.realtimeNs);
        t1 = epoch1970Offset + static_cast<FileTime>(ns / 100);
    }
    if (t1Ns) *t1Ns = ns;
    return t1;
}

void acceptSntpVerdict(Run& q, const SntpVerdict& v) {
    Engine& e = q.e;
    if (v.reason == QueryReason::kissOfDeath) {
        e.reply.kissCode = packedCode(v.kissCode);
        q.fail(v.reason);
        return;
    }
    signalStage(e, stageReceived);
    e.reply.tick = e.platform->tickCount();
    e.reply.responseMs = e.reply.tick.load() - q.startTick;
    e.reply.serverSeconds = v.transmitSeconds;
    if (v.reason == QueryReason::ok || v.reason == QueryReason::outsideRange) {
        e.reply.sntpOffset = v.sntpOffset;
        e.reply.offsetUnits = v.offsetUnits;
        e.reply.roundTripUnits = v.roundTripUnits;
        e.reply.delayUnits = v.delayUnits;
    }
    // The date range is judged by the worker, once the socket is closed, for every protocol.
    if (v.reason != QueryReason::ok && v.reason != QueryReason::outsideRange) q.fail(v.reason);
}

uint32_t effectiveProtocol(const Engine& e) {
    uint32_t p = sget(e.settings.protocol);
    if (p == protocolTime || p == protocolSntp) return p;
    return e.op.protocolToggle.load() ? protocolSntp : protocolTime;
}

uint32_t queryProtocol(const Engine& e, const std::string& entry) {
    if (const ProtocolRow* fixed = parseServerEntry(entry).fixed) return fixed->id;
    return e.op.force868.load() ? uint32_t{protocolTime} : effectiveProtocol(e);
}

void waitForWorkerEnd(Engine& e) {
    // Not a time-out: the real event, never the platform's (possibly fake) clock.
    // The event is reset only while no worker runs, so its signal cannot be missed.
    while (e.worker.running.load()) e.worker.ended.wait();
}

void abortQuery(Engine& e) {
    e.op.abortRequested = 1;
    e.worker.abort.raise();
    // The socket is the worker's own: it closes it before it ends.
    waitForWorkerEnd(e);
}

bool queryTimeRunsOut(Engine& e) {
    const uint32_t left = e.worker.timeoutCount.load();
    if (left == 0) return false;
    e.worker.timeoutCount = left - 1;
    return left == 1;
}

void stopQueryWorker(Engine& e) {
    if (e.worker.running.load()) abortQuery(e);
    std::lock_guard<std::mutex> g(e.worker.startMutex);
    if (e.worker.thread.joinable()) e.worker.thread.join();
}

void startQueryWorker(Engine& e, const QueryRequest& r) {
    std::lock_guard<std::mutex> g(e.worker.startMutex);
    waitForWorkerEnd(e);
    if (e.worker.thread.joinable()) e.worker.thread.join();
    // Set here, not in the worker: a tick may count it down before a slow thread starts.
    e.worker.timeoutCount = syncTimeoutOf(e.settings) * 10;
    e.worker.ended.reset();
    e.worker.running = 1;
    e.worker.thread = std::thread(queryWorker, std::ref(e), r);
}

namespace {
// One query from start to published outcome, its waits ended by abort.
void runQuery(Engine& e, const QueryRequest& r, const AbortSignal& abort) {
    uint32_t expected = opActive;
    if (!e.op.state.compare_exchange_strong(expected, opQueryRunning)) return;
    e.worker.abort.clear();
    Run q{e, abort, Socket{}};
    e.op.queryFailed = 0;
    e.reply.serverSeconds = 0;
    e.reply.reason = QueryReason::none;
    e.reply.droppedReason = QueryReason::none;
    e.reply.failureDetail.set(std::string());
    e.reply.kissCode = 0;
    e.reply.offsetUnits = 0;
    e.reply.roundTripUnits = 0;
    e.reply.delayUnits = 0;
    e.reply.t1Ns = 0;
    e.reply.t2Ns = 0;
    e.reply.t3Ns = 0;
    e.reply.t4Ns = 0;
    e.reply.stampSource = StampSource::user;
    signalStage(e, stageStarted);

    // The operation's fall-back; a request that names its protocol is asked by it.
    if (!r.protocol && !isPlausibleClock(e.platform->systemTime())) e.op.force868 = 1;
    signalStage(e, stageResolved);
    q.startTick = e.platform->tickCount();
    uint32_t source = sget(e.settings.serverSource);
    if (!r.server && (source == sourceManualA || source == sourceManualB))
        showServer(e, source == sourceManualA ? fieldText(e.settings.manualServerA, 32)
                                              : fieldText(e.settings.manualServerB, 32));
    const std::string name = r.server ? *r.server : e.list.shownServer.get();
    const ServerEntry entry = parseServerEntry(name);
    const ProtocolRow& row =
        protocolRow(r.protocol && !entry.fixed ? uint32_t{*r.protocol} : queryProtocol(e, name));
    e.reply.protocol = row.id;
    if (!entry.valid) q.fail(QueryReason::noAddress);
    else row.exchange(q, entry.host, entry.port ? entry.port : e.worker.*row.port);
    q.socket.close();
    if (!q.failed()) {
        DateRange range = dateRangeOf(e);
        if (range.enabled && !inDateRange(e.reply.serverSeconds, range.low, range.high)) q.fail(QueryReason::outsideRange);
    }
    if (!q.failed() && q.aborted()) q.fail(QueryReason::timedOut);
    e.reply.reason = q.failed() ? q.failure : QueryReason::ok;
    expected = opQueryRunning;
    e.op.state.compare_exchange_strong(expected, opActive);
    if (q.failed()) {
        e.op.queryFailed = 1;
        wakeMonitor(e);
    } else {
        signalStage(e, stageAccepted);
    }
}
}  // namespace

void queryWorker(Engine& e, const QueryRequest& r) {
    runQuery(e, r, e.worker.abort);
    workerEnds(e);
}

bool runQueryHere(Engine& e, const QueryRequest& r, uint32_t timeoutMs) {
    std::unique_lock<std::mutex> g(e.worker.startMutex);
    waitForWorkerEnd(e);
    if (e.worker.thread.joinable()) e.worker.thread.join();
    Deadline deadline(*e.platform, timeoutMs, e.worker.abort);
    if (!deadline.valid()) return false;
    e.worker.ended.reset();
    e.worker.running = 1;
    g.unlock();
    runQuery(e, r, deadline.signal());
    // Out of time is this server's failure, not a stop: the walk goes on to the next
    // one, as after the wait for a worker's query.
    workerEnds(e);
    return true;
}

}  // namespace pendulark
