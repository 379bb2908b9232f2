/*
 * Checks the pieces that the queries build on: reading a server entry with its optional scheme,
 * host and port, the fixed table of protocols, and the SIV sealing of data. The tests call plain
 * functions with no engine or network behind them, and do not depend on each other.
 */
#include <gtest/gtest.h>
#include <cstring>

#include "platform/tls.h"
#include "sync/protocols.h"

namespace pendulark {
namespace {

// An entry with the nts scheme in either case fixes the protocol even when the rest is invalid, so
// a bad one is not mistaken for a plain host. Port 0 in a result means that none was given, which
// is why an explicit 0 is refused. Brackets are needed to add a port to an IPv6 address; without
// them the colons belong to the host.
TEST(Protocols, EntriesNameTheirProtocolByScheme) {
    const struct {
        const char* text;
        bool fixed;
        bool valid;
        const char* host;
        uint16_t port;
    } cases[] = {
        {"time.example", false, true, "time.example", 0},
        {"192.0.2.1", false, true, "192.0.2.1", 0},
        {"nts://time.example", true, true, "time.example", 0},
        {"NTS://time.example:4461", true, true, "time.example", 4461},
        {"nts://time.example/", true, true, "time.example", 0},
        {"nts://[2001:db8::1]:123", true, true, "2001:db8::1", 123},
        {"nts://[::1]", true, true, "::1", 0},
        {"nts://::1", true, true, "::1", 0},
        {"nts://", true, false, "", 0},
        {"nts://time.example:", true, false, "", 0},
        {"nts://time.example:0", true, false, "", 0},
        {"nts://time.example:65536", true, false, "", 0},
        {"nts://time.example:12a", true, false, "", 0},
        {"nts://a b", true, false, "", 0},
        {"nts://[::1", true, false, "", 0},
        {"nts://[::1]x", true, false, "", 0},
    };
    for (const auto& c : cases) {
        ServerEntry s = parseServerEntry(c.text);
        EXPECT_EQ(s.fixed != nullptr, c.fixed) << c.text;
        EXPECT_EQ(s.valid, c.valid) << c.text;
        EXPECT_EQ(s.host, c.host) << c.text;
        EXPECT_EQ(s.port, c.port) << c.text;
        EXPECT_EQ(entryFixesProtocol(c.text), c.fixed) << c.text;
    }
    EXPECT_EQ(parseServerEntry("nts://x").fixed->id, protocolNts);
}

TEST(Protocols, EachRowOnce) {
    EXPECT_STREQ(protocolRow(protocolTime).name, "RFC-868");
    EXPECT_STREQ(protocolRow(protocolSntp).name, "RFC-2030");
    EXPECT_STREQ(protocolRow(protocolNts).name, "NTS");
    EXPECT_EQ(protocolRow(protocolTime).transport, Transport::stream);
    EXPECT_EQ(protocolRow(protocolNts).transport, Transport::datagram);
    EXPECT_TRUE(protocolRow(protocolSntp).alternates);
    EXPECT_FALSE(protocolRow(protocolNts).alternates);
}

// The sealed form is longer than the plain text by the tag, and opening must fail unless key,
// nonce, associated data and sealed bytes all match.
TEST(Protocols, SivSealsAndOpensOnlyWhatWasSealed) {
    uint8_t key[sivKeySize], nonce[16];
    ASSERT_TRUE(secureRandom(key, sizeof key));
    ASSERT_TRUE(secureRandom(nonce, sizeof nonce));
    const uint8_t ad[] = "header and fields", plain[] = "cookie";
    uint8_t sealed[sizeof plain + sivTagSize], opened[sizeof plain];
    sivSeal(key, nonce, sizeof nonce, ad, sizeof ad, plain, sizeof plain, sealed);
    ASSERT_TRUE(sivOpen(key, nonce, sizeof nonce, ad, sizeof ad, sealed, sizeof sealed, opened));
    EXPECT_EQ(std::memcmp(opened, plain, sizeof plain), 0);
    // Steps of 13 bits reach different positions within the bytes: byte 0 bit 0, byte 1 bit 5,
    // byte 3 bit 2. A fresh copy keeps it to one changed bit at a time.
    for (size_t bit = 0; bit < 8 * sizeof sealed; bit += 13) {
        uint8_t changed[sizeof sealed];
        std::memcpy(changed, sealed, sizeof sealed);
        changed[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
        EXPECT_FALSE(sivOpen(key, nonce, sizeof nonce, ad, sizeof ad, changed, sizeof changed, opened)) << bit;
    }
    // Same length, last letter changed: the associated data is not encrypted but is still covered
    // by the tag.
    const uint8_t otherAd[] = "header and fielde";
    EXPECT_FALSE(sivOpen(key, nonce, sizeof nonce, otherAd, sizeof otherAd, sealed, sizeof sealed, opened));
    // Shorter than a tag: taking the tag size from this length would wrap round to a huge size_t,
    // so it must be refused first.
    EXPECT_FALSE(sivOpen(key, nonce, sizeof nonce, ad, sizeof ad, sealed, sivTagSize - 1, opened));
}

}  // namespace
}  // namespace pendulark
