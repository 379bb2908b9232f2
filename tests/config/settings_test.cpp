/*
 * Tests how the settings are stored: an 8-byte header such as SYNC1400 followed by the 500-byte
 * Settings record, 508 bytes in all. Most tests write a file with one engine or with fileWith and
 * read it back with a fresh engine, so nothing can be carried over in memory. The rest cover
 * damaged files, a save that fails half-way, the autostart entry and the service process, which
 * must not save.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "config/settings.h"
#include "support/test_support.h"

namespace pendulark {
namespace {

using test::readFile;
using test::TestEngine;
using test::writeFile;

// Builds a settings file in memory. The header must have at least 8 characters, and a recordBytes
// below 500 gives a file that breaks off inside the record.
std::string fileWith(const char* header, const Settings& s, size_t recordBytes = 500) {
    std::string out(header, 8);
    out.append(reinterpret_cast<const char*>(&s), recordBytes);
    return out;
}

TEST(Settings, DefaultsAndFirstSaveWriteTheWholeRecord) {
    TestEngine t;
    Settings& s = t.e.settings;
    EXPECT_EQ(s.protocol, 2u);
    EXPECT_EQ(s.syncTimeoutSeconds, 15u);
    EXPECT_EQ(s.offsetMultiplier, 1u);
    EXPECT_EQ(s.trayEnabled, 1u);
    EXPECT_EQ(fieldText(s.manualServerA, 32), "129.6.15.28");
    EXPECT_EQ(s.logSyncs + s.logErrors + s.logServer + s.logResponse + s.logCorrection, 5u);
    FileTime now = t.platform.localTime();
    // The date range is moved in the upper 32 bits only; the lower half of both ends stays that of
    // the moment the defaults were made, as the last check of this group shows.
    EXPECT_EQ(upperWord(rangeLow(s)), upperWord(now) - monthBackUnits);
    EXPECT_EQ(upperWord(rangeHigh(s)), upperWord(now) + yearAheadUnits);
    EXPECT_EQ(lowerWord(rangeLow(s)), lowerWord(rangeHigh(s)));

    ASSERT_TRUE(writeSettingsFile(t.e, t.dir.path()));
    std::string bytes = readFile(t.dir.file("zIdod.dat"));
    ASSERT_EQ(bytes.size(), 508u);
    EXPECT_EQ(bytes.substr(0, 8), "SYNC1400");
    EXPECT_EQ(std::memcmp(bytes.data() + 8, &s, 500), 0);
}

TEST(Settings, RoundTripIsByteForByte) {
    TestEngine t;
    Settings& s = t.e.settings;
    s.serverIndex = 7;
    s.reserved0C[1] = 0xAB;  // reserved bytes survive
    s.reserved190[19] = 0xCD;
    setFieldText(s.manualServerB, 32, "10.1.2.3");
    ASSERT_TRUE(writeSettingsFile(t.e, t.dir.path()));
    std::string first = readFile(t.dir.file("zIdod.dat"));
    TestEngine u;
    // The result is the version, the three digits after "SYNC1": 400 for SYNC1400.
    EXPECT_EQ(readSettingsFile(u.e, t.dir.file("zIdod.dat")), 400);
    ASSERT_TRUE(writeSettingsFile(u.e, u.dir.path()));
    EXPECT_EQ(readFile(u.dir.file("zIdod.dat")), first);
}

// Part of the record mirrors live engine state. Loading has to copy it out to the engine and
// saving has to collect it again, without disturbing bytes that did not change.
TEST(Settings, RuntimeAreaSurvivesALoadAndASave) {
    TestEngine t;
    Settings stored = t.e.settings;
    uint32_t force868 = 1, abortRequested = 1;
    uint64_t serverClock = 0x01DC2B3C4D5E6F70ull;
    std::memcpy(stored.runtimeArea, &force868, 4);
    std::memcpy(stored.runtimeArea + 4, &abortRequested, 4);
    std::memcpy(stored.runtimeArea + 8, &serverClock, 8);
    // 34 bytes are the 13 of the name, its zero, the 19 of the junk and the closing zero. Only the
    // name may show up as text, but the junk must come back in the saved file.
    std::memcpy(stored.runtimeArea + 16, "Europe/Berlin\0junk after the text", 34);
    writeFile(t.dir.file("zIdod.dat"), fileWith("SYNC1400", stored));
    TestEngine u;
    ASSERT_EQ(readSettingsFile(u.e, t.dir.file("zIdod.dat")), 400);
    EXPECT_EQ(u.e.op.force868.load(), 1u);
    EXPECT_EQ(u.e.op.abortRequested.load(), 1u);
    EXPECT_EQ(u.e.monitor.serverClock.load(), serverClock);
    EXPECT_EQ(u.e.zone.displayText.get(), "Europe/Berlin");
    ASSERT_TRUE(writeSettingsFile(u.e, u.dir.path()));
    EXPECT_TRUE(readFile(u.dir.file("zIdod.dat")) == readFile(t.dir.file("zIdod.dat")));
    // What the run changed is what the next save writes.
    u.e.op.force868 = 0;
    u.e.zone.displayText.set("Asia/Kolkata");
    ASSERT_TRUE(writeSettingsFile(u.e, u.dir.path()));
    std::string bytes = readFile(u.dir.file("zIdod.dat"));
    // The runtime area starts at 0x1A4 in the record, and 8 more skips the header. The text lies
    // 16 bytes further on, at 0x1B4; 13 bytes are its 12 characters and the zero.
    EXPECT_EQ(bytes[8 + 0x1A4], 0);
    EXPECT_EQ(bytes.substr(8 + 0x1B4, 13), std::string("Asia/Kolkata\0", 13));
}

// A header counts when it is SYNC1, in capitals, and three digits of 300 or more. Version 300
// itself is read, but its date range and offsetMultiplier are replaced by the defaults; other
// headers leave all the defaults in place.
TEST(Settings, VersionRules) {
    TestEngine t;
    Settings stored = t.e.settings;
    stored.syncTimeoutSeconds = 42;
    stored.offsetMultiplier = 2;
    setRangeLow(stored, 111);
    setRangeHigh(stored, 222);
    struct Case {
        const char* header;
        bool read;           // record taken from the file
        bool rangeReset;     // version 300 upgrade
    } cases[] = {
        {"SYNC1400", true, false}, {"SYNC1450", true, false}, {"SYNC1999", true, false},
        {"SYNC1300", true, true},  {"SYNC1200", false, false}, {"SYNC1299", false, false},
        {"SYNC2400", false, false}, {"sYNC1400", false, false}, {"SYNC14a0", false, false},
        {"SYNC1 40", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        writeFile(t.dir.file("zIdod.dat"), fileWith(c.header, stored));
        TestEngine u;
        readSettingsFile(u.e, t.dir.file("zIdod.dat"));
        const Settings& s = u.e.settings;
        EXPECT_EQ(s.syncTimeoutSeconds, c.read ? 42u : 15u);
        // The file holds 2, so a 1 shows that the default was kept or put back.
        EXPECT_EQ(s.offsetMultiplier, c.read && !c.rangeReset ? 2u : 1u);
        bool rangeFromFile = rangeLow(s) == 111 && rangeHigh(s) == 222;
        EXPECT_EQ(rangeFromFile, c.read && !c.rangeReset);
    }
}

TEST(Settings, BadFilesGiveWhatCouldBeReadOrDefaults) {
    TestEngine t;
    Settings stored = t.e.settings;
    stored.syncTimeoutSeconds = 42;
    std::string path = t.dir.file("zIdod.dat");

    // A record that breaks off is still used: the fields within the 100 bytes come from the file,
    // and the later ones become zero instead of their defaults.
    writeFile(path, fileWith("SYNC1400", stored, 100));  // short record
    {
        TestEngine u;
        readSettingsFile(u.e, path);
        EXPECT_EQ(u.e.settings.serverIndex, stored.serverIndex);
        EXPECT_EQ(u.e.settings.syncTimeoutSeconds, 0u);  // beyond the 100 bytes read
    }
    for (std::string bytes : {std::string(), std::string("SYN"), std::string(10u << 20, '\x5a'),
                              std::string("SYNC1400") + std::string(10u << 20, '\x01')}) {
        writeFile(path, bytes);
        TestEngine u;
        readSettingsFile(u.e, path);  // never crashes; big files read only 500 bytes
        // Only the last case has a valid header. Its record is all 0x01 bytes, so the four-byte
        // protocol reads 0x01010101; the other three keep the default of 2.
        uint32_t expected = bytes.size() > 8 && bytes[0] == 'S' ? 0x01010101u : 2u;
        EXPECT_EQ(u.e.settings.protocol, expected);
    }
    ::unlink(path.c_str());
    ::mkdir(path.c_str(), 0755);  // a folder where the file should be
    TestEngine u;
    // A file that cannot be read gives -1 and leaves the defaults, and a save cannot replace the
    // folder either.
    EXPECT_EQ(readSettingsFile(u.e, path), -1);
    EXPECT_EQ(u.e.settings.syncTimeoutSeconds, 15u);
    EXPECT_FALSE(writeSettingsFile(u.e, t.dir.path()));
}

TEST(Settings, ResetDateRangeUsesTheHighWord) {
    TestEngine t;
    // With the clock held still, the reset and the expected values work from the same instant.
    t.platform.manualClock = true;
    // Local time is UTC + the zone offset; pick an instant and read back the local value.
    t.platform.fixedTime = makeFileTime(0x12345678u, 30000000u);
    FileTime local = t.platform.localTime();
    resetDateRange(t.e);
    // The lower word is taken over unchanged, and the month and the year are added to or taken
    // from the upper word alone.
    EXPECT_EQ(rangeLow(t.e.settings), makeFileTime(lowerWord(local), upperWord(local) - monthBackUnits));
    EXPECT_EQ(rangeHigh(t.e.settings), makeFileTime(lowerWord(local), upperWord(local) + yearAheadUnits));
}

TEST(Settings, FailedSaveLeavesTheOldFileIntact) {
    TestEngine t;
    ASSERT_TRUE(writeSettingsFile(t.e, t.dir.path()));
    std::string before = readFile(t.dir.file("zIdod.dat"));
    t.e.settings.serverIndex = 9;
    // A file size limit makes the write stop half-way, as a full disk would.
    struct rlimit old {};
    ::getrlimit(RLIMIT_FSIZE, &old);
    struct rlimit small = old;
    // 100 bytes is less than the 508 of the file, so the save cannot finish.
    small.rlim_cur = 100;
    // The signal sent on passing the limit would end the process by default. Ignored, it turns
    // into an ordinary write error that the save can report.
    auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
    ::setrlimit(RLIMIT_FSIZE, &small);
    // The result is kept until the limit and the handler are restored, so the checks and the
    // test's own output do not run under the limit.
    bool written = writeSettingsFile(t.e, t.dir.path());
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(written);
    EXPECT_EQ(readFile(t.dir.file("zIdod.dat")), before);
    int others = 0;  // and no temporary file is left behind
    for (auto& ent : std::filesystem::directory_iterator(t.dir.path()))
        if (ent.path().filename() != "zIdod.dat") ++others;
    EXPECT_EQ(others, 0);
}

// windowsStartAction picks the entry: 2 starts the program with /q, 1 starts it without, and 0
// removes the file. The three steps run on the same entry, so they also show that an existing file
// is rewritten.
TEST(Settings, AutostartEntryWrittenQuotedAndRemoved) {
    TestEngine t;
    test::TempDir home;
    ::setenv("XDG_CONFIG_HOME", home.path().c_str(), 1);
    std::string entry = home.file("autostart/pendulark.desktop");
    t.e.settings.windowsStartAction = 2;
    writeAutostartEntry(t.e);
    std::string text = readFile(entry);
    EXPECT_NE(text.find("Exec=\"" + Platform::selfExecutable() + "\" /q\n"), std::string::npos) << text;
    t.e.settings.windowsStartAction = 1;
    writeAutostartEntry(t.e);
    EXPECT_EQ(readFile(entry).find(" /q"), std::string::npos);
    t.e.settings.windowsStartAction = 0;
    writeAutostartEntry(t.e);
    EXPECT_FALSE(test::exists(entry));
    ::unsetenv("XDG_CONFIG_HOME");
}

TEST(Settings, ServiceProcessNeverSaves) {
    TestEngine t;
    test::TempDir home;
    ::setenv("XDG_CONFIG_HOME", home.path().c_str(), 1);
    t.e.service.hosted = 1;
    saveSettings(t.e);
    EXPECT_FALSE(test::exists(t.dir.file("zIdod.dat")));
    // The same engine saves once the flag is cleared, so it was the flag alone that held the first
    // save back.
    t.e.service.hosted = 0;
    saveSettings(t.e);
    EXPECT_TRUE(test::exists(t.dir.file("zIdod.dat")));
    ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace pendulark
