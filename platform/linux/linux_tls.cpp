// The TLS module's part of Linux: the socket's waits, its send at once, the random
// source (platform/tls_port.h).
#include "platform/tls_port.h"

#include <cerrno>
#include <poll.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <gnutls/crypto.h>

#include "platform/linux/linux_handles.h"

namespace pendulark {

bool isAddressLiteral(const std::string& host) {
    unsigned char buf[16];
    return ::inet_pton(AF_INET, host.c_str(), buf) == 1 || ::inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

TlsStatus waitReady(intptr_t socket, bool forWrite, const AbortSignal* abort, int timeoutMs) {
    const int fd = static_cast<int>(socket);
    const int abortFd = abort ? descriptorOf(*abort) : -1;
    for (;;) {
        pollfd p[2] = {{fd, static_cast<short>(forWrite ? POLLOUT : POLLIN), 0}, {abortFd, POLLIN, 0}};
        int n = ::poll(p, abortFd >= 0 ? 2 : 1, timeoutMs);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return TlsStatus::failed;
        // Looked at before the socket's result, so an abort wins when both are ready at once.
        if (abortFd >= 0 && (p[1].revents & POLLIN)) return TlsStatus::aborted;
        if (n == 0) return TlsStatus::timedOut;
        // An error or hang-up on the socket also ends here, since poll reports those unasked; the
        // next read or write meets it.
        return TlsStatus::ok;
    }
}

// Turns off Nagle's algorithm, which holds small writes back while earlier data is unacknowledged;
// failure costs only delay, so it is ignored.
void sendWithoutDelay(intptr_t socket) {
    int one = 1;
    (void)::setsockopt(static_cast<int>(socket), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// On false, out must not be used as random bytes.
bool backendRandom(uint8_t* out, size_t size) { return gnutls_rnd(GNUTLS_RND_RANDOM, out, size) == 0; }

}  // namespace pendulark
