// Authenticated time: a key establishment over TLS gives two keys and a few
// cookies; each NTP request then spends one cookie and asks for a new one, and
// only a reply that authenticates under the server's key is used.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>

#include "timeproto/nts.h"

namespace pendulark {

struct Engine;
struct Run;

struct NtsServer {
    uint8_t c2s[nts::keySize] = {}, s2c[nts::keySize] = {};
    std::deque<nts::Bytes> cookies;
    std::string ntpHost;  // the server record's name, else the key establishment's address
    uint16_t ntpPort = 0; // 0: the engine's NTP port
    bool renew = false;   // a NAK came and no authentic reply: establish keys before the next query
};

// Each server by its key-establishment host and port.
struct NtsJar {
    std::mutex m;
    std::map<std::string, NtsServer> servers;
};

// The trust file beside the settings: certificates trusted beside the system's.
inline constexpr char ntsTrustFileName[] = "NtsTrust.pem";

void exchangeNts(Run& q, const std::string& host, uint16_t port);

inline constexpr size_t ntsUniqueIdSize = 32;
enum class NtsReply { junk, nak, forged, authentic };
// One datagram for the request with the unique identifier uid (ntsUniqueIdSize
// bytes): junk (not for it), a NAK, a forgery, or the authentic reply, whose new
// cookies then go to s.
NtsReply judgeNts(const uint8_t* data, size_t size, const uint8_t* uid, NtsServer& s);

// Cookies kept for a server now (0 when it has none or is unknown).
size_t ntsCookiesKept(Engine& e, const std::string& host, uint16_t port);

}  // namespace pendulark
