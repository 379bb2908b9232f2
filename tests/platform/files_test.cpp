/*
 * Checks how the data files, the settings save and the log behave when the file system or another
 * process gets in the way: FIFOs, size limits, kills, locks and simultaneous starts. Tests build
 * their own TestEngine, whose temporary folder holds the files, and the risky part often runs in a
 * forked child, so that a limit, a kill or a hang stays out of the test process. The parent then
 * judges by the exit status and by what is left on disk, read back through namesIn, readFile and
 * wellFormedMessages. An expectation that failed inside a child would not reach the parent's
 * results, so children report through their status or their files.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <set>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/files.h"
#include "config/log.h"
#include "config/resources.h"
#include "config/serverlist.h"
#include "config/settings.h"
#include "config/strings.h"
#include "support/test_support.h"

namespace pendulark {
namespace {

using test::exists;
using test::readFile;
using test::TempDir;
using test::TestEngine;
using test::writeFile;

// Runs fn in a child process; its exit status (128 + signal when a signal ended it).
template <class Fn>
int inChild(Fn fn) {
    // The child works on a copy of the parent's memory: whatever fn changes in an engine is lost
    // with it, and only the exit status and the files come back.
    pid_t pid = ::fork();
    if (pid == 0) {
        // _exit skips the destructors and exit handlers that the child inherited, so it neither
        // removes the parent's temporary folder nor goes on with the remaining tests.
        int status = fn();
        ::_exit(status);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // An exit with 3 gives 3; an end by SIGKILL, signal 9, gives 128 + 9 = 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs fn in a child and fails when it has not ended within the limit (a hang).
template <class Fn>
int inChildWithin(double seconds, Fn fn) {
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(fn());
    // The steady clock keeps the limit right when the system time is set meanwhile; 5 seconds
    // become 5000 ms.
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<long>(seconds * 1000));
    int status = 0;
    // With WNOHANG, waitpid returns 0 as long as the child runs, and its pid once it has ended and
    // been reaped.
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > until) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            // No exit status or signal sum is negative, so -1 can only mean that the limit passed.
            // The child has been killed and reaped by then and leaves no zombie.
            return -1;
        }
        ::usleep(5000);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Sorted, because readdir promises no order and the callers compare whole lists. A folder that
// cannot be opened gives an empty list.
std::vector<std::string> namesIn(const std::string& dir) {
    std::vector<std::string> out;
    DIR* d = ::opendir(dir.c_str());
    while (dirent* ent = d ? ::readdir(d) : nullptr)
        if (std::string(ent->d_name) != "." && std::string(ent->d_name) != "..") out.push_back(ent->d_name);
    if (d) ::closedir(d);
    std::sort(out.begin(), out.end());
    return out;
}

// A FIFO in place of a data file is no file: nothing waits for a peer that never comes.
TEST(DataFiles, FifoInPlaceOfAFileNeverBlocks) {
    // The lambdas capture nothing, so they convert to plain function pointers; what they return
    // becomes the child's exit status and is compared with expected.
    struct Case {
        const char* name;
        int (*use)(TestEngine&);
        int expected;
    } cases[] = {
        {"Strings.txt", [](TestEngine& t) { return loadStringTable(t.e, "Strings.txt", 250) < 250 ? 1 : 0; }, 1},
        {"ServFile.txt", [](TestEngine& t) { ensureServerListFile(t.e); return int(t.e.list.unusable.load()); }, 1},
        {"ServFile.txt", [](TestEngine& t) { return readServerList(t.e, nullptr, 1); }, 0},
        {"zIdod.dat", [](TestEngine& t) { return readSettingsFile(t.e, t.dir.file("zIdod.dat")) == -1 ? 0 : 1; }, 0},
        {"zIdod.dat", [](TestEngine& t) { return writeSettingsFile(t.e, t.dir.path()) ? 1 : 0; }, 0},
        {"dLog.txt", [](TestEngine& t) { writeLogLine(t.e, "lost"); return 0; }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new engine for each case: three file names come up more than once or share a folder,
        // and mkfifo would fail on a name that is already there.
        TestEngine t;  // dataDir and programDir are the same folder
        ASSERT_EQ(::mkfifo(t.dir.file(c.name).c_str(), 0644), 0);
        EXPECT_EQ(inChildWithin(5, [&] { return c.use(t); }), c.expected);
        // lstat looks at the entry itself, so a link put in place of the FIFO would be noticed
        // too.
        struct stat st;
        ASSERT_EQ(::lstat(t.dir.file(c.name).c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));  // left as the user made it
    }
}

// Writing the defaults under a file-size limit: no file, then the whole file once
// the limit is gone; never a partial file that makes every later start fail.
TEST(DataFiles, DefaultFilesAppearWholeOrNotAtAll) {
    TestEngine t;
    // The two folders differ here: the strings file belongs in the data folder and the server list
    // in the program folder, as the last reads show.
    TempDir prog;
    t.e.programDir = prog.path();
    int status = inChild([&] {
        // By default SIGXFSZ ends a process that writes past its limit. With the signal ignored
        // the write returns an error instead, and that error path is what is tested.
        ignoreFileSizeSignal();
        // The limit is set in the child alone; the parent can still write whole files afterwards.
        rlimit limit{200, 200};  // both defaults are larger
        ::setrlimit(RLIMIT_FSIZE, &limit);
        bool strings = loadStringTable(t.e, "Strings.txt", 250) >= 250;
        ensureServerListFile(t.e);
        // One bit for each wrong success: 1 when the strings loaded, 2 when the list counted as
        // usable. A status of 0 means that both calls reported the failure.
        return (strings ? 1 : 0) + (t.e.list.unusable.load() ? 0 : 2);
    });
    EXPECT_EQ(status, 0);
    // Both folders must be empty, so a leftover temporary file fails the test just as a partial
    // file would.
    EXPECT_EQ(namesIn(t.dir.path()), std::vector<std::string>{});
    EXPECT_EQ(namesIn(prog.path()), std::vector<std::string>{});
    // The child's failure marked only its own copy of the engine; this one starts without it and
    // can write both files.
    EXPECT_EQ(loadStringTable(t.e, "Strings.txt", 250), 251);
    ensureServerListFile(t.e);
    EXPECT_EQ(readFile(t.dir.file("Strings.txt")), std::string(defaultStringsFile()));
    EXPECT_EQ(readFile(prog.file("ServFile.txt")), std::string(defaultServerListFile()));
    // A damaged file that the user made stays, with its error.
    writeFile(t.dir.file("Strings.txt"), std::string(1000, 'x'));
    // The same call that creates a missing file must report this one as bad and leave its 1000
    // bytes alone.
    EXPECT_LT(loadStringTable(t.e, "Strings.txt", 250), 250);
    EXPECT_EQ(readFile(t.dir.file("Strings.txt")), std::string(1000, 'x'));
}

// First starts at one moment on a fresh folder: each finds the defaults whole.
TEST(DataFiles, SimultaneousFirstStartsFindWholeDefaults) {
    int failures = 0, starts = 0;
    // The outcome depends on timing, so the race is run 40 times with 8 processes each, 320 starts
    // in all.
    for (int round = 0; round < 40; ++round) {
        TempDir dir;
        // The gate is a pipe that nobody writes to. A read from it returns only when every write
        // end is closed, so each child first closes its own copy; otherwise it would wait for
        // itself.
        int gate[2];
        ASSERT_EQ(::pipe(gate), 0);
        std::vector<pid_t> pids;
        for (int i = 0; i < 8; ++i) {
            pid_t pid = ::fork();
            if (pid == 0) {
                ::close(gate[1]);
                char c;
                (void)!::read(gate[0], &c, 1);  // all go when the gate closes
                // Declared outside the block, so that the results outlive the engine and can go
                // into the exit status.
                bool strings = false, list = false;
                {  // gone before _exit, so its own folder goes too
                    TestEngine t;
                    t.e.dataDir = t.e.programDir = dir.path();
                    strings = loadStringTable(t.e, "Strings.txt", 250) >= 250;
                    ensureServerListFile(t.e);
                    list = readServerList(t.e, nullptr, 26) == 1;
                }
                ::_exit(strings && list ? 0 : 1);
            }
            pids.push_back(pid);
        }
        ::close(gate[0]);
        ::close(gate[1]);
        for (pid_t pid : pids) {
            int status = 0;
            ::waitpid(pid, &status, 0);
            ++starts;
            // A start that was ended by a signal counts as a failure too, not only one that
            // reported 1.
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failures;
        }
    }
    EXPECT_EQ(failures, 0) << "of " << starts;
}

TEST(DataFiles, StaleTemporariesGoAtTheNextSave) {
    TestEngine t;
    // What killed saves leave behind, and a save that is still running elsewhere.
    for (const char* n : {"zIdod.dat.tmpAb3dE9", "zIdod.dat.tmp000000", "zIdod.dat.tmpzzzzzz", "Strings.txt.tmpQ1w2E3",
                          "ServFile.txt.tmpabcdef", "dLog.txt.tmpZZZZZZ"})
        writeFile(t.dir.file(n), "half a save");
    // Its suffix has six letters and digits like those of the stale files, so only the lock tells
    // it apart.
    writeFile(t.dir.file("zIdod.dat.tmpLIVE01"), "running");
    // Opened before the fork, so parent and holder share one open file. A flock belongs to that
    // open file, not to the process, and lasts until both descriptors are closed.
    int live = ::open(t.dir.file("zIdod.dat.tmpLIVE01").c_str(), O_RDONLY | O_CLOEXEC);
    // The holder writes its byte after flock has returned. Reading it below makes sure that the
    // save cannot run before the lock is held.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t holder = ::fork();
    if (holder == 0) {
        ::flock(live, LOCK_EX);
        (void)!::write(ready[1], "x", 1);
        ::sleep(30);
        ::_exit(0);
    }
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    // Names that are not ours stay.
    for (const char* n : {"zIdod.dat.tmp12345", "zIdod.dat.tmp1234567", "zIdod.dat.tmp12345-", "notes.tmpAAAAAA"})
        writeFile(t.dir.file(n), "user's");
    // One settings save clears the folder of stale files for the strings, the server list and the
    // log as well.
    ASSERT_TRUE(writeSettingsFile(t.e, t.dir.path()));
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    ::close(live);
    // Five or seven characters after .tmp, a character such as '-', or an unknown base name keep a
    // file from being removed. In the sorted list '-' comes before '6', so tmp12345- stands before
    // tmp1234567.
    EXPECT_EQ(namesIn(t.dir.path()),
              (std::vector<std::string>{"notes.tmpAAAAAA", "zIdod.dat", "zIdod.dat.tmp12345", "zIdod.dat.tmp12345-",
                                        "zIdod.dat.tmp1234567", "zIdod.dat.tmpLIVE01"}));
}

TEST(DataFiles, SavesKilledAtRandomLeaveNothingAfterTheNextSave) {
    TestEngine t;
    // The delays run from 200 to 200 + 137 * 12 = 1844 microseconds in 13 steps, so the kills hit
    // the save loop at different points.
    for (int i = 0; i < 40; ++i) {
        pid_t pid = ::fork();
        if (pid == 0) {
            for (;;) writeSettingsFile(t.e, t.dir.path());
        }
        ::usleep(200 + 137 * static_cast<unsigned>(i % 13));
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    // A single undisturbed save has to clear whatever the 40 kills left.
    ASSERT_TRUE(writeSettingsFile(t.e, t.dir.path()));
    EXPECT_EQ(namesIn(t.dir.path()), std::vector<std::string>{"zIdod.dat"});
    EXPECT_EQ(readFile(t.dir.file("zIdod.dat")).size(), 508u);
}

// Lines of a log, checked: each is a 47-byte stamp and its message, ended by CR LF.
std::vector<std::string> wellFormedMessages(const std::string& bytes) {
    std::vector<std::string> out;
    // A write beyond the end of the file leaves a gap that reads back as zero bytes.
    EXPECT_EQ(bytes.find('\0'), std::string::npos);
    EXPECT_EQ(bytes.compare(0, 23, logHeader), 0);
    size_t pos = 23;
    while (pos < bytes.size()) {
        size_t end = bytes.find("\r\n", pos);
        // The function returns a value, so the fatal ASSERT macros cannot be used here; the break
        // below ends the loop instead.
        EXPECT_NE(end, std::string::npos) << "torn last line";
        if (end == std::string::npos) break;
        std::string line = bytes.substr(pos, end - pos);
        pos = end + 2;
        EXPECT_GE(line.size(), 47u) << line;
        // Without this check, substr(47) would throw on a line shorter than 47 bytes.
        if (line.size() >= 47) {
            EXPECT_EQ(line.substr(44, 3), " : ") << line;
            out.push_back(line.substr(47));
        }
    }
    return out;
}

TEST(Log, ProcessesAndThreadsShareOneLogThroughARotation) {
    TestEngine t;
    std::string path = t.dir.file("dLog.txt");
    // The filler brings the log to 990,000 bytes. The 18 writers add lines of 98 to 100 bytes,
    // 538,020 in all, which has to cause a rotation while they are writing.
    std::string filler = std::string(logHeader);
    std::string stamp = logStamp(t.e);
    while (filler.size() < 990000) filler += stamp + "filler" + "\r\n";
    writeFile(path, filler);
    const int processes = 6, threads = 3, lines = 300;
    std::vector<pid_t> pids;
    for (int p = 0; p < processes; ++p) {
        pid_t pid = ::fork();
        if (pid == 0) {
            {  // gone before _exit, so its own folder goes too
                // Each process has an engine of its own that points to the shared folder, so the
                // processes can meet only in the files, while the three threads of one process
                // also share its engine.
                TestEngine mine;
                mine.e.dataDir = t.dir.path();
                std::vector<std::thread> ts;
                for (int k = 0; k < threads; ++k)
                    ts.emplace_back([&mine, p, k] {
                        for (int n = 0; n < lines; ++n)
                            writeLogLine(mine.e, "p" + std::to_string(p) + " t" + std::to_string(k) + " n" +
                                                     std::to_string(n) + " " + std::string(40, 'w'));
                    });
                for (auto& th : ts) th.join();
            }
            ::_exit(0);
        }
        pids.push_back(pid);
    }
    for (pid_t pid : pids) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    ASSERT_TRUE(exists(t.dir.file("dLogOld.txt")));  // exactly one rotation: nothing was dropped
    // The old log is read first and the fresh one appended, which puts the lines in the order of
    // writing for the check of each writer.
    std::vector<std::string> all = wellFormedMessages(readFile(t.dir.file("dLogOld.txt")));
    std::vector<std::string> fresh = wellFormedMessages(readFile(path));
    all.insert(all.end(), fresh.begin(), fresh.end());
    std::map<std::string, int> seen;
    std::map<std::string, int> lastOfWriter;
    for (const std::string& m : all) {
        if (m == "filler") continue;
        ++seen[m];
        // From "p2 t1 n57 www" this takes the writer "p2 t1" and the number 57; stoi stops at the
        // space.
        std::string writer = m.substr(0, m.find(" n"));
        int n = std::stoi(m.substr(m.find(" n") + 2));
        auto it = lastOfWriter.find(writer);
        EXPECT_TRUE(it == lastOfWriter.end() || it->second < n) << m;  // each writer's order holds
        lastOfWriter[writer] = n;
    }
    // 6 * 3 * 300 = 5400 different messages, each seen once: no line was lost and none was carried
    // into both files.
    EXPECT_EQ(seen.size(), static_cast<size_t>(processes * threads * lines));
    for (auto& [m, count] : seen) EXPECT_EQ(count, 1) << m;
}

TEST(Log, CapDropsTheOldestHalfWhileTheOldLogCannotBeSaved) {
    TestEngine t;
    std::string path = t.dir.file("dLog.txt");
    ::mkdir(t.dir.file("dLogOld.txt").c_str(), 0755);  // cannot be replaced
    std::string stamp = logStamp(t.e);
    std::string bytes = logHeader;
    // Stops at 1,999,900 bytes or just above. The five lines that follow have 57 bytes each, so
    // without any dropping the file would reach at least 2,000,185.
    for (int n = 0; bytes.size() < 1999900; ++n) bytes += stamp + "line " + std::to_string(n) + "\r\n";
    writeFile(path, bytes);
    for (int i = 0; i < 5; ++i) writeLogLine(t.e, "newest " + std::to_string(i));
    std::string after = readFile(path);
    EXPECT_LE(after.size(), static_cast<size_t>(logCapBytes));
    EXPECT_GT(after.size(), 900000u);
    std::vector<std::string> messages = wellFormedMessages(after);
    ASSERT_GT(messages.size(), 5u);
    EXPECT_EQ(messages.back(), "newest 4");
    // What is kept is the newer half, from a line boundary on.
    std::string first = messages.front();
    ASSERT_EQ(first.rfind("line ", 0), 0u) << first;
    int firstKept = std::stoi(first.substr(5));
    EXPECT_EQ(messages[messages.size() - 6], "line " + std::to_string(firstKept + static_cast<int>(messages.size()) - 6));

    // A log that grew far beyond the cap before keeps its newest lines too.
    std::string huge = logHeader;
    for (int n = 0; huge.size() < 9000000; ++n) huge += stamp + "old " + std::to_string(n) + "\r\n";
    // The search starts before the final CR LF and finds the last separator, so lastOld keeps its
    // line end; that is why the comparison below adds one.
    std::string lastOld = huge.substr(huge.rfind(" : ", huge.size() - 3) + 3);
    writeFile(path, huge);
    writeLogLine(t.e, "after the huge one");
    messages = wellFormedMessages(readFile(path));
    EXPECT_LE(readFile(path).size(), static_cast<size_t>(logCapBytes));
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(messages[messages.size() - 2] + "\r\n", lastOld);
    EXPECT_EQ(messages.back(), "after the huge one");
}

// Another program that keeps the log locked costs a line, never a hang.
TEST(Log, LogLockedByAnotherProgramLosesTheLineAfterABoundedWait) {
    TestEngine t;
    std::string path = t.dir.file("dLog.txt");
    writeLogLine(t.e, "before");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t holder = ::fork();
    if (holder == 0) {
        // Opened after the fork, so the lock belongs to the holder alone and goes when it is
        // killed.
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ::flock(fd, LOCK_EX);
        (void)!::write(ready[1], "x", 1);
        ::sleep(30);
        ::_exit(0);
    }
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    auto start = std::chrono::steady_clock::now();
    writeLogLine(t.e, "lost");
    auto waited = std::chrono::steady_clock::now() - start;
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    // The holder keeps the lock for 30 seconds, so a return within 6 shows that the writer gave up
    // by itself.
    EXPECT_LT(waited, std::chrono::seconds(6));
    writeLogLine(t.e, "after");
    // The lost line is not kept for later: the next write brings only its own.
    EXPECT_EQ(test::logMessages(path), (std::vector<std::string>{"before", "after"}));
}

TEST(Log, FileSizeLimitLosesTheLineWhole) {
    TestEngine t;
    std::string path = t.dir.file("dLog.txt");
    writeLogLine(t.e, "before");
    std::string before = readFile(path);
    int status = inChild([&] {
        ignoreFileSizeSignal();
        // The stamp alone takes 47 bytes, so 20 bytes of room cannot hold the line, yet a plain
        // write would still put its first 20 bytes into the file.
        rlimit limit{before.size() + 20, before.size() + 20};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        writeLogLine(t.e, "a line that does not fit below the limit");
        return 0;
    });
    EXPECT_EQ(status, 0);  // not ended by SIGXFSZ
    EXPECT_EQ(readFile(path), before);  // no torn line
}

TEST(Log, ServiceLinesAlsoGoToTheJournal) {
    TestEngine t;
    int p[2];
    // Non-blocking, so that the read below returns an error instead of waiting when nothing was
    // mirrored.
    ASSERT_EQ(::pipe2(p, O_NONBLOCK), 0);
    LinuxPlatform::mirrorLogTo(p[1]);
    writeLogLine(t.e, "not the service");
    // From here on the engine counts as the service; the line written before must not show up in
    // the pipe.
    t.e.service.hosted = 1;
    writeLogLine(t.e, "Service Started");
    t.e.list.shownServer.set("127.0.0.9");
    writeLogLineWithServer(t.e, "No response from", LogSeverity::Error);
    // The setting is shared by the whole process, so it is taken back before the pipe is closed
    // and later tests write.
    LinuxPlatform::mirrorLogTo(-1);
    char buf[256];
    ssize_t n = ::read(p[0], buf, sizeof buf);
    ::close(p[0]);
    ::close(p[1]);
    // The digits are syslog priorities, 6 for information and 3 for an error. The log file below
    // gets the same texts without them.
    EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "<6>Service Started\n<3>No response from127.0.0.9\n");
    EXPECT_EQ(test::logMessages(t.dir.file("dLog.txt")),
              (std::vector<std::string>{"not the service", "Service Started", "No response from127.0.0.9"}));
}

}  // namespace
}  // namespace pendulark
