/*
 * Follows a zone from the bytes of a TZif file to the lock's decision. The first test works on
 * crafted bytes and rule texts alone. The ZoneTree tests point the platform at a private folder
 * with copies of real zone files, then change the system's zone by relinking localtime and calling
 * checkTimeZone. The order of calls matters there: a check stores the linked zone in the settings,
 * and with the lock on a later check compares the link with what was stored. The host must have
 * its own /usr/share/zoneinfo.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <unistd.h>

#include "timeproto/tzif.h"
#include "support/test_support.h"
#include "sync/zonelock.h"

namespace pendulark {
namespace {

namespace fs = std::filesystem;

// A header is 4 + 1 + 39 = 44 bytes, and its zero counts mean that no data block follows. Version
// '\0' ends there, as the first format has no footer. Otherwise a second header comes next, then
// the footer between two newlines, so the 26-character CET rule gives 44 + 44 + 28 = 116 bytes.
std::string craftedTzif(char version, const std::string& footer) {
    std::string header = std::string("TZif") + version + std::string(39, '\0');
    std::string out = header;
    if (version != '\0') out += header + "\n" + footer + "\n";
    return out;
}

TEST(ZoneFiles, FooterAndRuleParsing) {
    std::string rule;
    EXPECT_TRUE(tzifFooter(craftedTzif('2', "CET-1CEST,M3.5.0,M10.5.0/3"), rule));
    EXPECT_EQ(rule, "CET-1CEST,M3.5.0,M10.5.0/3");
    // No footer can come from a bare first-format header, five bytes, plain text, or a file cut at
    // byte 60, inside its second header.
    for (const std::string& bad : {craftedTzif('\0', ""), std::string("TZif2"), std::string("not a zone file"),
                                   craftedTzif('2', "CET-1CEST,M3.5.0,M10.5.0/3").substr(0, 60)})
        EXPECT_FALSE(tzifFooter(bad, rule)) << bad.size();

    TimeZoneInformation tz;
    ASSERT_TRUE(parsePosixRule("CET-1CEST,M3.5.0,M10.5.0/3", tz));
    // Bias is the minutes to add to local time to reach UTC, so zones east of Greenwich are
    // negative, with the same sign as in the POSIX text.
    EXPECT_EQ(tz.bias, -60);
    // Added on top of bias: -60 + -60 puts summer time two hours ahead of UTC.
    EXPECT_EQ(tz.daylightBias, -60);
    EXPECT_EQ(zoneName(tz.standardName), "CET");
    EXPECT_EQ(zoneName(tz.daylightName), "CEST");
    EXPECT_EQ(tz.daylightDate.month, 3);
    // Holds the week of the month, not a date; 5 means the last one.
    EXPECT_EQ(tz.daylightDate.day, 5);
    // The March part of the rule names no time, so the POSIX default of 02:00 applies; October's
    // "/3" sets its own.
    EXPECT_EQ(tz.daylightDate.hour, 2);
    EXPECT_EQ(tz.standardDate.month, 10);
    EXPECT_EQ(tz.standardDate.hour, 3);
    // Angle brackets let a name hold digits and signs. The offset is 5 * 60 + 30 = 330 minutes,
    // and month 0 marks a zone without changes.
    ASSERT_TRUE(parsePosixRule("<+0530>-5:30", tz));
    EXPECT_EQ(tz.bias, -330);
    EXPECT_EQ(tz.standardDate.month, 0);
    EXPECT_EQ(tz.daylightDate.month, 0);
    // Day-of-year rules are refused in both spellings, with J and without. So are a summer name
    // without dates, a name without an offset, month 13 and an unclosed bracket.
    for (const char* bad : {"CET-1CEST,J60,J300", "CET-1CEST,60,300", "CET-1CEST", "", "X", "CET-1CEST,M13.1.0,M1.1.0",
                            "<unterminated-1"})
        EXPECT_FALSE(parsePosixRule(bad, tz)) << bad;
}

// A zone tree in a temporary folder: zoneinfo/ with real files, etc/localtime.
struct ZoneTree : ::testing::Test {
    test::TestEngine t;
    // Must stay below t: members are initialized in order of declaration, and this reference binds
    // into t.
    Engine& e = t.e;
    test::RecordingView view;
    std::string zoneinfo, localtime;
    std::string oldTz;
    // Tells an unset TZ from one set to an empty string, which oldTz alone could not.
    bool hadTz = false;

    ZoneTree() {
        if (const char* tz = std::getenv("TZ")) {
            hadTz = true;
            // Copied now, because the pointer from getenv need not outlive the unsetenv below.
            oldTz = tz;
        }
        ::unsetenv("TZ");
        // The closing slash is needed: zone names are appended directly, and linked() cuts off
        // exactly this many characters.
        zoneinfo = t.dir.path() + "zoneinfo/";
        for (const char* z : {"Europe/Berlin", "Europe/Paris", "America/New_York", "Asia/Kolkata", "UTC"}) {
            fs::create_directories(fs::path(zoneinfo + z).parent_path());
            fs::copy_file(std::string("/usr/share/zoneinfo/") + z, zoneinfo + z);
        }
        fs::create_directories(t.dir.path() + "etc");
        localtime = t.dir.path() + "etc/localtime";
        t.platform.paths.zoneinfoDir = zoneinfo;
        t.platform.paths.localtimePath = localtime;
        t.platform.paths.timezonePath = t.dir.path() + "etc/timezone";
        t.platform.realZoneSetter = true;
        e.view = &view;
        // Comes last, since linkTo needs both path strings and the etc folder.
        linkTo("Europe/Berlin");
    }
    ~ZoneTree() override {
        // The tests change TZ for the whole process, so it goes back to its former state, and
        // tzset makes the C library take that up.
        if (hadTz) ::setenv("TZ", oldTz.c_str(), 1);
        else ::unsetenv("TZ");
        ::tzset();
    }
    // Removes the old entry first, because a symlink cannot be created over an existing name. It
    // makes no difference whether that entry is a link, a plain file or absent.
    void linkTo(const std::string& zone) {
        ::unlink(localtime.c_str());
        fs::create_symlink(zoneinfo + zone, localtime);
    }
    // Works only while localtime is a symlink; read_symlink throws on a plain file.
    std::string linked() { return fs::read_symlink(localtime).string().substr(zoneinfo.size()); }
};

TEST_F(ZoneTree, ReadsTheRealZones) {
    struct Case {
        const char* zone;
        int bias;
        const char* standard;
        // Month in which summer time starts, 0 where the clocks never change.
        int dstMonth;
    } cases[] = {{"Europe/Berlin", -60, "CET", 3}, {"America/New_York", 300, "EST", 3},
                 {"Asia/Kolkata", -330, "IST", 0}, {"UTC", 0, "UTC", 0}};
    for (const Case& c : cases) {
        linkTo(c.zone);
        TimeZoneInformation tz;
        std::string name;
        ASSERT_TRUE(t.platform.readTimeZone(tz, name)) << c.zone;
        EXPECT_EQ(name, c.zone);
        EXPECT_EQ(tz.bias, c.bias);
        EXPECT_EQ(zoneName(tz.standardName), c.standard);
        EXPECT_EQ(tz.daylightDate.month, c.dstMonth);
    }
}

TEST_F(ZoneTree, PhaseAndTitleAtAFixedInstant) {
    t.platform.manualClock = true;
    // The third field is the weekday, left at 0; the 15 after it is the day.
    SystemTime winter{2026, 1, 0, 15, 12, 0, 0, 0}, summer{2026, 7, 0, 15, 12, 0, 0, 0};
    t.platform.fixedTime = fileTimeFromSystemTime(winter);
    checkTimeZone(e);
    EXPECT_EQ(e.zone.phase.load(), 0u);
    EXPECT_EQ(view.title(), "Pendulark 1.4 - CET");
    t.platform.fixedTime = fileTimeFromSystemTime(summer);
    checkTimeZone(e);
    EXPECT_EQ(e.zone.phase.load(), 1u);
    EXPECT_EQ(view.title(), "Pendulark 1.4 - CEST");
    EXPECT_EQ(e.zone.displayText.get(), "Europe/Berlin");
    e.service.hosted = 1;  // the service has no window: its title goes nowhere
    e.view = &e.noWindow;
    // A marker: if the check still reached this view, the title would be the CEST one again.
    view.setTitle("unchanged");
    checkTimeZone(e);
    EXPECT_EQ(view.title(), "unchanged");
}

// A process's own TZ (a terminal's, a script's) is not the system's zone: the lock
// neither stores it nor "restores" the system's zone away from it.
TEST_F(ZoneTree, TzOfTheProcessIsNotTheSystemsZone) {
    t.platform.manualClock = true;
    t.platform.fixedTime = fileTimeFromSystemTime(SystemTime{2026, 7, 0, 15, 12, 0, 0, 0});
    // Locked before anything was stored, so this first check has to fill the record from the zone
    // file: -60, where the process's TZ would give 300.
    e.settings.lockTimeZone = 1;
    ::setenv("TZ", "America/New_York", 1);
    ::tzset();
    checkTimeZone(e);  // the first start under that TZ
    EXPECT_EQ(e.settings.lockedTimeZone.bias, -60);
    EXPECT_EQ(e.zone.displayText.get(), "Europe/Berlin");
    EXPECT_EQ(e.zone.phase.load(), 1u);
    EXPECT_EQ(view.title(), "Pendulark 1.4 - CEST");
    ::setenv("TZ", (zoneinfo + "Asia/Kolkata").c_str(), 1);
    ::tzset();
    checkTimeZone(e);  // the next start, under another TZ
    EXPECT_EQ(linked(), "Europe/Berlin");
    EXPECT_FALSE(test::exists(t.platform.paths.timezonePath));
    EXPECT_FALSE(test::exists(t.dir.file("dLog.txt")));  // nothing was "restored"
    TimeZoneInformation tz;
    std::string name;
    ASSERT_TRUE(t.platform.readTimeZone(tz, name));
    EXPECT_EQ(name, "Europe/Berlin");
    // The wall clock too: Berlin's summer time, not New York's or Kolkata's.
    EXPECT_EQ(t.platform.localTime(), t.platform.fixedTime.load() + 2 * 3600 * unitsPerSecond);
}

// The local wall clock and the phase from the zone file itself, at instants
// around the changes, in both hemispheres and beyond the last transition.
TEST_F(ZoneTree, OffsetsFromTheZoneFile) {
    // Offsets are seconds east of UTC, the opposite sign to bias: New York's winter is -18000 here
    // and 300 there.
    struct Case {
        const char* zone;
        SystemTime utc;
        long offset;
        bool daylight;
    } cases[] = {
        {"Europe/Berlin", {2026, 3, 0, 29, 0, 59, 59, 0}, 3600, false},  // 01:00 UTC: the change
        {"Europe/Berlin", {2026, 3, 0, 29, 1, 0, 0, 0}, 7200, true},
        {"Europe/Berlin", {2026, 10, 0, 25, 0, 59, 59, 0}, 7200, true},
        {"Europe/Berlin", {2026, 10, 0, 25, 1, 0, 0, 0}, 3600, false},
        {"Europe/Berlin", {2099, 7, 0, 1, 12, 0, 0, 0}, 7200, true},  // past the table: the rule
        {"Europe/Berlin", {2099, 12, 0, 31, 23, 0, 0, 0}, 3600, false},
        {"Europe/Berlin", {1975, 7, 0, 1, 12, 0, 0, 0}, 3600, false},  // no summer time then
        {"America/New_York", {2026, 3, 0, 8, 6, 59, 59, 0}, -18000, false},
        {"America/New_York", {2026, 3, 0, 8, 7, 0, 0, 0}, -14400, true},
        {"Asia/Kolkata", {2026, 7, 0, 1, 0, 0, 0, 0}, 19800, false},
        {"UTC", {2026, 7, 0, 1, 0, 0, 0, 0}, 0, false},
        {"Australia/Sydney", {2026, 1, 0, 1, 0, 0, 0, 0}, 39600, true},
        {"Australia/Sydney", {2026, 7, 0, 1, 0, 0, 0, 0}, 36000, false},
        {"Australia/Sydney", {2099, 12, 0, 31, 23, 0, 0, 0}, 39600, true},
        {"Australia/Sydney", {2099, 6, 0, 30, 23, 0, 0, 0}, 36000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.utc.year) + "-" + std::to_string(c.utc.month));
        // Read from the host's database, not the tree, which has no copy of Sydney.
        std::string bytes = test::readFile(std::string("/usr/share/zoneinfo/") + c.zone);
        // Both results start out wrong for every case, so one that is never written fails the
        // test.
        long offset = 1;
        bool daylight = !c.daylight;
        FileTime f = fileTimeFromSystemTime(c.utc);
        // Turns file time into Unix seconds: shift to the 1970 epoch, then divide by the units in
        // a second.
        ASSERT_TRUE(zoneOffsetAt(bytes, static_cast<int64_t>((f - epoch1970Offset) / unitsPerSecond), offset, daylight));
        EXPECT_EQ(offset, c.offset);
        EXPECT_EQ(daylight, c.daylight);
    }
    long offset;
    bool daylight;
    // The last one is well formed but has neither transitions nor a rule, so nothing in it gives
    // an offset.
    for (const std::string& bad : {std::string(), std::string("TZif2garbage"), craftedTzif('2', "")})
        EXPECT_FALSE(zoneOffsetAt(bad, 0, offset, daylight));
    ::unlink(localtime.c_str());  // no zone at all: UTC, never the process's TZ
    ::setenv("TZ", "Asia/Kolkata", 1);
    EXPECT_EQ(t.platform.toLocal(epoch1970Offset + 1000), epoch1970Offset + 1000);
    EXPECT_EQ(t.platform.daylightNow(), 0);
}

TEST_F(ZoneTree, LockRestoresAnotherOffset) {
    checkTimeZone(e);  // adopts Berlin
    e.settings.lockTimeZone = 1;
    // New York's 300 differs from the stored -60, which makes the next check put Berlin back.
    linkTo("America/New_York");
    checkTimeZone(e);
    EXPECT_EQ(linked(), "Europe/Berlin");  // the saved zone, by its name
    // A restore writes the name here as well as relinking localtime.
    EXPECT_EQ(test::readFile(t.platform.paths.timezonePath), "Europe/Berlin\n");
    EXPECT_EQ(test::logMessages(t.dir.file("dLog.txt")), std::vector<std::string>{"Time Zone Restored"});
    EXPECT_EQ(e.settings.lockedTimeZone.bias, -60);
}

TEST_F(ZoneTree, LockKeepsASameOffsetZoneAndAdoptsIt) {
    checkTimeZone(e);
    e.settings.lockTimeZone = 1;
    // Paris shares Berlin's offset and change dates, so there is nothing to restore; only the name
    // moves on.
    linkTo("Europe/Paris");
    checkTimeZone(e);
    EXPECT_EQ(linked(), "Europe/Paris");
    EXPECT_FALSE(test::exists(t.dir.file("dLog.txt")));
    EXPECT_EQ(e.zone.displayText.get(), "Europe/Paris");
}

TEST_F(ZoneTree, LockOffMirrorsTheSystem) {
    linkTo("Asia/Kolkata");
    checkTimeZone(e);
    EXPECT_EQ(e.settings.lockedTimeZone.bias, -330);
    EXPECT_EQ(view.title(), "Pendulark 1.4 - IST");
    // Holds on whatever day the test runs, as Kolkata has no summer time.
    EXPECT_EQ(e.zone.phase.load(), 0u);
}

TEST_F(ZoneTree, BadZoneFilesEndTheCheckAfterTheLock) {
    checkTimeZone(e);
    std::string title = view.title();
    for (const std::string& bytes : {std::string("TZif2garbage"), std::string("hello"), craftedTzif('\0', ""),
                                     craftedTzif('2', "CET-1CEST,J60,J300")}) {
        ::unlink(localtime.c_str());
        // The link was removed first; otherwise this would write through it into the tree's copy
        // of the zone.
        test::writeFile(localtime, bytes);
        TimeZoneInformation before = e.settings.lockedTimeZone;
        checkTimeZone(e);
        EXPECT_EQ(view.title(), title);
        EXPECT_TRUE(sameZoneRule(before, e.settings.lockedTimeZone));
    }
}

TEST_F(ZoneTree, DamagedRecordMatchesNoZone) {
    TimeZoneInformation junk;
    std::memset(static_cast<void*>(&junk), 0x7f, sizeof junk);  // unterminated names, rules out of range
    // The name fills its array with no terminator, so the length stops at the array's 32
    // characters.
    EXPECT_EQ(zoneName(junk.standardName).size(), 32u);
    EXPECT_FALSE(t.platform.setTimeZone(junk, "../../etc/passwd"));
    EXPECT_EQ(linked(), "Europe/Berlin");
    e.settings.lockedTimeZone = junk;
    e.settings.lockTimeZone = 1;
    e.zone.displayText.set("../../../etc/shadow");
    checkTimeZone(e);  // the restore fails cleanly, then the system's zone is adopted
    EXPECT_EQ(linked(), "Europe/Berlin");
    // Berlin's value shows that the junk record was replaced.
    EXPECT_EQ(e.settings.lockedTimeZone.bias, -60);
}

}  // namespace
}  // namespace pendulark
