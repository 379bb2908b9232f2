/*
 * Finds the table row whose exchange function runs a query, from a protocol id or from a server
 * entry. An entry starting with a known scheme gets that scheme's row, and its remainder is split
 * into host and port. Other text stays whole as the host with no fixed row, which leaves the
 * protocol to the caller.
 */
#include "sync/protocols.h"

#include <cctype>
#include <cstring>

#include "engine/engine.h"
#include "sync/exchange.h"
#include "sync/nts.h"

namespace pendulark {

namespace {
// The first row is what protocolRow returns for an unknown id, so order matters.
const ProtocolRow rows[] = {
    {protocolTime, "RFC-868", &QueryWorker::timePort, Transport::stream, true, exchangeTime},
    {protocolSntp, "RFC-2030", &QueryWorker::sntpPort, Transport::datagram, true, exchangeSntp},
    {protocolNts, "NTS", &QueryWorker::ntsKePort, Transport::datagram, false, exchangeNts},
};

// Entries that name their protocol by a scheme.
const struct {
    // Must be lower case: startsWithNoCase lowers only the entry's characters.
    const char* prefix;
    Protocol id;
} schemes[] = {{"nts://", protocolNts}};

bool startsWithNoCase(const std::string& s, const char* prefix) {
    size_t n = std::strlen(prefix);
    if (s.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
    return true;
}

// "HOST", "HOST:PORT", "[V6]" or "[V6]:PORT"; a bare IPv6 literal has no port.
bool splitHostPort(const std::string& rest, std::string& host, uint16_t& port) {
    std::string portText;
    if (!rest.empty() && rest[0] == '[') {
        size_t close = rest.find(']');
        if (close == std::string::npos) return false;
        host = rest.substr(1, close - 1);
        if (close + 1 < rest.size()) {
            if (rest[close + 1] != ':') return false;
            portText = rest.substr(close + 2);
            if (portText.empty()) return false;
        }
    } else {
        size_t colon = rest.find(':');
        // Exactly one colon marks a port: "a:123" splits, while "fe80::1" stays whole.
        if (colon != std::string::npos && rest.find(':', colon + 1) == std::string::npos) {
            host = rest.substr(0, colon);
            portText = rest.substr(colon + 1);
            if (portText.empty()) return false;
        } else {
            host = rest;
        }
    }
    if (host.empty()) return false;
    for (char c : host)
        if (static_cast<unsigned char>(c) <= ' ' || c == '/' || c == '[' || c == ']') return false;
    if (!portText.empty()) {
        // Five digits keep v at 99999 or less, so it cannot overflow before the range check.
        if (portText.size() > 5) return false;
        unsigned v = 0;
        for (char c : portText) {
            if (c < '0' || c > '9') return false;
            v = v * 10 + static_cast<unsigned>(c - '0');
        }
        // Zero is refused because a port of 0 means the protocol's own port.
        if (v == 0 || v > 65535) return false;
        port = static_cast<uint16_t>(v);
    }
    return true;
}
}  // namespace

const ProtocolRow& protocolRow(uint32_t id) {
    for (const ProtocolRow& r : rows)
        if (r.id == id) return r;
    return rows[0];
}

ServerEntry parseServerEntry(const std::string& text) {
    ServerEntry s;
    for (const auto& scheme : schemes) {
        if (!startsWithNoCase(text, scheme.prefix)) continue;
        s.fixed = &protocolRow(scheme.id);
        // A trailing slash, as URLs are often written, is no part of the host.
        std::string rest = text.substr(std::strlen(scheme.prefix));
        if (!rest.empty() && rest.back() == '/') rest.pop_back();
        s.valid = splitHostPort(rest, s.host, s.port);
        if (!s.valid) s.host.clear();
        return s;
    }
    // No port is split off here: "a:123" stays whole as the host.
    s.host = text;
    return s;
}

bool entryFixesProtocol(const std::string& text) { return parseServerEntry(text).fixed != nullptr; }

}  // namespace pendulark
