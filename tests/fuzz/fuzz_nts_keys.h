// The fixed key and unique identifier the NTS harnesses judge under; the seeds
// of their corpora are sealed with them, so that a run starts past decryption.
#pragma once
#include <cstdint>

#include "platform/tls.h"

namespace fuzzing {

inline constexpr uint8_t ntsKey[pendulark::sivKeySize] = {1, 2, 3};
inline constexpr uint8_t ntsUniqueId[32] = {0xA5, 0xA5, 0xA5, 0xA5, 0x5A, 0x5A, 0x5A, 0x5A};

// The TLS back end is a module: the harness loads this build's.
inline int loadTlsModule() {
#ifdef PENDULARK_TLS_MODULE_DIR
    pendulark::setTlsModuleFolder(PENDULARK_TLS_MODULE_DIR);
#endif
    return 0;
}

}  // namespace fuzzing
