#include "sync/query.h"

#include <cstdint>
#include <random>

#include "engine/engine.h"
#include "platform/net.h"
#include "timeproto/reply.h"
#include "timeproto/timescale.h"

namespace pendulark {

namespace {

void closeQuerySocket(Engine& e) {
    int fd = e.querySocket.exchange(-1);
    if (fd >= 0) e.net->closeSocket(fd);
}

void signalStage(Engine& e, uint32_t stage) {
    setStage(e, stage);
    e.wakeEvent.signal();
}

uint64_t randomNonce() {
    static thread_local std::mt19937_64 gen{std::random_device{}()};
    uint64_t v = 0;
    while (v == 0) v = gen();
    return v;
}

// A kernel stamp on the platform's clock: its distance from the real-time
// clock, read right beside the platform's, taken off that reading.
FileTime onOurClock(Engine& e, const PacketStamp& s) {
    const FileTime now = e.platform->systemTime();
    if (s.source == StampSource::user) return now;
    const int64_t age = Net::realtimeNs() - s.realtimeNs;
    return now - static_cast<uint64_t>(age > 0 ? age / 100 : 0);
}

// One query's way through the exchange; the first failure is the one kept.
struct Run {
    Engine& e;
    int abortFd;
    QueryReason failure = QueryReason::none;

    bool failed() const { return failure != QueryReason::none; }
    void fail(QueryReason r) {
        if (!failed()) failure = r;
    }
    bool aborted() const { return e.abortRequested.load() != 0; }
    // A transport outcome as the reason of the failure; true when it went well.
    bool check(NetStatus s, QueryReason otherwise) {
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
};

DateRange dateRangeOf(const Engine& e) {
    DateRange r;
    r.enabled = sget(e.settings.rangeEnabled) != 0;
    r.low = rangeLow(e.settings);
    r.high = rangeHigh(e.settings);
    return r;
}

// TCP: four bytes, in as many pieces as the server likes, within 101 calls.
bool receiveTime(Run& q, int fd, Rfc868Stream& stream) {
    for (int calls = 1; calls <= 101; ++calls) {
        if (q.aborted()) return q.check(NetStatus::aborted, QueryReason::receiveFailed);
        unsigned char piece[4];
        size_t got = 0;
        if (!q.check(q.e.net->receive(fd, piece, stream.want(), got, q.abortFd), QueryReason::receiveFailed))
            return false;
        stream.feed(piece, got);
        if (stream.complete()) return true;
    }
    q.fail(QueryReason::receiveFailed);
    return false;
}

// UDP: datagrams until one passes the judgement or one ends the query, within 101 calls.
bool receiveSntp(Run& q, int fd, uint64_t nonce, FileTime t1, SntpVerdict& verdict) {
    unsigned char reply[64];
    for (int calls = 1; calls <= 101; ++calls) {
        if (q.aborted()) return q.check(NetStatus::aborted, QueryReason::receiveFailed);
        size_t got = 0;
        PacketStamp stamp;
        // An error here is for example the port being closed (ICMP).
        if (!q.check(q.e.net->receiveStamped(fd, reply, sizeof reply, got, stamp, q.abortFd), QueryReason::receiveFailed))
            return false;
        // T4 is the arrival: our clock, less the time the datagram waited to be read.
        const FileTime t4 = onOurClock(q.e, stamp);
        verdict = judgeSntpReply(reply, got, nonce, t1, t4, dateRangeOf(q.e));
        if (!verdict.drop) {
            q.e.stampSource = stamp.source;
            return true;
        }
        q.e.droppedReason = verdict.reason;
    }
    q.fail(QueryReason::timedOut);
    return false;
}

uint32_t packedCode(const char code[4]) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(code[i]);
    return v;
}

}  // namespace

int startNetwork(Engine& e) {
    e.wsaStarted = 1;  // nothing to start on Linux
    return 0;
}

void stopNetwork(Engine& e) {
    if (!sget(e.settings.timeServerEnabled)) e.wsaStarted = 0;
}

uint32_t effectiveProtocol(const Engine& e) {
    uint32_t p = sget(e.settings.protocol);
    if (p == protocolTime || p == protocolSntp) return p;
    return e.protocolToggle.load() ? protocolSntp : protocolTime;
}

void abortQuery(Engine& e) {
    e.abortRequested = 1;
    e.platform->signalEvent(e.abortFd);
    while (e.workerThread.load()) e.platform->pauseMs(1);
    closeQuerySocket(e);
    stopNetwork(e);
}

void startQueryWorker(Engine& e) {
    std::lock_guard<std::mutex> g(e.workerStartMutex);
    while (e.workerThread.load()) e.platform->pauseMs(1);
    if (e.workerHandle.joinable()) e.workerHandle.join();
    e.workerThread = 1;
    e.workerHandle = std::thread(queryWorker, std::ref(e));
}

void queryWorker(Engine& e) {
    uint32_t expected = opActive;
    if (!e.operationState.compare_exchange_strong(expected, opQueryRunning)) {
        e.workerThread = 0;
        return;
    }
    Run q{e, e.abortFd};
    e.platform->drainEvent(q.abortFd);
    e.queryFailed = 0;
    e.serverSeconds = 0;
    e.queryReason = QueryReason::none;
    e.droppedReason = QueryReason::none;
    e.kissCode = 0;
    e.offsetUnits = 0;
    e.roundTripUnits = 0;
    e.delayUnits = 0;
    e.stampSource = StampSource::user;
    e.timeoutCount = syncTimeoutOf(e.settings) * 10;
    signalStage(e, stageStarted);

    const uint32_t protocol = effectiveProtocol(e);
    if (!isPlausibleClock(e.platform->systemTime())) e.force868 = 1;
    if (startNetwork(e) != 0) q.fail(QueryReason::socketFailed);
    uint32_t startTick = 0;
    if (!q.failed()) {
        signalStage(e, stageResolved);
        startTick = e.platform->tickCount();
    }
    const bool tcp = protocol == protocolTime || e.force868.load();
    e.spokenProtocol = tcp ? protocolTime : protocolSntp;
    Net& net = *e.net;

    NetAddress addr;
    if (!q.failed()) {
        // A manual address may be a dotted quad, an IPv6 literal or a host name.
        uint32_t source = sget(e.settings.serverSource);
        if (source == sourceManualA || source == sourceManualB)
            e.shownServer.set(source == sourceManualA ? fieldText(e.settings.manualServerA, 32)
                                          : fieldText(e.settings.manualServerB, 32));
        std::string name = e.shownServer.get();
        if (name.empty()) {
            q.fail(QueryReason::noAddress);
        } else if (!Net::parseLiteral(name, addr, true)) {
            NetStatus s = q.aborted() ? NetStatus::aborted : net.resolve(name, addr, q.abortFd);
            if (s == NetStatus::aborted || s == NetStatus::timedOut) q.fail(QueryReason::lookUpTimedOut);
            else if (s == NetStatus::notFound) q.fail(QueryReason::nameNotFound);
            else if (s != NetStatus::ok) q.fail(QueryReason::lookUpFailed);
        }
        if (!q.failed()) {
            Net::setPort(addr, tcp ? e.timePort : e.sntpPort);
            e.shownServerIp.set(Net::addressText(addr));
        }
    }
    int fd = -1;
    if (!q.failed()) {
        fd = net.openSocket(addr.family, tcp);
        if (fd < 0) q.fail(QueryReason::socketFailed);
        else e.querySocket = fd;
        if (fd >= 0 && !tcp) net.enablePacketStamps(fd);
    }
    if (!q.failed()) {
        signalStage(e, stageConnected);
        q.check(q.aborted() ? NetStatus::aborted : net.connect(fd, addr, q.abortFd), QueryReason::connectFailed);
    }
    if (!q.failed()) signalStage(e, stageSent);
    if (!q.failed() && tcp) {
        Rfc868Stream stream;
        if (receiveTime(q, fd, stream)) {
            Rfc868Verdict v = judgeRfc868Reply(stream.bytes, stream.have, DateRange{});
            if (v.reason != QueryReason::ok) {
                q.fail(v.reason);
            } else {
                signalStage(e, stageReceived);
                e.replyTick = e.platform->tickCount();
                e.serverSeconds = v.seconds;
                e.responseMs = e.platform->tickCount() - startTick;
            }
        }
    } else if (!q.failed()) {
        e.serverClockValid = 0;
        unsigned char request[sntpPacketSize];
        const uint64_t nonce = randomNonce();
        buildSntpRequest(nonce, request);
        FileTime t1 = e.platform->systemTime();  // as close to the send as possible
        PacketStamp sent;
        // A lost request shows as a time-out. The kernel's stamp of its leaving,
        // where there is one, is T1.
        if (net.sendStamped(fd, request, sizeof request, sent) == NetStatus::ok && sent.source != StampSource::user)
            t1 = onOurClock(e, sent);
        SntpVerdict v;
        if (receiveSntp(q, fd, nonce, t1, v)) {
            if (v.reason == QueryReason::kissOfDeath) {
                e.kissCode = packedCode(v.kissCode);
                q.fail(v.reason);
            } else {
                signalStage(e, stageReceived);
                e.replyTick = e.platform->tickCount();
                e.responseMs = e.replyTick.load() - startTick;
                e.serverSeconds = v.transmitSeconds;
                if (v.reason == QueryReason::ok || v.reason == QueryReason::outsideRange) {
                    e.sntpOffset = v.sntpOffset;
                    e.offsetUnits = v.offsetUnits;
                    e.roundTripUnits = v.roundTripUnits;
                    e.delayUnits = v.delayUnits;
                }
                // The date range is judged below, once the socket is closed, for both protocols.
                if (v.reason != QueryReason::ok && v.reason != QueryReason::outsideRange) q.fail(v.reason);
            }
        }
    }
    closeQuerySocket(e);
    stopNetwork(e);
    if (!q.failed()) {
        DateRange range = dateRangeOf(e);
        if (range.enabled && !inDateRange(e.serverSeconds, range.low, range.high)) q.fail(QueryReason::outsideRange);
    }
    if (!q.failed() && q.aborted()) q.fail(QueryReason::timedOut);
    e.queryReason = q.failed() ? q.failure : QueryReason::ok;
    expected = opQueryRunning;
    e.operationState.compare_exchange_strong(expected, opActive);
    if (q.failed()) {
        e.queryFailed = 1;
        e.wakeEvent.signal();
    } else {
        signalStage(e, stageAccepted);
    }
    e.workerThread = 0;
}

}  // namespace pendulark
