// Client sockets for the query: name look-up, connect, datagram send and receive.
// Every wait can be ended at once by an abort descriptor (readable = stop), so a
// query never holds its caller longer than the caller wants.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace pendulark {

// A socket address as the system stores it; only the back end looks inside.
struct NetAddress {
    alignas(8) unsigned char storage[128]{};
    uint32_t length = 0;
    int family = 0;  // none; else the system's address family, for openSocket
};

// Where the time a datagram arrived (or left) came from.
enum class StampSource : uint32_t {
    user,          // read in user space around the call (the option was refused)
    kernelNs,      // SO_TIMESTAMPNS: the kernel's stamp on arrival
    timestamping,  // SO_TIMESTAMPING, software stamps on arrival and on leaving
};
const char* stampSourceName(StampSource s);

// When a datagram arrived (or left). ageNs is how long before the end of the
// call that happened, by the real-time clock (0 for a user-space reading), so
// that a caller on another clock can still place it: its own reading now - ageNs.
struct PacketStamp {
    StampSource source = StampSource::user;
    int64_t realtimeNs = 0;  // CLOCK_REALTIME then, ns since 1970
    int64_t ageNs = 0;
};

enum class NetStatus {
    ok,
    aborted,      // the abort descriptor became readable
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
    // CLOCK_REALTIME now, ns since 1970: the clock of the kernel's stamps.
    static int64_t realtimeNs();

    // The first IPv4 address of the name; an IPv6 one only when it has none.
    // Returns within moments of abortFd becoming readable even while the
    // resolver hangs; its late answer is then dropped.
    virtual NetStatus resolve(const std::string& name, NetAddress& out, int abortFd) = 0;
    // A non-blocking stream or datagram socket; -1 on failure.
    virtual int openSocket(int family, bool stream) = 0;
    // Connects; for a datagram socket this only fixes the peer.
    virtual NetStatus connect(int fd, const NetAddress& to, int abortFd) = 0;
    // Sends one datagram (or stream bytes); the result says only whether it went.
    virtual NetStatus send(int fd, const void* data, size_t size) = 0;
    // Waits for data (at most timeoutMs when >= 0), then makes one receive call.
    // size is what the call returned; for a datagram its whole length even when
    // longer than capacity.
    virtual NetStatus receive(int fd, void* buf, size_t capacity, size_t& size, int abortFd, int timeoutMs = -1) = 0;
    virtual void closeSocket(int fd) = 0;
    // Asks the kernel to stamp each datagram: SO_TIMESTAMPING (software, on
    // arrival and on leaving) first, then SO_TIMESTAMPNS (arrival only); user
    // when both are refused.
    virtual StampSource enablePacketStamps(int fd) = 0;
    // send() that also says when the datagram left: the kernel's stamp where
    // SO_TIMESTAMPING is on and it has one at once, else source user (the caller
    // keeps its own reading from just before).
    virtual NetStatus sendStamped(int fd, const void* data, size_t size, PacketStamp& stamp) = 0;
    // receive() that also says when the datagram arrived.
    virtual NetStatus receiveStamped(int fd, void* buf, size_t capacity, size_t& size, PacketStamp& stamp,
                                     int abortFd, int timeoutMs = -1) = 0;
};

// The real one (platform/linux_net.h on Linux).
Net& realNet();

}  // namespace pendulark
