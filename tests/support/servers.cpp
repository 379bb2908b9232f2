/*
 * Runs small TCP and UDP servers on loopback, each with one thread that polls its socket, hands a
 * connection or datagram to the behaviour it was given, and goes back to polling. A thin layer of
 * socket helpers hides the differences between Winsock and POSIX. The constructors bind before
 * starting the thread, so the port is known once they return; the destructors raise the stop flag,
 * join, and only then close the socket. Both time formats sent here come from ntpNow, which counts
 * from 1900.
 */
#include "support/servers.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <thread>

#include "support/sockets.h"
#ifndef _WIN32
#include "platform/linux/linux_net.h"
#endif

namespace pendulark::test {

#ifdef _WIN32
namespace {
// Winsock under the names the servers use.
constexpr int MSG_NOSIGNAL = 0;
int acceptClient(int fd) {
    SOCKET c = ::accept(static_cast<SOCKET>(fd), nullptr, nullptr);
    return c == INVALID_SOCKET ? -1 : static_cast<int>(c);
}
}  // namespace

int newSocket(int family, int type, bool nonBlocking) {
    // Winsock has to be started before the first socket call; the static does it once, even when
    // several threads arrive together.
    static const bool started = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    if (!started) return -1;
    SOCKET s = ::socket(family, type, 0);
    if (s == INVALID_SOCKET) return -1;
    u_long on = nonBlocking ? 1 : 0;
    if (nonBlocking) ::ioctlsocket(s, FIONBIO, &on);
    return static_cast<int>(s);
}
int closeSocket(int fd) { return ::closesocket(static_cast<SOCKET>(fd)); }
bool connectUnderWay() { return ::WSAGetLastError() == WSAEWOULDBLOCK; }
int pollSockets(pollfd* p, unsigned long n, int ms) { return ::WSAPoll(p, n, ms); }
int receiveBytes(int fd, void* buf, size_t n, bool whole) {
    return ::recv(static_cast<SOCKET>(fd), static_cast<char*>(buf), static_cast<int>(n), whole ? MSG_WAITALL : 0);
}
#else
namespace {
int acceptClient(int fd) { return ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC); }
}  // namespace

int newSocket(int family, int type, bool nonBlocking) {
    return ::socket(family, type | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), 0);
}
int closeSocket(int fd) { return ::close(fd); }
bool connectUnderWay() { return errno == EINPROGRESS; }
int pollSockets(pollfd* p, unsigned long n, int ms) { return ::poll(p, n, ms); }
// With whole set, a blocking socket waits for all n bytes, but still returns fewer if the peer
// closes or an error comes first.
int receiveBytes(int fd, void* buf, size_t n, bool whole) {
    return static_cast<int>(::recv(fd, buf, n, whole ? MSG_WAITALL : 0));
}
#endif
void pauseUs(long us) { std::this_thread::sleep_for(std::chrono::microseconds(us)); }
int sendBytes(int fd, const void* data, size_t n) {
    return static_cast<int>(::send(fd, static_cast<const char*>(data), static_cast<int>(n), MSG_NOSIGNAL));
}
void resetWhenClosed(int fd) {
    // Linger on with zero seconds makes close drop unsent data and send a reset instead of the
    // normal ending.
    linger l{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l);
}

namespace {
// The port goes both ways: 0 asks the system to choose one, and the number really bound is read
// back into it.
int bindLoopback(int type, const char* address, uint16_t& port) {
    int fd = newSocket(AF_INET, type);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&one), sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &a.sin_addr);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}

// Also true when the peer has closed or the socket has an error, so the caller's next read is what
// tells these apart from data.
bool readable(int fd, int ms) {
    pollfd p{};
    p.fd = fd;
    p.events = POLLIN;
    return pollSockets(&p, 1, ms) > 0;
}
}  // namespace

// Overwrites four bytes, highest first, so s must already reach at + 4: 0x01020304 is stored as 01
// 02 03 04.
void putBe32(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + static_cast<size_t>(i)] = static_cast<char>(v >> (24 - 8 * i));
}

void ntpNow(int64_t shiftNs, uint32_t& seconds, uint32_t& fraction) {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    // 128 bits, because a large shift added to the present time could overflow 64-bit nanoseconds.
    __int128 ns = static_cast<__int128>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()) + shiftNs;
    ns += static_cast<__int128>(2208988800LL) * 1000000000;
    // The narrowing keeps the seconds modulo 2^32, as the 32-bit NTP field does when it wraps in
    // 2036.
    seconds = static_cast<uint32_t>(static_cast<uint64_t>(ns / 1000000000));
    uint64_t rem = static_cast<uint64_t>(ns % 1000000000);
    // Scales nanoseconds to units of 2^-32 s: half a second, 500000000, gives 0x80000000. The
    // remainder is below 2^30, so the shift fits in 64 bits.
    fraction = static_cast<uint32_t>((rem << 32) / 1000000000);
}

uint16_t freePort() {
    uint16_t port = 0;
    int fd = bindLoopback(SOCK_STREAM, "127.0.0.1", port);
    closeSocket(fd);
    return port;
}

int connectLoopback(uint16_t port) {
    int fd = newSocket(AF_INET, SOCK_STREAM);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        closeSocket(fd);
        return -1;
    }
    return fd;
}

uint32_t rfc868Now() {
    uint32_t s, f;
    ntpNow(0, s, f);
    return s;
}

TcpServer::TcpServer(Behaviour b, const char* address, uint16_t port) {
    port_ = port;
    listenFd_ = bindLoopback(SOCK_STREAM, address, port_);
    ::listen(listenFd_, 64);
    // Started last, as the thread uses the listening socket at once. The 20 ms poll lets it notice
    // stop_ soon.
    thread_ = std::thread([this, b] {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!stop_ && std::chrono::steady_clock::now() < until) {
            if (!readable(listenFd_, 20)) continue;
            int c = acceptClient(listenFd_);
            if (c < 0) continue;
            ++connections_;
            // Runs on the server's only thread, so clients are served one at a time and the
            // destructor waits for a running behaviour. The behaviour must leave the socket open,
            // since the loop closes it.
            b(c);
            closeSocket(c);
        }
    });
}

TcpServer::~TcpServer() {
    stop_ = true;
    thread_.join();
    closeSocket(listenFd_);
}

TcpServer::Behaviour TcpServer::sendBytes(std::vector<uint8_t> bytes, int pieceDelayMs, size_t pieceSize) {
    return [bytes, pieceDelayMs, pieceSize](int fd) {
        // Size 0 means everything in one piece. Ten bytes in pieces of 4 go out as 4, 4 and 2,
        // with the delay before the second and third.
        size_t step = pieceSize ? pieceSize : bytes.size();
        for (size_t at = 0; at < bytes.size(); at += step) {
            if (at > 0 && pieceDelayMs) pauseUs(long{pieceDelayMs} * 1000);
            // Qualified because the member of the same name hides the free function.
            test::sendBytes(fd, bytes.data() + at, std::min(step, bytes.size() - at));
        }
    };
}

TcpServer::Behaviour TcpServer::sendSeconds(uint32_t seconds) {
    return [seconds](int fd) {
        uint8_t b[4] = {uint8_t(seconds >> 24), uint8_t(seconds >> 16), uint8_t(seconds >> 8), uint8_t(seconds)};
        test::sendBytes(fd, b, 4);
    };
}

TcpServer::Behaviour TcpServer::silent() {
    return [](int fd) {
        char c;
        // This loop doesn't watch stop_, so the limit bounds how long the destructor can wait if
        // the client stays connected.
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < until) {
            if (readable(fd, 20) && ::recv(fd, &c, 1, 0) <= 0) return;  // client closed
        }
    };
}

TcpServer::Behaviour TcpServer::reset() {
    return [](int fd) {
        // Only arms the reset; it goes out when the server loop closes the socket after this
        // returns.
        linger l{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l);
    };
}

UdpServer::UdpServer(Behaviour b, const char* address, uint16_t port) {
    port_ = port;
    fd_ = bindLoopback(SOCK_DGRAM, address, port_);
    thread_ = std::thread([this, b] {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        char buf[2048];
        while (!stop_ && std::chrono::steady_clock::now() < until && requests_ < 200000) {
            if (!readable(fd_, 20)) continue;
            sockaddr_in from{};
            socklen_t len = sizeof from;
            auto n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n <= 0) continue;
            ++requests_;
            // Each string becomes one datagram to the sender, so an empty list leaves the request
            // unanswered though counted.
            for (const std::string& d : b(std::string(buf, static_cast<size_t>(n))))
                ::sendto(fd_, d.data(), static_cast<int>(d.size()), 0, reinterpret_cast<sockaddr*>(&from), len);
        }
    });
}

UdpServer::~UdpServer() {
    stop_ = true;
    thread_.join();
    closeSocket(fd_);
}

// Builds the 48-byte reply with the originate stamp at byte 24, receive at 32 and transmit at 40.
// A client matches the reply to its request by the echoed originate stamp, which stays zero when
// the request is shorter than 48 bytes.
std::string UdpServer::goodReply(const std::string& request, int64_t shiftNs, uint8_t stratum) {
    std::string r(48, '\0');
    r[0] = static_cast<char>((0 << 6) | (4 << 3) | 4);  // no leap warning, version 4, server
    r[1] = static_cast<char>(stratum);
    uint32_t s, f;
    ntpNow(shiftNs, s, f);
    if (request.size() >= 48) r.replace(24, 8, request.substr(40, 8));  // originate = client's transmit
    putBe32(r, 32, s);
    putBe32(r, 36, f);
    ntpNow(shiftNs, s, f);
    putBe32(r, 40, s);
    putBe32(r, 44, f);
    return r;
}

UdpServer::Behaviour UdpServer::correct(int64_t shiftNs) {
    return [shiftNs](const std::string& req) { return std::vector<std::string>{goodReply(req, shiftNs)}; };
}

UdpServer::Behaviour UdpServer::kiss(const char* code) {
    // Copies exactly four characters, so code must have at least that many; the behaviour then
    // doesn't depend on the caller's pointer.
    const std::string c(code, 4);
    return [c](const std::string& req) {
        // Stratum 0 marks the reply as a kiss, and the code then goes in the reference ID at bytes
        // 12 to 15.
        std::string r = goodReply(req, 0, 0);
        r.replace(12, 4, c);
        return std::vector<std::string>{r};
    };
}

#ifdef _WIN32
// Windows gives the program no packet stamps to switch on.
KernelStampsOn::KernelStampsOn() {}
#else
KernelStampsOn::KernelStampsOn() {
    LinuxNet& net = static_cast<LinuxNet&>(realNet());
    NetAddress to;
    Net::parseLiteral("127.0.0.1", to, false);
    b_ = net.openSocket(AF_INET, false);
    ::bind(descriptorOf(b_), reinterpret_cast<sockaddr*>(&to.storage), to.length);
    // getsockname takes the room available and writes back the length used, so the full size is
    // restored first.
    to.length = sizeof to.storage;
    ::getsockname(descriptorOf(b_), reinterpret_cast<sockaddr*>(&to.storage), &to.length);
    a_ = net.openSocket(AF_INET, false);
    AbortSignal never;
    net.connect(a_, to, never);
    net.enablePacketStamps(b_);
    // Sends itself one byte per try until a datagram arrives with a stamp whose source isn't user;
    // if none does, on() stays false.
    for (int i = 0; i < 1000 && !on_; ++i) {
        net.send(a_, "w", 1);
        char buf[4];
        size_t got = 0;
        PacketStamp stamp;
        on_ = net.receiveStamped(b_, buf, sizeof buf, got, stamp, never, 1000) == NetStatus::ok &&
              stamp.source != StampSource::user;
        if (!on_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}
#endif

}  // namespace pendulark::test
