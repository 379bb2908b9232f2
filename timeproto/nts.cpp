/*
 * Builds and reads the byte strings of authenticated NTP, all numbers high byte first. On the
 * key-establishment side, keRequest writes the client's offer and parseKeResponse turns the reply
 * into a status plus cookies, server and port. On the packet side, appendField and
 * authenticatorBody write padded extension fields; parseFields splits a buffer back into fields,
 * and parseAuthenticator splits the body of one of those. No state is kept between calls, and the
 * parsed fields point into the caller's buffer, which must outlive them.
 */
#include "timeproto/nts.h"

namespace pendulark::nts {

namespace {
constexpr uint16_t critical = 0x8000;

void put16(Bytes& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}
uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

void putRecord(Bytes& b, uint16_t type, const Bytes& body) {
    // Each record sent carries the critical bit, so type 4 goes out as 0x8004; parseKeResponse
    // masks it off again.
    put16(b, static_cast<uint16_t>(type | critical));
    put16(b, static_cast<uint16_t>(body.size()));
    b.insert(b.end(), body.begin(), body.end());
}

// Rounds up to a multiple of four: 5 gives 8, while 8 stays 8.
size_t padded(size_t n) { return (n + 3) & ~size_t{3}; }

// A host name or address as a server record may give it: printable, no blanks.
bool plausibleHost(const uint8_t* p, size_t n) {
    if (n == 0 || n > 255) return false;
    for (size_t i = 0; i < n; ++i)
        if (p[i] <= ' ' || p[i] >= 0x7F) return false;
    return true;
}
}  // namespace

Bytes keRequest() {
    Bytes b;
    putRecord(b, recordNextProtocol, {0, static_cast<uint8_t>(protocolNtpv4)});
    putRecord(b, recordAead, {0, static_cast<uint8_t>(aeadSivCmac256)});
    putRecord(b, recordEnd, {});
    return b;
}

KeResponse parseKeResponse(const uint8_t* d, size_t size) {
    KeResponse r;
    // A failed choice is only remembered here, since the verdict of refused waits for the end
    // record; malformed records return at once.
    bool protocolSeen = false, aeadSeen = false, agreed = true;
    auto end = [&](KeParse s) {
        r.status = s;
        return r;
    };
    size_t at = 0;
    while (size - at >= 4) {
        const uint16_t head = get16(d + at), length = get16(d + at + 2);
        const uint16_t type = head & 0x7FFF;
        // Leaves the loop for the incomplete status; the caller parses again from the first byte
        // once more has arrived.
        if (size - at - 4 < length) break;  // the body is not all here yet
        const uint8_t* body = d + at + 4;
        at += 4 + size_t{length};
        switch (type) {
            case recordEnd:
                if (length != 0) return end(KeParse::malformed);
                r.used = at;
                // Tested before the missing-choice check, so a reply with just an error record and
                // an end counts as refused, not malformed.
                if (!agreed || r.error || r.warning) return end(KeParse::refused);
                if (!protocolSeen || !aeadSeen) return end(KeParse::malformed);
                return end(r.cookies.empty() ? KeParse::noCookies : KeParse::ok);
            case recordNextProtocol:
                // Exactly one, and ours; an empty list says the server speaks none of ours.
                if (protocolSeen || length % 2) return end(KeParse::malformed);
                protocolSeen = true;
                if (length != 2 || get16(body) != protocolNtpv4) agreed = false;
                break;
            case recordError:
                if (length != 2) return end(KeParse::malformed);
                r.error = true;
                r.errorCode = get16(body);
                break;
            case recordWarning:
                if (length != 2) return end(KeParse::malformed);
                r.warning = true;
                r.warningCode = get16(body);
                break;
            case recordAead:
                if (aeadSeen || length % 2) return end(KeParse::malformed);
                aeadSeen = true;
                if (length != 2 || get16(body) != aeadSivCmac256) agreed = false;
                break;
            case recordCookie:
                if (length == 0 || length > maxCookieSize) return end(KeParse::malformed);
                // Cookies beyond maxCookies are dropped without failing the reply, though their
                // length is still checked.
                if (r.cookies.size() < maxCookies) r.cookies.emplace_back(body, body + length);
                break;
            case recordServer:
                // A non-empty server marks a repeat, which works because plausibleHost rejects an
                // empty name.
                if (!r.server.empty() || !plausibleHost(body, length)) return end(KeParse::malformed);
                r.server.assign(reinterpret_cast<const char*>(body), length);
                break;
            case recordPort:
                if (length != 2 || r.port) return end(KeParse::malformed);
                r.port = get16(body);
                // Zero must be rejected, as r.port == 0 also means that no port record has come
                // yet.
                if (r.port == 0) return end(KeParse::malformed);
                break;
            default:
                // An unknown record without the critical bit is skipped; at already stands past
                // it.
                if (head & critical) return end(KeParse::malformed);
                break;
        }
    }
    return end(KeParse::incomplete);
}

// Gives five bytes, 00 00 00 0F and then 01 or 00, so the two directions get different contexts.
Bytes exporterContext(bool serverToClient) {
    Bytes c;
    put16(c, protocolNtpv4);
    put16(c, aeadSivCmac256);
    c.push_back(serverToClient ? 1 : 0);
    return c;
}

void appendField(Bytes& p, uint16_t type, const uint8_t* body, size_t size) {
    // The total includes the 4-byte header: a 5-byte body makes 9, padded to 12, raised to 16,
    // with 7 zeros after the body.
    size_t total = padded(4 + size);
    if (total < 16) total = 16;
    put16(p, type);
    put16(p, static_cast<uint16_t>(total));
    if (size) p.insert(p.end(), body, body + size);
    p.insert(p.end(), total - 4 - size, 0);
}

Bytes authenticatorBody(const uint8_t* nonce, size_t nonceSize, const uint8_t* cipher, size_t cipherSize) {
    Bytes b;
    // The sizes written are those before padding, which lets parseAuthenticator leave the zeros
    // out.
    put16(b, static_cast<uint16_t>(nonceSize));
    put16(b, static_cast<uint16_t>(cipherSize));
    b.insert(b.end(), nonce, nonce + nonceSize);
    b.insert(b.end(), padded(nonceSize) - nonceSize, 0);
    b.insert(b.end(), cipher, cipher + cipherSize);
    b.insert(b.end(), padded(cipherSize) - cipherSize, 0);
    return b;
}

bool parseFields(const uint8_t* d, size_t size, size_t from, std::vector<Field>& out) {
    out.clear();
    size_t at = from;
    while (at < size) {
        if (size - at < 4) return false;
        const uint16_t length = get16(d + at + 2);
        // The length counts its own header, so refusing less than 4 also keeps the loop moving
        // forward. On false, out still holds the fields read before the bad one.
        if (length < 4 || length % 4 || length > size - at) return false;
        out.push_back(Field{get16(d + at), at, size_t{length} - 4, d + at + 4});
        at += length;
    }
    // Also false when from lies beyond size, as the loop then never runs.
    return at == size;
}

bool parseAuthenticator(const Field& f, Authenticator& a) {
    if (f.size < 4) return false;
    const size_t nonceSize = get16(f.body), cipherSize = get16(f.body + 2);
    const size_t need = 4 + padded(nonceSize) + padded(cipherSize);
    // A nonce of 16 and a cipher of 18 need 4 + 16 + 20 = 40 bytes. A longer body is accepted and
    // its rest ignored; on failure a is left untouched.
    if (need > f.size) return false;
    a.nonce = f.body + 4;
    a.nonceSize = nonceSize;
    a.cipher = f.body + 4 + padded(nonceSize);
    a.cipherSize = cipherSize;
    return true;
}

}  // namespace pendulark::nts
