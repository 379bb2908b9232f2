/*
 * Checks how the AutoSync and AutoCheck timers are armed, fired, put off and shown as a countdown,
 * without a window and without real waiting. A test sets the intervals, arms the timer, moves the
 * platform's tick forward and then calls onAutoTimer itself, since no real timer fires here. The
 * outcome is read from the delays handed to the recording host, the timer kind in e.timers and the
 * operation state in e.op. Operations that get started are aborted, so that the next interval can
 * be looked at.
 */
#include <gtest/gtest.h>

#include "support/test_support.h"
#include "sync/autotimer.h"
#include "sync/controller.h"

namespace pendulark {
namespace {

struct RecordingTimer : AutoTimerHost {
    std::vector<uint32_t> armed;
    int kills = 0;
    bool running = false;
    void setAutoTimer(uint32_t ms) override {
        armed.push_back(ms);
        running = true;
    }
    void killAutoTimer() override {
        ++kills;
        running = false;
    }
    // With nothing armed yet this gives the largest value, because 0 is a real delay: a timer that
    // is due at once.
    uint32_t last() const { return armed.empty() ? 0xFFFFFFFFu : armed.back(); }
};

constexpr uint32_t minute = 60000, hour = 3600000;

// The timer's clock is the platform's manual tick; nothing waits for real time.
struct AutoTimerTest : ::testing::Test {
    test::FakeEngine t;
    // Refers into t, so t has to stay declared before it. The view and the timer come after t and
    // are destroyed before the engine, so the worker has to be gone by then.
    Engine& e = t.e;
    test::RecordingView view;
    RecordingTimer timer;
    AutoTimerTest() {
        e.view = &view;
        t.platform.manualClock = true;
        t.platform.fixedTick = 1000;
        t.platform.fixedTime = 133000000000000000ull;
        e.settings.autoSyncEnabled = 0;
        e.settings.autoCheckEnabled = 0;
        // No server answers: an operation that starts fails at once against port 1.
        e.worker.timePort = 1;
        e.worker.sntpPort = 1;
        e.settings.protocol = 0;
        test::writeFile(t.dir.file("ServFile.txt"), "127.0.0.1\r\n");
    }
    // Unit 0 counts minutes and unit 1 hours: autoSync(5, 0) is 300000 ms, autoSync(2, 1) is
    // 7200000 ms.
    void autoSync(uint32_t count, uint32_t unit) {
        e.settings.autoSyncEnabled = 1;
        e.settings.autoSyncCount = count;
        e.settings.autoSyncUnit = unit;
    }
    void autoCheck(uint32_t count, uint32_t unit) {
        e.settings.autoCheckEnabled = 1;
        e.settings.autoCheckCount = count;
        e.settings.autoCheckUnit = unit;
    }
    void advance(uint32_t ms) { t.platform.fixedTick = t.platform.fixedTick.load() + ms; }
    // What the window does when the timer fires, then the operation is let go.
    void fire() {
        onAutoTimer(e, timer);
        if (e.op.state.load() != opIdle) {
            abortQuery(e);
            endOperation(e);
        }
    }
    ~AutoTimerTest() override {
        abortQuery(e);
        // A std::thread destroyed while still joinable terminates the program, hence the join
        // after the abort.
        if (e.worker.thread.joinable()) e.worker.thread.join();
    }
    // Within this fixture the name means the whole abortOperation. MonitorTest has no such member,
    // so the same call there reaches a free function.
    static void abortQuery(Engine& e) { abortOperation(e); }
};

TEST_F(AutoTimerTest, HourlySyncAndHalfHourlyCheckTakeTurnsAndNeverStall) {
    autoSync(1, 1);
    autoCheck(30, 0);
    armAutoTimer(e, timer);
    EXPECT_EQ(e.timers.kind.load(), timerAutoCheck);
    EXPECT_EQ(timer.last(), 30 * minute);

    advance(30 * minute);
    fire();
    EXPECT_EQ(e.timers.kind.load(), timerAutoCheck);  // both due at 60 min: the check wins the tie
    EXPECT_EQ(timer.last(), 30 * minute);

    advance(30 * minute);
    // Just the stage is set, by hand, while the state stays idle: that is enough for the put-off.
    // The kind must not change, or the retry would start the wrong operation.
    e.op.stage = stageSent;  // a query runs: the firing is put off
    onAutoTimer(e, timer);
    EXPECT_EQ(timer.last(), autoTimerPutOffMs);
    EXPECT_EQ(e.timers.kind.load(), timerAutoCheck);
    EXPECT_EQ(e.op.state.load(), opIdle);
    e.op.stage = stageIdle;
    advance(autoTimerPutOffMs);
    fire();
    EXPECT_EQ(e.timers.kind.load(), timerAutoSync);  // overdue meanwhile: armed at once
    EXPECT_EQ(timer.last(), 0u);
    onAutoTimer(e, timer);
    EXPECT_EQ(e.op.setClockRequested.load(), 1u);
    abortOperation(e);
    EXPECT_EQ(e.timers.kind.load(), timerAutoCheck);
    // The check's interval began at the firing before this one and the tick has not moved since,
    // so the full 30 minutes are left.
    EXPECT_EQ(timer.last(), 30 * minute);
    // No delay may exceed the longer interval. A due time already gone by, subtracted as unsigned,
    // would show up here as a huge value.
    for (uint32_t ms : timer.armed) EXPECT_LE(ms, hour);
}

TEST_F(AutoTimerTest, AFiringStartsTheOperationOfItsKind) {
    autoSync(5, 0);
    armAutoTimer(e, timer);
    advance(5 * minute);
    onAutoTimer(e, timer);
    EXPECT_EQ(e.op.state.load() != opIdle, true);
    EXPECT_EQ(e.op.setClockRequested.load(), 1u);
    EXPECT_EQ(e.timers.autoSyncBase.load(), 1000 + 5 * minute);  // the next interval runs from now
    abortOperation(e);
    EXPECT_EQ(e.op.setClockRequested.load(), 0u);
}

TEST_F(AutoTimerTest, AFiringDuringAnOpenScanIsPutOff) {
    autoCheck(1, 0);
    armAutoTimer(e, timer);
    e.windows.scanOpen = 1;
    advance(minute);
    onAutoTimer(e, timer);
    EXPECT_EQ(e.op.state.load(), opIdle);
    EXPECT_EQ(timer.last(), autoTimerPutOffMs);
    // The countdown follows the put-off delay, not the one-minute interval that has run out.
    EXPECT_EQ(countdownText(e), "30 Scs until AutoCheck");
}

// The text has at most two units and skips those that are zero: 26 h 3 min gives days and hours,
// 24 h 3 min gives days and minutes. The call also rewrites the timer's kind: a text with seconds
// or a single unit puts it above timerRedrawMark, the others do not. So the kind is set afresh for
// each case.
TEST_F(AutoTimerTest, CountdownTexts) {
    struct Case {
        uint32_t leftMs;
        uint32_t kind;
        const char* text;
        bool redraw;
    };
    const Case cases[] = {
        {(26 * 60 + 3) * minute, timerAutoSync, "1 Dys 2 Hrs", false},
        {(24 * 60 + 3) * minute, timerAutoSync, "1 Dys 3 Mns", false},
        {2 * hour + 20 * minute + 5000, timerAutoSync, "2 Hrs 20 Mns", false},
        {2 * hour + 5000, timerAutoSync, "2 Hrs 5 Scs until AutoSync", true},
        {3 * minute, timerAutoCheck, "3 Mns until AutoCheck", true},
        {25 * minute + 10000, timerAutoSyncRedraw, "25 Mns 10 Scs until AutoSync", true},
        {400, timerAutoSync, "0 Scs until AutoSync", true},
        {0, timerAutoCheckRedraw, "0 Scs until AutoCheck", true},
        {2 * hour - 1000, timerAutoSyncRedraw, "1 Hrs 59 Mns", false},
    };
    for (const Case& c : cases) {
        e.timers.start = t.platform.fixedTick.load();
        e.timers.length = c.leftMs;
        e.timers.kind = c.kind;
        EXPECT_EQ(countdownText(e), c.text) << c.leftMs;
        EXPECT_EQ(e.timers.kind.load() > timerRedrawMark, c.redraw) << c.text;
    }
    // Past due by a wrap-sized amount still reads as due, not as days left.
    e.timers.start = t.platform.fixedTick.load() - 10;
    // 5 ms past due: 5 - 10 in 32 bits is 4294967291, which would read as 49 days.
    e.timers.length = 5;
    e.timers.kind = timerAutoSync;
    EXPECT_EQ(countdownText(e), "0 Scs until AutoSync");
}

TEST_F(AutoTimerTest, ResetStartsBothIntervalsFromNowAndOnlyWhenArmed) {
    resetAutoTimers(e, timer);
    EXPECT_TRUE(timer.armed.empty());
    autoSync(2, 1);
    armAutoTimer(e, timer);
    advance(90 * minute);
    EXPECT_EQ(countdownText(e), "30 Mns until AutoSync");
    resetAutoTimers(e, timer);
    EXPECT_EQ(timer.last(), 2 * hour);
    // Leaves 7199999 ms, and the minutes are rounded down.
    advance(1);
    EXPECT_EQ(countdownText(e), "1 Hrs 59 Mns");  // just after arming, as the user sees it
    EXPECT_EQ(e.timers.autoSyncBase.load(), t.platform.fixedTick.load() - 1);
}

TEST_F(AutoTimerTest, TheTickCountWrapsWithoutAStall) {
    t.platform.fixedTick = 0xFFFFFFFFu - minute;  // one minute before the wrap
    autoCheck(2, 0);
    armAutoTimer(e, timer);
    // The tick goes from 4294907295 to 59999, yet the unsigned difference is still 120000, the
    // whole interval.
    advance(2 * minute);  // wraps
    EXPECT_EQ(countdownText(e), "0 Scs until AutoCheck");
    fire();
    EXPECT_EQ(timer.last(), 2 * minute);
}

}  // namespace
}  // namespace pendulark
