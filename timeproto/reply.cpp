/*
 * Builds SNTP requests and turns reply bytes into verdicts, without sockets or shared state. The
 * nonce that buildSntpRequest writes is what judgeSntpReply expects back, and only a reply that
 * passes the header checks gets an offset and delay. For RFC-868, Rfc868Stream gathers the four
 * bytes that judgeRfc868Reply then reads.
 */
#include "timeproto/reply.h"

#include <algorithm>
#include <cstring>

namespace pendulark {

namespace {
uint32_t be32(const unsigned char* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// A disabled range accepts every time.
bool outside(uint32_t seconds, const DateRange& range) {
    return range.enabled && !inDateRange(seconds, range.low, range.high);
}

SntpVerdict dropped(QueryReason r) {
    SntpVerdict v;
    v.reason = r;
    v.drop = true;
    return v;
}
}  // namespace

void buildSntpRequest(uint64_t nonce, unsigned char out[sntpPacketSize]) {
    std::memset(out, 0, sntpPacketSize);
    out[0] = 0x1B;  // leap 0, version 3, mode 3 (client)
    // Highest byte first, matching how judgeSntpReply joins two be32 words.
    for (int i = 0; i < 8; ++i) out[40 + i] = static_cast<unsigned char>(nonce >> (56 - 8 * i));
}

SntpVerdict judgeSntpReply(const unsigned char* d, size_t size, uint64_t nonce, FileTime t1, FileTime t4,
                           const DateRange& range) {
    // Until the origin is checked the datagram may come from anyone: such faults
    // are dropped, so that junk cannot end a query.
    if (size != sntpPacketSize) return dropped(QueryReason::wrongSize);
    const uint64_t originate = (uint64_t{be32(d + 24)} << 32) | be32(d + 28);
    if (originate != nonce) return dropped(QueryReason::wrongOrigin);
    const unsigned leap = d[0] >> 6, mode = d[0] & 7, stratum = d[1];
    if (mode != 4) return dropped(QueryReason::notServer);
    if (stratum == 0) {
        // The server tells us to go away (it is usually unsynchronised as well).
        SntpVerdict v;
        v.reason = QueryReason::kissOfDeath;
        // Four bytes go into a zeroed array of five, so the code stays terminated.
        std::memcpy(v.kissCode, d + 12, 4);
        return v;
    }
    if (leap == 3) return dropped(QueryReason::unsynchronised);
    if (stratum > 15) return dropped(QueryReason::badStratum);
    const uint32_t txSec = be32(d + 40), txFrac = be32(d + 44);
    if (txSec == 0 && txFrac == 0) return dropped(QueryReason::zeroTransmit);

    SntpVerdict v;
    v.transmitSeconds = txSec;
    if (txSec == 0) {  // a fraction alone is no time
        v.reason = QueryReason::zeroTransmit;
        return v;
    }
    const FileTime t3 = fileTimeFromNtp(txSec, txFrac);
    const FileTime t2 = fileTimeFromNtp(be32(d + 32), be32(d + 36));
    if (!sntpOffsetChecked(t1, t2, t3, t4, v.sntpOffset) || !offsetUnitsChecked(t1, t2, t3, t4, v.offsetUnits)) {
        // The first conversion may have succeeded before the second failed, so both are cleared.
        v.sntpOffset = v.offsetUnits = 0;
        v.reason = QueryReason::offsetTooLarge;
        return v;
    }
    // The unsigned difference wraps and the cast makes it negative if the local clock was set back
    // during the query.
    v.roundTripUnits = static_cast<int64_t>(t4 - t1);
    // A 50 ms round trip with 10 ms spent in the server gives 500,000 - 100,000 = 400,000 units.
    v.delayUnits = v.roundTripUnits - static_cast<int64_t>(t3 - t2);
    v.reason = outside(txSec, range) ? QueryReason::outsideRange : QueryReason::ok;
    return v;
}

Rfc868Verdict judgeRfc868Reply(const unsigned char* data, size_t size, const DateRange& range) {
    Rfc868Verdict v;
    if (size < 4) {
        v.reason = QueryReason::wrongSize;
        return v;
    }
    v.seconds = be32(data);
    if (v.seconds == 0) v.reason = QueryReason::zeroTransmit;
    else v.reason = outside(v.seconds, range) ? QueryReason::outsideRange : QueryReason::ok;
    return v;
}

// Takes no more than is still missing: with 3 bytes in, a piece of 5 yields 1, and once complete
// it returns 0.
size_t Rfc868Stream::feed(const unsigned char* data, size_t size) {
    size_t n = std::min(size, want());
    if (n) std::memcpy(bytes + have, data, n);
    have += n;
    return n;
}

}  // namespace pendulark
