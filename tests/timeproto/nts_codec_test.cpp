/*
 * Checks the byte formats of Network Time Security: the key-establishment records, and the
 * extension fields that travel behind the 48-byte NTP header. Small builders join records into
 * byte strings for parseKeResponse; the field tests write with appendField and authenticatorBody
 * and read back with parseFields and parseAuthenticator. Sizes and bytes are spelled out as
 * literals, so a change in the wire layout shows up here.
 */
#include <gtest/gtest.h>

#include "timeproto/nts.h"

namespace pendulark::nts {
namespace {

// Packs one record: a 16-bit type whose top bit is the critical flag, a 16-bit body length, both
// high byte first, then the body. Type 4 with the body {0, 15} becomes 80 04 00 02 00 0F. The
// length bytes hold at most 65535.
Bytes record(uint16_t type, const Bytes& body, bool isCritical = true) {
    Bytes r{static_cast<uint8_t>((type >> 8) | (isCritical ? 0x80 : 0)), static_cast<uint8_t>(type),
            static_cast<uint8_t>(body.size() >> 8), static_cast<uint8_t>(body.size())};
    r.insert(r.end(), body.begin(), body.end());
    return r;
}

Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Protocol 0 is NTPv4 and algorithm 15 is AEAD_AES_SIV_CMAC_256, the pair that keRequest asks for.
// The tables below vary answers built around these four records.
const Bytes ntp = record(recordNextProtocol, {0, 0});
const Bytes siv = record(recordAead, {0, 15});
const Bytes cookie = record(recordCookie, {1, 2, 3, 4, 5});
const Bytes endRecord = record(recordEnd, {});

TEST(NtsCodec, TheRequestAsksForNtpv4AndSivCmac) {
    EXPECT_EQ(keRequest(), (Bytes{0x80, 1, 0, 2, 0, 0, 0x80, 4, 0, 2, 0, 15, 0x80, 0, 0, 0}));
}

// An answer cut short is incomplete, since more bytes may still finish it, and is kept apart from
// malformed, where the records present already break a rule. A well-formed answer that names
// another protocol or algorithm is refused.
TEST(NtsCodec, KeyEstablishmentResponses) {
    const struct {
        const char* what;
        Bytes bytes;
        KeParse status;
    } cases[] = {
        {"agreed, a cookie", join({ntp, siv, cookie, endRecord}), KeParse::ok},
        {"no end yet", join({ntp, siv, cookie}), KeParse::incomplete},
        {"half a header", join({ntp, siv, cookie, {0x80}}), KeParse::incomplete},
        {"agreed, no cookie", join({ntp, siv, endRecord}), KeParse::noCookies},
        {"an error", join({record(recordError, {0, 1}), endRecord}), KeParse::refused},
        {"another protocol", join({record(recordNextProtocol, {0, 1}), siv, cookie, endRecord}), KeParse::refused},
        {"no protocol", join({record(recordNextProtocol, {}), siv, endRecord}), KeParse::refused},
        {"another algorithm", join({ntp, record(recordAead, {0, 30}), cookie, endRecord}), KeParse::refused},
        {"no algorithm", join({ntp, cookie, endRecord}), KeParse::malformed},
        {"protocol twice", join({ntp, ntp, siv, cookie, endRecord}), KeParse::malformed},
        {"odd protocol list", join({record(recordNextProtocol, {0}), siv, cookie, endRecord}), KeParse::malformed},
        {"unknown critical", join({ntp, siv, record(0x4321, {1}), cookie, endRecord}), KeParse::malformed},
        {"unknown, not critical", join({ntp, siv, record(0x4321, {1}, false), cookie, endRecord}), KeParse::ok},
        // No warning code is registered, and one not understood is an error.
        {"a warning", join({ntp, siv, record(recordWarning, {0, 9}), cookie, endRecord}), KeParse::refused},
        {"a short warning", join({ntp, siv, record(recordWarning, {9}), cookie, endRecord}), KeParse::malformed},
        {"error code 0", join({record(recordError, {0, 0}), endRecord}), KeParse::refused},
        {"end with a body", join({ntp, siv, cookie, record(recordEnd, {0})}), KeParse::malformed},
        {"empty cookie", join({ntp, siv, record(recordCookie, {}), endRecord}), KeParse::malformed},
        {"port zero", join({ntp, siv, cookie, record(recordPort, {0, 0}), endRecord}), KeParse::malformed},
        {"blank in server", join({ntp, siv, cookie, record(recordServer, {'a', ' ', 'b'}), endRecord}),
         KeParse::malformed},
    };
    for (const auto& c : cases) EXPECT_EQ(parseKeResponse(c.bytes.data(), c.bytes.size()).status, c.status) << c.what;
}

TEST(NtsCodec, ErrorAndWarningCodesAreKeptAsSent) {
    const struct {
        Bytes bytes;
        bool error, warning;
        uint16_t code;
    } cases[] = {
        {join({record(recordError, {0, 0}), endRecord}), true, false, 0},
        {join({record(recordError, {0xFF, 0xFF}), endRecord}), true, false, 0xFFFF},
        {join({ntp, siv, record(recordWarning, {0, 0}), cookie, endRecord}), false, true, 0},
        {join({ntp, siv, record(recordWarning, {1, 2}), cookie, endRecord}), false, true, 0x102},
    };
    for (const auto& c : cases) {
        KeResponse r = parseKeResponse(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(r.status, KeParse::refused);
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(r.warning, c.warning);
        // Only the code that belongs to the record sent is compared; the body {1, 2} reads high
        // byte first as 0x102.
        EXPECT_EQ(c.error ? r.errorCode : r.warningCode, c.code);
    }
}

TEST(NtsCodec, ServerPortAndCookiesAreTaken) {
    Bytes many;
    // Ten cookies with the bodies 0 to 9 are more than maxCookies, so the limit is reached, and
    // cookies[7] shows that the first ones are kept in order.
    for (int i = 0; i < 10; ++i) many = join({many, record(recordCookie, {static_cast<uint8_t>(i)})});
    Bytes b = join({ntp, siv, record(recordServer, {'n', 't', 'p', '.', 'x'}), record(recordPort, {0x1F, 0x90}), many,
                    endRecord, {9, 9}});
    KeResponse r = parseKeResponse(b.data(), b.size());
    ASSERT_EQ(r.status, KeParse::ok);
    EXPECT_EQ(r.server, "ntp.x");
    EXPECT_EQ(r.port, 8080);
    ASSERT_EQ(r.cookies.size(), maxCookies);  // the rest are not kept
    EXPECT_EQ(r.cookies[7], Bytes{7});
    EXPECT_EQ(r.used, b.size() - 2);  // what follows the end is not ours
}

TEST(NtsCodec, ExporterContextNamesProtocolAlgorithmAndDirection) {
    // Two bytes of protocol, two of algorithm, then one for the direction: 0 for client to server,
    // 1 for server to client. Both ends must use the same bytes, or their keys differ.
    EXPECT_EQ(exporterContext(false), (Bytes{0, 0, 0, 15, 0}));
    EXPECT_EQ(exporterContext(true), (Bytes{0, 0, 0, 15, 1}));
}

TEST(NtsCodec, FieldsArePaddedAndParsedBack) {
    Bytes p(48, 0);
    const uint8_t five[5] = {1, 2, 3, 4, 5}, thirteen[13] = {};
    appendField(p, fieldUniqueId, five, sizeof five);  // to the 16-byte minimum
    appendField(p, fieldCookie, thirteen, sizeof thirteen);  // to a multiple of four
    const Bytes auth = authenticatorBody(five, 5, thirteen, 13);
    // Two 2-byte lengths, then the nonce padded from 5 to 8 and the ciphertext from 13 to 16.
    EXPECT_EQ(auth.size(), 4u + 8 + 16);
    appendField(p, fieldAuthenticator, auth.data(), auth.size());
    // Five bytes plus the 4-byte header make 9, raised to 16; thirteen plus 4 make 17, padded to
    // 20; the 28-byte authenticator body plus 4 makes 32.
    ASSERT_EQ(p.size(), 48u + 16 + 20 + 32);
    std::vector<Field> f;
    ASSERT_TRUE(parseFields(p.data(), p.size(), 48, f));
    ASSERT_EQ(f.size(), 3u);
    EXPECT_EQ(f[0].type, fieldUniqueId);
    EXPECT_EQ(f[0].size, 12u);
    EXPECT_EQ(f[1].offset, 64u);
    Authenticator a;
    ASSERT_TRUE(parseAuthenticator(f[2], a));
    // The true lengths come back, not the padded ones, and cipher points into the field's own
    // body, past 4 length bytes and 8 bytes of padded nonce.
    EXPECT_EQ(a.nonceSize, 5u);
    EXPECT_EQ(a.cipherSize, 13u);
    EXPECT_EQ(a.cipher, f[2].body + 12);
}

TEST(NtsCodec, FieldsThatDoNotTileThePacketAreRefused) {
    // Each tail follows a 48-byte header. A field's length counts its own 4 header bytes, so 4 is
    // the smallest that moves the walk forward, while 0 would leave it standing still.
    const struct {
        const char* what;
        Bytes tail;
        bool ok;
    } cases[] = {
        {"none", {}, true},
        {"a short header", {1, 4, 0}, false},
        {"length 0", {1, 4, 0, 0}, false},
        {"length not a multiple of four", {1, 4, 0, 6, 0, 0}, false},
        {"past the end", {1, 4, 0, 12, 0, 0, 0, 0}, false},
        {"just the header", {1, 4, 0, 4}, true},
    };
    for (const auto& c : cases) {
        Bytes p(48, 0);
        p.insert(p.end(), c.tail.begin(), c.tail.end());
        std::vector<Field> f;
        EXPECT_EQ(parseFields(p.data(), p.size(), 48, f), c.ok) << c.what;
    }
    Field tooLong{fieldAuthenticator, 0, 8, nullptr};
    // Claims 16 bytes of nonce and 16 of ciphertext where only 4 bytes follow the two lengths.
    const uint8_t body[8] = {0, 16, 0, 16};
    tooLong.body = body;
    Authenticator a;
    EXPECT_FALSE(parseAuthenticator(tooLong, a));
}

}  // namespace
}  // namespace pendulark::nts
