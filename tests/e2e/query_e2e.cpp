/*
 * Runs the built program against name and time servers that the tests play themselves on loopback,
 * and checks its messages, exit status and timing. Small settings editors choose the protocol and
 * a time-out of five seconds, on which the timing limits rest. For look-ups that hang, a helper
 * forks a child with its own resolver files, runs the program there and gets the result back as
 * text through a pipe. The tests use the fixed ports 53 and 123, so they need the right to bind
 * them and cannot share them with another server.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "config/settings.h"
#include "e2e/harness.h"
#include "support/servers.h"

namespace pendulark::test {
namespace {

// The program reports protocol 1 as RFC-2030 in its --check output.
void sntp(Settings& s) {
    s.protocol = 1;
    s.syncTimeoutSeconds = 5;
}
void rfc868(Settings& s) {
    s.protocol = 0;
    s.syncTimeoutSeconds = 5;
}
void autoProtocol(Settings& s) {
    s.protocol = 2;
    s.syncTimeoutSeconds = 5;
}

// Linux lists one numbered entry per thread there; the names that begin with a dot are the
// folder's own links.
int threadCount() {
    int n = 0;
    if (DIR* d = ::opendir("/proc/self/task")) {
        while (dirent* e = ::readdir(d))
            if (e->d_name[0] != '.') ++n;
        ::closedir(d);
    }
    return n;
}

// A pipe may take only part of a long report at a time, so the rest is offered again.
void writeAll(int fd, const std::string& s) {
    for (size_t at = 0; at < s.size();) {
        ssize_t n = ::write(fd, s.data() + at, s.size() - at);
        if (n <= 0) return;
        at += static_cast<size_t>(n);
    }
}

// Runs the program where the only name server is a loopback port that takes
// every question and never answers, as a resolver behind a dead link does.
// A child of ours gets a mount namespace of its own, in which private copies of
// resolv.conf and nsswitch.conf are bound over the system's (nothing in /etc
// itself is written); the program runs from there.
RunResult runWithSilentNameServer(ProgramFolder& f, const std::vector<std::string>& args) {
    RunResult r;
    const std::string conf = f.file("resolv.conf"), nss = f.file("nsswitch.conf");
    // The resolver alone would wait 30 s a try, far beyond the program's 5 s, so an early end can
    // come only from the program's own time-out.
    writeFile(conf, "nameserver 127.0.0.1\noptions timeout:30 attempts:3\n");
    // Leaves just the hosts file and DNS, so that no other name service answers first.
    writeFile(nss, "hosts: files dns\n");
    int dns = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(53);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The socket is bound but never read. Without it the kernel would report the port unreachable
    // and the look-up would fail at once instead of hanging.
    if (::bind(dns, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ADD_FAILURE() << "cannot bind the silent name server: " << std::strerror(errno);
        ::close(dns);
        return r;
    }
    // The child must be the only thread, so that it may go on after fork. The thread
    // sanitizer keeps a thread of its own, which it stops around a fork.
#if defined(__SANITIZE_THREAD__)
    const int ownThreads = 2;
#else
    const int ownThreads = 1;
#endif
    if (threadCount() > ownThreads) {
        ADD_FAILURE() << "other threads are running; the test cannot fork safely";
        ::close(dns);
        return r;
    }
    int result[2];
    (void)!::pipe2(result, O_CLOEXEC);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(result[0]);
        std::string report;
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(conf.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0 ||
            ::mount(nss.c_str(), "/etc/nsswitch.conf", nullptr, MS_BIND, nullptr) != 0) {
            report = "mount namespace: " + std::string(std::strerror(errno));
        } else {
            // The limit of 60 s lies well above the longest run expected here, about 15 s.
            RunResult c = f.run(args, {}, 60);
            // The length of the standard output goes first, so the parent can split the two
            // streams again. A run that failed after 5.01 s with no output gives "1 5.010000 0 "
            // and then the error text.
            report = std::to_string(c.status) + " " + std::to_string(c.seconds) + " " + std::to_string(c.out.size()) +
                     " " + c.out + c.err;
        }
        // The child leaves through _exit, so no destructors run in it and the parent remains the
        // one to clean up.
        writeAll(result[1], report);
        ::_exit(0);
    }
    ::close(result[1]);
    std::string report;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(result[0], buf, sizeof buf)) > 0) report.append(buf, static_cast<size_t>(n));
    ::close(result[0]);
    ::waitpid(pid, nullptr, 0);
    ::close(dns);
    int consumed = 0;
    size_t outSize = 0;
    // %n is not counted among the three fields. A mount failure starts with a word instead of a
    // number, so it ends up here and its text is shown; the size test catches an output cut short.
    if (std::sscanf(report.c_str(), "%d %lf %zu %n", &r.status, &r.seconds, &outSize, &consumed) != 3 ||
        report.size() < static_cast<size_t>(consumed) + outSize) {
        ADD_FAILURE() << report;
        return r;
    }
    r.out = report.substr(static_cast<size_t>(consumed), outSize);
    r.err = report.substr(static_cast<size_t>(consumed) + outSize);
    return r;
}

TEST(HungNameLookUp, CheckKeepsItsTimeOut) {
    ProgramFolder f;
    f.settings(autoProtocol);
    RunResult r = runWithSilentNameServer(f, {"--check", "never.example"});
    EXPECT_EQ(r.status, 1) << r.err;
    // The lower limit shows that the program did wait for its time-out.
    EXPECT_GT(r.seconds, 4.8);
    EXPECT_LT(r.seconds, 6.5);  // one time-out: the look-up does not hold the program
    EXPECT_EQ(r.err, "pendulark: never.example: cannot resolve: no answer (time-out)\n") << r.err;
    std::printf("[ timing ] --check never.example, 5 s time-out: %.2f s\n", r.seconds);
}

TEST(HungNameLookUp, UnattendedRunGivesEachEntryItsTimeOut) {
    ProgramFolder f;
    f.settings(sntp);
    writeFile(f.file("ServFile.txt"), "never1.example\r\nnever2.example\r\nnever3.example\r\n");
    RunResult r = runWithSilentNameServer(f, {"/q"});
    EXPECT_EQ(r.status, 1) << r.err;
    // Three entries one after the other at 5 s each make 15 s. A time-out shared by all would end
    // near 5 s.
    EXPECT_GT(r.seconds, 14.5);
    EXPECT_LT(r.seconds, 17.5);
    EXPECT_EQ(logMessages(f.file("dLog.txt")),
              (std::vector<std::string>{"No response fromnever1.example", "No response fromnever2.example",
                                        "No response fromnever3.example"}));
    std::printf("[ timing ] /q over three hung entries, 5 s time-out: %.2f s\n", r.seconds);
}

TEST(CommandLine, CheckSaysWhyEachServerFailed) {
    ProgramFolder f;
    f.settings(sntp);
    writeFile(f.file("ServFile.txt"), "127.0.0.9\r\n127.0.0.1\r\n");
    UdpServer kiss([](const std::string& q) {
        std::string r = UdpServer::goodReply(q, 0, 0);
        // Bytes 12 to 15 of an SNTP reply are the reference identifier, which carries the kiss
        // code.
        r.replace(12, 4, "RATE");
        return std::vector<std::string>{r};
    }, "127.0.0.9", 123);
    UdpServer good(UdpServer::correct(250000000), "127.0.0.1", 123);
    RunResult r = f.run({"--check"});
    // One good answer is enough for success, though the failed server is still named.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "pendulark: 127.0.0.9: kiss-o'-death RATE\n");
    EXPECT_NE(r.out.find(" protocol=RFC-2030 address=127.0.0.1 server=127.0.0.1\n"), std::string::npos) << r.out;
    // The log keeps its own text.
    EXPECT_EQ(logMessages(f.file("dLog.txt")).front(), "No response from127.0.0.9");

    f.settings(rfc868);
    // Nothing listens at this address, so the refusal comes at once and no entry is left to try.
    RunResult refused = f.run({"--check", "127.0.0.10"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "pendulark: 127.0.0.10: connection refused\npendulark: no server answered\n");
}

TEST(CommandLine, CheckOfAnSntpServerTwentyDaysAhead) {
    ProgramFolder f;
    f.settings(sntp);
    // In nanoseconds: 20 * 86400 = 1728000 s, plus 0.25 s.
    UdpServer server(UdpServer::correct(1728000250000000LL), "127.0.0.1", 123);  // +20 days 0.25 s
    RunResult r = f.run({"--check", "127.0.0.1"});
    ASSERT_EQ(r.status, 0) << r.err;
    double offset = 0;
    ASSERT_EQ(std::sscanf(r.out.c_str(), "offset=%lf", &offset), 1) << r.out;
    EXPECT_NEAR(offset, 1728000.25, 0.01) << r.out;
    EXPECT_EQ(r.out.find("offset=+1728000.2"), 0u) << r.out;
    // In "offset=+1728000.250012 " the point is at 15 and the space at 22: the point itself and
    // six digits.
    EXPECT_EQ(r.out.find('.') + 7, r.out.find(' ')) << r.out;  // six decimals
    EXPECT_NE(r.out.find(" protocol=RFC-2030 "), std::string::npos) << r.out;
}

}  // namespace
}  // namespace pendulark::test
