// The TLS module's part of Windows: the socket's waits, its send at once, the
// random source (platform/tls_port.h). The libraries are Debian's sources built
// for Windows (scripts/windows/crypto.sh), DLLs beside the module; GnuTLS reads
// the system's ROOT store as the system's trust.
#include "platform/tls_port.h"

#include <climits>

#include <winsock2.h>
#include <ws2tcpip.h>
#include <bcrypt.h>

namespace pendulark {

bool isAddressLiteral(const std::string& host) {
    unsigned char buf[16];
    return ::inet_pton(AF_INET, host.c_str(), buf) == 1 || ::inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

// Reading: the socket's FD_READ beside the abort signal's event. Writing:
// Winsock signals room only after a refused send, so select in short slices.
TlsStatus waitReady(intptr_t socket, bool forWrite, const AbortSignal* abort, int timeoutMs) {
    const SOCKET s = static_cast<SOCKET>(socket);
    HANDLE stop = abort ? reinterpret_cast<HANDLE>(NativeHandle::of(*abort)) : nullptr;
    const ULONGLONG start = ::GetTickCount64();
    auto stopped = [stop] { return stop && ::WaitForSingleObject(stop, 0) == WAIT_OBJECT_0; };
    if (forWrite) {
        for (;;) {
            if (stopped()) return TlsStatus::aborted;
            fd_set writable, failed;
            FD_ZERO(&writable);
            FD_ZERO(&failed);
            FD_SET(s, &writable);
            FD_SET(s, &failed);
            timeval slice{0, 10000};
            int n = ::select(0, nullptr, &writable, &failed, &slice);
            if (n < 0 || (n > 0 && FD_ISSET(s, &failed))) return TlsStatus::failed;
            if (n > 0) return TlsStatus::ok;
            if (timeoutMs >= 0 && ::GetTickCount64() - start >= static_cast<ULONGLONG>(timeoutMs)) return TlsStatus::timedOut;
        }
    }
    HANDLE ready = ::WSACreateEvent();
    if (ready == WSA_INVALID_EVENT) return TlsStatus::failed;
    TlsStatus result = TlsStatus::failed;
    if (::WSAEventSelect(s, ready, FD_READ | FD_CLOSE) == 0) {
        HANDLE both[2] = {ready, stop};
        for (;;) {
            const ULONGLONG now = ::GetTickCount64();
            const ULONGLONG spent = now - start;
            const DWORD left = timeoutMs < 0 ? INFINITE
                               : spent >= static_cast<ULONGLONG>(timeoutMs) ? 0
                                                                             : static_cast<DWORD>(timeoutMs - spent);
            const DWORD r = ::WaitForMultipleObjects(stop ? 2 : 1, both, FALSE, left);
            if (stopped()) {
                result = TlsStatus::aborted;
            } else if (r == WAIT_OBJECT_0) {
                result = TlsStatus::ok;
            } else if (r == WAIT_TIMEOUT) {
                if (left != 0) continue;  // a wait may end a tick early
                result = TlsStatus::timedOut;
            }
            break;
        }
        ::WSAEventSelect(s, nullptr, 0);
    }
    ::WSACloseEvent(ready);
    return result;
}

void sendWithoutDelay(intptr_t socket) {
    BOOL one = TRUE;
    (void)::setsockopt(static_cast<SOCKET>(socket), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one),
                       sizeof one);
}

bool backendRandom(uint8_t* out, size_t size) {
    return size <= ULONG_MAX &&
           BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, out, static_cast<ULONG>(size), BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

}  // namespace pendulark
