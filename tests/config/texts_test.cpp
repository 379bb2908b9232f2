#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>

#include "platform/files.h"
#include "config/log.h"
#include "config/resources.h"
#include "config/serverlist.h"
#include "config/slots.h"
#include "config/strings.h"
#include "support/test_support.h"
#include "ui/ids.h"

namespace pendulark {
namespace {

using test::readFile;
using test::FakeEngine;
using test::writeFile;

std::string lines(int count, const std::string& text = "ab") {
    std::string out;
    for (int i = 0; i < count; ++i) out += text + "\r\n";
    return out;
}

TEST(StringTable, LineRules) {
    std::vector<std::string> slots;
    // 212 short lines, one of 69 characters, then the next line lands on 214.
    std::string file = lines(212) + std::string(69, 'x') + "\r\n" + "next\r\n";
    EXPECT_EQ(parseStringTable(file, 250, slots), 215);
    EXPECT_EQ(slots[212], std::string(69, 'x'));
    EXPECT_EQ(slots[213], "");
    EXPECT_EQ(slots[214], "next");

    // A 50-character line takes one slot and ends where its line ended.
    EXPECT_EQ(parseStringTable(std::string(50, 'y') + "\r\nz1\r\n", 250, slots), 2);
    EXPECT_EQ(slots[0], std::string(50, 'y'));
    EXPECT_EQ(slots[1], "z1");

    // "#" anywhere and one-character lines take no slot; LF is ignored; CR alone ends lines.
    EXPECT_EQ(parseStringTable("a#bc\r\nx\r\n\r\n\nab\n\rcd\rtail", 250, slots), 2);
    EXPECT_EQ(slots[0], "ab");
    EXPECT_EQ(slots[1], "cd");

    // Counting stops after slot 250; exactly 250 slots is enough.
    EXPECT_EQ(parseStringTable(lines(300), 250, slots), 251);
    EXPECT_EQ(parseStringTable(lines(250), 250, slots), 250);
    EXPECT_EQ(slots[250], "");
    EXPECT_EQ(parseStringTable(std::string(300, 'a') + "\n", 250, slots), 0);  // LF-only: one unfinished line

    // A 100,000-character line is kept as its first 599 characters.
    EXPECT_EQ(parseStringTable(std::string(100000, 'q') + "\r\n" + "ok\r\n", 250, slots), 13);
    EXPECT_EQ(slots[0].size(), 599u);
    EXPECT_EQ(slots[12], "ok");
}

TEST(StringTable, DefaultTableFillsEverySlot) {
    std::vector<std::string> slots;
    EXPECT_EQ(parseStringTable(std::string(defaultStringsFile()), 250, slots), 251);
    EXPECT_EQ(slots[0], "Check");
    EXPECT_EQ(slots[79], "Unable to sync from");
    EXPECT_EQ(slots[100], " until AutoSync");
    EXPECT_EQ(slots[110], "Server Pendularked ");
    EXPECT_EQ(slots[196], "HH' 'mm' 'ss");
    EXPECT_EQ(slots[212], "Asks for an administrator's password so Service settings can be changed");
    EXPECT_EQ(slots[213], "");
    EXPECT_EQ(slots[248], "Asks for an administrator's password so the time can be set");
    EXPECT_EQ(slots[250], "END OF NEEDED STUFF");
    // Later texts in slots that were "BLANK" fillers.
    EXPECT_EQ(slots[slot::agreeCaption], "Servers must agree");
    EXPECT_EQ(slots[slot::serverDropped], "Dropped, it disagrees with the others: ");
    std::string file(defaultStringsFile());
    EXPECT_EQ(file.substr(file.size() - 18 * 6), lines(18, "aaaa"));
}

// The desktop's words, and real texts where the table had fillers; each keeps the
// slots its old text took, so every later slot keeps its number.
TEST(StringTable, DefaultsSpeakOfThisDesktop) {
    std::vector<std::string> slots;
    ASSERT_EQ(parseStringTable(std::string(defaultStringsFile()), 250, slots), 251);
    const struct {
        int slot, width;  // width: slots the text may take
        const char* text;
    } cases[] = {
        {21, 1, "Time Zone"},
        {71, 1, "At log-in"},
        {125, 1, "Shows the version, folders and diagnostics"},
        {212, 2, "Asks for an administrator's password so Service settings can be changed"},
        {220, 2, "What Pendulark will do, if anything, when you log in"},
        {248, 2, "Asks for an administrator's password so the time can be set"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(slots[c.slot], c.text);
        EXPECT_LE(slots[c.slot].size(), 50u * c.width) << c.slot;
        if (c.width == 2) {
            EXPECT_EQ(slots[c.slot + 1], "") << c.slot;
        }
    }
    std::string file(defaultStringsFile());
    for (const char* gone : {"Windows", "BLANK\r\nLock this", "Runs Pendulark as an administrator"})
        EXPECT_EQ(file.find(gone), std::string::npos) << gone;
}

TEST(StringTable, AFileOnDiskIsNeverRewritten) {
    FakeEngine t;
    // An older table, with the words it had then: it stays as the user has it.
    std::string old = lines(71, "older") + "On Windows start\r\n" + lines(179, "older");
    writeFile(t.dir.file("Strings.txt"), old);
    EXPECT_EQ(loadStringTable(t.e, "Strings.txt", 250), 251);
    EXPECT_EQ(t.e.text(71), "On Windows start");
    EXPECT_EQ(readFile(t.dir.file("Strings.txt")), old);
}

// An older Strings.txt on disk still has the fillers there: the built-in texts
// stand in; a translation of them is kept.
TEST(StringTable, LaterSlotsStillBlankGetTheBuiltInText) {
    FakeEngine t;
    std::vector<std::string> slots;
    parseStringTable(std::string(defaultStringsFile()), 250, slots);
    std::string file;
    for (int i = 0; i <= 250; ++i) {
        if (slots[i].empty()) continue;  // a continuation slot
        std::string text = slots[i];
        if (i == slot::agreeCaption || i == slot::serversDisagree || i == slot::serverDropped ||
            i == slot::tooFewAnswered)
            text = "BLANK";
        if (i == slot::agreeTip) text = "Trois serveurs, la majorite";
        file += text + "\r\n";
    }
    writeFile(t.dir.file("Strings.txt"), file);
    EXPECT_EQ(loadStringTable(t.e, "Strings.txt", 250), 251);
    EXPECT_EQ(t.e.text(slot::agreeCaption), "Servers must agree");
    EXPECT_EQ(t.e.text(slot::agreeTip), "Trois serveurs, la majorite");
    EXPECT_EQ(t.e.text(slot::serversDisagree), "The servers disagree, nothing was changed");
    EXPECT_EQ(t.e.text(slot::serverDropped), "Dropped, it disagrees with the others: ");
    EXPECT_EQ(t.e.text(slot::tooFewAnswered), "Too few servers answered, nothing was changed");
    EXPECT_EQ(t.e.text(111), "BLANK");  // other fillers stay as they are
}

TEST(StringTable, SearchOrderAndFailures) {
    FakeEngine t;
    test::TempDir prog;
    t.e.programDir = prog.path();
    // Nothing anywhere: the default copy is written into dataDir and used.
    EXPECT_EQ(loadStringTable(t.e, "Strings.txt", 250), 251);
    EXPECT_EQ(readFile(t.dir.file("Strings.txt")), std::string(defaultStringsFile()));

    // A copy beside the program is used when dataDir has none; nothing is written.
    ::unlink(t.dir.file("Strings.txt").c_str());
    writeFile(prog.file("Strings.txt"), lines(250, "beside"));
    EXPECT_EQ(loadStringTable(t.e, "Strings.txt", 250), 250);
    EXPECT_EQ(t.e.text(0), "beside");
    EXPECT_FALSE(test::exists(t.dir.file("Strings.txt")));

    // A damaged file in dataDir is not replaced by another one.
    writeFile(t.dir.file("Strings.txt"), lines(10));
    EXPECT_LT(loadStringTable(t.e, "Strings.txt", 250), 250);
    EXPECT_EQ(readFile(t.dir.file("Strings.txt")), lines(10));

    // A folder in place of the file counts as no file there.
    ::unlink(t.dir.file("Strings.txt").c_str());
    makeDirectory(t.dir.file("Strings.txt"));
    EXPECT_EQ(loadStringTable(t.e, "Strings.txt", 250), 250);  // the one beside the program
}

struct RecordingHost : ControlHost {
    std::vector<std::pair<int, std::string>> texts, tips;
    std::vector<std::string> items;
    int selected = -2;
    void setText(int id, const std::string& s) override { texts.emplace_back(id, s); }
    void setTooltip(int id, const std::string& s) override { tips.emplace_back(id, s); }
    void clearList(int) override { items.clear(); }
    void insertListItem(int, int pos, const std::string& s) override {
        items.insert(items.begin() + pos, s);
    }
    void selectListItem(int, int pos) override { selected = pos; }
};

TEST(StringTable, SlotControlTables) {
    FakeEngine t;
    RecordingHost host;
    const SlotControl one[] = {{slot::check, ui::idCheck}, {tableEnd, 0}};
    applyCaptionTable(t.e, host, one);
    ASSERT_EQ(host.texts.size(), 1u);
    EXPECT_EQ(host.texts[0], std::make_pair(int{ui::idCheck}, std::string("Check")));
    const SlotControl two[] = {{slot::checkTip, ui::idCheck}, {slot::correctTip, ui::idCorrect}, {tableEnd, 0}};
    applyTooltipTable(t.e, host, two);
    ASSERT_EQ(host.tips.size(), 2u);
    EXPECT_EQ(host.tips[1].second, "Check the time and change it");
}

TEST(ServerList, EntryRules) {
    auto entries = parseServerList("ab\r\nabc\r\nhost \r\nname#comment\r\n#x\r\nlast-no-cr");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0], "abc");
    EXPECT_EQ(entries[1], "host ");  // trailing blank kept
    EXPECT_TRUE(parseServerList("one.example\ntwo.example\n").empty());  // LF only
    auto defaults = parseServerList(std::string(defaultServerListFile()));
    ASSERT_EQ(defaults.size(), 26u);
    EXPECT_EQ(defaults[0], "time-a-g.nist.gov");
    EXPECT_EQ(std::string(defaultServerListFile()).substr(0, 27), "#Add as many as you like!\r\n");
}

TEST(ServerList, FetchFillAndEnsure) {
    FakeEngine t;
    test::TempDir prog;
    t.e.programDir = prog.path();
    ensureServerListFile(t.e);  // written beside the program
    EXPECT_EQ(readFile(prog.file("ServFile.txt")), std::string(defaultServerListFile()));
    EXPECT_FALSE(test::exists(t.dir.file("ServFile.txt")));

    writeFile(t.dir.file("ServFile.txt"), "#c\r\ns1.test\r\ns2.test\r\ns3.test\r\n");  // hides the other
    t.e.list.shownServer.set("before");
    EXPECT_EQ(readServerList(t.e, nullptr, 2), 1);
    EXPECT_EQ(t.e.list.shownServer.get(), "s2.test");
    EXPECT_EQ(readServerList(t.e, nullptr, 4), 0);  // beyond the end: unchanged
    EXPECT_EQ(t.e.list.shownServer.get(), "s2.test");
    // serverIndex -1 asks for entry 0: a fill without a box.
    t.e.settings.serverIndex = 0xFFFFFFFFu;
    EXPECT_EQ(readServerList(t.e, nullptr, static_cast<int32_t>(t.e.settings.serverIndex) + 1), 1);
    EXPECT_EQ(t.e.list.shownServer.get(), "s2.test");

    RecordingHost page;
    t.e.settings.serverIndex = 1;
    fillServerBox(t.e, page, options::serverBox);
    EXPECT_EQ(page.items, (std::vector<std::string>{"s1.test", "s2.test", "s3.test"}));
    EXPECT_EQ(page.selected, 1);
    EXPECT_EQ(t.e.list.unusable.load(), 0u);

    writeFile(t.dir.file("ServFile.txt"), "#only comments\r\nab\r\n");
    fillServerBox(t.e, page, options::serverBox);
    EXPECT_EQ(t.e.list.unusable.load(), 1u);
    EXPECT_EQ(t.e.settings.serverSource, 1u);  // Use List became Manual A
}

TEST(ServerList, ParsedOnceWhileTheFileStaysTheSame) {
    FakeEngine t;
    const std::string path = t.dir.file("ServFile.txt");
    std::string body = "#c\r\n";
    for (int i = 0; i < 500; ++i) body += "s" + std::to_string(1000 + i) + ".test\r\n";
    writeFile(path, body);
    test::waitUntilSettled(path);
    const uint64_t before = wholeFileReads();
    std::string entry;
    for (long n = 1; n <= 500; ++n) {
        ASSERT_TRUE(serverListEntry(t.e, n, entry));
        ASSERT_EQ(entry, "s" + std::to_string(999 + n) + ".test");
    }
    EXPECT_FALSE(serverListEntry(t.e, 501, entry));
    EXPECT_EQ(readServerList(t.e, nullptr, 0), 1);
    EXPECT_EQ(wholeFileReads() - before, 1u);

    // The same size and the old modification time, written in place: still a new version.
    test::FileTimes old;
    ASSERT_TRUE(test::readFileTimes(path, old));
    body.replace(body.find("s1000"), 5, "x1000");
    {
        FILE* f = std::fopen(path.c_str(), "r+b");
        ASSERT_NE(f, nullptr);
        std::fwrite(body.data(), 1, body.size(), f);
        std::fclose(f);
    }
    ASSERT_TRUE(test::setFileTimes(path, old));
    ASSERT_TRUE(serverListEntry(t.e, 1, entry));
    EXPECT_EQ(entry, "x1000.test");

    // Changed again at once, within the file system's timestamp granularity: seen too.
    body.replace(body.find("x1000"), 5, "y1000");
    writeFile(path, body);
    ASSERT_TRUE(serverListEntry(t.e, 1, entry));
    EXPECT_EQ(entry, "y1000.test");
    body.replace(body.find("y1000"), 5, "z1000");
    {
        FILE* f = std::fopen(path.c_str(), "r+b");
        ASSERT_NE(f, nullptr);
        std::fwrite(body.data(), 1, body.size(), f);
        std::fclose(f);
    }
    ASSERT_TRUE(serverListEntry(t.e, 1, entry));
    EXPECT_EQ(entry, "z1000.test");

    // Gone: no entries, and a new file is read again.
    ASSERT_EQ(std::remove(path.c_str()), 0);
    EXPECT_FALSE(serverListEntry(t.e, 1, entry));
    EXPECT_EQ(readServerList(t.e, nullptr, 0), 0);
    writeFile(path, "only.test\r\n");
    ASSERT_TRUE(serverListEntry(t.e, 1, entry));
    EXPECT_EQ(entry, "only.test");
    EXPECT_FALSE(serverListEntry(t.e, 2, entry));
}

TEST(ServerList, AListInTheDataFolderHidesTheKeptOneAtOnce) {
    FakeEngine t;
    test::TempDir prog;
    t.e.programDir = prog.path();
    writeFile(prog.file("ServFile.txt"), "beside.test\r\n");
    test::waitUntilSettled(prog.file("ServFile.txt"));
    std::string entry;
    ASSERT_TRUE(serverListEntry(t.e, 1, entry));
    EXPECT_EQ(entry, "beside.test");
    writeFile(t.dir.file("ServFile.txt"), "data.test\r\n");
    ASSERT_TRUE(serverListEntry(t.e, 1, entry));
    EXPECT_EQ(entry, "data.test");
    ASSERT_EQ(std::remove(t.dir.file("ServFile.txt").c_str()), 0);
    ASSERT_TRUE(serverListEntry(t.e, 1, entry));
    EXPECT_EQ(entry, "beside.test");
}

TEST(ServerList, UnwritableProgramFolderMakesTheListUnusable) {
    FakeEngine t;
    t.e.programDir = "/nonexistent/folder/";
    t.e.dataDir = "/nonexistent/folder/";
    ensureServerListFile(t.e);
    EXPECT_EQ(t.e.list.unusable.load(), 1u);
}

TEST(Log, HeaderStampAndControlBytes) {
    FakeEngine t;
    t.e.list.shownServer.set("");
    writeLogLineWithServer(t.e, "alone");
    t.e.list.shownServer.set("bad\r\nname\x01");
    writeLogLineWithServer(t.e, "No response from");
    std::string bytes = readFile(t.dir.file("dLog.txt"));
    ASSERT_EQ(bytes.substr(0, 23), "Pendulark v1.4 Log\r\n \r\n");
    std::string first = bytes.substr(23, bytes.find("\r\n", 23) - 23);
    EXPECT_EQ(first.substr(44, 3), " : ");
    EXPECT_EQ(first.substr(47), "alone");
    EXPECT_EQ(first[2], ' ');
    EXPECT_EQ(first[5], ' ');
    EXPECT_EQ(first[8], ' ');
    EXPECT_EQ(test::logMessages(t.dir.file("dLog.txt")),
              (std::vector<std::string>{"alone", "No response frombad  name "}));
    writeLogLine(t.e, std::string(700, 'm'));
    EXPECT_EQ(test::logMessages(t.dir.file("dLog.txt")).back(), std::string(599, 'm'));
}

// Each line's stamp reads the clock and the zone once, for its time and its date.
TEST(Log, AStampReadsTheZoneOnce) {
    struct CountingPlatform : test::FakePlatform {
        std::atomic<int> zoneReads{0};
        FileTime toLocal(FileTime utc) override {
            ++zoneReads;
            return FakePlatform::toLocal(utc);
        }
    } platform;
    test::TempDir dir;
    Engine e{platform};
    e.dataDir = dir.path();
    writeLogLine(e, "one");
    writeLogLine(e, "two");
    EXPECT_EQ(platform.zoneReads.load(), 2);
    EXPECT_EQ(test::logMessages(dir.file("dLog.txt")), (std::vector<std::string>{"one", "two"}));
}

TEST(Log, RotationAtOneMillionBytes) {
    FakeEngine t;
    std::string path = t.dir.file("dLog.txt");
    std::string exact = std::string(logHeader) + std::string(1000000 - 23, 'a');
    writeFile(path, exact);
    writeLogLine(t.e, "appended");
    std::string grown = readFile(path);
    EXPECT_GT(grown.size(), 1000000u);  // exactly one million is appended to
    writeLogLine(t.e, "first of the new log");
    EXPECT_TRUE(readFile(t.dir.file("dLogOld.txt")) == grown);
    std::string fresh = readFile(path);
    EXPECT_EQ(fresh.substr(0, 23), logHeader);
    EXPECT_EQ(test::logMessages(path), std::vector<std::string>{"first of the new log"});
}

TEST(Log, FailedRotationKeepsTheContent) {
    FakeEngine t;
    t.platform.fixedTime = t.platform.systemTime();
    t.platform.fixedTick = 5000;
    t.platform.manualClock = true;
    std::string path = t.dir.file("dLog.txt");
    std::string big = std::string(logHeader) + std::string(1000001, 'b') + "\r\n";
    writeFile(path, big);
    makeDirectory(t.dir.file("dLogOld.txt"));  // cannot be replaced
    writeLogLine(t.e, "kept");
    std::string after = readFile(path);
    EXPECT_TRUE(after.compare(0, big.size(), big) == 0);  // nothing lost
    EXPECT_EQ(test::logMessages(path).back(), "kept");
    ::rmdir(t.dir.file("dLogOld.txt").c_str());
    // The next try comes a minute after the failed one, not at every line.
    t.platform.fixedTick = 5000 + 59999;
    writeLogLine(t.e, "still waiting");
    EXPECT_FALSE(test::exists(t.dir.file("dLogOld.txt")));
    after = readFile(path);
    t.platform.fixedTick = 5000 + 60000;
    writeLogLine(t.e, "rotated now");
    EXPECT_TRUE(readFile(t.dir.file("dLogOld.txt")) == after);
    EXPECT_EQ(test::logMessages(path), std::vector<std::string>{"rotated now"});
}

TEST(Log, ConcurrentWritersLoseNothing) {
    FakeEngine t;
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&t, i] {
            for (int n = 0; n < 1000; ++n) writeLogLine(t.e, "thread " + std::to_string(i));
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(test::logMessages(t.dir.file("dLog.txt")).size(), 8000u);
}

TEST(Log, UnwritableFolderLosesTheLineSilently) {
    FakeEngine t;
    t.e.dataDir = "/nonexistent/folder/";
    writeLogLine(t.e, "lost");
    SUCCEED();
}

}  // namespace
}  // namespace pendulark
