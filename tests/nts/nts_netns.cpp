// Authenticated time against chronyd's NTS server on loopback. Runs in a user and
// network namespace of its own (see tests/CMakeLists.txt): only loopback exists,
// and chronyd runs with -x, so nothing here can touch the clock. Each server has
// an address of 127.0.0.0/8 to itself.
#include <gtest/gtest.h>
#include <gnutls/gnutls.h>

#include <arpa/inet.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "e2e/harness.h"
#include "platform/linux/linux_net.h"
#include "platform/tls.h"
#include "support/servers.h"
#include "support/test_support.h"
#include "sync/controller.h"
#include "sync/monitor.h"
#include "sync/nts.h"
#include "sync/query.h"
#include "sync/unattended.h"

extern char** environ;

namespace pendulark::test {
namespace {

sockaddr_in loopback(const char* address, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &a.sin_addr);
    return a;
}

bool canConnect(const char* address, uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback(address, port);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

int runTool(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A self-signed certificate (key and cert in dir) for the names and addresses given.
std::string makeCertificate(const TempDir& dir, const std::string& stem, const std::string& cn,
                            const std::vector<std::string>& names, const std::vector<std::string>& ips,
                            bool expired = false) {
    std::string t = "cn = \"" + cn + "\"\ntls_www_server\nsigning_key\nencryption_key\n";
    for (auto& n : names) t += "dns_name = \"" + n + "\"\n";
    for (auto& i : ips) t += "ip_address = \"" + i + "\"\n";
    t += expired ? "activation_date = \"2020-01-01 00:00:00 UTC\"\nexpiration_date = \"2021-01-01 00:00:00 UTC\"\n"
                 : "expiration_days = 30\n";
    writeFile(dir.file(stem + ".cfg"), t);
    EXPECT_EQ(runTool({"certtool", "--generate-privkey", "--key-type=ecdsa", "--outfile", dir.file(stem + ".key")}), 0);
    EXPECT_EQ(runTool({"certtool", "--generate-self-signed", "--load-privkey", dir.file(stem + ".key"), "--template",
                       dir.file(stem + ".cfg"), "--outfile", dir.file(stem + ".pem")}),
              0);
    return dir.file(stem);
}

// A certificate for 127.0.0.1 signed by an authority of its own.
std::string makeSignedCertificate(const TempDir& dir, const std::string& stem, const std::string& issuer,
                                  const std::string& issuerCn, bool issuerExpired) {
    const std::string ca = makeCertificate(dir, issuer, issuerCn, {}, {}, issuerExpired);
    // An authority: make it one again with the flags a signer needs.
    std::string t = "cn = \"" + issuerCn + "\"\nca\ncert_signing_key\n";
    t += issuerExpired ? "activation_date = \"2020-01-01 00:00:00 UTC\"\nexpiration_date = \"2021-01-01 00:00:00 UTC\"\n"
                       : "expiration_days = 30\n";
    writeFile(ca + ".cfg", t);
    EXPECT_EQ(runTool({"certtool", "--generate-self-signed", "--load-privkey", ca + ".key", "--template", ca + ".cfg",
                       "--outfile", ca + ".pem"}),
              0);
    writeFile(dir.file(stem + ".cfg"), "cn = \"localhost\"\ntls_www_server\nsigning_key\nencryption_key\n"
                                       "ip_address = \"127.0.0.1\"\nexpiration_days = 30\n");
    EXPECT_EQ(runTool({"certtool", "--generate-privkey", "--key-type=ecdsa", "--outfile", dir.file(stem + ".key")}), 0);
    EXPECT_EQ(runTool({"certtool", "--generate-certificate", "--load-privkey", dir.file(stem + ".key"),
                       "--load-ca-certificate", ca + ".pem", "--load-ca-privkey", ca + ".key", "--template",
                       dir.file(stem + ".cfg"), "--outfile", dir.file(stem + ".pem")}),
              0);
    return dir.file(stem);
}

// A copy of a certificate (and its key) with one bit of its serial number changed:
// it still names its issuer, but the issuer's signature no longer holds.
std::string tamperedCopy(const TempDir& dir, const std::string& stem, const std::string& from) {
    const std::string pem = readFile(from + ".pem");
    gnutls_datum_t in{reinterpret_cast<unsigned char*>(const_cast<char*>(pem.data())), static_cast<unsigned>(pem.size())};
    gnutls_datum_t der{}, out{};
    EXPECT_EQ(gnutls_pem_base64_decode2("CERTIFICATE", &in, &der), 0);
    if (der.size > 16) der.data[16] ^= 1;  // inside the serial number
    EXPECT_EQ(gnutls_pem_base64_encode2("CERTIFICATE", &der, &out), 0);
    writeFile(dir.file(stem + ".pem"), std::string(reinterpret_cast<const char*>(out.data), out.size));
    writeFile(dir.file(stem + ".key"), readFile(from + ".key"));
    gnutls_free(der.data);
    gnutls_free(out.data);
    return dir.file(stem);
}

// chronyd serving its own clock by NTP and NTS on one loopback address.
class Chronyd {
public:
    Chronyd(const TempDir& dir, const std::string& address, const std::string& cert,
            const std::string& extra = std::string())
        : address_(address) {
        const std::string stem = dir.file("chronyd-" + address);
        ::mkdir((stem + ".dump").c_str(), 0700);
        writeFile(stem + ".conf", "bindaddress " + address + "\nport 123\nntsport 4460\ncmdport 0\nallow 127.0.0.0/8\n"
                                  "local stratum 8\npidfile " + stem + ".pid\ndriftfile " + stem + ".drift\n"
                                  "ntsserverkey " + cert + ".key\nntsservercert " + cert + ".pem\n"
                                  "ntsdumpdir " + stem + ".dump\n" + extra);
        const std::string conf = stem + ".conf", log = stem + ".log";
        pid_ = ::fork();
        if (pid_ == 0) {
            // Gone with the test, however the test ends.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            ::execlp("chronyd", "chronyd", "-x", "-d", "-u", "root", "-f", conf.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Ready once its key-establishment port takes connections (bounded).
        for (int i = 0; i < 1000 && !canConnect(address.c_str(), 4460); ++i) ::usleep(10000);
    }
    ~Chronyd() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool ready() const { return canConnect(address_.c_str(), 4460); }

private:
    std::string address_;
    pid_t pid_ = -1;
};

// A man in the middle for one NTS server: key establishment (TCP 4460) passed
// through and counted, NTP datagrams (UDP 123) passed, changed, replayed or
// answered with a NAK.
class Middle {
public:
    // forgedFirst, nakFirst and rateKissFirst send their datagram (echoing the
    // request's unique identifier, not authenticated) ahead of the genuine reply.
    enum class Mode { pass, flipBit, replay, nakOnce, replayFlood, forgedFirst, nakFirst, rateKissFirst };
    Middle(const char* own, const char* server) : server_(server) {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a = loopback(own, 4460);
        ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listen_, 4);
        udp_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        a = loopback(own, 123);
        ::bind(udp_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        upstream_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in s = loopback(server, 123);
        ::connect(upstream_, reinterpret_cast<sockaddr*>(&s), sizeof s);
        if (::pipe(stopPipe_) != 0) stopPipe_[0] = stopPipe_[1] = -1;
        thread_ = std::thread([this] { loop(); });
    }
    ~Middle() {
        (void)!::write(stopPipe_[1], "x", 1);
        thread_.join();
        for (int fd : {listen_, udp_, upstream_, stopPipe_[0], stopPipe_[1]}) ::close(fd);
    }
    std::atomic<Mode> mode{Mode::pass};
    std::atomic<int> keConnections{0}, datagrams{0};
    std::atomic<bool> refuseKe{false};  // key establishments closed at once

private:
    void loop() {
        sockaddr_in client{};
        std::string request, lastReply;
        for (;;) {
            pollfd p[4] = {{stopPipe_[0], POLLIN, 0}, {listen_, POLLIN, 0}, {udp_, POLLIN, 0}, {upstream_, POLLIN, 0}};
            if (::poll(p, 4, 20000) <= 0 || p[0].revents) return;
            if (p[1].revents & POLLIN) relayStream();
            if (p[2].revents & POLLIN) {
                char buf[4096];
                socklen_t len = sizeof client;
                ssize_t n = ::recvfrom(udp_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&client), &len);
                if (n <= 0) continue;
                ++datagrams;
                request.assign(buf, static_cast<size_t>(n));
                const Mode now = mode.load();
                if (now == Mode::nakOnce || now == Mode::nakFirst || now == Mode::rateKissFirst) {
                    if (now == Mode::nakOnce) mode = Mode::pass;
                    std::string kiss = request.substr(0, 48);
                    kiss[0] = 0x24;  // version 4, server
                    kiss[1] = 0;     // stratum 0: a kiss
                    std::memcpy(&kiss[12], now == Mode::rateKissFirst ? "RATE" : "NTSN", 4);
                    std::memcpy(&kiss[24], &request[40], 8);  // the origin our client checks
                    const size_t uidLength = (static_cast<uint8_t>(request[50]) << 8) | static_cast<uint8_t>(request[51]);
                    kiss += request.substr(48, uidLength);  // the unique identifier, echoed
                    ::sendto(udp_, kiss.data(), kiss.size(), 0, reinterpret_cast<sockaddr*>(&client), sizeof client);
                    if (now == Mode::nakOnce) continue;
                }
                (void)!::send(upstream_, buf, static_cast<size_t>(n), 0);
            }
            if (p[3].revents & POLLIN) {
                char buf[4096];
                ssize_t n = ::recv(upstream_, buf, sizeof buf, 0);
                if (n <= 0) continue;
                std::string reply(buf, static_cast<size_t>(n));
                std::string out = reply;
                if (mode.load() == Mode::flipBit) out[41] = static_cast<char>(out[41] ^ 0x01);  // transmit time
                if (mode.load() == Mode::forgedFirst) {
                    std::string forged = reply;
                    forged[41] = static_cast<char>(forged[41] ^ 0x01);
                    ::sendto(udp_, forged.data(), forged.size(), 0, reinterpret_cast<sockaddr*>(&client), sizeof client);
                }
                if (mode.load() == Mode::replay && !lastReply.empty()) out = lastReply;
                // More replays than a query reads before it gives up, then the real reply.
                if (mode.load() == Mode::replayFlood && !lastReply.empty())
                    for (int k = 0; k < 120; ++k)
                        ::sendto(udp_, lastReply.data(), lastReply.size(), 0, reinterpret_cast<sockaddr*>(&client), sizeof client);
                lastReply = reply;
                ::sendto(udp_, out.data(), out.size(), 0, reinterpret_cast<sockaddr*>(&client), sizeof client);
            }
        }
    }
    // One key establishment, both ways, until either side closes.
    void relayStream() {
        int in = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (in < 0) return;
        ++keConnections;
        if (refuseKe.load()) {
            ::close(in);
            return;
        }
        int out = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in s = loopback(server_.c_str(), 4460);
        if (::connect(out, reinterpret_cast<sockaddr*>(&s), sizeof s) == 0) {
            for (;;) {
                pollfd p[2] = {{in, POLLIN, 0}, {out, POLLIN, 0}};
                if (::poll(p, 2, 10000) <= 0) break;
                char buf[8192];
                int from = (p[0].revents & (POLLIN | POLLHUP)) ? in : out, to = from == in ? out : in;
                ssize_t n = ::recv(from, buf, sizeof buf, 0);
                if (n <= 0 || ::send(to, buf, static_cast<size_t>(n), MSG_NOSIGNAL) != n) break;
            }
        }
        ::close(out);
        ::close(in);
    }

    std::string server_;
    int listen_ = -1, udp_ = -1, upstream_ = -1, stopPipe_[2] = {-1, -1};
    std::thread thread_;
};

// A key-establishment server of our own (GnuTLS, ALPN ntske/1) that answers every
// request with the records given, for answers chronyd never gives. One connection
// at a time, until destroyed.
class OwnKeServer {
public:
    OwnKeServer(const std::string& cert, const char* address, uint16_t port, std::string records)
        : records_(std::move(records)) {
        gnutls_certificate_allocate_credentials(&credentials_);
        gnutls_certificate_set_x509_key_file(credentials_, (cert + ".pem").c_str(), (cert + ".key").c_str(),
                                             GNUTLS_X509_FMT_PEM);
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a = loopback(address, port);
        ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listen_, 4);
        if (::pipe(stopPipe_) != 0) stopPipe_[0] = stopPipe_[1] = -1;
        thread_ = std::thread([this] { loop(); });
    }
    ~OwnKeServer() {
        (void)!::write(stopPipe_[1], "x", 1);
        thread_.join();
        for (int fd : {listen_, stopPipe_[0], stopPipe_[1]}) ::close(fd);
        gnutls_certificate_free_credentials(credentials_);
    }

private:
    void loop() {
        for (;;) {
            pollfd p[2] = {{stopPipe_[0], POLLIN, 0}, {listen_, POLLIN, 0}};
            if (::poll(p, 2, 20000) <= 0 || p[0].revents) return;
            int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            timeval limit{5, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            gnutls_session_t s;
            gnutls_init(&s, GNUTLS_SERVER);
            gnutls_priority_set_direct(s, "NORMAL:-VERS-ALL:+VERS-TLS1.3", nullptr);
            gnutls_credentials_set(s, GNUTLS_CRD_CERTIFICATE, credentials_);
            gnutls_datum_t alpn{reinterpret_cast<unsigned char*>(const_cast<char*>("ntske/1")), 7};
            gnutls_alpn_set_protocols(s, &alpn, 1, 0);
            gnutls_transport_set_int(s, fd);
            int r;
            do r = gnutls_handshake(s);
            while (r < 0 && !gnutls_error_is_fatal(r));
            char request[512];
            if (r == 0 && gnutls_record_recv(s, request, sizeof request) > 0) {
                gnutls_record_send(s, records_.data(), records_.size());
                gnutls_bye(s, GNUTLS_SHUT_WR);
            }
            gnutls_deinit(s);
            ::close(fd);
        }
    }

    std::string records_;
    gnutls_certificate_credentials_t credentials_ = nullptr;
    int listen_ = -1, stopPipe_[2] = {-1, -1};
    std::thread thread_;
};

// A whole NTS server of our own, for cookies chronyd never hands out: its key
// establishment gives one cookie of the size asked, and its NTP side (UDP 123 on
// the same address) answers each request with as many new cookies as it carried,
// sealed under the exported key. It notes the largest request.
class OwnNtsServer {
public:
    OwnNtsServer(const std::string& cert, const char* address, uint16_t kePort, size_t cookieSize)
        : cookieSize_(cookieSize) {
        gnutls_certificate_allocate_credentials(&credentials_);
        gnutls_certificate_set_x509_key_file(credentials_, (cert + ".pem").c_str(), (cert + ".key").c_str(),
                                             GNUTLS_X509_FMT_PEM);
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a = loopback(address, kePort);
        ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listen_, 4);
        udp_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        a = loopback(address, 123);
        ::bind(udp_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        if (::pipe(stopPipe_) != 0) stopPipe_[0] = stopPipe_[1] = -1;
        thread_ = std::thread([this] { loop(); });
    }
    ~OwnNtsServer() {
        (void)!::write(stopPipe_[1], "x", 1);
        thread_.join();
        for (int fd : {listen_, udp_, stopPipe_[0], stopPipe_[1]}) ::close(fd);
        gnutls_certificate_free_credentials(credentials_);
    }
    std::atomic<size_t> largestRequest{0};
    std::atomic<int> keConnections{0};

private:
    void loop() {
        for (;;) {
            pollfd p[3] = {{stopPipe_[0], POLLIN, 0}, {listen_, POLLIN, 0}, {udp_, POLLIN, 0}};
            if (::poll(p, 3, 20000) <= 0 || p[0].revents) return;
            if (p[1].revents & POLLIN) establish();
            if (p[2].revents & POLLIN) answer();
        }
    }
    void establish() {
        int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        ++keConnections;
        timeval limit{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        gnutls_session_t s;
        gnutls_init(&s, GNUTLS_SERVER);
        gnutls_priority_set_direct(s, "NORMAL:-VERS-ALL:+VERS-TLS1.3", nullptr);
        gnutls_credentials_set(s, GNUTLS_CRD_CERTIFICATE, credentials_);
        gnutls_datum_t alpn{reinterpret_cast<unsigned char*>(const_cast<char*>("ntske/1")), 7};
        gnutls_alpn_set_protocols(s, &alpn, 1, 0);
        gnutls_transport_set_int(s, fd);
        int r;
        do r = gnutls_handshake(s);
        while (r < 0 && !gnutls_error_is_fatal(r));
        char request[512];
        if (r == 0 && gnutls_record_recv(s, request, sizeof request) > 0) {
            for (bool toServer : {false, true}) {
                const nts::Bytes context = nts::exporterContext(toServer);
                gnutls_prf_rfc5705(s, std::strlen(nts::exporterLabel), nts::exporterLabel, context.size(),
                                   reinterpret_cast<const char*>(context.data()), nts::keySize,
                                   reinterpret_cast<char*>(toServer ? s2c_ : c2s_));
            }
            const std::string records = record(nts::recordNextProtocol, std::string(2, '\0')) +
                                        record(nts::recordAead, std::string("\0\x0f", 2)) +
                                        record(nts::recordCookie, std::string(cookieSize_, 'k')) +
                                        record(nts::recordEnd, "");
            gnutls_record_send(s, records.data(), records.size());
            gnutls_bye(s, GNUTLS_SHUT_WR);
        }
        gnutls_deinit(s);
        ::close(fd);
    }
    void answer() {
        uint8_t buf[65536];
        sockaddr_in client{};
        socklen_t len = sizeof client;
        ssize_t n = ::recvfrom(udp_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&client), &len);
        std::vector<nts::Field> fields;
        if (n < 48 || !nts::parseFields(buf, static_cast<size_t>(n), 48, fields)) return;
        largestRequest = std::max(largestRequest.load(), static_cast<size_t>(n));
        nts::Bytes reply(48, 0);
        reply[0] = 0x24;  // version 4, server
        reply[1] = 1;
        std::memcpy(&reply[12], "TEST", 4);
        std::memcpy(&reply[24], buf + 40, 8);  // the origin
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        const uint32_t seconds = htonl(static_cast<uint32_t>(now.tv_sec + 2208988800LL));
        const uint32_t fraction = htonl(static_cast<uint32_t>((static_cast<uint64_t>(now.tv_nsec) << 32) / 1000000000));
        for (size_t at : {16, 32, 40}) {
            std::memcpy(&reply[at], &seconds, 4);
            std::memcpy(&reply[at + 4], &fraction, 4);
        }
        nts::Bytes plain;
        for (const nts::Field& f : fields) {
            if (f.type == nts::fieldUniqueId) nts::appendField(reply, f.type, f.body, f.size);
            if (f.type == nts::fieldCookie || f.type == nts::fieldPlaceholder) {
                const nts::Bytes cookie(cookieSize_, 'n');
                nts::appendField(plain, nts::fieldCookie, cookie.data(), cookie.size());
            }
        }
        uint8_t nonce[16];
        if (!secureRandom(nonce, sizeof nonce)) return;
        nts::Bytes sealed(plain.size() + sivTagSize);
        sivSeal(s2c_, nonce, sizeof nonce, reply.data(), reply.size(), plain.data(), plain.size(), sealed.data());
        const nts::Bytes auth = nts::authenticatorBody(nonce, sizeof nonce, sealed.data(), sealed.size());
        nts::appendField(reply, nts::fieldAuthenticator, auth.data(), auth.size());
        ::sendto(udp_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&client), sizeof client);
    }
    static std::string record(uint16_t type, const std::string& body) {
        return std::string{static_cast<char>(0x80 | (type >> 8)), static_cast<char>(type & 0xFF),
                           static_cast<char>(body.size() >> 8), static_cast<char>(body.size() & 0xFF)} +
               body;
    }

    size_t cookieSize_;
    uint8_t c2s_[nts::keySize] = {}, s2c_[nts::keySize] = {};
    gnutls_certificate_credentials_t credentials_ = nullptr;
    int listen_ = -1, udp_ = -1, stopPipe_[2] = {-1, -1};
    std::thread thread_;
};

std::string keRecord(uint16_t type, const std::string& body) {
    std::string r{static_cast<char>(0x80 | (type >> 8)), static_cast<char>(type & 0xFF),
                  static_cast<char>(body.size() >> 8), static_cast<char>(body.size() & 0xFF)};
    return r + body;
}

// Certificates and servers, shared by all tests: chronyd takes a moment to start.
struct World {
    TempDir dir;
    std::string good = makeCertificate(dir, "good", "localhost", {"localhost"},
                                       {"127.0.0.1", "127.0.0.6", "127.0.0.7", "127.0.0.12"});
    std::string other = makeCertificate(dir, "other", "other.test", {"other.test"}, {"127.0.0.9"});
    std::string stranger = makeCertificate(dir, "stranger", "localhost", {"localhost"}, {"127.0.0.3"});
    std::string old = makeCertificate(dir, "old", "localhost", {"localhost"}, {"127.0.0.4"}, true);
    // Two servers behind one name.
    std::string pool = makeCertificate(dir, "pool", "pool.test", {"pool.test"}, {});
    // Signed by an expired authority that is trusted, and a forgery in its name.
    std::string byOldAuthority = makeSignedCertificate(dir, "by-old", "old-ca", "Old Authority", true);
    std::string forged = tamperedCopy(dir, "forged", byOldAuthority);
    Chronyd a{dir, "127.0.0.1", good};
    Chronyd wrongName{dir, "127.0.0.2", other};
    Chronyd untrusted{dir, "127.0.0.3", stranger};
    Chronyd expired{dir, "127.0.0.4", old};
    // The NTP server record points clients at the man in the middle.
    Chronyd behind{dir, "127.0.0.6", good, "ntsntpserver 127.0.0.7\n"};
    Chronyd poolA{dir, "127.0.0.10", pool};
    Chronyd poolB{dir, "127.0.0.11", pool};
    // Trusted: good, other (a trusted certificate for another name), old, pool and the old authority.
    std::string trust = readFile(good + ".pem") + readFile(other + ".pem") + readFile(old + ".pem") +
                        readFile(pool + ".pem") + readFile(dir.file("old-ca.pem"));
};

World* world = nullptr;

class NtsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!world) world = new World;
    }
    static void TearDownTestSuite() {
        delete world;
        world = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(world->a.ready()) << "chronyd did not start";
        writeFile(t.dir.file(ntsTrustFileName), world->trust);
        t.e.dataDir = t.dir.path();
        sset(t.e.settings.syncTimeoutSeconds, 5u);
        sset(t.e.settings.serverSource, uint32_t{sourceList});
    }
    bool ask(const std::string& entry) {
        t.e.list.shownServer.set(entry);
        return askOnce(t.e);
    }
    TestEngine t;
};

TEST_F(NtsTest, TheProgramChecksAGoodServerWithinAMillisecond) {
    ProgramFolder f;
    writeFile(f.file(ntsTrustFileName), world->trust);
    for (const char* entry : {"nts://127.0.0.1", "nts://localhost:4460"}) {
        // chronyd shares this clock, so the true offset is 0; on a loaded machine one
        // exchange can be delayed one way, so the best of a few is held to 1 ms.
        double best = 1;
        for (int attempt = 0; attempt < 5 && best >= 0.001; ++attempt) {
            RunResult r = f.run({"--check", entry});
            ASSERT_EQ(r.status, 0) << entry << ": " << r.err;
            EXPECT_NE(r.out.find(" protocol=NTS "), std::string::npos) << r.out;
            EXPECT_NE(r.out.find(" server=" + std::string(entry)), std::string::npos) << r.out;
            double offset = std::fabs(std::atof(r.out.c_str() + r.out.find("offset=") + 7));
            EXPECT_LT(offset, 0.05) << r.out;
            best = std::min(best, offset);
        }
        EXPECT_LT(best, 0.001) << entry;
    }
}

struct Refusal {
    const char* entry;
    const char* reason;  // the start of what follows "pendulark: ENTRY: "
};

// Checks each entry by the program: refused, its reason first on stderr, and no
// second attempt at it (under Auto, the default, too).
void expectRefusals(std::initializer_list<Refusal> cases) {
    ProgramFolder f;
    writeFile(f.file(ntsTrustFileName), world->trust);
    for (const Refusal& c : cases) {
        RunResult r = f.run({"--check", c.entry});
        EXPECT_EQ(r.status, 1) << c.entry;
        const std::string line = "pendulark: " + std::string(c.entry) + ": " + c.reason;
        EXPECT_EQ(r.err.substr(0, line.size()), line) << r.err;
        EXPECT_EQ(r.err.find("pendulark: nts://", line.size()), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "") << c.entry;
    }
}

TEST_F(NtsTest, EveryRefusalSaysWhyAndNothingIsAskedWithoutNts) {
    // A plain time server where the entry asks for NTS: it has no key-establishment port.
    UdpServer plain{UdpServer::correct(), "127.0.0.5", 123};
    TcpServer plain868{TcpServer::sendSeconds(rfc868Now()), "127.0.0.5", 37};
    expectRefusals({
        {"nts://127.0.0.2", "certificate for another name\n"},
        {"nts://127.0.0.3", "certificate not trusted\n"},
        {"nts://127.0.0.4", "certificate expired or not yet valid\n"},
        {"nts://127.0.0.5", "connection refused\n"},
        {"nts://127.0.0.1:", "not an address\n"},
    });
    EXPECT_EQ(plain.requests(), 0);
    EXPECT_EQ(plain868.connections(), 0);
}

// The window's status line and the error log say why, in --check's words, after
// the specified text that runs straight into the server's name.
TEST_F(NtsTest, TheStatusLineAndTheLogSayWhyAsTheCommandLineDoes) {
    const struct {
        const char* entry;
        const char* reason;
    } cases[] = {{"nts://127.0.0.3", "certificate not trusted"}, {"nts://127.0.0.5", "connection refused"}};
    for (const auto& c : cases) {
        TestEngine x;
        writeFile(x.dir.file(ntsTrustFileName), world->trust);
        x.e.dataDir = x.dir.path();
        sset(x.e.settings.syncTimeoutSeconds, 5u);
        sset(x.e.settings.serverSource, uint32_t{sourceManualA});
        sset(x.e.settings.logErrors, 1u);
        setFieldText(x.e.settings.manualServerA, 32, c.entry);
        RecordingView view;
        x.e.view = &view;
        startOperation(x.e);
        for (int i = 0; i < 400 && x.e.op.state.load() != opIdle; ++i) {
            monitorCycle(x.e);
            x.e.platform->waitFor(x.e.monitor.wakeEvent, 20);
            x.e.monitor.wakeEvent.reset();
        }
        ASSERT_EQ(x.e.op.state.load(), opIdle) << c.entry;
        const std::string why = std::string(" (") + c.reason + ")";
        auto h = view.history(Target::statusLine);
        ASSERT_FALSE(h.empty());
        EXPECT_EQ(h.back(), "Unable to sync from" + std::string(c.entry) + why);
        EXPECT_EQ(logMessages(x.dir.file("dLog.txt")),
                  std::vector<std::string>{"No response from" + std::string(c.entry) + why});
        x.e.view = &x.e.noWindow;
    }
}

TEST_F(NtsTest, KeyEstablishmentsThatGiveNoKeysSayWhy) {
    const std::string agreed = keRecord(nts::recordNextProtocol, std::string(2, '\0')) +
                               keRecord(nts::recordAead, std::string("\0\x0f", 2));
    const std::string end = keRecord(nts::recordEnd, "");
    OwnKeServer noCookies{world->good, "127.0.0.1", 14460, agreed + end};
    OwnKeServer error{world->good, "127.0.0.1", 14461, keRecord(nts::recordError, std::string("\0\x01", 2)) + end};
    OwnKeServer malformed{world->good, "127.0.0.1", 14462, agreed + keRecord(0x1234, "x") + end};
    OwnKeServer cutShort{world->good, "127.0.0.1", 14463, agreed};
    // Not TLS at all on the port.
    TcpServer notTls{TcpServer::sendBytes(std::vector<uint8_t>(64, 'x')), "127.0.0.1", 14464};
    OwnKeServer errorZero{world->good, "127.0.0.1", 14465, keRecord(nts::recordError, std::string(2, '\0')) + end};
    OwnKeServer warning{world->good, "127.0.0.1", 14466,
                        agreed + keRecord(nts::recordWarning, std::string("\0\x09", 2)) +
                            keRecord(nts::recordCookie, std::string(100, 'c')) + end};
    // The chain fails its signature: that it names an expired authority is beside the point.
    OwnKeServer forged{world->forged, "127.0.0.1", 14467, agreed + end};
    OwnKeServer byOldAuthority{world->byOldAuthority, "127.0.0.1", 14468, agreed + end};
    expectRefusals({
        {"nts://127.0.0.1:14460", "no cookies\n"},
        {"nts://127.0.0.1:14461", "key establishment failed: error 1\n"},
        {"nts://127.0.0.1:14462", "key establishment failed: malformed response\n"},
        {"nts://127.0.0.1:14463", "connection closed before the whole reply\n"},
        {"nts://127.0.0.1:14464", "TLS handshake failed: "},
        {"nts://127.0.0.1:14465", "key establishment failed: error 0\n"},
        {"nts://127.0.0.1:14466", "key establishment failed: warning 9\n"},
        {"nts://127.0.0.1:14467", "certificate not trusted\n"},
        {"nts://127.0.0.1:14468", "certificate expired or not yet valid\n"},
    });
}

TEST_F(NtsTest, WithoutTheTrustFileTheLocalServerIsNotTrusted) {
    ProgramFolder f;
    RunResult r = f.run({"--check", "nts://127.0.0.1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("pendulark: nts://127.0.0.1: certificate not trusted\n"), std::string::npos) << r.err;
}

TEST_F(NtsTest, ASecondQueryUsesTheKeptCookiesAndNoSecondKeyEstablishment) {
    Middle m{"127.0.0.7", "127.0.0.6"};
    ASSERT_TRUE(ask("nts://127.0.0.7")) << static_cast<int>(t.e.reply.reason.load());
    EXPECT_EQ(t.e.reply.protocol.load(), protocolNts);
    EXPECT_EQ(t.e.list.shownServerIp.get(), "127.0.0.7");  // the server record's address
    EXPECT_EQ(ntsCookiesKept(t.e, "127.0.0.7", 4460), nts::maxCookies);
    ASSERT_TRUE(ask("nts://127.0.0.7"));
    EXPECT_LT(std::llabs(t.e.reply.offsetUnits.load()), 500000);  // 50 ms: through the middle, only a sanity bound
    EXPECT_EQ(m.keConnections.load(), 1);
    EXPECT_EQ(m.datagrams.load(), 2);
    EXPECT_EQ(ntsCookiesKept(t.e, "127.0.0.7", 4460), nts::maxCookies);
}

TEST_F(NtsTest, AChangedReplyIsNotAuthenticated) {
    Middle m{"127.0.0.7", "127.0.0.6"};
    m.mode = Middle::Mode::flipBit;
    EXPECT_FALSE(ask("nts://127.0.0.7"));
    EXPECT_EQ(t.e.reply.reason.load(), QueryReason::timedOut);
    EXPECT_EQ(t.e.reply.serverSeconds.load(), 0u);
    EXPECT_EQ(t.e.reply.droppedReason.load(), QueryReason::notAuthenticated);
    // The program waits out its time-out for an authentic reply, then names what it ignored.
    ProgramFolder f;
    writeFile(f.file(ntsTrustFileName), world->trust);
    f.settings([](Settings& s) { sset(s.syncTimeoutSeconds, 5u); });
    for (auto [mode, reason] : {std::pair{Middle::Mode::flipBit, "reply not authenticated"},
                                std::pair{Middle::Mode::nakOnce, "NTS NAK"}}) {
        m.mode = mode;
        RunResult r = f.run({"--check", "nts://127.0.0.7"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "pendulark: nts://127.0.0.7: no answer (time-out); ignored a reply: " + std::string(reason) +
                             "\npendulark: no server answered\n");
        EXPECT_EQ(r.out, "");
    }
}

// Anyone on the path can send a datagram that echoes the request's identifier; it
// is dropped, and the authentic reply after it is taken, with no new key establishment.
TEST_F(NtsTest, AnUnauthenticatedDatagramBeforeTheReplyIsDropped) {
    Middle m{"127.0.0.7", "127.0.0.6"};
    ASSERT_TRUE(ask("nts://127.0.0.7"));
    const struct {
        Middle::Mode mode;
        QueryReason dropped;
    } cases[] = {
        {Middle::Mode::forgedFirst, QueryReason::notAuthenticated},
        {Middle::Mode::rateKissFirst, QueryReason::notAuthenticated},
        {Middle::Mode::nakFirst, QueryReason::ntsNak},
    };
    for (const auto& c : cases) {
        m.mode = c.mode;
        const int before = m.datagrams.load();
        ASSERT_TRUE(ask("nts://127.0.0.7")) << static_cast<int>(c.mode) << " " << static_cast<int>(t.e.reply.reason.load());
        EXPECT_EQ(t.e.reply.protocol.load(), protocolNts);
        EXPECT_EQ(t.e.reply.droppedReason.load(), c.dropped) << static_cast<int>(c.mode);
        EXPECT_LT(std::llabs(t.e.reply.offsetUnits.load()), 500000);
        EXPECT_EQ(m.datagrams.load(), before + 1);
        EXPECT_EQ(ntsCookiesKept(t.e, "127.0.0.7", 4460), nts::maxCookies);
    }
    EXPECT_EQ(m.keConnections.load(), 1);
}

TEST_F(NtsTest, AReplayedReplyIsNotTaken) {
    Middle m{"127.0.0.7", "127.0.0.6"};
    ASSERT_TRUE(ask("nts://127.0.0.7"));
    m.mode = Middle::Mode::replay;
    sset(t.e.settings.syncTimeoutSeconds, 5u);
    EXPECT_FALSE(ask("nts://127.0.0.7"));
    EXPECT_EQ(t.e.reply.reason.load(), QueryReason::timedOut);
    EXPECT_EQ(t.e.reply.droppedReason.load(), QueryReason::wrongOrigin);
}

TEST_F(NtsTest, AFloodOfReplaysSaysTooManyBadReplies) {
    Middle m{"127.0.0.7", "127.0.0.6"};
    ASSERT_TRUE(ask("nts://127.0.0.7"));
    m.mode = Middle::Mode::replayFlood;
    EXPECT_FALSE(ask("nts://127.0.0.7"));
    EXPECT_EQ(t.e.reply.reason.load(), QueryReason::tooManyBadReplies);
    EXPECT_EQ(t.e.reply.droppedReason.load(), QueryReason::wrongOrigin);
}

// A NAK with no authentic reply after it sends the next query to a key
// establishment; the cookies stay until one has worked.
TEST_F(NtsTest, ANakLeadsToNewKeysButTheCookiesStayUntilThenIfAny) {
    Middle m{"127.0.0.7", "127.0.0.6"};
    ASSERT_TRUE(ask("nts://127.0.0.7"));
    m.mode = Middle::Mode::nakOnce;
    EXPECT_FALSE(ask("nts://127.0.0.7"));
    EXPECT_EQ(t.e.reply.reason.load(), QueryReason::timedOut);
    EXPECT_EQ(t.e.reply.droppedReason.load(), QueryReason::ntsNak);
    EXPECT_EQ(ntsCookiesKept(t.e, "127.0.0.7", 4460), nts::maxCookies - 1);
    EXPECT_EQ(m.keConnections.load(), 1);
    // A key establishment that fails leaves them.
    m.refuseKe = true;
    EXPECT_FALSE(ask("nts://127.0.0.7"));
    EXPECT_EQ(m.keConnections.load(), 2);
    EXPECT_EQ(ntsCookiesKept(t.e, "127.0.0.7", 4460), nts::maxCookies - 1);
    m.refuseKe = false;
    ASSERT_TRUE(ask("nts://127.0.0.7"));
    EXPECT_EQ(m.keConnections.load(), 3);
    EXPECT_EQ(ntsCookiesKept(t.e, "127.0.0.7", 4460), nts::maxCookies);
}

TEST_F(NtsTest, TheFailOverWalksOnFromAFailedNtsEntry) {
    ProgramFolder f;
    writeFile(f.file(ntsTrustFileName), world->trust);
    writeFile(f.file("ServFile.txt"), "nts://127.0.0.3\r\nnts://127.0.0.1\r\n");
    RunResult r = f.run({"--check"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Under Auto (the default) the failed entry is not asked a second time by another turn.
    EXPECT_EQ(r.err, "pendulark: nts://127.0.0.3: certificate not trusted\n");
    EXPECT_NE(r.out.find(" protocol=NTS "), std::string::npos);
    EXPECT_NE(r.out.find(" server=nts://127.0.0.1"), std::string::npos);
}

int refuseEveryOption(int, int, int, const void*, socklen_t) {
    errno = ENOPROTOOPT;
    return -1;
}

// The NTP exchange takes the stamps as SNTP does: T1 the clock just before the
// send, T4 the kernel's of the reply arriving; where the options are refused, the clock
// read around the calls.
TEST_F(NtsTest, TheExchangeTakesTheKernelStampsOrFallsBack) {
    KernelStampsOn stamps;
    ASSERT_TRUE(stamps.on());
    ASSERT_TRUE(ask("nts://127.0.0.1")) << static_cast<int>(t.e.reply.reason.load());
    EXPECT_EQ(t.e.reply.stampSource.load(), StampSource::timestamping);
    EXPECT_LT(std::llabs(t.e.reply.offsetUnits.load()), 500000);
    EXPECT_GT(t.e.reply.roundTripUnits.load(), 0);
    EXPECT_GE(t.e.reply.roundTripUnits.load(), t.e.reply.delayUnits.load());

    LinuxNet refusing;
    refusing.setOption = &refuseEveryOption;
    t.e.worker.net = &refusing;
    ASSERT_TRUE(ask("nts://127.0.0.1")) << static_cast<int>(t.e.reply.reason.load());  // a kept cookie
    EXPECT_EQ(t.e.reply.stampSource.load(), StampSource::user);
    EXPECT_LT(std::llabs(t.e.reply.offsetUnits.load()), 500000);
    EXPECT_GT(t.e.reply.roundTripUnits.load(), 0);
    t.e.worker.net = &realNet();
}

// -v names where an NTS answer's arrival time came from, as for SNTP.
TEST_F(NtsTest, VerboseCheckNamesTheStampSource) {
    KernelStampsOn stamps;
    ASSERT_TRUE(stamps.on());
    ProgramFolder f;
    writeFile(f.file(ntsTrustFileName), world->trust);
    RunResult r = f.run({"--check", "-v", "nts://127.0.0.1"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(" protocol=NTS "), std::string::npos) << r.out;
    const size_t second = r.out.find('\n') + 1;
    EXPECT_EQ(r.out.find("round_trip=+0.", second), second) << r.out;
    EXPECT_NE(r.out.find(" delay=+0.", second), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" rx_timestamp=SO_TIMESTAMPING\n", second), std::string::npos) << r.out;
}

// Under agreement an nts:// entry of the list is asked by NTS (its key
// establishment goes through the middle) and counts like any other answer;
// the plain liar is dropped.
TEST_F(NtsTest, AgreementAsksAnNtsEntryByNts) {
    Middle m{"127.0.0.7", "127.0.0.6"};
    UdpServer honest{UdpServer::correct(0), "127.0.0.5", 123};
    UdpServer liar{UdpServer::correct(10000000000LL), "127.0.0.8", 123};
    ProgramFolder f;
    writeFile(f.file(ntsTrustFileName), world->trust);
    writeFile(f.file("ServFile.txt"), "127.0.0.8\r\nnts://127.0.0.7\r\n127.0.0.5\r\n");
    RunResult r = f.run({"--check", "--agree", "-v"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_LT(std::fabs(std::atof(r.out.c_str() + r.out.find("offset=") + 7)), 0.05) << r.out;
    EXPECT_EQ(r.err.rfind("pendulark: 127.0.0.8: dropped, disagrees with the others", 0), 0u) << r.err;
    EXPECT_NE(r.out.find("answer=kept offset="), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" server=nts://127.0.0.7\n"), std::string::npos) << r.out;
    EXPECT_EQ(m.keConnections.load(), 1);
    EXPECT_EQ(m.datagrams.load(), 1);
    EXPECT_EQ(honest.requests(), 1);
    EXPECT_EQ(liar.requests(), 1);
}

// A name with two addresses, each a server of its own, answered in turn.
int roundRobin(const char*, const addrinfo* hints, addrinfo** result) {
    static std::atomic<int> turn{0};
    return LinuxNet::systemLookUp(turn++ % 2 ? "127.0.0.11" : "127.0.0.10", hints, result);
}

// The cookies are the key-establishment server's: without a server record the
// NTP request goes to the address the key establishment reached, not to a new look-up.
TEST_F(NtsTest, NtpGoesToTheKeyEstablishmentsAddress) {
    ASSERT_TRUE(world->poolA.ready() && world->poolB.ready());
    LinuxNet twoServers;
    twoServers.lookUp = &roundRobin;
    t.e.worker.net = &twoServers;
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(ask("nts://pool.test")) << i << ": " << static_cast<int>(t.e.reply.reason.load());
    EXPECT_EQ(ntsCookiesKept(t.e, "pool.test", 4460), nts::maxCookies);
    t.e.worker.net = &realNet();
}

// A trust file that cannot be one ends the query at once with its reason, never
// blocking on it (a FIFO) or reading it all (a device, a huge file), and before
// the key-establishment server is reached at all.
TEST_F(NtsTest, ATrustFileThatIsNoFileSaysSoWithinTheTimeOut) {
    TcpServer keServer{TcpServer::sendBytes(std::vector<uint8_t>(64, 'x')), "127.0.0.13", 4460};
    const struct {
        const char* what;
        void (*make)(const std::string& path);
        const char* reason;
    } cases[] = {
        {"a FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "is not a regular file"},
        {"a folder", [](const std::string& p) { ASSERT_EQ(::mkdir(p.c_str(), 0700), 0); }, "is not a regular file"},
        {"/dev/zero", [](const std::string& p) { ASSERT_EQ(::symlink("/dev/zero", p.c_str()), 0); },
         "is not a regular file"},
        {"50 MB", [](const std::string& p) { writeFile(p, std::string(50u << 20, 'A')); }, "is larger than 1 MB"},
    };
    for (const auto& c : cases) {
        ProgramFolder f;
        c.make(f.file(ntsTrustFileName));
        f.settings([](Settings& s) { sset(s.syncTimeoutSeconds, 5u); });
        RunResult r = f.run({"--check", "nts://127.0.0.13"}, {}, 20);
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(r.err, "pendulark: nts://127.0.0.13: trust file unusable: NtsTrust.pem " + std::string(c.reason) + "\n")
            << c.what;
        EXPECT_LT(r.seconds, 5) << c.what;
    }
    EXPECT_EQ(keServer.connections(), 0);
}

// Without the TLS module (or with one that does not load) an nts:// entry is a
// failed server with the loader's reason in one line; plain entries go on as ever.
TEST_F(NtsTest, WithoutTheTlsModuleNtsEntriesFailAndPlainOnesAnswer) {
    UdpServer plain{UdpServer::correct(), "127.0.0.5", 123};
    for (const char* module : {"missing", "not a module"}) {
        ProgramFolder f;
        writeFile(f.file(ntsTrustFileName), world->trust);
        ASSERT_EQ(::unlink(f.file("pendulark-tls.so").c_str()), 0);
        if (std::string(module) != "missing") writeFile(f.file("pendulark-tls.so"), module);
        writeFile(f.file("ServFile.txt"), "nts://127.0.0.1\r\n127.0.0.5\r\n");
        RunResult r = f.run({"--check"});
        ASSERT_EQ(r.status, 0) << module << ": " << r.err;
        const std::string start = "pendulark: nts://127.0.0.1: NTS not available: " + f.file("pendulark-tls.so");
        EXPECT_EQ(r.err.substr(0, start.size()), start) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_NE(r.out.find(" server=127.0.0.5"), std::string::npos) << r.out;
    }
    EXPECT_EQ(plain.requests(), 2);
}

// Large cookies: the placeholders stop where a request would pass about 1200
// bytes, and the reply, as large as the request, is read whole.
TEST_F(NtsTest, LargeCookiesKeepRequestsSmallAndTheirRepliesAreRead) {
    const struct {
        size_t cookieSize;
        uint16_t kePort;
        size_t kept;  // after the first query: its own cookie and one per placeholder
    } cases[] = {{100, 14470, nts::maxCookies}, {250, 14471, 4}, {600, 14472, 1}, {1024, 14473, 1}};
    for (const auto& c : cases) {
        OwnNtsServer server{world->good, "127.0.0.12", c.kePort, c.cookieSize};
        const std::string entry = "nts://127.0.0.12:" + std::to_string(c.kePort);
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(ask(entry)) << c.cookieSize << " " << i << ": " << static_cast<int>(t.e.reply.reason.load());
            if (i == 0) {
                EXPECT_EQ(ntsCookiesKept(t.e, "127.0.0.12", c.kePort), c.kept) << c.cookieSize;
            }
        }
        EXPECT_LE(server.largestRequest.load(), 1200u) << c.cookieSize;
        EXPECT_GT(server.largestRequest.load(), c.cookieSize) << c.cookieSize;
        EXPECT_EQ(server.keConnections.load(), 1) << c.cookieSize;
        EXPECT_LT(std::llabs(t.e.reply.offsetUnits.load()), 500000) << c.cookieSize;
    }
}

// The TLS module is loaded by the first nts:// query and by nothing else: the
// dynamic loader's own account of the files it opens says so.
TEST_F(NtsTest, OnlyAnNtsQueryLoadsTheTlsModule) {
    UdpServer plain{UdpServer::correct(), "127.0.0.5", 123};
    ProgramFolder f;
    writeFile(f.file(ntsTrustFileName), world->trust);
    const struct {
        std::vector<std::string> args;
        bool loads;
    } cases[] = {
        {{"--version"}, false},
        {{"--check", "127.0.0.5"}, false},
        {{"--check", "nts://127.0.0.1"}, true},
    };
    for (const auto& c : cases) {
        RunResult r = f.run(c.args, {{"LD_DEBUG", "files"}});
        EXPECT_EQ(r.status, 0) << c.args.back() << ": " << r.err;
        // The module is loaded through the descriptor it was checked on, so the
        // loader names that, not the file.
        const bool module = r.err.find("file=/proc/self/fd/") != std::string::npos;
        EXPECT_EQ(module, c.loads) << c.args.back();
        EXPECT_EQ(r.err.find("libgnutls") != std::string::npos, c.loads) << c.args.back();
    }
}

}  // namespace
}  // namespace pendulark::test
