#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/servers.h"
#include "support/test_support.h"
#include "system/timeserver.h"

namespace pendulark {
namespace {

using namespace std::chrono;


// Reads everything until the server closes; empty on failure.
std::string readAll(int fd, int ms = 2000) {
    std::string out;
    char buf[16];
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, ms) > 0) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

struct TimeServerTest : ::testing::Test {
    test::TestEngine t;
    Engine& e = t.e;
    test::RecordingView view;
    TimeServerTest() {
        e.view = &view;
        e.timeServerAddress = "127.0.0.1";
        e.timeServerPort = test::freePort();
    }
    ~TimeServerTest() override {
        stopTimeServer(e);
        joinTimeServer(e);
    }
    std::string ask() {
        for (int i = 0; i < 100; ++i) {  // the thread may still be starting
            int fd = test::connectLoopback(e.timeServerPort);
            if (fd >= 0) {
                std::string r = readAll(fd);
                ::close(fd);
                return r;
            }
            ::usleep(10000);
        }
        return {};
    }
    std::vector<std::string> log() { return test::logMessages(t.dir.file("dLog.txt")); }
    void waitForLog(size_t lines) {
        for (int i = 0; i < 300 && log().size() < lines; ++i) ::usleep(10000);
    }
};

TEST_F(TimeServerTest, AnswersFourBigEndianBytesOfTheClock) {
    startTimeServer(e);
    uint32_t before = test::rfc868Now();
    std::string r = ask();
    uint32_t after = test::rfc868Now();
    ASSERT_EQ(r.size(), 4u);
    uint32_t v = (uint32_t(uint8_t(r[0])) << 24) | (uint32_t(uint8_t(r[1])) << 16) | (uint32_t(uint8_t(r[2])) << 8) |
                 uint8_t(r[3]);
    EXPECT_GE(v, before);
    EXPECT_LE(v, after);
    waitForLog(1);
    EXPECT_EQ(log(), std::vector<std::string>{"Server Pendularked localhost"});
    EXPECT_EQ(view.text(Target::statusLine), "Server Pendularked localhost");
    EXPECT_EQ(e.messageHold.load(), 40u);
}

TEST_F(TimeServerTest, AnswersAtOnceDuringAnOperationButReportsAfterIt) {
    e.operationState = 1;
    startTimeServer(e);
    auto start = steady_clock::now();
    EXPECT_EQ(ask().size(), 4u);
    EXPECT_LT(steady_clock::now() - start, milliseconds(300));
    ::usleep(200000);
    EXPECT_TRUE(log().empty());
    e.operationState = 0;
    waitForLog(1);
    EXPECT_EQ(log().size(), 1u);
}

TEST_F(TimeServerTest, LoggingFollowsTheSettings) {
    sset(e.settings.logServer, 0u);
    startTimeServer(e);
    ask();
    sset(e.settings.logServer, 1u);
    sset(e.settings.noLog, 1u);
    ask();
    ::usleep(100000);
    EXPECT_TRUE(log().empty());
}

TEST_F(TimeServerTest, RudeClientsAndManyAtOnce) {
    startTimeServer(e);
    ASSERT_EQ(ask().size(), 4u);
    int rude = test::connectLoopback(e.timeServerPort);  // sends data and never reads
    ASSERT_GE(rude, 0);
    ::send(rude, "hello", 5, MSG_NOSIGNAL);
    int reset = test::connectLoopback(e.timeServerPort);
    linger l{1, 0};
    ::setsockopt(reset, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(reset);
    std::vector<int> clients;
    for (int i = 0; i < 200; ++i) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(e.timeServerPort);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        clients.push_back(fd);
    }
    int answered = 0;
    for (int fd : clients) {
        if (readAll(fd, 5000).size() == 4) ++answered;
        ::close(fd);
    }
    EXPECT_EQ(answered, 200);
    ::close(rude);
    EXPECT_EQ(ask().size(), 4u);
}

TEST_F(TimeServerTest, StopFreesThePortAndAStartBindsAgain) {
    startTimeServer(e);
    EXPECT_EQ(ask().size(), 4u);
    stopTimeServer(e);
    joinTimeServer(e);
    EXPECT_LT(test::connectLoopback(e.timeServerPort), 0);  // nothing listens any more
    EXPECT_EQ(e.serverSocket.load(), -1);
    EXPECT_EQ(e.settings.timeServerEnabled, 1u);  // the setting keeps its value
    startTimeServer(e);
    EXPECT_EQ(ask().size(), 4u);
}

TEST_F(TimeServerTest, TakenPortIsRetriedWithoutSpinning) {
    int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(e.timeServerPort);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::listen(holder, 5);
    rusage before{}, after{};
    ::getrusage(RUSAGE_SELF, &before);
    startTimeServer(e);
    ::usleep(1200000);
    ::getrusage(RUSAGE_SELF, &after);
    double cpu = (after.ru_utime.tv_sec - before.ru_utime.tv_sec) + (after.ru_stime.tv_sec - before.ru_stime.tv_sec) +
                 ((after.ru_utime.tv_usec - before.ru_utime.tv_usec) + (after.ru_stime.tv_usec - before.ru_stime.tv_usec)) / 1e6;
    EXPECT_LT(cpu, 0.1);
    ::close(holder);  // the port comes free: the next pass binds it
    EXPECT_EQ(ask().size(), 4u);
}

}  // namespace
}  // namespace pendulark
