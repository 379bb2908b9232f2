// SNTP reply judgement over arbitrary datagrams. The input is
// [8 bytes nonce][8 bytes T1][8 bytes T4][1 byte range flag][16 bytes range][datagram],
// so that extreme clock readings and bounds are tried too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "timeproto/reply.h"

namespace {
uint64_t take64(const uint8_t*& p) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | *p++;
    return v;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace pendulark;
    constexpr size_t head = 8 + 8 + 8 + 1 + 16;
    if (size < head) return 0;
    const uint8_t* p = data;
    const uint64_t nonce = take64(p);
    const FileTime t1 = take64(p), t4 = take64(p);
    DateRange range;
    range.enabled = (*p++ & 1) != 0;
    range.low = take64(p);
    range.high = take64(p);
    const size_t n = size - head;
    SntpVerdict v = judgeSntpReply(p, n, nonce, t1, t4, range);
    // What a verdict promises, whatever came in.
    if (v.drop && v.reason == QueryReason::ok) std::abort();
    if (n != sntpPacketSize && v.reason != QueryReason::wrongSize) std::abort();
    if (v.reason == QueryReason::ok) {
        if (v.transmitSeconds == 0) std::abort();
        // The two forms of the offset agree to within the half unit each rounds.
        __int128 gap = static_cast<__int128>(v.offsetUnits) * offsetScale - v.sntpOffset;
        if (gap > offsetScale / 2 || gap < -offsetScale / 2) std::abort();
    }
    if (v.reason == QueryReason::kissOfDeath && (v.drop || v.kissCode[4] != 0)) std::abort();
    return 0;
}
