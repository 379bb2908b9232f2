// The Options sheet, the scan window and the prompt as real windows, in this process,
// under Xvfb. Without a display these tests fail: they never skip.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtk/gtk.h>
#include <wx/app.h>
#include <wx/bookctrl.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/datectrl.h>
#include <wx/dataview.h>
#include <wx/radiobut.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include "config/serverlist.h"
#include "config/settings.h"
#include "config/strings.h"
#include "support/servers.h"
#include "support/test_support.h"
#include "support/toolkit_log.h"
#include "support/ui_fit.h"
#include "sync/autotimer.h"
#include "sync/monitor.h"
#include "config/slots.h"
#include "system/timeserver.h"
#include "sync/query.h"
#include "ui/mainwindow.h"
#include "ui/options_sheet.h"
#include "ui/prompt.h"
#include "ui/scan_window.h"

// Drives modal windows from inside their own event loop and checks what they leave in the
// settings, the saved file and the engine. The steps of a test are queued with CallAfter before
// the window opens, so they run once its modal loop turns, and the call that opened it returns
// when they have ended it. The sheet tests share a fixture that owns an engine with recorded
// timers and scripted answers, and the scan tests add local time servers to it. Controls are
// worked by setting their value and sending the event by hand, so a test must pump whenever a
// result arrives through the event queue. main starts the toolkit without a main loop of its own:
// loops turn only in a modal window or in pump.
extern char** environ;

namespace pendulark {
namespace {

using namespace std::chrono;
using ui::OptionsPageWindow;
using ui::OptionsSheet;

// Lets the toolkit run for a while (also inside a modal loop).
void pump(int ms) {
    // The loop tests its end after the work, so even pump(0) yields once. Yield(true) quietly does
    // nothing when a yield is already under way, where Yield(false) would raise an assertion.
    auto end = steady_clock::now() + milliseconds(ms);
    do {
        wxTheApp->Yield(true);
        std::this_thread::sleep_for(5ms);
    } while (steady_clock::now() < end);
}

// Asks done() before the first pump, so a condition that already holds costs no time. The limit is
// looked at only between calls: a done() that blocks for a second can overrun ms by that much.
// False means the time ran out, and the caller has to check it.
template <class F>
bool pumpUntil(F done, int ms = 3000) {
    auto end = steady_clock::now() + milliseconds(ms);
    while (!done()) {
        if (steady_clock::now() > end) return false;
        pump(10);
    }
    return true;
}

// A screenshot of the whole screen, when the run asks for them.
void screenshot(const char* name) {
    // Without the variable nothing is pumped or spawned, so an ordinary run pays nothing for the
    // calls spread over the tests.
    const char* dir = std::getenv("PENDULARK_SCREENSHOTS");
    if (!dir) return;
    // Gives the windows time to paint, as the picture is taken from the root window and shows only
    // what has reached the screen.
    pump(300);
    std::string out = std::string(dir) + "/options-" + name + ".png";
    std::vector<std::string> argv = {"/usr/bin/import", "-window", "root", out};
    std::vector<char*> args;
    // args points into the strings of argv, so argv must not change or go away before the spawn.
    // The list ends with a null pointer, as posix_spawn requires.
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid;
    // Waiting for the child keeps the next step of the test from changing the screen while the
    // picture is taken. A spawn that fails is passed over: a picture is an extra, not a check.
    if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) == 0) waitpid(pid, nullptr, 0);
}

// A click as the toolkit delivers it: the control changes, then its event.
void click(wxWindow* w) {
    // A fatal assertion returns only from this helper; the test that called it goes on with its
    // next line.
    ASSERT_NE(w, nullptr);
    if (auto* c = dynamic_cast<wxCheckBox*>(w)) {
        // SetValue sends no event of its own, so the handler runs once, from the event built
        // below. Nothing here looks at IsEnabled: a click reaches the handler of a greyed control
        // too, and the tests check greying separately.
        c->SetValue(!c->GetValue());
        wxCommandEvent ev(wxEVT_CHECKBOX, c->GetId());
        ev.SetEventObject(c);
        // A handler that asks the event whether the box is checked reads this number, so it has to
        // be the new state.
        ev.SetInt(c->GetValue());
        c->GetEventHandler()->ProcessEvent(ev);
    } else if (auto* r = dynamic_cast<wxRadioButton*>(w)) {
        // Choosing one button clears the others of its group, so the event is needed only for the
        // one chosen.
        r->SetValue(true);
        wxCommandEvent ev(wxEVT_RADIOBUTTON, r->GetId());
        ev.SetEventObject(r);
        r->GetEventHandler()->ProcessEvent(ev);
    } else {
        wxCommandEvent ev(wxEVT_BUTTON, w->GetId());
        ev.SetEventObject(w);
        w->GetEventHandler()->ProcessEvent(ev);
    }
}

// A text box keeps its content as a value, other controls show their label. Null gives an empty
// string, so a missing control fails a comparison with a caption instead of crashing the run.
std::string textOf(wxWindow* w) {
    if (auto* t = dynamic_cast<wxTextCtrl*>(w)) return t->GetValue().ToStdString();
    return w ? w->GetLabel().ToStdString() : std::string();
}

// ChangeValue sends no text event, so whatever a page does while the user types does not run.
// Tests that need that reaction call SetValue on the box themselves.
void setEdit(wxWindow* w, const std::string& text) {
    auto* t = dynamic_cast<wxTextCtrl*>(w);
    ASSERT_NE(t, nullptr);
    t->SetMaxLength(0);  // the test may type what a user cannot
    t->ChangeValue(text);
}

// Writes down the requests and never fires, so a test can read the delay in milliseconds that was
// asked for without waiting for it.
class RecordingTimers : public AutoTimerHost {
public:
    void setAutoTimer(uint32_t ms) override { armed.push_back(ms); }
    void killAutoTimer() override { ++kills; }
    std::vector<uint32_t> armed;
    int kills = 0;
};

// gtest builds a new fixture for each test, so changed settings do not leak into the next one. t
// stands first because e refers into it and because it must be destroyed last. env keeps the
// address of timers and a lambda holding this, so the fixture must not be moved.
struct SheetTest : ::testing::Test {
    test::TestEngine t;
    Engine& e = t.e;
    RecordingTimers timers;
    ui::OptionsEnv env;
    // The questions put to the user, in order. Its size shows whether something was asked at all.
    std::vector<std::string> asked;
    // Read at the moment of the question, so steps can change it between two presses. In these
    // tests 2 leaves things as they are and 1 takes the other choice.
    int answer = 2;

    SheetTest() {
        // Two servers, the count the first-page test expects in the list box.
        test::writeFile(t.dir.file("ServFile.txt"), "alpha.example\r\nbeta.example\r\n");
        env.timers = &timers;
        t.platform.paths.xdgOpenPath = "/bin/true";
        // No program lies at this path. The service test puts in a path of its own and reads the
        // recorded commands.
        t.platform.paths.pkexecPath = "/nonexistent/pkexec";
        // Takes the place of the prompt, so a question does not open a second modal loop in the
        // middle of a step.
        env.ask = [this](const std::string& m, const std::string&, const std::string&) {
            asked.push_back(m);
            return answer;
        };
        // Loopback and a free port keep the time server off the network and away from whatever
        // else runs on the machine.
        e.timeServer.address = "127.0.0.1";
        e.timeServer.port = test::freePort();
    }
    ~SheetTest() override {
        // Runs before the members are destroyed, while the engine still exists. The stop comes
        // first so that the join has an ending server to wait for; the join is made even when a
        // test has already switched the server off.
        if (sget(e.settings.timeServerEnabled)) stopTimeServer(e);
        joinTimeServer(e);
    }
    // Runs the sheet modally; steps runs inside its loop and must end it.
    int runSheet(std::function<void(OptionsSheet&)> steps) {
        // The steps are queued before run() and capture the sheet by reference, which holds
        // because run() does not return before the loop has ended. If a step fails an ASSERT, only
        // the steps lambda returns; the EndModal after it still closes the sheet, so a failed test
        // cannot hang the run. The result is what the sheet was ended with, wxID_OK or wxID_CANCEL
        // in the tests that look at it.
        OptionsSheet sheet(e, env);
        wxTheApp->CallAfter([&] {
            steps(sheet);
            if (sheet.IsModal()) sheet.EndModal(wxID_CANCEL);
        });
        return sheet.run();
    }
    // Pages count from 0: Servers, Auto, System, Misc.
    static wxWindow* at(OptionsSheet& s, int page, int id) { return s.page(page)->control(id); }
    // SetSelection sends the page-changing events, as a click on a tab does, so the page being
    // left is read back and the new one filled. ChangeSelection would skip both.
    static void go(OptionsSheet& s, int page) {
        s.GetBookCtrl()->SetSelection(static_cast<size_t>(page));
        pump(20);
    }
    static void pressOk(OptionsSheet& s) { click(s.FindWindow(wxID_OK)); }
    static void pressCancel(OptionsSheet& s) {
        wxCommandEvent ev(wxEVT_BUTTON, wxID_CANCEL);
        ev.SetEventObject(s.FindWindow(wxID_CANCEL));
        s.FindWindow(wxID_CANCEL)->GetEventHandler()->ProcessEvent(ev);
    }
};

// Every text half as long again: each page grows with its texts and cuts none, and
// the sheet with the largest page.
TEST_F(SheetTest, LongerTextsAreShownWhole) {
    // Has to come before the sheet is built, since the pages are measured from the texts they are
    // created with.
    test::lengthenTexts(e);
    runSheet([&](OptionsSheet& s) {
        const char* names[] = {"servers", "auto", "system", "misc"};
        for (int n = 0; n < 4; ++n) {
            go(s, n);
            pump(50);
            OptionsPageWindow* page = s.page(n);
            test::expectTemplateFits(page, ui::optionsPageTemplate(n), page->built());
            // The minimum size is what the page asks for with the long texts, the size is what the
            // sheet gives it. A sheet sized for another page would show up here as a page smaller
            // than its need.
            wxSize need = page->GetMinSize(), shown = page->GetSize();
            EXPECT_GE(shown.x, need.x) << names[n];
            EXPECT_GE(shown.y, need.y) << names[n];
            test::screenshotOf(&s, std::string("options-") + names[n] + "-long");
        }
        pressCancel(s);
    });
}

TEST_F(SheetTest, PagesCaptionsAndTheFirstPageEveryTime) {
    runSheet([&](OptionsSheet& s) {
        // The count is 1 while the sheet is open and has to fall back to 0 when run() returns,
        // which is checked after the loop.
        EXPECT_EQ(e.windows.optionsOpen.load(), 1u);
        EXPECT_EQ(s.GetTitle(), "Pendulark 1.4");
        wxBookCtrlBase* book = s.GetBookCtrl();
        ASSERT_EQ(book->GetPageCount(), 4u);
        EXPECT_EQ(book->GetPageText(0), "Servers");
        EXPECT_EQ(book->GetPageText(1), "Auto");
        EXPECT_EQ(book->GetPageText(2), "System");
        EXPECT_EQ(book->GetPageText(3), "Misc");
        EXPECT_EQ(book->GetSelection(), 0);
        // OK and Cancel only.
        EXPECT_NE(s.FindWindow(wxID_OK), nullptr);
        EXPECT_NE(s.FindWindow(wxID_CANCEL), nullptr);
        EXPECT_EQ(s.FindWindow(wxID_APPLY), nullptr);
        EXPECT_EQ(textOf(at(s, 0, options::useList)), "Use List");
        EXPECT_EQ(at(s, 0, options::defaultOnly)->GetToolTipText(), "Don't automatically switch servers on failure");
        EXPECT_EQ(textOf(at(s, 0, options::agreeBox)), "Servers must agree");
        EXPECT_EQ(at(s, 0, options::agreeBox)->GetToolTipText(), "Ask up to three servers, drop any that disagree");
        auto* proto = dynamic_cast<wxChoice*>(at(s, 0, options::protocolBox));
        ASSERT_NE(proto, nullptr);
        EXPECT_EQ(proto->GetCount(), 3u);
        EXPECT_EQ(proto->GetString(0), "RFC-868");
        EXPECT_EQ(proto->GetSelection(), 2);
        auto* servers = dynamic_cast<wxChoice*>(at(s, 0, options::serverBox));
        EXPECT_EQ(servers->GetCount(), 2u);
        // A page is filled when it is first shown, not when the sheet opens. The Cancel test
        // relies on this: a page never visited has nothing to write back.
        EXPECT_FALSE(s.page(1)->filled());
        screenshot("servers");
        go(s, 1);
        EXPECT_TRUE(s.page(1)->filled());
        EXPECT_EQ(textOf(at(s, 1, options::autoSyncCountEdit)), "4");
        screenshot("auto");
        go(s, 2);
        screenshot("system");
        go(s, 3);
        screenshot("misc");
        pressCancel(s);
    });
    EXPECT_EQ(e.windows.optionsOpen.load(), 0u);
    // Open again: the first page in front.
    runSheet([&](OptionsSheet& s) { EXPECT_EQ(s.GetBookCtrl()->GetSelection(), 0); });
}

// Auto is edited and then left, System is edited and still in front when Cancel comes. So the Auto
// values stay, \"\" as 1 and 150 as 99, while the System values 2 and 7 are dropped and 15 and 0
// remain. The file is removed beforehand, so finding it afterwards proves that Cancel saved.
TEST_F(SheetTest, CancelDropsOnlyThePageInFrontAndSavesAnyway) {
    e.settings.logChecks = 0;
    ::unlink(t.dir.file("zIdod.dat").c_str());
    int result = runSheet([&](OptionsSheet& s) {
        go(s, 1);
        setEdit(at(s, 1, options::autoSyncCountEdit), "");
        setEdit(at(s, 1, options::autoCheckCountEdit), "150");
        go(s, 2);  // leaves Auto: read back
        setEdit(at(s, 2, options::timeoutEdit), "2");
        setEdit(at(s, 2, options::offsetEdit), "7");
        // Meanwhile another part changes a field of the Misc page that was never shown.
        sset(e.settings.logChecks, 1u);
        pressCancel(s);
    });
    EXPECT_EQ(result, wxID_CANCEL);
    EXPECT_EQ(e.settings.autoSyncCount, 1u);
    EXPECT_EQ(e.settings.autoCheckCount, 99u);
    EXPECT_EQ(e.settings.syncTimeoutSeconds, 15u);
    EXPECT_EQ(e.settings.offsetAmount, 0u);
    EXPECT_EQ(e.settings.logChecks, 1u);  // the Misc page never wrote it back
    std::string saved = test::readFile(t.dir.file("zIdod.dat"));
    // Must be fatal: the copy below reads a whole Settings and would run past the end of a shorter
    // string.
    ASSERT_EQ(saved.size(), settingsFileSize);
    Settings back;
    // The settings begin 8 bytes into the file, and the copy takes the struct as it lies in
    // memory.
    std::memcpy(&back, saved.data() + 8, sizeof back);
    EXPECT_EQ(back.autoCheckCount, 99u);
}

// The lower bounds differ by field: 1 for the counts, 5 for the time-out, 0 for the offset. The
// upper bound is 99 for all of them. An empty box gives the lower bound, and \"-4\" ends at 99,
// not at 0.
TEST_F(SheetTest, OkReadsThePageInFrontWithItsClamps) {
    struct Case {
        int page, id;
        const char* text;
        // A pointer to member, so that one loop can check a different field in each row.
        uint32_t Settings::*field;
        uint32_t want;
    } cases[] = {
        {1, options::autoSyncCountEdit, "", &Settings::autoSyncCount, 1},
        {1, options::autoSyncCountEdit, "150", &Settings::autoSyncCount, 99},
        {1, options::autoCheckCountEdit, "0", &Settings::autoCheckCount, 1},
        {2, options::timeoutEdit, "2", &Settings::syncTimeoutSeconds, 5},
        {2, options::timeoutEdit, "150", &Settings::syncTimeoutSeconds, 99},
        {2, options::timeoutEdit, "", &Settings::syncTimeoutSeconds, 5},
        {2, options::offsetEdit, "0", &Settings::offsetAmount, 0},
        {2, options::offsetEdit, "-4", &Settings::offsetAmount, 99},
        {2, options::offsetEdit, "", &Settings::offsetAmount, 0},
        {2, options::offsetEdit, "150", &Settings::offsetAmount, 99},
    };
    // The rows share one engine, so each starts from the value the last one left. The time-out
    // goes 5, 99, 5: the empty box after 150 shows that empty means the lower bound and not \"keep
    // the old value\".
    for (const Case& c : cases) {
        int result = runSheet([&](OptionsSheet& s) {
            go(s, c.page);
            setEdit(at(s, c.page, c.id), c.text);
            pressOk(s);
        });
        EXPECT_EQ(result, wxID_OK);
        EXPECT_EQ(e.settings.*c.field, c.want) << c.id << " \"" << c.text << '"';
    }
}

TEST_F(SheetTest, ServersPageAddressMendAndEnabling) {
    // Taken before the sheet opens, to show later that the bad address left the stored one alone.
    std::string oldA = fieldText(e.settings.manualServerA, 32);
    runSheet([&](OptionsSheet& s) {
        EXPECT_TRUE(at(s, 0, options::serverBox)->IsEnabled());
        EXPECT_FALSE(at(s, 0, options::addressA)->IsEnabled());
        click(at(s, 0, options::manualA));
        // The source is written by the click itself, before OK, and the controls of the other
        // source go grey with it.
        EXPECT_EQ(sget(e.settings.serverSource), 1u);
        EXPECT_FALSE(at(s, 0, options::serverBox)->IsEnabled());
        EXPECT_FALSE(at(s, 0, options::scanButton)->IsEnabled());
        EXPECT_TRUE(at(s, 0, options::addressA)->IsEnabled());
        auto* a = dynamic_cast<wxTextCtrl*>(at(s, 0, options::addressA));
        // SetValue, unlike setEdit, sends the text event that the marking hangs on.
        a->SetValue("bad name!");  // typed: marked at once
        EXPECT_EQ(a->GetForegroundColour(), wxColour(200, 0, 0));
        screenshot("servers-bad-address");
        pressOk(s);
    });
    EXPECT_EQ(fieldText(e.settings.manualServerA, 32), oldA);
    runSheet([&](OptionsSheet& s) {
        // The choice of Manual A outlived the first sheet although the bad address beside it was
        // refused.
        EXPECT_TRUE(dynamic_cast<wxRadioButton*>(at(s, 0, options::manualA))->GetValue());
        dynamic_cast<wxTextCtrl*>(at(s, 0, options::addressA))->SetValue("time.example.org");
        EXPECT_NE(dynamic_cast<wxTextCtrl*>(at(s, 0, options::addressA))->GetForegroundColour(), wxColour(200, 0, 0));
        pressOk(s);
    });
    EXPECT_EQ(fieldText(e.settings.manualServerA, 32), "time.example.org");
}

// A long list opens the sheet at once: the fill grows with the list, not with its square.
// A manual address longer than the field's 31 characters is refused aloud, never
// stored cut; the box is wide enough to show the 31 it takes.
TEST_F(SheetTest, ATooLongManualAddressIsRefusedNotCut) {
    // A known address to start from, so that the check after the first sheet can tell \"kept\"
    // from \"cut\" and from \"emptied\".
    setFieldText(e.settings.manualServerA, sizeof e.settings.manualServerA, "127.0.0.1");
    const std::string longest = "time-server-01.example-site.net";  // 31 characters
    const std::string tooLong = "time-server-01.example-site.network";
    ASSERT_EQ(longest.size(), 31u);
    runSheet([&](OptionsSheet& s) {
        auto* box = dynamic_cast<wxTextCtrl*>(at(s, 0, options::addressA));
        ASSERT_NE(box, nullptr);
        // Measures the text in the box's own font against its inner width, without the border.
        EXPECT_LE(box->GetTextExtent(longest).x, box->GetClientSize().x);
        box->ChangeValue(tooLong);  // as typed: nothing is cut on the way in
        EXPECT_EQ(textOf(box), tooLong);
        answer = 1;  // "Shorten it": the sheet stays, on the Servers page
        // Moves away from Servers first; otherwise finding page 0 in front after OK would prove
        // nothing.
        go(s, 1);
        pressOk(s);
        ASSERT_EQ(asked.size(), 1u);
        // The 31 characters of the longest address end in \"net\"; \"network\" adds four, which
        // makes the 35 in the message.
        EXPECT_NE(asked[0].find("Manual A has 35 characters, but at most 31 fit"), std::string::npos) << asked[0];
        EXPECT_TRUE(s.IsModal());
        EXPECT_EQ(s.GetBookCtrl()->GetSelection(), 0);
        answer = 2;  // keep the stored address
        // The long text is still in the box, so OK asks a second time. With answer 2 the sheet
        // closes and the stored address stays.
        pressOk(s);
        EXPECT_EQ(asked.size(), 2u);
        EXPECT_FALSE(s.IsModal());
    });
    EXPECT_EQ(fieldText(e.settings.manualServerA, sizeof e.settings.manualServerA), "127.0.0.1");
    // One that fits is stored whole, without a question.
    asked.clear();
    runSheet([&](OptionsSheet& s) {
        dynamic_cast<wxTextCtrl*>(at(s, 0, options::addressA))->ChangeValue(longest);
        pressOk(s);
        EXPECT_TRUE(asked.empty());
    });
    EXPECT_EQ(fieldText(e.settings.manualServerA, sizeof e.settings.manualServerA), longest);
}

TEST_F(SheetTest, ALongServerListOpensAtOnce) {
    const int entries = 10000;
    std::string list;
    for (int i = 1; i <= entries; ++i) list += "server" + std::to_string(i) + ".example\r\n";
    test::writeFile(t.dir.file("ServFile.txt"), list);
    // The index counts from 0, so this picks the last entry, the one a fill that stopped early
    // would lack.
    e.settings.serverIndex = entries - 1;
    // Started before the sheet is built, so the time covers its construction and the fill, up to
    // the first step inside the loop.
    auto start = steady_clock::now();
    // Stays negative if the steps never run, which the lower bound at the end catches.
    double openedAfter = -1;
    runSheet([&](OptionsSheet& s) {
        openedAfter = duration<double>(steady_clock::now() - start).count();
        auto* servers = dynamic_cast<wxChoice*>(at(s, 0, options::serverBox));
        ASSERT_NE(servers, nullptr);
        ASSERT_EQ(servers->GetCount(), static_cast<unsigned>(entries));
        EXPECT_EQ(servers->GetString(0), "server1.example");
        EXPECT_EQ(servers->GetString(entries - 1), "server" + std::to_string(entries) + ".example");
        EXPECT_EQ(servers->GetSelection(), entries - 1);
        // The drop-down opens at once too.
        auto* combo = GTK_COMBO_BOX(servers->GetHandle());
        // Asks GTK whether the list is out, since the popup call can return before it is.
        auto shown = [combo] {
            gboolean on = FALSE;
            g_object_get(combo, "popup-shown", &on, nullptr);
            return on == TRUE;
        };
        auto popup = steady_clock::now();
        gtk_combo_box_popup(combo);
        // Waits longer than the 10 seconds allowed below, so a slow popup is reported with its
        // time and not just as missing.
        EXPECT_TRUE(pumpUntil(shown, 20000));
        double popupAfter = duration<double>(steady_clock::now() - popup).count();
        gtk_combo_box_popdown(combo);
        EXPECT_TRUE(pumpUntil([&] { return !shown(); }, 20000));
        std::printf("popup after %.2f s\n", popupAfter);
        EXPECT_LT(popupAfter, 10.0);
        // Refresh fills it again, as fast.
        auto again = steady_clock::now();
        click(at(s, 0, options::refreshList));
        // Read straight after the click without pumping: the refill is done by the time the
        // handler returns.
        EXPECT_EQ(servers->GetCount(), static_cast<unsigned>(entries));
        EXPECT_LT(duration<double>(steady_clock::now() - again).count(), 10.0);
        pressOk(s);
    });
    std::printf("ALongServerListOpensAtOnce: %d entries, sheet open after %.2f s\n", entries, openedAfter);
    // Quadratic, this took minutes; in one batch well under a second, so the
    // bound leaves room for a loaded machine.
    EXPECT_GE(openedAfter, 0.0);
    EXPECT_LT(openedAfter, 10.0);
    // The chosen entry has to survive both the refresh and the reading back on OK.
    EXPECT_EQ(e.settings.serverIndex, static_cast<uint32_t>(entries - 1));
}

// The sheet opens with keyboard focus on the server source in use, so that Space
// there changes nothing.
TEST_F(SheetTest, FocusStartsOnTheSelectedServerSource) {
    const std::pair<uint32_t, int> cases[] = {
        {sourceList, options::useList}, {sourceManualA, options::manualA}, {sourceManualB, options::manualB}};
    for (const auto& [source, radio] : cases) {
        e.settings.serverSource = source;
        // The copy radio = radio is there because a structured binding cannot be captured by
        // reference in every C++ version.
        runSheet([&, radio = radio](OptionsSheet& s) {
            pump(50);
            // The focus widget of the window is known even while the window is not the active one,
            // so the check does not depend on which window the display has made active.
            GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(s.GetHandle()));
            EXPECT_EQ(focus, static_cast<GtkWidget*>(at(s, 0, radio)->GetHandle())) << radio;
            EXPECT_TRUE(dynamic_cast<wxRadioButton*>(at(s, 0, radio))->GetValue()) << radio;
            pressCancel(s);
        });
    }
}

// The file exists but its one line names no server. The sheet then opens on Manual A, and
// everything that works on the list is grey. The steps do not close the sheet; runSheet does.
TEST_F(SheetTest, UnusableListOpensOnManualA) {
    test::writeFile(t.dir.file("ServFile.txt"), "#\r\n");
    runSheet([&](OptionsSheet& s) {
        EXPECT_TRUE(dynamic_cast<wxRadioButton*>(at(s, 0, options::manualA))->GetValue());
        for (int id :
             {options::defaultOnly, options::editList, options::refreshList, options::scanButton, options::serverBox})
            EXPECT_FALSE(at(s, 0, id)->IsEnabled()) << id;
    });
}

TEST_F(SheetTest, TimeServerAnswersOnLoopbackBeforeOk) {
    runSheet([&](OptionsSheet& s) {
        go(s, 3);
        click(at(s, 3, options::timeServerBox));
        EXPECT_EQ(sget(e.settings.timeServerEnabled), 1u);
        std::string got;
        // The server may need a moment before it listens, so a failed connection is tried again,
        // with the toolkit running in between.
        pumpUntil([&] {
            int fd = test::connectLoopback(e.timeServer.port);
            if (fd < 0) return false;
            char buf[8];
            pollfd p{fd, POLLIN, 0};
            // The reply may come in pieces, so it is gathered until the other side closes, an
            // error occurs or a second passes without data. The time protocol sends one 32-bit
            // number, hence the 4 bytes.
            while (::poll(&p, 1, 1000) > 0) {
                ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                if (n <= 0) break;
                got.append(buf, static_cast<size_t>(n));
            }
            ::close(fd);
            return got.size() == 4;
        });
        EXPECT_EQ(got.size(), 4u);
        click(at(s, 3, options::timeServerBox));
        EXPECT_EQ(sget(e.settings.timeServerEnabled), 0u);
        pressCancel(s);
    });
    // Waits for the server to end before the port is tried; only then does a failed connection
    // show that the port was closed.
    joinTimeServer(e);
    EXPECT_LT(test::connectLoopback(e.timeServer.port), 0);
}

TEST_F(SheetTest, LogAndTraySwitchesGreyAtOnce) {
    runSheet([&](OptionsSheet& s) {
        go(s, 3);
        click(at(s, 3, options::noLogBox));
        // Walks the ids by number, so the log boxes must keep consecutive ids from logSyncsBox to
        // logOldBox.
        for (int id = options::logSyncsBox; id <= options::logOldBox; ++id)
            EXPECT_FALSE(at(s, 3, id)->IsEnabled()) << id;
        // Still enabled with the log off: this box follows the tray box, as the next click shows.
        EXPECT_TRUE(at(s, 3, options::residentBox)->IsEnabled());
        click(at(s, 3, options::trayBox));
        EXPECT_FALSE(at(s, 3, options::residentBox)->IsEnabled());
        screenshot("misc-nolog");
        click(at(s, 3, options::noLogBox));
        for (int id = options::logSyncsBox; id <= options::logOldBox; ++id)
            EXPECT_TRUE(at(s, 3, id)->IsEnabled()) << id;
    });
}

TEST_F(SheetTest, AutoTimersArmAndStopFromThePage) {
    runSheet([&](OptionsSheet& s) {
        go(s, 1);
        EXPECT_FALSE(at(s, 1, options::autoSyncCountEdit)->IsEnabled());
        // Sends the mouse press to the spin control: near the top edge to count up, and with a
        // negative y two pixels above the bottom edge to count down. The event goes straight to
        // the handler, so it arrives even when the control is grey, and the first step below tests
        // that the handler itself refuses it.
        auto step = [&](int y) {
            wxWindow* updown = at(s, 1, options::autoSyncSpin);
            wxMouseEvent ev(wxEVT_LEFT_DOWN);
            ev.m_y = y < 0 ? updown->GetClientSize().y - 2 : y;
            ev.SetEventObject(updown);
            updown->GetEventHandler()->ProcessEvent(ev);
        };
        step(1);  // a greyed count is not stepped
        EXPECT_EQ(textOf(at(s, 1, options::autoSyncCountEdit)), "4");
        click(at(s, 1, options::autoSyncBox));  // nothing armed: AutoSync is armed at once
        step(1);
        EXPECT_EQ(textOf(at(s, 1, options::autoSyncCountEdit)), "5");
        step(-1);
        step(-1);
        EXPECT_EQ(textOf(at(s, 1, options::autoSyncCountEdit)), "3");
        EXPECT_EQ(e.timers.kind.load(), timerAutoSync);
        ASSERT_FALSE(timers.armed.empty());
        // The count was 4 at the moment of the click: 4 x 3600 x 1000 = 14,400,000 ms, four hours.
        // The later steps to 5 and down to 3 changed the box but armed nothing new, so the last
        // entry is still the four hours.
        EXPECT_EQ(timers.armed.back(), 4u * 3600 * 1000);
        EXPECT_TRUE(at(s, 1, options::autoSyncCountEdit)->IsEnabled());
        click(at(s, 1, options::autoCheckBox));  // AutoCheck too: the armed one stays until it fires
        click(at(s, 1, options::autoSyncBox));   // AutoSync off while armed: AutoCheck takes over
        EXPECT_EQ(e.timers.kind.load(), timerAutoCheck);
        EXPECT_GE(timers.kills, 1);
        pressOk(s);
    });
    EXPECT_EQ(e.settings.autoSyncEnabled, 0u);
    EXPECT_EQ(e.settings.autoCheckEnabled, 1u);
}

TEST_F(SheetTest, DefaultsAskAndOnlyAnswerOneResets) {
    // Both are set away from their defaults, so that the reset has something to change.
    e.settings.onTop = 1;
    e.settings.averageEnabled = 1;
    runSheet([&](OptionsSheet& s) {
        go(s, 3);
        answer = 2;
        click(at(s, 3, options::defaultsButton));
        pump(50);  // the question is asked from the event queue
        EXPECT_EQ(asked.size(), 1u);
        EXPECT_EQ(sget(e.settings.onTop), 1u);
        answer = 1;
        click(at(s, 3, options::defaultsButton));
        pump(50);
        EXPECT_EQ(sget(e.settings.onTop), 0u);
        // The page in front has to show the new values too. OK reads it back, and a box still
        // checked would write the old 1 over the reset.
        EXPECT_FALSE(dynamic_cast<wxCheckBox*>(at(s, 3, options::averageBox))->GetValue());
        pressOk(s);
    });
    EXPECT_EQ(e.settings.averageEnabled, 0u);
    EXPECT_TRUE(test::exists(t.dir.file("Strings.txt")));
}

TEST_F(SheetTest, OnTopIsAppliedWhenTheSheetCloses) {
    wxFrame owner(nullptr, wxID_ANY, "owner");
    env.owner = &owner;
    runSheet([&](OptionsSheet& s) {
        go(s, 3);
        click(at(s, 3, options::onTopBox));
        // The setting and the window part ways here: the click concerns the setting, while the
        // owner's style is touched only after the modal loop.
        EXPECT_FALSE(owner.GetWindowStyleFlag() & wxSTAY_ON_TOP);  // not before the sheet closes
        pressOk(s);
    });
    EXPECT_TRUE(owner.GetWindowStyleFlag() & wxSTAY_ON_TOP);
    runSheet([&](OptionsSheet& s) {
        go(s, 3);
        click(at(s, 3, options::onTopBox));
        pressCancel(s);  // the page in front is dropped: On Top stays
    });
    EXPECT_TRUE(owner.GetWindowStyleFlag() & wxSTAY_ON_TOP);
}

TEST_F(SheetTest, DateRangeResetAndEnable) {
    runSheet([&](OptionsSheet& s) {
        go(s, 2);
        auto* low = dynamic_cast<wxDatePickerCtrl*>(at(s, 2, options::rangeLowPicker));
        ASSERT_NE(low, nullptr);
        // A date far in the past, so that a reset which did nothing fails the year check below.
        low->SetValue(wxDateTime(1, wxDateTime::Jan, 2001));
        click(at(s, 2, options::rangeReset));
        SystemTime now = systemTimeFromFileTime(t.platform.localTime());
        wxDateTime shown = low->GetValue();
        // The year before is allowed as well, so that a low date shortly before 1 January passes.
        EXPECT_GE(shown.GetYear(), now.year - 1);
        click(at(s, 2, options::rangeBox));
        // One click turned the range off, so it was on by default; the date picker goes grey with
        // it.
        EXPECT_EQ(sget(e.settings.rangeEnabled), 0u);
        EXPECT_FALSE(low->IsEnabled());
        pressOk(s);
    });
}

// The service layer is a stand-in: systemctl calls are recorded, the unit folder is
// a temporary one, and the one-shot under pkexec is recorded too.
TEST_F(SheetTest, ServiceButtonsFollowTheServiceAndAskForThePassword) {
    // The trailing slash matters, because file names are appended to this string directly.
    std::string units = t.dir.path() + "units/";
    ::mkdir(units.c_str(), 0755);
    t.platform.paths.unitDir = units;
    t.platform.paths.systemctlPath = "/bin/true";
    t.platform.paths.pkexecPath = "/usr/bin/pkexec";
    e.canSetTime = 0;
    runSheet([&](OptionsSheet& s) {
        go(s, 2);
        wxWindow* install = at(s, 2, options::installButton);
        wxWindow* run = at(s, 2, options::runButton);
        // The unit folder is still empty: the service can be installed, and there is nothing to
        // run.
        EXPECT_EQ(textOf(install), "Install");
        EXPECT_FALSE(run->IsEnabled());
        EXPECT_EQ(install->GetToolTipText(), "Asks for an administrator's password so Service settings can be changed");
        EXPECT_TRUE(dynamic_cast<wxButton*>(install)->GetBitmap().IsOk());
        screenshot("system-service");
        click(install);
        // Both buttons are grey while the command is out, so a second one cannot be started beside
        // it.
        EXPECT_FALSE(install->IsEnabled());
        EXPECT_FALSE(run->IsEnabled());
        test::writeFile(units + "pendulark.service", "[Unit]\n");  // what the one-shot does
        // The result comes back through the event queue. The unit file was written before this
        // first pump, so the state read at the end finds it and the caption turns to \"Remove\".
        EXPECT_TRUE(pumpUntil([&] { return install->IsEnabled(); }, 5000));
        EXPECT_EQ(textOf(install), "Remove");
        EXPECT_EQ(textOf(run), "Run");
        EXPECT_TRUE(run->IsEnabled());
        {
            // The list of commands is guarded by the platform's mutex, so it is held for the whole
            // search.
            std::lock_guard<std::mutex> g(t.platform.m);
            bool found = false;
            for (const auto& c : t.platform.commands)
                found |= c == std::vector<std::string>{"/usr/bin/pkexec", e.programDir + "pendulark", "--install-service"};
            EXPECT_TRUE(found);
        }
        // Declined: nothing changes but the state is shown anew.
        t.platform.commandStatus = 126;
        // 126 is the status pkexec gives when the password dialog is dismissed.
        click(run);
        EXPECT_TRUE(pumpUntil([&] { return install->IsEnabled(); }, 5000));
        EXPECT_EQ(textOf(run), "Run");
        pressOk(s);
    });
}

struct ScanSheetTest : SheetTest {
    uint16_t port = test::freePort();
    test::TcpServer right{test::TcpServer::sendSeconds(test::rfc868Now()), "127.0.0.1", port};
    test::UdpServer rightSntp{test::UdpServer::correct(), "127.0.0.1", port};
    test::TcpServer silent{test::TcpServer::silent(), "127.0.0.2", port};
    ScanSheetTest() {
        e.worker.timePort = port;
        e.worker.sntpPort = port;
        e.settings.syncTimeoutSeconds = 5;
        // Neither the first nor the last entry, so a scan that left its own position behind would
        // be noticed after the sheet closes.
        e.settings.serverIndex = 1;
        // Time in the scan window passes only when a test calls tick(), one call for each second,
        // so time-outs can be tested without waiting them out.
        env.scanTicksByHand = true;
        // Replaces the two-entry list the base fixture has just written.
        test::writeFile(t.dir.file("ServFile.txt"), "127.0.0.1\r\nno-such-host.invalid\r\n127.0.0.2\r\n");
    }
    static std::string cell(ui::ScanWindow* w, int row, int col) { return w->cell(row, col); }
    // Waits for the worker and not for the window: the result reaches the table only with the next
    // tick(). A wait that runs out is not reported here but shows in the cells checked afterwards.
    void stepUntilQueryEnds() {
        pumpUntil([&] { return e.worker.running.load() == 0; }, 15000);
    }
};

TEST_F(ScanSheetTest, ThreeServersRightUnresolvableSilent) {
    runSheet([&](OptionsSheet& s) {
        click(at(s, 0, options::scanButton));
        ui::ScanWindow* w = s.scanWindow();
        ASSERT_NE(w, nullptr);
        // A press while the scan is open must neither replace the window nor open another; the
        // pointer stays the same.
        click(at(s, 0, options::scanButton));  // a second press opens nothing
        EXPECT_EQ(s.scanWindow(), w);
        EXPECT_EQ(w->GetTitle(), "Scanning Servers");
        EXPECT_EQ(w->GetPosition(), wxPoint(100, 100));
        wxDataViewListCtrl* l = w->list();
        EXPECT_EQ(l->GetColumnCount(), 4);
        // Four rounds, one for each query to the first two servers, which are asked twice each.
        // The last tick starts the first query to the third server, which stays open.
        for (int k = 0; k < 4; ++k) {
            stepUntilQueryEnds();
            w->tick();
        }
        // No resolver answers in the test's network namespace.
        const std::string failure = "look-up failed";
        ASSERT_EQ(l->GetItemCount(), 3);
        EXPECT_EQ(cell(w, 0, 0), "127.0.0.1");
        EXPECT_EQ(cell(w, 0, 1), "127.0.0.1");
        EXPECT_FALSE(cell(w, 0, 2).empty());
        // Only digits may appear. The check for an empty cell is needed beside it, as an empty
        // text would pass this one.
        EXPECT_EQ(cell(w, 0, 2).find_first_not_of("0123456789"), std::string::npos);
        EXPECT_EQ(cell(w, 1, 2), failure);
        EXPECT_EQ(cell(w, 1, 3), failure);
        for (int k = 1; k <= 5; ++k) w->tick();
        // Five ticks at a time-out of 5 are not enough: the limit has to be passed, not just
        // reached.
        EXPECT_EQ(cell(w, 2, 2), "");
        w->tick();  // the sixth second at time-out 5
        EXPECT_EQ(cell(w, 2, 2), "Time out");
        stepUntilQueryEnds();
        w->tick();
        EXPECT_EQ(cell(w, 2, 3), "refused");  // nothing listens for SNTP there
        EXPECT_EQ(w->GetTitle(), "Scan Servers - Finished");
        screenshot("scan");
        pressOk(s);
    });
    // Closing the sheet closed the scan window and put the engine back.
    EXPECT_EQ(e.windows.scanOpen.load(), 0u);
    // The scan works through the list and the protocols with the engine's own settings; 1 and 2
    // are the values from before it.
    EXPECT_EQ(e.settings.serverIndex, 1u);
    EXPECT_EQ(e.settings.protocol, 2u);
}

TEST_F(ScanSheetTest, ClosingTheScanMidQuery) {
    test::writeFile(t.dir.file("ServFile.txt"), "127.0.0.2\r\n");
    runSheet([&](OptionsSheet& s) {
        click(at(s, 0, options::scanButton));
        ui::ScanWindow* w = s.scanWindow();
        ASSERT_NE(w, nullptr);
        w->tick();
        // The silent server holds the query open, so there is something to break off.
        EXPECT_NE(e.worker.running.load(), 0u);
        w->Close();
        // Read without pumping: Close itself ends the query and puts the state and the protocol
        // back before it returns.
        EXPECT_EQ(e.worker.running.load(), 0u);
        EXPECT_EQ(e.windows.scanOpen.load(), 0u);
        EXPECT_EQ(e.op.state.load(), 0u);
        EXPECT_EQ(sget(e.settings.protocol), 2u);
        // The toolkit deletes a closed top-level window later, from its event loop, so the sheet's
        // pointer is cleared only after a pump.
        pump(50);
        EXPECT_EQ(s.scanWindow(), nullptr);
        pressCancel(s);
    });
}

// The close box, Alt+F4 and the compositor's close all reach the window as the
// toolkit's delete event: it closes the scan although the sheet is modal, and the
// status line leaves "Scanning Servers" once the scan is gone.
TEST_F(ScanSheetTest, TheCloseBoxClosesTheScanAndReadyFollows) {
    test::writeFile(t.dir.file("ServFile.txt"), "127.0.0.2\r\n");
    ui::MainWindow w(e);
    e.view = &w;
    env.owner = &w;
    runSheet([&](OptionsSheet& s) {
        click(at(s, 0, options::scanButton));
        ui::ScanWindow* scan = s.scanWindow();
        ASSERT_NE(scan, nullptr);
        // The GDK window exists only once the widget is realised, and the event below needs it.
        ASSERT_TRUE(pumpUntil([&] { return gtk_widget_get_window(static_cast<GtkWidget*>(scan->GetHandle())); }));
        GdkEvent* del = gdk_event_new(GDK_DELETE);
        // gdk_event_free releases the window held in the event, so the event needs a reference of
        // its own. Without it the scan window would lose one it still counts on.
        del->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(static_cast<GtkWidget*>(scan->GetHandle()))));
        del->any.send_event = TRUE;
        // Handled as if it came from the display, so the modal sheet's grab has its say, which a
        // direct call to Close() would pass by.
        gtk_main_do_event(del);
        gdk_event_free(del);
        EXPECT_TRUE(pumpUntil([&] { return s.scanWindow() == nullptr; }));
        EXPECT_EQ(e.windows.scanOpen.load(), 0u);
        EXPECT_EQ(e.worker.running.load(), 0u);
        // One cycle of the monitor run by hand; flush() then carries its text to the label.
        monitorCycle(e);
        w.flush();
        EXPECT_EQ(w.control(ui::idStatus)->GetLabel(), wxString(e.text(slot::ready)));
        pressCancel(s);
    });
    // w is destroyed at the end of this test, but the fixture's destructor still uses the engine,
    // which must not be left pointing at the dead window.
    e.view = &e.noWindow;
}

// While the scan drives the queries, the main window's Check and Correct start
// nothing (Check would otherwise abort the scan's query) and say why.
TEST_F(ScanSheetTest, MainWindowWaitsForTheScan) {
    test::writeFile(t.dir.file("ServFile.txt"), "127.0.0.2\r\n");
    ui::MainWindow w(e);
    e.view = &w;
    env.owner = &w;
    runSheet([&](OptionsSheet& s) {
        click(at(s, 0, options::scanButton));
        // These two make sure that a scan is open and its query running; otherwise the checks
        // below would pass for nothing.
        ASSERT_EQ(e.windows.scanOpen.load(), 1u);
        ASSERT_NE(e.worker.running.load(), 0u);
        w.onCommand(ui::cmdCheck);
        w.onCommand(ui::cmdCorrect);
        EXPECT_EQ(e.op.abortRequested.load(), 0u);
        EXPECT_EQ(e.op.setClockRequested.load(), 0u);
        EXPECT_NE(e.worker.running.load(), 0u);  // the scan's query runs on
        w.flush();
        EXPECT_EQ(w.control(ui::idStatus)->GetLabel(), "Scanning Servers");
        pressCancel(s);
    });
    EXPECT_EQ(e.windows.scanOpen.load(), 0u);
    // Taken back before w goes out of scope, while the engine lives on.
    e.view = &e.noWindow;
}

TEST(Prompt, EscapeAnswersTwoAndTheLookIsRight) {
    int answer = 0;
    // Queued before askUser, which does not return until the prompt is answered; the steps find
    // the open dialog through openPrompt().
    wxTheApp->CallAfter([&] {
        wxDialog* d = ui::openPrompt();
        ASSERT_NE(d, nullptr);
        long style = d->GetWindowStyleFlag();
        EXPECT_TRUE(style & wxSTAY_ON_TOP);
        EXPECT_FALSE(style & wxCLOSE_BOX);
        EXPECT_FALSE(style & wxSYSTEM_MENU);
        EXPECT_EQ(d->GetTitle(), "Pendulark 1.4");
        // The ids of the two buttons, 1 and 2, are also the answers askUser returns.
        wxWindow* yes = d->FindWindow(1);
        ASSERT_NE(yes, nullptr);
        EXPECT_EQ(yes->GetLabel(), "Yes, this is what I want.");
        EXPECT_EQ(d->FindWindow(2)->GetLabel(), "No, do not do this.");
        EXPECT_NEAR(yes->GetFont().GetPixelSize().y, 20, 1);  // the toolkit rounds through points
        // A long message wraps and scrolls inside its box; the dialog keeps its size.
        auto* msg = dynamic_cast<wxTextCtrl*>(d->FindWindow(ui::idPromptText));
        ASSERT_NE(msg, nullptr);
        EXPECT_TRUE(msg->IsMultiLine());
        EXPECT_FALSE(msg->IsEditable());
        wxSize before = d->GetSize();
        wxString longText;
        // A thousand characters, far more than the box can show at once.
        for (int i = 0; i < 200; ++i) longText += "word ";
        msg->ChangeValue(longText);
        pump(50);
        EXPECT_EQ(d->GetSize(), before);
        screenshot("prompt");
        // A close from the window manager is refused.
        d->Close();
        pump(20);
        EXPECT_TRUE(d->IsModal());
        // The toolkit sends this event ahead of the ordinary key events, so Escape works whichever
        // control has the focus.
        wxKeyEvent esc(wxEVT_CHAR_HOOK);
        esc.m_keyCode = WXK_ESCAPE;
        esc.SetEventObject(d);
        d->GetEventHandler()->ProcessEvent(esc);
    });
    answer = ui::askUser(nullptr, "Reset to default all settings?", "Yes, this is what I want.", "No, do not do this.");
    EXPECT_EQ(answer, 2);
    // A second prompt shows only its own texts and gives its own answer.
    wxTheApp->CallAfter([&] {
        wxDialog* d = ui::openPrompt();
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(dynamic_cast<wxTextCtrl*>(d->FindWindow(ui::idPromptText))->GetValue(), "Second?");
        EXPECT_EQ(d->FindWindow(1)->GetLabel(), "One");
        click(d->FindWindow(1));
    });
    EXPECT_EQ(ui::askUser(nullptr, "Second?", "One", "Two"), 1);
    // With no prompt up there is no dialog to hand out, so nothing of the second one is left
    // behind.
    EXPECT_EQ(ui::openPrompt(), nullptr);
}

// OnInit does not call the base class, which would parse the command line and stumble over options
// meant for gtest.
class TestApp : public wxApp {
public:
    bool OnInit() override { return true; }
    // The toolkit's own handling can put up a dialog and leave an unattended run waiting. Here an
    // assertion fails the current test and the run goes on. The message may be null, hence the
    // empty text.
    void OnAssertFailure(const wxChar* file, int line, const wxChar*, const wxChar* cond, const wxChar* msg) override {
        ADD_FAILURE() << "wx assertion " << wxString(file) << ":" << line << " " << wxString(cond) << " "
                      << wxString(msg ? msg : wxT(""));
    }
};

}  // namespace
}  // namespace pendulark

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // Listing comes before the display check, so the tests can be listed on a machine without a
    // display.
    if (testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "options_ui_tests: no display (run under xvfb-run)\n");
        // Differs from the 1 that a failed test gives, so the two can be told apart.
        return 2;
    }
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
    // The instance must be in place before wxEntryStart, which otherwise looks for an application
    // class to create. wxEntryCleanup deletes it.
    wxApp::SetInstance(new pendulark::TestApp);
    if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) {
        std::fprintf(stderr, "options_ui_tests: the toolkit did not start\n");
        return 2;
    }
    // SetActiveTarget hands back the former target, which then belongs to the caller. Log messages
    // now go to stderr and not into a dialog that nobody would close.
    delete wxLog::SetActiveTarget(new wxLogStderr);
    pendulark::test::failOnToolkitWarnings();
    // The result is kept so that the toolkit can be shut down before main returns it.
    int rc = RUN_ALL_TESTS();
    wxTheApp->OnExit();
    wxEntryCleanup();
    return rc;
}
