/*
 * Builds 48-byte SNTP replies and 4-byte RFC 868 answers by hand and checks the verdict on them:
 * the reason, the drop flag and the computed offset. reply() makes a good packet, with() and
 * flipped() change one byte of a copy, and judge() passes it on with a fixed nonce and fixed local
 * send and receive times, so no network or real clock takes part. The last test collects an answer
 * from a stream in pieces.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "timeproto/reply.h"

namespace pendulark {
namespace {

constexpr uint64_t nonce = 0x0123456789ABCDEFULL;
// Local clock readings around the exchange: 2026-12-21 00:00:00 UTC and 2 ms later.
constexpr uint32_t nowSeconds = 3975264000u;
const FileTime t1 = fileTimeFromSeconds(nowSeconds);
const FileTime t4 = t1 + 20000;

void put32(std::string& s, size_t at, uint32_t v) {
    // Stores the high byte first, the order of NTP fields; the shift runs 24, 16, 8, 0.
    for (int i = 0; i < 4; ++i) s[at + static_cast<size_t>(i)] = static_cast<char>(v >> (24 - 8 * i));
}

// A good reply to our request: the server's clock runs offsetSeconds (+ half a second) ahead.
std::string reply(uint32_t offsetSeconds = 0) {
    std::string r(48, '\0');
    r[0] = 0x24;  // leap 0, version 4, server
    r[1] = 2;
    // The origin field at 24 must echo the transmit field of the request, where buildSntpRequest
    // puts the nonce. The receive time follows at 32 and the transmit time at 40; a fraction of
    // 0x80000000 is half a second.
    put32(r, 24, static_cast<uint32_t>(nonce >> 32));
    put32(r, 28, static_cast<uint32_t>(nonce));
    put32(r, 32, nowSeconds + offsetSeconds);
    put32(r, 36, 0x80000000u);
    put32(r, 40, nowSeconds + offsetSeconds);
    put32(r, 44, 0x80000000u);
    return r;
}

std::string with(std::string r, size_t at, char v) {
    r[at] = v;
    return r;
}

// Bits flipped: a byte that differs from what was there, whatever that was.
std::string flipped(std::string r, size_t at, unsigned char bits) {
    // XOR with a nonzero mask changes the byte in every case, whereas a fixed value could happen
    // to equal what was there and leave the reply good.
    r[at] = static_cast<char>(static_cast<unsigned char>(r[at]) ^ bits);
    return r;
}

SntpVerdict judge(const std::string& r, const DateRange& range = {}) {
    return judgeSntpReply(reinterpret_cast<const unsigned char*>(r.data()), r.size(), nonce, t1, t4, range);
}

TEST(SntpReply, Verdicts) {
    // Stratum 0 marks the kiss. Leap 3 by itself reads as unsynchronised, so the expected
    // kissOfDeath shows that the kiss takes precedence.
    std::string kiss = with(with(reply(), 1, 0), 0, static_cast<char>(0xE4));  // leap 3 as well
    kiss.replace(12, 4, "RATE");
    // The seconds become 0 but the half-second fraction stays: the reason is the same as for an
    // all-zero stamp, yet the reply is not marked for dropping.
    std::string zeroSeconds = reply();
    put32(zeroSeconds, 40, 0);
    std::string zeroTransmit = zeroSeconds;
    put32(zeroTransmit, 44, 0);
    struct Case {
        const char* name;
        std::string bytes;
        QueryReason reason;
        bool drop;
    } cases[] = {
        {"good", reply(), QueryReason::ok, false},
        {"short", reply().substr(0, 47), QueryReason::wrongSize, true},
        {"long", reply() + "x", QueryReason::wrongSize, true},
        {"empty", "", QueryReason::wrongSize, true},
        {"wrong origin", flipped(reply(), 31, 0x01), QueryReason::wrongOrigin, true},
        {"client mode", with(reply(), 0, 0x23), QueryReason::notServer, true},
        {"broadcast mode", with(reply(), 0, 0x25), QueryReason::notServer, true},
        {"leap 3", with(reply(), 0, static_cast<char>(0xE4)), QueryReason::unsynchronised, true},
        {"leap 1 is fine", with(reply(), 0, 0x64), QueryReason::ok, false},
        {"kiss-o'-death", kiss, QueryReason::kissOfDeath, false},
        {"stratum 15", with(reply(), 1, 15), QueryReason::ok, false},
        {"stratum 16", with(reply(), 1, 16), QueryReason::badStratum, true},
        {"stratum 255", with(reply(), 1, static_cast<char>(255)), QueryReason::badStratum, true},
        {"zero transmit", zeroTransmit, QueryReason::zeroTransmit, true},
        {"zero transmit seconds", zeroSeconds, QueryReason::zeroTransmit, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SntpVerdict v = judge(c.bytes);
        EXPECT_EQ(v.reason, c.reason);
        EXPECT_EQ(v.drop, c.drop);
    }
    // The four code bytes have no terminator in the packet, and EXPECT_STREQ needs one, so the
    // verdict has to supply it.
    EXPECT_STREQ(judge(kiss).kissCode, "RATE");
}

TEST(SntpReply, OffsetOfAGoodReply) {
    // The server is half a second ahead at both stamps; the exchange took 2 ms.
    SntpVerdict v = judge(reply());
    ASSERT_EQ(v.reason, QueryReason::ok);
    EXPECT_EQ(v.transmitSeconds, nowSeconds);
    // Half the sum of the two legs: 0.5 s on the way out and 0.5 s - 2 ms on the way back give 0.5
    // s - 1 ms, or 4990000 units.
    EXPECT_EQ(v.offsetUnits, 5000000 - 10000);
    EXPECT_EQ(v.sntpOffset, (5000000 - 10000) * offsetScale);
    // Twenty days ahead: exact to the 100 ns.
    v = judge(reply(1728000));
    ASSERT_EQ(v.reason, QueryReason::ok);
    EXPECT_EQ(v.offsetUnits, 1728000LL * 10000000 + 5000000 - 10000);
}

TEST(SntpReply, DateRange) {
    const FileTime server = fileTimeFromSeconds(nowSeconds);
    // The bounds are built from upper words, whose unit is 2^32 times 100 ns, about 429.5 s, so
    // ten units are some 72 minutes to either side.
    DateRange range{true, makeFileTime(0, upperWord(server) - 10), makeFileTime(0, upperWord(server) + 10)};
    EXPECT_EQ(judge(reply(), range).reason, QueryReason::ok);
    range.high = makeFileTime(0, upperWord(server) - 1);
    SntpVerdict v = judge(reply(), range);
    EXPECT_EQ(v.reason, QueryReason::outsideRange);
    EXPECT_FALSE(v.drop);
    EXPECT_EQ(v.transmitSeconds, nowSeconds);  // still known, for the caller's own test
    range.enabled = false;
    EXPECT_EQ(judge(reply(), range).reason, QueryReason::ok);
}

TEST(SntpReply, AboutSixtyEightYearsOffIsRefusedWithoutOverflow) {
    // The fixed-point form holds about ±68.1 years; beyond it the offset cannot be
    // represented. Both sides of the edge, ahead and behind.
    constexpr uint32_t year = 31556952;  // seconds in a mean Gregorian year
    // A quarter of a year past 68 crosses the edge: INT64_MAX / 429 is about 2.15e16 units, or
    // 68.13 years.
    struct Case {
        // Positive means that the server is ahead, so the local clock is moved back by this much;
        // a negative value moves it forward through unsigned wrap-around.
        int64_t offsetSeconds;
        QueryReason reason;
    } cases[] = {
        {68LL * year, QueryReason::ok},
        {-68LL * year, QueryReason::ok},
        {68LL * year + year / 4, QueryReason::offsetTooLarge},
        {-(68LL * year + year / 4), QueryReason::offsetTooLarge},
        {100LL * year, QueryReason::offsetTooLarge},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offsetSeconds);
        // The local clock is set off instead of the server, so that the era rule of
        // the 32-bit seconds field plays no part.
        const FileTime local = t1 - static_cast<uint64_t>(c.offsetSeconds * static_cast<int64_t>(unitsPerSecond));
        std::string r = reply();
        SntpVerdict v = judgeSntpReply(reinterpret_cast<const unsigned char*>(r.data()), r.size(), nonce, local,
                                       local + 20000, DateRange{});
        EXPECT_EQ(v.reason, c.reason);
        if (c.reason == QueryReason::ok) {
            EXPECT_EQ(v.offsetUnits, c.offsetSeconds * 10000000 + 5000000 - 10000);
            EXPECT_EQ(v.sntpOffset, v.offsetUnits * offsetScale);
        }
    }
}

TEST(SntpReply, RequestCarriesTheNonce) {
    unsigned char request[sntpPacketSize];
    // Junk goes in first, so that a byte buildSntpRequest leaves unwritten shows up as 0xAA.
    std::memset(request, 0xAA, sizeof request);
    buildSntpRequest(nonce, request);
    // Leap 0, version 3, mode 3 (client).
    EXPECT_EQ(request[0], 0x1B);
    for (size_t i = 1; i < 40; ++i) EXPECT_EQ(request[i], 0) << i;
    EXPECT_EQ(request[40], 0x01);
    EXPECT_EQ(request[47], 0xEF);
}

TEST(Rfc868Reply, Verdicts) {
    auto judge868 = [](const std::string& b, DateRange range = {}) {
        return judgeRfc868Reply(reinterpret_cast<const unsigned char*>(b.data()), b.size(), range);
    };
    EXPECT_EQ(judge868(std::string("\xE8\x77\x48\x7B", 4)).reason, QueryReason::ok);
    EXPECT_EQ(judge868(std::string("\xE8\x77\x48\x7B", 4)).seconds, 0xE877487Bu);
    EXPECT_EQ(judge868(std::string(4, '\0')).reason, QueryReason::zeroTransmit);
    EXPECT_EQ(judge868(std::string("\xE8\x77", 2)).reason, QueryReason::wrongSize);
    EXPECT_EQ(judge868("").reason, QueryReason::wrongSize);
    const FileTime f = fileTimeFromSeconds(0xE877487Bu);
    DateRange range{true, makeFileTime(0, upperWord(f) - 10), makeFileTime(0, upperWord(f) - 1)};
    EXPECT_EQ(judge868(std::string("\xE8\x77\x48\x7B", 4), range).reason, QueryReason::outsideRange);
}

TEST(Rfc868Reply, StreamInPieces) {
    const unsigned char bytes[] = {0xE8, 0x77, 0x48, 0x7B, 0x99};
    // With pieces of 3 the second feed is offered 2 bytes and takes 1, which completes the four;
    // the fifth byte stays with the caller however the input is split.
    for (size_t piece : {1u, 2u, 3u, 4u, 5u}) {
        SCOPED_TRACE(piece);
        Rfc868Stream s;
        size_t at = 0;
        while (!s.complete() && at < sizeof bytes) at += s.feed(bytes + at, std::min(piece, sizeof bytes - at));
        EXPECT_TRUE(s.complete());
        EXPECT_EQ(at, 4u);  // nothing beyond the four bytes is taken
        EXPECT_EQ(judgeRfc868Reply(s.bytes, s.have, {}).seconds, 0xE877487Bu);
    }
    Rfc868Stream s;
    EXPECT_EQ(s.feed(bytes, 0), 0u);
    EXPECT_EQ(s.feed(bytes, 2), 2u);
    EXPECT_FALSE(s.complete());
    // Only 2 bytes have been collected, so a stream that ends early fails on its size and is not
    // read as a time.
    EXPECT_EQ(judgeRfc868Reply(s.bytes, s.have, {}).reason, QueryReason::wrongSize);
}

}  // namespace
}  // namespace pendulark
