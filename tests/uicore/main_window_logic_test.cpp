// The main window's behaviour against a fake host and a fake tray: what each port
// gets told to do, with the engine on the neutral fake platform.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "config/settings.h"
#include "config/slots.h"
#include "engine/engine.h"
#include "support/servers.h"
#include "support/test_support.h"
#include "sync/autotimer.h"
#include "sync/controller.h"
#include "sync/monitor.h"
#include "ui/core/main_window_logic.h"

namespace pendulark {
namespace {

// MainWindowLogic is driven from the test's own thread, and FakeHost and FakeTray write down what
// it asks for in plain fields that the tests read back. Posted functions and outcomes of spawned
// children are queued and run when a test calls pumpUntil or pump, so that thread plays the UI
// thread. LogicTest gives its tests an engine, both fakes and a logic on which created() has
// already run, and calls shutDown() at the end. LogicStates and LogicCorrect walk tables instead,
// building the same set afresh for each row and shutting it down themselves.
class FakeHost : public ui::MainWindowHost {
public:
    void showWindow() override { shown = true; }
    void hideWindow() override { shown = false; }
    void iconise(bool on) override { iconic = on; }
    void raiseWindow() override { ++raises; }
    void setWindowTitle(const std::string& t) override { title = t; }
    void setOnTop(bool on) override { onTop = on; }
    void setControlText(int id, const std::string& text) override { texts[id] = text; }
    // A control nobody has written to reads as an empty string, the same as one that was cleared.
    // The lookup uses find because operator[] would add an entry and cannot be called in a const
    // method.
    std::string controlText(int id) const override {
        auto it = texts.find(id);
        return it == texts.end() ? std::string() : it->second;
    }
    void setControlTooltip(int id, const std::string& text) override { tips[id] = text; }
    void enableControl(int id, bool on) override { enabled[id] = on; }
    void showRightMark(int id) override { marks.insert(id); }
    // May be called from a thread other than the one that pumps, so the queue and its count change
    // under m_. The notify ends the wait in pumpUntil early.
    void post(std::function<void()> fn) override {
        std::lock_guard<std::mutex> g(m_);
        posts_.push_back(std::move(fn));
        ++postCount;
        cv_.notify_all();
    }
    // Starting a timer that already runs replaces its interval and its once flag. Nothing fires by
    // itself: a test plays a tick by calling onTimer, and an entry goes away through stopTimer
    // alone, even for a one-shot timer.
    void startTimer(int timer, uint32_t ms, bool once) override { timers[timer] = {ms, once}; }
    void stopTimer(int timer) override { timers.erase(timer); }
    // A child that did not start gives false, is not counted in spawns, and its done is not
    // called.
    bool spawn(ChildProcess child, std::function<void(const ChildOutcome&)> done) override {
        if (!child.started()) return false;
        ++spawns;
        // The outcome arrives later, on the UI thread, as the toolkit's watch gives it.
        ChildOutcome o = child.poll();
        // The outcome is captured by value because child is gone once spawn has returned. pending_
        // has no lock, so spawn and cancelSpawns belong on the thread that pumps.
        pending_.emplace_back([done, o] {
            if (done) done(o);
        });
        return true;
    }
    // Drops the outcomes still waiting, so their done functions are not called. A batch that
    // pumpUntil has already moved into its local list still runs to its end.
    void cancelSpawns() override { pending_.clear(); }
    // Counts refused requests too: with aboutAllowed false the counter still rises, which is how a
    // test sees that the logic asked and was turned down.
    bool openAbout() override {
        ++abouts;
        return aboutAllowed;
    }
    void openOptions() override { ++options; }
    void openTimeZone() override { ++zones; }
    void endDialogs() override { ++dialogsEnded; }
    void notify(const std::string& t, const std::string& text) override { notes.push_back(t + ": " + text); }
    void quit() override { ++quits; }

    // Runs what was posted and the spawns' outcomes until done() holds; false at the deadline.
    bool pumpUntil(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(30)) {
        // The steady clock keeps the limit true even if the system's time is changed meanwhile.
        auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            std::deque<std::function<void()>> now;
            {
                // The queue is taken under the lock but run after its release. A function that
                // posts again would otherwise lock m_ twice on one thread; what it posts now waits
                // for the next pass.
                std::unique_lock<std::mutex> g(m_);
                now.swap(posts_);
            }
            for (auto& fn : now) fn();
            // Taken after the posts have run, so a child spawned by one of them gets its outcome
            // in this same pass. Moving the list out first lets a done function spawn again
            // without disturbing the loop, and the clear gives the moved-from vector a known
            // state.
            auto ended = std::move(pending_);
            pending_.clear();
            for (auto& fn : ended) fn();
            // Asked after a full pass, so even a limit of zero runs what was waiting before it
            // gives up.
            if (done()) return true;
            // Woken by a post; a state the engine changes without one is looked at again soon.
            std::unique_lock<std::mutex> g(m_);
            // The condition gets a last look at the deadline, since another thread may have met it
            // since the check above. It runs here with m_ held, so it must not call post() or
            // posted().
            if (std::chrono::steady_clock::now() >= deadline) return done();
            // Skips the wait when the pass itself left new work behind. Otherwise it sleeps until
            // a post arrives, for 20 ms at most and not beyond the deadline; the wait's predicate
            // can ignore pending_, which changes on this thread.
            if (posts_.empty() && pending_.empty())
                cv_.wait_until(g, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(20)),
                               [this] { return !posts_.empty(); });
        }
    }
    // Makes exactly one pass: the condition does not hold and the deadline has already come when
    // it is checked. Anything posted during that pass stays queued for the next pump.
    void pump() {
        pumpUntil([] { return false; }, std::chrono::seconds(0));
    }
    // Counts the posts since the host was built, not those still waiting, so running them does not
    // lower it.
    int posted() {
        std::lock_guard<std::mutex> g(m_);
        return postCount;
    }
    bool timerRuns(int timer) const { return timers.count(timer) != 0; }

    // aboutAllowed is an answer the test chooses; the other flags record the last call made.
    bool shown = false, iconic = false, onTop = false, aboutAllowed = true;
    int raises = 0, spawns = 0, abouts = 0, options = 0, zones = 0, dialogsEnded = 0, quits = 0;
    std::string title;
    std::map<int, std::string> texts, tips;
    std::map<int, bool> enabled;
    std::set<int> marks;
    // By timer number: the interval in milliseconds, then whether it was started as a one-shot.
    std::map<int, std::pair<uint32_t, bool>> timers;
    std::vector<std::string> notes;

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> posts_;
    int postCount = 0;
    std::vector<std::function<void()>> pending_;
};

// host is what the test says about the tray's host, and icon is whether an icon is up. The two are
// kept apart on purpose of the checks: show() raises the icon even with host false, so a logic
// that shows one without asking available() is caught. A test may also clear icon directly, to
// play a taskbar that lost it.
class FakeTray : public ui::Tray {
public:
    bool available() const override { return host; }
    bool shown() const override { return icon; }
    void show(const std::string& t, const std::vector<ui::TrayMenuEntry>& m) override {
        icon = true;
        tooltip = t;
        menu = m;
        ++shows;
    }
    void hide() override { icon = false; }
    bool host = true, icon = false;
    int shows = 0;
    std::string tooltip;
    std::vector<ui::TrayMenuEntry> menu;
};

// One server on loopback, asked by SNTP at port (1: nobody answers).
void askLoopback(test::FakeEngine& t, uint16_t port) {
    Engine& e = t.e;
    e.settings.protocol = protocolSntp;
    e.settings.syncTimeoutSeconds = 3;
    e.settings.rangeEnabled = 0;
    e.worker.timePort = 1;
    e.worker.sntpPort = port;
    test::writeFile(t.dir.file("ServFile.txt"), "127.0.0.1\r\n");
}

// The order of the members matters: e refers into t, and logic is built from e, host and tray, so
// it comes last and is destroyed first.
struct LogicTest : ::testing::Test {
    test::FakeEngine t;
    Engine& e = t.e;
    FakeHost host;
    FakeTray tray;
    ui::MainWindowLogic logic{e, host, tray, ui::MainWindowLogic::Options{100}};
    LogicTest() {
        askLoopback(t, 1);
        logic.created();
    }
    // Also runs after tests that have already ended the program through Exit or a close request,
    // so shutDown has to bear a second call.
    ~LogicTest() override { logic.shutDown(); }
    std::string status() { return host.controlText(ui::idStatus); }
};

TEST_F(LogicTest, TheWindowIsCreatedWithItsClockAndTheLateStartToCome) {
    EXPECT_FALSE(host.controlText(ui::idLocalClock).empty());
    EXPECT_TRUE(host.timerRuns(ui::lateStartTimerId));
    // Set before the tick because the late start is what gives Correct its tooltip and mark; the
    // fixture's constructor has already run created() by now.
    e.canSetTime = 0;
    logic.onTimer(ui::lateStartTimerId);
    EXPECT_TRUE(logic.engineStarted());
    // The fake leaves a fired timer in place, so this holds only if the logic stopped it.
    EXPECT_FALSE(host.timerRuns(ui::lateStartTimerId));
    EXPECT_EQ(host.controlText(ui::idComputerName), e.platform->hostName());
    EXPECT_EQ(host.controlText(ui::idCheck), e.text(slot::check));
    EXPECT_EQ(host.tips[ui::idCorrect], e.text(slot::elevateCorrectTip));
    EXPECT_EQ(host.marks, std::set<int>{ui::idCorrect});  // Correct will ask for the right
}

// Where each way into or out of the window leaves it, its icon and the watch for the tray's host.
TEST(LogicStates, EachEventLandsTheWindowWhereItsOptionsSay) {
    enum Event { minimise, closeBox, startMinimised, startNormal };
    struct Case {
        const char* what;
        Event event;
        bool tray, resident, noIcon, trayHost;
        // From here on the row holds what is expected; the four flags above are input. "closed,
        // resident in the tray" reads: tray and resident on, noIcon off, a host present; that
        // gives windowInTray with an icon, the window hidden and not iconic, the watch running and
        // the program not ended.
        uint32_t state;
        bool icon, shown, iconic, watch, ended;
    } cases[] = {
        {"minimised without the tray option", minimise, false, false, false, true, windowMinimised, false, true, true, false, false},
        {"minimised with the tray option", minimise, true, false, false, true, windowInTray, true, false, true, true, false},
        {"minimised with the tray option and no tray", minimise, true, false, false, false, windowMinimised, false, true, true, false, false},
        {"minimised after \"/s\": hidden without an icon", minimise, true, false, true, false, windowInTray, false, false, true, true, false},
        {"closed, resident in the tray", closeBox, true, true, false, true, windowInTray, true, false, false, true, false},
        {"closed, resident, no tray: reachable on the taskbar", closeBox, true, true, false, false, windowMinimised, false, true, true, false, false},
        {"closed, not resident: the end", closeBox, true, false, false, true, windowShown, false, true, false, false, true},
        {"started minimised with the tray option", startMinimised, true, false, false, true, windowInTray, true, false, false, true, false},
        {"started minimised without it", startMinimised, false, false, false, true, windowMinimised, false, true, true, false, false},
        {"started normally", startNormal, true, true, false, true, windowShown, false, true, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::FakeEngine t;
        Engine& e = t.e;
        FakeHost host;
        FakeTray tray;
        tray.host = c.trayHost;
        e.settings.trayEnabled = c.tray;
        e.settings.resident = c.resident;
        e.noTrayIcon = c.noIcon;
        // The two start events need no call of their own: this setting is in place before
        // showAtStart, which acts on it.
        e.settings.startMinimised = c.event == startMinimised;
        ui::MainWindowLogic logic(e, host, tray);
        logic.showAtStart();
        if (c.event == minimise) {
            // The window is already iconic when the logic hears of it, and hiding it does not undo
            // that. So "minimised with the tray option" expects shown false with iconic true,
            // while a start straight into the tray expects both false.
            host.iconise(true);  // the toolkit's own minimise
            logic.minimised();
        }
        if (c.event == closeBox) logic.closeBox();
        EXPECT_EQ(windowState(e), c.state);
        EXPECT_EQ(tray.icon, c.icon);
        EXPECT_EQ(host.shown, c.shown);
        EXPECT_EQ(host.iconic, c.iconic);
        EXPECT_EQ(host.timerRuns(ui::trayWatchTimerId), c.watch);
        EXPECT_EQ(logic.shutDownDone(), c.ended);
        EXPECT_EQ(host.quits, c.ended ? 1 : 0);
        if (c.icon) {
            EXPECT_EQ(tray.tooltip, "Pendulark 1.4");
        }
        // No fixture does this here. For the row that has already ended it is a second call.
        logic.shutDown();
        EXPECT_FALSE(tray.icon);  // the icon goes with the program
    }
}

// One run in which each stage starts from the state the last one left, so the order of the blocks
// cannot be changed freely.
TEST_F(LogicTest, TheTrayFollowsItsHostAndGivesTheWindowBack) {
    e.settings.trayEnabled = 1;
    logic.showAtStart();
    logic.minimised();
    ASSERT_TRUE(tray.icon);
    // The host goes: the window must stay reachable.
    tray.host = false;
    logic.onTimer(ui::trayWatchTimerId);
    EXPECT_FALSE(tray.icon);
    EXPECT_TRUE(host.shown);
    EXPECT_TRUE(host.iconic);
    EXPECT_EQ(windowState(e), windowMinimised);
    // With the window back on the taskbar there is no tray state left to watch.
    EXPECT_FALSE(host.timerRuns(ui::trayWatchTimerId));

    // "/s": in the tray without an icon; a host that comes gets one.
    logic.restored();
    // Set while the host is still away, so the window hides with no icon, a state that the option
    // allows.
    e.noTrayIcon = 1;
    logic.minimised();
    EXPECT_EQ(windowState(e), windowInTray);
    EXPECT_FALSE(tray.icon);
    tray.host = true;
    // Does by a direct call what the watch timer did above. noTrayIcon is still 1, yet the
    // arriving host gets an icon.
    logic.checkTrayHost();
    EXPECT_TRUE(tray.icon);
    int shows = tray.shows;
    logic.trayHovered();
    EXPECT_EQ(tray.shows, shows + 1);  // the tooltip made current

    // A new taskbar knows no icon: the window in the tray gets its own back.
    tray.icon = false;
    logic.trayRestarted();
    EXPECT_TRUE(tray.icon);

    logic.trayClicked();
    EXPECT_EQ(windowState(e), windowShown);
    EXPECT_FALSE(tray.icon);
    EXPECT_TRUE(host.shown);
    EXPECT_FALSE(host.iconic);
    EXPECT_GT(host.raises, 0);
    EXPECT_FALSE(host.timerRuns(ui::trayWatchTimerId));
    logic.trayRestarted();  // a shown window adds none
    logic.trayClicked();    // nor does a click on an icon that has gone
    EXPECT_FALSE(tray.icon);
}

// Goes from idle to server to armed timer on one logic, comparing the later menu with the idle one
// taken first.
TEST_F(LogicTest, TheTooltipAndTheMenuSayWhatComesNext) {
    using Entry = ui::TrayMenuEntry;
    const std::vector<Entry> idleMenu{{ui::cmdAbout, "About"},
                                      {ui::cmdHelp, e.text(slot::help)},
                                      {0, ""},
                                      {ui::cmdCorrect, e.text(slot::syncNow)},
                                      {ui::cmdExit, e.text(slot::exit)}};
    EXPECT_EQ(logic.trayTooltip(), "Pendulark 1.4");
    EXPECT_EQ(logic.trayMenuEntries(), idleMenu);
    EXPECT_EQ(logic.trayMenuHead(), (std::vector<Entry>{{ui::cmdShowWindow, "Show Pendulark"}}));
    logic.onCommand(ui::cmdResetAutoTimers);  // no timer armed: nothing to reset
    EXPECT_FALSE(host.timerRuns(ui::autoTimerId));

    e.settings.timeServerEnabled = 1;
    EXPECT_EQ(logic.trayTooltip(), "Pendulark 1.4\r\n" + e.text(slot::serverActive));
    // Switched off again so that the server's line does not mix with the countdown checked next.
    e.settings.timeServerEnabled = 0;

    e.settings.autoSyncEnabled = 1;
    armAutoTimer(e, logic);
    ASSERT_TRUE(host.timerRuns(ui::autoTimerId));
    EXPECT_TRUE(host.timers[ui::autoTimerId].second);  // one tick, then armed anew
    const std::string tip = logic.trayTooltip();
    // Looked for rather than compared whole, because the remaining time in the text depends on
    // when it is read.
    EXPECT_NE(tip.find(e.text(slot::untilAutoSync)), std::string::npos) << tip;
    std::vector<Entry> menu = logic.trayMenuEntries();
    ASSERT_EQ(menu.size(), idleMenu.size() + 1);
    // Position 3 is where the idle menu has cmdCorrect; the size check before it allows for one
    // entry more than the idle five and guards the index.
    EXPECT_EQ(menu[3], (Entry{ui::cmdResetAutoTimers, e.text(slot::resetAutoTimers)}));
    std::vector<Entry> head = logic.trayMenuHead();
    ASSERT_EQ(head.size(), 2u);
    EXPECT_EQ(head[0].command, ui::countdownLine);
    EXPECT_FALSE(head[0].enabled);  // read, never chosen
    EXPECT_NE(head[0].label.find(e.text(slot::untilAutoSync)), std::string::npos);
    EXPECT_EQ(head[1].command, ui::cmdShowWindow);
}

TEST_F(LogicTest, ALongTooltipIsCutAndNeverInsideACharacter) {
    e.settings.timeServerEnabled = 1;
    struct Case {
        const char* what;
        std::string text;
        // Expected size in bytes, not characters. "Server Active" gives 13 for the title, 2 for
        // the line break and 13 for itself, 28 in all. With three-byte characters 15 + 37 * 3 is
        // 126, and a 38th would make 129.
        size_t length;
    } cases[] = {
        {"three-byte characters", [] {
             std::string s;
             for (int i = 0; i < 100; ++i) s += "\xE2\x82\xAC";
             return s;
         }(), 126},  // 15 bytes of title and line break, then 37 whole characters
        {"a single-byte translation", std::string(200, '\xE9'), ui::trayTipLimit},
        {"short enough", "Server Active", 28},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        e.strings[slot::serverActive] = c.text;
        std::string tip = logic.trayTooltip();
        EXPECT_EQ(tip.size(), c.length);
        EXPECT_EQ(tip.rfind("Pendulark 1.4\r\n", 0), 0u);
        // The cut must not change whether the text is valid UTF-8. The run of 0xE9 bytes is not
        // valid to begin with, so it has no whole characters to keep and is cut at the limit
        // itself.
        EXPECT_EQ(ui::validUtf8(tip), ui::validUtf8(c.text));
    }
}

TEST_F(LogicTest, CommandsReachTheirDialogsAndWakeTheMonitor) {
    struct Case {
        const char* what;
        int command;
        std::function<void()> before;
        // A pointer to member, so that each row can name the counter its command should move.
        int FakeHost::*counter;
        int count;
        bool wakes;
    } cases[] = {
        {"About", ui::cmdAbout, nullptr, &FakeHost::abouts, 1, true},
        {"About while one is open", ui::cmdAbout, [this] { host.aboutAllowed = false; }, &FakeHost::abouts, 1, false},
        {"Options", ui::cmdOptions, nullptr, &FakeHost::options, 1, true},
        {"Options while the sheet is open", ui::cmdOptions, [this] { claimDialog(e, Dialog::options); },
         &FakeHost::options, 0, false},
        {"Time Zone", ui::cmdTimeZone, nullptr, &FakeHost::zones, 1, true},
        {"Help", ui::cmdHelp, nullptr, &FakeHost::spawns, 1, true},
        {"Show Pendulark on a shown window", ui::cmdShowWindow, nullptr, &FakeHost::raises, 1, false},
        {"a number no command has", 4242, nullptr, &FakeHost::abouts, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host.*c.counter = 0;
        host.aboutAllowed = true;
        if (c.before) c.before();
        // Cleared just before the command, so a set event afterwards comes from this row and not
        // from an earlier one.
        e.monitor.wakeEvent.reset();
        logic.onCommand(c.command);
        EXPECT_EQ(host.*c.counter, c.count);
        EXPECT_EQ(e.monitor.wakeEvent.isSet(), c.wakes);
        // Takes back the claim made by the row with the sheet open, so later rows do not start
        // with it held.
        releaseDialog(e, Dialog::options);
        // Delivers what the row left queued, such as the outcome of the Help child, before the
        // next row begins.
        host.pump();
    }
    // Checked over the whole table: Help opened one file, and no other row opened any.
    EXPECT_EQ(t.platform.opened, std::vector<std::string>{Platform::joinPath(e.programDir, "ReadMe.htm")});
}

// Without a pump between the first two calls the first child's outcome is still pending, so the
// second request must not spawn. Delivering the outcome is what allows the third.
TEST_F(LogicTest, HelpOpensOneViewerHoweverOftenItIsAsked) {
    logic.onCommand(ui::cmdHelp);
    logic.onCommand(ui::cmdHelp);
    EXPECT_EQ(host.spawns, 1);
    host.pump();  // the viewer's opener ended
    logic.onCommand(ui::cmdHelp);
    EXPECT_EQ(host.spawns, 2);
}

TEST_F(LogicTest, ExitSavesLeavesTheTrayAndIgnoresWhatFollows) {
    e.settings.trayEnabled = 1;
    logic.showAtStart();
    logic.minimised();
    ASSERT_TRUE(tray.icon);
    e.settings.onTop = 1;
    logic.onCommand(ui::cmdExit);
    EXPECT_TRUE(logic.shutDownDone());
    EXPECT_FALSE(tray.icon);
    EXPECT_EQ(host.quits, 1);
    EXPECT_EQ(host.dialogsEnded, 1);
    EXPECT_TRUE(host.timers.empty());
    // Wiped in memory so that the 1 found after loadSettings can have come only from what Exit
    // saved.
    e.settings.onTop = 0;
    loadSettings(e);
    EXPECT_EQ(e.settings.onTop, 1u);
    logic.onCommand(ui::cmdAbout);
    logic.onCommand(ui::cmdExit);
    EXPECT_EQ(host.abouts, 0);
    EXPECT_EQ(host.quits, 1);
}

TEST_F(LogicTest, TheEnginesWritesArriveOnTheUiThreadTheLatestPerControl) {
    std::thread monitor([this] {
        logic.setText(Target::statusLine, "first");
        logic.setText(Target::statusLine, "second");
        logic.enableControl(Target::checkButton, false);
        logic.setTooltip(Target::serverClock, "tip");
        logic.setTitle("Pendulark 1.4 - Zone");
    });
    monitor.join();
    // The thread has been joined, so its five calls are complete: the first posts a pass and the
    // others join the one still waiting.
    EXPECT_EQ(host.posted(), 1);  // one pass for them all
    EXPECT_TRUE(host.texts[ui::idStatus].empty());
    host.pump();
    EXPECT_EQ(status(), "second");
    EXPECT_FALSE(host.enabled[ui::idCheck]);
    EXPECT_EQ(host.tips[ui::idServerClock], "tip");
    EXPECT_EQ(host.title, "Pendulark 1.4 - Zone");
    // The monitor's close request takes the destroy road.
    std::thread([this] { logic.postCommand(closeCommand); }).join();
    host.pump();
    EXPECT_TRUE(logic.shutDownDone());
    EXPECT_EQ(host.quits, 1);
}

// A Correct without the right to set the clock: a Check measures, then the one-shot
// steps the clock with the administrator's right, and its end is reported.
TEST(LogicCorrect, WithoutTheRightACheckMeasuresAndTheOneShotSteps) {
    struct Case {
        const char* what;
        bool canElevate;
        Elevated::Kind result;
        // What is expected: whether an elevated run takes place, whether the log gets the
        // corrected text, and whether the status line shows the privilege error.
        bool steps, logged, failed;
    } cases[] = {
        {"no way to the right: the hint", false, Elevated::Kind::done, false, false, false},
        {"the step done: logged as a Correct", true, Elevated::Kind::done, true, true, false},
        {"the step failed: as a refused clock", true, Elevated::Kind::failed, true, false, true},
        {"the password declined: nothing to say", true, Elevated::Kind::declined, true, false, false},
    };
    test::UdpServer server(test::UdpServer::correct(0));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::FakeEngine t;
        Engine& e = t.e;
        askLoopback(t, server.port());
        e.canSetTime = 0;
        t.platform.elevation = c.canElevate;
        t.platform.elevatedResult = {c.result, {}};
        FakeHost host;
        FakeTray tray;
        ui::MainWindowLogic logic(e, host, tray);
        logic.created();
        logic.onCommand(ui::cmdCorrect);  // before the late start: it starts the engine first
        EXPECT_TRUE(logic.engineStarted());
        if (!c.steps) {
            EXPECT_TRUE(host.pumpUntil([&] { return host.controlText(ui::idStatus) == t.platform.rightHint; }));
            EXPECT_TRUE(t.platform.elevatedRuns.empty());
            // This row leaves the loop early, so it needs its own shutDown.
            logic.shutDown();
            continue;
        }
        // Both halves are needed: stepRunning() is also false before the step has begun, and the
        // count of spawns shows that it has.
        ASSERT_TRUE(host.pumpUntil([&] { return host.spawns == 1 && !logic.stepRunning(); }));
        ASSERT_EQ(t.platform.elevatedRuns.size(), 1u);
        // The program starts itself again with the step's argument. That argument comes from the
        // measurement and differs between runs, so it is compared with the one the logic kept, and
        // the next check makes sure it is not empty.
        EXPECT_EQ(t.platform.elevatedRuns[0],
                  (std::vector<std::string>{e.programFile(), "--step-clock", logic.lastStepArgument()}));
        EXPECT_FALSE(logic.lastStepArgument().empty());
        const std::string log = test::readFile(t.dir.file("dLog.txt"));
        EXPECT_EQ(log.find(e.text(slot::corrected)) != std::string::npos, c.logged) << log;
        const std::string failure = e.text(slot::privilegeError);
        if (c.failed) {
            EXPECT_TRUE(host.pumpUntil([&] { return host.controlText(ui::idStatus) == failure; }));
        } else {
            // An absent message cannot be waited for, so one pass delivers what is queued and the
            // status is read after it.
            host.pump();
            EXPECT_NE(host.controlText(ui::idStatus), failure);
        }
        // A second Correct, once the first operation is over, measures anew.
        ASSERT_TRUE(host.pumpUntil([&] { return operationIdle(e); }));
        logic.onCommand(ui::cmdCorrect);
        // The host is new for each row, so 2 means the first step and one more.
        EXPECT_TRUE(host.pumpUntil([&] { return host.spawns == 2 && !logic.stepRunning(); }));
        logic.shutDown();
    }
}

}  // namespace
}  // namespace pendulark
