// The query's sockets on Linux: the Net of platform/net.h over the socket calls
// and getaddrinfo. An abort signal is a descriptor that poll sees readable when
// raised; the arrival stamps are SO_TIMESTAMPING's (software), else
// SO_TIMESTAMPNS's, in CLOCK_REALTIME.
#pragma once
#include <netdb.h>
#include <sys/socket.h>

#include "platform/linux/linux_handles.h"
#include "platform/net.h"

namespace pendulark {

// The real one, on Linux sockets. lookUp is the resolver call; tests may put a
// slow or silent one in its place.
class LinuxNet : public Net {
public:
    using LookUp = int (*)(const char* name, const addrinfo* hints, addrinfo** result);
    static int systemLookUp(const char* name, const addrinfo* hints, addrinfo** result);  // getaddrinfo
    LookUp lookUp = &systemLookUp;
    // Look-ups abandoned but still running in their threads. New look-ups beyond
    // a bound fail at once rather than pile up threads behind a hung resolver.
    static int pendingLookUps();
    static constexpr int maxPendingLookUps = 16;
    // The socket option call; tests put a refusing one here to take the fallback.
    using SetOption = int (*)(int fd, int level, int name, const void* value, socklen_t length);
    SetOption setOption = &systemSetOption;
    static int systemSetOption(int fd, int level, int name, const void* value, socklen_t length);

    NetStatus resolve(const std::string& name, NetAddress& out, const AbortSignal& abort) override;
    Socket openSocket(int family, bool stream) override;
    NetStatus connect(Socket& s, const NetAddress& to, const AbortSignal& abort) override;
    NetStatus send(Socket& s, const void* data, size_t size) override;
    NetStatus receive(Socket& s, void* buf, size_t capacity, size_t& size, const AbortSignal& abort,
                      int timeoutMs = -1) override;
    StampSource enablePacketStamps(Socket& s) override;
    NetStatus sendStamped(Socket& s, const void* data, size_t size, PacketStamp& stamp) override;
    NetStatus receiveStamped(Socket& s, void* buf, size_t capacity, size_t& size, PacketStamp& stamp,
                             const AbortSignal& abort, int timeoutMs = -1) override;
};

}  // namespace pendulark
