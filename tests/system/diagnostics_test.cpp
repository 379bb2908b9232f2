/*
 * Checks the text a user can pass on when asking for help: system, version, clock right, service
 * state, rival time synchroniser and last logged result. The fixture points the platform's paths
 * into a temporary folder, where each test lays out the files that stand for os-release, /proc,
 * unit files and tools, while commandOutput supplies what the tools would print. The text is then
 * built afresh on every call and split into lines. Tests pick lines by position (3 clock, 4
 * service, 5 synchroniser, 6 last result), so a line added or moved in the text shifts these
 * indexes.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <sys/utsname.h>

#include "config/log.h"
#include "support/test_support.h"
#include "system/diagnostics.h"

namespace pendulark {
namespace {

namespace fs = std::filesystem;

// Asks the running machine, so the expected strings hold on whichever host runs the tests. The
// zeroed struct leaves empty strings if uname fails.
std::string kernel() {
    utsname u{};
    ::uname(&u);
    return std::string(u.sysname) + " " + u.release + " " + u.machine;
}

// The script prints nothing and ends with a failure, so it could never supply an answer by really
// being run. The tests take the answers from commandOutput.
void makeExecutable(const std::string& path) {
    test::writeFile(path, "#!/bin/false\n");
    ::chmod(path.c_str(), 0755);
}

TEST(DescribeSystem, OsReleaseThenKernel) {
    test::TempDir dir;
    test::TestPlatform p;
    p.paths.osReleasePath = dir.file("os-release");
    p.paths.osReleaseFallbackPath = dir.file("usr-lib-os-release");
    struct Case {
        const char* file;
        const char* name;  // "" : the kernel alone
    } cases[] = {
        {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n",
         "Debian GNU/Linux 12 (bookworm)"},
        {"PRETTY_NAME='Fedora Linux 39 (Workstation Edition)'\n", "Fedora Linux 39 (Workstation Edition)"},
        {"PRETTY_NAME=Arch\\ Linux\n", "Arch Linux"},
        {"PRETTY_NAME=\"My \\\"Best\\\" \\$OS\"\n", "My \"Best\" $OS"},
        {"#PRETTY_NAME=\"commented\"\nXPRETTY_NAME=\"other key\"\nNAME=\"Alpine Linux\"\n", "Alpine Linux"},
        {"PRETTY_NAME=\"first\"\nPRETTY_NAME=\"last wins\"\n", "last wins"},
        {"PRETTY_NAME=\"CR LF file\"\r\n", "CR LF file"},
        {"PRETTY_NAME=\"tab\tinside\"\n", "tab inside"},
        {"PRETTY_NAME=\"\"\n", ""},
        {"garbage without any key", ""},
    };
    for (const Case& c : cases) {
        test::writeFile(p.paths.osReleasePath, c.file);
        // Without a name the separating comma goes too, so the line does not start with ", ".
        std::string want = *c.name ? std::string(c.name) + ", " + kernel() : kernel();
        EXPECT_EQ(p.describeSystem(), want) << c.file;
    }
    // The order matters: with both files absent the kernel stands alone, then the fallback is
    // written and supplies the name, and at last the main file comes back and takes precedence
    // over it.
    fs::remove(p.paths.osReleasePath);
    EXPECT_EQ(p.describeSystem(), kernel());
    test::writeFile(p.paths.osReleaseFallbackPath, "PRETTY_NAME=\"From /usr/lib\"\n");
    EXPECT_EQ(p.describeSystem(), "From /usr/lib, " + kernel());
    test::writeFile(p.paths.osReleasePath, "PRETTY_NAME=\"" + std::string(2000, 'x') + "\"\n");
    // The limit applies to the whole line, not to the name: 2000 characters are cut to 599, which
    // leaves no room for the comma and the kernel.
    EXPECT_EQ(p.describeSystem(), std::string(599, 'x'));
}

struct Diagnostics : ::testing::Test {
    test::TestEngine t;
    Engine& e = t.e;
    Diagnostics() {
        t.platform.paths.osReleasePath = t.dir.file("os-release");
        t.platform.paths.osReleaseFallbackPath = t.dir.file("none");
        test::writeFile(t.platform.paths.osReleasePath, "PRETTY_NAME=\"Test OS 1\"\n");
        // Gives the process folder one entry that is no time synchroniser, so a search has
        // something to read and still finds none.
        fs::create_directories(t.dir.file("proc/1"));
        test::writeFile(t.dir.file("proc/1/comm"), "init\n");
        t.platform.paths.procDir = t.dir.file("proc/");
    }
    // cmdline: the arguments as the kernel keeps them, each ended by a zero byte.
    void process(const std::string& pid, const std::string& comm, const std::string& cmdline = "") {
        fs::create_directories(t.dir.file("proc/" + pid));
        test::writeFile(t.dir.file("proc/" + pid + "/comm"), comm + "\n");
        // Without arguments no cmdline file is written, but one from an earlier call with the same
        // pid would stay. Loops that reuse a pid therefore remove its folder first.
        if (!cmdline.empty()) test::writeFile(t.dir.file("proc/" + pid + "/cmdline"), cmdline);
    }
    // Splits at CR LF and keeps empty lines: "a\r\n\r\nb" gives "a", "" and "b". The piece after
    // the last separator is stored before the return, so even an empty text gives one line.
    std::vector<std::string> lines() {
        std::string s = diagnosticsText(e), line;
        std::vector<std::string> out;
        for (size_t at = 0;;) {
            size_t end = s.find("\r\n", at);
            out.push_back(s.substr(at, end == std::string::npos ? std::string::npos : end - at));
            if (end == std::string::npos) return out;
            at = end + 2;
        }
    }
};

TEST_F(Diagnostics, WhatAUserNeedsWhenAskingForHelp) {
    e.canSetTime = 1;
    std::vector<std::string> want = {"Test OS 1, " + kernel(),
                                     "",
                                     "Version: Pendulark 1.4",
                                     "Clock: can be set (CAP_SYS_TIME)",
                                     "Service: unknown (no systemctl)",
                                     "Other time synchroniser: none found",
                                     "Last result: none in dLog.txt"};
    EXPECT_EQ(lines(), want);
}

TEST_F(Diagnostics, HowToGrantTheClockRight) {
    e.canSetTime = 0;
    e.programDir = "/opt/pendulark/";
    EXPECT_EQ(lines()[3], "Clock: cannot be set (no CAP_SYS_TIME). To grant it: sudo setcap cap_sys_time+ep "
                          "/opt/pendulark/pendulark");
    e.programDir = "/home/ann/My Programs/it's/";  // pasted into a shell as one word
    // A single quote cannot stand inside a single-quoted shell word, so the word is closed, an
    // escaped quote is added and the word is opened again: it's becomes it'\''s. The plain path
    // above needs no quotes and gets none.
    EXPECT_EQ(lines()[3], "Clock: cannot be set (no CAP_SYS_TIME). To grant it: sudo setcap cap_sys_time+ep "
                          "'/home/ann/My Programs/it'\\''s/pendulark'");
}

TEST_F(Diagnostics, ServiceState) {
    t.platform.paths.systemctlPath = t.dir.file("systemctl");
    makeExecutable(t.platform.paths.systemctlPath);
    t.platform.paths.unitDir = t.dir.file("units/");
    fs::create_directories(t.platform.paths.unitDir);
    EXPECT_EQ(lines()[4], "Service: not installed");
    test::writeFile(t.platform.paths.unitDir + "pendulark.service", "[Unit]\n");
    // The key is the command's arguments without the program's path. The unit file decides between
    // installed and not installed; this answer only tells running from stopped.
    t.platform.commandOutput["is-active pendulark.service"] = "inactive\n";
    EXPECT_EQ(lines()[4], "Service: installed, stopped");
    t.platform.commandOutput["is-active pendulark.service"] = "active\n";
    EXPECT_EQ(lines()[4], "Service: installed, running");
}

TEST_F(Diagnostics, AnotherTimeSynchroniser) {
    struct Case {
        const char* comm;
        const char* shown;  // "" : none
    } cases[] = {{"chronyd", "chronyd"}, {"ntpd", "ntpd"}, {"systemd-timesyn", "systemd-timesyncd"},
                 {"chronyc", ""},        {"xntpd", ""}};
    // Names are compared whole, so xntpd does not pass for ntpd. Linux keeps only 15 characters of
    // a process name in comm, which is why systemd-timesyncd appears as systemd-timesyn and has to
    // be shown with its full name.
    for (const Case& c : cases) {
        fs::remove_all(t.dir.file("proc/4242"));
        process("4242", c.comm);
        EXPECT_EQ(otherTimeSynchroniser(e), c.shown) << c.comm;
    }
    fs::remove_all(t.dir.file("proc/4242"));
    fs::create_directories(t.dir.file("proc/self"));  // not a process folder
    test::writeFile(t.dir.file("proc/self/comm"), "chronyd\n");
    EXPECT_EQ(otherTimeSynchroniser(e), "");

    // Where systemd runs, timedatectl says whether its NTP service is on.
    t.platform.paths.systemdRunDir = t.dir.file("run-systemd");
    fs::create_directories(t.platform.paths.systemdRunDir);
    t.platform.paths.timedatectlPath = t.dir.file("timedatectl");
    makeExecutable(t.platform.paths.timedatectlPath);
    t.platform.commandOutput["show --property=NTP --value"] = "no\n";
    EXPECT_EQ(otherTimeSynchroniser(e), "");
    t.platform.commandOutput["show --property=NTP --value"] = "yes\n";
    EXPECT_EQ(otherTimeSynchroniser(e), "the NTP service of timedatectl");
    EXPECT_EQ(lines()[5],
              "Other time synchroniser: the NTP service of timedatectl keeps this clock; its corrections undo ours");
    // The output still says "yes", so this shows that the exit status is looked at before the
    // output is believed.
    t.platform.commandStatus = 1;  // timedatectl failed: nothing known
    EXPECT_EQ(otherTimeSynchroniser(e), "");
}

TEST_F(Diagnostics, AChronydThatOnlyMeasuresDoesNotCount) {
    using namespace std::string_literals;
    // The s suffix keeps the zero bytes between the arguments; a plain C string would end at the
    // first one. An argument that starts with an octal digit needs a split literal, since \0 would
    // take the digit into its escape.
    struct Case {
        std::string cmdline;
        bool counts;
    } cases[] = {
        {"/usr/sbin/chronyd\0-x\0"s, false},
        {"/usr/sbin/chronyd\0-d\0-x\0-f\0/tmp/c.conf\0"s, false},
        {"chronyd\0-dx\0"s, false},
        {"/usr/sbin/chronyd\0-F\0-1\0"s, true},
        {"/usr/sbin/chronyd\0-f\0-x\0"s, true},   // "-x" is the name of its configuration file
        {"/usr/sbin/chronyd\0-fx\0"s, true},       // the same, in one argument
        {"/usr/sbin/chronyd\0--\0-x\0"s, true},
        {"/usr/sbin/chronyd\0"s, true},
        {""s, true},                                 // arguments unreadable: it may set the clock
    };
    // Where systemd runs, timedatectl would count the measuring chronyd as on.
    t.platform.paths.systemdRunDir = t.dir.file("run-systemd");
    fs::create_directories(t.platform.paths.systemdRunDir);
    t.platform.paths.timedatectlPath = t.dir.file("timedatectl");
    makeExecutable(t.platform.paths.timedatectlPath);
    // Stays "yes" for all the cases, so the rows that expect no synchroniser also prove that a
    // measuring chronyd keeps this answer from being counted.
    t.platform.commandOutput["show --property=NTP --value"] = "yes\n";
    for (const Case& c : cases) {
        fs::remove_all(t.dir.file("proc/77"));
        process("77", "chronyd", c.cmdline);
        EXPECT_EQ(otherTimeSynchroniser(e), c.counts ? "chronyd" : "") << c.cmdline;
    }
    // A measuring chronyd beside one that keeps the clock: the other one is told.
    process("77", "chronyd", "chronyd\0-x\0"s);
    // The search must not stop at the measuring chronyd in 77, but go on to the process that does
    // keep the clock.
    process("78", "systemd-timesyn", "/lib/systemd/systemd-timesyncd\0"s);
    EXPECT_EQ(otherTimeSynchroniser(e), "systemd-timesyncd");
    EXPECT_EQ(otherSynchroniserWarning("systemd-timesyncd"),
              "systemd-timesyncd also keeps this clock and undoes Pendulark's corrections");
    EXPECT_EQ(otherSynchroniserWarning(""), "");
}

TEST_F(Diagnostics, LastResultOfTheLog) {
    e.list.shownServer.set("time.example");
    e.settings.noLog = 0;
    writeLogLine(e, "Started Service, Server Active ");
    writeLogLineWithServer(e, "Time Checked, Difference found as 0.5 Scs, Server used was ");
    writeLogLineWithServer(e, "No response fromtime.example");
    // This is the newest line of the log but not a result. The last result must be the "No
    // response" line before it, which is also newer than the successful check.
    writeLogLine(e, "Service Stopped");
    std::string last = lines()[6];
    EXPECT_EQ(last.rfind("Last result: ", 0), 0u) << last;
    EXPECT_NE(last.find(" : No response fromtime.example"), std::string::npos) << last;
    EXPECT_EQ(last.find("  "), std::string::npos) << last;  // the stamp's padding is folded

    writeLogLineWithServer(e, "Pendularked, Time Corrected by 1.5 Scs, Server used was ");
    EXPECT_NE(lines()[6].find(" : Pendularked, Time Corrected"), std::string::npos);
}

TEST_F(Diagnostics, StaysWithinTheViewsBuffer) {
    // The long folder and the log line of 564 characters (14 and 550) are there to push the text
    // past its limit. It must then be exactly aboutTextLimit long and still begin with the
    // system's name, so the cut falls at the end.
    e.programDir = "/" + std::string(500, 'p') + "/";
    writeLogLine(e, "Time Checked, " + std::string(550, 'c'));
    std::string s = diagnosticsText(e);
    EXPECT_EQ(s.size(), aboutTextLimit);
    EXPECT_EQ(s.rfind("Test OS 1, ", 0), 0u);
}

TEST(AboutText, ProgramDirs) {
    test::TestEngine t;
    t.e.programDir = "/usr/lib/pendulark/";
    t.e.dataDir = "/home/ann/.config/Brindlex/Pendulark/";
    // A blank line parts the two blocks, and the text ends with the data folder itself, without a
    // closing CR LF.
    EXPECT_EQ(programDirsText(t.e),
              "Location of program:\r\n/usr/lib/pendulark/\r\n\r\nWhere program stores user data:\r\n"
              "/home/ann/.config/Brindlex/Pendulark/");
}

}  // namespace
}  // namespace pendulark
