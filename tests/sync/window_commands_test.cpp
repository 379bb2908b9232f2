// The commands the window gives the engine instead of writing its fields.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "support/test_support.h"
#include "sync/autotimer.h"
#include "sync/controller.h"
#include "sync/monitor.h"

namespace pendulark {
namespace {

// The fixture plugs its view in through e.view alone. Tests that need the window properly attached
// call attachWindow themselves.
struct WindowCommandsTest : ::testing::Test {
    test::FakeEngine t;
    Engine& e = t.e;
    test::RecordingView view;
    WindowCommandsTest() {
        e.view = &view;
        // No server answers: an operation that starts fails against port 1.
        e.settings.protocol = protocolTime;
        e.settings.rangeEnabled = 0;
        e.worker.timePort = 1;
        e.worker.sntpPort = 1;
        test::writeFile(t.dir.file("ServFile.txt"), "127.0.0.1\r\n");
    }
};

TEST_F(WindowCommandsTest, TheWindowStateSetsTheIdleWaitRedrawsTheCountdownAndWakesTheMonitor) {
    // A marker for "not written". It works only as long as it differs from both refreshShown and
    // refreshHidden.
    constexpr uint32_t unset = 7;
    // Only windowShown turns a plain timer kind into its redraw form: timerAutoCheck becomes
    // timerAutoCheckRedraw, a kind already marked stays marked, and timerNone stays timerNone.
    // Minimised and tray leave the kind alone. The refresh column depends on the operation too:
    // with opActive even a shown window leaves the marker 7 in place.
    struct Case {
        uint32_t state, operation, kindBefore;
        uint32_t refresh, kindAfter;
    } cases[] = {
        {windowShown, opIdle, timerAutoSync, refreshShown, timerAutoSyncRedraw},
        {windowShown, opIdle, timerAutoCheck, refreshShown, timerAutoCheckRedraw},
        {windowShown, opIdle, timerAutoCheckRedraw, refreshShown, timerAutoCheckRedraw},
        {windowShown, opIdle, timerNone, refreshShown, timerNone},
        {windowMinimised, opIdle, timerAutoSync, refreshHidden, timerAutoSync},
        {windowInTray, opIdle, timerAutoCheck, refreshHidden, timerAutoCheck},
        // An operation keeps the wait it set; the monitor's idle steps take it up at its end.
        {windowShown, opActive, timerAutoSync, unset, timerAutoSyncRedraw},
        {windowMinimised, opQueryRunning, timerNone, unset, timerNone},
    };
    for (const Case& c : cases) {
        e.op.state = c.operation;
        e.timers.kind = c.kindBefore;
        e.monitor.refreshInterval = unset;
        // Without this reset the signal from the previous case would still be set, and the check
        // at the end of the loop would pass even if setWindowState woke nobody.
        e.monitor.wakeEvent.reset();
        setWindowState(e, c.state);
        EXPECT_EQ(e.windows.state.load(), c.state);
        EXPECT_EQ(e.monitor.refreshInterval.load(), c.refresh) << c.state << " " << c.operation;
        EXPECT_EQ(e.timers.kind.load(), c.kindAfter) << c.state << " " << c.kindBefore;
        EXPECT_TRUE(e.monitor.wakeEvent.isSet()) << c.state;
    }
    // The last case left opQueryRunning behind with no query to finish it, so the state is put
    // back by hand before the fixture is torn down.
    e.op.state = opIdle;
}

TEST_F(WindowCommandsTest, ARequestMeetingARunningOperationChangesOnlyWhatItSays) {
    // A running operation between two queries (no worker here); none is restarted.
    struct Case {
        void (*request)(Engine&);
        uint32_t correctBefore, correctAfter, clockValidAfter;
        const char* what;
    } cases[] = {
        {requestCorrect, 0, 1, 1, "a Correct turns the running Check into a Correct"},
        {requestCorrect, 1, 1, 1, "a Correct meets a Correct"},
        {requestCheck, 1, 1, 1, "a Check leaves a running Correct as it is"},
        {requestMeasuringCheck, 1, 1, 1, "a measuring Check forgets no server clock"},
    };
    for (const Case& c : cases) {
        e.op.state = opActive;
        e.op.setClockRequested = c.correctBefore;
        e.op.abortRequested = 1;
        // Set to 1 so that a request which forgets the server clock would show. The measuring
        // Check does clear it when it starts from idle, but must not do so here.
        e.monitor.serverClockValid = 1;
        c.request(e);
        EXPECT_EQ(e.op.state.load(), opActive) << c.what;
        EXPECT_EQ(e.op.setClockRequested.load(), c.correctAfter) << c.what;
        EXPECT_EQ(e.monitor.serverClockValid.load(), c.clockValidAfter) << c.what;
        // The history adds up over the cases, so a size of 0 means that neither this request nor
        // an earlier one touched the button.
        EXPECT_EQ(view.history(Target::checkButton).size(), 0u) << c.what;  // nothing started
    }
    e.op.state = opIdle;
}

TEST_F(WindowCommandsTest, ARequestWhileIdleStartsTheOperationItNames) {
    struct Case {
        void (*request)(Engine&);
        uint32_t correct, clockValid;
        const char* what;
    } cases[] = {
        {requestCheck, 0, 1, "Check"},
        {requestCorrect, 1, 1, "Correct"},
        {requestMeasuringCheck, 0, 0, "measuring Check"},
    };
    for (const Case& c : cases) {
        // What an earlier operation may have left behind.
        e.op.setClockRequested = c.correct ? 0 : 1;
        e.op.abortRequested = 1;
        e.monitor.serverClockValid = 1;
        c.request(e);
        EXPECT_NE(e.op.state.load(), opIdle) << c.what;
        EXPECT_EQ(e.op.setClockRequested.load(), c.correct) << c.what;
        EXPECT_EQ(e.op.abortRequested.load(), 0u) << c.what;
        EXPECT_EQ(e.monitor.serverClockValid.load(), c.clockValid) << c.what;
        EXPECT_EQ(view.text(Target::checkButton), "Abort") << c.what;
        // The next case needs an idle engine, or its request would meet a running operation and
        // take the other path. Hence the ASSERT below: going on from a state that is not idle
        // would only produce misleading failures.
        abortOperation(e);
        ASSERT_EQ(e.op.state.load(), opIdle) << c.what;
    }
}

TEST_F(WindowCommandsTest, ADialogIsClaimedOnceUntilReleased) {
    EXPECT_FALSE(dialogOpen(e, Dialog::about));
    EXPECT_TRUE(claimDialog(e, Dialog::about));
    EXPECT_FALSE(claimDialog(e, Dialog::about));
    EXPECT_TRUE(dialogOpen(e, Dialog::about));
    EXPECT_FALSE(dialogOpen(e, Dialog::options));  // each dialog on its own
    EXPECT_TRUE(claimDialog(e, Dialog::options));
    releaseDialog(e, Dialog::about);
    EXPECT_FALSE(dialogOpen(e, Dialog::about));
    EXPECT_TRUE(dialogOpen(e, Dialog::options));
    EXPECT_TRUE(claimDialog(e, Dialog::about));
    releaseDialog(e, Dialog::about);
    releaseDialog(e, Dialog::options);

    // Two commands at once (a key and the tray's menu): one of them opens it.
    std::atomic<int> winners{0};
    // Holds the threads back until all eight exist, so that their claims fall close together
    // instead of one after the other.
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            while (!go.load()) std::this_thread::yield();
            if (claimDialog(e, Dialog::about)) ++winners;
        });
    go = true;
    // The joins come before the count is read, so every claim has been made by then. The dialog
    // was released above, so one thread must win, and the claim has to be atomic for no second one
    // to.
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(winners.load(), 1);
}

TEST_F(WindowCommandsTest, AHeldNoticeOutlastsTheCountdownThenGivesWayToIt) {
    // The clock stands still, so however many cycles run, the countdown stays at its full three
    // minutes and the text expected below is exact.
    t.platform.manualClock = true;
    t.platform.fixedTick = 1000;
    t.platform.fixedTime = 133000000000000000ull;
    e.settings.autoCheckEnabled = 1;
    e.settings.autoCheckCount = 3;
    e.settings.autoCheckUnit = 0;
    // Arming needs a host, but no timer may fire here: the test drives each step itself through
    // monitorCycle.
    struct NoTimer : AutoTimerHost {
        void setAutoTimer(uint32_t) override {}
        void killAutoTimer() override {}
    } timer;
    attachWindow(e, view);
    armAutoTimer(e, timer);
    setWindowState(e, windowShown);  // the countdown is marked for a redraw
    showHeldStatus(e, "notice", holdNotice);
    // Runs one cycle fewer than holdNotice, all of which must leave the notice standing. Were
    // holdNotice 4, i would take 1, 2 and 3, and the single call after the loop would be the
    // fourth, which shows the countdown.
    for (uint32_t i = 1; i < holdNotice; ++i) monitorCycle(e);
    EXPECT_EQ(view.text(Target::statusLine), "notice");
    monitorCycle(e);
    EXPECT_EQ(view.text(Target::statusLine), "3 Mns until AutoCheck");

    // The view object outlives its attachment, so it can show that nothing reaches it any more:
    // its last text stays the countdown, not "gone".
    detachWindow(e);
    showStatus(e, "gone");  // to nowhere
    EXPECT_EQ(view.text(Target::statusLine), "3 Mns until AutoCheck");
    EXPECT_EQ(e.monitor.countdownText, nullptr);
}

TEST_F(WindowCommandsTest, AskedToEndTheMonitorPostsTheCloseAndStops) {
    attachWindow(e, view);
    startMonitor(e);
    askMonitorToEnd(e);
    // The join returns only once the monitor's thread has ended, so a monitor that ignored the
    // request would hang the test here. After it, the posted commands and the stage can be read
    // without waiting.
    e.monitor.thread.join();
    EXPECT_EQ(view.posted(), std::vector<int>{closeCommand});
    EXPECT_EQ(e.op.stage.load(), stageShutdown);
}

}  // namespace
}  // namespace pendulark
