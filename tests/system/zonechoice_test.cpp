// Which database entry a locked zone is put back as, on a zone tree of the test's own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

#include "config/settings.h"
#include "support/test_support.h"
#include "sync/zonelock.h"

namespace pendulark {
namespace {

namespace fs = std::filesystem;

struct ZoneChoice : ::testing::Test {
    test::TestEngine t;
    Engine& e = t.e;
    std::string zoneinfo, localtime;
    std::map<std::string, std::string> savedEnv;

    ZoneChoice() {
        for (const char* v : {"TZ", "LC_ALL", "LC_TIME", "LANG"}) {
            if (const char* x = std::getenv(v)) savedEnv[v] = x;
            ::unsetenv(v);
        }
        zoneinfo = t.dir.path() + "zoneinfo/";
        // Same rule as Berlin: Ceuta (listed, first in the alphabet), Paris, the alias
        // CET, Longyearbyen (an unlisted copy of Berlin's file); and another offset.
        for (const char* z : {"Europe/Berlin", "Europe/Paris", "Africa/Ceuta", "CET", "America/New_York"}) {
            fs::create_directories(fs::path(zoneinfo + z).parent_path());
            fs::copy_file(std::string("/usr/share/zoneinfo/") + z, zoneinfo + z);
        }
        fs::create_directories(zoneinfo + "Arctic");
        fs::copy_file(zoneinfo + "Europe/Berlin", zoneinfo + "Arctic/Longyearbyen");
        test::writeFile(zoneinfo + "zone1970.tab",
                        "# comment\nES\t+3553-00519\tAfrica/Ceuta\tCeuta, Melilla\n"
                        "DE,DK,NO,SE,SJ\t+5230+01322\tEurope/Berlin\tmost of Germany\n"
                        "FR,MC\t+4852+00220\tEurope/Paris\n"
                        "US\t+404251-0740023\tAmerica/New_York\tEastern (most areas)\n");
        test::writeFile(zoneinfo + "zone.tab", "DE\t+5230+01322\tEurope/Berlin\tmost of Germany\n"
                                               "ES\t+3553-00519\tAfrica/Ceuta\tCeuta, Melilla\n"
                                               "FR\t+4852+00220\tEurope/Paris\n");
        fs::create_directories(t.dir.path() + "etc");
        localtime = t.dir.path() + "etc/localtime";
        t.platform.paths.zoneinfoDir = zoneinfo;
        t.platform.paths.localtimePath = localtime;
        t.platform.paths.timezonePath = t.dir.path() + "etc/timezone";
        t.platform.realZoneSetter = true;
    }
    ~ZoneChoice() override {
        for (const char* v : {"TZ", "LC_ALL", "LC_TIME", "LANG"}) {
            if (savedEnv.count(v)) ::setenv(v, savedEnv[v].c_str(), 1);
            else ::unsetenv(v);
        }
        ::tzset();
    }
    void linkTo(const std::string& zone) {
        ::unlink(localtime.c_str());
        fs::create_symlink(zoneinfo + zone, localtime);
    }
    void copyOf(const std::string& zone) {
        ::unlink(localtime.c_str());
        fs::copy_file(zoneinfo + zone, localtime);
    }
    std::string linked() { return fs::read_symlink(localtime).string().substr(zoneinfo.size()); }
    TimeZoneInformation rule(const std::string& zone) {
        linkTo(zone);
        TimeZoneInformation tz;
        std::string name;
        EXPECT_TRUE(t.platform.readTimeZone(tz, name));
        return tz;
    }
};

TEST_F(ZoneChoice, CopiedLocaltimeIsNamedByItsDatabaseFile) {
    copyOf("Europe/Berlin");  // Longyearbyen has the same bytes, but is not listed
    TimeZoneInformation tz;
    std::string name;
    ASSERT_TRUE(t.platform.readTimeZone(tz, name));
    EXPECT_EQ(name, "Europe/Berlin");
    test::writeFile(t.platform.paths.timezonePath, "Arctic/Longyearbyen\n");  // the system's own word wins
    ASSERT_TRUE(t.platform.readTimeZone(tz, name));
    EXPECT_EQ(name, "Arctic/Longyearbyen");
    copyOf("America/New_York");  // a stale /etc/timezone names a file with other bytes
    ASSERT_TRUE(t.platform.readTimeZone(tz, name));
    EXPECT_EQ(name, "America/New_York");
}

// The lock taken on a copied /etc/localtime keeps its name, through a save and a
// new start, and the restore puts back that zone, not the first one of its rule.
TEST_F(ZoneChoice, LockTakenOnACopiedZoneRestoresThatZone) {
    copyOf("Europe/Berlin");
    checkTimeZone(e);
    EXPECT_EQ(e.zone.displayText.get(), "Europe/Berlin");
    e.settings.lockTimeZone = 1;
    ASSERT_TRUE(writeSettingsFile(e, t.dir.path()));

    test::TestEngine next;
    next.platform.paths.zoneinfoDir = zoneinfo;
    next.platform.paths.localtimePath = localtime;
    next.platform.paths.timezonePath = t.platform.paths.timezonePath;
    next.platform.realZoneSetter = true;
    ASSERT_EQ(readSettingsFile(next.e, t.dir.file("zIdod.dat")), 400);
    linkTo("America/New_York");  // changed while the program was not running
    checkTimeZone(next.e);
    EXPECT_EQ(linked(), "Europe/Berlin");
}

TEST_F(ZoneChoice, WithoutAStoredNameTheRuleOfChoiceHolds) {
    TimeZoneInformation berlin = rule("Europe/Berlin");
    struct Case {
        const char* storedName;
        const char* current;     // the zone in force now
        const char* etcTimezone; // or empty
        const char* lang;        // or empty
        const char* expected;
    } cases[] = {
        {"Europe/Paris", "America/New_York", "", "", "Europe/Paris"},         // the stored name
        {"Europe/Nowhere", "America/New_York", "", "de_DE.UTF-8", "Europe/Berlin"},  // unusable name: country
        {"", "Europe/Paris", "", "", "Europe/Paris"},                         // the zone in force fits
        {"", "America/New_York", "Europe/Paris", "", "Europe/Paris"},         // /etc/timezone
        {"", "America/New_York", "America/New_York", "fr_FR.UTF-8", "Europe/Paris"},  // the user's country
        {"", "America/New_York", "", "de_DE.UTF-8", "Europe/Berlin"},
        {"", "America/New_York", "", "en_US.UTF-8", "Africa/Ceuta"},  // no zone of that country fits
        {"", "America/New_York", "", "C.UTF-8", "Africa/Ceuta"},      // first listed: never CET or Longyearbyen
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.storedName) + "|" + c.current + "|" + c.etcTimezone + "|" + c.lang);
        linkTo(c.current);
        ::unlink(t.platform.paths.timezonePath.c_str());
        if (*c.etcTimezone) test::writeFile(t.platform.paths.timezonePath, std::string(c.etcTimezone) + "\n");
        if (*c.lang) ::setenv("LANG", c.lang, 1);
        else ::unsetenv("LANG");
        ASSERT_TRUE(t.platform.setTimeZone(berlin, c.storedName));
        EXPECT_EQ(linked(), c.expected);
    }
    // An offset that no listed city has: an alias is better than nothing.
    fs::remove(zoneinfo + "zone1970.tab");
    fs::remove(zoneinfo + "zone.tab");
    for (const char* z : {"Europe/Berlin", "Europe/Paris", "Africa/Ceuta", "Arctic/Longyearbyen"}) fs::remove(zoneinfo + z);
    linkTo("America/New_York");
    ASSERT_TRUE(t.platform.setTimeZone(berlin, ""));
    EXPECT_EQ(linked(), "CET");
}

}  // namespace
}  // namespace pendulark
