// Small time servers on loopback for the tests: each answers in one chosen way,
// serves a bounded number of requests and stops by itself when destroyed.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/handles.h"

namespace pendulark::test {

// RFC-868 over TCP. The behaviour gets the connected socket.
class TcpServer {
public:
    using Behaviour = std::function<void(int fd)>;
    explicit TcpServer(Behaviour b, const char* address = "127.0.0.1", uint16_t port = 0);
    ~TcpServer();
    uint16_t port() const { return port_; }
    int connections() const { return connections_; }

    // Ready-made behaviours.
    static Behaviour sendBytes(std::vector<uint8_t> bytes, int pieceDelayMs = 0, size_t pieceSize = 0);
    static Behaviour sendSeconds(uint32_t seconds);
    static Behaviour silent();      // accepts and never sends, until the client goes
    static Behaviour reset();       // closes with a reset at once

private:
    int listenFd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::thread thread_;
};

// SNTP over UDP. The behaviour gets the request and returns the datagrams to send.
class UdpServer {
public:
    using Behaviour = std::function<std::vector<std::string>(const std::string& request)>;
    explicit UdpServer(Behaviour b, const char* address = "127.0.0.1", uint16_t port = 0);
    ~UdpServer();
    uint16_t port() const { return port_; }
    int requests() const { return requests_; }

    // A correct reply from a clock that runs shiftNs ahead of this machine's.
    static std::string goodReply(const std::string& request, int64_t shiftNs, uint8_t stratum = 2);
    static Behaviour correct(int64_t shiftNs = 0);
    // A kiss-o'-death with the four-letter code: a failure at once, with no ICMP,
    // which the kernel rate-limits machine-wide, behind it.
    static Behaviour kiss(const char* code = "DENY");

private:
    int fd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    std::thread thread_;
};

// The kernel switches arrival stamps on a moment after the first socket asks
// (until then datagrams carry none). Holds a stamping socket open for its life and
// waits, at most a second, until its own datagrams carry stamps.
class KernelStampsOn {
public:
    KernelStampsOn();
    bool on() const { return on_; }

private:
    Socket a_, b_;
    bool on_ = false;
};

// NTP timestamp (seconds since 1900, fraction) of the real clock shifted by shiftNs.
void ntpNow(int64_t shiftNs, uint32_t& seconds, uint32_t& fraction);
uint32_t rfc868Now();
// A TCP port on 127.0.0.1 that nothing listens on right now.
uint16_t freePort();
// A TCP connection to 127.0.0.1:port, or -1.
int connectLoopback(uint16_t port);
void putBe32(std::string& s, size_t at, uint32_t v);

}  // namespace pendulark::test
