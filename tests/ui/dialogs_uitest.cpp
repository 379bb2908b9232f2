/*
 * Drives the time-zone and About dialogs, and the main-window commands that open them, in one
 * process with a live GTK toolkit. The fixture supplies an engine whose paths point into a
 * temporary tree and whose clock stands still; a test sets the zone, builds a dialog and reads its
 * controls by id. Modal tests queue their actions with CallAfter before the modal loop starts, and
 * the queued code has to end the dialog. Folders and help pages go to a recording script, and
 * tests pump events until its output is there.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include <sys/stat.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/frame.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include "config/slots.h"
#include "support/test_support.h"
#include "support/ui_fit.h"
#include "support/ui_pump.h"
#include "system/diagnostics.h"
#include "sync/zonelock.h"
#include "ui/about_dialog.h"
#include "ui/mainwindow.h"
#include "ui/spawn.h"
#include "ui/timezone_dialog.h"

namespace pendulark {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// Runs the dialog modally; inside runs in its modal loop and must end it. A
// dialog still open after a while is ended, and the test fails.
int runModal(wxDialog& d, const std::function<void()>& inside) {
    bool ran = false;
    // ShowModal blocks, so the actions are queued first and run once its loop handles pending
    // events. Capturing by reference works because this frame stays in place while the dialog is
    // open.
    wxTheApp->CallAfter([&] {
        ran = true;
        inside();
    });
    // Lives on the stack: leaving the function destroys the timer, which stops it, so it cannot
    // fire into a later test.
    wxTimer guard;
    guard.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        ADD_FAILURE() << "the dialog was still open";
        // -1 is none of the results the tests expect, so a dialog ended here also fails the
        // caller's comparison.
        if (d.IsModal()) d.EndModal(-1);
    });
    guard.StartOnce(10000);
    int result = d.ShowModal();
    // A dialog that ended before the queued code ran would otherwise pass without having been
    // tested.
    EXPECT_TRUE(ran);
    return result;
}

// Sends the key as a char hook straight to w's handler. No window needs the real keyboard focus,
// so the result does not depend on the window manager.
void key(wxWindow* w, int code) {
    wxKeyEvent ev(wxEVT_CHAR_HOOK);
    ev.m_keyCode = code;
    ev.SetEventObject(w);
    w->GetEventHandler()->ProcessEvent(ev);
}

// Delivers the command event that a press would cause, without a pointer. It propagates from the
// button to the dialog. The ASSERT leaves only this function; the calling test goes on.
void click(wxWindow* button) {
    ASSERT_NE(button, nullptr);
    wxCommandEvent ev(wxEVT_BUTTON, button->GetId());
    ev.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(ev);
}

// The window manager's close box (or Alt+F4) as the toolkit receives it.
void windowManagerClose(wxWindow* w) {
    GdkWindow* window = gtk_widget_get_window(static_cast<GtkWidget*>(w->GetHandle()));
    ASSERT_NE(window, nullptr);
    GdkEvent* del = gdk_event_new(GDK_DELETE);
    // gdk_event_free releases the event's window, so the event needs a reference of its own;
    // without it the dialog's window would lose one it still uses.
    del->any.window = GDK_WINDOW(g_object_ref(window));
    del->any.send_event = TRUE;
    // Hands the event to GTK's normal dispatch, so the dialog's own delete handling runs just as
    // for a real close request.
    gtk_main_do_event(del);
    gdk_event_free(del);
}

// Noon is the default because, read as UTC, it falls on the same calendar day in all the zones
// used here: 07:00 in New York in winter, 17:30 in Kolkata.
SystemTime at(int y, int m, int d, int h = 12) {
    SystemTime st;
    st.year = static_cast<uint16_t>(y);
    st.month = static_cast<uint16_t>(m);
    st.day = static_cast<uint16_t>(d);
    st.hour = static_cast<uint16_t>(h);
    return st;
}

// The shebang line and the execute bits are both needed for the file to be started directly as a
// program.
void makeScript(const std::string& path, const std::string& body) {
    test::writeFile(path, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0755);
}

// An engine whose zone is a copy of real zone files in a temporary tree, seen at
// a fixed instant: the machine's own zone and /etc are never touched.
struct DialogTest : ::testing::Test {
    test::TestEngine t;
    // Refers into t, so t has to stay declared before it.
    Engine& e = t.e;
    wxFrame* owner = new wxFrame(nullptr, wxID_ANY, "owner");
    std::string zoneinfo, oldTz;
    bool hadTz = false;
    int helps = 0;

    DialogTest() {
        // The value is copied because the pointer from getenv need not survive a later setenv.
        // hadTz tells an unset TZ from an empty one, which the destructor must restore
        // differently.
        if (const char* tz = std::getenv("TZ")) {
            hadTz = true;
            oldTz = tz;
        }
        zoneinfo = t.dir.path() + "zoneinfo/";
        for (const char* z : {"Europe/Berlin", "America/New_York", "Asia/Kolkata", "UTC"}) {
            // copy_file does not create folders, so the region folder, such as Europe, has to
            // exist first.
            fs::create_directories(fs::path(zoneinfo + z).parent_path());
            fs::copy_file(std::string("/usr/share/zoneinfo/") + z, zoneinfo + z);
        }
        t.platform.paths.zoneinfoDir = zoneinfo;
        fs::create_directories(t.dir.path() + "etc");
        // Only the folder exists so far; linkZone creates the link itself. A test that skips it
        // runs with no system zone to read.
        t.platform.paths.localtimePath = t.dir.path() + "etc/localtime";
        // Time comes from fixedTime from here on, so the expected dates do not depend on the day
        // the tests run.
        t.platform.manualClock = true;
        // This folder is not created by the fixture, so nothing about the real machine's processes
        // is read through it.
        t.platform.paths.procDir = t.dir.file("no-proc/");
        t.platform.paths.osReleasePath = t.dir.file("os-release");
        // The diagnostics text starts with this name, which a test below compares.
        test::writeFile(t.platform.paths.osReleasePath, "PRETTY_NAME=\"Test OS 1\"\n");
    }
    ~DialogTest() override {
        // TZ belongs to the whole process, so a change left behind would reach later tests. The
        // tzset call after it makes the C library take up the restored value.
        if (hadTz) ::setenv("TZ", oldTz.c_str(), 1);
        else ::unsetenv("TZ");
        ::tzset();
        // Done in the destructor's body, while t and its engine still exist; the members go only
        // afterwards.
        delete owner;
    }
    // The check the Time Zone button runs, in zone z at the UTC instant now.
    void linkZone(const std::string& z) {
        // create_symlink fails on an existing path, so the link of the previous round goes first.
        // Removing a link that is not there is no error.
        fs::remove(t.platform.paths.localtimePath);
        fs::create_symlink(zoneinfo + z, t.platform.paths.localtimePath);
    }
    void zone(const std::string& z, const SystemTime& now) {
        linkZone(z);
        // The link and the clock must both be in place before checkTimeZone, which works from
        // them.
        t.platform.fixedTime = fileTimeFromSystemTime(now);
        checkTimeZone(e);
    }
    // Also has a side effect: it points the engine's opener at a script that appends its first
    // argument to the file "opened", one line for each call. Appending lets several openers leave
    // their lines in one file.
    ui::DialogOptions options() {
        ui::DialogOptions o;
        t.platform.paths.xdgOpenPath = t.dir.file("xdg-open");
        makeScript(t.platform.paths.xdgOpenPath, "printf '%s\\n' \"$1\" >> '" + t.dir.file("opened") + "'\n");
        // Counts on the fixture, so a dialog built with these options must not outlive the test
        // object.
        o.openHelp = [this] { ++helps; };
        return o;
    }
    // A change at the local time of day h on the given date, as the user's formats write it.
    std::string change(int y, int m, int d, int h) {
        // h is the wall-clock hour and is packed without any zone shift. For Berlin in October
        // 2026, h is 3, the summer-time hour at which clocks go back.
        FileTime f = fileTimeFromSystemTime(at(y, m, d, h));
        return e.platform->formatTime(f) + " " + e.platform->formatShortDate(f);
    }
};

TEST_F(DialogTest, TimeZoneDialogShowsWhatTheZoneGives) {
    // Expected texts for one zone at one instant. The zone's bias counts hours ahead of UTC, so
    // Berlin has + 1 Hr, while the daylight bias has the opposite sign: clocks one hour further on
    // read - 1 Hr. A zone without summer time has None for both dates and an empty daylight name.
    struct Case {
        const char* zone;
        SystemTime now;
        const char *name, *phase, *bias, *stdName;
        std::string stdDate;
        const char *stdBias, *dstName;
        std::string dstDate;
        const char* dstBias;
    } cases[] = {
        {"Europe/Berlin", at(2026, 1, 15), "Europe/Berlin", "Standard", "+ 1 Hr", "CET", change(2026, 10, 25, 3),
         "None", "CEST", change(2026, 3, 29, 2), "- 1 Hr"},
        // Summer: the change to summer time in March has gone by, so next year's.
        {"Europe/Berlin", at(2026, 7, 15), "Europe/Berlin", "Daylight", "+ 1 Hr", "CET", change(2026, 10, 25, 3),
         "None", "CEST", change(2027, 3, 28, 2), "- 1 Hr"},
        {"America/New_York", at(2026, 1, 15), "America/New_York", "Standard", "- 5 Hrs", "EST",
         change(2026, 11, 1, 2), "None", "EDT", change(2026, 3, 8, 2), "- 1 Hr"},
        {"Asia/Kolkata", at(2026, 7, 15), "Asia/Kolkata", "Standard", "+ 5 Hrs 30 Mns", "IST", "None", "None", "",
         "None", "None"},
        {"UTC", at(2026, 7, 15), "UTC", "Standard", "None", "UTC", "None", "None", "", "None", "None"},
    };
    for (const Case& c : cases) {
        zone(c.zone, c.now);
        // Built anew after zone(), and never shown: the texts are already in the controls when the
        // constructor returns.
        ui::TimeZoneDialog d(e, owner, options());
        EXPECT_EQ(d.text(ui::idZoneName), c.name) << c.zone;
        EXPECT_EQ(d.text(ui::idZonePhase), c.phase) << c.zone;
        EXPECT_EQ(d.text(ui::idZoneBias), c.bias) << c.zone;
        EXPECT_EQ(d.text(ui::idStandardName), c.stdName) << c.zone;
        EXPECT_EQ(d.text(ui::idStandardDate), c.stdDate) << c.zone;
        EXPECT_EQ(d.text(ui::idStandardBias), c.stdBias) << c.zone;
        EXPECT_EQ(d.text(ui::idDaylightName), c.dstName) << c.zone;
        EXPECT_EQ(d.text(ui::idDaylightDate), c.dstDate) << c.zone;
        EXPECT_EQ(d.text(ui::idDaylightBias), c.dstBias) << c.zone;
    }
}

TEST_F(DialogTest, TimeZoneDialogCaptionsComeFromTheTable) {
    zone("Europe/Berlin", at(2026, 1, 15));
    // Replaced before the dialog is built. This one entry feeds three captions, the zone's name
    // and the standard and daylight names, so all three must change.
    e.strings[slot::name] = "Nom";
    e.strings[slot::lockTimeZone] = "Verrouiller ce fuseau horaire";
    ui::TimeZoneDialog d(e, owner, options());
    EXPECT_EQ(d.GetTitle(), "Time Zone");
    struct {
        int id;
        const char* caption;
    } captions[] = {{ui::idZoneNameLabel, "Nom"},
                    {ui::idZonePhaseLabel, "Current Phase"},
                    {ui::idZoneBiasLabel, "Bias"},
                    {ui::idStandardGroup, "Standard"},
                    {ui::idStandardNameLabel, "Nom"},
                    {ui::idStandardDateLabel, "Date"},
                    {ui::idStandardBiasLabel, "Bias"},
                    {ui::idDaylightGroup, "Daylight"},
                    {ui::idDaylightNameLabel, "Nom"},
                    {ui::idDaylightDateLabel, "Date"},
                    {ui::idDaylightBiasLabel, "Bias"},
                    {ui::idZoneLock, "Verrouiller ce fuseau horaire"},
                    {ui::idZoneHelp, "Help"},
                    {ui::idZoneOk, "OK"}};
    // The entries that were not replaced keep their English defaults, which shows that a changed
    // entry touches only its own captions.
    for (const auto& c : captions) EXPECT_EQ(d.text(c.id), c.caption) << c.id;
    EXPECT_EQ(d.control(ui::idZoneLock)->GetToolTipText(), "Ensure that the Time Zone settings are not changed.");
    EXPECT_EQ(d.GetDefaultItem(), d.control(ui::idZoneOk));
}

TEST_F(DialogTest, TheLockIsStoredOnOkOnly) {
    zone("Europe/Berlin", at(2026, 1, 15));
    // Both directions are tried, since storing a constant on OK would pass one of them.
    for (uint32_t before : {0u, 1u}) {
        e.settings.lockTimeZone = before;
        ui::TimeZoneDialog d(e, owner, options());
        auto* box = dynamic_cast<wxCheckBox*>(d.control(ui::idZoneLock));
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->GetValue(), before == 1);
        int result = runModal(d, [&] {
            // SetValue sends no event, so the checkbox event that a user's click would cause is
            // sent by hand. Otherwise code that stores on the click would go unnoticed.
            box->SetValue(before == 0);
            wxCommandEvent toggled(wxEVT_CHECKBOX, box->GetId());
            toggled.SetEventObject(box);
            box->GetEventHandler()->ProcessEvent(toggled);
            EXPECT_EQ(e.settings.lockTimeZone, before) << "stored before OK";
            click(d.control(ui::idZoneHelp));
            // Help is counted once and the dialog stays open; the Escape and OK steps below depend
            // on that.
            EXPECT_EQ(helps, 1);
            key(&d, WXK_ESCAPE);
            EXPECT_TRUE(d.IsModal()) << "Escape does not end the dialog";
            EXPECT_EQ(e.settings.lockTimeZone, before);
            click(d.control(ui::idZoneOk));
        });
        EXPECT_EQ(result, ui::idZoneOk);
        // The box was flipped, so 0 becomes 1 and 1 becomes 0, and the change arrives only with
        // OK.
        EXPECT_EQ(e.settings.lockTimeZone, before == 0 ? 1u : 0u);
        // The fixture lives through both rounds, and the check inside expects a count of exactly
        // 1.
        helps = 0;
    }
}

TEST_F(DialogTest, EnterInTheTimeZoneDialogIsOk) {
    zone("UTC", at(2026, 1, 15));
    ui::TimeZoneDialog d(e, owner, options());
    int result = runModal(d, [&] {
        // With the focus on the lock box, Enter has to end the dialog instead of acting on the
        // box.
        d.control(ui::idZoneLock)->SetFocus();
        key(&d, WXK_RETURN);
    });
    EXPECT_EQ(result, ui::idZoneOk);
}

TEST_F(DialogTest, ADamagedZoneRecordShowsNoneAndNeverHangs) {
    // What a damaged settings file leaves when the system cannot describe its zone.
    std::memset(static_cast<void*>(&e.settings.lockedTimeZone), 0x7f, sizeof e.settings.lockedTimeZone);
    t.platform.fixedTime = fileTimeFromSystemTime(at(2026, 1, 15));
    // Year 0 makes the date a yearly rule, whose day is a week number and whose weekday must be
    // found in the month. Day and weekday still hold 0x7f bytes, so a search that waits for a
    // match would not end.
    e.settings.lockedTimeZone.standardDate.year = 0;  // yearly rules with week and weekday out of range
    e.settings.lockedTimeZone.standardDate.month = 3;
    e.settings.lockedTimeZone.daylightDate.year = 0;
    e.settings.lockedTimeZone.daylightDate.month = 10;
    // Week 2 is valid, which leaves the weekday as the one bad part of this rule.
    e.settings.lockedTimeZone.daylightDate.day = 2;
    ui::TimeZoneDialog d(e, owner, options());
    EXPECT_EQ(d.text(ui::idStandardDate), "None");
    EXPECT_EQ(d.text(ui::idStandardBias), "None");
    EXPECT_EQ(d.text(ui::idDaylightDate), "None");
    EXPECT_EQ(d.text(ui::idDaylightBias), "None");
    // The fill leaves no terminator in the name, so reading has to stop at the field's 32
    // characters.
    EXPECT_EQ(d.text(ui::idStandardName).size(), 32u);
}

// Nothing a user reads is cut: each text fits its control, inside the dialog.
void expectTextsFit(ui::TemplateDialog& d, const ui::TemplateSpec& t) {
    wxSize client = d.GetClientSize();
    for (size_t i = 0; i < t.count; ++i) {
        wxWindow* w = d.control(t.controls[i].id);
        // A template entry that has no window in the dialog has nothing to measure.
        if (!w) continue;
        wxRect r = w->GetRect();
        EXPECT_GE(r.x, 0) << t.controls[i].id;
        EXPECT_LE(r.GetRight(), client.x) << t.controls[i].id;
        EXPECT_LE(r.GetBottom(), client.y) << t.controls[i].id;
        // These kinds draw their label inside their own rectangle. Other controls are checked for
        // position only, since their label is not the text they show.
        if (dynamic_cast<wxStaticText*>(w) || dynamic_cast<wxCheckBox*>(w) || dynamic_cast<wxButton*>(w)) {
            // Measured with the control's own font, so the result holds for whatever theme the
            // tests run under.
            wxSize text = w->GetTextExtent(w->GetLabel());
            EXPECT_LE(text.x, r.width) << t.controls[i].id << " " << w->GetLabel();
        }
    }
}

TEST_F(DialogTest, EveryTextFits) {
    zone("America/New_York", at(2026, 1, 15));
    ui::TimeZoneDialog zoneDialog(e, owner, options());
    expectTextsFit(zoneDialog, *ui::findTemplate(ui::templateName::timeZoneDialog));
    ui::AboutDialog about(e, owner, options());
    expectTextsFit(about, *ui::findTemplate(ui::templateName::aboutDialog));
}

// Every text half as long again: the dialogs grow with them and cut none.
TEST_F(DialogTest, LongerTextsAreShownWhole) {
    // Must come before the dialogs are built, because they take their texts and sizes from the
    // table then.
    test::lengthenTexts(e);
    zone("America/New_York", at(2026, 1, 15));
    {
        ui::TimeZoneDialog d(e, owner, options());
        // Shown without a modal loop, so that the controls have their real sizes for the fit check
        // and the screenshot.
        d.Show();
        test::expectTemplateFits(&d, *ui::findTemplate(ui::templateName::timeZoneDialog), d.built());
        // Nine characters grow by half, rounded up to five, taken from the start of the text
        // again: "Time Zone" + "Time ".
        EXPECT_EQ(d.GetTitle(), "Time ZoneTime ");
        test::screenshotOf(&d, "timezone-dialog-long");
    }
    ui::AboutDialog about(e, owner, options());
    about.Show();
    test::expectTemplateFits(&about, *ui::findTemplate(ui::templateName::aboutDialog), about.built());
    test::screenshotOf(&about, "about-dialog-long");
}

// Each caption names its value; the lock box is named by its own text, not by a value.
TEST_F(DialogTest, TimeZoneLabelsNameTheirValues) {
    zone("Europe/Berlin", at(2026, 1, 15));
    ui::TimeZoneDialog d(e, owner, options());
    // The link between label and value is a GTK property that assistive tools read, so the test
    // asks the native widgets.
    auto gtk = [&](int id) { return static_cast<GtkWidget*>(d.control(id)->GetHandle()); };
    // The caller owns the list but not the labels in it, hence g_list_free alone; an empty list is
    // a null pointer, which it accepts.
    GList* labels = gtk_widget_list_mnemonic_labels(gtk(ui::idZoneLock));
    EXPECT_EQ(labels, nullptr);
    g_list_free(labels);
    EXPECT_EQ(gtk_label_get_mnemonic_widget(GTK_LABEL(gtk(ui::idDaylightBias))), nullptr);
    EXPECT_EQ(gtk_label_get_mnemonic_widget(GTK_LABEL(gtk(ui::idZoneNameLabel))), gtk(ui::idZoneName));
    EXPECT_EQ(gtk_label_get_mnemonic_widget(GTK_LABEL(gtk(ui::idDaylightBiasLabel))), gtk(ui::idDaylightBias));
}

// Adds the two folders and the right to set the clock that the About texts mention. The fixture
// does not create the folders: the recording script only notes their names.
struct AboutTest : DialogTest {
    AboutTest() {
        e.programDir = t.dir.file("lib/pendulark/");
        e.dataDir = t.dir.file("home/.config/Brindlex/Pendulark/");
        e.canSetTime = 1;
    }
    std::vector<std::string> opened() {
        std::string s = test::readFile(t.dir.file("opened")), line;
        std::vector<std::string> out;
        for (char c : s) {
            if (c != '\n') {
                line += c;
                continue;
            }
            // A line counts only once its newline has been read, so an unfinished last line is
            // left out.
            out.push_back(line);
            line.clear();
        }
        return out;
    }
    // The texts may hold CR LF while the text control returns LF, so both sides are compared
    // without CR.
    static std::string lf(std::string s) {
        s.erase(std::remove(s.begin(), s.end(), '\r'), s.end());
        return s;
    }
    static std::string boxText(ui::AboutDialog& d) {
        return dynamic_cast<wxTextCtrl*>(d.control(ui::idAboutText))->GetValue().utf8_string();
    }
};

TEST_F(AboutTest, ProgDirsViewOpensBothFoldersAndStaysThere) {
    ui::AboutDialog d(e, owner, options());
    // Counted from construction on, before the dialog is shown.
    EXPECT_EQ(e.windows.aboutOpen.load(), 1u);
    EXPECT_EQ(d.GetTitle(), "About Pendulark");
    EXPECT_EQ(d.text(ui::idAboutProduct), "Pendulark 1.4");
    EXPECT_EQ(d.text(ui::idAboutSubtitle), "Internet Time Synchronisation");
    auto* selector = dynamic_cast<wxChoice*>(d.control(ui::idAboutView));
    ASSERT_NE(selector, nullptr);
    ASSERT_EQ(selector->GetCount(), 2u);
    EXPECT_EQ(selector->GetString(0), "Prog Dirs");
    EXPECT_EQ(selector->GetString(1), "Diagnostics");
    EXPECT_EQ(d.view(), ui::viewProgDirs);
    EXPECT_EQ(boxText(d), lf(programDirsText(e)));
    wxWindow* action = d.control(ui::idAboutAction);
    EXPECT_EQ(d.text(ui::idAboutAction), "Open Dirs");
    EXPECT_EQ(action->GetToolTipText(),
              "Opens the directory where the program was installed as well as the directory where the program "
              "data is stored.");
    EXPECT_TRUE(action->IsEnabled());
    EXPECT_EQ(d.GetDefaultItem(), d.control(ui::idAboutClose));
    EXPECT_EQ(d.text(ui::idAboutClose), "Close");

    // The two openers run side by side: either may write first. Every opener
    // started has ended once its end has been seen.
    auto allEnded = [] { return ui::runningSpawnWatches() == 0; };
    // The count covers the whole process, so it has to be 0 before the click; otherwise the wait
    // after it could mix in an earlier opener.
    ASSERT_TRUE(pumpUntil(allEnded, 30000));  // none left from before
    click(action);
    ASSERT_TRUE(pumpUntil(allEnded, 30000));
    // Both lists are sorted, since the order of the two lines is not fixed.
    std::vector<std::string> both = opened();
    std::sort(both.begin(), both.end());
    std::vector<std::string> want{e.programDir, e.dataDir};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(both, want);
    EXPECT_EQ(d.view(), ui::viewProgDirs);
    EXPECT_EQ(boxText(d), lf(programDirsText(e)));

    // Data beside the program: the one folder opens once.
    e.dataDir = e.programDir;
    ::unlink(t.dir.file("opened").c_str());
    // With equal folders a second start would leave a second line, and the comparison below
    // expects exactly one.
    click(action);
    ASSERT_TRUE(pumpUntil(allEnded, 30000));
    EXPECT_EQ(opened(), std::vector<std::string>{e.programDir});
}

TEST_F(AboutTest, DiagnosticsViewTellsWhatHelpNeeds) {
    ui::AboutDialog d(e, owner, options());
    auto* selector = dynamic_cast<wxChoice*>(d.control(ui::idAboutView));
    // Setting the selection sends no event, so the choice event that switches the view is sent by
    // hand.
    selector->SetSelection(ui::viewDiagnostics);
    wxCommandEvent chosen(wxEVT_CHOICE, selector->GetId());
    chosen.SetEventObject(selector);
    chosen.SetInt(ui::viewDiagnostics);
    selector->GetEventHandler()->ProcessEvent(chosen);
    EXPECT_EQ(d.view(), ui::viewDiagnostics);
    std::string text = boxText(d);
    EXPECT_EQ(text, lf(diagnosticsText(e)));
    // A search from the end that is limited to position 0 can only match at the start, so this
    // tests a prefix.
    EXPECT_EQ(text.rfind("Test OS 1, Linux ", 0), 0u) << text;
    EXPECT_NE(text.find("Version: Pendulark 1.4\nClock: can be set (CAP_SYS_TIME)\n"), std::string::npos) << text;
    EXPECT_FALSE(d.control(ui::idAboutAction)->IsEnabled());  // nothing to open in this view
    // Goes past the disabled button, to show that the command itself does nothing in this view
    // either.
    d.onCommand(ui::idAboutAction);
    // Gives anything the command may have queued a chance to run before the file is looked for.
    wxTheApp->Yield(true);
    EXPECT_FALSE(test::exists(t.dir.file("opened")));
    EXPECT_EQ(d.view(), ui::viewDiagnostics);
}

TEST_F(AboutTest, OnlyCloseEndsItAndEnterIsClose) {
    {
        ui::AboutDialog d(e, owner, options());
        int result = runModal(d, [&] {
            key(&d, WXK_ESCAPE);
            EXPECT_TRUE(d.IsModal());
            EXPECT_EQ(e.windows.aboutOpen.load(), 1u);
            // The text box could take Enter for itself; the dialog has to close even when the
            // focus is there.
            d.control(ui::idAboutText)->SetFocus();
            key(&d, WXK_RETURN);
        });
        EXPECT_EQ(result, ui::idAboutClose);
        // d still exists here, so it is the closing, not the destructor, that clears the mark.
        EXPECT_EQ(e.windows.aboutOpen.load(), 0u);
    }
    ui::AboutDialog d(e, owner, options());
    EXPECT_EQ(runModal(d, [&] { click(d.control(ui::idAboutClose)); }), ui::idAboutClose);
    EXPECT_EQ(e.windows.aboutOpen.load(), 0u);
}

// A close box the window manager draws is no dead control: About closes as its Close
// button does, the time-zone dialog as a cancel (the lock box is read on OK only).
TEST_F(AboutTest, TheWindowManagersCloseBoxClosesAboutAndTheTimeZoneDialog) {
    {
        ui::AboutDialog d(e, owner, options());
        EXPECT_EQ(runModal(d, [&] { windowManagerClose(&d); }), ui::idAboutClose);
        EXPECT_EQ(e.windows.aboutOpen.load(), 0u);
    }
    e.settings.lockTimeZone = 0;
    ui::TimeZoneDialog d(e, owner, options());
    int result = runModal(d, [&] {
        // The box is ticked but never confirmed, so a dialog that stored it on any kind of close
        // would leave 1 in the settings.
        dynamic_cast<wxCheckBox*>(d.control(ui::idZoneLock))->SetValue(true);
        windowManagerClose(&d);
    });
    EXPECT_EQ(result, wxID_CANCEL);
    EXPECT_EQ(e.settings.lockTimeZone, 0u);
}

TEST_F(AboutTest, ASecondAboutIsRefusedWhileOneIsOpen) {
    // Returns before the dialog is up: the place is taken at the request, so the second request is
    // refused although no window exists yet.
    ASSERT_TRUE(ui::openAboutDialog(e, owner, options()));
    EXPECT_FALSE(ui::openAboutDialog(e, owner, options()));  // asked again before it showed
    bool inside = false;
    // Queued behind the dialog's own opening, so it runs inside the modal loop, as the IsModal
    // check confirms.
    wxTheApp->CallAfter([&] {
        inside = true;
        std::vector<ui::TemplateDialog*> open = ui::TemplateDialog::existing();
        ASSERT_EQ(open.size(), 1u);
        EXPECT_TRUE(open[0]->IsModal());
        EXPECT_FALSE(ui::openAboutDialog(e, owner, options()));  // from the tray, say
        // Lets a wrongly accepted second dialog appear before the count. With true, a Yield inside
        // another one returns quietly instead of reporting an error.
        wxTheApp->Yield(true);
        EXPECT_EQ(ui::TemplateDialog::existing().size(), 1u);
        open[0]->onCommand(ui::idAboutClose);
    });
    // inside is part of the condition because the list is also empty before the dialog has opened.
    ASSERT_TRUE(pumpUntil([&] { return inside && ui::TemplateDialog::existing().empty(); }));
    EXPECT_EQ(e.windows.aboutOpen.load(), 0u);
    EXPECT_TRUE(ui::openAboutDialog(e, owner, options()));  // closed: it opens again
    wxTheApp->CallAfter([&] { ui::TemplateDialog::existing().at(0)->onCommand(ui::idAboutClose); });
    ASSERT_TRUE(pumpUntil([&] { return e.windows.aboutOpen.load() == 0; }));
}

// The main window's commands: 1001 checks the zone, then shows it; 5 opens About once.
TEST_F(DialogTest, TheMainWindowsCommandsOpenTheDialogs) {
    // Only the link and the clock are set, not checkTimeZone: the command has to run that check
    // itself to show this zone.
    linkZone("Asia/Kolkata");
    t.platform.fixedTime = fileTimeFromSystemTime(at(2026, 7, 15));
    ui::WindowOptions o;
    o.quit = [] {};
    // No tray host and no status notifier, so the window does not depend on the desktop the test
    // runs on.
    o.trayHostProbe = [] { return false; };
    o.statusNotifier = false;
    options();  // the desktop's opener, a script that records
    auto* w = new ui::MainWindow(e, o);
    w->onCommand(ui::cmdTimeZone);
    ui::TimeZoneDialog* zoneDialog = nullptr;
    // The ASSERTs in here leave only the lambda. zoneDialog then stays null, and the wait below
    // times out and fails the test.
    wxTheApp->CallAfter([&] {
        auto open = ui::TemplateDialog::existing();
        ASSERT_EQ(open.size(), 1u);
        zoneDialog = dynamic_cast<ui::TimeZoneDialog*>(open[0]);
        ASSERT_NE(zoneDialog, nullptr);
        EXPECT_EQ(zoneDialog->text(ui::idZoneName), "Asia/Kolkata");
        EXPECT_EQ(zoneDialog->text(ui::idZoneBias), "+ 5 Hrs 30 Mns");
        click(zoneDialog->control(ui::idZoneHelp));  // the window's Help: xdg-open of the ReadMe
        click(zoneDialog->control(ui::idZoneOk));
    });
    // zoneDialog is only tested for null from here on, since the dialog it pointed to is gone by
    // then.
    ASSERT_TRUE(pumpUntil([&] { return zoneDialog && ui::TemplateDialog::existing().empty(); }));
    // The opener creates the file before it writes the line.
    ASSERT_TRUE(pumpUntil([&] { return test::exists(t.dir.file("opened")) && !test::readFile(t.dir.file("opened")).empty(); }));
    EXPECT_EQ(test::readFile(t.dir.file("opened")), e.programDir + "ReadMe.htm\n");

    w->onCommand(ui::cmdAbout);
    // Both requests come before the first dialog shows, and a third follows while it is open; the
    // count stays at 1 throughout.
    w->onCommand(ui::cmdAbout);  // the tray's About meanwhile: refused
    wxTheApp->CallAfter([&] {
        EXPECT_EQ(ui::TemplateDialog::existing().size(), 1u);
        w->onCommand(ui::cmdAbout);
        EXPECT_EQ(ui::TemplateDialog::existing().size(), 1u);
        ui::TemplateDialog::existing().at(0)->onCommand(ui::idAboutClose);
    });
    ASSERT_TRUE(pumpUntil([&] { return e.windows.aboutOpen.load() == 0 && ui::TemplateDialog::existing().empty(); }));
    // The window is shut down before it is deleted, and both happen while the engine it uses still
    // exists.
    w->shutDown();
    delete w;
}

TEST_F(DialogTest, TheProgramsEndClosesAnOpenDialog) {
    ui::WindowOptions o;
    bool quit = false;
    o.quit = [&] { quit = true; };
    o.trayHostProbe = [] { return false; };
    o.statusNotifier = false;
    auto* w = new ui::MainWindow(e, o);
    w->onCommand(ui::cmdAbout);
    // Runs inside the modal loop of About, so shutDown has to end that loop for the program to get
    // any further.
    wxTheApp->CallAfter([&] { w->shutDown(); });  // SIGTERM, say, while About is open
    // Both parts matter: quit must be called, and no dialog may be left over, before the window
    // can be deleted.
    ASSERT_TRUE(pumpUntil([&] { return quit && ui::TemplateDialog::existing().empty(); }));
    EXPECT_EQ(e.windows.aboutOpen.load(), 0u);
    delete w;
}

}  // namespace
}  // namespace pendulark
