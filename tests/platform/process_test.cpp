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
    ASSERT_EQ(::chmod(plain.c_str(), 0644), 0);
    ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
    ASSERT_EQ(::symlink(program.c_str(), link.c_str()), 0);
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

int waitForChild(int64_t pid) {
    int status = 0;
    while (::waitpid(static_cast<pid_t>(pid), &status, 0) < 0) {}
    return Platform::exitCodeOf(status);
}

TEST(StartProgram, ReportsTheExitCodeOrTheSignal) {
    int64_t pid = Platform::startProgram({"/bin/sh", "-c", "exit 3"});
    ASSERT_GT(pid, 0);
    EXPECT_EQ(waitForChild(pid), 3);
    pid = Platform::startProgram({"/bin/sh", "-c", "kill -9 $$"});
    ASSERT_GT(pid, 0);
    EXPECT_EQ(waitForChild(pid), 128 + SIGKILL);
}

TEST(StartProgram, NothingToStart) {
    EXPECT_EQ(Platform::startProgram({}), -1);
    EXPECT_EQ(Platform::startProgram({"/nonexistent/program"}), -1);
}

TEST(ServiceManager, RunsSystemctlWithTheArguments) {
    test::TestPlatform p;
    p.paths.systemctlPath = "/usr/bin/systemctl";
    p.commandOutput["is-active pendulark.service"] = "active\n";
    std::string out;
    EXPECT_EQ(p.runServiceManager({"is-active", "pendulark.service"}, &out), 0);
    EXPECT_EQ(out, "active\n");
    ASSERT_EQ(p.commands.size(), 1u);
    EXPECT_EQ(p.commands[0], (std::vector<std::string>{"/usr/bin/systemctl", "is-active", "pendulark.service"}));
}

}  // namespace
}  // namespace pendulark
