// The messages of authenticated NTP: the key-establishment records spoken over
// TLS, and the extension fields of the NTPv4 packet that carry the cookie and
// the authenticator. Pure codecs; the exchange does the talking and the crypto.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pendulark::nts {

using Bytes = std::vector<uint8_t>;

inline constexpr char alpn[] = "ntske/1";
inline constexpr char exporterLabel[] = "EXPORTER-network-time-security";
inline constexpr uint16_t defaultKePort = 4460;
inline constexpr uint16_t protocolNtpv4 = 0;
inline constexpr uint16_t aeadSivCmac256 = 15;
inline constexpr size_t keySize = 32;
inline constexpr size_t maxCookies = 8;
inline constexpr size_t maxCookieSize = 1024;
inline constexpr size_t maxKeResponse = 65536;

// Key-establishment record types.
enum : uint16_t {
    recordEnd = 0,
    recordNextProtocol = 1,
    recordError = 2,
    recordWarning = 3,
    recordAead = 4,
    recordCookie = 5,
    recordServer = 6,
    recordPort = 7,
};

// Extension-field types of the NTP packet.
enum : uint16_t {
    fieldUniqueId = 0x0104,
    fieldCookie = 0x0204,
    fieldPlaceholder = 0x0304,
    fieldAuthenticator = 0x0404,
};

// The client's request: NTPv4, AES-SIV-CMAC-256, end.
Bytes keRequest();

enum class KeParse {
    incomplete,  // more bytes are needed before the end record
    ok,          // complete, with both choices and at least one cookie
    noCookies,   // complete and agreed, but without a cookie
    refused,     // the server sent an error or warning record, or agreed nothing of ours
    malformed,   // a record that breaks the rules (or an unknown critical one)
};

struct KeResponse {
    KeParse status = KeParse::incomplete;
    std::vector<Bytes> cookies;
    std::string server;  // empty: the key-establishment host
    uint16_t port = 0;   // 0: not given
    bool error = false;    // an error record came; errorCode is its code (0 is a code too)
    uint16_t errorCode = 0;
    bool warning = false;  // a warning record: none is registered, so none is understood
    uint16_t warningCode = 0;
    size_t used = 0;     // bytes up to and with the end record
};

// The records received so far (all from the first byte).
KeResponse parseKeResponse(const uint8_t* data, size_t size);

// The exporter context for a key: protocol, algorithm and direction.
Bytes exporterContext(bool serverToClient);

// Appends one extension field, its body padded with zeros to a multiple of four
// and to the 16-byte minimum.
void appendField(Bytes& packet, uint16_t type, const uint8_t* body, size_t size);
// The authenticator field's body around a cipher text.
Bytes authenticatorBody(const uint8_t* nonce, size_t nonceSize, const uint8_t* cipher, size_t cipherSize);

struct Field {
    uint16_t type = 0;
    size_t offset = 0;  // of the field's header in the buffer
    size_t size = 0;    // of the body
    const uint8_t* body = nullptr;
};

// The extension fields of buffer from `from` on; false when they do not tile
// it exactly (a length below 4 or not a multiple of 4, or past the end).
bool parseFields(const uint8_t* data, size_t size, size_t from, std::vector<Field>& out);

struct Authenticator {
    const uint8_t* nonce = nullptr;
    size_t nonceSize = 0;
    const uint8_t* cipher = nullptr;
    size_t cipherSize = 0;
};
// The nonce and cipher text of an authenticator field; false when they do not fit.
bool parseAuthenticator(const Field& f, Authenticator& out);

}  // namespace pendulark::nts
