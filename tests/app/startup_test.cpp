#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/startup.h"
#include "support/test_support.h"

namespace pendulark {
namespace {

TEST(Startup, SwitchTable) {
    struct Case {
        const char* arg;
        Switch expected;
    } cases[] = {
        {"/q", Switch::Quiet},       {"/Q", Switch::Quiet},         {"-/q", Switch::Quiet},
        {"/path/to/x/q", Switch::Quiet}, {"/s", Switch::Minimised}, {"/S", Switch::Minimised},
        {"/x", Switch::Service},     {"/X", Switch::Service},       {"/z", Switch::RemoveService},
        {"/Z", Switch::RemoveService}, {"q", Switch::None},         {"", Switch::None},
        {"/", Switch::None},         {"/a", Switch::None},          {"/q ", Switch::None},
        {"\\q", Switch::None},
    };
    for (const Case& c : cases) EXPECT_EQ(recognizeSwitch(c.arg), c.expected) << c.arg;
}

bool alwaysRemovable(const std::string&) { return true; }

TEST(Startup, DataDirectoryChoice) {
    test::TempDir prog, home;
    ::setenv("XDG_CONFIG_HOME", home.path().c_str(), 1);
    {
        test::TestEngine t;
        chooseDirectories(t.e, prog.file("pendulark"));
        EXPECT_EQ(t.e.programDir, prog.path());
        EXPECT_EQ(t.e.dataDir, prog.path());  // no marker
    }
    test::writeFile(prog.file("DefSet.txt"), "");
    {
        test::TestEngine t;
        chooseDirectories(t.e, prog.file("pendulark"));
        EXPECT_EQ(t.e.dataDir, home.path() + "Brindlex/Pendulark/");
        EXPECT_TRUE(test::exists(home.path() + "Brindlex/Pendulark"));
    }
    {
        test::TestEngine t;  // the marker on a removable medium changes nothing
        chooseDirectories(t.e, prog.file("pendulark"), alwaysRemovable);
        EXPECT_EQ(t.e.dataDir, prog.path());
    }
    {
        test::TestEngine t;  // a program path without a folder stays whole
        chooseDirectories(t.e, "pendulark");
        EXPECT_EQ(t.e.programDir, "pendulark");
    }
    ::unsetenv("XDG_CONFIG_HOME");
}

TEST(Startup, SecondCopyTriesAgainOnceThenGivesUp) {
    test::TempDir dir;
    std::string lock = dir.file("Pendulark.exe.lock");
    int pipefd[2];
    ASSERT_EQ(::pipe(pipefd), 0);
    pid_t child = ::fork();
    if (child == 0) {  // the first copy: holds the lock for a while
        bool ok = acquireInstanceLock(lock, 0);
        char c = ok ? 'y' : 'n';
        (void)!::write(pipefd[1], &c, 1);
        ::usleep(1500 * 1000);
        ::_exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(pipefd[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(acquireInstanceLock(lock, 300));  // still held after the second try
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(290));
    EXPECT_TRUE(acquireInstanceLock(lock, 2500));  // the first copy ends meanwhile
    int status = 0;
    ::waitpid(child, &status, 0);
}

}  // namespace
}  // namespace pendulark
