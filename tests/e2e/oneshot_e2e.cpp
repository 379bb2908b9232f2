// The one-shots of the built program. The clock step runs under the clock shim or
// meets EPERM in this namespace; the service one-shots run in a mount namespace of
// their own where a fake systemctl and a temporary unit folder stand in for the real ones.
#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "e2e/harness.h"

extern char** environ;

namespace pendulark::test {
namespace {

namespace fs = std::filesystem;

// What a one-shot may leave behind: nothing but the program, its TLS module and the marker.
void expectNoDataFiles(const ProgramFolder& f) {
    // Directory order is unspecified, so the names are sorted before the comparison; upper case
    // sorts first, which puts DefSet.txt at the front. The walk is recursive, so a stray folder
    // fails the check as well as a stray file.
    std::vector<std::string> names;
    for (auto& entry : fs::recursive_directory_iterator(f.path())) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"DefSet.txt", "pendulark", "pendulark-tls.so"}));
}

TEST(OneShotStep, UnderTheShimTheOffsetIsHandedToTheKernel) {
    ProgramFolder f;
    // The marker has to exist before the run, since expectNoDataFiles counts it among the three
    // names it wants.
    writeFile(f.file("DefSet.txt"), "");
    TempDir rec;
    // The record lies in a folder of its own, so it does not show up in the check of the program
    // folder.
    std::string record = rec.file("clock");
    RunResult r = f.run({"--step-clock", "-0.25"}, {{"LD_PRELOAD", PENDULARK_CLOCKSHIM}, {"PENDULARK_SHIM_FILE", record}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "pendulark: stepped the system clock by -0.250000000 s\n");
    EXPECT_EQ(r.out, "");
    // CLOCK_REALTIME, ADJ_SETOFFSET | ADJ_NANO, and -0.25 s as -1 s + 0.75 s.
    EXPECT_EQ(readFile(record), "adjtime 0 8448 -1 750000000\n");
    r = f.run({"--step-clock", "+4000000000"}, {{"LD_PRELOAD", PENDULARK_CLOCKSHIM}, {"PENDULARK_SHIM_FILE", record}});
    EXPECT_EQ(r.status, 0) << r.err;
    // The shim's record grows across runs, so the first line is expected again. 8448 is 256 +
    // 8192, the two mode flags added. 4000000000 does not fit in 32 bits, signed or not below its
    // sign, so a narrowed seconds field would show here.
    EXPECT_EQ(readFile(record), "adjtime 0 8448 -1 750000000\nadjtime 0 8448 4000000000 0\n");
    expectNoDataFiles(f);
}

TEST(OneShotStep, WithoutTheRightItFailsWithTheReason) {
    ProgramFolder f;
    writeFile(f.file("DefSet.txt"), "");
    RunResult r = f.run({"--step-clock", "1.5"});  // this user namespace cannot reach the clock
    EXPECT_EQ(r.status, 1);
    // The offset is echoed with its sign and nine decimals, even though the argument had neither.
    EXPECT_EQ(r.err, "pendulark: could not step the system clock by +1.500000000 s: Operation not permitted\n");
    expectNoDataFiles(f);
}

// The built program with /usr/bin/systemctl and /etc/systemd/system replaced by
// files of the test, in a mount namespace that ends with the program.
struct ServiceSandbox {
    ProgramFolder f;
    TempDir box;
    // Both paths are built from box. Members are initialised in the order of declaration, so these
    // must stay below it.
    std::string units = box.path() + "units";
    std::string fake = box.file("systemctl");

    ServiceSandbox() {
        writeFile(f.file("DefSet.txt"), "");
        fs::create_directory(units);
        writeFile(fake, "#!/bin/sh\n"
                        "echo \"$*\" >> '" + box.file("calls") + "'\n"
                        "state='" + box.file("state") + "'\n"
                        "case \"$1\" in\n"
                        "  start) echo active > \"$state\" ;;\n"
                        "  stop) echo inactive > \"$state\" ;;\n"
                        "  is-active) s=$(cat \"$state\" 2>/dev/null || echo inactive); echo \"$s\"; [ \"$s\" = active ]; exit ;;\n"
                        "esac\n"
                        "exit 0\n");
        fs::permissions(fake, fs::perms::owner_all);
    }

    // The program folder is seen at a place of root's alone (a tmpfs over /mnt), as
    // an installed copy would be; fromTemp runs it where it lies, below /tmp.
    static constexpr const char* safeFolder = "/mnt/pendulark/";
    std::string program() const { return std::string(safeFolder) + "pendulark"; }

    // Forks by hand instead of using the harness's spawn, because the mounts have to be made in
    // the child between fork and exec. Exit status 99 means the sandbox could not be set up and 98
    // that exec failed; neither comes from the program. Only standard error is collected.
    RunResult run(const std::vector<std::string>& args, bool fromTemp = false) {
        RunResult r;
        int err[2];
        if (::pipe2(err, O_CLOEXEC) != 0) return r;
        std::string program = fromTemp ? f.file("pendulark") : this->program();
        std::vector<char*> argv{program.data()};
        // argv needs writable characters, so it points into this copy, which must not be resized
        // or go away before exec.
        std::vector<std::string> copy = args;
        for (auto& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        // This is the whole environment: nothing is inherited, so NOTIFY_SOCKET or STATE_DIRECTORY
        // of the test run cannot reach the program.
        std::string home = "XDG_CONFIG_HOME=" + f.path();
        std::vector<char*> envp{home.data(), nullptr};
        pid_t pid = ::fork();
        if (pid == 0) {
            // The order of the steps matters. Making the mounts private keeps the later ones from
            // spreading back to the parent namespace. Comparing inode and device shows that the
            // system's unit folder now really is the test's. The tmpfs must be in place before the
            // folder inside it is made and the program folder bound there.
            struct stat want, got;
            // Any failure here ends the child before the program could reach the real files.
            if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount(fake.c_str(), "/usr/bin/systemctl", nullptr, MS_BIND, nullptr) != 0 ||
                ::mount(units.c_str(), "/etc/systemd/system", nullptr, MS_BIND, nullptr) != 0 ||
                ::stat(units.c_str(), &want) != 0 || ::stat("/etc/systemd/system", &got) != 0 ||
                want.st_ino != got.st_ino || want.st_dev != got.st_dev ||
                ::mount("tmpfs", "/mnt", "tmpfs", 0, "mode=755") != 0 || ::mkdir(safeFolder, 0755) != 0 ||
                ::mount(f.path().c_str(), safeFolder, nullptr, MS_BIND, nullptr) != 0)
                ::_exit(99);
            // Opened without close-on-exec, and standard input and output both go there.
            int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(err[1], 2);
            ::execve(program.c_str(), argv.data(), envp.data());
            ::_exit(98);
        }
        ::close(err[1]);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;) {
            pollfd p{err[0], POLLIN, 0};
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid, SIGKILL);
                break;
            }
            // Waits in slices of 100 ms, so that a silent program still meets the deadline check
            // about ten times a second.
            if (::poll(&p, 1, 100) <= 0) continue;
            char buf[4096];
            ssize_t n = ::read(err[0], buf, sizeof buf);
            // The read returns 0 once the program and its children have closed standard error.
            if (n <= 0) break;
            r.err.append(buf, static_cast<size_t>(n));
        }
        ::close(err[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return r;
    }
    // Reading also deletes the record, so each call returns just what was asked of systemctl since
    // the one before.
    std::string calls() {
        std::string c = readFile(box.file("calls"));
        ::unlink(box.file("calls").c_str());
        return c;
    }
    // The path as seen from the test; the program sees the same file in /etc/systemd/system.
    std::string unit() { return units + "/pendulark.service"; }
};

// A bind mount needs an existing target. Without these two paths the sandbox would end with 99,
// and this test says why.
TEST(OneShotService, NeedsTheSystemdFilesToStandIn) {
    ASSERT_TRUE(exists("/usr/bin/systemctl") && exists("/etc/systemd/system"))
        << "the service one-shot tests replace /usr/bin/systemctl and /etc/systemd/system (package systemd)";
}

// A copy that runs from below /tmp, where anyone may put another file in its
// place, is not made root's service.
TEST(OneShotService, InstallRefusesAProgramOthersMayChange) {
    ServiceSandbox s;
    RunResult r = s.run({"--install-service"}, true);
    // Stops here on 99, since the checks below would then judge the sandbox and not the program.
    ASSERT_NE(r.status, 99) << "no mount namespace";
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "pendulark: will not have root run " + s.f.file("pendulark") +
                         " at every boot: /tmp may be written by others than root; install the program (cmake "
                         "--install) and run that copy\n");
    // The refusal has to come before any step: systemctl was not called and no unit was written.
    EXPECT_EQ(s.calls(), "");
    EXPECT_FALSE(exists(s.unit()));
}

// Each run gets a new mount namespace, but the unit folder and the recorded state lie in the
// sandbox's own folder and carry over. The steps therefore build on each other and cannot be
// reordered.
TEST(OneShotService, InstallStartStopRemoveThroughSystemctl) {
    ServiceSandbox s;
    RunResult r = s.run({"--install-service"});
    ASSERT_NE(r.status, 99) << "no mount namespace";
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "pendulark: installed and enabled /etc/systemd/system/pendulark.service for " + s.program() +
                         "; it starts at the next boot or with --start-service\n");
    EXPECT_NE(readFile(s.unit()).find("ExecStart=\"" + s.program() + "\" /x\n"), std::string::npos);
    // There is no start among the calls: installing enables the unit and only asks whether it is
    // active.
    EXPECT_EQ(s.calls(), "daemon-reload\nenable pendulark.service\nis-active pendulark.service\n");

    r = s.run({"--start-service"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "pendulark: started the service pendulark.service\n");
    // The state is asked before and after, so success is reported from what systemctl says and not
    // just from the start call's exit status.
    EXPECT_EQ(s.calls(), "is-active pendulark.service\nstart pendulark.service\nis-active pendulark.service\n");

    r = s.run({"--stop-service"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "pendulark: stopped the service pendulark.service\n");
    EXPECT_EQ(s.calls(), "is-active pendulark.service\nstop pendulark.service\nis-active pendulark.service\n");

    // Makes the service active again, so that the removal has something to stop. The calls are
    // read and dropped to clear the record.
    s.run({"--start-service"});
    s.calls();
    r = s.run({"/z"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "pendulark: stopped and removed the service pendulark.service\n");
    EXPECT_EQ(s.calls(), "is-active pendulark.service\nstop pendulark.service\ndisable pendulark.service\n"
                         "daemon-reload\n");
    EXPECT_FALSE(exists(s.unit()));

    // Removing twice is no error and prints nothing, whereas stopping a service that is not
    // installed fails with a reason.
    r = s.run({"/z"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    r = s.run({"--stop-service"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "pendulark: the service is not installed (pendulark --install-service installs it)\n");
    expectNoDataFiles(s.f);
}

TEST(OneShotArguments, MalformedOnesExitTwoAndTouchNothing) {
    ServiceSandbox s;
    // Common number parsers would take "1e3", "0x10" or " 1", but the option must not.
    // -4000000000.1 lies just past the 4000000000 that the step test accepts. The others lack an
    // argument, have one too many, or name a zone that is refused.
    const std::vector<std::vector<std::string>> cases = {
        {"--step-clock"},          {"--step-clock", "1e3"},          {"--step-clock", "-4000000000.1"},
        {"--step-clock", "1", "2"}, {"--step-clock", "0x10"},         {"--step-clock", " 1"},
        {"--set-zone"},            {"--set-zone", "Not/AZone"},      {"--set-zone", "/etc/localtime"},
        {"--set-zone", "posix/UTC"}, {"--install-service", "x"},     {"--start-service", "--force"},
        {"--stop-service", ""},    {"/z", "now"}};
    for (const auto& args : cases) {
        // A sandbox that failed to set up shows as 99 here and so fails the check for 2.
        RunResult r = s.run(args);
        EXPECT_EQ(r.status, 2) << args[0] << " " << (args.size() > 1 ? args[1] : "");
        // Exactly one line, which must begin with the option's own name.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.err.rfind("pendulark: " + args[0] + " takes ", 0), 0u) << r.err;
    }
    EXPECT_EQ(s.calls(), "");
    EXPECT_TRUE(fs::is_empty(s.units));
    expectNoDataFiles(s.f);
}

}  // namespace
}  // namespace pendulark::test
