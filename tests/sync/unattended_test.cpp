#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "support/servers.h"
#include "support/test_support.h"
#include "app/cli.h"
#include "sync/controller.h"
#include "sync/monitor.h"
#include "sync/query.h"
#include "sync/unattended.h"

namespace pendulark {
namespace {

using namespace std::chrono;

struct UnattendedTest : ::testing::Test {
    test::FakeEngine t;
    Engine& e = t.e;
    UnattendedTest() {
        e.settings.protocol = protocolTime;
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
    e.worker.timePort = unused.port();
    list("127.0.0.11\r\n127.0.0.12\r\n127.0.0.13\r\n127.0.0.14\r\n127.0.0.15\r\n");
    e.settings.serverIndex = 2;
    EXPECT_FALSE(runUnattended(e));
    EXPECT_EQ(log(), (std::vector<std::string>{"No response from127.0.0.13", "No response from127.0.0.14",
                                               "No response from127.0.0.15", "No response from127.0.0.11",
                                               "No response from127.0.0.12"}));
    EXPECT_EQ(sets(), 0u);
}

// "/q" and an operation walk the same servers: with serverIndex -1 (the list box
// was left empty) both ask the old shownServer first, then every entry, and under
// Auto each server by RFC-2030 and then RFC-868.
TEST_F(UnattendedTest, QuietRunAndOperationWalkTheSameServers) {
    const std::string body = "127.0.0.81\r\n127.0.0.82\r\n127.0.0.83\r\n127.0.0.84\r\n127.0.0.85\r\n";
    // Every query must fail at once. A closed TCP port answers with a reset, but a
    // closed UDP port only with ICMP, which the kernel rate-limits machine-wide:
    // under load those queries would wait out their time-out instead. So each
    // address gets a responder whose kiss-o'-death ends the RFC-2030 query at once.
    const auto kiss = test::UdpServer::kiss();
    std::vector<std::unique_ptr<test::UdpServer>> refusers;
    refusers.push_back(std::make_unique<test::UdpServer>(kiss, "127.0.0.81"));
    const uint16_t sntpPort = refusers[0]->port();
    for (const char* a : {"127.0.0.82", "127.0.0.83", "127.0.0.84", "127.0.0.85"})
        refusers.push_back(std::make_unique<test::UdpServer>(kiss, a, sntpPort));
    auto setUp = [&](test::FakeEngine& x) {
        test::writeFile(x.dir.file("ServFile.txt"), body);
        x.e.settings.protocol = protocolAuto;
        x.e.settings.rangeEnabled = 0;
        x.e.settings.serverIndex = 0xFFFFFFFFu;
        x.e.worker.timePort = 1;  // nothing listens: the connection is reset at once
        x.e.worker.sntpPort = sntpPort;
    };
    std::vector<std::string> expected = {"No response from", "No response from"};
    for (const char* a : {"127.0.0.81", "127.0.0.82", "127.0.0.83", "127.0.0.84", "127.0.0.85"})
        for (int twice = 0; twice < 2; ++twice) expected.push_back(std::string("No response from") + a);

    test::FakeEngine quiet;
    setUp(quiet);
    EXPECT_FALSE(runUnattended(quiet.e));
    // Each line ends with its reason; the walk is what is compared here.
    std::vector<std::string> quietLines = test::logMessages(quiet.dir.file("dLog.txt"));
    for (std::string& l : quietLines) l = l.substr(0, l.find(" ("));
    EXPECT_EQ(quietLines, expected);

    // The operation logs each server once in an outage: its walk shows on the status line.
    test::FakeEngine op;
    setUp(op);
    test::RecordingView view;
    op.e.view = &view;
    startOperation(op.e);
    auto lines = [&] {
        std::vector<std::string> out;
        for (const std::string& h : view.history(Target::statusLine))
            if (h.rfind("Unable to sync from", 0) == 0) out.push_back("No response from" + h.substr(19, h.find(" (") - 19));
        return out;
    };
    // Every query ends by itself; the bound only stops a broken walk.
    for (int i = 0; i < 8000 && lines().size() < expected.size(); ++i) {
        monitorCycle(op.e);
        op.e.monitor.wakeEvent.wait(5);
        op.e.monitor.wakeEvent.reset();
    }
    abortOperation(op.e);
    auto walked = lines();
    ASSERT_GE(walked.size(), expected.size());
    walked.resize(expected.size());
    EXPECT_EQ(walked, expected);
}

TEST_F(UnattendedTest, TheFirstAnswerIsApplied) {
    test::TcpServer server(test::TcpServer::sendSeconds(test::rfc868Now()));
    e.worker.timePort = server.port();
    list("127.0.0.21\r\n127.0.0.1\r\n127.0.0.1\r\n");
    e.settings.logErrors = 0;
    auto start = steady_clock::now();
    EXPECT_TRUE(runUnattended(e));
    EXPECT_LT(steady_clock::now() - start, milliseconds(900));  // no whole-second sleeps
    EXPECT_EQ(server.connections(), 1);
    EXPECT_EQ(sets(), 1u);
    auto lines = log();
    ASSERT_EQ(lines.size(), 1u);  // only the correction
    EXPECT_EQ(lines[0].rfind("Pendularked, Time Corrected", 0), 0u) << lines[0];
}

TEST_F(UnattendedTest, ManualAndUnusableListAskManualAOnce) {
    test::TcpServer server(test::TcpServer::sendSeconds(test::rfc868Now()));
    e.worker.timePort = server.port();
    setFieldText(e.settings.manualServerA, 32, "127.0.0.1");
    list("127.0.0.31\r\n");
    e.settings.serverSource = sourceManualA;
    EXPECT_TRUE(runUnattended(e));
    e.settings.serverSource = sourceList;
    e.list.unusable = 1;
    EXPECT_TRUE(runUnattended(e));
    EXPECT_EQ(server.connections(), 2);
    t.platform.refuseClock = true;
    EXPECT_FALSE(runUnattended(e));
    EXPECT_EQ(log().back(), "Error setting Time Change Privileges");
}

// A walk through a long list parses it once, however many steps it takes.
TEST_F(UnattendedTest, AWalkReadsTheListOnce) {
    test::TcpServer unused(test::TcpServer::silent());  // a port with nothing on the other addresses
    e.worker.timePort = unused.port();
    std::string body;
    const int entries = 300;
    for (int i = 0; i < entries; ++i) body += "127.0." + std::to_string(10 + i / 200) + "." + std::to_string(1 + i % 200) + "\r\n";
    list(body);
    test::waitUntilSettled(t.dir.file("ServFile.txt"));
    e.settings.serverIndex = 0;
    const uint64_t before = wholeFileReads();
    EXPECT_FALSE(runUnattended(e));
    EXPECT_EQ(wholeFileReads() - before, 1u);
    auto lines = log();
    ASSERT_EQ(lines.size(), static_cast<size_t>(entries));
    EXPECT_EQ(lines.front(), "No response from127.0.10.1");
    EXPECT_EQ(lines.back(), "No response from127.0.11.100");
}

// The real sockets, and the threads that use them.
struct ThreadNoting : Net {
    Net& real = realNet();
    std::mutex m;
    std::set<std::thread::id> threads;
    void note() {
        std::lock_guard<std::mutex> g(m);
        threads.insert(std::this_thread::get_id());
    }
    NetStatus resolve(const std::string& name, NetAddress& out, const AbortSignal& abort) override {
        note();
        return real.resolve(name, out, abort);
    }
    Socket openSocket(int family, bool stream) override {
        note();
        return real.openSocket(family, stream);
    }
    NetStatus connect(Socket& s, const NetAddress& to, const AbortSignal& abort) override {
        return real.connect(s, to, abort);
    }
    NetStatus send(Socket& s, const void* data, size_t size) override { return real.send(s, data, size); }
    NetStatus receive(Socket& s, void* buf, size_t capacity, size_t& size, const AbortSignal& abort,
                      int timeoutMs) override {
        note();
        return real.receive(s, buf, capacity, size, abort, timeoutMs);
    }
    StampSource enablePacketStamps(Socket& s) override { return real.enablePacketStamps(s); }
    NetStatus sendStamped(Socket& s, const void* data, size_t size, PacketStamp& stamp) override {
        return real.sendStamped(s, data, size, stamp);
    }
    NetStatus receiveStamped(Socket& s, void* buf, size_t capacity, size_t& size, PacketStamp& stamp,
                             const AbortSignal& abort, int timeoutMs) override {
        note();
        return real.receiveStamped(s, buf, capacity, size, stamp, abort, timeoutMs);
    }
};

// A one-shot has nothing to do while its query runs: it runs the query itself,
// and starts no worker that would first have to be scheduled.
TEST_F(UnattendedTest, OneShotQueriesRunOnTheCallingThread) {
    ThreadNoting net;
    e.worker.net = &net;
    test::UdpServer sntp(test::UdpServer::correct());
    test::TcpServer time(test::TcpServer::sendSeconds(test::rfc868Now()));
    e.worker.sntpPort = sntp.port();
    e.worker.timePort = time.port();
    for (uint32_t protocol : {uint32_t{protocolSntp}, uint32_t{protocolTime}}) {
        e.settings.protocol = protocol;
        const std::string server = "127.0.0.1";
        EXPECT_EQ(runCheck(e, &server), Walk::answered) << protocol;
    }
    EXPECT_EQ(net.threads, std::set<std::thread::id>{std::this_thread::get_id()});
    EXPECT_FALSE(e.worker.thread.joinable());
}

// An abort from another thread ends its waits as it ends a worker's.
TEST_F(UnattendedTest, OneShotQueryEndsAtAnAbortFromAnotherThread) {
    test::TcpServer silent(test::TcpServer::silent());
    e.worker.timePort = silent.port();
    list("127.0.0.1\r\n");
    e.settings.syncTimeoutSeconds = 5;
    std::thread aborter([&] {
        // Once the request is out, the query waits for the answer that never comes.
        while (e.op.stage.load() < stageSent) {
            e.monitor.wakeEvent.wait(100);
            e.monitor.wakeEvent.reset();
        }
        abortQuery(e);
    });
    auto start = steady_clock::now();
    EXPECT_EQ(askServers(e), Walk::noneAnswered);
    aborter.join();
    EXPECT_LT(steady_clock::now() - start, milliseconds(4000));  // well before the 5 s time-out
    EXPECT_EQ(e.reply.reason.load(), QueryReason::timedOut);
}

TEST_F(UnattendedTest, EmptyListEndsAtOnce) {
    list("#nothing here\r\n");
    EXPECT_FALSE(runUnattended(e));
    EXPECT_EQ(log(), std::vector<std::string>{"No response from"});
}

TEST_F(UnattendedTest, SilentServerTimesOut) {
    test::TcpServer silent(test::TcpServer::silent());
    e.worker.timePort = silent.port();
    list("127.0.0.1\r\n");
    t.platform.fakeWaits = true;  // the 5 s of the time-out pass on the fake clock
    auto start = steady_clock::now();
    EXPECT_FALSE(runUnattended(e));
    EXPECT_GE(t.platform.fakeMs.load(), 5000u);
    EXPECT_LT(t.platform.fakeMs.load(), 5200u);
    EXPECT_LT(steady_clock::now() - start, milliseconds(1500));
    EXPECT_EQ(log(), std::vector<std::string>{"No response from127.0.0.1"});
}

TEST_F(UnattendedTest, CheckLineAndStatus) {
    test::UdpServer server(test::UdpServer::correct(-1500000000));  // -1.5 s
    e.settings.protocol = protocolSntp;
    e.worker.sntpPort = server.port();
    std::string name = "127.0.0.1";
    EXPECT_EQ(runCheck(e, &name), Walk::answered);
    std::string out = checkLine(e) + "\n";
    double offset = 0;
    ASSERT_EQ(std::sscanf(out.c_str(), "offset=%lf response_ms=", &offset), 1) << out;
    EXPECT_NEAR(offset, -1.5, test::offsetTolerance(e));
    EXPECT_NE(out.find(" protocol=RFC-2030 address=127.0.0.1 server=127.0.0.1\n"), std::string::npos) << out;
    EXPECT_EQ(sets(), 0u);
    e.worker.sntpPort = 1;
    EXPECT_EQ(runCheck(e, &name), Walk::noneAnswered);
}

}  // namespace
}  // namespace pendulark
