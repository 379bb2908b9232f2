#include <gtest/gtest.h>

#include <filesystem>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "config/log.h"
#include "config/settings.h"
#include "support/servers.h"
#include "platform/systemd.h"
#include "support/test_support.h"
#include "system/engine_start.h"
#include "system/service.h"
#include "system/timeserver.h"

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

// The unit as systemd judges it: it loads, and its exposure stays low.
TEST(ServiceUnit, SystemdFindsTheUnitHardened) {
    const char* analyze = "/usr/bin/systemd-analyze";
    if (::access(analyze, X_OK) != 0) GTEST_SKIP() << "no systemd-analyze here";
    test::TempDir dir;
    std::filesystem::copy_file("/bin/true", dir.file("pendulark"));
    std::string unit = dir.file("pendulark.service");
    test::writeFile(unit, unitText(dir.file("pendulark")));
    std::string out;
    EXPECT_EQ(realPlatform().runProgram({analyze, "verify", unit}, &out), 0) << out;
    // The threshold is ten times the score systemd prints (0 to 10): at most 3.0 "OK".
    EXPECT_EQ(realPlatform().runProgram({analyze, "security", "--offline=yes", "--threshold=30", unit}, &out), 0)
        << out;
    EXPECT_NE(out.find("Overall exposure level for pendulark.service: "), std::string::npos) << out;
    for (const char* line : {"CapabilityBoundingSet=CAP_SYS_TIME CAP_NET_BIND_SERVICE\n", "ProtectSystem=strict\n",
                             "NoNewPrivileges=yes\n", "SystemCallFilter=@system-service @clock\n",
                             "RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX\n"})
        EXPECT_NE(test::readFile(unit).find(line), std::string::npos) << line;
}

// Uid 0 is all the service manager's API asks, and /run holds the unit folder it
// reads: the service runs as a user of its own, with only its two rights, and
// sees /run and /dev/shm read-only (a real systemd runs it: service_container.sh).
TEST(ServiceUnit, NotRootAndNothingOfTheManagersWritable) {
    const std::string unit = unitText("/usr/lib/pendulark/pendulark");
    for (const char* line : {"DynamicUser=yes\n", "AmbientCapabilities=CAP_SYS_TIME CAP_NET_BIND_SERVICE\n",
                             "ReadOnlyPaths=/run /dev/shm\n", "PrivateIPC=yes\n", "StateDirectory=pendulark\n"})
        EXPECT_NE(unit.find(line), std::string::npos) << line;
    // The state folder is writable through StateDirectory alone; a user named here
    // would have to exist first.
    for (const char* absent : {"ReadWritePaths=", "\nUser=", "\nGroup="}) EXPECT_EQ(unit.find(absent), std::string::npos) << absent;
}

// Root runs the unit's program at every boot: the file and each folder above it
// must be root's alone.
TEST(ServiceUnit, ProgramFileRiskWalksUpToTheRoot) {
    Platform& p = realPlatform();
    EXPECT_EQ(p.programFileRisk("/bin/true"), "");
    EXPECT_EQ(p.programFileRisk("/"), "");
    EXPECT_EQ(p.programFileRisk("bin/true"), "bin/true is not an absolute path");
    EXPECT_NE(p.programFileRisk("/nonexistent/pendulark").find("/nonexistent/pendulark: "), std::string::npos);
    test::TempDir dir;  // below /tmp, which everyone may write
    std::string folder = dir.path() + "lib", program = folder + "/pendulark";
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file("/bin/true", program);
    ::chmod(folder.c_str(), 0755);
    ::chmod(program.c_str(), 0755);
    if (::geteuid() == 0) {
        std::string risk = p.programFileRisk(program);
        EXPECT_EQ(risk, "/tmp may be written by others than root");
        ::chmod(folder.c_str(), 0775);
        EXPECT_EQ(p.programFileRisk(program), folder + " may be written by others than root");
        ::chmod(program.c_str(), 0757);
        EXPECT_EQ(p.programFileRisk(program), program + " may be written by others than root");
        ::chmod(program.c_str(), 0755);
        ASSERT_EQ(::chown(program.c_str(), 1000, 1000), 0);
        EXPECT_EQ(p.programFileRisk(program), program + " belongs to user 1000, not root");
    } else {
        EXPECT_NE(p.programFileRisk(program).find("not root"), std::string::npos);
    }
}

struct ServiceTest : ::testing::Test {
    test::TestEngine t;
    Engine& e = t.e;
    ServiceTest() {
        t.platform.paths.systemctlPath = "/bin/true";  // exists; the calls themselves are recorded
        t.platform.paths.unitDir = t.dir.path();
        e.programDir = "/opt/Pendulark App/";
    }
    std::vector<Argv> commands() {
        std::lock_guard<std::mutex> g(t.platform.m);
        auto c = t.platform.commands;
        t.platform.commands.clear();
        return c;
    }
    // A Check at the start, against the one server of the list.
    void checkAtStartAgainst(const test::TcpServer& server) {
        test::writeFile(t.dir.file("ServFile.txt"), "127.0.0.1\r\n");
        e.worker.timePort = server.port();
        e.settings.protocol = protocolTime;
        e.settings.programStartAction = startCheck;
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
    EXPECT_EQ(e.service.installed.load(), 0u);
    EXPECT_TRUE(commands().empty());
    installService(e);
    commands();
    t.platform.commandOutput["is-active pendulark.service"] = "active\n";
    queryService(e);
    EXPECT_EQ(e.service.installed.load(), 1u);
    EXPECT_EQ(e.service.running.load(), 1u);
    EXPECT_EQ(commands(), (std::vector<Argv>{{"/bin/true", "is-active", "pendulark.service"}}));
    t.platform.commandOutput["is-active pendulark.service"] = "inactive\n";
    queryService(e);
    EXPECT_EQ(e.service.running.load(), 0u);
    commands();
    // Without systemd nothing happens and the flags stay as they were.
    t.platform.paths.systemctlPath = "/nonexistent/systemctl";
    e.service.running = 1;
    queryService(e);
    installService(e);
    removeService(e);
    EXPECT_EQ(e.service.running.load(), 1u);
    EXPECT_EQ(e.service.installed.load(), 1u);
    EXPECT_TRUE(commands().empty());
}

TEST_F(ServiceTest, RemoveStopsARunningServiceFirst) {
    t.platform.fakeWaits = true;  // the second for the stop to take
    installService(e);
    t.platform.commandOutput["is-active pendulark.service"] = "active";
    commands();
    removeServiceCommand(e);
    EXPECT_EQ(commands(), (std::vector<Argv>{{"/bin/true", "is-active", "pendulark.service"},
                                              {"/bin/true", "stop", "pendulark.service"},
                                              {"/bin/true", "disable", "pendulark.service"},
                                              {"/bin/true", "daemon-reload"}}));
    EXPECT_FALSE(test::exists(unit()));
    EXPECT_EQ(t.platform.fakeMs.load(), 1000u);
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
    t.platform.paths.serviceConfigDir = serviceHome.path();
    e.service.installed = 1;
    saveSettings(e);
    std::string copy = serviceHome.path() + "Brindlex/Pendulark/zIdod.dat";
    EXPECT_EQ(test::readFile(copy), test::readFile(t.dir.file("zIdod.dat")));
    t.platform.paths.serviceConfigDir = "/nonexistent/deep/";  // cannot be written: skipped silently
    saveSettings(e);
    ::unsetenv("XDG_CONFIG_HOME");
}

// The service's first operation keeps the 100 ms cycle, whichever of the monitor's
// first steps and the start action comes first: here the engine threads are held
// until the start has returned, as a slow thread start would.
TEST_F(ServiceTest, StartActionKeepsTheOperationInterval) {
    test::TcpServer silent(test::TcpServer::silent());
    checkAtStartAgainst(silent);
    const std::thread::id starter = std::this_thread::get_id();
    std::atomic<bool> released{false};
    t.platform.onTick = [&] {
        for (int i = 0; i < 2000 && !released && std::this_thread::get_id() != starter; ++i) ::usleep(1000);
    };
    startServiceEngine(e);
    released = true;
    ::usleep(100000);
    EXPECT_NE(e.op.state.load(), opIdle);
    EXPECT_EQ(e.monitor.refreshInterval.load(), refreshOperation);
    stopServiceEngine(e);
    shutdownEngine(e);  // the process would end here; the silent server waits for its client
}

// The service's stop leaves no thread of the engine behind: the monitor and the
// query it was running are joined before the process ends.
TEST_F(ServiceTest, StopJoinsTheMonitorAndTheQuery) {
    test::TcpServer silent(test::TcpServer::silent());
    checkAtStartAgainst(silent);
    startServiceEngine(e);
    for (int i = 0; i < 2000 && e.op.stage.load() != stageSent; ++i) ::usleep(1000);
    EXPECT_EQ(e.op.stage.load(), stageSent);  // waiting for the silent server's answer
    stopServiceEngine(e);
    EXPECT_FALSE(e.monitor.thread.joinable());
    EXPECT_FALSE(e.worker.thread.joinable());
    EXPECT_EQ(e.worker.running.load(), 0u);
}

// No client's line may follow "Service Stopped", however busy the TIME server is.
TEST_F(ServiceTest, StopEndsTheTimeServerBeforeTheLastLine) {
    e.settings.timeServerEnabled = 1;
    e.timeServer.address = "127.0.0.1";
    e.timeServer.port = test::freePort();
    startServiceEngine(e);
    std::atomic<bool> done{false};
    std::atomic<int> answers{0};
    std::thread client([&] {
        while (!done) {
            int fd = test::connectLoopback(e.timeServer.port);
            char buf[4];
            if (fd >= 0 && ::recv(fd, buf, 4, MSG_WAITALL) == 4) ++answers;
            if (fd >= 0) ::close(fd);
        }
    });
    // Busy, and a client's line written, before the stop: its line is written
    // after its answer and a look-up, so it is waited for, however long that takes.
    auto clientLines = [&] { return test::logMessages(t.dir.file("dLog.txt")).size() > 1; };
    for (int i = 0; i < 30000 && (answers.load() < 20 || !clientLines()); ++i) ::usleep(2000);
    EXPECT_TRUE(clientLines());
    stopServiceEngine(e);
    done = true;
    // The server first: a connection still queued on its listener is refused only
    // once the listener is gone, and the client waits for it until then.
    joinTimeServer(e);
    client.join();
    auto lines = test::logMessages(t.dir.file("dLog.txt"));
    ASSERT_GT(lines.size(), 2u);
    EXPECT_EQ(lines.back(), "Service Stopped");
    EXPECT_GT(answers.load(), 0);
}

// A monitor stuck in its wait: the first of the platform's waits holds its thread
// until the test lets it go.
struct StuckMonitor {
    WakeEvent entered, unstuck;
    std::atomic<bool> held{false};
    explicit StuckMonitor(test::TestPlatform& p) {
        p.onWait = [this] {
            if (held.exchange(true)) return;
            entered.signal();
            unstuck.wait(20000);  // bounded, so that no test can leave it for good
        };
    }
};

size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST_F(ServiceTest, StopGoesOnWithoutAStuckMonitorAfterItsBound) {
    test::NotifySocket notify(t.dir.file("notify"));
    ::setenv("NOTIFY_SOCKET", notify.path.c_str(), 1);
    StuckMonitor stuck(t.platform);
    startServiceEngine(e);
    ASSERT_TRUE(stuck.entered.wait(20000));
    t.platform.fakeWaits = true;  // the five seconds pass on the fake clock
    const uint64_t before = t.platform.fakeMs.load();
    stopServiceEngine(e);
    EXPECT_EQ(t.platform.fakeMs.load() - before, 5000u);
    EXPECT_EQ(count(notify.drain(), "STOPPING=1\nSTATUS=Stopping\nEXTEND_TIMEOUT_USEC=1000000\n"), 10u);  // every half second
    EXPECT_TRUE(e.monitor.thread.joinable());  // left to the process's end
    EXPECT_EQ(test::logMessages(t.dir.file("dLog.txt")).back(), "Service Stopped");
    ::unsetenv("NOTIFY_SOCKET");
    stuck.unstuck.signal();
    shutdownEngine(e);
    EXPECT_FALSE(e.monitor.thread.joinable());
}

TEST_F(ServiceTest, StopReturnsOnceTheMonitorHasEnded) {
    StuckMonitor stuck(t.platform);
    startServiceEngine(e);
    ASSERT_TRUE(stuck.entered.wait(20000));
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        stopServiceEngine(e);
        stopped = true;
    });
    ::usleep(200000);
    EXPECT_FALSE(stopped.load());  // the monitor has not ended yet
    const auto release = std::chrono::steady_clock::now();
    stuck.unstuck.signal();
    stopper.join();
    EXPECT_LT(std::chrono::steady_clock::now() - release, std::chrono::milliseconds(2500));  // not the bound
    EXPECT_FALSE(e.monitor.thread.joinable());
    EXPECT_EQ(test::logMessages(t.dir.file("dLog.txt")).back(), "Service Stopped");
}

// The TIME server's thread held after it answered a client: the stop waits five
// seconds for it, then writes its last line without it.
TEST_F(ServiceTest, StopGoesOnWithoutAStuckTimeServerAfterItsBound) {
    e.settings.timeServerEnabled = 1;
    e.settings.logServer = 1;
    e.timeServer.address = "127.0.0.1";
    e.timeServer.port = test::freePort();
    const std::thread::id tester = std::this_thread::get_id();
    WakeEvent entered, unstuck;
    std::atomic<bool> holding{false};
    t.platform.onTick = [&] {
        if (!holding || std::this_thread::get_id() == tester) return;
        entered.signal();
        unstuck.wait(20000);  // bounded, so that no test can leave it for good
    };
    startServiceEngine(e);
    holding = true;
    bool answered = false;
    for (int i = 0; i < 2000 && !answered; ++i) {
        int fd = test::connectLoopback(e.timeServer.port);
        char buf[4];
        answered = fd >= 0 && ::recv(fd, buf, 4, MSG_WAITALL) == 4;
        if (fd >= 0) ::close(fd);
        if (!answered) ::usleep(5000);
    }
    ASSERT_TRUE(answered);
    ASSERT_TRUE(entered.wait(20000));
    t.platform.fakeWaits = true;  // the five seconds pass on the fake clock
    const uint64_t before = t.platform.fakeMs.load();
    stopServiceEngine(e);
    const uint64_t waited = t.platform.fakeMs.load() - before;
    EXPECT_GE(waited, 5000u);
    EXPECT_LT(waited, 10000u);  // the monitor ended within its own bound
    EXPECT_TRUE(e.timeServer.running.load());  // left to the process's end
    EXPECT_EQ(test::logMessages(t.dir.file("dLog.txt")).back(), "Service Stopped");
    unstuck.signal();
    joinTimeServer(e);
    EXPECT_FALSE(e.timeServer.running.load());
}

}  // namespace
}  // namespace pendulark
