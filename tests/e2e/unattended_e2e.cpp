/*
 * Runs the program in a folder of its own per test, against a small loopback server where one is
 * needed, and judges it by exit status, output, log lines and the files left behind. Settings and
 * list files are written before the run that reads them, and a server object has to stay in scope
 * until that run returns.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "config/settings.h"
#include "e2e/harness.h"
#include "support/servers.h"

namespace pendulark::test {
namespace {

void rfc868(Settings& s) {
    s.protocol = protocolTime;
    s.syncTimeoutSeconds = 5;
}
void sntp(Settings& s) {
    s.protocol = protocolSntp;
    s.syncTimeoutSeconds = 5;
}

TEST(UnattendedRun, FailingThenWorkingServerAndTheRefusedClock) {
    ProgramFolder f;
    f.settings(rfc868);
    writeFile(f.file("ServFile.txt"), "127.0.0.9\r\n127.0.0.1\r\n");
    TcpServer server(TcpServer::sendSeconds(rfc868Now()), "127.0.0.1", 37);
    RunResult r = f.run({"/q"});
    EXPECT_EQ(r.status, 1) << r.err;  // the namespace cannot set the clock
    EXPECT_LT(r.seconds, 2.0);
    EXPECT_EQ(logMessages(f.file("dLog.txt")),
              (std::vector<std::string>{"No response from127.0.0.9", "Error setting Time Change Privileges"}));
    // A missing file passes too; only one that exists with no content fails.
    EXPECT_FALSE(exists(f.file("zIdod.dat")) && readFile(f.file("zIdod.dat")).empty());
}

TEST(UnattendedRun, CorrectsThroughTheClockShim) {
    ProgramFolder f;
    f.settings(sntp);
    writeFile(f.file("ServFile.txt"), "127.0.0.1\r\n");
    UdpServer server(UdpServer::correct(2000000000), "127.0.0.1", 123);  // +2 s
    std::string record = f.file("clock-sets");
    // The preloaded library records the clock call in a file as clock id, seconds and nanoseconds,
    // so the run can succeed where the test above is refused.
    RunResult r = f.run({"/Q"}, {{"LD_PRELOAD", PENDULARK_CLOCKSHIM}, {"PENDULARK_SHIM_FILE", record}});
    EXPECT_EQ(r.status, 0) << r.err;
    long long secs = 0;
    long nsec = 0;
    int clock = -1;
    ASSERT_EQ(std::sscanf(readFile(record).c_str(), "%d %lld %ld", &clock, &secs, &nsec), 3);
    EXPECT_EQ(clock, 0);  // CLOCK_REALTIME
    // Whole seconds on both sides need the slack: a clock set at 100.9 to 102.9 records 102, and
    // if time() then gives 101 the difference is 1, not 2.
    EXPECT_NEAR(static_cast<double>(secs) - static_cast<double>(::time(nullptr)), 2.0, 1.5);
    auto lines = logMessages(f.file("dLog.txt"));
    ASSERT_EQ(lines.size(), 1u);
    // The server runs 2 s ahead; a loaded machine adds a few microseconds either way.
    double corrected = 0;
    ASSERT_EQ(std::sscanf(lines[0].c_str(), "Pendularked, Time Corrected by %lf Scs", &corrected), 1) << lines[0];
    EXPECT_NEAR(corrected, 2.0, 0.01);
}

TEST(CommandLine, CheckOutputAndExitCodes) {
    ProgramFolder f;
    f.settings(sntp);
    // The lead is in nanoseconds, so 250000000 is the 0.25 s expected below.
    UdpServer server(UdpServer::correct(250000000), "127.0.0.1", 123);
    RunResult r = f.run({"--check", "127.0.0.1"});
    ASSERT_EQ(r.status, 0) << r.err;
    double offset = 0;
    ASSERT_EQ(std::sscanf(r.out.c_str(), "offset=%lf", &offset), 1) << r.out;
    EXPECT_NEAR(offset, 0.25, 0.01);
    EXPECT_NE(r.out.find(" protocol=RFC-2030 address=127.0.0.1 server=127.0.0.1\n"), std::string::npos);

    RunResult none = f.run({"--check", "127.0.0.2"});
    EXPECT_EQ(none.status, 1);
    RunResult unresolved = f.run({"--check", "no-such-host.invalid"});
    EXPECT_EQ(unresolved.status, 1);
    EXPECT_NE(unresolved.err.find("cannot resolve"), std::string::npos) << unresolved.err;
    // A trailing space, a name as long as the longest list line and an empty name.
    for (std::string name : {std::string("localhost "), std::string(599, 'n'), std::string()}) {
        RunResult bad = f.run({"--check", name});  // taken unchanged: the look-up fails, quickly
        EXPECT_EQ(bad.status, 1) << name.size();
        EXPECT_LT(bad.seconds, 3.0);
    }
    EXPECT_EQ(f.run({"--check", "a", "b"}).status, 2);
    RunResult help = f.run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--check"), std::string::npos);
    EXPECT_EQ(f.run({"--version"}).out, "Pendulark 1.4\n");
}

void autoProtocol(Settings& s) { s.protocol = protocolAuto; }

TEST(CommandLine, CheckUnderAutoFallsBackToRfc868) {
    ProgramFolder f;
    f.settings(autoProtocol);
    TcpServer server(TcpServer::sendSeconds(rfc868Now()), "127.0.0.1", 37);  // no SNTP here
    RunResult r = f.run({"--check", "127.0.0.1"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(" protocol=RFC-868 "), std::string::npos) << r.out;
}

TEST(CommandLine, UnusableStringTableIsFatal) {
    ProgramFolder f;
    // A missing table is written afresh at start-up, but one that exists and is too short ends the
    // run.
    writeFile(f.file("Strings.txt"), "only\r\na few\r\nlines\r\n");
    RunResult r = f.run({"/q"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "String File Error!\n");
    EXPECT_EQ(readFile(f.file("Strings.txt")), "only\r\na few\r\nlines\r\n");  // not replaced
}

TEST(CommandLine, SecondInteractiveCopyEndsAfterAboutFiveSeconds) {
    ProgramFolder f;
    // A flock belongs to the open file, so the program's own open of this path meets the lock
    // until fd is closed.
    int fd = ::open(f.file("Pendulark.exe.lock").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);  // as the first copy would
    RunResult r = f.run({});
    EXPECT_EQ(r.status, 1);
    EXPECT_GT(r.seconds, 4.8);
    EXPECT_LT(r.seconds, 7.0);
    EXPECT_EQ(r.err, "");  // silently
    ::close(fd);
}

}  // namespace
}  // namespace pendulark::test
