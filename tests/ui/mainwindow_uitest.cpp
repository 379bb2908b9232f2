#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <thread>

#include <gtk/gtk.h>
#include <sys/stat.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/menu.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/taskbar.h>

#include "config/slots.h"
#include "config/settings.h"
#include "support/servers.h"
#include "support/test_support.h"
#include "support/ui_fit.h"
#include "support/ui_pump.h"
#include "sync/controller.h"
#include "ui/builder.h"
#include "ui/icons.h"
#include "ui/mainwindow.h"
#include "ui/privilege.h"

namespace pendulark {
namespace {

using namespace std::chrono;

std::string label(wxWindow* w) {
    if (!w) return "<missing>";
    if (auto* st = dynamic_cast<wxStaticText*>(w)) return st->GetLabelText().utf8_string();
    return w->GetLabel().utf8_string();
}

// The window functions the window manager is told it may offer (the functions word
// of _MOTIF_WM_HINTS; bit 0 would mean all of them), or -1 when none are given.
long windowManagerFunctions(wxWindow* w) {
    GdkWindow* window = gtk_widget_get_window(static_cast<GtkWidget*>(w->GetHandle()));
    if (!window) return -1;
    GdkAtom type = GDK_NONE;
    gint format = 0, length = 0;
    guchar* data = nullptr;
    const GdkAtom hints = gdk_atom_intern_static_string("_MOTIF_WM_HINTS");
    if (!gdk_property_get(window, hints, hints, 0, 5, FALSE, &type, &format, &length, &data) || !data) return -1;
    long flags = reinterpret_cast<long*>(data)[0], functions = reinterpret_cast<long*>(data)[1];
    g_free(data);
    return (flags & 1) ? functions : -1;
}

struct WindowTest : ::testing::Test {
    test::TestEngine t;
    Engine& e = t.e;
    bool quit = false;
    bool trayHost = false;
    ui::MainWindow* w = nullptr;

    WindowTest() {
        e.settings.protocol = 1;
        e.settings.syncTimeoutSeconds = 3;
        e.settings.rangeEnabled = 0;
        e.canSetTime = 1;
        e.worker.timePort = 1;
        e.worker.sntpPort = 1;
        test::writeFile(t.dir.file("ServFile.txt"), "127.0.0.1\r\n");
    }
    void open(ui::WindowOptions o = {}) {
        o.quit = [this] { quit = true; };
        if (!o.trayHostProbe) o.trayHostProbe = [this] { return trayHost; };
        o.statusNotifier = false;  // never the icon on a desktop's own bus
        o.trayWatchMs = 100;
        w = new ui::MainWindow(e, o);
        w->showAtStart();
        w->lateStartUp();
    }
    ~WindowTest() override {
        if (w) {
            w->shutDown();
            delete w;
        }
    }
    std::string text(int id) { return label(w->control(id)); }
    bool enabled(int id) { return w->control(id)->IsEnabled(); }
    bool statusHas(const std::string& part) {
        return pumpUntil([&] { return text(ui::idStatus).find(part) != std::string::npos; });
    }
};

TEST_F(WindowTest, TheTemplateIsPlacedInDialogUnitsAndEveryControlHasAName) {
    open();
    const ui::TemplateSpec* t = ui::findTemplate(ui::templateName::mainDialog);
    ASSERT_NE(t, nullptr);
    for (size_t i = 0; i < t->count; ++i)
        if (t->controls[i].id >= 0) {
            EXPECT_NE(w->control(t->controls[i].id), nullptr) << t->controls[i].id;
        }
    EXPECT_EQ(w->page()->GetSize(), w->GetClientSize());
    test::expectTemplateFits(w->page(), *t, w->built());
    EXPECT_EQ(text(ui::idCheck), "Check");
    EXPECT_EQ(text(ui::idCorrect), "Correct");
    EXPECT_EQ(text(ui::idOptions), "Options");
    EXPECT_EQ(text(ui::idTimeZone), "Time Zone");
    EXPECT_EQ(text(ui::idAbout), "About");
    EXPECT_EQ(text(ui::idServerClock), "Not Checked Yet");
    EXPECT_EQ(text(ui::idServerName), "Server");
    EXPECT_EQ(text(ui::idComputerName), e.platform->hostName());
    EXPECT_EQ(w->GetDefaultItem(), w->control(ui::idCheck));
    EXPECT_EQ(w->control(ui::idCheck)->GetToolTipText(), "Check the time but don't change it");
    EXPECT_EQ(w->control(ui::idCorrect)->GetToolTipText(), "Check the time and change it");
    EXPECT_FALSE(text(ui::idLocalClock).empty());  // drawn from the first paint
    EXPECT_TRUE(statusHas("Ready"));
}

// Every text half as long again: the window grows with its texts and cuts none.
TEST_F(WindowTest, LongerTextsAreShownWhole) {
    test::lengthenTexts(e);
    e.canSetTime = 0;  // the lock mark beside Correct's caption too
    open();
    ASSERT_TRUE(statusHas(e.text(slot::ready)));
    pumpUntil([] { return false; }, 100);
    const ui::TemplateSpec& t = *ui::findTemplate(ui::templateName::mainDialog);
    test::expectTemplateFits(w->page(), t, w->built());
    wxSize grown = w->GetClientSize();
    EXPECT_GE(grown.x, ui::templateSize(w->page(), t).x);
    test::screenshotOf(w, "main-window-long");
    // A long status text wraps within the line's width, whole, and says itself as the tooltip.
    std::string hint = e.text(slot::privilegeError) + " " + e.text(slot::privilegeError) + ": sudo setcap cap_sys_time+ep /usr/local/lib/pendulark/pendulark";
    w->setText(ui::idStatus, hint);
    pumpUntil([] { return false; }, 100);
    EXPECT_EQ(w->GetClientSize().x, grown.x);
    EXPECT_GT(w->GetClientSize().y, grown.y);
    test::expectTemplateFits(w->page(), t, w->built());
    EXPECT_EQ(w->control(ui::idStatus)->GetToolTipText().utf8_string(), hint);
    test::screenshotOf(w, "main-window-long-status");
    w->setText(ui::idStatus, e.text(slot::ready));
    pumpUntil([] { return false; }, 100);
    EXPECT_EQ(w->GetClientSize(), grown);  // the room given back
    EXPECT_EQ(w->control(ui::idStatus)->GetToolTip(), nullptr);
}

// The keyboard starts on Check; the clocks and the status line are no tab stops.
TEST_F(WindowTest, FocusStartsOnCheckAndSkipsTheReadOnlyParts) {
    open();
    pumpUntil([] { return false; }, 100);
    EXPECT_EQ(wxWindow::FindFocus(), w->control(ui::idCheck));
    for (int id : {ui::idLocalClock, ui::idServerClock, ui::idStatus}) {
        EXPECT_FALSE(w->frameOf(id)->AcceptsFocusFromKeyboard()) << id;
        EXPECT_FALSE(gtk_widget_get_can_focus(static_cast<GtkWidget*>(w->frameOf(id)->GetHandle()))) << id;
    }
    // No label names a control it does not speak of.
    for (int id : {ui::idServerName, ui::idComputerName}) {
        auto* label = static_cast<GtkWidget*>(w->control(id)->GetHandle());
        EXPECT_EQ(gtk_label_get_mnemonic_widget(GTK_LABEL(label)), nullptr) << id;
    }
}

// Another program that keeps the clock is told once at start and on Correct.
TEST_F(WindowTest, AnotherSynchroniserIsToldAtStartAndOnCorrect) {
    std::filesystem::create_directories(t.dir.file("proc/9"));
    test::writeFile(t.dir.file("proc/9/comm"), "systemd-timesyn\n");
    t.platform.paths.procDir = t.dir.file("proc/");
    open();
    EXPECT_TRUE(statusHas("systemd-timesyncd also keeps this clock"));
    EXPECT_EQ(w->control(ui::idCorrect)->GetToolTipText().utf8_string(),
              "Check the time and change it\nsystemd-timesyncd also keeps this clock and undoes Pendulark's corrections");
    // Said once, then the usual.
    EXPECT_TRUE(pumpUntil([&] { return text(ui::idStatus).rfind("Ready", 0) == 0; }, 20000)) << text(ui::idStatus);
}

TEST_F(WindowTest, CheckShowsTheServerClockAndCorrectSetsTheFakeClock) {
    test::UdpServer server(test::UdpServer::correct(1500000000));  // 1.5 s ahead
    e.worker.sntpPort = server.port();
    open();
    w->onCommand(ui::cmdCheck);
    ASSERT_TRUE(statusHas("Time Checked")) << text(ui::idStatus);
    double found = 0;
    ASSERT_EQ(std::sscanf(text(ui::idStatus).c_str(), "Time Checked, Difference found as %lf", &found), 1)
        << text(ui::idStatus);
    EXPECT_NEAR(found, 1.5, 0.05);
    EXPECT_TRUE(pumpUntil([&] { return text(ui::idServerClock) != "Not Checked Yet"; }));
    EXPECT_EQ(text(ui::idServerName), "127.0.0.1");
    EXPECT_TRUE(pumpUntil([&] { return enabled(ui::idCorrect) && text(ui::idCheck) == "Check"; }));

    w->onCommand(ui::cmdCorrect);
    ASSERT_TRUE(statusHas("Time Corrected")) << text(ui::idStatus);
    std::lock_guard<std::mutex> g(t.platform.m);
    EXPECT_EQ(t.platform.clockSets.size(), 1u);
}

TEST_F(WindowTest, CheckTurnsIntoAbortWhileTheQueryRuns) {
    test::TcpServer server(test::TcpServer::silent());
    e.settings.protocol = 0;
    e.worker.timePort = server.port();
    open();
    w->onCommand(ui::cmdCheck);
    ASSERT_TRUE(pumpUntil([&] { return text(ui::idCheck) == "Abort"; }));
    EXPECT_FALSE(enabled(ui::idCorrect));
    EXPECT_FALSE(enabled(ui::idOptions));
    EXPECT_EQ(w->control(ui::idCheck)->GetToolTipText(), "Cancel Pendulark operation");
    w->onCommand(ui::cmdCorrect);  // refused while the query runs
    EXPECT_EQ(e.op.setClockRequested.load(), 0u);
    w->onCommand(ui::cmdCheck);
    w->flush();
    // "Aborting...", then the held "Ready"; never a stage of the stopped query.
    std::string now = text(ui::idStatus);
    EXPECT_TRUE(now == "Aborting..." || now == "Ready") << now;
    EXPECT_TRUE(pumpUntil([&] { return text(ui::idStatus) == "Ready"; }, 2000)) << text(ui::idStatus);
    EXPECT_TRUE(pumpUntil([&] { return text(ui::idCheck) == "Check" && enabled(ui::idCorrect); }));
    EXPECT_EQ(e.op.state.load(), opIdle);
    EXPECT_EQ(w->control(ui::idCheck)->GetToolTipText(), "Check the time but don't change it");
}

TEST_F(WindowTest, TheCloseBoxEndsThroughTheMonitorAndSavesTheSettings) {
    open();
    ASSERT_FALSE(test::exists(t.dir.file("zIdod.dat")));
    wxCloseEvent close(wxEVT_CLOSE_WINDOW);
    close.SetCanVeto(true);
    w->ProcessWindowEvent(close);
    EXPECT_FALSE(w->shutDownDone());  // the monitor answers at its next cycle
    ASSERT_TRUE(pumpUntil([&] { return quit; }, 3000));
    EXPECT_TRUE(w->shutDownDone());
    EXPECT_TRUE(test::exists(t.dir.file("zIdod.dat")));
    EXPECT_FALSE(e.monitor.thread.joinable());
}

TEST_F(WindowTest, ExitSavesAndQuitsAtOnce) {
    open();
    w->onCommand(ui::cmdExit);
    EXPECT_TRUE(quit);
    EXPECT_TRUE(test::exists(t.dir.file("zIdod.dat")));
    w->onCommand(ui::cmdCheck);  // nothing runs after the end
    EXPECT_EQ(e.op.state.load(), opIdle);
}

TEST_F(WindowTest, MinimiseAndRestoreSetTheRefreshInterval) {
    open();
    w->minimised();
    EXPECT_EQ(e.windows.state.load(), windowMinimised);
    EXPECT_EQ(e.monitor.refreshInterval.load(), 30000u);
    e.timers.kind = timerAutoSync;
    w->restored();
    EXPECT_EQ(e.windows.state.load(), windowShown);
    EXPECT_EQ(e.monitor.refreshInterval.load(), 500u);
    EXPECT_EQ(e.timers.kind.load(), timerAutoSyncRedraw);  // the countdown is redrawn at once

    e.op.state = opActive;  // during an operation the monitor keeps its 100 ms
    e.monitor.refreshInterval = 100;
    w->minimised();
    EXPECT_EQ(e.windows.state.load(), windowMinimised);
    EXPECT_EQ(e.monitor.refreshInterval.load(), 100u);
    w->restored();
    EXPECT_EQ(e.monitor.refreshInterval.load(), 100u);
    e.op.state = opIdle;
}

TEST_F(WindowTest, SlashSWithoutTheTrayStartsInTheTaskbar) {
    e.settings.trayEnabled = 0;
    e.settings.startMinimised = 1;
    e.noTrayIcon = 1;
    open();
    EXPECT_EQ(e.windows.state.load(), windowMinimised);
    EXPECT_TRUE(w->IsShown());
    EXPECT_EQ(e.monitor.refreshInterval.load(), 30000u);
}

TEST_F(WindowTest, WithoutATrayHostTheWindowStaysInTheTaskbar) {
    e.settings.trayEnabled = 1;
    e.settings.resident = 1;
    open();
    w->minimised();
    EXPECT_EQ(e.windows.state.load(), windowMinimised);
    EXPECT_TRUE(w->IsShown());
    EXPECT_FALSE(w->trayIconShown());
    w->restored();
    wxCloseEvent close(wxEVT_CLOSE_WINDOW);
    close.SetCanVeto(true);
    w->ProcessWindowEvent(close);  // Resident: not an end, and not lost either
    EXPECT_EQ(e.windows.state.load(), windowMinimised);
    EXPECT_TRUE(w->IsShown());
    EXPECT_FALSE(quit);
}

TEST_F(WindowTest, SlashSWithTheTrayStartsHiddenWithoutAnIcon) {
    e.settings.trayEnabled = 1;
    e.settings.startMinimised = 1;
    e.noTrayIcon = 1;
    open();
    EXPECT_EQ(e.windows.state.load(), windowInTray);
    EXPECT_FALSE(w->IsShown());
    EXPECT_FALSE(w->trayIconShown());
    EXPECT_EQ(e.monitor.refreshInterval.load(), 30000u);
}

TEST_F(WindowTest, ATrayHostThatComesLaterGetsTheIconAndOneThatGoesGivesTheWindowBack) {
    e.settings.trayEnabled = 1;
    e.settings.startMinimised = 1;
    e.noTrayIcon = 1;  // "/s": hidden, no icon
    open();
    ASSERT_EQ(e.windows.state.load(), windowInTray);
    EXPECT_FALSE(w->trayIconShown());
    trayHost = true;
    EXPECT_TRUE(pumpUntil([&] { return w->trayIconShown(); }, 2000));
    EXPECT_FALSE(w->IsShown());
    trayHost = false;
    EXPECT_TRUE(pumpUntil([&] { return e.windows.state.load() == windowMinimised; }, 2000));
    EXPECT_TRUE(w->IsShown());
    EXPECT_FALSE(w->trayIconShown());
}

TEST_F(WindowTest, TheCloseBoxDuringAQueryEndsWithoutADeadlock) {
    test::TcpServer server(test::TcpServer::silent());
    e.settings.protocol = 0;
    e.worker.timePort = server.port();
    // The query would hold for a minute: closing must abort it, not wait it out.
    e.settings.syncTimeoutSeconds = 60;
    open();
    w->onCommand(ui::cmdCheck);
    ASSERT_TRUE(pumpUntil([&] { return e.op.stage.load() >= stageConnected; }));
    auto began = steady_clock::now();
    wxCloseEvent close(wxEVT_CLOSE_WINDOW);
    close.SetCanVeto(true);
    w->ProcessWindowEvent(close);
    ASSERT_TRUE(pumpUntil([&] { return quit; }, 30000));
    EXPECT_LT(steady_clock::now() - began, seconds(20));
    EXPECT_EQ(e.worker.running.load(), 0u);
    EXPECT_TRUE(test::exists(t.dir.file("zIdod.dat")));
}

TEST_F(WindowTest, TheTrayMenuAndTooltip) {
    open();
    auto items = [&] {
        std::unique_ptr<wxMenu> m(w->buildTrayMenu());
        std::vector<std::pair<int, std::string>> out;
        for (wxMenuItem* i : m->GetMenuItems())
            out.emplace_back(i->IsSeparator() ? 0 : i->GetId(), i->GetItemLabelText().utf8_string());
        return out;
    };
    using Items = std::vector<std::pair<int, std::string>>;
    EXPECT_EQ(items(), (Items{{ui::cmdAbout, "About"}, {ui::cmdHelp, "Help"}, {0, ""}, {ui::cmdCorrect, "Sync Now"}, {ui::cmdExit, "Exit"}}));
    e.timers.kind = timerAutoCheck;
    EXPECT_EQ(items(), (Items{{ui::cmdAbout, "About"},
                              {ui::cmdHelp, "Help"},
                              {0, ""},
                              {ui::cmdResetAutoTimers, "Reset Auto Timers"},
                              {ui::cmdCorrect, "Sync Now"},
                              {ui::cmdExit, "Exit"}}));

    e.timers.kind = timerNone;
    e.settings.timeServerEnabled = 1;
    EXPECT_EQ(w->trayTooltip(), "Pendulark 1.4\r\nServer Active");
    e.strings[slot::serverActive] = std::string(200, 'x');
    EXPECT_EQ(w->trayTooltip().size(), 127u);
    EXPECT_EQ(w->trayTooltip(), ("Pendulark 1.4\r\n" + std::string(200, 'x')).substr(0, 127));
}

// Help (from the tray, the main window or Options) says so on the status line when
// nothing can show the document, instead of nothing at all.
TEST_F(WindowTest, HelpWithoutAViewerSaysSoOnTheStatusLine) {
    const std::string missing = t.dir.file("exit2.sh");
    test::writeFile(missing, "#!/bin/sh\nexit 2\n");
    ::chmod(missing.c_str(), 0755);
    const struct {
        std::string opener;
        const char* said;
    } cases[] = {{"/bin/false", "Help could not be opened (no viewer for ReadMe.htm)"},
                 {t.dir.file("no-such-opener"), "Help could not be opened (no viewer for ReadMe.htm)"},
                 {missing, "Help could not be opened (ReadMe.htm is missing)"}};
    for (const auto& c : cases) {
        t.platform.paths.xdgOpenPath = c.opener;
        open(ui::WindowOptions{});
        ASSERT_TRUE(statusHas("Ready"));
        w->onCommand(ui::cmdHelp);
        EXPECT_TRUE(statusHas(c.said)) << c.opener << ": " << text(ui::idStatus);
        w->shutDown();
        delete w;
        w = nullptr;
    }
}

// The window has a fixed size: the window manager is not told it may maximise it
// (a maximise button that does nothing is a dead control), but may move, minimise
// and close it.
TEST_F(WindowTest, TheWindowManagerOffersNoMaximise) {
    open();
    const long functions = windowManagerFunctions(w);
    ASSERT_NE(functions, -1);
    EXPECT_EQ(functions & 1, 0) << functions;   // not "all"
    EXPECT_EQ(functions & 16, 0) << functions;  // no maximise
    EXPECT_EQ(functions & (4 | 8 | 32), 4 | 8 | 32) << functions;  // move, minimise, close
}

TEST_F(WindowTest, AutoCheckCountsDownOnTheStatusLineAndResetRearms) {
    e.settings.autoCheckEnabled = 1;
    e.settings.autoCheckCount = 3;
    e.settings.autoCheckUnit = 0;
    open();
    EXPECT_EQ(e.timers.kind.load() % 10, timerAutoCheck);
    e.monitor.messageHold = 0;
    w->restored();  // marks the countdown for a redraw at the next cycle
    EXPECT_TRUE(statusHas("2 Mns 59 Scs until AutoCheck")) << text(ui::idStatus);
    uint32_t base = e.timers.autoCheckBase.load();
    std::this_thread::sleep_for(milliseconds(20));
    w->onCommand(ui::cmdResetAutoTimers);
    EXPECT_NE(e.timers.autoCheckBase.load(), base);
    EXPECT_EQ(e.timers.kind.load() % 10, timerAutoCheck);
}

// The privileged step: a fake pkexec records its arguments and exits as told.
struct PrivilegeTest : WindowTest {
    std::string fake = t.dir.file("fake-pkexec");
    std::string record = t.dir.file("pkexec-args");
    void fakePkexec(int status) {
        test::writeFile(fake, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record + "'\nexit " + std::to_string(status) + "\n");
        ::chmod(fake.c_str(), 0755);
    }
    void openWithout(const std::string& pkexec) {
        e.canSetTime = 0;
        t.platform.paths.pkexecPath = pkexec;
        open(ui::WindowOptions{});
    }
};

TEST_F(PrivilegeTest, TheCorrectButtonCarriesTheLockAndTheAdministratorTooltip) {
    openWithout(fake);
    auto* correct = static_cast<wxButton*>(w->control(ui::idCorrect));
    EXPECT_TRUE(correct->GetBitmap().IsOk());
    EXPECT_EQ(correct->GetToolTipText(), "Asks for an administrator's password so the time can be set");
    EXPECT_EQ(text(ui::idCorrect), "Correct");  // a screen reader still says "Correct"
}

// At scale 2 (the ctest entry ui_scale2 runs this with GDK_SCALE=2) the program icon
// and the lock have pixels of their own at that scale, not a 1x bitmap doubled.
TEST_F(PrivilegeTest, TheIconAndTheLockAreDrawnAtTheDisplaysScale) {
    openWithout(fake);
    const double scale = w->GetContentScaleFactor();
    if (const char* asked = std::getenv("GDK_SCALE")) {
        EXPECT_EQ(scale, std::atof(asked));
    }
    wxStaticBitmap* icon = nullptr;
    std::function<void(wxWindow*)> find = [&](wxWindow* p) {
        for (wxWindow* c : p->GetChildren()) {
            if (auto* b = dynamic_cast<wxStaticBitmap*>(c)) icon = b;
            find(c);
        }
    };
    find(w);
    ASSERT_NE(icon, nullptr);
    wxBitmap shown = icon->GetBitmap();
    EXPECT_EQ(shown.GetScaleFactor(), scale);
    EXPECT_EQ(shown.GetWidth(), static_cast<int>(32 * scale));
    EXPECT_EQ(icon->GetSize(), wxSize(32, 32));  // the same room in the layout
    // The button keeps its bitmaps to itself: the lock it is given has pixels of each
    // scale drawn at that scale, not the 1x lock doubled.
    auto* correct = static_cast<wxButton*>(w->control(ui::idCorrect));
    ASSERT_TRUE(correct->GetBitmap().IsOk());
    const int logical = std::max(10, correct->GetClientSize().y * 9 / 16);
    wxBitmapBundle lock = ui::lockBundle(logical);
    const wxSize one = lock.GetDefaultSize();
    EXPECT_EQ(one.y, logical);
    wxImage two = lock.GetBitmap(one * 2).ConvertToImage();
    ASSERT_EQ(two.GetSize(), one * 2);
    wxImage doubled = lock.GetBitmap(one).ConvertToImage().Scale(one.x * 2, one.y * 2, wxIMAGE_QUALITY_NEAREST);
    EXPECT_NE(std::memcmp(two.GetData(), doubled.GetData(), static_cast<size_t>(one.x * one.y * 12)), 0);
}

TEST_F(PrivilegeTest, AcceptedStepReportsAsACorrect) {
    fakePkexec(0);
    test::UdpServer server(test::UdpServer::correct(2000000000));  // 2 s ahead
    e.worker.sntpPort = server.port();
    openWithout(fake);
    w->onCommand(ui::cmdCorrect);
    ASSERT_TRUE(statusHas("Time Corrected")) << text(ui::idStatus);
    std::vector<std::string> args;
    std::string all = test::readFile(record);
    for (size_t at = 0, nl; (nl = all.find('\n', at)) != std::string::npos; at = nl + 1) args.push_back(all.substr(at, nl - at));
    ASSERT_EQ(args.size(), 3u) << all;
    EXPECT_EQ(args[0], e.programDir + "pendulark");
    EXPECT_EQ(args[1], "--step-clock");
    EXPECT_NEAR(std::stod(args[2]), 2.0, 0.05);
    {
        std::lock_guard<std::mutex> g(t.platform.m);
        EXPECT_TRUE(t.platform.clockSets.empty());  // the window itself never sets the clock
    }
    auto log = test::logMessages(t.dir.file("dLog.txt"));
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().rfind("Pendularked", 0), 0u) << log.back();
}

// pkexec stands aside; the real one-shot steps the clock shim by what the Check measured.
TEST_F(PrivilegeTest, TheRealOneShotStepsByTheMeasuredOffset) {
    std::string program = t.dir.file("pendulark");
    test::writeFile(program, test::readFile(PENDULARK_BINARY));
    ::chmod(program.c_str(), 0755);
    std::string steps = t.dir.file("clock-steps");
    test::writeFile(fake, "#!/bin/sh\nexec env LD_PRELOAD='" PENDULARK_CLOCKSHIM "' PENDULARK_SHIM_FILE='" + steps +
                              "' \"$@\"\n");
    ::chmod(fake.c_str(), 0755);
    test::UdpServer server(test::UdpServer::correct(-750000000));  // 0.75 s behind
    e.worker.sntpPort = server.port();
    openWithout(fake);
    w->onCommand(ui::cmdCorrect);
    ASSERT_TRUE(statusHas("Time Corrected")) << text(ui::idStatus);
    long long clock = -1, modes = 0, secs = 0, nsecs = 0;
    ASSERT_EQ(std::sscanf(test::readFile(steps).c_str(), "adjtime %lld %lld %lld %lld", &clock, &modes, &secs, &nsecs), 4)
        << test::readFile(steps);
    EXPECT_EQ(clock, 0);         // CLOCK_REALTIME
    EXPECT_EQ(modes, 0x2100);    // ADJ_SETOFFSET | ADJ_NANO: a relative step
    EXPECT_NEAR(static_cast<double>(secs) + static_cast<double>(nsecs) / 1e9, -0.75, 0.05);
}

TEST_F(PrivilegeTest, DeclinedPromptChangesNothing) {
    for (int status : {126, 127}) {
        fakePkexec(status);
        test::UdpServer server(test::UdpServer::correct(0));
        e.worker.sntpPort = server.port();
        if (!w) openWithout(fake);
        w->onCommand(ui::cmdCorrect);
        ASSERT_TRUE(pumpUntil([&] { return test::exists(record); })) << status;
        ASSERT_TRUE(pumpUntil([&] { return !w->stepRunning(); }));
        pumpUntil([] { return false; }, 300);
        EXPECT_EQ(text(ui::idStatus).find("Time Corrected"), std::string::npos) << text(ui::idStatus);
        ::unlink(record.c_str());
    }
    for (const std::string& line : test::logMessages(t.dir.file("dLog.txt")))
        EXPECT_EQ(line.rfind("Pendularked", 0), std::string::npos) << line;
}

TEST_F(PrivilegeTest, WithoutPkexecTheStatusLineSaysHowToGrantTheRight) {
    test::UdpServer server(test::UdpServer::correct(0));
    e.worker.sntpPort = server.port();
    openWithout(t.dir.file("no-such-pkexec"));
    // The press comes after the start's "Ready", as a user's does: the monitor
    // thread that writes it does not take turns with this thread's writes.
    ASSERT_TRUE(statusHas("Ready"));
    w->onCommand(ui::cmdCorrect);
    EXPECT_TRUE(statusHas("sudo setcap cap_sys_time+ep " + e.programDir + "pendulark"));
    EXPECT_EQ(e.op.state.load(), opIdle);
    pumpUntil([] { return false; }, 1200);  // the monitor leaves the hint alone
    EXPECT_NE(text(ui::idStatus).find("setcap"), std::string::npos);
    EXPECT_EQ(server.requests(), 0);
}

TEST_F(PrivilegeTest, AnAutomaticCorrectWithoutTheRightFailsAsARefusedClock) {
    test::UdpServer server(test::UdpServer::correct(0));
    e.worker.sntpPort = server.port();
    t.platform.refuseClock = true;
    fakePkexec(0);
    openWithout(fake);
    e.op.setClockRequested = 1;  // what an AutoSync firing asks for
    startOperation(e);
    EXPECT_TRUE(statusHas("Error setting Time Change Privileges")) << text(ui::idStatus);
    EXPECT_FALSE(test::exists(record));  // no password prompt for a command nobody gave
}

TEST(StepArgument, SecondsWithSevenDecimals) {
    EXPECT_EQ(ui::stepArgument(0), "0.0000000");
    EXPECT_EQ(ui::stepArgument(20000000), "2.0000000");
    EXPECT_EQ(ui::stepArgument(-15000001), "-1.5000001");
    EXPECT_EQ(ui::stepArgument(-1), "-0.0000001");
    EXPECT_EQ(ui::stepArgument(INT64_MIN), "-922337203685.4775808");
}

// With trayer on the display (ctest ui_tray).
struct TrayWindowTest : WindowTest {
    void openWithHost() {
        ui::WindowOptions o;
        o.trayHostProbe = [] { return wxTaskBarIcon::IsAvailable(); };
        open(o);
        ASSERT_TRUE(pumpUntil([] { return wxTaskBarIcon::IsAvailable(); }, 10000)) << "no tray host on the display";
    }
};

TEST_F(TrayWindowTest, WithTrayHostMinimiseHidesToTheTrayAndAClickBringsItBack) {
    e.settings.trayEnabled = 1;
    openWithHost();
    if (HasFatalFailure()) return;
    w->minimised();
    EXPECT_EQ(e.windows.state.load(), windowInTray);
    EXPECT_FALSE(w->IsShown());
    EXPECT_TRUE(w->trayIconShown());
    EXPECT_EQ(e.monitor.refreshInterval.load(), 30000u);
    w->restoreFromTray();
    EXPECT_EQ(e.windows.state.load(), windowShown);
    EXPECT_TRUE(w->IsShown());
    EXPECT_FALSE(w->trayIconShown());
    EXPECT_EQ(e.monitor.refreshInterval.load(), 500u);
}

TEST_F(TrayWindowTest, WithTrayHostTheResidentCloseBoxHidesAndTheTrayExitEnds) {
    e.settings.trayEnabled = 1;
    e.settings.resident = 1;
    openWithHost();
    if (HasFatalFailure()) return;
    wxCloseEvent close(wxEVT_CLOSE_WINDOW);
    close.SetCanVeto(true);
    w->ProcessWindowEvent(close);
    EXPECT_EQ(e.windows.state.load(), windowInTray);
    EXPECT_TRUE(w->trayIconShown());
    pumpUntil([] { return false; }, 700);
    EXPECT_FALSE(quit);
    w->onCommand(ui::cmdExit);
    EXPECT_TRUE(quit);
    EXPECT_FALSE(w->trayIconShown());
    EXPECT_TRUE(test::exists(t.dir.file("zIdod.dat")));
}

// With openbox and trayer on the display (ctest ui_wm): the toolkit's own minimise.
TEST_F(TrayWindowTest, WithWindowManagerMinimiseGoesToTheTrayAndTheClickBringsItBackToStay) {
    e.settings.trayEnabled = 1;
    openWithHost();
    if (HasFatalFailure()) return;
    // A minimise asked before the window manager has taken the window is lost, and
    // on a busy machine that can take a while: ask again until it is seen.
    bool inTray = false;
    for (int i = 0; i < 8 && !inTray; ++i) {
        w->Iconize(true);
        inTray = pumpUntil([&] { return e.windows.state.load() == windowInTray; }, 1000);
    }
    ASSERT_TRUE(inTray);
    EXPECT_FALSE(w->IsShown());
    EXPECT_TRUE(w->trayIconShown());
    w->restoreFromTray();
    pumpUntil([] { return false; }, 800);  // the window manager's answer arrives meanwhile
    EXPECT_EQ(e.windows.state.load(), windowShown);
    EXPECT_TRUE(w->IsShown());
    EXPECT_FALSE(w->IsIconized());
    EXPECT_FALSE(w->trayIconShown());
    EXPECT_EQ(e.monitor.refreshInterval.load(), 500u);
}

}  // namespace
}  // namespace pendulark
