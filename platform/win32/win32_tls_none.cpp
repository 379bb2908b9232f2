// The Windows build without the cross-built GnuTLS (-DPENDULARK_WIN_NTS=OFF): an
// "nts://" entry fails its key establishment with this reason, and the walk moves
// on as for any failed server. Random bytes still come from the system.
#include "platform/tls.h"

#include <cstring>

#include <windows.h>
#include <bcrypt.h>

namespace pendulark {

std::unique_ptr<TlsSession> startTls(Socket&, const TlsConfig&, TlsStatus& status, std::string& detail) {
    status = TlsStatus::handshake;
    detail = "this build has no TLS library";
    return nullptr;
}

// Never reached without a session: nothing is sealed or opened.
void sivSeal(const uint8_t*, const uint8_t*, size_t, const uint8_t*, size_t, const uint8_t*, size_t plainSize,
             uint8_t* out) {
    std::memset(out, 0, plainSize + sivTagSize);
}

bool sivOpen(const uint8_t*, const uint8_t*, size_t, const uint8_t*, size_t, const uint8_t*, size_t, uint8_t*) {
    return false;
}

bool secureRandom(uint8_t* out, size_t size) {
    return size <= ULONG_MAX &&
           BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, out, static_cast<ULONG>(size), BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

}  // namespace pendulark
