// The sockets on Win32: Winsock 2. Every wait is WSAEventSelect on the socket and
// WaitForMultipleObjects on {its event, the abort signal's event}; the stamps are
// the program's own, read with GetSystemTimePreciseAsFileTime as close to the send
// and the receive as the calls allow (Wine offers no packet stamps to test others on).
#pragma once
#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/handles.h"
#include "platform/net.h"

namespace pendulark {

// Winsock started once for the process; false when it cannot be.
bool startWinsock();
inline SOCKET socketHandleOf(const Socket& s) { return static_cast<SOCKET>(NativeHandle::of(s)); }
inline HANDLE eventHandleOf(const AbortSignal& a) { return reinterpret_cast<HANDLE>(NativeHandle::of(a)); }
inline Socket socketOf(SOCKET s) {
    return s == INVALID_SOCKET ? Socket() : NativeHandle::adopt(static_cast<intptr_t>(s));
}

// lookUp is the resolver call; tests may put a slow or silent one in its place.
class WinNet : public Net {
public:
    using LookUp = int (*)(const char* name, const addrinfo* hints, addrinfo** result);
    static int systemLookUp(const char* name, const addrinfo* hints, addrinfo** result);  // getaddrinfo
    LookUp lookUp = &systemLookUp;
    // Look-ups abandoned but still running in their threads (at most maxPendingLookUps).
    static int pendingLookUps();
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
    static constexpr int maxPendingLookUps = 16;
};

// What a wait on a socket came to: ready (with the events and their errors), or why not.
struct SocketWait {
    NetStatus status = NetStatus::failed;
    WSANETWORKEVENTS events{};
};

// The socket's network events tied to an event of their own for as long as this
// lives. Made before the call whose completion it waits for (connect), so that
// nothing can happen unseen in between; data already queued signals it at once.
class SocketEvents {
public:
    SocketEvents(SOCKET s, long events);
    ~SocketEvents();
    SocketEvents(const SocketEvents&) = delete;
    SocketEvents& operator=(const SocketEvents&) = delete;
    // Until one of the events, the abort event (may be none) or the time limit (< 0: none).
    SocketWait wait(HANDLE abort, int timeoutMs);

private:
    SOCKET s_;
    HANDLE ready_;
    bool selected_;
};

// A wait for reading (FD_READ, FD_CLOSE) or accepting, made at once.
SocketWait waitOnSocket(SOCKET s, long events, HANDLE abort, int timeoutMs);
// A wait until the socket can take more bytes: Winsock signals that only after a
// send has been refused, so this asks select in short slices beside the abort event.
NetStatus waitWritable(SOCKET s, HANDLE abort, int timeoutMs);

}  // namespace pendulark
