// Client sockets for the query: name look-up, connect, datagram send and receive.
// Every wait ends at once when its AbortSignal is raised, so a query never holds
// its caller longer than the caller wants.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/handles.h"

namespace pendulark {

// A socket address as the system stores it; only the back end looks inside.
struct NetAddress {
    alignas(8) unsigned char storage[128]{};
    uint32_t length = 0;
    int family = 0;  // none; else the system's address family, for openSocket
};

// Where the time a datagram arrived came from.
enum class StampSource : uint32_t {
    user,          // read by the program around the call (the system gave no stamp)
    kernelNs,      // the system's own stamp on arrival
    timestamping,  // the same, through the system's newer stamping interface
};
const char* stampSourceName(StampSource s);  // the system's own name for it

// When a datagram arrived (or left). ageNs is how long before the end of the
// call that happened, by the real-time clock (0 for the program's own reading), so
// that a caller on another clock can still place it: its own reading now - ageNs.
struct PacketStamp {
    StampSource source = StampSource::user;
    int64_t realtimeNs = 0;  // the real-time clock then, ns since 1970
    int64_t ageNs = 0;
};

enum class NetStatus {
    ok,
    aborted,      // the abort signal was raised
    timedOut,     // the wait's own time limit passed
    notFound,     // the name has no address
    lookUpFailed, // the resolver failed (no answer from it, bad name ...)
    refused,      // connection refused, or an ICMP port unreachable on a datagram socket
    closed,       // the peer closed the stream
    failed,       // any other error
};

class Net {
public:
    virtual ~Net() = default;

    // A numeric address: an IPv4 dotted quad, or IPv6 when allowV6.
    static bool parseLiteral(const std::string& text, NetAddress& out, bool allowV6);
    static void setPort(NetAddress& a, uint16_t port);
    static std::string addressText(const NetAddress& a);
    // The real-time clock now, ns since 1970: the clock of the system's stamps.
    static int64_t realtimeNs();

    // The first IPv4 address of the name; an IPv6 one only when it has none.
    // Returns within moments of abort being raised even while the resolver
    // hangs; its late answer is then dropped.
    virtual NetStatus resolve(const std::string& name, NetAddress& out, const AbortSignal& abort) = 0;
    // A non-blocking stream or datagram socket; not open on failure.
    virtual Socket openSocket(int family, bool stream) = 0;
    // Connects; for a datagram socket this only fixes the peer.
    virtual NetStatus connect(Socket& s, const NetAddress& to, const AbortSignal& abort) = 0;
    // Sends one datagram (or stream bytes); the result says only whether it went.
    virtual NetStatus send(Socket& s, const void* data, size_t size) = 0;
    // Waits for data (at most timeoutMs when >= 0), then makes one receive call.
    // size is what the call returned; for a datagram its whole length even when
    // longer than capacity.
    virtual NetStatus receive(Socket& s, void* buf, size_t capacity, size_t& size, const AbortSignal& abort,
                              int timeoutMs = -1) = 0;
    // Asks the system to stamp each datagram on arrival; user when it gives no stamps.
    virtual StampSource enablePacketStamps(Socket& s) = 0;
    // send() that also reads the real-time clock the moment before the datagram
    // goes (source user; realtimeNs 0 where the back end does not, and the caller
    // keeps its own reading). Not the system's stamp of it leaving: a server's
    // transmit time is its reading before its own send, and the two must match.
    virtual NetStatus sendStamped(Socket& s, const void* data, size_t size, PacketStamp& stamp) = 0;
    // receive() that also says when the datagram arrived.
    virtual NetStatus receiveStamped(Socket& s, void* buf, size_t capacity, size_t& size, PacketStamp& stamp,
                                     const AbortSignal& abort, int timeoutMs = -1) = 0;
};

// The real one (platform/linux/linux_net.h on Linux).
Net& realNet();

}  // namespace pendulark
