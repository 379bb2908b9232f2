#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "support/servers.h"
#include "support/test_support.h"
#include "app/cli.h"
#include "sync/unattended.h"

namespace pendulark {
namespace {

using namespace std::chrono;

struct UnattendedTest : ::testing::Test {
    test::TestEngine t;
    Engine& e = t.e;
    UnattendedTest() {
        e.settings.protocol = 0;
        e.settings.rangeEnabled = 0;
        e.settings.syncTimeoutSeconds = 5;
    }
    void list(const std::string& body) { test::writeFile(t.dir.file("ServFile.txt"), body); }
    std::vector<std::string> log() { return test::logMessages(t.dir.file("dLog.txt")); }
    size_t sets() {
        std::lock_guard<std::mutex> g(t.platform.m);
        return t.platform.clockSets.size();
    }
};

TEST_F(UnattendedTest, WalksFromTheNextEntryAndWraps) {
    test::TcpServer unused(test::TcpServer::silent());  // a port with nothing on the other addresses
    e.timePort = unused.port();
    list("127.0.0.11\r\n127.0.0.12\r\n127.0.0.13\r\n127.0.0.14\r\n127.0.0.15\r\n");
    e.settings.serverIndex = 2;
    EXPECT_EQ(runUnattended(e), 1);
    EXPECT_EQ(log(), (std::vector<std::string>{"No response from127.0.0.13", "No response from127.0.0.14",
                                               "No response from127.0.0.15", "No response from127.0.0.11",
                                               "No response from127.0.0.12"}));
    EXPECT_EQ(sets(), 0u);
}

TEST_F(UnattendedTest, TheFirstAnswerIsApplied) {
    test::TcpServer server(test::TcpServer::sendSeconds(test::rfc868Now()));
    e.timePort = server.port();
    list("127.0.0.21\r\n127.0.0.1\r\n127.0.0.1\r\n");
    e.settings.logErrors = 0;
    auto start = steady_clock::now();
    EXPECT_EQ(runUnattended(e), 0);
    EXPECT_LT(steady_clock::now() - start, milliseconds(900));  // no whole-second sleeps
    EXPECT_EQ(server.connections(), 1);
    EXPECT_EQ(sets(), 1u);
    auto lines = log();
    ASSERT_EQ(lines.size(), 1u);  // only the correction
    EXPECT_EQ(lines[0].rfind("Pendularked, Time Corrected", 0), 0u) << lines[0];
}

TEST_F(UnattendedTest, ManualAndUnusableListAskManualAOnce) {
    test::TcpServer server(test::TcpServer::sendSeconds(test::rfc868Now()));
    e.timePort = server.port();
    setFieldText(e.settings.manualServerA, 32, "127.0.0.1");
    list("127.0.0.31\r\n");
    e.settings.serverSource = 1;
    EXPECT_EQ(runUnattended(e), 0);
    e.settings.serverSource = 0;
    e.listUnusable = 1;
    EXPECT_EQ(runUnattended(e), 0);
    EXPECT_EQ(server.connections(), 2);
    t.platform.refuseClock = true;
    EXPECT_EQ(runUnattended(e), 1);
    EXPECT_EQ(log().back(), "Error setting Time Change Privileges");
}

TEST_F(UnattendedTest, EmptyListEndsAtOnce) {
    list("#nothing here\r\n");
    EXPECT_EQ(runUnattended(e), 1);
    EXPECT_EQ(log(), std::vector<std::string>{"No response from"});
}

TEST_F(UnattendedTest, SilentServerTimesOut) {
    test::TcpServer silent(test::TcpServer::silent());
    e.timePort = silent.port();
    list("127.0.0.1\r\n");
    auto start = steady_clock::now();
    EXPECT_EQ(runUnattended(e), 1);
    auto took = steady_clock::now() - start;
    EXPECT_GE(took, milliseconds(4900));
    EXPECT_LT(took, milliseconds(6500));
    EXPECT_EQ(log(), std::vector<std::string>{"No response from127.0.0.1"});
}

TEST_F(UnattendedTest, CheckLineAndStatus) {
    test::UdpServer server(test::UdpServer::correct(-1500000000));  // -1.5 s
    e.settings.protocol = 1;
    e.sntpPort = server.port();
    std::string name = "127.0.0.1";
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(runCheck(e, &name), 0);
    std::string out = ::testing::internal::GetCapturedStdout();
    double offset = 0;
    ASSERT_EQ(std::sscanf(out.c_str(), "offset=%lf response_ms=", &offset), 1) << out;
    EXPECT_NEAR(offset, -1.5, 0.005);
    EXPECT_NE(out.find(" protocol=RFC-2030 address=127.0.0.1 server=127.0.0.1\n"), std::string::npos) << out;
    EXPECT_EQ(sets(), 0u);
    e.sntpPort = 1;
    EXPECT_EQ(runCheck(e, &name), 1);
}

}  // namespace
}  // namespace pendulark
