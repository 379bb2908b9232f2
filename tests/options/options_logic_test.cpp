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
    {0, {1035, 1036, 1037, 1034, 1004, 1060, 1022, 1027, 1028, 1007, 1008, 1013, 1200}},
    {1, {1016, 1018, 1010, 1017, 1009, 1029, 1033, 1040, 1041, 1042, 1201, 1202}},
    {2, {1030, 1031, 1011, 1023, 1050, 1102, 1024, 1002, 1003, 1000, 1101, 1020, 1032, 1051, 1052, 1203,
         1208, 1204, 1209, 1210, 1211, 1212, 1205, 1206, 1207}},
    {3, {1001, 1043, 1046, 1044, 1045, 1049, 1048, 1047, 1012, 1039, 1019, 1026, 1021, 1015, 1038, 1014, 7, 6,
         1213}},
};

class FakePage : public OptionsPage {
public:
    explicit FakePage(int n) : n_(n) {}
    int number() const override { return n_; }
    bool has(int id) const override { return pageControls.at(n_).count(id) != 0; }
    // Like the real page: a control that is not there takes nothing.
    void setText(int id, const std::string& t) override {
        if (has(id)) texts[id] = t;
    }
    void setTooltip(int id, const std::string& t) override {
        if (has(id)) tooltips[id] = t;
    }
    void clearList(int id) override { lists[id].clear(); selected[id] = -1; }
    void insertListItem(int id, int pos, const std::string& t) override {
        auto& l = lists[id];
        l.insert(l.begin() + pos, t);
    }
    void selectListItem(int id, int pos) override {
        selected[id] = pos >= 0 && pos < static_cast<int>(lists[id].size()) ? pos : -1;
    }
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
        if (id == 1035 || id == 1036 || id == 1037) {
            for (int r : {1035, 1036, 1037}) checks[r] = r == id;
        } else {
            checks[id] = !checked(id);
        }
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
    void serviceActionDone() override { done = true; }
    std::vector<std::string> take() { return std::exchange(calls, {}); }
    std::vector<std::string> calls;
    int answer = 2;
    std::atomic<bool> done{false};
};

struct OptionsTest : ::testing::Test {
    test::TestEngine t;
    Engine& e = t.e;
    FakeHost host;
    OptionsLogic logic{e, host};
    OptionsTest() { test::writeFile(t.dir.file("ServFile.txt"), "alpha.example\r\nbeta.example\r\n"); }
};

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
        {"all off, list", [](Settings&) {},
         {{1009, false}, {1017, false}, {1018, false}, {1033, false}, {1041, false}, {1042, false},
          {1004, true}, {1022, true}, {1027, true}, {1028, true}, {1034, true}, {1007, false}, {1008, false},
          {1026, false}, {1011, false}, {1023, false}, {1031, false}, {1050, false}, {1043, true}, {1049, true}}},
        {"AutoSync", [](Settings& s) { s.autoSyncEnabled = 1; },
         {{1009, true}, {1017, true}, {1018, true}, {1033, false}, {1041, false}, {1042, false}}},
        {"AutoCheck", [](Settings& s) { s.autoCheckEnabled = 1; },
         {{1009, false}, {1033, true}, {1041, true}, {1042, true}}},
        {"Manual A", [](Settings& s) { s.serverSource = 1; },
         {{1004, false}, {1022, false}, {1027, false}, {1028, false}, {1034, false}, {1007, true}, {1008, false}}},
        {"Manual B", [](Settings& s) { s.serverSource = 2; }, {{1034, false}, {1007, false}, {1008, true}}},
        {"unknown source is the list", [](Settings& s) { s.serverSource = 7; },
         {{1034, true}, {1007, false}, {1008, false}}},
        {"Tray", [](Settings& s) { s.trayEnabled = 1; }, {{1026, true}}},
        {"range", [](Settings& s) { s.rangeEnabled = 1; }, {{1011, true}, {1023, true}, {1031, true}, {1050, true}}},
        {"No Log", [](Settings& s) { s.noLog = 1; },
         {{1043, false}, {1044, false}, {1045, false}, {1046, false}, {1047, false}, {1048, false}, {1049, false}}},
    };
    for (const Case& c : cases) {
        s = Settings{};
        c.set(s);
        auto got = rules(s);
        for (const auto& [id, on] : c.expect) EXPECT_EQ(got.at(id), on) << c.what << " control " << id;
    }
    // The up-downs are never in the rules, nor the No Log box itself.
    for (int id : {1000, 1010, 1024, 1040, 1001}) EXPECT_EQ(rules(s).count(id), 0u) << id;
}

TEST(OptionsServiceButtons, StateTable) {
    struct Case {
        uint32_t installed, running, canSet;
        ServiceButtons want;
    } cases[] = {
        {0, 0, 1, {177, 202, 176, 0, false, false}},
        {1, 0, 1, {174, 203, 176, 204, true, false}},
        {1, 1, 1, {174, 203, 175, 205, true, false}},
        {0, 0, 0, {177, 212, 176, 212, false, true}},
        {1, 0, 0, {174, 212, 176, 212, true, true}},
        {1, 1, 0, {174, 212, 175, 212, true, true}},
    };
    for (const Case& c : cases) {
        ServiceButtons b = serviceButtons(c.installed, c.running, c.canSet);
        EXPECT_EQ(std::tie(b.installCaption, b.installTooltip, b.runCaption, b.runTooltip, b.runEnabled, b.lockMark),
                  std::tie(c.want.installCaption, c.want.installTooltip, c.want.runCaption, c.want.runTooltip,
                           c.want.runEnabled, c.want.lockMark))
            << c.installed << c.running << c.canSet;
    }
    EXPECT_EQ(oneShotArgv("/usr/bin/pkexec", "/opt/p q/", ServiceAction::install),
              (std::vector<std::string>{"/usr/bin/pkexec", "/opt/p q/pendulark", "--install-service"}));
    EXPECT_EQ(oneShotArgv("pk", "/d/", ServiceAction::remove)[2], "/z");
    EXPECT_EQ(oneShotArgv("pk", "/d/", ServiceAction::start)[2], "--start-service");
    EXPECT_EQ(oneShotArgv("pk", "/d/", ServiceAction::stop)[2], "--stop-service");
}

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
    FakePage servers(0), autoPage(1), system(2), misc(3);
    e.settings.protocol = 1;
    e.settings.serverIndex = 1;
    e.settings.autoSyncCount = 12;
    e.settings.autoSyncUnit = 2;
    e.settings.offsetAmount = 30;
    e.settings.offsetMultiplier = 7;  // damaged file: the fallback entry
    for (FakePage* p : {&servers, &autoPage, &system, &misc}) logic.fillPage(*p);
    EXPECT_EQ(servers.texts[1035], "Use List");
    EXPECT_EQ(servers.lists[1013], (std::vector<std::string>{"RFC-868", "RFC-2030", "Auto"}));
    EXPECT_EQ(servers.selected[1013], 1);
    EXPECT_EQ(servers.lists[1034], (std::vector<std::string>{"alpha.example", "beta.example"}));
    EXPECT_EQ(servers.selected[1034], 1);
    EXPECT_TRUE(servers.checks[1035]);
    EXPECT_EQ(servers.tooltips[1004], "Don't automatically switch servers on failure");
    // The manual fields say what they take.
    EXPECT_NE(servers.tooltips[1007].find("nts://HOST[:PORT]"), std::string::npos);
    EXPECT_NE(servers.tooltips[1008].find("at most 31 characters"), std::string::npos);
    EXPECT_EQ(servers.texts[1060], "Servers must agree");
    EXPECT_EQ(servers.tooltips[1060], "Ask up to three servers, drop any that disagree");
    EXPECT_FALSE(servers.checks[1060]);  // off by default
    EXPECT_EQ(autoPage.texts[1018], "12");
    EXPECT_EQ(autoPage.selected[1017], 2);
    EXPECT_EQ(autoPage.lists[1041], (std::vector<std::string>{"Minutes", "Hours", "Days"}));
    EXPECT_EQ(autoPage.tooltips[1018], "How long Pendulark will wait between syncs");
    EXPECT_EQ(autoPage.tooltips[1017], "Unit of time to calculate the AutoSync time");
    EXPECT_EQ(system.lists[1002], (std::vector<std::string>{"Add", "Subtract"}));
    EXPECT_EQ(system.lists[1020], (std::vector<std::string>{"Do Nothing", "Auto Start", "Auto Start, Sync, then Exit"}));
    EXPECT_EQ(system.lists[1032], (std::vector<std::string>{"Do Nothing", "Check Time Server", "Correct Time"}));
    EXPECT_EQ(system.selected[1101], 2);
    EXPECT_EQ(system.texts[1003], "30");
    EXPECT_EQ(system.texts[1102], "15");
    EXPECT_EQ(system.dates[1011].year, systemTimeFromFileTime(rangeLow(e.settings)).year);
    EXPECT_EQ(misc.texts[1038], "Server");
    EXPECT_EQ(misc.texts[7], "Reset");
    // Controls of other pages are not touched.
    EXPECT_EQ(misc.texts.count(1035), 0u);
    EXPECT_EQ(servers.texts.count(7), 0u);
}

TEST_F(OptionsTest, TranslatedTextsFollowFixedOnesDoNot) {
    e.strings[30] = "Liste";
    e.strings[38] = "Automatisch";
    e.strings[97] = "Minuten";
    FakePage servers(0), autoPage(1);
    logic.fillPage(servers);
    logic.fillPage(autoPage);
    EXPECT_EQ(servers.texts[1035], "Liste");
    EXPECT_EQ(servers.lists[1013], (std::vector<std::string>{"RFC-868", "RFC-2030", "Automatisch"}));
    EXPECT_EQ(autoPage.lists[1017][0], "Minuten");
}

TEST_F(OptionsTest, UnusableListOpensOnManualAWithListControlsOff) {
    ::unlink(t.dir.file("ServFile.txt").c_str());
    test::writeFile(t.dir.file("ServFile.txt"), "# nothing\r\n");
    FakePage p(0);
    logic.fillPage(p);
    EXPECT_EQ(e.settings.serverSource, 1u);
    EXPECT_TRUE(p.checks[1036]);
    EXPECT_FALSE(p.checks[1035]);
    for (int id : {1004, 1060, 1022, 1027, 1028, 1034, 1008}) EXPECT_FALSE(p.enabled[id]) << id;
    EXPECT_TRUE(p.enabled[1007]);
}

TEST_F(OptionsTest, ServersReadBackAndTheAddressMend) {
    FakePage p(0);
    logic.fillPage(p);
    std::string oldB = fieldText(e.settings.manualServerB, 32);
    p.texts[1007] = "time.example.net";
    p.texts[1008] = "not an address!";
    p.selected[1013] = 0;
    p.selected[1034] = -1;
    p.checks[1004] = true;
    p.checks[1060] = true;
    p.click(logic, 1037);  // Manual B: read back at once
    EXPECT_EQ(e.settings.serverSource, 2u);
    EXPECT_EQ(fieldText(e.settings.manualServerA, 32), "time.example.net");
    EXPECT_EQ(fieldText(e.settings.manualServerB, 32), oldB);
    EXPECT_TRUE(p.invalid[1008]);
    EXPECT_FALSE(p.invalid[1007]);
    EXPECT_EQ(e.settings.protocol, 0u);
    EXPECT_EQ(e.settings.serverIndex, 0xFFFFFFFFu);  // the box was left without a selection
    EXPECT_EQ(e.settings.defaultServerOnly, 1u);
    EXPECT_EQ(e.settings.agreementEnabled, 1u);
    EXPECT_FALSE(p.enabled[1060]);  // the list's: Manual B is in use
    EXPECT_FALSE(p.enabled[1007]);
    EXPECT_TRUE(p.enabled[1008]);
    EXPECT_FALSE(p.enabled[1034]);
    p.texts[1008] = "2001:db8::7";
    logic.readServersPage(p);
    EXPECT_EQ(fieldText(e.settings.manualServerB, 32), "2001:db8::7");
    EXPECT_FALSE(p.invalid[1008]);
    p.click(logic, 1035);
    EXPECT_EQ(e.settings.serverSource, 0u);
    EXPECT_TRUE(p.enabled[1034]);
    EXPECT_FALSE(p.enabled[1007]);
}

TEST_F(OptionsTest, AutoTimersRearmRules) {
    FakePage p(1);
    e.settings.autoSyncEnabled = 1;
    e.settings.autoCheckEnabled = 1;
    e.timerKind = timerAutoSync;
    logic.fillPage(p);
    host.take();
    // Unchecking AutoSync while armed stops it and arms AutoCheck.
    p.click(logic, 1016);
    EXPECT_EQ(host.take(), (std::vector<std::string>{"clearSync", "kill", "arm"}));
    EXPECT_EQ(e.settings.autoSyncEnabled, 0u);
    EXPECT_FALSE(p.enabled[1018]);
    // Unchecking AutoCheck while nothing is armed any more (the host's arm did nothing).
    e.timerKind = timerNone;
    p.click(logic, 1029);
    EXPECT_EQ(host.take(), std::vector<std::string>{});
    // Checking AutoSync while nothing is armed arms it at once.
    p.click(logic, 1016);
    EXPECT_EQ(host.take(), std::vector<std::string>{"arm"});
    // Reset while armed restarts the interval from now.
    e.timerKind = timerAutoSyncRedraw;
    logic.onPageCommand(p, 1009);
    EXPECT_EQ(host.take(), (std::vector<std::string>{"clearSync", "kill", "arm"}));
    // Counts and units read back with their clamps when the page is left.
    p.texts[1018] = "";
    p.texts[1033] = "150";
    p.selected[1041] = 0;
    e.timerKind = timerAutoSync;
    logic.readPage(p);
    EXPECT_EQ(e.settings.autoSyncCount, 1u);
    EXPECT_EQ(e.settings.autoCheckCount, 99u);
    EXPECT_EQ(e.settings.autoCheckUnit, 0u);
    // AutoCheck is off while a timer is armed: the timer is made anew for AutoSync,
    // from its kept base, so its due time does not move.
    EXPECT_EQ(host.take(), (std::vector<std::string>{"kill", "arm"}));
}

TEST_F(OptionsTest, SystemReadBackAndDateRange) {
    FakePage p(2);
    logic.fillPage(p);
    p.texts[1003] = "-3";
    p.texts[1102] = "2";
    p.selected[1002] = 1;
    p.selected[1020] = 2;
    p.selected[1032] = 1;
    p.dates[1011] = SystemTime{2030, 1, 0, 2, 0, 0, 0, 0};
    p.dates[1023] = SystemTime{2031, 6, 0, 30, 0, 0, 0, 0};
    logic.readPage(p);
    EXPECT_EQ(e.settings.offsetAmount, 99u);
    EXPECT_EQ(e.settings.syncTimeoutSeconds, 5u);
    EXPECT_EQ(e.settings.offsetDirection, 1u);
    EXPECT_EQ(e.settings.windowsStartAction, 2u);
    EXPECT_EQ(e.settings.programStartAction, 1u);
    EXPECT_EQ(systemTimeFromFileTime(rangeLow(e.settings)).year, 2030);
    EXPECT_EQ(systemTimeFromFileTime(rangeHigh(e.settings)).month, 6);
    // Reset puts the range around today at once.
    logic.onPageCommand(p, 1031);
    SystemTime now = systemTimeFromFileTime(t.platform.localTime());
    EXPECT_LE(p.dates[1011].year, now.year);
    EXPECT_GE(p.dates[1023].year, now.year);
    // Enable off greys the range controls at once.
    p.checks[1030] = false;
    logic.onPageCommand(p, 1030 | (1 << 16));  // any notification code
    EXPECT_EQ(e.settings.rangeEnabled, 0u);
    for (int id : {1011, 1023, 1031, 1050}) EXPECT_FALSE(p.enabled[id]) << id;
}

TEST_F(OptionsTest, NoLogAndTrayGreyTheirControlsAtOnce) {
    FakePage p(3);
    logic.fillPage(p);
    for (int id = 1043; id <= 1049; ++id) EXPECT_TRUE(p.enabled[id]) << id;
    p.click(logic, 1001);
    for (int id = 1043; id <= 1049; ++id) EXPECT_FALSE(p.enabled[id]) << id;
    EXPECT_EQ(e.settings.noLog, 1u);
    EXPECT_EQ(e.settings.trayEnabled, 1u);
    EXPECT_TRUE(p.enabled[1026]);
    p.click(logic, 1019);
    EXPECT_FALSE(p.enabled[1026]);
}

TEST_F(OptionsTest, ServerBoxStartsAndStopsTheTimeServerAtOnce) {
    e.timeServerAddress = "127.0.0.1";
    e.timeServerPort = test::freePort();
    FakePage p(3);
    logic.fillPage(p);
    p.click(logic, 1038);
    EXPECT_EQ(e.settings.timeServerEnabled, 1u);
    std::string got;
    for (int i = 0; i < 100 && got.size() < 4; ++i) {
        int fd = test::connectLoopback(e.timeServerPort);
        if (fd >= 0) {
            char buf[8];
            pollfd pf{fd, POLLIN, 0};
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
    p.click(logic, 1038);
    EXPECT_EQ(e.settings.timeServerEnabled, 0u);
    joinTimeServer(e);
    EXPECT_LT(test::connectLoopback(e.timeServerPort), 0);
}

TEST_F(OptionsTest, DefaultsAskFirst) {
    FakePage p(3);
    logic.fillPage(p);
    e.settings.onTop = 1;
    e.settings.logChecks = 1;
    ::unlink(t.dir.file("Strings.txt").c_str());
    host.answer = 2;
    logic.onPageCommand(p, 7);
    EXPECT_EQ(host.take(), (std::vector<std::string>{
                               "ask Reset to default all settings?|Yes, this is what I want.|No, do not do this."}));
    EXPECT_EQ(e.settings.onTop, 1u);
    EXPECT_FALSE(test::exists(t.dir.file("Strings.txt")));
    // A running TIME server stops with the defaults (their setting is off).
    e.timeServerAddress = "127.0.0.1";
    e.timeServerPort = test::freePort();
    p.click(logic, 1038);
    ASSERT_EQ(e.settings.timeServerEnabled, 1u);
    host.answer = 1;
    logic.onPageCommand(p, 7);
    joinTimeServer(e);
    EXPECT_EQ(e.settings.timeServerEnabled, 0u);
    EXPECT_FALSE(p.checks[1038]);
    EXPECT_LT(test::connectLoopback(e.timeServerPort), 0);
    EXPECT_EQ(e.settings.onTop, 0u);
    EXPECT_EQ(e.settings.logChecks, 0u);
    EXPECT_FALSE(p.checks[1046]);
    EXPECT_TRUE(test::exists(t.dir.file("Strings.txt")));
}

TEST_F(OptionsTest, DocumentsHelpAndScanCommands) {
    FakePage servers(0), misc(3);
    logic.fillPage(servers);
    logic.fillPage(misc);
    host.take();
    logic.onPageCommand(servers, 1022);
    logic.onPageCommand(misc, 1012);
    logic.onPageCommand(misc, 6);
    logic.onPageCommand(servers, 1028);
    e.scanOpen = 1;
    logic.onPageCommand(servers, 1028);  // a second scan window never opens
    e.scanOpen = 0;
    EXPECT_EQ(host.take(), (std::vector<std::string>{"open " + t.dir.file("ServFile.txt"),
                                                      "open " + t.dir.file("dLog.txt"), "help", "scan"}));
    test::writeFile(t.dir.file("ServFile.txt"), "gamma.example\r\n");
    logic.onPageCommand(servers, 1027);
    EXPECT_EQ(servers.lists[1034], std::vector<std::string>{"gamma.example"});
}

// The real systemctl is never run: a script stands in for it and the unit folder
// is a temporary one.
struct RealSpawnPlatform : test::TestPlatform {
    int runProgram(const std::vector<std::string>& argv, std::string* output, std::string* errors) override {
        int status = Platform::runProgram(argv, output, errors);
        ++programsEnded;
        return status;
    }
    std::atomic<int> programsEnded{0};
};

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
        parseStringTable(test::readFile(PENDULARK_SOURCE_DIR "/resources/Strings.txt"), stringSlots, e.strings);
        setDefaultSettings(e);
        platform.unitDir = units;
        platform.systemctlPath = script("systemctl",
                                        "if [ \"$1\" = is-active ]; then cat " + dir.path() + "state 2>/dev/null; fi\n");
        state("inactive");
    }
    std::string script(const std::string& name, const std::string& body) {
        std::string path = dir.path() + name;
        test::writeFile(path, "#!/bin/sh\n" + body);
        ::chmod(path.c_str(), 0755);
        return path;
    }
    void state(const std::string& s) { test::writeFile(dir.path() + "state", s + "\n"); }
    void waitDone() {
        for (int i = 0; i < 500 && !host.done; ++i) std::this_thread::sleep_for(10ms);
        ASSERT_TRUE(host.done);
        host.done = false;
    }
};

TEST_F(ServiceButtonsTest, QueryFromTheUnitFileAndIsActive) {
    platform.manageServices = true;
    FakePage p(2);
    logic->fillPage(p);
    EXPECT_EQ(e.serviceInstalled.load(), 0u);
    EXPECT_EQ(p.texts[1051], "Install");
    EXPECT_FALSE(p.enabled[1052]);
    test::writeFile(units + "pendulark.service", "[Unit]\n");
    state("active");
    logic->onServiceTimer(p);
    EXPECT_EQ(e.serviceInstalled.load(), 1u);
    EXPECT_EQ(e.serviceRunning.load(), 1u);
    EXPECT_EQ(p.texts[1051], "Remove");
    EXPECT_EQ(p.texts[1052], "Stop");
    EXPECT_EQ(p.tooltips[1052], "Stop the Pendulark service");
    EXPECT_TRUE(p.enabled[1052]);
    state("failed");
    logic->onServiceTimer(p);
    EXPECT_EQ(e.serviceRunning.load(), 0u);
    EXPECT_EQ(p.texts[1052], "Run");
}

TEST_F(ServiceButtonsTest, WithoutTheRightEachActionIsAOneShotUnderPkexec) {
    e.canSetTime = 0;
    std::string log = dir.path() + "pkexec.log";
    // Slow, like a password prompt; it records its arguments and installs for real.
    logic->pkexecPath = script("pkexec", "sleep 0.3\necho \"$@\" >> " + log + "\n" +
                                             "[ \"$2\" = --install-service ] && echo '[Unit]' > " + units +
                                             "pendulark.service\nexit 0\n");
    FakePage p(2);
    logic->fillPage(p);
    EXPECT_TRUE(p.locks[1051]);
    EXPECT_TRUE(p.locks[1052]);
    EXPECT_EQ(p.tooltips[1051], "Asks for an administrator's password so Service settings can be changed");
    EXPECT_EQ(p.tooltips[1052], p.tooltips[1051]);
    auto before = steady_clock::now();
    logic->onPageCommand(p, 1051);
    EXPECT_LT(steady_clock::now() - before, 200ms);  // the UI goes on while the prompt is up
    EXPECT_FALSE(p.enabled[1051]);
    EXPECT_FALSE(p.enabled[1052]);
    logic->onPageCommand(p, 1051);  // pressed again meanwhile: nothing
    waitDone();
    logic->serviceActionEnded(p);
    EXPECT_EQ(p.timerStarts, 1);
    logic->onServiceTimer(p);
    EXPECT_EQ(test::readFile(log), e.programDir + "pendulark --install-service\n");
    EXPECT_EQ(p.texts[1051], "Remove");
    EXPECT_TRUE(p.enabled[1051]);
    EXPECT_TRUE(p.enabled[1052]);

    // Declined: pkexec exits 126; the state shown stays as it was.
    logic->pkexecPath = script("pkexec2", "echo \"$@\" >> " + log + "\nexit 126\n");
    logic->onPageCommand(p, 1052);
    waitDone();
    logic->serviceActionEnded(p);
    logic->onServiceTimer(p);
    EXPECT_EQ(p.texts[1052], "Run");
    EXPECT_EQ(p.texts[1051], "Remove");
    EXPECT_NE(test::readFile(log).find("pendulark --start-service\n"), std::string::npos);
}

TEST_F(ServiceButtonsTest, WithTheRightTheEngineActsItself) {
    platform.manageServices = true;
    e.programDir = "/opt/Pendulark/";
    FakePage p(2);
    logic->fillPage(p);
    EXPECT_FALSE(p.locks[1051]);
    EXPECT_EQ(p.tooltips[1051], "Install Pendulark as a service");
    logic->onPageCommand(p, 1051);
    waitDone();
    logic->serviceActionEnded(p);
    logic->onServiceTimer(p);
    EXPECT_NE(test::readFile(units + "pendulark.service").find("ExecStart=\"/opt/Pendulark/pendulark\" /x"),
              std::string::npos);
    EXPECT_EQ(p.texts[1051], "Remove");
    EXPECT_EQ(p.tooltips[1051], "Uninstall the Pendulark service");
}

// The clock's right (setcap cap_sys_time) is not the service's: without the right
// to change the service the buttons still go through pkexec, and a failure says why.
TEST_F(ServiceButtonsTest, TheClocksRightIsNotTheServicesAndAFailureSaysWhy) {
    test::RecordingView view;
    e.view = &view;
    e.canSetTime = 1;
    std::string log = dir.path() + "pkexec.log";
    logic->pkexecPath = script("pkexec", "echo \"$@\" >> " + log + "\n" +
                                             "echo 'pendulark: could not write " + units +
                                             "pendulark.service (root is needed)' >&2\nexit 1\n");
    FakePage p(2);
    logic->fillPage(p);
    EXPECT_TRUE(p.locks[1051]);
    EXPECT_EQ(p.tooltips[1051], e.text(212));
    logic->onPageCommand(p, 1051);
    waitDone();
    EXPECT_EQ(test::readFile(log), e.programDir + "pendulark --install-service\n");
    EXPECT_EQ(view.text(Target::statusLine), "could not write " + units + "pendulark.service (root is needed)");
    logic->serviceActionEnded(p);
    logic->onServiceTimer(p);
    EXPECT_EQ(p.texts[1051], "Install");

    // Declined (126) or pkexec missing its agent (127): no word, as before.
    view.setText(Target::statusLine, "before");
    logic->pkexecPath = script("pkexec2", "echo 'Error executing command as another user' >&2\nexit 126\n");
    logic->onPageCommand(p, 1051);
    waitDone();
    EXPECT_EQ(view.text(Target::statusLine), "before");
    logic->serviceActionEnded(p);

    // With the right, done here: a failure says why too.
    platform.manageServices = true;
    platform.unitDir = dir.path() + "no-such-folder/";
    logic->onServiceTimer(p);
    EXPECT_FALSE(p.locks[1051]);
    logic->onPageCommand(p, 1051);
    waitDone();
    std::string why = view.text(Target::statusLine);
    EXPECT_EQ(why.rfind("could not write " + platform.unitDir + "pendulark.service (", 0), 0u) << why;
    EXPECT_EQ(::geteuid() == 0, why.find("root is needed") == std::string::npos) << why;
}

TEST_F(ServiceButtonsTest, ClosingTheSheetDuringAPromptDoesNotWait) {
    e.canSetTime = 0;
    logic->pkexecPath = script("pkexec", "sleep 1\n");
    FakePage p(2);
    logic->fillPage(p);
    logic->onPageCommand(p, 1052);
    auto before = steady_clock::now();
    logic.reset();
    EXPECT_LT(steady_clock::now() - before, 200ms);
    // The prompt ends later and tells nobody.
    for (int i = 0; i < 300 && platform.programsEnded.load() == 0; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(platform.programsEnded.load(), 1);
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(host.done);
}

}  // namespace
}  // namespace pendulark
