/*
 * Checks what applyResult does with a finished reply and what resultText says about it, without a
 * query or a network. Each test fills in the reply, the settings and the fake platform's clock by
 * hand, applies the result, then reads the outcome from the clock sets the platform recorded, the
 * monitor's server clock, the operation's flags and the lines of the log. Whether a result counts
 * as a correction or a check hangs on setClockRequested, which a test must set before each
 * correction it wants.
 */
#include <gtest/gtest.h>

#include "config/log.h"
#include "support/test_support.h"
#include "sync/result.h"

namespace pendulark {
namespace {

struct ResultTest : ::testing::Test {
    test::FakeEngine t;
    Engine& e = t.e;
    ResultTest() {
        t.platform.manualClock = true;
        t.platform.fixedTick = 100000;
        // Equal to the platform's tick, so no time has passed since the reply and nothing is
        // carried forward unless a test moves fixedTick.
        e.reply.tick = 100000;
        e.list.shownServer.set("time.test");
        e.reply.responseMs = 45;
        e.op.protocolToggle = 1;
    }
    // Local (manual) clock at the given UTC time of 2026-12-20.
    void clockAt(int h, int m, int s) {
        SystemTime st{2026, 12, 0, 20, uint16_t(h), uint16_t(m), uint16_t(s), 0};
        t.platform.fixedTime = fileTimeFromSystemTime(st);
    }
    // The same date as clockAt, in the form of serverSeconds, so the two differ only by the times
    // of day a test passes.
    uint32_t serverAt(int h, int m, int s) {
        SystemTime st{2026, 12, 0, 20, uint16_t(h), uint16_t(m), uint16_t(s), 0};
        return secondsFromFileTime(fileTimeFromSystemTime(st));
    }
    // Needs at least one recorded clock set, since back() on an empty vector is undefined. The
    // lock covers the copy, not just the access.
    SystemTime lastSet() {
        std::lock_guard<std::mutex> g(t.platform.m);
        return t.platform.clockSets.back();
    }
    size_t sets() {
        std::lock_guard<std::mutex> g(t.platform.m);
        return t.platform.clockSets.size();
    }
};

// Only minutes and seconds come from the server: local 11:00:03 and server 10:59:58 give 11:59:58.
TEST_F(ResultTest, MinorTakesTheHourFromTheLocalClock) {
    e.settings.protocol = protocolTime;
    e.settings.minorOnly = 1;
    clockAt(11, 0, 3);
    e.reply.serverSeconds = serverAt(10, 59, 58);
    e.op.setClockRequested = 1;
    applyResult(e);
    SystemTime st = lastSet();
    EXPECT_EQ(st.hour, 11);
    EXPECT_EQ(st.minute, 59);
    EXPECT_EQ(st.second, 58);
    // The request is used up by the correction, so a further applyResult would be a check unless
    // the flag is set again.
    EXPECT_EQ(e.op.setClockRequested.load(), 0u);
    EXPECT_EQ(e.monitor.serverClockValid.load(), 1u);
}

TEST_F(ResultTest, OffsetAppliesToACorrectOnly) {
    e.settings.protocol = protocolTime;
    e.settings.offsetAmount = 5;
    // With multiplier 1 the amount counts minutes: 5 makes the 300 seconds expected below.
    e.settings.offsetMultiplier = 1;
    e.settings.offsetDirection = 1;  // Subtract
    clockAt(12, 0, 0);
    e.reply.serverSeconds = serverAt(12, 0, 10);
    e.op.setClockRequested = 1;
    applyResult(e);
    SystemTime st = lastSet();
    // 12:00:10 from the server less five minutes is 11:55:10, so the hour changes as well.
    EXPECT_EQ(st.minute * 60 + st.second, 55 * 60 + 10);
    EXPECT_EQ(st.hour, 11);
    // The server clock shows the server's time, not the offset one.
    EXPECT_EQ(e.monitor.serverClock.load(), t.platform.toLocal(t.platform.fixedTime) + 300 * unitsPerSecond);

    e.op.setClockRequested = 0;  // a Check leaves the clock alone
    applyResult(e);
    EXPECT_EQ(sets(), 1u);
    EXPECT_EQ(e.monitor.serverClock.load(), t.platform.toLocal(fileTimeFromSeconds(e.reply.serverSeconds)));
}

TEST_F(ResultTest, CarryForwardIsInUnitsOf1024Ms) {
    e.settings.protocol = protocolTime;
    e.op.setClockRequested = 1;
    e.reply.serverSeconds = serverAt(8, 0, 0);
    // The part of a unit is cut off, not rounded: 1500 ms carries 1 and 2100 ms carries 2. 1000 ms
    // carries 0, which tells this unit from a plain second. The server time is 08:00:00, so the
    // second that was set is the carry itself.
    for (auto [elapsed, carried] : {std::pair{1500u, 1}, std::pair{1000u, 0}, std::pair{2100u, 2}}) {
        t.platform.fixedTick = 100000 + elapsed;
        // The previous round cleared the request; without this, lastSet would return that round's
        // value.
        e.op.setClockRequested = 1;
        applyResult(e);
        EXPECT_EQ(lastSet().second, carried) << elapsed;
    }
}

TEST_F(ResultTest, LargeSntpOffsetsFallBackToTheServerSeconds) {
    e.settings.protocol = protocolSntp;
    clockAt(9, 0, 0);
    e.reply.serverSeconds = serverAt(9, 30, 0);
    // The high 32 bits hold whole seconds, and the limit itself is still accepted: 1500000 stays
    // with the offset, one more falls back. The minute tells the paths apart: the server's time
    // has minute 30, while 1500000 s is 17 days, 8 hours and 40 minutes, which takes neither 09:00
    // nor 09:30 to minute 30.
    for (auto [h, fallsBack] : {std::pair{1500001, true}, std::pair{1500000, false}}) {
        // The first round leaves this at 1, which would spoil the second round's expectation of 0.
        e.op.force868 = 0;
        e.reply.sntpOffset = static_cast<int64_t>(h) << 32;
        e.op.setClockRequested = 1;
        applyResult(e);
        EXPECT_EQ(e.op.force868.load(), fallsBack ? 1u : 0u);
        EXPECT_EQ(lastSet().minute == 30, fallsBack);
    }
}

TEST_F(ResultTest, Texts) {
    EXPECT_EQ(fractionText(42, 5), ".00042");
    // The texts count 4290000000 offset units as one second, not 2^32, so 2145000000 reads
    // 0.50000. A zero offset leaves the figure out, and the check text then ends in a blank. The
    // status text gives the response time even with logResponse 0; the check rows with 0 omit it.
    struct Case {
        int64_t offset;
        uint32_t amount, direction;
        ResultText mode;
        uint32_t logResponse;
        const char* text;
    } cases[] = {
        {4290000000LL, 0, 0, ResultText::status, 1, "Time Corrected by 1.00000 Scs in 45 ms"},
        {2145000000LL, 0, 0, ResultText::check, 0, "Difference found as 0.50000 Scs"},
        {-2145000000LL, 0, 0, ResultText::check, 0, "Difference found as -0.50000 Scs"},
        {-8580000000LL, 0, 0, ResultText::status, 0, "Time Corrected by -2.00000 Scs in 45 ms"},
        {0, 0, 0, ResultText::check, 0, "Difference found "},
        {0, 0, 0, ResultText::log, 1, "Time Corrected in 45 ms"},
        {4290000000LL, 5, 0, ResultText::status, 0, "Time Corrected by 6.00000 Scs in 45 ms"},   // +1 s, Add 5 s
        {4290000000LL, 5, 1, ResultText::status, 0, "Time Corrected by -4.00000 Scs in 45 ms"},  // +1 s, Subtract 5 s
        {4290000000LL, 5, 1, ResultText::check, 0, "Difference found as 1.00000 Scs"},          // a check: as measured
    };
    // Multiplier 0 makes the amount plain seconds: +1 s with 5 added reads 6.00000, with 5
    // subtracted -4.00000.
    e.settings.offsetMultiplier = 0;
    for (const Case& c : cases) {
        e.reply.sntpOffset = c.offset;
        e.settings.offsetAmount = c.amount;
        e.settings.offsetDirection = c.direction;
        e.settings.logResponse = c.logResponse;
        EXPECT_EQ(resultText(e, c.mode), c.text);
    }
}

TEST_F(ResultTest, LogLineComposition) {
    e.settings.protocol = protocolTime;
    e.settings.logOldTime = 1;
    e.settings.logResponse = 1;
    e.settings.logCorrection = 0;
    clockAt(10, 0, 0);
    e.reply.serverSeconds = serverAt(10, 0, 1);
    e.op.setClockRequested = 1;
    applyResult(e);
    std::string old = t.platform.formatTime(t.platform.toLocal(t.platform.fixedTime));
    auto lines = test::logMessages(t.dir.file("dLog.txt"));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Pendularked, Old time was " + old + ", Time Corrected in 45 ms, Server used was time.test");

    e.settings.logChecks = 1;
    // Half a second at 4290000000 units each. The check's line shows the figure although
    // logCorrection is 0.
    e.reply.sntpOffset = 2145000000LL;
    e.op.setClockRequested = 0;
    applyResult(e);
    lines = test::logMessages(t.dir.file("dLog.txt"));
    EXPECT_EQ(lines.back(), "Time Checked, Difference found as 0.50000 Scs in 45 ms, Server used was time.test");

    // noLog overrides logChecks, which is still 1: neither the check nor the correction below adds
    // to the two lines already written.
    e.settings.noLog = 1;
    applyResult(e);
    e.op.setClockRequested = 1;
    applyResult(e);
    EXPECT_EQ(test::logMessages(t.dir.file("dLog.txt")).size(), 2u);
}

// A good reply still ends as a failed query when the platform refuses the new time. The whole log
// is compared, so the error must be its only line, with no correction reported beside it.
TEST_F(ResultTest, RefusedClockIsAFailure) {
    t.platform.refuseClock = true;
    e.settings.protocol = protocolTime;
    e.reply.serverSeconds = serverAt(10, 0, 0);
    e.op.setClockRequested = 1;
    applyResult(e);
    EXPECT_EQ(e.op.queryFailed.load(), 1u);
    EXPECT_EQ(test::logMessages(t.dir.file("dLog.txt")),
              std::vector<std::string>{"Error setting Time Change Privileges"});
    EXPECT_EQ(t.platform.timeChanges.load(), 0);  // no program is told of a change that did not happen
    // The same reply is applied again with the clock permitted; the count reaching 1 shows that
    // the 0 above came from the refusal.
    t.platform.refuseClock = false;
    e.op.setClockRequested = 1;
    applyResult(e);
    EXPECT_EQ(t.platform.timeChanges.load(), 1);
}

}  // namespace
}  // namespace pendulark
