// The data files and the log under hostile conditions, with the built program.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "config/log.h"
#include "config/resources.h"
#include "config/settings.h"
#include "e2e/harness.h"
#include "support/servers.h"

// Starts the built program as a child process in a throwaway folder and compares its exit status,
// output, log and data files with what each awkward setup should give. The setups are FIFOs where
// text files belong, eight first starts at once, a file size limit, paths at and past the system's
// limit, and a service manager's variables. Settings and obstacles go into the folder first, then
// a Child runs with both output streams on pipes. finish drains the pipes before it reaps the
// process, so out, err and the files can be judged once it returns.
extern char** environ;

namespace pendulark::test {
namespace {

using namespace std::chrono;

// The program at any path (also one reached only through a folder descriptor), with
// its output collected; the environment is this one's without the service manager's.
class Child {
public:
    // Both XDG folders point at home, so the run does not pick up the settings of whoever starts
    // the tests. A dirFd of 0 or more becomes the child's working folder, from which a relative
    // binary is then resolved.
    Child(const std::string& binary, const std::vector<std::string>& args, const std::string& home,
          const std::map<std::string, std::string>& extra = {}, int dirFd = -1) {
        std::vector<std::string> env;
        for (char** p = environ; *p; ++p) {
            std::string kv = *p;
            std::string key = kv.substr(0, kv.find('='));
            // A name given in extra is left out here, or the environment would hold it twice and a
            // lookup could find the inherited value first.
            if (key == "JOURNAL_STREAM" || key == "NOTIFY_SOCKET" || key == "XDG_CONFIG_HOME" ||
                key == "XDG_RUNTIME_DIR" || extra.count(key))
                continue;
            env.push_back(kv);
        }
        env.push_back("XDG_CONFIG_HOME=" + home);
        env.push_back("XDG_RUNTIME_DIR=" + home);
        for (auto& [k, v] : extra) env.push_back(k + "=" + v);
        std::vector<char*> argv{const_cast<char*>(binary.c_str())};
        for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        // The pointers are taken only once env is complete: a later push_back could move the
        // strings and leave them dangling.
        for (auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        // Close-on-exec keeps these descriptors out of other children started meanwhile. A write
        // end inherited elsewhere would hold the stream open, and readUntil would not see its end.
        // The adddup2 copies on 1 and 2 do survive the exec.
        int out[2], err[2];
        (void)!::pipe2(out, O_CLOEXEC);
        (void)!::pipe2(err, O_CLOEXEC);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_adddup2(&fa, err[1], 2);
        // File actions run in the child before the exec, so this reaches a program whose full path
        // is too long to pass to the system, and the test's own working folder stays put.
        if (dirFd >= 0) posix_spawn_file_actions_addfchdir_np(&fa, dirFd);
        if (posix_spawn(&pid_, binary.c_str(), &fa, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        ::close(out[1]);
        ::close(err[1]);
        fds_[0] = out[0];
        fds_[1] = err[0];
    }
    // After finish pid_ is -1 and nothing is signalled; a test that leaves early through an ASSERT
    // still has its child killed and reaped here.
    ~Child() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        for (int fd : fds_)
            if (fd >= 0) ::close(fd);
    }
    // Reads output until want shows on stderr (or, empty, until both streams end).
    bool readUntil(const std::string& want, int ms) {
        // One deadline covers the whole call, so output that trickles in cannot extend it.
        auto until = steady_clock::now() + milliseconds(ms);
        while (want.empty() || err.find(want) == std::string::npos) {
            // With both streams at their end nothing more can come: success if the end was what
            // was waited for, failure if a text was.
            if (fds_[0] < 0 && fds_[1] < 0) return want.empty();
            auto left = duration_cast<milliseconds>(until - steady_clock::now()).count();
            if (left <= 0) return false;
            // poll skips negative descriptors and gives them no events, so a stream that has ended
            // can keep its place in the array.
            pollfd p[2] = {{fds_[0], POLLIN, 0}, {fds_[1], POLLIN, 0}};
            // A timeout or an interrupted poll goes back to the top, where the deadline decides.
            if (::poll(p, 2, static_cast<int>(left)) <= 0) continue;
            for (int i = 0; i < 2; ++i) {
                // A hang-up may come without POLLIN; the read then returns 0 and the stream is
                // closed below.
                if (!(p[i].revents & (POLLIN | POLLHUP))) continue;
                char buf[4096];
                ssize_t n = ::read(fds_[i], buf, sizeof buf);
                if (n <= 0) {
                    ::close(fds_[i]);
                    fds_[i] = -1;
                } else {
                    (i == 0 ? out : err).append(buf, static_cast<size_t>(n));
                }
            }
        }
        return true;
    }
    void signal(int sig) { ::kill(pid_, sig); }
    // Exit status, or -1 when it had to be killed after ms.
    int finish(int ms) {
        // Draining comes before waiting: a child blocked on a full pipe would never exit.
        bool ended = readUntil("", ms);
        int status = 0;
        if (!ended) ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        // The pid is reaped and may be reused, so the destructor must not signal it.
        pid_ = -1;
        if (!ended) return -1;
        // Death by a signal is kept apart from an ordinary exit: SIGTERM, 15, gives 143.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::string out, err;

private:
    pid_t pid_ = -1;
    // Read ends for stdout, then stderr; -1 once closed.
    int fds_[2] = {-1, -1};
};

// The interactive path without a display: 2 where the build has the window, else
// the "not part of this build" status.
constexpr int windowWithoutDisplay = PENDULARK_WINDOW ? 2 : 1;

// Protocol 0 is answered by a TCP server on port 37 in the file size test. The other tests start
// no server, so their checks fail with status 1.
void manualLoopback(Settings& s) {
    s.serverSource = 1;
    setFieldText(s.manualServerA, sizeof s.manualServerA, "127.0.0.1");
    s.protocol = 0;
    s.syncTimeoutSeconds = 5;
}

TEST(DataFiles, FifoInPlaceOfATextFileHangsNoMode) {
    struct Mode {
        std::vector<std::string> args;
        int statusWithList;  // exit status when only the list is a FIFO
    } modes[] = {{{"--check", "127.0.0.1"}, 1}, {{"--check"}, 1}, {{"/q"}, 1}, {{"/z"}, 0}, {{}, windowWithoutDisplay}, {{"/x"}, 0}};
    for (const char* fifo : {"Strings.txt", "ServFile.txt"}) {
        for (const Mode& m : modes) {
            SCOPED_TRACE(std::string(fifo) + " " + (m.args.empty() ? "(window)" : m.args[0]));
            ProgramFolder f;
            f.settings(manualLoopback);
            // Opening a FIFO for reading normally blocks until a writer comes, and none does here.
            // A mode that hangs on it shows up as -1 from finish.
            ASSERT_EQ(::mkfifo(f.file(fifo).c_str(), 0644), 0);
            Child c(f.file("pendulark"), m.args, f.path());
            // /z is a one-shot that reads no data file, so a FIFO cannot touch it.
            bool strings = std::string(fifo) == "Strings.txt" && !(m.args.size() == 1 && m.args[0] == "/z");
            // With a good Strings.txt the service runs until it is told to stop, so this is the
            // one case that needs a signal.
            if (m.args.size() == 1 && m.args[0] == "/x" && !strings) {
                // The file may be there before its line: wait for the line (a sanitized start is slow).
                for (int i = 0; i < 3000 && logMessages(f.file("dLog.txt")).empty(); ++i) ::usleep(10000);
                EXPECT_EQ(logMessages(f.file("dLog.txt")).size(), 1u);  // it runs: started, and stops when told
                c.signal(SIGTERM);
            }
            int status = c.finish(8000);
            EXPECT_EQ(status, strings ? 1 : m.statusWithList) << c.err;
            if (strings) {
                EXPECT_EQ(c.err, "String File Error!\n");
            }
            struct stat st;
            // lstat looks at the entry itself: the program must not have replaced the FIFO with a
            // default file.
            ASSERT_EQ(::lstat(f.file(fifo).c_str(), &st), 0);
            EXPECT_TRUE(S_ISFIFO(st.st_mode));
        }
    }
}

// Each round has a fresh folder, so its eight starts race to create the same two files; ten rounds
// make 80 runs.
TEST(DataFiles, ParallelFirstStartsAllFindWholeDefaults) {
    int failed = 0, runs = 0;
    for (int round = 0; round < 10; ++round) {
        ProgramFolder f;
        std::vector<std::unique_ptr<Child>> starts;
        for (int i = 0; i < 8; ++i)
            starts.push_back(std::make_unique<Child>(f.file("pendulark"), std::vector<std::string>{"--check", "127.0.0.1"},
                                                     f.path()));
        for (auto& c : starts) {
            int status = c->finish(10000);
            ++runs;
            // Status 1 is the expected failed check, but a broken strings file also ends with 1,
            // so stderr has to be searched as well.
            if (status != 1 || c->err.find("String File Error!") != std::string::npos) ++failed;
        }
        EXPECT_TRUE(readFile(f.file("Strings.txt")) == defaultStringsFile());
        EXPECT_TRUE(readFile(f.file("ServFile.txt")) == defaultServerListFile());
    }
    EXPECT_EQ(failed, 0) << "of " << runs;
}

void logChecksToLoopback(Settings& s) {
    manualLoopback(s);
    s.logChecks = 1;
}

TEST(DataFiles, FileSizeLimitLosesOnlyTheLogLine) {
    ProgramFolder f;
    f.settings(logChecksToLoopback);
    TcpServer server(TcpServer::sendSeconds(rfc868Now()), "127.0.0.1", 37);
    // Defaults in place first: the limit is for the log line only.
    ASSERT_EQ(Child(f.file("pendulark"), {"--check", "127.0.0.1"}, f.path()).finish(10000), 0);
    const size_t limit = 100000;
    // The x's and the line end take 99949 bytes; with the header in front, fewer than 51 bytes
    // remain below the limit, meant to be too few for the next log line.
    writeFile(f.file("dLog.txt"), std::string(logHeader) + std::string(limit - 23 - 30, 'x') + "\r\n");
    std::string before = readFile(f.file("dLog.txt"));
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    // Only the soft limit is lowered. With the hard limit untouched, the test can restore its own
    // as soon as the child has started.
    rlimit low{limit, saved.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &low), 0);  // inherited by the program
    Child c(f.file("pendulark"), {"--check", "127.0.0.1"}, f.path());
    ::setrlimit(RLIMIT_FSIZE, &saved);
    // Writing past the limit raises SIGXFSZ, which kills by default; that would show here as 128
    // plus the signal number.
    EXPECT_EQ(c.finish(10000), 0) << c.err;
    EXPECT_EQ(c.out.rfind("offset=", 0), 0u) << c.out;
    EXPECT_TRUE(readFile(f.file("dLog.txt")) == before);  // the line is lost whole
}

// Folders whose path passes 599 characters: the cut used to land one folder up.
std::string deepFolder(const std::string& base, size_t cutAt) {
    // base must end in "/". Names stay at 200 characters or fewer, below the usual 255 for one
    // name. With a base of 30 and cutAt 599, dir grows to 231 and 432, then 166 e's and a "/" make
    // exactly 599.
    std::string dir = base;
    while (dir.size() + 201 < cutAt) {
        dir += std::string(200, 'd') + "/";
        ::mkdir(dir.c_str(), 0755);
    }
    dir += std::string(cutAt - dir.size() - 1, 'e') + "/";  // character cutAt-1 is this "/"
    ::mkdir(dir.c_str(), 0755);
    dir += "inner/";
    ::mkdir(dir.c_str(), 0755);
    return dir;
}

TEST(DataFiles, LongProgramPathIsNeverCut) {
    ProgramFolder f;
    f.settings(manualLoopback);
    std::string dir = deepFolder(f.path(), 599);
    ASSERT_EQ(dir.size(), 605u);
    std::filesystem::copy_file(f.file("pendulark"), dir + "pendulark");
    ::chmod((dir + "pendulark").c_str(), 0755);
    Child c(dir + "pendulark", {"--check", "127.0.0.1"}, f.path());
    EXPECT_EQ(c.finish(10000), 1) << c.err;
    EXPECT_TRUE(exists(dir + "Strings.txt"));
    EXPECT_TRUE(exists(dir + "ServFile.txt"));
    // The first 599 characters name the parent of inner, "/" included, which is where files would
    // land if the path were cut there.
    std::string up = dir.substr(0, 599);
    EXPECT_FALSE(exists(up + "Strings.txt"));
    EXPECT_FALSE(exists(up + "ServFile.txt"));
}

// Removes a tree that may be deeper than any path the system takes.
void removeTree(int parent, const std::string& name) {
    // Each step opens one name relative to its parent, so no long path is ever formed. O_NOFOLLOW
    // keeps the walk from leaving the tree through a symbolic link.
    int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        DIR* d = ::fdopendir(fd);
        // Names are collected before anything is deleted, so removal does not disturb the
        // directory stream being read.
        std::vector<std::pair<std::string, bool>> entries;
        while (dirent* ent = d ? ::readdir(d) : nullptr) {
            std::string n = ent->d_name;
            if (n != "." && n != "..") entries.emplace_back(n, ent->d_type == DT_DIR);
        }
        for (auto& [n, isDir] : entries) {
            if (isDir) removeTree(::dirfd(d), n);
            else ::unlinkat(::dirfd(d), n.c_str(), 0);
        }
        // closedir also closes fd, which fdopendir took over.
        if (d) ::closedir(d);
    }
    ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
}

TEST(DataFiles, PathTheSystemCannotUseIsAClearError) {
    ProgramFolder f;
    // Data files would not fit below the system's path limit beside this program.
    std::string dir = f.path();
    // The program's own path comes to 4080 + 9 = 4089 characters, still under Linux's 4096, so it
    // can be started and has to report the problem itself.
    while (dir.size() + 201 < 4080) {
        dir += std::string(200, 'd') + "/";
        ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
    }
    dir += std::string(4080 - dir.size() - 1, 'e') + "/";
    ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
    std::filesystem::copy_file(f.file("pendulark"), dir + "pendulark");
    ::chmod((dir + "pendulark").c_str(), 0755);
    Child near(dir + "pendulark", {"--check", "127.0.0.1"}, f.path());
    EXPECT_EQ(near.finish(10000), 1);
    EXPECT_NE(near.err.find("pendulark: the folder path is too long for the system"), std::string::npos) << near.err;
    EXPECT_FALSE(exists(dir + "Strings.txt"));

    // A program deeper than the system can name at all, started from its folder.
    int fd = ::open(f.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_EQ(::mkdirat(fd, "deep", 0755), 0);
    int at = ::openat(fd, "deep", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // 22 names of 200 characters with their separators make 4422, past 4096, so the tree is built
    // through descriptors, and at ends up on the deepest folder.
    for (int depth = 0; depth < 22; ++depth) {
        ASSERT_EQ(::mkdirat(at, std::string(200, 'z').c_str(), 0755), 0);
        int next = ::openat(at, std::string(200, 'z').c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(at);
        at = next;
    }
    int src = ::open(f.file("pendulark").c_str(), O_RDONLY | O_CLOEXEC);
    // The copy has to be closed before the start, as Linux refuses to run a file that is open for
    // writing.
    int dst = ::openat(at, "pendulark", O_WRONLY | O_CREAT | O_CLOEXEC, 0755);
    char buf[65536];
    ssize_t n;
    while ((n = ::read(src, buf, sizeof buf)) > 0) ASSERT_EQ(::write(dst, buf, static_cast<size_t>(n)), n);
    ::close(src);
    ::close(dst);
    {
        Child deep("./pendulark", {"--check", "127.0.0.1"}, f.path(), {}, at);
        EXPECT_EQ(deep.finish(10000), 1);
        EXPECT_NE(deep.err.find("pendulark: the program's path is longer than the system can handle"),
                  std::string::npos)
            << deep.err;
    }
    EXPECT_NE(::faccessat(at, "Strings.txt", F_OK, 0), 0);
    ::close(at);
    removeTree(fd, "deep");
    ::close(fd);
}

// Gives the service a check right after its start; with no server it fails, which puts an error
// line among the informational ones.
void checkAtStart(Settings& s) {
    manualLoopback(s);
    s.programStartAction = 1;
}

TEST(Service, JournalGetsEachLogLineWithItsPriority) {
    for (const char* variable : {"JOURNAL_STREAM", "NOTIFY_SOCKET", ""}) {
        SCOPED_TRACE(variable);
        ProgramFolder f;
        f.settings(checkAtStart);
        std::map<std::string, std::string> env;
        // The test expects the prefixes although stderr is a plain pipe and nobody listens on the
        // socket path. The empty round sets neither variable, and Child has removed any inherited
        // ones.
        if (*variable) env[variable] = std::string(variable) == "NOTIFY_SOCKET" ? f.file("no-listener") : "8:12345";
        Child c(f.file("pendulark"), {"/x"}, f.path(), env);
        std::string dLog;
        for (int i = 0; i < 300 && dLog.find("No response from") == std::string::npos; ++i) {
            ::usleep(10000);
            dLog = readFile(f.file("dLog.txt"));
        }
        // In the empty round this waits for both streams to end, which a running service does not
        // do, so it amounts to a pause of up to a second.
        c.readUntil(*variable ? "No response from" : "", 1000);
        c.signal(SIGTERM);
        EXPECT_EQ(c.finish(8000), 0);
        // The first check's failure may still be under way when the stop comes.
        std::vector<std::string> lines = logMessages(f.file("dLog.txt"));
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines.front().rfind("Started Service", 0), 0u);
        EXPECT_EQ(lines.back(), "Service Stopped");
        std::string journal;
        for (const std::string& l : lines)
            if (*variable) journal += (l.rfind("No response from", 0) == 0 ? "<3>" : "<6>") + l + "\n";
        // Standard error must match the log line for line and in order, as in "<6>Service
        // Stopped"; without a variable journal stays empty, and so must stderr.
        EXPECT_EQ(c.err, journal);
    }
}

}  // namespace
}  // namespace pendulark::test
