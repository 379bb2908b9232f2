// The addresses of platform/net.h over the socket calls both systems share
// (inet_pton, inet_ntop and the sockaddr records).
#include "platform/net.h"

#include <cstring>
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

namespace pendulark {

// setPort and addressText view storage in place as a sockaddr record, so it needs that record's
// room and alignment.
static_assert(sizeof(NetAddress{}.storage) >= sizeof(sockaddr_storage) &&
                  alignof(NetAddress) >= alignof(sockaddr_storage),
              "a NetAddress holds any socket address");

// Numeric text only, with no name lookup; on false, out keeps its old value. The port stays 0
// until setPort fills it in.
bool Net::parseLiteral(const std::string& text, NetAddress& out, bool allowV6) {
    auto store = [&out](const auto& sa, int family) {
        // Clears a previous address first: a 16-byte IPv4 record would overwrite only part of a
        // 28-byte IPv6 one.
        out = NetAddress{};
        std::memcpy(&out.storage, &sa, sizeof sa);
        out.length = sizeof sa;
        out.family = family;
        return true;
    };
    sockaddr_in v4{};
    if (::inet_pton(AF_INET, text.c_str(), &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        return store(v4, AF_INET);
    }
    sockaddr_in6 v6{};
    if (allowV6 && ::inet_pton(AF_INET6, text.c_str(), &v6.sin6_addr) == 1) {
        v6.sin6_family = AF_INET6;
        return store(v6, AF_INET6);
    }
    return false;
}

void Net::setPort(NetAddress& a, uint16_t port) {
    // The record holds the port in network byte order: 123 (0x007B) is stored as bytes 00 7B.
    // Other families are left unchanged.
    if (a.family == AF_INET) reinterpret_cast<sockaddr_in*>(&a.storage)->sin_port = htons(port);
    else if (a.family == AF_INET6) reinterpret_cast<sockaddr_in6*>(&a.storage)->sin6_port = htons(port);
}

std::string Net::addressText(const NetAddress& a) {
    // Zeroed, so an address of neither family yields an empty string.
    char buf[INET6_ADDRSTRLEN] = {};
    if (a.family == AF_INET)
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&a.storage)->sin_addr, buf, sizeof buf);
    else if (a.family == AF_INET6)
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&a.storage)->sin6_addr, buf, sizeof buf);
    return buf;
}

}  // namespace pendulark
