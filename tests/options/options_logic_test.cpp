/*
 * Drives the page logic of the options sheet against a fake page and a fake host, so no window is
 * needed, and checks the plain functions beneath it through tables. A test fills a page, changes
 * the fake's values, sends a command or reads the page back, then looks at the engine's settings,
 * the page's marks and the calls the host received. The logic and the test share one engine, so
 * the order matters: fill first, then edit, then read. The service tests add temporary scripts in
 * place of systemctl and pkexec, and step by hand through the end of an action and the timer tick
 * that follows it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <poll.h>
#include <set>
#include <sys/stat.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "config/settings.h"
#include "config/slots.h"
#include "config/strings.h"
#include "support/servers.h"
#include "support/test_support.h"
#include "system/timeserver.h"
#include "ui/core/options_logic.h"
#include "ui/core/server_scan.h"

namespace pendulark {
namespace {

using namespace options;
using namespace std::chrono;

// The controls of each page, as the sheet builds them.
const std::map<int, std::set<int>> pageControls = {
    {serversPageNo,
     {useList, manualA, manualB, serverBox, defaultOnly, agreeBox, editList, refreshList, scanButton, addressA,
      addressB, protocolBox, protocolLabel}},
    {autoPageNo,
     {autoSyncBox, autoSyncCountEdit, autoSyncSpin, autoSyncUnitBox, autoSyncReset, autoCheckBox, autoCheckCountEdit,
      autoCheckSpin, autoCheckUnitBox, autoCheckReset, autoSyncGroup, autoCheckGroup}},
    {systemPageNo,
     {rangeBox,        rangeReset,         rangeLowPicker,    rangeHighPicker,   rangeAutoResetBox,   timeoutEdit,
      timeoutSpin,     offsetDirectionBox, offsetEdit,        offsetSpin,        offsetMultiplierBox, desktopStartBox,
      programStartBox, installButton,      runButton,         startupGroup,      timeoutUnitLabel,    rangeGroup,
      rangeLowLabel,   rangeHighLabel,     desktopStartLabel, programStartLabel, offsetGroup,         timeoutGroup,
      serviceGroup}},
    {miscPageNo,
     {noLogBox, logSyncsBox, logChecksBox, logErrorsBox, logServerBox, logOldBox, logResponseBox, logCorrectionBox,
      viewLog, minorBox, trayBox, residentBox, minimiseBox, onTopBox, timeServerBox, averageBox, defaultsButton,
      helpButton, logGroup}},
};

// Stands in for a real page by keeping what the logic writes in maps keyed by control id. Tests
// both read these maps and write them, the latter to play the user's typing or choosing before a
// read-back. An id never written reads as empty text, unchecked, no selection or a zero date
// through the getters.
class FakePage : public OptionsPage {
public:
    explicit FakePage(int n) : n_(n) {}
    int number() const override { return n_; }
    // Throws std::out_of_range for a page number that is not in pageControls, so a new page needs
    // its row there before a fake of it can take texts or tooltips.
    bool has(int id) const override { return pageControls.at(n_).count(id) != 0; }
    // Like the real page: a control that is not there takes nothing.
    void setText(int id, const std::string& t) override {
        if (has(id)) texts[id] = t;
    }
    void setTooltip(int id, const std::string& t) override {
        if (has(id)) tooltips[id] = t;
    }
    // Emptying a list drops its selection too, so logic that refills a list has to select again or
    // the box reads back as -1.
    void clearList(int id) override { lists[id].clear(); selected[id] = -1; }
    void insertListItem(int id, int pos, const std::string& t) override {
        auto& l = lists[id];
        // The position must lie between 0 and the current length, since begin() + pos is not
        // checked; filling from 0 upwards keeps to that.
        l.insert(l.begin() + pos, t);
    }
    void selectListItem(int id, int pos) override {
        // A position outside the list becomes no selection: with two entries, 0 and 1 are kept
        // while 2 or -1 are stored as -1. The list must therefore be filled before an entry is
        // selected.
        selected[id] = pos >= 0 && pos < static_cast<int>(lists[id].size()) ? pos : -1;
    }
    // These getters are const and look an id up with count and at, because operator[] would insert
    // the missing entry and so upset tests that count entries.
    std::string text(int id) const override { return texts.count(id) ? texts.at(id) : ""; }
    bool checked(int id) const override { return checks.count(id) && checks.at(id); }
    void setChecked(int id, bool on) override { checks[id] = on; }
    int selection(int id) const override { return selected.count(id) ? selected.at(id) : -1; }
    void enable(int id, bool on) override { enabled[id] = on; }
    void setLockMark(int id, bool on) override { locks[id] = on; }
    void setInvalid(int id, bool bad) override { invalid[id] = bad; }
    SystemTime date(int id) const override { return dates.count(id) ? dates.at(id) : SystemTime{}; }
    void setDate(int id, const SystemTime& st) override { dates[id] = st; }
    void startServiceTimer() override { ++timerStarts; }
    // A click on a check box or radio button, as the toolkit does it.
    void click(OptionsLogic& logic, int id) {
        // The three server sources act as one radio group: the pressed one goes on and the other
        // two off, and pressing the one already on leaves it on. Other ids flip, and one never set
        // counts as off, so its first click ticks it.
        if (id == useList || id == manualA || id == manualB) {
            for (int r : {useList, manualA, manualB}) checks[r] = r == id;
        } else {
            checks[id] = !checked(id);
        }
        // The new state is in place before the command goes out, because the logic reads the box
        // back from the page while it handles the command.
        logic.onPageCommand(*this, id);
    }

    int n_;
    std::map<int, std::string> texts, tooltips;
    std::map<int, std::vector<std::string>> lists;
    std::map<int, int> selected;
    std::map<int, bool> checks, enabled, locks, invalid;
    std::map<int, SystemTime> dates;
    int timerStarts = 0;
};

// Keeps the requests of the logic as short texts in the order they came, so that a test can
// compare a whole sequence such as kill before arm. The fake does none of the work: after "arm"
// the engine's timer kind is unchanged, and a test that needs another kind sets it itself.
class FakeHost : public OptionsHost {
public:
    void armAutoTimer() override { calls.push_back("arm"); }
    void killAutoTimer() override { calls.push_back("kill"); }
    void clearAutoSyncBase() override { calls.push_back("clearSync"); }
    void clearAutoCheckBase() override { calls.push_back("clearCheck"); }
    void openDocument(const std::string& path) override { calls.push_back("open " + path); }
    void openHelp() override { calls.push_back("help"); }
    int askUser(const std::string& m, const std::string& a, const std::string& b) override {
        calls.push_back("ask " + m + "|" + a + "|" + b);
        return answer;
    }
    void openScan() override { calls.push_back("scan"); }
    // Kept out of the list of calls and held in an atomic, because the test thread polls it while
    // the action runs elsewhere.
    void serviceActionDone() override { done = true; }
    // Hands over the calls and leaves the list empty, so each comparison covers just the steps
    // since the last take. Tests also use it to throw away what filling a page caused.
    std::vector<std::string> take() { return std::exchange(calls, {}); }
    std::vector<std::string> calls;
    // The number of the chosen answer: with 2 the reset to defaults is not done, with 1 it is.
    // Starting at 2 means a test that forgets to choose resets nothing.
    int answer = 2;
    std::atomic<bool> done{false};
};

// The members are built in the order they are declared, and the logic takes references to the
// engine and the host, so it must stay last. The server list is written in the constructor body,
// when the logic already exists; that is early enough because the tests read the list when a page
// is filled.
struct OptionsTest : ::testing::Test {
    test::TestEngine t;
    Engine& e = t.e;
    FakeHost host;
    OptionsLogic logic{e, host};
    OptionsTest() { test::writeFile(t.dir.file("ServFile.txt"), "alpha.example\r\nbeta.example\r\n"); }
};

// One text goes through three readers with different floors: counts run from 1 to 99, timeouts
// from 5 to 99 and offsets from 0 to 99. So "2" gives 2, 5 and 2, and "100" gives 99 in each. Text
// with a stray letter, such as "12x", counts as no number and falls to the floor, while blanks
// around a number are ignored. A negative offset goes to the top instead: "-5" reads as 99, though
// "-0" stays 0.
TEST(OptionsReadBack, NumberClamps) {
    struct Case {
        const char* text;
        uint32_t count, timeout, offset;
    } cases[] = {
        {"", 1, 5, 0},       {"0", 1, 5, 0},      {"1", 1, 5, 1},     {"2", 2, 5, 2},
        {"5", 5, 5, 5},      {"15", 15, 15, 15},  {"99", 99, 99, 99}, {"100", 99, 99, 99},
        {"150", 99, 99, 99}, {"-5", 1, 5, 99},    {"-0", 1, 5, 0},    {" 7 ", 7, 7, 7},
        {"12x", 1, 5, 0},    {"99999999999999", 99, 99, 99},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(readCount(c.text), c.count) << '"' << c.text << '"';
        EXPECT_EQ(readTimeout(c.text), c.timeout) << '"' << c.text << '"';
        EXPECT_EQ(readOffset(c.text), c.offset) << '"' << c.text << '"';
    }
}

TEST(OptionsReadBack, ManualAddresses) {
    struct Case {
        const char* text;
        bool ok;
    } cases[] = {
        {"192.0.2.10", true},          {"0.0.0.0", true},          {"::1", true},
        {"2001:db8::123", true},       {"time.example.org", true}, {"localhost", true},
        {"time-a.example.", true},     {"a.b.c.d.example.net", true},
        {"a234567890123456789012345678901", true},   // 31 characters: the whole field
        {"", false},                   {"256.1.1.1", false},       {"10.1.2", false},
        {"1.2.3.4.5", false},          {"1234", false},            {"-bad.example", false},
        {"bad-.example", false},       {"two..dots", false},       {"has space", false},
        {"under_score.example", false}, {"semi;colon", false},     {"$(reboot)", false},
        {"12345678901234567890123456789012", false},  // 32: does not fit
        {"2001:db8:1111:2222:3333:4444:5555:6666", false},  // a literal longer than the field
        {"fe80::1%eth0", false},       {".", false},
        {"nts://time.example", true},  {"nts://192.0.2.1:4461", true}, {"nts://[2001:db8::1]", true},
        {"nts://time.example.org:99999", false},  // no such port
        {"nts://time-a.example.org:4460", true},   // 29 characters
        {"nts://time-abcde.example.org:44", true},   // 31
        {"nts://time-abcdef.example.org:44", false},  // 32
        {"nts://", false},
        {"nts://bad_host", false},     {"nts://host:", false},
    };
    for (const Case& c : cases) EXPECT_EQ(acceptableManualAddress(c.text), c.ok) << c.text;
}

TEST(OptionsEnableRules, FromTheSettings) {
    // Turns the list of rules into a map by control id. If an id had two rules the later one would
    // win here, as it would when the rules are applied in order.
    auto rules = [](const Settings& s) {
        std::map<int, bool> m;
        for (const Enabled& r : enableRules(s)) m[r.id] = r.on;
        return m;
    };
    Settings s{};
    struct Case {
        const char* what;
        void (*set)(Settings&);
        std::map<int, bool> expect;
    } cases[] = {
        {"all off, list",
         [](Settings&) {},
         {{autoSyncReset, false},      {autoSyncUnitBox, false},  {autoSyncCountEdit, false},
          {autoCheckCountEdit, false}, {autoCheckUnitBox, false}, {autoCheckReset, false},
          {defaultOnly, true},         {editList, true},          {refreshList, true},
          {scanButton, true},          {serverBox, true},         {addressA, false},
          {addressB, false},           {residentBox, false},      {rangeLowPicker, false},
          {rangeHighPicker, false},    {rangeReset, false},       {rangeAutoResetBox, false},
          {logSyncsBox, true},         {logOldBox, true}}},
        {"AutoSync",
         [](Settings& s) { s.autoSyncEnabled = 1; },
         {{autoSyncReset, true},
          {autoSyncUnitBox, true},
          {autoSyncCountEdit, true},
          {autoCheckCountEdit, false},
          {autoCheckUnitBox, false},
          {autoCheckReset, false}}},
        {"AutoCheck",
         [](Settings& s) { s.autoCheckEnabled = 1; },
         {{autoSyncReset, false}, {autoCheckCountEdit, true}, {autoCheckUnitBox, true}, {autoCheckReset, true}}},
        {"Manual A",
         [](Settings& s) { s.serverSource = 1; },
         {{defaultOnly, false},
          {editList, false},
          {refreshList, false},
          {scanButton, false},
          {serverBox, false},
          {addressA, true},
          {addressB, false}}},
        {"Manual B",
         [](Settings& s) { s.serverSource = 2; },
         {{serverBox, false}, {addressA, false}, {addressB, true}}},
        {"unknown source is the list",
         [](Settings& s) { s.serverSource = 7; },
         {{serverBox, true}, {addressA, false}, {addressB, false}}},
        {"Tray", [](Settings& s) { s.trayEnabled = 1; }, {{residentBox, true}}},
        {"range",
         [](Settings& s) { s.rangeEnabled = 1; },
         {{rangeLowPicker, true}, {rangeHighPicker, true}, {rangeReset, true}, {rangeAutoResetBox, true}}},
        {"No Log",
         [](Settings& s) { s.noLog = 1; },
         {{logSyncsBox, false},
          {logErrorsBox, false},
          {logServerBox, false},
          {logChecksBox, false},
          {logCorrectionBox, false},
          {logResponseBox, false},
          {logOldBox, false}}},
    };
    for (const Case& c : cases) {
        // Each case starts from zeroed settings, not from the program's defaults, so the one field
        // it sets is the sole difference. This is why the log boxes count as enabled in the first
        // case: noLog is 0.
        s = Settings{};
        c.set(s);
        auto got = rules(s);
        // A case lists just the controls that matter to it. A control without a rule makes at()
        // throw, so a rule that was dropped fails the test instead of passing unseen.
        for (const auto& [id, on] : c.expect) EXPECT_EQ(got.at(id), on) << c.what << " control " << id;
    }
    // The up-downs are never in the rules, nor the No Log box itself.
    for (int id : {offsetSpin, autoSyncSpin, timeoutSpin, autoCheckSpin, noLogBox})
        EXPECT_EQ(rules(s).count(id), 0u) << id;
}

// The captions follow the state and the tooltips follow the right to change it. Installed chooses
// between Install and Remove, running between Run and Stop. Without the right both tooltips speak
// of the password and the lock mark is set, whatever the state. Run is enabled exactly when the
// service is installed, with or without the right.
TEST(OptionsServiceButtons, StateTable) {
    struct Case {
        uint32_t installed, running, canSet;
        ServiceButtons want;
    } cases[] = {
        {0, 0, 1, {slot::install, slot::installTip, slot::run, 0, false, false}},
        {1, 0, 1, {slot::remove, slot::uninstallTip, slot::run, slot::runServiceTip, true, false}},
        {1, 1, 1, {slot::remove, slot::uninstallTip, slot::stop, slot::stopServiceTip, true, false}},
        {0, 0, 0, {slot::install, slot::elevateServiceTip, slot::run, slot::elevateServiceTip, false, true}},
        {1, 0, 0, {slot::remove, slot::elevateServiceTip, slot::run, slot::elevateServiceTip, true, true}},
        {1, 1, 0, {slot::remove, slot::elevateServiceTip, slot::stop, slot::elevateServiceTip, true, true}},
    };
    for (const Case& c : cases) {
        ServiceButtons b = serviceButtons(c.installed, c.running, c.canSet);
        // Comparing tuples of references checks the six fields at once; a field added to
        // ServiceButtons has to be added on both sides or it goes unchecked.
        EXPECT_EQ(std::tie(b.installCaption, b.installTooltip, b.runCaption, b.runTooltip, b.runEnabled, b.lockMark),
                  std::tie(c.want.installCaption, c.want.installTooltip, c.want.runCaption, c.want.runTooltip,
                           c.want.runEnabled, c.want.lockMark))
            << c.installed << c.running << c.canSet;
    }
    EXPECT_STREQ(serviceOneShot(ServiceAction::install), "--install-service");
    EXPECT_STREQ(serviceOneShot(ServiceAction::remove), "/z");
    EXPECT_STREQ(serviceOneShot(ServiceAction::start), "--start-service");
    EXPECT_STREQ(serviceOneShot(ServiceAction::stop), "--stop-service");
}

// The counter starts at ten times the timeout, loses 7 each second and ends once it is below 10.
// For 5 seconds it goes 50, 43, 36, 29, 22, 15, 8, which is 6 steps. For 15 seconds it stands at
// exactly 10 after 20 steps, which is not yet below 10, so the answer is 21.
TEST(ServerScanArithmetic, SecondsPerTimeOut) {
    EXPECT_EQ(scan::secondsAllowed(5), 6u);
    EXPECT_EQ(scan::secondsAllowed(15), 21u);
    EXPECT_EQ(scan::secondsAllowed(99), 141u);
    // The same by stepping the counter as the tick does.
    for (uint32_t t : {5u, 6u, 15u, 42u, 99u}) {
        int64_t count = 10 * t;
        uint32_t k = 0;
        do {
            ++k;
            count -= 7;
        } while (count >= 10);
        EXPECT_EQ(k, scan::secondsAllowed(t)) << t;
    }
}

TEST_F(OptionsTest, FillShowsTextsListsAndValues) {
    FakePage servers(serversPageNo), autoPage(autoPageNo), system(systemPageNo), misc(miscPageNo);
    e.settings.protocol = 1;
    e.settings.serverIndex = 1;
    e.settings.autoSyncCount = 12;
    e.settings.autoSyncUnit = 2;
    e.settings.offsetAmount = 30;
    e.settings.offsetMultiplier = 7;  // damaged file: the fallback entry
    // Each page is filled by the same logic object from the same settings, so the changes above
    // have to come first; a fill shows the settings as they are at that moment.
    for (FakePage* p : {&servers, &autoPage, &system, &misc}) logic.fillPage(*p);
    EXPECT_EQ(servers.texts[useList], "Use List");
    EXPECT_EQ(servers.lists[protocolBox], (std::vector<std::string>{"RFC-868", "RFC-2030", "Auto"}));
    EXPECT_EQ(servers.selected[protocolBox], 1);
    EXPECT_EQ(servers.lists[serverBox], (std::vector<std::string>{"alpha.example", "beta.example"}));
    EXPECT_EQ(servers.selected[serverBox], 1);
    EXPECT_TRUE(servers.checks[useList]);
    EXPECT_EQ(servers.tooltips[defaultOnly], "Don't automatically switch servers on failure");
    // The manual fields say what they take.
    EXPECT_NE(servers.tooltips[addressA].find("nts://HOST[:PORT]"), std::string::npos);
    EXPECT_NE(servers.tooltips[addressB].find("at most 31 characters"), std::string::npos);
    EXPECT_EQ(servers.texts[agreeBox], "Servers must agree");
    EXPECT_EQ(servers.tooltips[agreeBox], "Ask up to three servers, drop any that disagree");
    EXPECT_FALSE(servers.checks[agreeBox]);  // off by default
    EXPECT_EQ(autoPage.texts[autoSyncCountEdit], "12");
    EXPECT_EQ(autoPage.selected[autoSyncUnitBox], 2);
    EXPECT_EQ(autoPage.lists[autoCheckUnitBox], (std::vector<std::string>{"Minutes", "Hours", "Days"}));
    EXPECT_EQ(autoPage.tooltips[autoSyncCountEdit], "How long Pendulark will wait between syncs");
    EXPECT_EQ(autoPage.tooltips[autoSyncUnitBox], "Unit of time to calculate the AutoSync time");
    EXPECT_EQ(system.lists[offsetDirectionBox], (std::vector<std::string>{"Add", "Subtract"}));
    EXPECT_EQ(system.lists[desktopStartBox],
              (std::vector<std::string>{"Do Nothing", "Auto Start", "Auto Start, Sync, then Exit"}));
    EXPECT_EQ(system.lists[programStartBox],
              (std::vector<std::string>{"Do Nothing", "Check Time Server", "Correct Time"}));
    // The stored 7 has no entry in the box, and the fill selects entry 2 for it, so a damaged
    // value still shows a real choice.
    EXPECT_EQ(system.selected[offsetMultiplierBox], 2);
    EXPECT_EQ(system.texts[offsetEdit], "30");
    EXPECT_EQ(system.texts[timeoutEdit], "15");
    // Only the year is compared: the stored limit is a file time and the picker holds a
    // broken-down date, so one of them has to be converted first.
    EXPECT_EQ(system.dates[rangeLowPicker].year, systemTimeFromFileTime(rangeLow(e.settings)).year);
    EXPECT_EQ(misc.texts[timeServerBox], "Server");
    EXPECT_EQ(misc.texts[7], "Reset");
    // Controls of other pages are not touched.
    EXPECT_EQ(misc.texts.count(useList), 0u);
    EXPECT_EQ(servers.texts.count(7), 0u);
}

TEST_F(OptionsTest, TranslatedTextsFollowFixedOnesDoNot) {
    // The strings are changed after the logic was built and before the fill, which shows that
    // texts are looked up at each fill and not kept from the start. The two RFC names stay as they
    // are in any language.
    e.strings[slot::useList] = "Liste";
    e.strings[slot::autoWord] = "Automatisch";
    e.strings[slot::minutes] = "Minuten";
    FakePage servers(serversPageNo), autoPage(autoPageNo);
    logic.fillPage(servers);
    logic.fillPage(autoPage);
    EXPECT_EQ(servers.texts[useList], "Liste");
    EXPECT_EQ(servers.lists[protocolBox], (std::vector<std::string>{"RFC-868", "RFC-2030", "Automatisch"}));
    EXPECT_EQ(autoPage.lists[autoSyncUnitBox][0], "Minuten");
}

TEST_F(OptionsTest, UnusableListOpensOnManualAWithListControlsOff) {
    ::unlink(t.dir.file("ServFile.txt").c_str());
    // The file exists but holds just a comment line, so the list comes out without a server. The
    // fill then changes the setting itself to Manual A, not just the look of the page, and the
    // controls of the list are greyed with it.
    test::writeFile(t.dir.file("ServFile.txt"), "# nothing\r\n");
    FakePage p(serversPageNo);
    logic.fillPage(p);
    EXPECT_EQ(e.settings.serverSource, 1u);
    EXPECT_TRUE(p.checks[manualA]);
    EXPECT_FALSE(p.checks[useList]);
    for (int id : {defaultOnly, agreeBox, editList, refreshList, scanButton, serverBox, addressB})
        EXPECT_FALSE(p.enabled[id]) << id;
    EXPECT_TRUE(p.enabled[addressA]);
}

// A click on a source reads the whole page back, not just the radio buttons, and then applies the
// enable rules. An address that is not acceptable leaves the stored one alone and marks its field;
// the good address beside it is still taken.
TEST_F(OptionsTest, ServersReadBackAndTheAddressMend) {
    FakePage p(serversPageNo);
    logic.fillPage(p);
    // Copied before the bad text is typed, to prove later that the stored address survived the
    // read-back.
    std::string oldB = fieldText(e.settings.manualServerB, 32);
    p.texts[addressA] = "time.example.net";
    p.texts[addressB] = "not an address!";
    p.selected[protocolBox] = 0;
    p.selected[serverBox] = -1;
    p.checks[defaultOnly] = true;
    p.checks[agreeBox] = true;
    p.click(logic, manualB);  // Manual B: read back at once
    EXPECT_EQ(e.settings.serverSource, 2u);
    EXPECT_EQ(fieldText(e.settings.manualServerA, 32), "time.example.net");
    EXPECT_EQ(fieldText(e.settings.manualServerB, 32), oldB);
    EXPECT_TRUE(p.invalid[addressB]);
    EXPECT_FALSE(p.invalid[addressA]);
    EXPECT_EQ(e.settings.protocol, 0u);
    // The page reports no selection as -1, and stored in an unsigned field that becomes
    // 0xFFFFFFFF; code that uses serverIndex must expect a value beyond the end of the list.
    EXPECT_EQ(e.settings.serverIndex, 0xFFFFFFFFu);  // the box was left without a selection
    EXPECT_EQ(e.settings.defaultServerOnly, 1u);
    EXPECT_EQ(e.settings.agreementEnabled, 1u);
    EXPECT_FALSE(p.enabled[agreeBox]);  // the list's: Manual B is in use
    EXPECT_FALSE(p.enabled[addressA]);
    EXPECT_TRUE(p.enabled[addressB]);
    EXPECT_FALSE(p.enabled[serverBox]);
    // Typing alone changes nothing in the settings; the next read-back stores the good address and
    // takes the mark off again.
    p.texts[addressB] = "2001:db8::7";
    logic.readServersPage(p);
    EXPECT_EQ(fieldText(e.settings.manualServerB, 32), "2001:db8::7");
    EXPECT_FALSE(p.invalid[addressB]);
    p.click(logic, useList);
    EXPECT_EQ(e.settings.serverSource, 0u);
    EXPECT_TRUE(p.enabled[serverBox]);
    EXPECT_FALSE(p.enabled[addressA]);
}

// Follows one rule through several states: changing a timer's box or resetting it clears its base,
// and an armed timer is killed before a new one is armed. With nothing armed there is nothing to
// kill. The timer kind is set by hand at each stage because the fake host never changes it.
TEST_F(OptionsTest, AutoTimersRearmRules) {
    FakePage p(autoPageNo);
    e.settings.autoSyncEnabled = 1;
    e.settings.autoCheckEnabled = 1;
    e.timers.kind = timerAutoSync;
    logic.fillPage(p);
    // Drops whatever the fill asked of the host, so the comparisons below see the clicks alone.
    host.take();
    // Unchecking AutoSync while armed stops it and arms AutoCheck.
    p.click(logic, autoSyncBox);
    EXPECT_EQ(host.take(), (std::vector<std::string>{"clearSync", "kill", "arm"}));
    EXPECT_EQ(e.settings.autoSyncEnabled, 0u);
    EXPECT_FALSE(p.enabled[autoSyncCountEdit]);
    // Unchecking AutoCheck while nothing is armed any more (the host's arm did nothing).
    e.timers.kind = timerNone;
    p.click(logic, autoCheckBox);
    EXPECT_EQ(host.take(), std::vector<std::string>{});
    // Checking AutoSync while nothing is armed arms it at once.
    p.click(logic, autoSyncBox);
    // Just "arm": with no timer running, neither a kill nor a clearing of the base comes before
    // it.
    EXPECT_EQ(host.take(), std::vector<std::string>{"arm"});
    // Reset while armed restarts the interval from now.
    e.timers.kind = timerAutoSyncRedraw;
    logic.onPageCommand(p, autoSyncReset);
    EXPECT_EQ(host.take(), (std::vector<std::string>{"clearSync", "kill", "arm"}));
    // Counts and units read back with their clamps when the page is left.
    p.texts[autoSyncCountEdit] = "";
    p.texts[autoCheckCountEdit] = "150";
    p.selected[autoCheckUnitBox] = 0;
    e.timers.kind = timerAutoSync;
    logic.readPage(p);
    EXPECT_EQ(e.settings.autoSyncCount, 1u);
    EXPECT_EQ(e.settings.autoCheckCount, 99u);
    EXPECT_EQ(e.settings.autoCheckUnit, 0u);
    // AutoCheck is off while a timer is armed: the timer is made anew for AutoSync,
    // from its kept base, so its due time does not move.
    EXPECT_EQ(host.take(), (std::vector<std::string>{"kill", "arm"}));
}

// Edits wait for the read-back, while the Reset button and the Enable box act at once. The limits
// are those of the plain readers: an offset of "-3" is stored as 99 and a timeout of "2" as 5.
TEST_F(OptionsTest, SystemReadBackAndDateRange) {
    FakePage p(systemPageNo);
    logic.fillPage(p);
    p.texts[offsetEdit] = "-3";
    p.texts[timeoutEdit] = "2";
    p.selected[offsetDirectionBox] = 1;
    p.selected[desktopStartBox] = 2;
    p.selected[programStartBox] = 1;
    p.dates[rangeLowPicker] = SystemTime{2030, 1, 0, 2, 0, 0, 0, 0};
    p.dates[rangeHighPicker] = SystemTime{2031, 6, 0, 30, 0, 0, 0, 0};
    logic.readPage(p);
    EXPECT_EQ(e.settings.offsetAmount, 99u);
    EXPECT_EQ(e.settings.syncTimeoutSeconds, 5u);
    EXPECT_EQ(e.settings.offsetDirection, 1u);
    EXPECT_EQ(e.settings.windowsStartAction, 2u);
    EXPECT_EQ(e.settings.programStartAction, 1u);
    EXPECT_EQ(systemTimeFromFileTime(rangeLow(e.settings)).year, 2030);
    EXPECT_EQ(systemTimeFromFileTime(rangeHigh(e.settings)).month, 6);
    // Reset puts the range around today at once.
    logic.onPageCommand(p, rangeReset);
    // The reset depends on today's date, so the test asks the platform for the same clock and
    // checks that the year lies between the two limits, not that the limits have fixed values.
    SystemTime now = systemTimeFromFileTime(t.platform.localTime());
    EXPECT_LE(p.dates[rangeLowPicker].year, now.year);
    EXPECT_GE(p.dates[rangeHighPicker].year, now.year);
    // Enable off greys the range controls at once.
    p.checks[rangeBox] = false;
    // The control id sits in the low 16 bits of the command and the notification code above it.
    // The logic has to cut the upper part off before it compares ids, or this command would match
    // no control.
    logic.onPageCommand(p, rangeBox | (1 << 16));  // any notification code
    EXPECT_EQ(e.settings.rangeEnabled, 0u);
    for (int id : {rangeLowPicker, rangeHighPicker, rangeReset, rangeAutoResetBox}) EXPECT_FALSE(p.enabled[id]) << id;
}

TEST_F(OptionsTest, NoLogAndTrayGreyTheirControlsAtOnce) {
    FakePage p(miscPageNo);
    logic.fillPage(p);
    // The loop walks the ids from logSyncsBox to logOldBox, so the ids of the log boxes must stay
    // next to each other, with no control that ignores No Log among them.
    for (int id = logSyncsBox; id <= logOldBox; ++id) EXPECT_TRUE(p.enabled[id]) << id;
    p.click(logic, noLogBox);
    for (int id = logSyncsBox; id <= logOldBox; ++id) EXPECT_FALSE(p.enabled[id]) << id;
    EXPECT_EQ(e.settings.noLog, 1u);
    EXPECT_EQ(e.settings.trayEnabled, 1u);
    // Resident hangs on the tray setting, which is on here from the start; the click below turns
    // it off and greys the box in the same step.
    EXPECT_TRUE(p.enabled[residentBox]);
    p.click(logic, trayBox);
    EXPECT_FALSE(p.enabled[residentBox]);
}

// Every check box of the sheet, with the field it stands for: ticked and unticked
// through the page logic, saved and read back from the file, each moves its own
// field and no other. A box whose row is missing in the logic fails here.
TEST_F(OptionsTest, EveryBoundBoxTogglesItsFieldThroughTheSavedRecord) {
    // Ticking the Server box starts a real TIME server, so it is bound to the loopback address and
    // a free port instead of the standard one, which may need special rights or be in use.
    e.timeServer.address = "127.0.0.1";
    e.timeServer.port = test::freePort();
    const struct {
        int page, id;
        // A pointer to member lets one loop read and write whichever field belongs to the box.
        uint32_t Settings::*field;
    } boxes[] = {
        {serversPageNo, defaultOnly, &Settings::defaultServerOnly},
        {serversPageNo, agreeBox, &Settings::agreementEnabled},
        {autoPageNo, autoSyncBox, &Settings::autoSyncEnabled},
        {autoPageNo, autoCheckBox, &Settings::autoCheckEnabled},
        {systemPageNo, rangeBox, &Settings::rangeEnabled},
        {systemPageNo, rangeAutoResetBox, &Settings::rangeAutoReset},
        {miscPageNo, noLogBox, &Settings::noLog},
        {miscPageNo, logSyncsBox, &Settings::logSyncs},
        {miscPageNo, logErrorsBox, &Settings::logErrors},
        {miscPageNo, logServerBox, &Settings::logServer},
        {miscPageNo, logChecksBox, &Settings::logChecks},
        {miscPageNo, logCorrectionBox, &Settings::logCorrection},
        {miscPageNo, logResponseBox, &Settings::logResponse},
        {miscPageNo, logOldBox, &Settings::logOldTime},
        {miscPageNo, averageBox, &Settings::averageEnabled},
        {miscPageNo, onTopBox, &Settings::onTop},
        {miscPageNo, trayBox, &Settings::trayEnabled},
        {miscPageNo, timeServerBox, &Settings::timeServerEnabled},
        {miscPageNo, minorBox, &Settings::minorOnly},
        {miscPageNo, residentBox, &Settings::resident},
        {miscPageNo, minimiseBox, &Settings::startMinimised},
    };
    // The table above names every bound box of the logic, and the logic binds every one.
    EXPECT_EQ(boundBoxes.size(), std::size(boxes));
    e.dataDir = t.dir.path();
    for (const auto& b : boxes) {
        // Each box is tried from off and from on, so a handler that just sets its field, without
        // following the box, is caught. With 21 boxes and one round skipped that makes 41 rounds.
        for (uint32_t before : {0u, 1u}) {
            if (before == 1 && b.id == timeServerBox) continue;  // started only by the box itself
            // Defaults come back before each round, otherwise a box switched in one round would
            // still be switched in the next.
            setDefaultSettings(e);
            e.settings.*b.field = before;
            // Taken before the page is filled, so a change to another bound field by the fill, the
            // click or the read-back shows up in the comparison.
            const Settings other = e.settings;
            FakePage page(b.page);
            logic.fillPage(page);
            EXPECT_EQ(page.checked(b.id), before == 1) << b.id;
            page.click(logic, b.id);
            logic.readPage(page);
            ASSERT_TRUE(writeSettingsFile(e, e.dataDir)) << b.id;
            // True after the round that ticked the Server box. Its server has to be stopped and
            // its thread joined before the settings are reset, as the next round would otherwise
            // run with the port still held.
            if (e.settings.timeServerEnabled) {
                stopTimeServer(e);
                joinTimeServer(e);
            }
            // A second engine reads the file, so the value seen must have come through the saved
            // record and not from memory shared with the first engine.
            test::TestEngine fresh;
            ASSERT_GE(readSettingsFile(fresh.e, e.dataDir + settingsFileName), 0) << b.id;
            EXPECT_EQ(fresh.e.settings.*b.field, before == 1 ? 0u : 1u) << b.id;
            // No other field moved with it.
            Settings expected = other;
            expected.*b.field = before == 1 ? 0u : 1u;
            Settings got = fresh.e.settings;
            // Compares the fields that have a box. Fields without one, such as counts or
            // addresses, are not looked at, since a fill or read-back may rightly settle those.
            for (const auto& c : boxes) {
                if (c.id == b.id) continue;
                EXPECT_EQ(got.*c.field, expected.*c.field) << b.id << " moved " << c.id;
            }
            // Clicks on the timer boxes leave host calls behind; dropping them keeps the list from
            // growing over the rounds.
            host.take();
        }
    }
}

TEST_F(OptionsTest, ServerBoxStartsAndStopsTheTimeServerAtOnce) {
    e.timeServer.address = "127.0.0.1";
    e.timeServer.port = test::freePort();
    FakePage p(miscPageNo);
    logic.fillPage(p);
    p.click(logic, timeServerBox);
    EXPECT_EQ(e.settings.timeServerEnabled, 1u);
    std::string got;
    // The server may not accept connections the moment the click returns, so the test tries up to
    // 100 times with 20 ms between tries, and stops once it has the 4 bytes of a TIME answer.
    for (int i = 0; i < 100 && got.size() < 4; ++i) {
        int fd = test::connectLoopback(e.timeServer.port);
        if (fd >= 0) {
            // Room for more than the 4 expected bytes, so an answer that is too long gives a
            // larger size and fails the check instead of being cut to fit.
            char buf[8];
            pollfd pf{fd, POLLIN, 0};
            // Reads until the server closes: poll also reports a closed connection, and recv then
            // returns 0 and ends the loop. Two seconds without data ends it as well, so a silent
            // server cannot hang the test.
            while (::poll(&pf, 1, 2000) > 0) {
                ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                if (n <= 0) break;
                got.append(buf, static_cast<size_t>(n));
            }
            ::close(fd);
        }
        if (got.size() < 4) std::this_thread::sleep_for(20ms);
    }
    ASSERT_EQ(got.size(), 4u);
    p.click(logic, timeServerBox);
    EXPECT_EQ(e.settings.timeServerEnabled, 0u);
    // Waits for the server's thread to end. Without it the next line could still reach the
    // listening socket and fail now and then.
    joinTimeServer(e);
    EXPECT_LT(test::connectLoopback(e.timeServer.port), 0);
}

TEST_F(OptionsTest, DefaultsAskFirst) {
    FakePage p(miscPageNo);
    logic.fillPage(p);
    // Set after the fill and away from the defaults, so both outcomes can be told apart: the
    // refusal must leave the 1 and the reset must bring it to 0.
    e.settings.onTop = 1;
    e.settings.logChecks = 1;
    ::unlink(t.dir.file("Strings.txt").c_str());
    host.answer = 2;
    logic.onPageCommand(p, 7);
    // The text holds the question and the two answers in order, parted by bars as the fake host
    // joins them; the second answer, number 2, is the refusal.
    EXPECT_EQ(host.take(), (std::vector<std::string>{
                               "ask Reset to default all settings?|Yes, this is what I want.|No, do not do this."}));
    EXPECT_EQ(e.settings.onTop, 1u);
    EXPECT_FALSE(test::exists(t.dir.file("Strings.txt")));
    // A running TIME server stops with the defaults (their setting is off).
    e.timeServer.address = "127.0.0.1";
    e.timeServer.port = test::freePort();
    p.click(logic, timeServerBox);
    ASSERT_EQ(e.settings.timeServerEnabled, 1u);
    // Agreeing resets the settings, redraws the page from them, stops the running server and
    // writes Strings.txt anew, which was deleted above to make that visible.
    host.answer = 1;
    logic.onPageCommand(p, 7);
    // The reset asks the server to stop; the join makes sure it has done so before the connection
    // is tried.
    joinTimeServer(e);
    EXPECT_EQ(e.settings.timeServerEnabled, 0u);
    EXPECT_FALSE(p.checks[timeServerBox]);
    EXPECT_LT(test::connectLoopback(e.timeServer.port), 0);
    EXPECT_EQ(e.settings.onTop, 0u);
    EXPECT_EQ(e.settings.logChecks, 0u);
    EXPECT_FALSE(p.checks[logChecksBox]);
    EXPECT_TRUE(test::exists(t.dir.file("Strings.txt")));
}

// Editing and viewing go to the host as paths, and the single "scan" in the expected list proves
// that the second press was ignored while scanOpen was set.
TEST_F(OptionsTest, DocumentsHelpAndScanCommands) {
    FakePage servers(serversPageNo), misc(miscPageNo);
    logic.fillPage(servers);
    logic.fillPage(misc);
    host.take();
    logic.onPageCommand(servers, editList);
    logic.onPageCommand(misc, viewLog);
    logic.onPageCommand(misc, 6);
    logic.onPageCommand(servers, scanButton);
    e.windows.scanOpen = 1;
    logic.onPageCommand(servers, scanButton);  // a second scan window never opens
    e.windows.scanOpen = 0;
    EXPECT_EQ(host.take(), (std::vector<std::string>{"open " + t.dir.file("ServFile.txt"),
                                                      "open " + t.dir.file("dLog.txt"), "help", "scan"}));
    // The page still shows the old servers at this point; the refresh command has to read the file
    // again to find the new one.
    test::writeFile(t.dir.file("ServFile.txt"), "gamma.example\r\n");
    logic.onPageCommand(servers, refreshList);
    EXPECT_EQ(servers.lists[serverBox], std::vector<std::string>{"gamma.example"});
}

// The real systemctl is never run: a script stands in for it and the unit folder
// is a temporary one.
struct RealSpawnPlatform : test::TestPlatform {
    // Names Platform outright to step past the test platform's own version, so the scripts are
    // really started. The count goes up after the program has ended, which lets a test wait for a
    // program whose caller is already gone.
    int runProgram(const std::vector<std::string>& argv, std::string* output, std::string* errors) override {
        int status = Platform::runProgram(argv, output, errors);
        ++programsEnded;
        return status;
    }
    std::atomic<int> programsEnded{0};
};

// Gives each test its own folder with a unit folder and a systemctl script inside it. The folder
// and the platform come first because the engine, the logic and the paths are built from them. The
// logic is held by pointer so that a test can destroy it early, as closing the sheet does.
struct ServiceButtonsTest : ::testing::Test {
    test::TempDir dir;
    RealSpawnPlatform platform;
    Engine e{platform};
    FakeHost host;
    std::unique_ptr<OptionsLogic> logic = std::make_unique<OptionsLogic>(e, host);
    std::string units = dir.path() + "units/";
    ServiceButtonsTest() {
        ::mkdir(units.c_str(), 0755);
        e.programDir = dir.path();
        e.dataDir = dir.path();
        // Captions and tooltips are compared as words, so the engine needs the real string table
        // loaded before a page is filled.
        parseStringTable(test::readFile(PENDULARK_SOURCE_DIR "/resources/Strings.txt"), stringSlots, e.strings);
        setDefaultSettings(e);
        platform.paths.unitDir = units;
        // Answers is-active with the contents of the state file and takes any other command
        // silently with success. A test thus changes what the service reports by writing one word.
        platform.paths.systemctlPath = script("systemctl",
                                        "if [ \"$1\" = is-active ]; then cat " + dir.path() + "state 2>/dev/null; fi\n");
        state("inactive");
    }
    std::string script(const std::string& name, const std::string& body) {
        std::string path = dir.path() + name;
        // The shebang line and the mode set below let the file be run as a program by its path
        // alone. Writing the same name again replaces the script.
        test::writeFile(path, "#!/bin/sh\n" + body);
        ::chmod(path.c_str(), 0755);
        return path;
    }
    void state(const std::string& s) { test::writeFile(dir.path() + "state", s + "\n"); }
    // Waits up to 500 times 10 ms, 5 seconds, for an action to report its end, and clears the flag
    // so the next action is waited for afresh. On a timeout the assertion leaves this helper and
    // marks the test failed.
    void waitDone() {
        for (int i = 0; i < 500 && !host.done; ++i) std::this_thread::sleep_for(10ms);
        ASSERT_TRUE(host.done);
        host.done = false;
    }
};

// Installed comes from the unit file being there, running from the word systemctl prints. "active"
// counts as running while "failed" and "inactive" do not, so a service that failed shows Run again
// though it is still installed.
TEST_F(ServiceButtonsTest, QueryFromTheUnitFileAndIsActive) {
    platform.manageServices = true;
    FakePage p(systemPageNo);
    logic->fillPage(p);
    EXPECT_EQ(e.service.installed.load(), 0u);
    EXPECT_EQ(p.texts[installButton], "Install");
    EXPECT_FALSE(p.enabled[runButton]);
    test::writeFile(units + "pendulark.service", "[Unit]\n");
    state("active");
    // The tick asks for the state and redraws the buttons before it returns, so the checks can
    // follow directly.
    logic->onServiceTimer(p);
    EXPECT_EQ(e.service.installed.load(), 1u);
    EXPECT_EQ(e.service.running.load(), 1u);
    EXPECT_EQ(p.texts[installButton], "Remove");
    EXPECT_EQ(p.texts[runButton], "Stop");
    EXPECT_EQ(p.tooltips[runButton], "Stop the Pendulark service");
    EXPECT_TRUE(p.enabled[runButton]);
    state("failed");
    logic->onServiceTimer(p);
    EXPECT_EQ(e.service.running.load(), 0u);
    EXPECT_EQ(p.texts[runButton], "Run");
}

// Walks through a whole action. The press starts pkexec in the background and greys both buttons,
// the host hears when it ends, serviceActionEnded starts the timer, and the tick asks for the new
// state and enables the buttons again. The fakes pass nothing on by themselves, so the test makes
// the last two calls.
TEST_F(ServiceButtonsTest, WithoutTheRightEachActionIsAOneShotUnderPkexec) {
    e.canSetTime = 0;
    // In the script below $1 is the program's path and $2 the option, hence the test on $2. Each
    // run adds one line here, so the file also shows how often pkexec was started.
    std::string log = dir.path() + "pkexec.log";
    // Slow, like a password prompt; it records its arguments and installs for real.
    platform.paths.pkexecPath = script("pkexec", "sleep 1\necho \"$@\" >> " + log + "\n" +
                                             "[ \"$2\" = --install-service ] && echo '[Unit]' > " + units +
                                             "pendulark.service\nexit 0\n");
    FakePage p(systemPageNo);
    logic->fillPage(p);
    EXPECT_TRUE(p.locks[installButton]);
    EXPECT_TRUE(p.locks[runButton]);
    EXPECT_EQ(p.tooltips[installButton], "Asks for an administrator's password so Service settings can be changed");
    EXPECT_EQ(p.tooltips[runButton], p.tooltips[installButton]);
    auto before = steady_clock::now();
    logic->onPageCommand(p, installButton);
    // The script sleeps for 1 second, so returning within half of that shows that the press did
    // not wait for it.
    EXPECT_LT(steady_clock::now() - before, 500ms);  // the UI goes on while the prompt is up
    EXPECT_FALSE(p.enabled[installButton]);
    EXPECT_FALSE(p.enabled[runButton]);
    logic->onPageCommand(p, installButton);  // pressed again meanwhile: nothing
    waitDone();
    logic->serviceActionEnded(p);
    EXPECT_EQ(p.timerStarts, 1);
    logic->onServiceTimer(p);
    // Comparing the whole file, not searching it, is what proves that the second press started
    // nothing: another run would have added a line.
    EXPECT_EQ(test::readFile(log), e.programDir + "pendulark --install-service\n");
    EXPECT_EQ(p.texts[installButton], "Remove");
    EXPECT_TRUE(p.enabled[installButton]);
    EXPECT_TRUE(p.enabled[runButton]);

    // Declined: pkexec exits 126; the state shown stays as it was.
    platform.paths.pkexecPath = script("pkexec2", "echo \"$@\" >> " + log + "\nexit 126\n");
    logic->onPageCommand(p, runButton);
    waitDone();
    logic->serviceActionEnded(p);
    logic->onServiceTimer(p);
    EXPECT_EQ(p.texts[runButton], "Run");
    EXPECT_EQ(p.texts[installButton], "Remove");
    // The first run's line is still in the log, so this one is searched for. It shows that the
    // start was tried, though the buttons did not change.
    EXPECT_NE(test::readFile(log).find("pendulark --start-service\n"), std::string::npos);
}

TEST_F(ServiceButtonsTest, WithTheRightTheEngineActsItself) {
    platform.manageServices = true;
    // A folder unlike the test's own, so that the path in the written unit file can be recognised
    // as coming from programDir.
    e.programDir = "/opt/Pendulark/";
    FakePage p(systemPageNo);
    logic->fillPage(p);
    EXPECT_FALSE(p.locks[installButton]);
    EXPECT_EQ(p.tooltips[installButton], "Install Pendulark as a service");
    logic->onPageCommand(p, installButton);
    waitDone();
    logic->serviceActionEnded(p);
    logic->onServiceTimer(p);
    // The engine wrote the unit file into the temporary folder itself, with the program's path in
    // quotes. The Remove caption then follows from the file being found.
    EXPECT_NE(test::readFile(units + "pendulark.service").find("ExecStart=\"/opt/Pendulark/pendulark\" /x"),
              std::string::npos);
    EXPECT_EQ(p.texts[installButton], "Remove");
    EXPECT_EQ(p.tooltips[installButton], "Uninstall the Pendulark service");
}

// The clock's right (setcap cap_sys_time) is not the service's: without the right
// to change the service the buttons still go through pkexec, and a failure says why.
TEST_F(ServiceButtonsTest, TheClocksRightIsNotTheServicesAndAFailureSaysWhy) {
    test::RecordingView view;
    e.view = &view;
    // The engine may set the clock here, yet the lock marks must stay: the buttons go by the
    // platform's right to manage services.
    e.canSetTime = 1;
    std::string log = dir.path() + "pkexec.log";
    // Fails like the real program would: a line on the error output that starts with the program's
    // name, and exit status 1. The status line is expected to show that line without the
    // "pendulark: " in front.
    platform.paths.pkexecPath = script("pkexec", "echo \"$@\" >> " + log + "\n" +
                                             "echo 'pendulark: could not write " + units +
                                             "pendulark.service (root is needed)' >&2\nexit 1\n");
    FakePage p(systemPageNo);
    logic->fillPage(p);
    EXPECT_TRUE(p.locks[installButton]);
    EXPECT_EQ(p.tooltips[installButton], e.text(slot::elevateServiceTip));
    logic->onPageCommand(p, installButton);
    waitDone();
    EXPECT_EQ(test::readFile(log), e.programDir + "pendulark --install-service\n");
    EXPECT_EQ(view.text(Target::statusLine), "could not write " + units + "pendulark.service (root is needed)");
    // Each round is closed this way before the next press, because a press while an action is
    // under way is ignored.
    logic->serviceActionEnded(p);
    logic->onServiceTimer(p);
    EXPECT_EQ(p.texts[installButton], "Install");

    // Declined (126) or pkexec missing its agent (127): no word, as before.
    view.setText(Target::statusLine, "before");
    platform.paths.pkexecPath = script("pkexec2", "echo 'Error executing command as another user' >&2\nexit 126\n");
    logic->onPageCommand(p, installButton);
    waitDone();
    EXPECT_EQ(view.text(Target::statusLine), "before");
    logic->serviceActionEnded(p);

    // Without the helper that asks for the password: the cause and what to run, not an
    // exit status.
    platform.paths.pkexecPath = dir.path() + "no-such-helper";
    // The helper cannot be started at all here, which differs from one that ran and refused: the
    // user is told the cause and the command to run as root.
    logic->onPageCommand(p, installButton);
    waitDone();
    EXPECT_EQ(view.text(Target::statusLine), "no password prompt can be shown here (" + dir.path() +
                                                 "no-such-helper cannot be run); as root: sudo " + e.programDir +
                                                 "pendulark --install-service");
    logic->serviceActionEnded(p);

    // With the right, done here: a failure says why too.
    platform.manageServices = true;
    platform.paths.unitDir = dir.path() + "no-such-folder/";
    // The right is asked for again on the tick, so the lock marks go without filling the page
    // anew.
    logic->onServiceTimer(p);
    EXPECT_FALSE(p.locks[installButton]);
    logic->onPageCommand(p, installButton);
    waitDone();
    std::string why = view.text(Target::statusLine);
    // Searching backwards from position 0 can match at the very start alone, so this checks how
    // the text begins. The reason in the brackets differs with the user running the test.
    EXPECT_EQ(why.rfind("could not write " + platform.paths.unitDir + "pendulark.service (", 0), 0u) << why;
    // Both sides are truth values that must agree: for root the hint must be missing, for another
    // user it must be there.
    EXPECT_EQ(::geteuid() == 0, why.find("root is needed") == std::string::npos) << why;
}

// Destroying the logic must not wait for the program it started, and that program's end must not
// reach the host, which in real use may be gone with the sheet.
TEST_F(ServiceButtonsTest, ClosingTheSheetDuringAPromptDoesNotWait) {
    e.canSetTime = 0;
    platform.paths.pkexecPath = script("pkexec", "sleep 1\n");
    FakePage p(systemPageNo);
    logic->fillPage(p);
    logic->onPageCommand(p, runButton);
    auto before = steady_clock::now();
    logic.reset();
    EXPECT_LT(steady_clock::now() - before, 500ms);  // the prompt takes 1 s
    // The prompt ends later and tells nobody.
    for (int i = 0; i < 300 && platform.programsEnded.load() == 0; ++i) std::this_thread::sleep_for(10ms);
    // Waiting for the program to end also keeps the fixture alive that long, as the background
    // work still uses its platform.
    ASSERT_EQ(platform.programsEnded.load(), 1);
    // The count goes up before the rest of the background work is finished, so a little more time
    // is left for a wrong call to the host to arrive and be seen.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(host.done);
}

}  // namespace
}  // namespace pendulark
