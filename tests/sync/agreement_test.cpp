#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <thread>

#include "config/strings.h"
#include "support/servers.h"
#include "support/test_support.h"
#include "sync/agreement.h"
#include "sync/controller.h"
#include "sync/monitor.h"
#include "sync/unattended.h"
#include "timeproto/timescale.h"
#include "config/slots.h"

namespace pendulark {
namespace {

using namespace std::chrono;
using test::UdpServer;

constexpr int64_t shiftNs = 250000000;  // the honest servers' clocks run 0.25 s ahead of ours
constexpr int64_t lieNs = 10000000000;   // a liar adds 10 s

UdpServer::Behaviour late(int64_t shift, int delayMs) {
    return [shift, delayMs](const std::string& req) {
        std::this_thread::sleep_for(milliseconds(delayMs));
        return std::vector<std::string>{UdpServer::goodReply(req, shift)};
    };
}

// Three SNTP servers on 127.0.0.1, .2 and .3, one port, listed in that order.
struct AgreementTest : ::testing::Test {
    test::FakeEngine t;
    Engine& e = t.e;
    test::RecordingView view;
    std::unique_ptr<UdpServer> servers[3];
    AgreementTest() {
        e.view = &view;
        e.settings.protocol = protocolSntp;
        e.settings.rangeEnabled = 0;
        e.settings.syncTimeoutSeconds = 5;
        e.settings.agreementEnabled = 1;
        e.worker.timePort = 1;
        test::writeFile(t.dir.file("ServFile.txt"), "127.0.0.1\r\n127.0.0.2\r\n127.0.0.3\r\n");
    }
    void serve(UdpServer::Behaviour a, UdpServer::Behaviour b, UdpServer::Behaviour c) {
        servers[0] = std::make_unique<UdpServer>(a, "127.0.0.1");
        e.worker.sntpPort = servers[0]->port();
        servers[1] = std::make_unique<UdpServer>(b, "127.0.0.2", e.worker.sntpPort);
        servers[2] = std::make_unique<UdpServer>(c, "127.0.0.3", e.worker.sntpPort);
    }
    int requests(int i) const { return servers[i]->requests(); }
    std::vector<std::string> log() { return test::logMessages(t.dir.file("dLog.txt")); }
    std::vector<SystemTime> sets() {
        std::lock_guard<std::mutex> g(t.platform.m);
        return t.platform.clockSets;
    }
    // The set clock, in seconds ahead of what our clock reads now (just after the run).
    double setBy() {
        const FileTime now = e.platform->systemTime();
        auto s = sets();
        if (s.size() != 1) return -1e9;
        return (static_cast<double>(fileTimeFromSystemTime(s[0])) - static_cast<double>(now)) / unitsPerSecond;
    }
    bool logHas(const std::string& start) {
        for (const std::string& l : log())
            if (l.rfind(start, 0) == 0) return true;
        return false;
    }
    // The signed seconds that follow start in its log line (microseconds are printed,
    // so a measured offset is never exactly what the server added); NaN when none.
    double loggedSeconds(const std::string& start) {
        for (const std::string& l : log())
            if (l.rfind(start, 0) == 0) return std::strtod(l.c_str() + start.size(), nullptr);
        return std::nan("");
    }
    void runOperation(bool correct) {
        requestOperation(e, correct);
        for (int i = 0; i < 500 && e.op.state.load() != opIdle; ++i) {
            monitorCycle(e);
            e.platform->waitFor(e.monitor.wakeEvent, 20);
            e.monitor.wakeEvent.reset();
        }
        ASSERT_EQ(e.op.state.load(), opIdle);
    }
};

TEST_F(AgreementTest, OffByDefaultOnlyTheFirstServerIsAsked) {
    e.settings.agreementEnabled = 0;
    serve(UdpServer::correct(shiftNs), UdpServer::correct(lieNs), UdpServer::correct(lieNs));
    EXPECT_TRUE(runUnattended(e));
    EXPECT_EQ(requests(0), 1);
    EXPECT_EQ(requests(1) + requests(2), 0);
}

// An SNTP offset is off by at most half its round trip (a delay one way only):
// the bound of an answer measured on a loaded machine.
double offsetBound(int64_t roundTripUnits) { return static_cast<double>(roundTripUnits) / unitsPerSecond / 2 + 0.002; }

TEST_F(AgreementTest, ALiarIsDroppedAndNamedTheHonestTwoDecide) {
    serve(UdpServer::correct(shiftNs), UdpServer::correct(shiftNs + lieNs), UdpServer::correct(shiftNs));
    EXPECT_TRUE(runUnattended(e));
    EXPECT_NEAR(setBy(), 0.25, 0.2);
    EXPECT_EQ(requests(0) + requests(1) + requests(2), 3);
    ASSERT_EQ(e.agreement.answers.size(), 3u);
    EXPECT_NEAR(loggedSeconds(e.text(slot::serverDropped) + "127.0.0.2 +"), 10.25,
                offsetBound(e.agreement.answers[1].sample.roundTripUnits)) << ::testing::PrintToString(log());
    EXPECT_FALSE(logHas(e.text(slot::serverDropped) + "127.0.0.1"));
    EXPECT_NE(e.list.shownServer.get(), "127.0.0.2");
    // The result is one honest server's own answer.
    EXPECT_NEAR(static_cast<double>(e.reply.offsetUnits.load()) / unitsPerSecond, 0.25,
                offsetBound(e.reply.roundTripUnits.load()));
}

UdpServer::Behaviour silent() {
    return [](const std::string&) { return std::vector<std::string>{}; };
}

// A silent server's time-out passes it over as any failure does: the next ones decide.
TEST_F(AgreementTest, ASilentFirstServerIsPassedOver) {
    e.settings.syncTimeoutSeconds = 1;
    e.settings.logErrors = 1;
    test::writeFile(t.dir.file("ServFile.txt"), "127.0.0.1\r\n127.0.0.2\r\n127.0.0.3\r\n127.0.0.4\r\n");
    serve(silent(), UdpServer::correct(shiftNs), UdpServer::correct(shiftNs + lieNs));
    UdpServer fourth(UdpServer::correct(shiftNs), "127.0.0.4", e.worker.sntpPort);
    Walk w = Walk::noneAnswered;
    EXPECT_TRUE(runUnattended(e, &w));
    EXPECT_EQ(w, Walk::answered);
    EXPECT_EQ(requests(0), 1);
    EXPECT_EQ(fourth.requests(), 1);
    EXPECT_NEAR(setBy(), 0.25, 0.2);
    EXPECT_TRUE(logHas(e.text(slot::serverDropped) + "127.0.0.3"));
}

// One answer and a time-out: too few answered; nobody disagreed, nobody is dropped.
TEST_F(AgreementTest, OneAnswerAndATimeOutAreTooFewNotADisagreement) {
    e.settings.syncTimeoutSeconds = 1;
    e.settings.logErrors = 1;
    test::writeFile(t.dir.file("ServFile.txt"), "127.0.0.1\r\n127.0.0.2\r\n");
    serve(UdpServer::correct(shiftNs), silent(), silent());
    Walk w = Walk::answered;
    EXPECT_FALSE(runUnattended(e, &w));
    EXPECT_EQ(w, Walk::tooFewAnswered);
    EXPECT_TRUE(sets().empty());
    EXPECT_TRUE(e.agreement.tooFew);
    EXPECT_TRUE(logHas(e.text(slot::tooFewAnswered) + ", 127.0.0.1 +")) << ::testing::PrintToString(log());
    EXPECT_FALSE(logHas(e.text(slot::serversDisagree)));
    EXPECT_FALSE(logHas(e.text(slot::serverDropped)));
}

// Without a majority among the first three, the walk asks on until one exists.
TEST_F(AgreementTest, WithoutAMajorityFurtherServersAreAsked) {
    test::writeFile(t.dir.file("ServFile.txt"),
                    "127.0.0.1\r\n127.0.0.2\r\n127.0.0.3\r\n127.0.0.4\r\n127.0.0.5\r\n127.0.0.6\r\n");
    serve(UdpServer::correct(shiftNs + lieNs), UdpServer::correct(shiftNs), UdpServer::correct(shiftNs + 2 * lieNs));
    UdpServer fourth(UdpServer::correct(shiftNs), "127.0.0.4", e.worker.sntpPort);
    UdpServer fifth(UdpServer::correct(shiftNs), "127.0.0.5", e.worker.sntpPort);
    UdpServer sixth(UdpServer::correct(shiftNs), "127.0.0.6", e.worker.sntpPort);
    EXPECT_TRUE(runUnattended(e));
    EXPECT_EQ(fourth.requests() + fifth.requests(), 2);
    EXPECT_EQ(sixth.requests(), 0);  // three of five agree: enough
    EXPECT_NEAR(setBy(), 0.25, 0.2);
    ASSERT_EQ(e.agreement.answers.size(), 5u);
    EXPECT_FALSE(e.agreement.answers[0].kept);
    EXPECT_FALSE(e.agreement.answers[2].kept);
}

TEST_F(AgreementTest, TwoLiarsApartLeaveNoMajorityAndNothingIsSet) {
    serve(UdpServer::correct(shiftNs + lieNs), UdpServer::correct(shiftNs), UdpServer::correct(shiftNs + 2 * lieNs));
    Walk w = Walk::answered;
    EXPECT_FALSE(runUnattended(e, &w));
    EXPECT_EQ(w, Walk::disagreed);
    EXPECT_TRUE(sets().empty());
    EXPECT_NEAR(loggedSeconds(e.text(slot::serversDisagree) + ", 127.0.0.1 +"), 10.25, 0.01) << ::testing::PrintToString(log());
}

TEST_F(AgreementTest, ALateServersWideIntervalStillAgrees) {
    serve(UdpServer::correct(shiftNs), late(shiftNs, 300), UdpServer::correct(shiftNs));
    EXPECT_TRUE(runUnattended(e));
    EXPECT_NEAR(setBy(), 0.25, 0.2);
    EXPECT_FALSE(logHas(e.text(slot::serverDropped)));
    // The median is an honest prompt answer, not the late one's (about 0.15 s more).
    EXPECT_NEAR(static_cast<double>(e.reply.offsetUnits.load()) / unitsPerSecond, 0.25, 0.05);
}

TEST_F(AgreementTest, AFailingServerIsPassedOverForTheNextOfTheWalk) {
    test::writeFile(t.dir.file("ServFile.txt"), "127.0.0.1\r\n127.0.0.4\r\n127.0.0.2\r\n127.0.0.3\r\n");
    serve(UdpServer::correct(shiftNs), UdpServer::correct(shiftNs + lieNs), UdpServer::correct(shiftNs));
    e.settings.logErrors = 1;
    EXPECT_TRUE(runUnattended(e));
    EXPECT_EQ(requests(0) + requests(1) + requests(2), 3);
    EXPECT_TRUE(logHas(e.text(slot::noResponse) + "127.0.0.4"));
    EXPECT_TRUE(logHas(e.text(slot::serverDropped) + "127.0.0.2"));
}

// In the window's operation: with Average each server is asked four times and
// counts once; the liar is still dropped.
TEST_F(AgreementTest, OperationAveragesEachServerThenAgrees) {
    serve(UdpServer::correct(shiftNs), UdpServer::correct(shiftNs + lieNs), UdpServer::correct(shiftNs));
    e.settings.averageEnabled = 1;
    // The time-out counts monitor cycles, which this loop drives faster than the
    // monitor would: four exchanges on a loaded machine must not run it out.
    e.settings.syncTimeoutSeconds = 60;
    runOperation(true);
    EXPECT_EQ(requests(0), 4);
    EXPECT_EQ(requests(1), 4);
    EXPECT_EQ(requests(2), 4);
    EXPECT_NEAR(setBy(), 0.25, 0.2);
    EXPECT_TRUE(logHas(e.text(slot::serverDropped) + "127.0.0.2"));
    EXPECT_EQ(view.text(Target::statusLine).rfind(e.text(slot::timeCorrected), 0), 0u) << view.text(Target::statusLine);
}

TEST_F(AgreementTest, OperationWithoutMajoritySaysSoAndSetsNothing) {
    serve(UdpServer::correct(shiftNs + lieNs), UdpServer::correct(shiftNs), UdpServer::correct(shiftNs + 2 * lieNs));
    runOperation(true);
    EXPECT_TRUE(sets().empty());
    EXPECT_EQ(view.text(Target::statusLine), e.text(slot::serversDisagree));
    EXPECT_TRUE(logHas(e.text(slot::serversDisagree)));
    EXPECT_EQ(e.op.setClockRequested.load(), 0u);
}

// Nobody answering a whole round: the next round waits, as the fail-over's pass does.
TEST_F(AgreementTest, ARoundWithoutAnswersPausesBeforeTheNext) {
    // Each query fails at once; a closed port's ICMP might be rate-limited under load.
    serve(UdpServer::kiss(), UdpServer::kiss(), UdpServer::kiss());
    t.platform.fakeWaits = true;
    requestOperation(e, false);
    for (int i = 0; i < 500 && !(e.failover.nextPassMs.load() && !e.worker.running.load()); ++i) {
        monitorCycle(e);
        e.platform->waitFor(e.monitor.wakeEvent, 20);
        e.monitor.wakeEvent.reset();
    }
    ASSERT_NE(e.failover.nextPassMs.load(), 0u);
    EXPECT_GE(e.failover.nextPassMs.load() - t.platform.fakeMs.load(), 9000u);
    EXPECT_EQ(log(), (std::vector<std::string>{"No response from127.0.0.1 (kiss-o'-death DENY)",
                                               "No response from127.0.0.2 (kiss-o'-death DENY)",
                                               "No response from127.0.0.3 (kiss-o'-death DENY)"}));
    abortOperation(e);
    EXPECT_EQ(e.failover.nextPassMs.load(), 0u);
}

TEST_F(AgreementTest, CheckLineCarriesTheMedian) {
    serve(UdpServer::correct(shiftNs), UdpServer::correct(shiftNs + lieNs), UdpServer::correct(shiftNs));
    EXPECT_EQ(runCheck(e, nullptr), Walk::answered);
    EXPECT_TRUE(sets().empty());
    EXPECT_EQ(e.agreement.answers.size(), 3u);
    EXPECT_FALSE(e.agreement.answers[1].kept);
}

// An NTS answer counts with its exact offset and round trip, like an SNTP one,
// and standing as the result it leaves Auto's RFC-2030/RFC-868 turn alone.
TEST_F(AgreementTest, NtsAnswersCountExactlyAndLeaveAutosTurn) {
    e.settings.protocol = protocolAuto;
    firstServer(e);
    e.op.protocolToggle = 1;
    beginAgreement(e, false);
    const int64_t offsets[] = {2500000, 2501000, 2502000};
    for (int64_t offset : offsets) {
        e.reply.protocol = protocolNts;
        e.reply.offsetUnits = offset;
        e.reply.roundTripUnits = 3000;
        e.reply.delayUnits = 2000;
        e.reply.serverSeconds = 0;  // no whole-seconds reading may stand in
        agreementAnswered(e);
    }
    ASSERT_EQ(e.agreement.answers.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(e.agreement.answers[i].sample.offsetUnits, offsets[i]);
        EXPECT_EQ(e.agreement.answers[i].sample.roundTripUnits, 3000);
        EXPECT_EQ(e.agreement.answers[i].delayUnits, 2000);
    }
    e.op.protocolToggle = 1;
    ASSERT_TRUE(agreementDecide(e));
    EXPECT_EQ(e.reply.protocol.load(), uint32_t{protocolNts});
    EXPECT_EQ(e.reply.offsetUnits.load(), 2501000);
    EXPECT_NE(e.reply.sntpOffset.load(), 0);
    EXPECT_EQ(e.op.protocolToggle.load(), 1u);
}

}  // namespace
}  // namespace pendulark
