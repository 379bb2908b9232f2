// The table the TLS module hands to the program: the calls of platform/tls.h.
#pragma once
#include <cstdint>

#include "platform/tls.h"

namespace pendulark {

struct TlsBackend {
    uint32_t size;  // sizeof(TlsBackend) and sizeof(TlsConfig) the module was built with
    uint32_t configSize;
    bool (*prepare)(const TlsConfig& config, std::string& why);
    // handle: the socket's, as NativeHandle gives it.
    std::unique_ptr<TlsSession> (*start)(intptr_t handle, const TlsConfig& config, TlsStatus& status,
                                         std::string& detail);
    void (*seal)(const uint8_t key[sivKeySize], const uint8_t* nonce, size_t nonceSize, const uint8_t* ad,
                 size_t adSize, const uint8_t* plain, size_t plainSize, uint8_t* out);
    bool (*open)(const uint8_t key[sivKeySize], const uint8_t* nonce, size_t nonceSize, const uint8_t* ad,
                 size_t adSize, const uint8_t* cipher, size_t cipherSize, uint8_t* out);
    bool (*random)(uint8_t* out, size_t size);
};

inline constexpr char tlsModuleStem[] = "pendulark-tls";
inline constexpr char tlsBackendSymbol[] = "pendularkTlsBackend";

}  // namespace pendulark

extern "C" const pendulark::TlsBackend* pendularkTlsBackend();
