// The server scan against loopback servers. Runs in a network namespace of its own
// (see tests/CMakeLists.txt), so a name that does not resolve never leaves the machine.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>

#include "support/servers.h"
#include "support/test_support.h"
#include "sync/query.h"
#include "ui/core/server_scan.h"

namespace pendulark {
namespace {

using namespace std::chrono;

class FakeTable : public scan::ScanTable {
public:
    void insertRow(int row, const std::string& server) override {
        ASSERT_EQ(row, static_cast<int>(rows.size()));
        rows.push_back({server, "", "", ""});
    }
    void setCell(int row, int column, const std::string& text) override {
        ASSERT_LT(row, static_cast<int>(rows.size()));
        rows[static_cast<size_t>(row)][static_cast<size_t>(column)] = text;
    }
    void setTitle(const std::string& t) override { title = t; }
    void startTimer() override { timer = true; }
    void stopTimer() override { timer = false; }
    std::vector<std::vector<std::string>> rows;
    std::string title = scan::runningTitle;
    bool timer = false;
};

bool isNumber(const std::string& s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

struct ScanTest : ::testing::Test {
    test::TestEngine t;
    Engine& e = t.e;
    FakeTable table;
    uint16_t port = test::freePort();
    test::TcpServer right{test::TcpServer::sendSeconds(test::rfc868Now()), "127.0.0.1", port};
    test::UdpServer rightSntp{test::UdpServer::correct(), "127.0.0.1", port};
    test::TcpServer silent{test::TcpServer::silent(), "127.0.0.2", port};

    ScanTest() {
        e.worker.timePort = port;
        e.worker.sntpPort = port;
        e.settings.syncTimeoutSeconds = 5;
        e.settings.protocol = 2;
        e.settings.serverIndex = 4;
        e.op.protocolToggle = 0;
    }
    void list(const std::string& entries) { test::writeFile(t.dir.file("ServFile.txt"), entries); }
    // The query has ended (as the next tick will see); a loaded sanitizer build may be slow.
    void waitQuery() {
        for (int i = 0; i < 3000 && e.worker.running.load(); ++i) std::this_thread::sleep_for(10ms);
        ASSERT_EQ(e.worker.running.load(), 0u);
    }
    // The user's protocol, entry and Auto's turn, which the scan never borrows.
    void expectUserSettings(uint32_t protocol = 2) {
        EXPECT_EQ(e.settings.protocol, protocol);
        EXPECT_EQ(e.settings.serverIndex, 4u);
        EXPECT_EQ(e.op.protocolToggle.load(), 0u);
    }
    void expectClosed(uint32_t protocol = 2) {
        expectUserSettings(protocol);
        EXPECT_EQ(e.windows.scanOpen.load(), 0u);
        EXPECT_EQ(e.op.state.load(), 0u);
        EXPECT_EQ(e.worker.running.load(), 0u);
    }
};

TEST_F(ScanTest, RightUnresolvableAndSilentServers) {
    list("127.0.0.1\r\nno-such-host.invalid\r\n127.0.0.2\r\n");
    scan::ServerScan s(e, table);
    s.open();
    EXPECT_EQ(e.windows.scanOpen.load(), 1u);
    ASSERT_EQ(table.rows.size(), 1u);
    EXPECT_EQ(table.rows[0][0], "127.0.0.1");
    // The right one: address and two times.
    waitQuery();
    s.tick();
    waitQuery();
    s.tick();
    EXPECT_EQ(table.rows[0][1], "127.0.0.1");
    EXPECT_TRUE(isNumber(table.rows[0][2])) << table.rows[0][2];
    EXPECT_TRUE(isNumber(table.rows[0][3])) << table.rows[0][3];
    // The one that never resolves: no address, the failure text twice.
    ASSERT_EQ(table.rows.size(), 2u);
    EXPECT_EQ(table.rows[1][0], "no-such-host.invalid");
    waitQuery();
    s.tick();
    waitQuery();
    s.tick();
    // No resolver answers in the test's network namespace.
    const std::string failure = "look-up failed";
    EXPECT_EQ(table.rows[1][1], "");
    EXPECT_EQ(table.rows[1][2], failure);
    EXPECT_EQ(table.rows[1][3], failure);
    // The silent one: its TIME query is given 6 ticks at time-out 5.
    ASSERT_EQ(table.rows.size(), 3u);
    for (int k = 1; k <= 5; ++k) {
        s.tick();
        EXPECT_EQ(table.rows[2][2], "") << "tick " << k;
        EXPECT_TRUE(table.timer);
    }
    s.tick();
    EXPECT_EQ(table.rows[2][2], "Time out");
    EXPECT_EQ(table.rows[2][1], "127.0.0.2");
    EXPECT_EQ(e.op.abortRequested.load(), 0u);
    // Its SNTP query follows at once (nothing answers on UDP there).
    EXPECT_TRUE(table.timer);
    EXPECT_EQ(table.title, scan::runningTitle);
    waitQuery();
    s.tick();
    EXPECT_EQ(table.rows[2][3], "refused");  // nothing listens for SNTP there
    EXPECT_EQ(table.title, scan::finishedTitle);
    EXPECT_FALSE(table.timer);
    EXPECT_TRUE(s.finished());
    EXPECT_EQ(e.op.state.load(), 0u);
    EXPECT_EQ(table.rows.size(), 3u);
    s.close();
    expectClosed();
}

TEST_F(ScanTest, AnEntryWithItsOwnProtocolIsAskedOnceByIt) {
    // Nothing takes key establishments there: refused at once, and never asked by RFC-868.
    e.worker.ntsKePort = port;
    list("nts://127.0.0.3\r\n127.0.0.1\r\n");
    scan::ServerScan s(e, table);
    s.open();
    waitQuery();
    s.tick();
    ASSERT_EQ(table.rows.size(), 2u);
    EXPECT_EQ(table.rows[0], (std::vector<std::string>{"nts://127.0.0.3", "127.0.0.3", "", "refused"}));
    EXPECT_EQ(table.rows[1][0], "127.0.0.1");
    waitQuery();
    s.tick();
    waitQuery();
    s.tick();
    EXPECT_TRUE(isNumber(table.rows[1][2])) << table.rows[1][2];
    EXPECT_TRUE(isNumber(table.rows[1][3])) << table.rows[1][3];
    EXPECT_TRUE(s.finished());
    s.close();
    expectClosed();
}

TEST_F(ScanTest, ClosingMidQueryAbortsAndKeepsTheSheetsChange) {
    list("127.0.0.2\r\n127.0.0.1\r\n");
    auto s = std::make_unique<scan::ServerScan>(e, table);
    s->open();
    s->tick();
    EXPECT_NE(e.worker.running.load(), 0u);
    sset(e.settings.protocol, 1u);  // a change on the sheet meanwhile: nothing is put back over it
    auto before = steady_clock::now();
    s->close();
    EXPECT_LT(steady_clock::now() - before, 1s);
    expectClosed(1);
    EXPECT_EQ(e.op.abortRequested.load(), 0u);
    // The engine is free: a new query runs normally.
    e.op.state = 1;
    e.list.shownServer.set("127.0.0.1");
    e.settings.protocol = 0;
    startQueryWorker(e);
    waitQuery();
    EXPECT_EQ(e.op.queryFailed.load(), 0u);
    e.op.state = 0;
}

// Each query asks what the scan names: the user's protocol, entry, Auto's turn,
// server source and shown server stay as they are while it runs and after it.
TEST_F(ScanTest, TheUsersSettingsAreNeverBorrowed) {
    test::TcpServer reset{test::TcpServer::reset(), "127.0.0.4", port};
    test::UdpServer kiss{test::UdpServer::kiss(), "127.0.0.4", port};
    e.settings.serverSource = sourceManualA;  // switched on the sheet while the scan runs
    setFieldText(e.settings.manualServerA, 32, "127.0.0.9");
    e.list.shownServer.set("the user's server");
    list("127.0.0.1\r\n127.0.0.4\r\n");
    scan::ServerScan s(e, table);
    s.open();
    for (int k = 0; k < 4; ++k) {
        expectUserSettings();
        waitQuery();
        expectUserSettings();
        s.tick();
    }
    ASSERT_TRUE(s.finished());
    EXPECT_TRUE(isNumber(table.rows[0][2])) << table.rows[0][2];
    // Asked by RFC-2030 although the user's setting and Auto's turn say RFC-868.
    EXPECT_TRUE(isNumber(table.rows[0][3])) << table.rows[0][3];
    EXPECT_EQ(rightSntp.requests(), 1);
    EXPECT_EQ(table.rows[1][1], "127.0.0.4");
    EXPECT_FALSE(table.rows[1][2].empty());
    EXPECT_EQ(table.rows[1][3], "kiss-o'-death");
    EXPECT_EQ(kiss.requests(), 1);
    EXPECT_EQ(e.settings.serverSource, uint32_t{sourceManualA});
    EXPECT_EQ(e.list.shownServer.get(), "the user's server");
    s.close();
    expectClosed();
    EXPECT_EQ(e.list.shownServer.get(), "the user's server");
}

TEST_F(ScanTest, TheTimeOutCountIsSetBeforeTheWorkerRuns) {
    // Ticks may count it down before the worker's thread is scheduled: the worker must not reset it.
    e.list.shownServer.set("127.0.0.2");
    e.settings.protocol = 0;
    e.worker.timeoutCount = 0;
    e.op.state = 1;
    startQueryWorker(e);
    EXPECT_EQ(e.worker.timeoutCount.load(), 50u);
    e.worker.timeoutCount = 43;
    for (int i = 0; i < 3000 && e.op.stage.load() < stageSent; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_GE(e.op.stage.load(), stageSent);
    EXPECT_EQ(e.worker.timeoutCount.load(), 43u);
    abortQuery(e);
    e.op.abortRequested = 0;
    e.op.state = 0;
    // A worker that finds the engine busy leaves at once; the count was still set.
    e.worker.timeoutCount = 0;
    startQueryWorker(e);
    EXPECT_EQ(e.worker.timeoutCount.load(), 50u);
    waitQuery();
}

TEST_F(ScanTest, EmptyListFinishesAtOnce) {
    list("# none\r\n");
    scan::ServerScan s(e, table);
    s.open();
    EXPECT_TRUE(table.rows.empty());
    EXPECT_EQ(table.title, scan::finishedTitle);
    EXPECT_EQ(e.worker.running.load(), 0u);
    EXPECT_EQ(e.windows.scanOpen.load(), 1u);
}

TEST(ScanCell, TheShortReasonOfAFailure) {
    const struct {
        QueryReason reason;
        const char* shown;
    } cases[] = {
        {QueryReason::refused, "refused"},          {QueryReason::nameNotFound, "no such host"},
        {QueryReason::timedOut, "time out"},        {QueryReason::lookUpTimedOut, "time out"},
        {QueryReason::lookUpFailed, "look-up failed"}, {QueryReason::wrongSize, "bad reply"},
        {QueryReason::kissOfDeath, "kiss-o'-death"}, {QueryReason::outsideRange, "out of range"},
        {QueryReason::none, "failed"},              {QueryReason::certWrongName, "bad certificate"},
        {QueryReason::notAuthenticated, "not authentic"}, {QueryReason::ntsNak, "NTS NAK"},
    };
    for (const auto& c : cases) EXPECT_EQ(scan::failureText(c.reason), c.shown) << static_cast<int>(c.reason);
    // Every reason has a text that fits a narrow cell.
    for (uint32_t r = 0; r <= static_cast<uint32_t>(QueryReason::ntsNak); ++r)
        EXPECT_LE(scan::failureText(static_cast<QueryReason>(r)).size(), 16u) << r;
}

}  // namespace
}  // namespace pendulark
