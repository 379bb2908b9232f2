// A TLS 1.3 client over a connected stream socket, and the authenticated
// encryption the time protocol with keys uses. No library types here: the
// back end keeps them, in a module of its own that the first use loads, so a
// process that never speaks NTS never loads a TLS library.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/handles.h"

namespace pendulark {

enum class TlsStatus {
    ok,
    aborted,       // the abort signal was raised
    timedOut,
    closed,        // the peer closed the connection
    notTrusted,    // the certificate chain ends at no trusted certificate
    expired,       // a certificate of the chain has expired (or is not valid yet)
    wrongName,     // the certificate is not for the host asked
    handshake,     // any other handshake failure; detail says which
    noProtocol,    // the server agreed no application protocol of ours
    failed,        // an error after the handshake
};

struct TlsConfig {
    std::string host;         // for the certificate check; a literal is checked as an address
    std::string protocol;     // the one application protocol offered (ALPN)
    std::string extraTrustPem;  // PEM certificates trusted beside the system's; may be empty
    const AbortSignal* abort = nullptr;  // ends every wait when raised; none: only the time limit
    int timeoutMs = 10000;    // for each wait
};

class TlsSession {
public:
    virtual ~TlsSession() = default;
    virtual TlsStatus send(const void* data, size_t size) = 0;
    // One read: size 0 with ok never happens; closed at the end of the stream.
    virtual TlsStatus receive(void* buf, size_t capacity, size_t& size) = 0;
    // Keying material exported from the session (RFC 5705).
    virtual bool exportKey(const std::string& label, const std::vector<uint8_t>& context, uint8_t* out,
                           size_t size) = 0;
};

// The folder the back end's module is loaded from (the program's); set at start-up.
void setTlsModuleFolder(const std::string& folder);
// Loads the back end (once) and makes the trust ready: the system's store and
// config.extraTrustPem, kept for the process and built again only when the extra
// certificates change. False with a one-line reason when there is no usable back end.
bool prepareTls(const TlsConfig& config, std::string& why);

// Shakes hands on the socket (connected, non-blocking) and checks the certificate.
// On failure the result is null and status and detail say why. The socket stays
// the caller's and must outlive the session.
std::unique_ptr<TlsSession> startTls(Socket& socket, const TlsConfig& config, TlsStatus& status, std::string& detail);


// AES-SIV-CMAC with a 256-bit key (two AES-128 halves), one associated datum.
inline constexpr size_t sivKeySize = 32, sivTagSize = 16;
void sivSeal(const uint8_t key[sivKeySize], const uint8_t* nonce, size_t nonceSize, const uint8_t* ad, size_t adSize,
             const uint8_t* plain, size_t plainSize, uint8_t* out /* plainSize + sivTagSize */);
// False when the cipher text does not authenticate; out then holds nothing of use.
bool sivOpen(const uint8_t key[sivKeySize], const uint8_t* nonce, size_t nonceSize, const uint8_t* ad, size_t adSize,
             const uint8_t* cipher, size_t cipherSize, uint8_t* out /* cipherSize - sivTagSize */);

// Bytes from the system's cryptographic random source; false when it failed.
[[nodiscard]] bool secureRandom(uint8_t* out, size_t size);

}  // namespace pendulark
