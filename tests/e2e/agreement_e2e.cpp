// The real program against chronyd on loopback (it shares this clock and runs
// with -x, so its true offset is 0) and servers of our own beside it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "config/settings.h"
#include "e2e/harness.h"
#include "support/servers.h"

extern char** environ;

namespace pendulark::test {
namespace {

using namespace std::chrono;

// chronyd on 127.0.0.1:123 with a configuration of its own, stopped when this goes.
class Chronyd {
public:
    Chronyd() {
        writeFile(dir_.file("chrony.conf"), "bindaddress 127.0.0.1\nport 123\ncmdport 0\nallow 127.0.0.1\n"
                                            "local stratum 8\npidfile " + dir_.file("chronyd.pid") +
                                            "\ndriftfile " + dir_.file("chrony.drift") + "\n");
        const std::string conf = dir_.file("chrony.conf"), log = dir_.file("chronyd.log");
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
        const char* argv[] = {"chronyd", "-x", "-d", "-u", "root", "-f", conf.c_str(), nullptr};
        if (::posix_spawnp(&pid_, "chronyd", &fa, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        // Ready when it answers a request of ours.
        for (int i = 0; i < 100 && pid_ > 0 && !answers(); ++i) std::this_thread::sleep_for(milliseconds(50));
    }
    ~Chronyd() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    bool ready() const { return ready_; }
    std::string log() const { return readFile(dir_.file("chronyd.log")); }

private:
    bool answers() {
        int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(123);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        unsigned char q[48] = {0x23};  // version 4, client
        q[47] = 1;                     // a transmit time that is not zero
        ::sendto(fd, q, sizeof q, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        pollfd p{fd, POLLIN, 0};
        unsigned char r[64];
        ready_ = ::poll(&p, 1, 50) == 1 && ::recv(fd, r, sizeof r, 0) == 48;
        ::close(fd);
        return ready_;
    }
    TempDir dir_;
    pid_t pid_ = -1;
    bool ready_ = false;
};

void sntpAgreeing(Settings& s) {
    s.protocol = 1;
    s.syncTimeoutSeconds = 5;
    s.agreementEnabled = 1;
}
void sntp(Settings& s) {
    s.protocol = 1;
    s.syncTimeoutSeconds = 5;
}

double offsetOf(const std::string& out) {
    double v = 1e9;
    std::sscanf(out.c_str(), "offset=%lf", &v);
    return v;
}

// The number printed right after `prefix` in `text`, or NaN when the prefix is
// missing. Offsets are printed to the microsecond, so compare them within a
// margin, never by their first digits: +10 s can come out as +9.999968.
double numberAfter(const std::string& text, const std::string& prefix) {
    const size_t at = text.find(prefix);
    double v = NAN;
    if (at != std::string::npos) std::sscanf(text.c_str() + at + prefix.size(), "%lf", &v);
    return v;
}

// One check against chronyd: about 0, its arrival stamped by the kernel, and
// -v says so in a second line.
TEST(Chronyd, CheckIsNearZeroWithTheKernelsStamp) {
    KernelStampsOn stamps;
    Chronyd chronyd;
    ASSERT_TRUE(chronyd.ready()) << chronyd.log();
    ProgramFolder f;
    f.settings(sntp);
    RunResult plain = f.run({"--check", "127.0.0.1"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(std::count(plain.out.begin(), plain.out.end(), '\n'), 1) << plain.out;  // still one line
    RunResult r = f.run({"--check", "-v", "127.0.0.1"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_LT(std::fabs(offsetOf(r.out)), 0.002) << r.out;
    const size_t second = r.out.find('\n') + 1;
    EXPECT_EQ(r.out.find("round_trip=+0.", second), second) << r.out;
    EXPECT_NE(r.out.find(" delay=+0.", second), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" rx_timestamp=SO_TIMESTAMPING\n", second), std::string::npos) << r.out;
    // The third line: the four stamps, and the offset and the delay they give, in ns.
    const size_t third = r.out.find('\n', second) + 1;
    long long t[4][2] = {};
    char sign[2] = {};
    long long off[2] = {}, del[2] = {};
    ASSERT_EQ(std::sscanf(r.out.c_str() + third, "t1=%lld.%9lld t2=%lld.%9lld t3=%lld.%9lld t4=%lld.%9lld offset=%c%lld.%9lld delay=%c%lld.%9lld",
                          &t[0][0], &t[0][1], &t[1][0], &t[1][1], &t[2][0], &t[2][1], &t[3][0], &t[3][1], &sign[0], &off[0],
                          &off[1], &sign[1], &del[0], &del[1]),
              14)
        << r.out;
    long long ns[4];
    for (int i = 0; i < 4; ++i) ns[i] = t[i][0] * 1000000000LL + t[i][1];
    const long long offset = (sign[0] == '-' ? -1 : 1) * (off[0] * 1000000000LL + off[1]);
    const long long delay = (sign[1] == '-' ? -1 : 1) * (del[0] * 1000000000LL + del[1]);
    EXPECT_LE(ns[0], ns[3]);
    EXPECT_LE(ns[1], ns[2]);
    EXPECT_LE(std::llabs(2 * offset - ((ns[1] - ns[0]) + (ns[2] - ns[3]))), 1);
    EXPECT_EQ(delay, (ns[3] - ns[0]) - (ns[2] - ns[1]));
    EXPECT_GE(delay, 0);
    EXPECT_LT(std::llabs(offset), 2000000);  // chronyd serves this machine's clock
    EXPECT_LT(std::llabs(offset / 1000 - std::llround(offsetOf(r.out) * 1e6)), 2);  // the first line's, in whole us
}

// chronyd and an honest server of ours against one that lies by +10 s: the liar
// is dropped and named, the result follows the two.
TEST(Chronyd, CheckAgreeDropsTheLiar) {
    Chronyd chronyd;
    ASSERT_TRUE(chronyd.ready()) << chronyd.log();
    UdpServer liar(UdpServer::correct(10000000000LL), "127.0.0.2", 123);
    UdpServer honest(UdpServer::correct(0), "127.0.0.3", 123);
    ProgramFolder f;
    f.settings(sntp);
    writeFile(f.file("ServFile.txt"), "127.0.0.2\r\n127.0.0.1\r\n127.0.0.3\r\n");
    RunResult first = f.run({"--check"});  // the setting is off: the first answer stands
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_NEAR(offsetOf(first.out), 10.0, 0.01) << first.out;

    RunResult r = f.run({"--check", "--agree", "-v"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_LT(std::fabs(offsetOf(r.out)), 0.002) << r.out;
    EXPECT_EQ(r.err.rfind("pendulark: 127.0.0.2: dropped, disagrees with the others (offset +", 0), 0u) << r.err;
    EXPECT_NEAR(numberAfter(r.err, "(offset "), 10.0, 0.01) << r.err;
    EXPECT_NEAR(numberAfter(r.out, "answer=dropped offset="), 10.0, 0.01) << r.out;
    EXPECT_NE(r.out.find(" server=127.0.0.2\n"), std::string::npos) << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 5) << r.out;  // result, details, three answers
}

// The setting holds for /q too: two liars apart and chronyd share no majority,
// so nothing is set and the log says the servers disagree.
TEST(Chronyd, QuietRunWithoutMajoritySetsNothing) {
    Chronyd chronyd;
    ASSERT_TRUE(chronyd.ready()) << chronyd.log();
    UdpServer liar(UdpServer::correct(10000000000LL), "127.0.0.2", 123);
    UdpServer other(UdpServer::correct(20000000000LL), "127.0.0.3", 123);
    ProgramFolder f;
    f.settings(sntpAgreeing);
    writeFile(f.file("ServFile.txt"), "127.0.0.2\r\n127.0.0.1\r\n127.0.0.3\r\n");
    RunResult r = f.run({"/q"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "pendulark: the servers disagree\n");
    auto lines = logMessages(f.file("dLog.txt"));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind("The servers disagree, nothing was changed, 127.0.0.2 +", 0), 0u) << lines.back();
    EXPECT_NEAR(numberAfter(lines.back(), "127.0.0.2 "), 10.0, 0.01) << lines.back();
    EXPECT_EQ(liar.requests(), 1);
    EXPECT_EQ(other.requests(), 1);
}

// Average belongs to the window's operations: --check --agree with it on asks each
// server once, and the man page says so.
TEST(Chronyd, CheckAgreeWithAverageAsksEachServerOnceAsTheManPageSays) {
    UdpServer a(UdpServer::correct(0), "127.0.0.2", 123);
    UdpServer b(UdpServer::correct(0), "127.0.0.3", 123);
    UdpServer c(UdpServer::correct(0), "127.0.0.4", 123);
    ProgramFolder f;
    f.settings([](Settings& s) {
        sntp(s);
        s.averageEnabled = 1;
    });
    writeFile(f.file("ServFile.txt"), "127.0.0.2\r\n127.0.0.3\r\n127.0.0.4\r\n");
    RunResult r = f.run({"--check", "--agree"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(a.requests(), 1);
    EXPECT_EQ(b.requests(), 1);
    EXPECT_EQ(c.requests(), 1);
    const std::string man = readFile(PENDULARK_SOURCE_DIR "/resources/pendulark.1");
    const size_t entry = man.find(".IP \\fB\\-\\-agree\\fR"), end = man.find(".RE", entry);
    ASSERT_NE(entry, std::string::npos);
    const std::string agree = man.substr(entry, end - entry);
    EXPECT_NE(agree.find("ask each server once"), std::string::npos) << agree;
    EXPECT_EQ(agree.find("Average each server is asked four times"), std::string::npos) << agree;
}

// chronyd answers, a silent server times out: too few answered, and chronyd's lone
// answer is not called dropped. A silent first server does not end the walk either.
TEST(Chronyd, OneAnswerAndATimeOutAreTooFewToAgree) {
    Chronyd chronyd;
    ASSERT_TRUE(chronyd.ready()) << chronyd.log();
    UdpServer silent([](const std::string&) { return std::vector<std::string>{}; }, "127.0.0.2", 123);
    ProgramFolder f;
    f.settings([](Settings& s) {
        sntpAgreeing(s);
        s.syncTimeoutSeconds = 1;
    });
    writeFile(f.file("ServFile.txt"), "127.0.0.2\r\n127.0.0.1\r\n");
    RunResult r = f.run({"--check", "-v"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(silent.requests(), 1);
    EXPECT_EQ(r.err.find("dropped"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("disagree"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("pendulark: too few servers answered to agree\n"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("answer=alone offset="), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" server=127.0.0.1\n"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace pendulark::test
