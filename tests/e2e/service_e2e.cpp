/*
 * Starts the built program as a service with /x and follows its life from outside: the messages it
 * sends to the manager's socket, the answers of its TIME server on port 37, its exit after SIGTERM
 * and the log it leaves. A test waits for READY=1 or for a first query before it acts, and reads
 * the log after the process has ended. The helpers wait for the exit with a limit and ask for the
 * time from a chosen loopback address. Ports 37 and 123 are fixed, so these tests cannot run side
 * by side in one network namespace.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstring>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "config/settings.h"
#include "e2e/harness.h"
#include "support/servers.h"

namespace pendulark::test {
namespace {

using namespace std::chrono;

// Polls every 10 ms. Returns the exit status, 128 if a signal ended the process, or -1 if time ran
// out and it had to be killed. The process is reaped in each case, so its id must not be waited
// for again.
int waitExit(pid_t pid, double seconds) {
    auto until = steady_clock::now() + milliseconds(static_cast<long>(seconds * 1000));
    int status = 0;
    while (steady_clock::now() < until) {
        if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
        ::usleep(10000);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
}

std::string askTime(const char* from) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &local.sin_addr);
    ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(37);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string out;
    // Tries for about 2 s (200 times 10 ms), since the server may not listen yet.
    for (int i = 0; i < 200 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0; ++i) ::usleep(10000);
    char buf[8];
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<size_t>(n));
    ::close(fd);
    return out;
}

void serverOn(Settings& s) { s.timeServerEnabled = 1; }

TEST(Service, RunsServesAndStopsOnSigterm) {
    ProgramFolder f;
    f.settings(serverOn);
    // The socket has to exist before the program starts, or its first message would be lost.
    NotifySocket notify(f.file("notify.sock"));
    pid_t pid = f.start({"/x"}, {{"NOTIFY_SOCKET", notify.path}});
    std::string messages;
    ASSERT_TRUE(notify.waitFor("READY=1", messages, 5000)) << messages;
    std::string answer = askTime("127.0.0.1");
    ASSERT_EQ(answer.size(), 4u);
    // The answer is a 32-bit number, highest byte first: bytes 0, 0, 1, 2 mean 258. The casts to
    // uint8_t keep bytes above 127 from being extended as negative numbers.
    uint32_t v = (uint32_t(uint8_t(answer[0])) << 24) | (uint32_t(uint8_t(answer[1])) << 16) |
                 (uint32_t(uint8_t(answer[2])) << 8) | uint8_t(answer[3]);
    // Compared as doubles, because an unsigned difference would wrap if the answer were a second
    // behind.
    EXPECT_NEAR(static_cast<double>(v), static_cast<double>(rfc868Now()), 2.0);
    EXPECT_EQ(askTime("127.0.0.5").size(), 4u);  // no reverse name: shown by address
    ::usleep(300000);
    auto start = steady_clock::now();
    ::kill(pid, SIGTERM);
    // The wait is longer than the 5 s allowed, so a slightly late stop fails on its time and not
    // by being killed.
    EXPECT_EQ(waitExit(pid, 6), 0);
    EXPECT_LT(steady_clock::now() - start, seconds(5));
    EXPECT_TRUE(notify.waitFor("STOPPING=1", messages, 500)) << messages;
    // Both lines must follow each other directly, so the status comes along with the readiness.
    EXPECT_NE(messages.find("READY=1\nSTATUS=Running, Server Active"), std::string::npos) << messages;
    auto lines = logMessages(f.file("dLog.txt"));
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines.front(), "Started Service, Server Active ");
    EXPECT_EQ(lines[1], "Server Pendularked localhost");
    EXPECT_EQ(lines[2], "Server Pendularked 127.0.0.5");
    EXPECT_EQ(lines.back(), "Service Stopped");
    EXPECT_FALSE(exists(f.file("Pendulark.exe.lock")));  // the service takes no instance lock
}

// The unit leaves only its state folder writable: the data files go there even where
// no DefSet.txt lies beside the program, else every start would fail on its folder.
TEST(Service, KeepsItsFilesInTheStateFolderTheManagerNames) {
    ProgramFolder f;
    const std::string state = f.file("state");
    ASSERT_EQ(::mkdir(state.c_str(), 0700), 0);
    const std::string data = state + "/Brindlex/Pendulark/";
    Settings s = f.defaults();
    serverOn(s);
    // Its folders are made by the program; the settings wait there beforehand.
    ASSERT_EQ(::mkdir((state + "/Brindlex").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(data.c_str(), 0700), 0);
    writeFile(data + "zIdod.dat", settingsFileBytes(s));
    NotifySocket notify(f.file("notify.sock"));
    // STATE_DIRECTORY may name several folders divided by colons. The settings lie only below the
    // first, so the server answers only if that one is used.
    pid_t pid = f.start({"/x"}, {{"NOTIFY_SOCKET", notify.path}, {"STATE_DIRECTORY", state + ":" + f.file("other")}});
    std::string messages;
    ASSERT_TRUE(notify.waitFor("READY=1", messages, 5000)) << messages;
    EXPECT_EQ(askTime("127.0.0.1").size(), 4u);  // its settings were read there
    ::kill(pid, SIGTERM);
    EXPECT_EQ(waitExit(pid, 6), 0);
    auto lines = logMessages(data + "dLog.txt");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Service Stopped");
    // The files must not appear beside the program as well.
    for (const char* name : {"dLog.txt", "zIdod.dat", "Strings.txt"}) EXPECT_FALSE(exists(f.file(name))) << name;
}

// Port 37 held by another program: the first line does not claim "Server Active",
// the manager's status says why nothing listens, and says "Server Active" once the
// port is free and the server listens.
TEST(Service, SaysServerActiveOnlyOnceItListens) {
    int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;  // an earlier test's connections may still wait on the port
    ::setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // The address stays zero, which means all interfaces, so the program cannot get the port on
    // loopback either.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(37);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << std::strerror(errno);
    ASSERT_EQ(::listen(holder, 1), 0);
    ProgramFolder f;
    // settings() takes a plain function pointer, so this lambda must not capture anything. Logging
    // of errors is switched on for the bind failure expected in the log below.
    f.settings([](Settings& s) {
        serverOn(s);
        s.logErrors = 1;
    });
    NotifySocket notify(f.file("notify.sock"));
    pid_t pid = f.start({"/x"}, {{"NOTIFY_SOCKET", notify.path}});
    std::string messages;
    ASSERT_TRUE(notify.waitFor("READY=1", messages, 5000)) << messages;
    EXPECT_NE(messages.find("STATUS=Running, TIME server cannot use port 37: "), std::string::npos) << messages;
    // Has to be checked before the port is let go, since the status may change to "Server Active"
    // after that.
    EXPECT_EQ(messages.find("Server Active"), std::string::npos) << messages;
    ::close(holder);
    // Gives the running program up to 10 s to get the port; it is not restarted or signalled.
    EXPECT_TRUE(notify.waitFor("STATUS=Running, Server Active", messages, 10000)) << messages;
    EXPECT_EQ(askTime("127.0.0.1").size(), 4u);
    ::kill(pid, SIGTERM);
    EXPECT_EQ(waitExit(pid, 6), 0);
    // The first bind is tried before the start line, so its failure comes first.
    auto lines = logMessages(f.file("dLog.txt"));
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0].rfind("TIME server cannot use port 37: ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind("Started Service, ", 0), 0u) << lines[1];
    EXPECT_EQ(lines[1].find("Server Active"), std::string::npos) << lines[1];
    EXPECT_NE(std::find(lines.begin(), lines.end(), "TIME server listening on port 37"), lines.end());
}

// Makes the service query as soon as it starts. The time-out of 60 s is far longer than the test
// waits, so a quick end cannot come from the query giving up. Count 2 with unit 0 is what the log
// shows as "2 Mns".
void syncAtStart(Settings& s) {
    s.protocol = protocolSntp;
    s.programStartAction = startCorrect;
    s.autoSyncEnabled = 1;
    s.autoSyncCount = 2;
    s.autoSyncUnit = 0;
    s.syncTimeoutSeconds = 60;
}

TEST(Service, StopWhileAQueryWaitsEndsWithinFiveSeconds) {
    ProgramFolder f;
    f.settings(syncAtStart);
    writeFile(f.file("ServFile.txt"), "127.0.0.1\r\n");
    // An empty list means no reply, so the query stays open; the request count tells the test when
    // it has begun.
    UdpServer silent([](const std::string&) { return std::vector<std::string>{}; }, "127.0.0.1", 123);
    pid_t pid = f.start({"/x"});
    // Waits at most about 3 s for the query, so that the signals arrive while it is pending.
    for (int i = 0; i < 300 && silent.requests() == 0; ++i) ::usleep(10000);
    ASSERT_EQ(silent.requests(), 1);
    ::kill(pid, SIGHUP);  // any other control: keeps running
    ::usleep(200000);
    // With WNOHANG, 0 means that the child is still running.
    ASSERT_EQ(::waitpid(pid, nullptr, WNOHANG), 0);
    auto start = steady_clock::now();
    ::kill(pid, SIGTERM);
    EXPECT_EQ(waitExit(pid, 8), 0);
    EXPECT_LT(steady_clock::now() - start, milliseconds(5600));
    auto lines = logMessages(f.file("dLog.txt"));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "Started Service, 2 Mns until AutoSync");
}

TEST(Service, RemoveWithoutSystemdDoesNothingVisible) {
    ProgramFolder f;
    RunResult r = f.run({"/z"});
    EXPECT_EQ(r.status, 0);
    // Joining the two streams lets one comparison show that neither received anything.
    EXPECT_EQ(r.out + r.err, "");
}

}  // namespace
}  // namespace pendulark::test
