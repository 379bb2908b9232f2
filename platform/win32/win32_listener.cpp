// The TIME server's network on Win32: its wait is FD_ACCEPT beside the stop signal's event.
#include "platform/listener.h"

#include "platform/win32/wide.h"
#include "platform/win32/win32_net.h"

namespace pendulark {

bool Listener::open() {
    if (!startWinsock()) return false;
    SOCKET s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    failure_ = s == INVALID_SOCKET ? win32::errorText(static_cast<DWORD>(::WSAGetLastError())) : "";
    if (s == INVALID_SOCKET) return false;
    // No other program may bind the port beside us and take our clients.
    BOOL on = TRUE;
    ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
    u_long nonBlocking = 1;
    ::ioctlsocket(s, FIONBIO, &nonBlocking);
    socket_ = socketOf(s);
    return true;
}

bool Listener::bindAndListen(const std::string& ipv4, uint16_t port, int backlog) {
    if (!socket_.isOpen()) return false;
    const SOCKET s = socketHandleOf(socket_);
    if (!bound_) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        // Without a bind, listen would pick a random port: a taken port is retried.
        if (::inet_pton(AF_INET, ipv4.c_str(), &a.sin_addr) != 1) return false;
        bound_ = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    // The system's words for why, for the message that says the port cannot be had.
    if (!bound_ || ::listen(s, backlog) != 0) {
        failure_ = win32::errorText(static_cast<DWORD>(::WSAGetLastError()));
        return false;
    }
    failure_.clear();
    return true;
}

Listener::Wake Listener::wait(const AbortSignal& stop) {
    SocketWait w = waitOnSocket(socketHandleOf(socket_), FD_ACCEPT, eventHandleOf(stop), -1);
    if (w.status == NetStatus::aborted) return Wake::stop;
    if (w.status != NetStatus::ok) return Wake::error;
    return Wake::clients;
}

Listener::Accept Listener::acceptNext(Socket& client, uint32_t& peer) {
    sockaddr_in a{};
    int len = sizeof a;
    SOCKET c = ::accept(socketHandleOf(socket_), reinterpret_cast<sockaddr*>(&a), &len);
    if (c != INVALID_SOCKET) {
        client = socketOf(c);
        peer = ntohl(a.sin_addr.s_addr);
        return Accept::client;
    }
    switch (::WSAGetLastError()) {
    case WSAEWOULDBLOCK:
        return Accept::none;
    case WSAEMFILE:
    case WSAENOBUFS:
        return Accept::busy;
    case WSAEINTR:
    case WSAECONNRESET:
    case WSAECONNABORTED:
        return Accept::retry;
    default:
        return Accept::none;
    }
}

void Listener::answer(Socket& client, const void* bytes, size_t n) {
    // The accepted socket is non-blocking as the listener is: one try, no wait.
    (void)::send(socketHandleOf(client), static_cast<const char*>(bytes), static_cast<int>(n), 0);
    client.close();
}

void lowerThreadPriority() { ::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL); }

bool reverseLookup(uint32_t ipv4, std::string& name) {
    if (!startWinsock()) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(ipv4);
    char host[NI_MAXHOST] = {};
    int r = ::getnameinfo(reinterpret_cast<const sockaddr*>(&a), sizeof a, host, sizeof host, nullptr, 0, NI_NAMEREQD);
    name = r == 0 ? host : "";
    return r == 0 || r == EAI_NONAME || r == WSAHOST_NOT_FOUND;
}

}  // namespace pendulark
