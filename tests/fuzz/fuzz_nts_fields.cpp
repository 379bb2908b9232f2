// The extension fields of an NTP reply over arbitrary bytes: the walk over the
// fields, the authenticator's bounds and the decryption they lead to.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz_nts_keys.h"
#include "platform/tls.h"
#include "timeproto/nts.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) { return fuzzing::loadTlsModule(); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace pendulark;
    constexpr size_t header = 48;
    if (size < header) return 0;
    std::vector<nts::Field> fields;
    if (!nts::parseFields(data, size, header, fields)) return 0;
    const uint8_t* key = fuzzing::ntsKey;
    size_t covered = header;
    for (const nts::Field& f : fields) {
        // The fields tile the packet: each starts where the last ended and lies inside it.
        if (f.offset != covered || f.body != data + f.offset + 4 || f.offset + 4 + f.size > size) std::abort();
        covered = f.offset + 4 + f.size;
        nts::Authenticator a;
        if (f.type != nts::fieldAuthenticator || !nts::parseAuthenticator(f, a)) continue;
        if (a.nonce < f.body || a.cipher + a.cipherSize > f.body + f.size || a.nonce + a.nonceSize > a.cipher)
            std::abort();
        if (a.cipherSize < sivTagSize) continue;
        std::vector<uint8_t> plain(a.cipherSize - sivTagSize);
        if (sivOpen(key, a.nonce, a.nonceSize, data, f.offset, a.cipher, a.cipherSize, plain.data())) {
            std::vector<nts::Field> inner;
            (void)nts::parseFields(plain.data(), plain.size(), 0, inner);
        }
    }
    if (covered != size) std::abort();
    return 0;
}
