// Judgement of the replies of time servers: bytes in, a verdict with its reason out.
// Pure functions; the worker does the talking and keeps the clock readings.
#pragma once
#include <cstddef>
#include <cstdint>

#include "timeproto/timescale.h"

namespace pendulark {

// Why a query ended. The first group comes from the reply judgements below, the
// rest from the exchange around them (set by the query worker).
enum class QueryReason : uint32_t {
    none = 0,          // nothing recorded yet
    ok,                // the reply was accepted
    wrongSize,         // not 48 bytes (SNTP) or fewer than 4 bytes (RFC-868)
    wrongOrigin,       // the originate timestamp is not the one we sent
    notServer,         // mode is not 4
    unsynchronised,    // leap indicator 3
    kissOfDeath,       // stratum 0; the code is in the verdict
    badStratum,        // stratum above 15
    zeroTransmit,      // transmit timestamp (or its seconds) zero; an RFC-868 count of zero
    offsetTooLarge,    // the offset does not fit the fixed-point form
    outsideRange,      // the server's time lies outside the configured date range
    noAddress,         // an empty name or a manual text that is not an address
    nameNotFound,      // the name has no address
    lookUpFailed,      // the look-up itself failed (no resolver answer, bad name ...)
    lookUpTimedOut,    // the look-up was still running at the time-out or abort
    socketFailed,      // no socket could be made
    refused,           // the server refused the connection (or the port is closed)
    connectFailed,     // any other connection failure
    closed,            // the server closed the connection before the whole reply
    receiveFailed,     // an error while receiving, or too many calls without the reply
    timedOut,          // no (usable) reply before the time-out or abort
    tooManyBadReplies, // the datagrams that came were all dropped, too many to wait on
    // Authenticated time (NTS): the key establishment and the authenticated reply.
    certNotTrusted,    // the server's certificate leads to no trusted one
    certExpired,       // expired or not valid yet
    certWrongName,     // the certificate is for another name or address
    tlsFailed,         // any other handshake failure (the detail says which)
    keFailed,          // the key establishment broke its rules or agreed nothing
    noCookies,         // the key establishment gave no cookie
    notAuthenticated,  // a reply for our request that does not authenticate
    ntsNak,            // the server no longer knows our cookie
    tlsUnavailable,    // the TLS back end cannot be loaded (the detail says why)
    trustFileUnusable, // the trust file is there but cannot be read as one (the detail says why)
};

struct DateRange {
    bool enabled = false;
    FileTime low = 0, high = 0;  // local wall-clock FILETIMEs; upper words compared
};

struct SntpVerdict {
    QueryReason reason = QueryReason::none;
    // True when the datagram is to be ignored and the wait for a good one goes on
    // (anyone can send us junk); false when it ends the query.
    bool drop = false;
    char kissCode[5] = {};  // with kissOfDeath: the four bytes of the reference id
    uint32_t transmitSeconds = 0;
    int64_t sntpOffset = 0;   // the 429-scaled offset (ok only)
    int64_t offsetUnits = 0;  // the same offset in 100-ns units, exact to rounding (ok only)
    int64_t roundTripUnits = 0;  // t4 - t1
    int64_t delayUnits = 0;      // (t4 - t1) - (t3 - t2): the round trip without the server's hold
};

inline constexpr size_t sntpPacketSize = 48;

// The 48-byte client request, with nonce in the transmit timestamp as the
// origin check's key.
void buildSntpRequest(uint64_t nonce, unsigned char out[sntpPacketSize]);

// One received datagram. t1 is the local clock when the query began, t4 when the
// datagram arrived.
SntpVerdict judgeSntpReply(const unsigned char* data, size_t size, uint64_t nonce, FileTime t1, FileTime t4,
                           const DateRange& range);

struct Rfc868Verdict {
    QueryReason reason = QueryReason::none;
    uint32_t seconds = 0;
};

// The bytes of one RFC-868 connection as far as they were read (at most four are).
Rfc868Verdict judgeRfc868Reply(const unsigned char* data, size_t size, const DateRange& range);

// The receiving side of an RFC-868 stream: the four bytes in as many pieces as
// the server likes. feed() takes what one receive call returned and says how many
// bytes it used; complete() once all four are in.
struct Rfc868Stream {
    unsigned char bytes[4] = {};
    size_t have = 0;
    size_t want() const { return 4 - have; }
    size_t feed(const unsigned char* data, size_t size);
    bool complete() const { return have == 4; }
};

}  // namespace pendulark
