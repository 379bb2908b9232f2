#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "config/settings.h"
#include "platform/systemd.h"
#include "support/test_support.h"
#include "system/service.h"

namespace pendulark {
namespace {

using Argv = std::vector<std::string>;

TEST(ServiceUnit, TextAndAwkwardPaths) {
    std::string unit = unitText("/usr/lib/pendulark/pendulark");
    EXPECT_NE(unit.find("Description=Pendulark Internet Time Synchronisation - Corrects time and provides a TIME server\n"),
              std::string::npos);
    for (const char* line : {"Type=notify\n", "ExecStart=\"/usr/lib/pendulark/pendulark\" /x\n",
                             "After=network-online.target\n", "Wants=network-online.target\n",
                             "StateDirectory=pendulark\n", "Environment=XDG_CONFIG_HOME=/var/lib/pendulark\n",
                             "WantedBy=multi-user.target\n"})
        EXPECT_NE(unit.find(line), std::string::npos) << line;
    EXPECT_EQ(execStartArgument("/opt/my dir/100% $HOME;x/pendulark"), "\"/opt/my dir/100%% $HOME;x/pendulark\"");
    // What systemd cannot run exactly is refused: no unit at all.
    for (const char* bad : {"/opt/evil\nExecStartPre=/bin/sh", "relative/pendulark", "/opt/a\"b/pendulark",
                            "/opt/a'b/pendulark", "/opt/a\\b/pendulark", "/opt/tab\there"})
        EXPECT_EQ(unitText(bad), "") << bad;
}

TEST(ServiceUnit, SystemdReadsTheAwkwardPathBack) {
    const char* analyze = "/usr/bin/systemd-analyze";
    if (::access(analyze, X_OK) != 0) GTEST_SKIP() << "no systemd-analyze here";
    test::TempDir dir;
    std::string folder = dir.path() + "my dir 100% $HOME;&";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    std::filesystem::copy_file("/bin/true", folder + "/pendulark");
    std::string unit = dir.file("pendulark.service");
    test::writeFile(unit, unitText(folder + "/pendulark"));
    // verify fails when ExecStart names a file that does not exist.
    EXPECT_EQ(realPlatform().runProgram({analyze, "verify", unit}), 0) << test::readFile(unit);
    test::writeFile(unit, unitText(dir.path() + "my dir/pendulark"));
    EXPECT_NE(realPlatform().runProgram({analyze, "verify", unit}), 0);
}

struct ServiceTest : ::testing::Test {
    test::TestEngine t;
    Engine& e = t.e;
    ServiceTest() {
        t.platform.systemctlPath = "/bin/true";  // exists; the calls themselves are recorded
        t.platform.unitDir = t.dir.path();
        e.programDir = "/opt/Pendulark App/";
    }
    std::vector<Argv> commands() {
        std::lock_guard<std::mutex> g(t.platform.m);
        auto c = t.platform.commands;
        t.platform.commands.clear();
        return c;
    }
    std::string unit() { return t.dir.file("pendulark.service"); }
};

TEST_F(ServiceTest, InstallWritesTheUnitAndEnablesIt) {
    installService(e);
    EXPECT_EQ(commands(), (std::vector<Argv>{{"/bin/true", "daemon-reload"}, {"/bin/true", "enable", "pendulark.service"}}));
    EXPECT_NE(test::readFile(unit()).find("ExecStart=\"/opt/Pendulark App/pendulark\" /x\n"), std::string::npos);
    struct stat st;
    ASSERT_EQ(::stat(unit().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(ServiceTest, QueryReadsTheUnitAndIsActive) {
    queryService(e);
    EXPECT_EQ(e.serviceInstalled.load(), 0u);
    EXPECT_TRUE(commands().empty());
    installService(e);
    commands();
    t.platform.commandOutput["is-active pendulark.service"] = "active\n";
    queryService(e);
    EXPECT_EQ(e.serviceInstalled.load(), 1u);
    EXPECT_EQ(e.serviceRunning.load(), 1u);
    EXPECT_EQ(commands(), (std::vector<Argv>{{"/bin/true", "is-active", "pendulark.service"}}));
    t.platform.commandOutput["is-active pendulark.service"] = "inactive\n";
    queryService(e);
    EXPECT_EQ(e.serviceRunning.load(), 0u);
    commands();
    // Without systemd nothing happens and the flags stay as they were.
    t.platform.systemctlPath = "/nonexistent/systemctl";
    e.serviceRunning = 1;
    queryService(e);
    installService(e);
    removeService(e);
    EXPECT_EQ(e.serviceRunning.load(), 1u);
    EXPECT_EQ(e.serviceInstalled.load(), 1u);
    EXPECT_TRUE(commands().empty());
}

TEST_F(ServiceTest, RemoveStopsARunningServiceFirst) {
    installService(e);
    t.platform.commandOutput["is-active pendulark.service"] = "active";
    commands();
    removeServiceCommand(e);
    EXPECT_EQ(commands(), (std::vector<Argv>{{"/bin/true", "is-active", "pendulark.service"},
                                              {"/bin/true", "stop", "pendulark.service"},
                                              {"/bin/true", "disable", "pendulark.service"},
                                              {"/bin/true", "daemon-reload"}}));
    EXPECT_FALSE(test::exists(unit()));
    removeServiceCommand(e);  // nothing installed: only the query, nothing visible
    EXPECT_TRUE(commands().empty());
    runService(e);
    stopService(e);
    EXPECT_EQ(commands(), (std::vector<Argv>{{"/bin/true", "start", "pendulark.service"},
                                              {"/bin/true", "stop", "pendulark.service"}}));
}

TEST_F(ServiceTest, SavingWhileInstalledCopiesTheSettingsForTheService) {
    test::TempDir home, serviceHome;
    ::setenv("XDG_CONFIG_HOME", home.path().c_str(), 1);
    t.platform.serviceConfigDir = serviceHome.path();
    e.serviceInstalled = 1;
    saveSettings(e);
    std::string copy = serviceHome.path() + "Brindlex/Pendulark/zIdod.dat";
    EXPECT_EQ(test::readFile(copy), test::readFile(t.dir.file("zIdod.dat")));
    t.platform.serviceConfigDir = "/nonexistent/deep/";  // cannot be written: skipped silently
    saveSettings(e);
    ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace pendulark
