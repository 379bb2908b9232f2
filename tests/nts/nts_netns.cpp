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
#include "support/servers.h"
#include "support/test_support.h"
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
    enum class Mode { pass, flipBit, replay, nakOnce, replayFlood };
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
                if (mode.load() == Mode::nakOnce) {
                    mode = Mode::pass;
                    std::string nak = request.substr(0, 48);
                    nak[0] = 0x24;  // version 4, server
                    nak[1] = 0;     // stratum 0: a kiss
                    std::memcpy(&nak[12], "NTSN", 4);
                    std::memcpy(&nak[24], &request[40], 8);  // the origin our client checks
                    const size_t uidLength = (static_cast<uint8_t>(request[50]) << 8) | static_cast<uint8_t>(request[51]);
                    nak += request.substr(48, uidLength);  // the unique identifier, echoed
                    ::sendto(udp_, nak.data(), nak.size(), 0, reinterpret_cast<sockaddr*>(&client), sizeof client);
                    continue;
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

std::string keRecord(uint16_t type, const std::string& body) {
    std::string r{static_cast<char>(0x80 | (type >> 8)), static_cast<char>(type & 0xFF),
                  static_cast<char>(body.size() >> 8), static_cast<char>(body.size() & 0xFF)};
    return r + body;
}

// Certificates and servers, shared by all tests: chronyd takes a moment to start.
struct World {
    TempDir dir;
    std::string good = makeCertificate(dir, "good", "localhost", {"localhost"}, {"127.0.0.1", "127.0.0.6", "127.0.0.7"});
    std::string other = makeCertificate(dir, "other", "other.test", {"other.test"}, {"127.0.0.9"});
    std::string stranger = makeCertificate(dir, "stranger", "localhost", {"localhost"}, {"127.0.0.3"});
    std::string old = makeCertificate(dir, "old", "localhost", {"localhost"}, {"127.0.0.4"}, true);
    Chronyd a{dir, "127.0.0.1", good};
    Chronyd wrongName{dir, "127.0.0.2", other};
    Chronyd untrusted{dir, "127.0.0.3", stranger};
    Chronyd expired{dir, "127.0.0.4", old};
    // The NTP server record points clients at the man in the middle.
    Chronyd behind{dir, "127.0.0.6", good, "ntsntpserver 127.0.0.7\n"};
    // Trusted: good, other (a trusted certificate for another name) and old.
    std::string trust = readFile(good + ".pem") + readFile(other + ".pem") + readFile(old + ".pem");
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
    expectRefusals({
        {"nts://127.0.0.1:14460", "no cookies\n"},
        {"nts://127.0.0.1:14461", "key establishment failed: error 1\n"},
        {"nts://127.0.0.1:14462", "key establishment failed: malformed response\n"},
        {"nts://127.0.0.1:14463", "connection closed before the whole reply\n"},
        {"nts://127.0.0.1:14464", "TLS handshake failed: "},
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
    EXPECT_EQ(t.e.reply.reason.load(), QueryReason::notAuthenticated);
    EXPECT_EQ(t.e.reply.serverSeconds.load(), 0u);
    // The program says so, and a NAK by its name.
    ProgramFolder f;
    writeFile(f.file(ntsTrustFileName), world->trust);
    for (auto [mode, reason] : {std::pair{Middle::Mode::flipBit, "reply not authenticated"},
                                std::pair{Middle::Mode::nakOnce, "NTS NAK"}}) {
        m.mode = mode;
        RunResult r = f.run({"--check", "nts://127.0.0.7"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "pendulark: nts://127.0.0.7: " + std::string(reason) + "\npendulark: no server answered\n");
        EXPECT_EQ(r.out, "");
    }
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

TEST_F(NtsTest, ANakDropsTheCookiesAndTheNextQueryEstablishesKeysAgain) {
    Middle m{"127.0.0.7", "127.0.0.6"};
    m.mode = Middle::Mode::nakOnce;
    EXPECT_FALSE(ask("nts://127.0.0.7"));
    EXPECT_EQ(t.e.reply.reason.load(), QueryReason::ntsNak);
    EXPECT_EQ(ntsCookiesKept(t.e, "127.0.0.7", 4460), 0u);
    EXPECT_EQ(m.keConnections.load(), 1);
    ASSERT_TRUE(ask("nts://127.0.0.7"));
    EXPECT_EQ(m.keConnections.load(), 2);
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

// The NTP exchange takes the kernel's stamps as SNTP does: T1 of the request
// leaving, T4 of the reply arriving; where the options are refused, the clock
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

}  // namespace
}  // namespace pendulark::test
