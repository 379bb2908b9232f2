// What the TLS module's shared part (platform/gnutls/gnutls_tls.cpp) asks of its system:
// each back end defines these in its own *_tls.cpp, built into the module only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/tls_backend.h"

#if defined(_WIN32)
#define PENDULARK_TLS_EXPORT __declspec(dllexport)
#else
#define PENDULARK_TLS_EXPORT __attribute__((visibility("default")))
#endif

namespace pendulark {

// A numeric IPv4 or IPv6 address, which is checked as an address, not a name.
bool isAddressLiteral(const std::string& host);
// Waits for the direction the library asked for (socket: as NativeHandle gives
// it), the abort signal or the time limit.
TlsStatus waitReady(intptr_t socket, bool forWrite, const AbortSignal* abort, int timeoutMs);
// Small records go out at once, not held back for an acknowledgement.
void sendWithoutDelay(intptr_t socket);
// Bytes from the system's cryptographic random source.
bool backendRandom(uint8_t* out, size_t size);

}  // namespace pendulark
