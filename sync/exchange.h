// What every exchange of the query worker shares: the failure kept so far, the
// stage signals, and the way to a connected socket. Only sync/ includes this.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/handles.h"
#include "platform/net.h"
#include "timeproto/reply.h"

namespace pendulark {

struct Engine;

// One query's way through the exchange; the first failure is the one kept. The
// socket is the query's: the thread that runs the query alone uses and closes it.
struct Run {
    Engine& e;
    const AbortSignal& abort;  // ends the query's waits: the worker's abort, or a deadline's
    Socket socket;
    uint32_t startTick = 0;
    QueryReason failure = QueryReason::none;

    bool failed() const { return failure != QueryReason::none; }
    void fail(QueryReason r) {
        if (!failed()) failure = r;
    }
    bool aborted() const;
    // A transport outcome as the reason of the failure; true when it went well.
    bool check(NetStatus s, QueryReason otherwise);
};

void signalStage(Engine& e, uint32_t stage);
DateRange dateRangeOf(const Engine& e);
uint32_t packedCode(const char code[4]);

// Resolves host (a literal is used as it is), opens a socket of the kind and
// connects it to port; the socket becomes q.socket, in place of any before.
// False when q failed on the way.
bool connectTo(Run& q, const std::string& host, uint16_t port, bool stream);

// A kernel stamp on the platform's clock: its distance from the real-time
// clock, read right beside the platform's, taken off that reading. A user
// stamp is the platform's clock now.
FileTime onOurClock(Engine& e, const PacketStamp& s);
// The same in ns since 1970 (a kernel stamp keeps its ns).
int64_t onOurClockNs(Engine& e, const PacketStamp& s);
// Sends a request datagram; returns T1: the clock the moment before the send,
// as the back end read it where it does, on the platform's clock (in ns too, when
// asked). A server's transmit time is read before its send too, so the two send
// paths cancel in the offset.
FileTime sendRequest(Engine& e, Socket& socket, const unsigned char* data, size_t size, int64_t* t1Ns = nullptr);

// Takes a judged SNTP reply: the values into the engine, or the failure.
void acceptSntpVerdict(Run& q, const SntpVerdict& v);

// The exchanges of the plain protocols.
void exchangeTime(Run& q, const std::string& host, uint16_t port);
void exchangeSntp(Run& q, const std::string& host, uint16_t port);

}  // namespace pendulark
