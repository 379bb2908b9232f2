// The RFC-868 byte stream as a server may send it: the first byte of the input
// gives the piece sizes (cycled), the rest are the bytes. At most four are taken.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "timeproto/reply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace pendulark;
    if (size < 1 + 16) return 0;
    const uint8_t pieces = data[0];
    DateRange range;
    std::memcpy(&range.low, data + 1, 8);
    std::memcpy(&range.high, data + 9, 8);
    range.enabled = (pieces & 0x80) != 0;
    const uint8_t* bytes = data + 17;
    const size_t n = size - 17;
    Rfc868Stream s;
    size_t at = 0;
    for (int call = 0; call < 101 && at < n && !s.complete(); ++call) {
        size_t piece = std::min<size_t>(((pieces >> (call % 4 * 2)) & 3) + 1, n - at);
        size_t used = s.feed(bytes + at, piece);
        if (used > piece || s.have > 4) std::abort();
        at += used;
    }
    Rfc868Verdict v = judgeRfc868Reply(s.bytes, s.have, range);
    if (s.complete() != (n >= 4)) std::abort();
    if (s.complete() && std::memcmp(s.bytes, bytes, 4) != 0) std::abort();
    if (v.reason == QueryReason::ok && (v.seconds == 0 || !s.complete())) std::abort();
    if (!s.complete() && v.reason != QueryReason::wrongSize) std::abort();
    return 0;
}
