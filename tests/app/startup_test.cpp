/*
 * Tests what happens before the program proper runs: reading the command-line switch, choosing the
 * program and data folders, and making sure that one copy runs at a time. The lock test needs a
 * real second process, while its waiting time is only simulated.
 */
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

// A switch is one letter, in either case, right after the last slash: "/path/to/x/q" is Quiet. A
// trailing blank, a backslash or no slash at all gives None.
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
    // XDG_CONFIG_HOME is pointed at home, so the data folder is created there and not in the
    // user's own configuration.
    test::TempDir prog, home;
    ::setenv("XDG_CONFIG_HOME", home.path().c_str(), 1);
    {
        test::TestEngine t;
        chooseDirectories(t.e, prog.file("pendulark"));
        EXPECT_EQ(t.e.programDir, prog.path());
        EXPECT_EQ(t.e.dataDir, prog.path());  // no marker
    }
    // An empty file is enough: its presence beside the program moves the data folder to the user's
    // configuration.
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

// The first copy: another process that holds the lock until told to end.
struct FirstCopy {
    pid_t pid = -1;
    int stop[2] = {-1, -1};
    explicit FirstCopy(const std::string& lock) {
        int ready[2];
        EXPECT_EQ(::pipe(ready), 0);
        EXPECT_EQ(::pipe(stop), 0);
        // The child reports on one pipe whether it got the lock and then blocks on the other. It
        // leaves through _exit, so it runs none of the test program's cleanup.
        pid = ::fork();
        if (pid == 0) {
            char c = LinuxPlatform::lockInstance(lock) ? 'y' : 'n';
            (void)!::write(ready[1], &c, 1);
            (void)!::read(stop[0], &c, 1);  // until the test ends it
            ::_exit(0);
        }
        char c = 0;
        // Blocks until the child has tried the lock, so the test cannot get there first.
        EXPECT_EQ(::read(ready[0], &c, 1), 1);
        EXPECT_EQ(c, 'y');
        ::close(ready[0]);
        ::close(ready[1]);
    }
    void end() {
        // Both the test and the destructor may call this; pid is -1 after the first time. Waiting
        // for the child guarantees that its lock is gone on return.
        if (pid < 0) return;
        (void)!::write(stop[1], "x", 1);
        int status = 0;
        ::waitpid(pid, &status, 0);
        pid = -1;
    }
    ~FirstCopy() {
        end();
        ::close(stop[0]);
        ::close(stop[1]);
    }
};

TEST(Startup, SecondCopyTriesAgainOnceThenGivesUp) {
    test::TempDir dir;
    std::string lock = dir.file("Pendulark.exe.lock");
    test::TestPlatform p;
    p.paths.runtimeDir = dir.path();
    // Waits only advance fakeMs, which is why 5000 ms pass in under a second of real time.
    p.fakeWaits = true;
    FirstCopy first(lock);
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(acquireInstanceLock(p, instanceName, 5000));  // still held after the second try
    EXPECT_EQ(p.fakeMs.load(), 5000u);                  // one wait of 5 s, between the two tries
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    // Runs during the wait between the tries, so the first try fails and the second succeeds.
    // fakeMs keeps adding up, hence 10000.
    p.onSleep = [&first](uint32_t) { first.end(); };    // the first copy ends meanwhile
    EXPECT_TRUE(acquireInstanceLock(p, instanceName, 5000));
    EXPECT_EQ(p.fakeMs.load(), 10000u);
}

}  // namespace
}  // namespace pendulark
