// The judgement of an NTS reply over arbitrary bytes, for a request with a fixed
// unique identifier and key: junk, NAK, forgery or authentic, and the cookies an
// authentic reply hands over.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz_nts_keys.h"
#include "sync/nts.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) { return fuzzing::loadTlsModule(); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace pendulark;
    NtsServer s;
    std::memcpy(s.s2c, fuzzing::ntsKey, sizeof s.s2c);
    // A jar with some cookies left, as a query finds it.
    s.cookies.assign(3, nts::Bytes(100, 'c'));
    const NtsReply r = judgeNts(data, size, fuzzing::ntsUniqueId, s);
    // Only an authentic reply changes the jar, and never past its bounds.
    if (r != NtsReply::authentic && s.cookies.size() != 3) std::abort();
    if (s.cookies.size() > nts::maxCookies) std::abort();
    for (const nts::Bytes& c : s.cookies)
        if (c.empty() || c.size() > nts::maxCookieSize) std::abort();
    // Anything shorter than a header with one field is never ours.
    if (size < 48 + 4 + 32 && r != NtsReply::junk) std::abort();
    return 0;
}
