/*
 * Runs the one-shot commands (clock step, zone, service) through runOneShot and checks three
 * things each time: the exit status, the exact text on stderr, and what reached the platform. The
 * fixture points the platform's paths into a temporary folder, and the test platform records
 * commands and clock steps instead of carrying them out. Status 0 means done, 1 means the request
 * was well formed but failed or was refused, and 2 means the arguments were wrong. The number
 * parser behind --step-clock and the name check isOneShot are tested directly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <unistd.h>

#include "app/oneshot.h"
#include "support/test_support.h"

namespace pendulark {
namespace {

namespace fs = std::filesystem;
using Argv = std::vector<std::string>;

// The grammar is an optional sign, one to ten whole digits and, after a point, one to nine
// decimals. "0000000001.5" has ten whole digits and passes, while "00000000001" has eleven and
// fails. The size limit is 4000000000 s either way, which is 4000000000000000000 ns and still fits
// an int64_t.
TEST(StepSeconds, Grammar) {
    struct Good {
        const char* text;
        int64_t ns;
    } good[] = {{"0", 0},
                {"-0", 0},
                {"+1", 1000000000},
                {"-0.25", -250000000},
                {"12.000000001", 12000000001},
                {"0000000001.5", 1500000000},
                {"4000000000", 4000000000000000000},
                {"-4000000000.000000000", -4000000000000000000},
                {"9.999999999", 9999999999}};
    for (const Good& g : good) {
        // The 7 is a value no case expects, so the "0" and "-0" cases prove that zero was really
        // stored.
        int64_t ns = 7;
        EXPECT_TRUE(parseStepSeconds(g.text, ns)) << g.text;
        EXPECT_EQ(ns, g.ns) << g.text;
    }
    for (const char* bad : {"", "+", "-", ".5", "1.", "1.0000000001", "00000000001", "4000000000.000000001",
                            "4000000001", "-9999999999", "1e3", "0x10", " 1", "1 ", "--1", "+-1", "1,5", "1..2",
                            "1.2.3", "\xef\xbc\x91", "1\n"}) {
        // A refused text must leave the caller's value alone, hence the check that 7 is still
        // there.
        int64_t ns = 7;
        EXPECT_FALSE(parseStepSeconds(bad, ns)) << bad;
        EXPECT_EQ(ns, 7) << bad;
    }
}

// The tests share this fixture: t owns the platform and the temporary folder, and e is a shorthand
// for its engine. t must stay declared before e, because members are initialised in that order and
// e refers into t.
struct OneShot : ::testing::Test {
    test::TestEngine t;
    Engine& e = t.e;
    std::string err;
    OneShot() {
        t.platform.paths.systemctlPath = "/bin/true";  // exists; the calls themselves are recorded
        // The closing slash is needed, since unit() appends the file name directly.
        t.platform.paths.unitDir = t.dir.path() + "units/";
        fs::create_directories(t.platform.paths.unitDir);
        e.programDir = "/usr/lib/pendulark/";
    }
    // Returns the exit status and replaces err with what this one call wrote to stderr, so err
    // must be checked before the next run.
    int run(const Argv& args) {
        ::testing::internal::CaptureStderr();
        int status = runOneShot(e, args);
        err = ::testing::internal::GetCapturedStderr();
        return status;
    }
    // Hands over the recorded commands and empties the record, so each call yields just those
    // issued since the one before. The lock covers both steps, so no command can slip in between
    // the copy and the clearing.
    std::vector<Argv> commands() {
        std::lock_guard<std::mutex> g(t.platform.m);
        auto c = t.platform.commands;
        t.platform.commands.clear();
        return c;
    }
    std::string unit() { return t.platform.paths.unitDir + "pendulark.service"; }
};

// The cases cover too few arguments, too many, and values that are refused. The message repeats
// the command as it was typed, so "-/Z" is answered as "-/Z" and not as "/z".
TEST_F(OneShot, MalformedArgumentsDoNothingAndExitTwo) {
    struct Case {
        Argv args;
        const char* says;
    } cases[] = {
        {{"--step-clock"}, "--step-clock takes one argument, the step in seconds"},
        {{"--step-clock", "1", "2"}, "--step-clock takes one argument"},
        {{"--step-clock", "1.5s"}, "at most 4000000000"},
        {{"--step-clock", "4000000000.5"}, "at most 4000000000"},
        {{"--step-clock", "--"}, "--step-clock takes one argument"},
        {{"--set-zone"}, "--set-zone takes one argument, a zone name"},
        {{"--set-zone", "Europe/Berlin", "x"}, "--set-zone takes one argument"},
        {{"--set-zone", "Nowhere/Land"}, "--set-zone takes one zone name found in"},
        {{"--set-zone", "../../etc/passwd"}, "--set-zone takes one zone name found in"},
        {{"--set-zone", ""}, "--set-zone takes one zone name found in"},
        {{"--install-service", "now"}, "--install-service takes no arguments"},
        {{"--start-service", ""}, "--start-service takes no arguments"},
        {{"--stop-service", "-f"}, "--stop-service takes no arguments"},
        {{"/z", "pendulark"}, "/z takes no arguments"},
        {{"-/Z", "x"}, "-/Z takes no arguments"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run(c.args), 2) << c.args[0];
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
        // The first newline has to be the last character, which makes the message exactly one
        // finished line.
        EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line: " << err;
    }
    // Nothing may have happened across the whole table: no command, no clock step, no unit file
    // and no stray temporary file in the unit folder.
    EXPECT_TRUE(commands().empty());
    EXPECT_TRUE(t.platform.clockSteps.empty());
    EXPECT_FALSE(test::exists(unit()));
    EXPECT_TRUE(fs::is_empty(t.dir.path() + "units"));
}

// The long names must match exactly, so other capitals or an attached "=1" are not recognised. The
// letter z counts in either case, but only after a slash: "x/z" is accepted and a bare "z" is not.
TEST_F(OneShot, OnlyTheOneShotsAreRecognised) {
    for (const char* name : {"--step-clock", "--set-zone", "--install-service", "--start-service", "--stop-service",
                             "/z", "/Z", "x/z"})
        EXPECT_TRUE(isOneShot(name)) << name;
    for (const char* name : {"", "/q", "/x", "/s", "--check", "--help", "--step-clock=1", "--STEP-CLOCK", "z"})
        EXPECT_FALSE(isOneShot(name)) << name;
}

TEST_F(OneShot, StepGoesToThePlatformAndSaysSo) {
    EXPECT_EQ(run({"--step-clock", "-0.25"}), 0);
    // The message prints the step with its sign and nine decimals, whatever form was typed:
    // "-0.25" becomes "-0.250000000".
    EXPECT_EQ(err, "pendulark: stepped the system clock by -0.250000000 s\n");
    EXPECT_EQ(t.platform.timeChanges.load(), 1);
    t.platform.refuseClock = true;
    EXPECT_EQ(run({"--step-clock", "+3600"}), 1);
    EXPECT_EQ(err, "pendulark: could not step the system clock by +3600.000000000 s: Operation not permitted\n");
    EXPECT_EQ(t.platform.timeChanges.load(), 1);
    // Both steps reached the platform, also the refused one, while timeChanges counted only the
    // one that took effect. 3600 s is 3600000000000 ns.
    EXPECT_EQ(t.platform.clockSteps, (std::vector<int64_t>{-250000000, 3600000000000}));
}

// Walks one service through its whole life, so the steps depend on each other: each run starts
// from the unit file and the canned systemctl reply the previous steps left behind.
TEST_F(OneShot, ServiceInstallStartStopRemove) {
    EXPECT_EQ(run({"--start-service"}), 1);
    EXPECT_EQ(err, "pendulark: the service is not installed (pendulark --install-service installs it)\n");
    // Throws away what has been recorded so far, so that the list taken after the install holds
    // the install's commands alone.
    commands();

    EXPECT_EQ(run({"--install-service"}), 0);
    EXPECT_NE(test::readFile(unit()).find("ExecStart=\"/usr/lib/pendulark/pendulark\" /x\n"), std::string::npos);
    EXPECT_EQ(err, "pendulark: installed and enabled " + unit() +
                       " for /usr/lib/pendulark/pendulark; it starts at the next boot or with --start-service\n");
    auto c = commands();
    EXPECT_EQ(std::count(c.begin(), c.end(), Argv{"/bin/true", "start", "pendulark.service"}), 0);  // not started

    // The reply is looked up by the command's arguments. It is this answer to is-active, not the
    // start command itself, that decides whether the start is reported as a success.
    t.platform.commandOutput["is-active pendulark.service"] = "failed\n";
    EXPECT_EQ(run({"--start-service"}), 1);
    EXPECT_EQ(err, "pendulark: pendulark.service did not start (journalctl -u pendulark tells why)\n");
    t.platform.commandOutput["is-active pendulark.service"] = "active\n";
    EXPECT_EQ(run({"--start-service"}), 0);
    EXPECT_EQ(err, "pendulark: started the service pendulark.service\n");
    c = commands();
    // Two, because the failed attempt issued its start command as well.
    EXPECT_EQ(std::count(c.begin(), c.end(), Argv{"/bin/true", "start", "pendulark.service"}), 2);

    EXPECT_EQ(run({"--stop-service"}), 1);  // still reported active
    EXPECT_EQ(err, "pendulark: pendulark.service is still running\n");
    t.platform.commandOutput["is-active pendulark.service"] = "inactive\n";
    EXPECT_EQ(run({"--stop-service"}), 0);
    EXPECT_EQ(err, "pendulark: stopped the service pendulark.service\n");

    EXPECT_EQ(run({"/z"}), 0);
    EXPECT_EQ(err, "pendulark: removed the service pendulark.service\n");
    EXPECT_FALSE(test::exists(unit()));
    EXPECT_EQ(run({"/z"}), 0);  // nothing installed: nothing to say
    EXPECT_EQ(err, "");
}

// A program anyone but root may change is not made root's service; an installed
// copy is taken in place of the one that runs elsewhere.
TEST_F(OneShot, InstallRunsOnlyAProgramRootAloneMayChange) {
    e.programDir = "/home/someone/unsafe/build/";
    EXPECT_EQ(run({"--install-service"}), 1);
    EXPECT_EQ(err, "pendulark: will not have root run /home/someone/unsafe/build/pendulark at every boot: "
                   "/home/someone/unsafe/build/pendulark may be written by others than root; install the "
                   "program (cmake --install) and run that copy\n");
    // The refusal comes before any effect: no unit file is written and systemctl is not called.
    EXPECT_FALSE(test::exists(unit()));
    EXPECT_TRUE(commands().empty());

    std::string installed = t.dir.file("lib/pendulark/pendulark");
    fs::create_directories(t.dir.file("lib/pendulark"));
    // Any existing program will do as the installed copy, as it is only named in the unit and not
    // run here.
    fs::copy_file("/bin/true", installed);
    t.platform.paths.installedProgram = installed;
    EXPECT_EQ(run({"--install-service"}), 0) << err;
    // programDir still names the folder in the home directory, so the path in the unit can only
    // have come from installedProgram.
    EXPECT_NE(test::readFile(unit()).find("ExecStart=\"" + installed + "\" /x\n"), std::string::npos);
    EXPECT_NE(err.find(" for " + installed + ";"), std::string::npos) << err;
}

// Root is told why a unit could not be written or removed, not that root is needed.
TEST_F(OneShot, RootIsToldTheReasonOfAFailedWrite) {
    if (::geteuid() != 0) GTEST_SKIP() << "not root";
    // unit() builds its path from unitDir at each call, so the expected message below follows this
    // change.
    t.platform.paths.unitDir = t.dir.path() + "no-such-folder/";
    EXPECT_EQ(run({"--install-service"}), 1);
    EXPECT_EQ(err, "pendulark: could not write " + unit() + " (No such file or directory)\n");
}

TEST_F(OneShot, ServiceWithoutSystemd) {
    t.platform.paths.systemctlPath = "/nonexistent/systemctl";
    for (const char* name : {"--install-service", "--start-service", "--stop-service"}) {
        EXPECT_EQ(run({name}), 1) << name;
        EXPECT_EQ(err, "pendulark: /nonexistent/systemctl not found; the service needs systemd\n");
    }
    // Removing succeeds silently even without systemctl, because no unit is installed and there is
    // nothing to undo.
    EXPECT_EQ(run({"/z"}), 0);
    EXPECT_EQ(err, "");
}

TEST_F(OneShot, InstallRefusesAPathSystemdCannotRun) {
    // The unit puts the program path between double quotes, and a quote inside the path would end
    // it early. The install is refused before a unit is written.
    e.programDir = "/opt/a\"b/";
    EXPECT_EQ(run({"--install-service"}), 1);
    EXPECT_NE(err.find("systemd cannot run the program path /opt/a\"b/pendulark"), std::string::npos) << err;
    EXPECT_FALSE(test::exists(unit()));
}

// Uses a small zone folder of its own, filled from the system's zone files, and a setter that
// changes a link and a text file in the temporary folder. Each refusal is followed by a check that
// the zone set earlier is still in place.
TEST_F(OneShot, SetZoneFromTheZoneinfoWalk) {
    std::string zoneinfo = t.dir.path() + "zoneinfo/";
    for (const char* z : {"Europe/Berlin", "Europe/Paris", "posix/Europe/Paris"}) {
        fs::create_directories(fs::path(zoneinfo + z).parent_path());
        // strncmp gives 0 for a name that starts with "posix/", and z + 6 then skips that prefix:
        // "posix/Europe/Paris" is copied from the system's "Europe/Paris".
        fs::copy_file(std::string("/usr/share/zoneinfo/") + (std::strncmp(z, "posix/", 6) ? z : z + 6), zoneinfo + z);
    }
    // The start looks like a zone file, so the name is found and the failure comes later, with
    // status 1 rather than the 2 of an unknown name.
    test::writeFile(zoneinfo + "Europe/Broken", "TZif2 but not really");
    fs::create_directories(t.dir.path() + "etc");
    t.platform.paths.zoneinfoDir = zoneinfo;
    t.platform.paths.localtimePath = t.dir.file("etc/localtime");
    t.platform.paths.timezonePath = t.dir.file("etc/timezone");
    t.platform.realZoneSetter = true;
    // Starting from Berlin makes the change to Paris visible in the link's target.
    fs::create_symlink(zoneinfo + "Europe/Berlin", t.platform.paths.localtimePath);

    EXPECT_EQ(run({"--set-zone", "Europe/Paris"}), 0);  // same rule as Berlin: the name decides
    EXPECT_EQ(err, "pendulark: set the time zone to Europe/Paris\n");
    EXPECT_EQ(fs::read_symlink(t.platform.paths.localtimePath).string(), zoneinfo + "Europe/Paris");
    EXPECT_EQ(test::readFile(t.platform.paths.timezonePath), "Europe/Paris\n");

    EXPECT_EQ(run({"--set-zone", "posix/Europe/Paris"}), 2);  // the walk leaves the copies out
    // Files of the zone folder that are not zones: refused as any unknown name is.
    fs::create_symlink("Europe/Paris", zoneinfo + "posixrules");
    // This link leads through localtimePath back to a real zone, yet its name must still not be
    // accepted.
    fs::create_symlink(t.platform.paths.localtimePath, zoneinfo + "localtime");
    for (const char* f : {"Factory", "leapseconds", "leap-seconds.list", "zone.tab", "zone1970.tab", "iso3166.tab",
                          "tzdata.zi"})
        fs::copy_file(std::string("/usr/share/zoneinfo/") + f, zoneinfo + f);
    for (const char* f : {"posixrules", "localtime", "Factory", "leapseconds", "leap-seconds.list", "zone.tab",
                          "zone1970.tab", "iso3166.tab", "tzdata.zi"}) {
        // Status 2 and the general message show that these names never get as far as the setter.
        EXPECT_EQ(run({"--set-zone", f}), 2) << f;
        EXPECT_EQ(err, "pendulark: --set-zone takes one zone name found in " + zoneinfo + ", such as Europe/Berlin\n");
    }
    EXPECT_EQ(fs::read_symlink(t.platform.paths.localtimePath).string(), zoneinfo + "Europe/Paris");
    EXPECT_EQ(run({"--set-zone", "Europe/Broken"}), 1);
    EXPECT_NE(err.find("holds no rule that can be set"), std::string::npos) << err;
    t.platform.realZoneSetter = false;  // the setter refuses
    EXPECT_EQ(run({"--set-zone", "Europe/Berlin"}), 1);
    EXPECT_EQ(err, "pendulark: could not set the time zone to Europe/Berlin\n");
    EXPECT_EQ(fs::read_symlink(t.platform.paths.localtimePath).string(), zoneinfo + "Europe/Paris");
}

}  // namespace
}  // namespace pendulark
