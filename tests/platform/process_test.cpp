/*
 * Checks what the platform layer says about paths, how it starts and follows child programs, and
 * how it asks for root rights or talks to the service manager. Children are short shell commands,
 * and a script written by the test takes the place of pkexec, so each exit code can be produced
 * without a password prompt. TestPlatform records commands instead of running them; the elevation
 * test overrides that to get real exit codes and error text.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/files.h"
#include "platform/platform.h"
#include "support/test_support.h"

namespace pendulark {
namespace {

using test::TempDir;

TEST(PathQueries, WhatIsThereAndWhatMayRun) {
    TempDir dir;
    const std::string plain = dir.file("plain"), program = dir.file("program"), link = dir.file("link");
    test::writeFile(plain, "x");
    test::writeFile(program, "#!/bin/sh\n");
    // Set explicitly, because the mode of a newly written file depends on the umask.
    ASSERT_EQ(::chmod(plain.c_str(), 0644), 0);
    ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
    ASSERT_EQ(::symlink(program.c_str(), link.c_str()), 0);
    // The last two answers differ only for the folder: its execute bit means that it may be
    // entered.
    struct Case {
        std::string path;
        bool exists, executable, executableFile;
    } cases[] = {
        {dir.path(), true, true, false},  // a folder may be entered, not run
        {plain, true, false, false},
        {program, true, true, true},
        {link, true, true, true},  // followed
        {dir.file("missing"), false, false, false},
        {"", false, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pathExists(c.path), c.exists) << c.path;
        EXPECT_EQ(isExecutable(c.path), c.executable) << c.path;
        EXPECT_EQ(isExecutableFile(c.path), c.executableFile) << c.path;
    }
}

using Kind = ChildOutcome::Kind;

TEST(StartProgram, ReportsTheExitCodeOrTheCrash) {
    ChildProcess child = Platform::startProgram({"/bin/sh", "-c", "exit 3"});
    ASSERT_TRUE(child.started());
    ChildOutcome ended = child.wait();
    EXPECT_EQ(ended.kind, Kind::exited);
    EXPECT_EQ(ended.code, 3);
    // wait has already reaped the child and the system no longer knows it, so the code must come
    // from what the object kept.
    EXPECT_EQ(child.poll().code, 3);  // the same on every later look
    // The shell sends signal 9 to itself, so there is no exit code and the kind is crashed.
    child = Platform::startProgram({"/bin/sh", "-c", "kill -9 $$"});
    EXPECT_EQ(child.wait().kind, Kind::crashed);
}

TEST(StartProgram, PollNeverWaits) {
    TempDir dir;
    const std::string go = dir.file("go");
    ChildProcess child = Platform::startProgram({"/bin/sh", "-c", "while [ ! -e '" + go + "' ]; do sleep 0.01; done"});
    // The file "go" does not exist yet, so the child cannot have ended, however slow the machine
    // is.
    EXPECT_EQ(child.poll().kind, Kind::running);
    test::writeFile(go, "");
    EXPECT_TRUE(child.wait().succeeded());
}

TEST(StartProgram, NothingToStart) {
    // An empty command gives an object that can still be polled, not an error to catch.
    EXPECT_EQ(Platform::startProgram({}).poll().kind, Kind::notStarted);
    EXPECT_FALSE(Platform::startProgram({"/nonexistent/program"}).started());
}

// pkexec's own codes are the user's no; the one-shot's failure is its last line.
TEST(Elevation, UnderPkexecDeclinedOrFailedWithTheOneShotsWords) {
    TempDir dir;
    const std::string pkexec = dir.file("pkexec");
    // In the fourth case the line on stderr loses its "pendulark: " prefix and becomes the text.
    // In the last one nothing was printed, so the text is built from the option and the exit
    // status.
    struct Case {
        std::string body;
        Elevated::Kind kind;
        std::string text;
    } cases[] = {
        {"exit 0", Elevated::Kind::done, ""},
        {"exit 126", Elevated::Kind::declined, ""},
        {"exit 127", Elevated::Kind::declined, ""},
        {"echo 'pendulark: could not write x (root is needed)' >&2; exit 1", Elevated::Kind::failed,
         "could not write x (root is needed)"},
        {"exit 4", Elevated::Kind::failed, "--start-service failed (exit status 4)"},
    };
    // The program really runs (the test platform only records the commands).
    struct Real : test::TestPlatform {
        // Calls the base class directly and so passes by the recording version in TestPlatform.
        int runProgram(const std::vector<std::string>& argv, std::string* output, std::string* errors) override {
            return Platform::runProgram(argv, output, errors);
        }
    } real;
    real.paths.pkexecPath = pkexec;
    for (const Case& c : cases) {
        // The script is written anew for each case under the same path, so the platform's setting
        // need not change.
        test::writeFile(pkexec, "#!/bin/sh\n" + c.body + "\n");
        ASSERT_EQ(::chmod(pkexec.c_str(), 0755), 0);
        Elevated r = real.runElevated("/opt/p/pendulark", "--start-service", {});
        EXPECT_EQ(r.kind, c.kind) << c.body;
        EXPECT_EQ(r.text, c.text) << c.body;
        // The started form runs the same script without waiting at first; it must agree with the
        // call above on whether the user declined.
        ChildOutcome o = real.startElevated("/opt/p/pendulark", "--start-service", {}).wait();
        EXPECT_EQ(o.kind == Kind::declined, c.kind == Elevated::Kind::declined) << c.body;
    }
    EXPECT_TRUE(real.canElevate());
    // Without a pkexec that can be run, the answers turn into instructions: which command grants
    // the right to set the clock, and how to run the same option through sudo.
    real.paths.pkexecPath = dir.file("none");
    EXPECT_FALSE(real.canElevate());
    EXPECT_EQ(real.clockRightHint("/opt/p/pendulark"),
              "pkexec is missing; to let Pendulark set the clock: sudo setcap cap_sys_time+ep /opt/p/pendulark");
    Elevated none = real.runElevated("/opt/p/pendulark", "--start-service", {});
    EXPECT_EQ(none.kind, Elevated::Kind::failed);
    EXPECT_EQ(none.text, "no password prompt can be shown here (" + dir.file("none") +
                             " cannot be run); as root: sudo /opt/p/pendulark --start-service");
}

TEST(ServiceManager, RunsSystemctlWithTheArguments) {
    test::TestPlatform p;
    p.paths.systemctlPath = "/usr/bin/systemctl";
    // The prepared output is looked up by the arguments joined with spaces, without the program's
    // path.
    p.commandOutput["is-active pendulark.service"] = "active\n";
    std::string out;
    EXPECT_EQ(p.runServiceManager({"is-active", "pendulark.service"}, &out), 0);
    EXPECT_EQ(out, "active\n");
    ASSERT_EQ(p.commands.size(), 1u);
    // The recorded command does start with the configured path, followed by the arguments in their
    // order.
    EXPECT_EQ(p.commands[0], (std::vector<std::string>{"/usr/bin/systemctl", "is-active", "pendulark.service"}));
}

}  // namespace
}  // namespace pendulark
