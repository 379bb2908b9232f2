/*
 * Tests the monitor, which follows an operation's stages, shows them and logs the outcome, against
 * small local servers and a fake platform. Most tests call monitorCycle themselves, so the
 * monitor's part runs on the test's thread while the query has a worker of its own; a few start
 * the real engine thread and reach it through wakeEvent. Results are read from the recorded view,
 * the log file and the recorded clock settings. Fake waits and fake time let long pauses pass
 * quickly, but the worker still needs real time, so loops wait for a state and have a limit.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "config/log.h"
#include "support/servers.h"
#include "support/test_support.h"
#include "sync/controller.h"
#include "sync/monitor.h"
#include "system/engine_start.h"
#include "system/service.h"
#include "sync/query.h"

namespace pendulark {
namespace {

using namespace std::chrono;
using test::TcpServer;
using test::UdpServer;

struct MonitorTest : ::testing::Test {
    test::FakeEngine t;
    Engine& e = t.e;
    test::RecordingView view;
    MonitorTest() {
        e.view = &view;
        e.settings.protocol = protocolTime;
        e.settings.rangeEnabled = 0;
        e.settings.syncTimeoutSeconds = 5;
        // A test that sets no port of its own relies on these being refused at once, which makes a
        // quick failure.
        e.worker.timePort = 1;
        e.worker.sntpPort = 1;
    }
    void list(const std::string& body) { test::writeFile(t.dir.file("ServFile.txt"), body); }
    std::vector<std::string> log() { return test::logMessages(t.dir.file("dLog.txt")); }
    // One cycle, after giving the worker a moment (its signals end the wait early).
    void cycle() {
        // The signal is cleared after the wait. Left set, it would end the next wait at once, and
        // a loop could use up its cycles before the worker got any time.
        monitorCycle(e);
        e.platform->waitFor(e.monitor.wakeEvent, 20);
        e.monitor.wakeEvent.reset();
    }
    // Gives the number of the cycle that left the operation idle, counted from 1, or -1 when the
    // limit was reached first; callers therefore test for more than 0.
    int cyclesUntilIdle(int limit) {
        for (int n = 1; n <= limit; ++n) {
            cycle();
            if (e.op.state.load() == opIdle) return n;
        }
        return -1;
    }
    size_t clockSets() {
        // The clock may be set from an engine thread while a test polls this count, as in the test
        // that runs startEngine, so the list is read under the platform's lock.
        std::lock_guard<std::mutex> g(t.platform.m);
        return t.platform.clockSets.size();
    }
};

TEST_F(MonitorTest, EachStageIsShownThenTheResult) {
    TcpServer server(TcpServer::sendSeconds(test::rfc868Now()));
    e.worker.timePort = server.port();
    list("127.0.0.1\r\n");
    startOperation(e);
    EXPECT_EQ(view.text(Target::checkButton), "Abort");
    EXPECT_FALSE(view.enabled(Target::correctButton));
    ASSERT_GT(cyclesUntilIdle(50), 0);
    auto h = view.history(Target::statusLine);
    // Exactly seven: no stage is skipped however fast the local server answers, and none is
    // written twice.
    ASSERT_EQ(h.size(), 7u);
    EXPECT_EQ(h[0], "");
    EXPECT_EQ(h[1], "Initialising...");
    EXPECT_EQ(h[2], "Creating Socket...");
    EXPECT_EQ(h[3], "Looking for server at 127.0.0.1");
    EXPECT_EQ(h[4], "Waiting for reply from 127.0.0.1");
    EXPECT_EQ(h[5], "Converting...");
    // rfind from position 0 can match at the start alone, so this is a prefix test; the rest of
    // the line differs from run to run.
    EXPECT_EQ(h[6].rfind("Time Checked, Difference found  in ", 0), 0u) << h[6];
    EXPECT_EQ(view.text(Target::serverName), "127.0.0.1");
    EXPECT_EQ(view.text(Target::checkButton), "Check");
    EXPECT_TRUE(view.enabled(Target::correctButton));
    EXPECT_EQ(e.monitor.messageHold.load(), holdAfterResult);
    EXPECT_EQ(e.monitor.refreshInterval.load(), refreshShown);
    // A check measures the difference but must leave the clock as it is.
    EXPECT_EQ(clockSets(), 0u);
}

TEST_F(MonitorTest, TimeoutCountsCyclesFromTheFirstShownStage) {
    TcpServer silent(TcpServer::silent());
    e.worker.timePort = silent.port();
    // A manual source names a single server, so its first failure ends the operation. With a list
    // the walk would go on and the cycles counted below would mean nothing.
    e.settings.serverSource = sourceManualA;
    setFieldText(e.settings.manualServerA, 32, "127.0.0.1");
    t.platform.fakeWaits = true;  // the time-out counts cycles; their waits need not be real
    startOperation(e);
    EXPECT_EQ(e.monitor.refreshInterval.load(), refreshOperation);
    // The count starts once a cycle shows the worker's first stage: wait for that
    // stage (in real time, since a loaded machine may start the thread late).
    const auto until = steady_clock::now() + seconds(20);
    while (e.op.stage.load() == stageIdle && steady_clock::now() < until) std::this_thread::sleep_for(milliseconds(1));
    ASSERT_NE(e.op.stage.load(), stageIdle);
    // Shows the first stage, which starts the count. Without this cycle the number below would
    // include one spent before the time-out began.
    cycle();
    ASSERT_NE(e.monitor.shownStage.load(), stageIdle);
    // Five seconds of ten cycles each.
    int n = cyclesUntilIdle(200);
    // syncTimeoutSeconds is 5 and a second is ten cycles, so the time-out is due after 50; the
    // range admits one cycle more.
    EXPECT_GE(n, 50);
    EXPECT_LE(n, 51);
    auto h = view.history(Target::statusLine);
    ASSERT_GE(h.size(), 2u);
    EXPECT_EQ(h[h.size() - 2], "Time out on127.0.0.1");
    EXPECT_EQ(h.back(), "Unable to sync from127.0.0.1 (no answer (time-out))");
    EXPECT_EQ(log(), std::vector<std::string>{"No response from127.0.0.1 (no answer (time-out))"});
}

TEST_F(MonitorTest, AutoAsksEachServerByBothProtocolsInTurn) {
    std::vector<std::unique_ptr<UdpServer>> udp;
    std::vector<std::unique_ptr<TcpServer>> tcp;
    auto kod = [](const std::string& q) {
        std::string r = UdpServer::goodReply(q, 0);
        // Byte 1 of an SNTP reply is the stratum. Zero there marks a kiss-o'-death, which is a
        // refusal and carries no usable time.
        r[1] = 0;
        return std::vector<std::string>{r};
    };
    uint16_t port = 0;
    // The engine has one port for each protocol, whatever the server, so the three servers share a
    // number and differ by loopback address. The first UDP server gets port 0 and lets the system
    // choose; the others reuse its choice. TCP can take the same number because its ports are
    // separate from those of UDP.
    for (const char* a : {"127.0.0.41", "127.0.0.42", "127.0.0.43"}) {
        udp.push_back(std::make_unique<UdpServer>(kod, a, port));
        if (!port) port = udp.back()->port();
        tcp.push_back(std::make_unique<TcpServer>(TcpServer::sendSeconds(0), a, port));
    }
    e.worker.timePort = e.worker.sntpPort = port;
    // SNTP is asked first: the reason logged for each server further down is the kiss-o'-death
    // from UDP, not the zero time from TCP.
    e.settings.protocol = protocolAuto;
    list("127.0.0.41\r\n127.0.0.42\r\n127.0.0.43\r\n");
    t.platform.fakeWaits = true;  // the pause after the pass takes no real time
    startOperation(e);
    auto failures = [&] {
        // The fixed text is 19 characters long and the reason begins at the first space and
        // bracket, so what lies between is the address, such as 127.0.0.41.
        std::vector<std::string> out;
        for (const std::string& h : view.history(Target::statusLine))
            if (h.rfind("Unable to sync from", 0) == 0) out.push_back(h.substr(19, h.find(" (") - 19));
        return out;
    };
    // Three servers by two protocols make six failures in a pass; the seventh proves that the walk
    // starts again at the first server. The added second per cycle carries the fake clock over the
    // pause that comes after the sixth.
    for (int i = 0; i < 400 && failures().size() < 7; ++i) {
        cycle();
        t.platform.fakeMs += 1000;
    }
    abortOperation(e);
    auto lines = failures();
    ASSERT_GE(lines.size(), 7u);
    std::vector<std::string> expected = {"127.0.0.41", "127.0.0.41", "127.0.0.42", "127.0.0.42",
                                         "127.0.0.43", "127.0.0.43", "127.0.0.41"};
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(lines[i], expected[i]);
    // The second server shows that a pass uses each protocol once: one datagram, one connection.
    // The first server has already been asked again by now.
    EXPECT_EQ(udp[1]->requests(), 1);
    EXPECT_EQ(tcp[1]->connections(), 1);
    // Each server's line once, its repeats summed up when the operation ended.
    EXPECT_EQ(log(), (std::vector<std::string>{"No response from127.0.0.41 (kiss-o'-death ?\?\?\?)",
                                               "No response from127.0.0.42 (kiss-o'-death ?\?\?\?)",
                                               "No response from127.0.0.43 (kiss-o'-death ?\?\?\?)",
                                               "No response from127.0.0.41 (2 more times)",
                                               "No response from127.0.0.42 (1 more time)",
                                               "No response from127.0.0.43 (1 more time)"}));
    EXPECT_EQ(view.text(Target::statusLine), "Aborting...");
    EXPECT_EQ(e.op.state.load(), opIdle);
    // The worker may still be ending at this point, so the abort text gets a hold of its own.
    EXPECT_EQ(e.monitor.messageHold.load(), holdAfterAbort);
}

// Every server failing fast: after each whole pass the walk pauses, 10 s first,
// twice as long after each further pass, up to 5 minutes; each server's failure is
// logged once and its repeats are summed up.
TEST_F(MonitorTest, AnOutagePausesBetweenPassesAndLogsEachServerOnce) {
    list("127.0.0.71\r\n127.0.0.72\r\n");  // port 1: refused at once
    t.platform.fakeWaits = true;
    startOperation(e);
    // Runs cycles until a pause is set and the worker has ended, then gives the milliseconds left
    // of that pause, or -1 if none came within 200 cycles. Waiting for the worker as well matters,
    // because the caller goes on to check that none is running.
    auto pausedFor = [&] {
        for (int i = 0; i < 200 && !(e.failover.nextPassMs.load() && !e.worker.running.load()); ++i) cycle();
        uint64_t due = e.failover.nextPassMs.load();
        return due ? static_cast<int64_t>(due - t.platform.fakeMs.load()) : -1;
    };
    std::vector<int64_t> pauses;
    for (int pass = 0; pass < 8; ++pass) {
        int64_t left = pausedFor();
        ASSERT_GT(left, 0) << "pass " << pass;
        // Rounds up to whole seconds: with 9940 ms left, (9940 + 999) / 1000 is 10, which gives
        // 10000.
        pauses.push_back(((left + 999) / 1000) * 1000);  // the cycles' waits took some of it
        // Stops 1 ms short of the due time, so the two cycles that follow test both sides of the
        // limit: still paused, then started.
        t.platform.fakeMs += static_cast<uint64_t>(left - 1);
        monitorCycle(e);
        EXPECT_NE(e.failover.nextPassMs.load(), 0u);  // not yet
        EXPECT_EQ(e.worker.running.load(), 0u);
        t.platform.fakeMs += 1;
        monitorCycle(e);
        EXPECT_EQ(e.failover.nextPassMs.load(), 0u);  // the next pass begins
    }
    // Doubling gives 10, 20, 40, 80, 160 and 320 s, and the last is cut to 300. The first six add
    // up to the 610 s after which the repeats are summed up; by then each server has failed seven
    // times, one line and 6 more.
    EXPECT_EQ(pauses, (std::vector<int64_t>{10000, 20000, 40000, 80000, 160000, 300000, 300000, 300000}));
    // The repeats are summed up at the first pause that begins 10 minutes after the
    // first line (610 s of pauses), then again 10 minutes later.
    EXPECT_EQ(log(), (std::vector<std::string>{"No response from127.0.0.71 (connection refused)",
                                               "No response from127.0.0.72 (connection refused)",
                                               "No response from127.0.0.71 (6 more times)",
                                               "No response from127.0.0.72 (6 more times)"}));
    // The loop's last cycle began a ninth pass. Its failures and those of the eighth are the 2
    // more times reported once this step has made the next sum-up due.
    t.platform.fakeMs += 600000;
    pausedFor();
    auto lines = log();
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[4], "No response from127.0.0.71 (2 more times)");
    EXPECT_EQ(lines[5], "No response from127.0.0.72 (2 more times)");
    abortOperation(e);
    // The sum-up just written has used up the repeats, so the abort must not add lines with a
    // count of zero.
    EXPECT_EQ(log().size(), 6u);  // nothing more to sum up
    EXPECT_EQ(e.failover.nextPassMs.load(), 0u);
    startOperation(e);  // a new operation: the first pause again, the lines again
    EXPECT_GT(pausedFor(), 9000);
    EXPECT_EQ(log().size(), 8u);
    abortOperation(e);
}

// An answer ends the outage: the repeats are summed up before the result's line,
// and the pause starts from its first length again.
TEST_F(MonitorTest, AnAnswerAfterAnOutageSumsUpTheRepeats) {
    std::atomic<int> served{0};
    // The first three connections get zero, which counts as no answer, and the fourth gets the
    // real time. The time is taken inside the handler, so it is current however long the failures
    // took.
    TcpServer server([&served](int fd) { TcpServer::sendSeconds(++served <= 3 ? 0 : test::rfc868Now())(fd); });
    e.worker.timePort = server.port();
    list("127.0.0.1\r\n");
    e.settings.logChecks = 1;
    t.platform.fakeWaits = true;
    startOperation(e);
    for (int i = 0; i < 2000 && e.op.state.load() != opIdle; ++i) {
        cycle();
        // Fake time is pushed on during a pause alone. With one server each failure ends a pass,
        // so the pauses are 10, 20 and 40 s, about 70 cycles at one second each and well within
        // the limit.
        if (e.failover.nextPassMs.load()) t.platform.fakeMs += 1000;
    }
    ASSERT_EQ(e.op.state.load(), opIdle);
    EXPECT_EQ(served.load(), 4);
    auto lines = log();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "No response from127.0.0.1 (no time in the reply (zero))");
    EXPECT_EQ(lines[1], "No response from127.0.0.1 (2 more times)");
    EXPECT_EQ(lines[2].rfind("Time Checked", 0), 0u) << lines[2];
}

TEST_F(MonitorTest, DefaultServerOnlyAndManualEndAfterOneFailure) {
    list("127.0.0.51\r\n127.0.0.52\r\n");
    e.settings.defaultServerOnly = 1;
    startOperation(e);
    EXPECT_GT(cyclesUntilIdle(50), 0);
    e.settings.defaultServerOnly = 0;
    e.settings.serverSource = sourceManualB;
    setFieldText(e.settings.manualServerB, 32, "127.0.0.53");
    startOperation(e);
    EXPECT_GT(cyclesUntilIdle(50), 0);
    EXPECT_EQ(log(), (std::vector<std::string>{"No response from127.0.0.51 (connection refused)",
                                               "No response from127.0.0.53 (connection refused)"}));
}

TEST_F(MonitorTest, CorrectRequestedDuringACheckIsAppliedAsACorrect) {
    TcpServer server(TcpServer::sendSeconds(test::rfc868Now()));
    e.worker.timePort = server.port();
    // The first entry is there to fail. Its log line tells the test that the check is under way
    // and has not yet reached the server that answers.
    list("127.0.0.61\r\n127.0.0.1\r\n");
    e.settings.protocol = protocolTime;
    requestOperation(e, false);
    for (int i = 0; i < 50 && log().empty(); ++i) cycle();  // the first failure is shown
    requestOperation(e, true);                               // refused, but marks it a Correct
    EXPECT_GT(cyclesUntilIdle(50), 0);
    // One setting, not two: the second request changed the purpose of the running operation and
    // did not queue another.
    EXPECT_EQ(clockSets(), 1u);
    EXPECT_EQ(view.text(Target::statusLine).rfind("Time Corrected in ", 0), 0u) << view.text(Target::statusLine);
}

TEST_F(MonitorTest, AverageOfFourIsTheTrueMean) {
    // The four replies are 3900000001 to 3900000004. Their sum, 15600000010, does not fit in 32
    // bits, so adding them up in a uint32_t would give a wrong mean.
    std::atomic<uint32_t> next{3900000001u};
    TcpServer server([&next](int fd) { TcpServer::sendSeconds(next++)(fd); });
    e.worker.timePort = server.port();
    list("127.0.0.1\r\n");
    e.settings.averageEnabled = 1;
    t.platform.manualClock = true;  // replies arrive "instantly"
    t.platform.fixedTime = epoch1970Offset + 1798000000ULL * unitsPerSecond;
    startOperation(e);
    EXPECT_GT(cyclesUntilIdle(100), 0);
    EXPECT_EQ(server.connections(), 4);
    // The mean is 3900000002.5 and the half second is dropped.
    EXPECT_EQ(e.reply.serverSeconds.load(), 3900000002u);
}

TEST_F(MonitorTest, StatusLineHoldThenReady) {
    e.monitor.messageHold = holdAfterResult;
    view.setText(Target::statusLine, "result");
    sset(e.settings.timeServerEnabled, 1u);  // only the text; no server runs here
    // The hold falls with each cycle: 20 cycles keep the result, the next one replaces it, and the
    // 30 after that bring the hold to 0.
    for (int i = 0; i < 20; ++i) monitorCycle(e);
    EXPECT_EQ(view.text(Target::statusLine), "result");
    monitorCycle(e);
    EXPECT_EQ(view.text(Target::statusLine), "Ready (Server Active)");
    for (int i = 0; i < 30; ++i) monitorCycle(e);
    EXPECT_EQ(e.monitor.messageHold.load(), 0u);
    EXPECT_NE(view.text(Target::localClock).find("\r\n"), std::string::npos);
    sset(e.settings.timeServerEnabled, 0u);
}

// The idle line follows the TIME server's state after its hold ran out: port 37
// freed (or taken) is told without waiting for the next operation.
TEST_F(MonitorTest, TheIdleLineFollowsTheTimeServersState) {
    sset(e.settings.timeServerEnabled, 1u);  // only the text; no server runs here
    e.timeServer.problem.set("TIME server cannot use port 37: Address already in use");
    e.monitor.messageHold = holdShowReady;
    // Enough cycles to use up the hold. From here on no countdown is left to rewrite the line, so
    // a new text can come from the changed state alone.
    for (int i = 0; i < 30; ++i) monitorCycle(e);
    ASSERT_EQ(e.monitor.messageHold.load(), 0u);
    EXPECT_EQ(view.text(Target::statusLine), "Ready (TIME server cannot use port 37: Address already in use)");
    // An empty text stands for no problem, and the line falls back to the plain active state.
    e.timeServer.problem.set(std::string());
    monitorCycle(e);
    EXPECT_EQ(view.text(Target::statusLine), "Ready (Server Active)");
    // A result shown meanwhile stays while nothing changes.
    view.setText(Target::statusLine, "result");
    // The line is rewritten when the server's state changes, not in each cycle; otherwise the
    // result would be lost at once.
    for (int i = 0; i < 5; ++i) monitorCycle(e);
    EXPECT_EQ(view.text(Target::statusLine), "result");
    sset(e.settings.timeServerEnabled, 0u);
    monitorCycle(e);
    EXPECT_EQ(view.text(Target::statusLine), "Ready");
}

TEST_F(MonitorTest, AbortingStaysUntilTheWorkerHasEnded) {
    e.monitor.messageHold = holdAfterAbort;
    view.setText(Target::statusLine, "Aborting...");
    // The hold must stand still while this is set. If it ran down, Ready would appear although the
    // old query had not finished.
    e.worker.running = 1;  // a worker that has not ended yet
    for (int i = 0; i < 30; ++i) monitorCycle(e);
    EXPECT_EQ(view.text(Target::statusLine), "Aborting...");
    EXPECT_EQ(e.monitor.messageHold.load(), holdAfterAbort);
    e.worker.running = 0;
    monitorCycle(e);
    EXPECT_EQ(view.text(Target::statusLine), "Ready");
    // Counting starts with the first cycle after the worker's end, hence exactly one less.
    EXPECT_EQ(e.monitor.messageHold.load(), holdAfterAbort - 1);
}

TEST_F(MonitorTest, ServiceSubstituteAutoSyncComesAfterFourHours) {
    e.service.hosted = 1;
    e.windows.state = windowService;
    e.monitor.messageHold = holdService;
    // A service has no window, so the engine gets its own empty view in place of the recording
    // one.
    e.view = &e.noWindow;
    t.platform.manualClock = true;
    t.platform.fixedTime = epoch1970Offset + 1798000000ULL * unitsPerSecond;
    t.platform.fixedTick = 1000;
    monitorStart(e);
    EXPECT_EQ(log(), std::vector<std::string>{"Started Service, 4 Hrs until AutoSync"});
    EXPECT_EQ(e.settings.autoSyncEnabled, 1u);
    EXPECT_EQ(e.monitor.refreshInterval.load(), refreshHidden);
    // 14400000 ms is the four hours named in the log. No operation may start in this cycle.
    monitorCycle(e);  // sets the length only
    EXPECT_EQ(e.timers.length.load(), 14400000u);
    // Eight steps of 1799999 ms make 14399992, 8 ms short of the length. The 10 ms added
    // afterwards pass it, so the start is pinned to the due time within a few milliseconds.
    for (uint32_t step = 0; step < 8; ++step) {
        t.platform.fixedTick = t.platform.fixedTick + 1799999;  // just under half an hour
        monitorCycle(e);
    }
    EXPECT_EQ(e.op.state.load(), opIdle);
    t.platform.fixedTick = t.platform.fixedTick + 10;
    list("127.0.0.71\r\n");
    monitorCycle(e);
    EXPECT_NE(e.op.state.load(), opIdle);  // the Correct started
    EXPECT_EQ(e.op.setClockRequested.load(), 1u);
    abortQuery(e);
    endOperation(e);
    // The end of an operation must bring back the service's own hold, not the one used after a
    // result in a window.
    EXPECT_EQ(e.monitor.messageHold.load(), holdService);
}

TEST_F(MonitorTest, ServiceStopsThroughTheShutdownStage) {
    sset(e.settings.autoSyncEnabled, 1u);
    startServiceEngine(e);
    auto start = steady_clock::now();
    // Has to wake the monitor and wait for its end; the time limit would catch a stop that sat out
    // a long refresh wait.
    stopServiceEngine(e);
    EXPECT_LT(steady_clock::now() - start, seconds(1));
    EXPECT_EQ(e.op.stage.load(), stageIdle);  // the monitor has ended
    auto lines = log();
    // Asserted, since front and back of an empty vector are undefined.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "Started Service, 4 Hrs until AutoSync");
    EXPECT_EQ(lines.back(), "Service Stopped");
}

TEST_F(MonitorTest, WholeCorrectOnTheEngineThreadThenClose) {
    UdpServer server(UdpServer::correct(300000000));
    e.worker.sntpPort = server.port();
    e.settings.protocol = protocolSntp;
    list("127.0.0.1\r\n");
    // From here the monitor has a thread of its own, so the test calls no cycles. It files a
    // request, signals wakeEvent to have it seen without delay, and then polls.
    startEngine(e, &view);
    requestOperation(e, true);
    e.monitor.wakeEvent.signal();
    auto until = steady_clock::now() + seconds(5);
    while (clockSets() == 0 && steady_clock::now() < until) std::this_thread::sleep_for(milliseconds(1));
    while (e.op.state.load() != opIdle && steady_clock::now() < until) std::this_thread::sleep_for(milliseconds(1));
    // Read after the operation is idle, not just after the clock was set, because the status line
    // is completed later than the setting. Both polls share one limit of five seconds.
    EXPECT_EQ(clockSets(), 1u);
    double shown = 0;
    ASSERT_EQ(std::sscanf(view.text(Target::statusLine).c_str(), "Time Corrected by %lf Scs", &shown), 1)
        << view.text(Target::statusLine);
    // The server is ahead by 300000000 ns, which is 0.3 s; the tolerance covers the time the
    // exchange itself takes.
    EXPECT_NEAR(shown, 0.3, test::offsetTolerance(e, 0.02));
    e.op.stage = stageShutdown;  // closing the window
    e.monitor.wakeEvent.signal();
    // Joined before the posted commands are read, so the close command is sure to be there, and
    // there once.
    e.monitor.thread.join();
    EXPECT_EQ(view.posted(), std::vector<int>{closeCommand});
}

TEST_F(MonitorTest, ShutdownDuringAQueryIsNotLost) {
    TcpServer silent(TcpServer::silent());
    e.worker.timePort = silent.port();
    list("127.0.0.1\r\n");
    startEngine(e, &view);
    requestOperation(e, false);
    e.monitor.wakeEvent.signal();
    // Gives the worker time to connect and start waiting for the reply that never comes.
    std::this_thread::sleep_for(milliseconds(50));
    auto start = steady_clock::now();
    shutdownEngine(e);  // the shut-down request while the worker is waiting: it must still end
    // Well under the 5 second time-out set by the fixture, so the query was cut short and did not
    // simply run out.
    EXPECT_LT(steady_clock::now() - start, seconds(2));
    EXPECT_EQ(view.posted(), std::vector<int>{closeCommand});
}

}  // namespace
}  // namespace pendulark
