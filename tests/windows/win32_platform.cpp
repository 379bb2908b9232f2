// The Win32 back end's own calls, run under Wine in the tests' sandbox (only
// loopback; Wine never reaches the host's clock).
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "config/settings.h"
#include "engine/engine.h"
#include "platform/files.h"
#include "platform/listener.h"
#include "platform/win32/wide.h"
#include "platform/win32/win32_net.h"
#include "platform/win32/win32_platform.h"

namespace pendulark {
// Runs the Win32 back end against the real system: files, child processes, clock and time zone,
// the service manager, the desktop's "open", and sockets on loopback. Helper objects own what a
// test borrows (a temporary folder, a counting window in another process, a registered file type,
// a bound socket) and give it back in their destructors, so a test that stops early at an ASSERT
// still tidies those up. Names built from the process ID keep runs side by side apart.
// commandLineOf is declared here by hand, so its signature must keep matching the definition for
// the program to link.
std::wstring commandLineOf(const std::vector<std::string>& argv);
}

using namespace pendulark;

namespace {

// Declare it first in a test: locals are destroyed in reverse order, so the file objects close
// their handles before the folder is removed. Windows may refuse to delete a file that is still
// open.
class Folder {
public:
    Folder() {
        wchar_t base[MAX_PATH];
        ::GetTempPathW(MAX_PATH, base);
        // The process ID tells apart tests running at once, the tick count those following each
        // other in one process. The path ends in a slash, so names are simply appended. The
        // destructor searches for "/pendulark-test-", so it deletes nothing unless the converted
        // base ends in a forward slash.
        path_ = win32::programPath(base) + "pendulark-test-" + std::to_string(::GetCurrentProcessId()) + "-" +
                std::to_string(::GetTickCount64()) + "/";
        makeDirectory(path_);
    }
    ~Folder() {
        // Only this test's own folder below the system's temporary folder.
        if (path_.find("/pendulark-test-") == std::string::npos || path_.size() < 20) return;
        // The overload with an error code keeps a failed removal from throwing out of the
        // destructor, which would end the whole test program. What could not be removed then stays
        // behind.
        std::error_code ignored;
        std::filesystem::remove_all(std::filesystem::path(win32::widen(path_)), ignored);
    }
    std::string file(const std::string& name) const { return path_ + name; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Uses EXPECT and not ASSERT, because ASSERT returns without a value and does not compile in a
// function that returns a string. After a failed read the caller still gets whatever s holds, so
// its own comparison may fail as well.
std::string contents(const std::string& path) {
    std::string s;
    EXPECT_EQ(readWholeFile(path, s), FileRead::Ok) << path;
    return s;
}

}  // namespace

TEST(Win32Files, AtomicWriteReplacesAndLeavesNoTemporary) {
    Folder f;
    const std::string p = f.file("zIdod.dat");
    ASSERT_TRUE(writeWholeFile(p, "first", true));
    // Another process reading the file at that moment does not make the save fail...
    auto reader = std::make_unique<AppendFile>(p);
    // The reader's handle stays open for about 60 ms after the save below may have begun. The save
    // has to get through despite the handle or keep trying until it is gone.
    std::thread letGo([&reader] {
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        reader.reset();
    });
    ASSERT_TRUE(writeWholeFile(p, "second", true));
    letGo.join();
    EXPECT_EQ(contents(p), "second");
    // ...and one that holds it for good leaves the old contents whole.
    AppendFile holder(p);
    // Either outcome is accepted, but the return value has to agree with the file: false means
    // "second" is still whole, true means "third" is there.
    if (!writeWholeFile(p, "third", true)) EXPECT_EQ(contents(p), "second");
    else EXPECT_EQ(contents(p), "third");  // Windows 10's rename with POSIX semantics
    WIN32_FIND_DATAW found;
    // The wildcard matches a temporary with whatever ending the writer gave it.
    // INVALID_HANDLE_VALUE is the wanted result, no match; a search handle is closed with
    // FindClose, not CloseHandle.
    HANDLE h = ::FindFirstFileW(win32::widePath(p + ".tmp*").c_str(), &found);
    EXPECT_EQ(h, INVALID_HANDLE_VALUE);
    if (h != INVALID_HANDLE_VALUE) ::FindClose(h);
}

TEST(Win32Files, FolderAndDeviceAreNoFiles) {
    Folder f;
    makeDirectory(f.file("dir"));
    std::string s;
    // A folder reads the same as a name that is absent. Writing to it must fail with the last
    // argument true and with it false.
    EXPECT_EQ(readWholeFile(f.file("dir"), s), FileRead::Missing);
    EXPECT_FALSE(writeWholeFile(f.file("dir"), "x", true));
    EXPECT_FALSE(writeWholeFile(f.file("dir"), "x", false));
    EXPECT_EQ(readWholeFile(f.file("absent"), s), FileRead::Missing);
    // NUL is a device that Win32 opens like a file, so an attempt to open it is not enough of a
    // check: the function has to turn devices down.
    EXPECT_FALSE(canOpenForReading("NUL"));
}

TEST(Win32Files, StaleTemporaryGoesAndALiveOneStays) {
    Folder f;
    const std::string p = f.file("ServFile.txt");
    ASSERT_TRUE(writeWholeFile(p + ".tmpAbC123", "orphan", false));
    // A live writer's temporary: open without sharing writes, as the writer holds it.
    win32::Handle live(::CreateFileW(win32::widePath(p + ".tmpLive00").c_str(), GENERIC_WRITE | DELETE,
                                     FILE_SHARE_DELETE, nullptr, CREATE_NEW, 0, nullptr));
    ASSERT_TRUE(live);
    removeStaleTemporaries(p);
    EXPECT_FALSE(pathExists(p + ".tmpAbC123"));
    EXPECT_TRUE(pathExists(p + ".tmpLive00"));
}

TEST(Win32Files, AppendLockIsExclusiveBetweenHandles) {
    Folder f;
    const std::string p = f.file("dLog.txt");
    // Two objects on one path inside one process: the lock belongs to the handle, not to the
    // process, so the second one finds it busy.
    AppendFile a(p), b(p);
    ASSERT_TRUE(a.valid() && b.valid());
    EXPECT_EQ(a.tryLock(), AppendFile::Lock::Held);
    EXPECT_EQ(b.tryLock(), AppendFile::Lock::Busy);
    EXPECT_TRUE(a.append("one\r\n"));
    // The lock does not stop an append: b writes although a holds it. Each text is 5 bytes with
    // its CR LF, so the size is 10 and the last 5 bytes are b's line, written at the end and not
    // over a's.
    EXPECT_TRUE(b.append("two\r\n"));
    EXPECT_EQ(a.size(), 10);
    EXPECT_EQ(b.readTail(5), "two\r\n");
    EXPECT_TRUE(a.isAt(p));
    // The rename happens while both handles are open, which works only if they were opened with
    // deletion shared. Afterwards a still refers to the same file under its new name, and isAt
    // must notice that the old path no longer leads to it; a log writer can tell a rotation that
    // way.
    ASSERT_TRUE(moveFileOver(p, f.file("dLogOld.txt")));
    EXPECT_FALSE(a.isAt(p));
    EXPECT_TRUE(a.isAt(f.file("dLogOld.txt")));
}

TEST(Win32Files, PathsLongerThanTheOldLimit) {
    Folder f;
    std::string dir = f.path();
    // Each round adds 41 characters (40 letters and a slash) and creates that level, so from a
    // shorter start the path ends between 300 and 340 characters, beyond MAX_PATH (260). Each
    // single name stays far below the 255 a file system allows.
    while (dir.size() < 300) {
        dir += std::string(40, 'd') + "/";
        ASSERT_TRUE(makeDirectory(dir)) << dir;
    }
    const std::string p = dir + "zIdod.dat";
    ASSERT_TRUE(writeWholeFile(p, "deep", true));
    EXPECT_EQ(contents(p), "deep");
    EXPECT_TRUE(folderPathUsable(dir));
}

TEST(Win32Process, CommandLineRoundTripsThroughTheSystemsSplitter) {
    // Each element is a case that quoting can get wrong: an empty argument that must not vanish,
    // blanks and a tab, a quote inside, and backslashes before a quote or at the end, where an
    // unescaped one would swallow the closing quote.
    const std::vector<std::string> argv = {"C:/Program Files/Brindlex/Pendulark.exe", "/q", "", "two words",
                                           "quote\"inside", "trailing\\", "back\\\\slash\\\"quote", "tab\there"};
    int n = 0;
    LPWSTR* split = ::CommandLineToArgvW(commandLineOf(argv).c_str(), &n);
    ASSERT_NE(split, nullptr);
    ASSERT_EQ(n, static_cast<int>(argv.size()));
    // Starts at 1 because the splitter reads the program name by rules of its own, without
    // backslash escapes. The count checked above does include it.
    for (int i = 1; i < n; ++i) EXPECT_EQ(win32::narrow(split[i]), argv[static_cast<size_t>(i)]) << i;
    ::LocalFree(split);
}

TEST(Win32Process, RunProgramKeepsOutputAndExitCode) {
    WindowsPlatform p;
    wchar_t sys[MAX_PATH];
    ::GetSystemDirectoryW(sys, MAX_PATH);
    const std::string cmd = win32::programPath(sys) + "/cmd.exe";
    std::string out, err;
    // The child's own exit code comes back, so 3 is a result and not a failure to run; a program
    // that cannot be started gives -1, as the last check shows.
    EXPECT_EQ(p.runProgram({cmd, "/c", "exit", "3"}, &out, &err), 3);
    EXPECT_EQ(p.runProgram({cmd, "/c", "echo", "hello"}, &out, &err), 0);
    // Compares the first five characters alone, since echo ends its output with a line end.
    EXPECT_EQ(out.substr(0, 5), "hello");
    EXPECT_EQ(p.runProgram({"C:/no/such/program.exe"}), -1);
}

TEST(Win32Platform, SingleInstanceMutex) {
    WindowsPlatform p;
    const std::string name = "Pendulark.exe-test-" + std::to_string(::GetCurrentProcessId());
    EXPECT_TRUE(p.acquireSingleInstance(name));
    // The second call comes from the same process and object and must still be refused: a name
    // that exists counts as taken, whoever holds it.
    EXPECT_FALSE(p.acquireSingleInstance(name));
}

TEST(Win32Platform, ClockReadsAndRefusedSetsReportFailure) {
    WindowsPlatform p;
    SYSTEMTIME st;
    ::GetSystemTime(&st);
    FILETIME ft;
    ::SystemTimeToFileTime(&st, &ft);
    const uint64_t coarse = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    const uint64_t precise = p.systemTime();
    // Both values count units of 100 ns, so 20,000,000 of them are 2 s. They are unsigned, so the
    // smaller is taken from the larger; the other way round a tiny difference would wrap to a huge
    // number.
    EXPECT_LT(precise > coarse ? precise - coarse : coarse - precise, 20000000u);  // within 2 s
    const uint64_t t0 = p.monotonicMs();
    p.sleepMs(20);
    // One millisecond of slack, as a sleep may end slightly early when measured by another clock.
    EXPECT_GE(p.monotonicMs() - t0, 19u);
    // Wine never moves the clock: a large step is refused, a small one claimed but
    // not made. Both must read back as failures.
    EXPECT_FALSE(p.stepClock(20'000'000'000).ok);
    // The reason must be filled in even where the system call itself claimed success, so the
    // result has to come from reading the clock again. On a system that does grant the change,
    // these two calls would move the real clock and the test would fail.
    const Outcome small = p.stepClock(300'000'000);
    EXPECT_FALSE(small.ok);
    EXPECT_FALSE(small.reason.empty());
}

TEST(Win32Platform, ZoneReadsAndOffsetAgrees) {
    WindowsPlatform p;
    TimeZoneInformation tz;
    std::string name;
    ASSERT_TRUE(p.readTimeZone(tz, name));
    EXPECT_FALSE(name.empty());
    long offset = 0;
    bool daylight = false;
    ASSERT_TRUE(p.systemOffsetAt(p.systemTime(), offset, daylight));
    // A Windows bias is UTC minus local time in minutes, the offset is local time minus UTC in
    // seconds, hence the sign and the 60. With a bias of -60 and a daylight bias of -60, summer
    // time gives -(-60 - 60) * 60 = 7200, two hours ahead.
    EXPECT_EQ(offset, -(tz.bias + (daylight ? tz.daylightBias : tz.standardBias)) * 60L);
    TimeZoneInformation fromRegistry;
    EXPECT_EQ(p.zoneRecord(name, fromRegistry), Platform::ZoneLookup::found) << name;
    EXPECT_EQ(fromRegistry.bias, tz.bias);
    EXPECT_EQ(p.zoneRecord("No Such Standard Time", fromRegistry), Platform::ZoneLookup::unknown);
    // A name with a backslash must not be followed as a path to some other key; it is unknown like
    // a name that is merely absent.
    EXPECT_EQ(p.zoneRecord("..\\Time Zones", fromRegistry), Platform::ZoneLookup::unknown);
    const std::vector<std::string> names = p.zoneNames();
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end());
    EXPECT_GT(names.size(), 50u);
}

TEST(Win32Platform, ServiceRegisteredQueriedAndRemoved) {
    WindowsPlatform p;
    // Set before the first service call, so that registering and removing touch a service of this
    // test's own and not an installed one.
    p.names.serviceName = L"PendularkTest" + std::to_wstring(::GetCurrentProcessId());
    ASSERT_TRUE(p.haveServiceManager());
    ASSERT_TRUE(p.mayManageServices());
    p.names.serviceDisplayName += L" " + p.names.serviceName;
    // State 0 stands for "not registered" and is distinct from SERVICE_STOPPED, which is what a
    // registered service that does not run reports below.
    EXPECT_EQ(p.serviceState(), 0u);
    EXPECT_FALSE(p.serviceInstalled());
    ASSERT_TRUE(p.registerService("C:/Program Files/Brindlex/Pendulark/Pendulark.exe").ok);
    EXPECT_TRUE(p.serviceInstalled());
    EXPECT_EQ(p.serviceState(), static_cast<unsigned long>(SERVICE_STOPPED));
    EXPECT_FALSE(p.serviceActive());
    EXPECT_TRUE(p.registerService("C:/Program Files/Brindlex/Pendulark/Pendulark.exe").ok);  // again: reconfigured
    EXPECT_TRUE(p.unregisterService().ok);
    EXPECT_EQ(p.serviceState(), 0u);
    EXPECT_FALSE(p.serviceInstalled());
    EXPECT_TRUE(p.unregisterService().ok);  // none: done
    // A quote cannot be part of a Windows file name, and inside a quoted command line it would end
    // the quoting early, so the path is refused rather than registered.
    EXPECT_FALSE(p.registerService("C:/odd\"name.exe").ok);
}

namespace {
// The helper programs have to lie in the same folder as the test program; the current directory
// plays no part.
std::string besideThisProgram(const std::string& name) {
    return Platform::joinPath(Platform::folderOf(Platform::selfExecutable()), name);
}

// The test's counter of time changes (timechange_window.exe) in a process of its
// own, its standard input and output pipes of this test's.
class TimeChangeWindow {
public:
    TimeChangeWindow() {
        // Both pipes are created inheritable, then this side's ends are taken out of inheritance.
        // Otherwise the child would hold a write end of its own input and never see it close. The
        // child's ends are closed here after the start, so that reading its output ends when the
        // child does.
        SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
        HANDLE inRead, outWrite;
        ::CreatePipe(&inRead, &in_, &sa, 0);
        ::CreatePipe(&out_, &outWrite, &sa, 0);
        ::SetHandleInformation(in_, HANDLE_FLAG_INHERIT, 0);
        ::SetHandleInformation(out_, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOW si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = inRead;
        si.hStdOutput = outWrite;
        si.hStdError = outWrite;
        // The 30000 ms limit ends the child even if its input is never closed. The line is a
        // local, writable string because CreateProcessW may change the buffer it is given.
        std::wstring line = commandLineOf({besideThisProgram("timechange_window.exe"), "30000"});
        PROCESS_INFORMATION pi{};
        // Handles must be inherited (TRUE) for the redirected ones to be valid in the child. If
        // the start fails process_ stays null, and ready() reports that.
        if (::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi)) {
            ::CloseHandle(pi.hThread);
            process_ = pi.hProcess;
        }
        ::CloseHandle(inRead);
        ::CloseHandle(outWrite);
    }
    ~TimeChangeWindow() {
        // Closing the input tells the child to finish, so it comes before the wait. After count()
        // the handle is already null and is not closed twice.
        if (in_) ::CloseHandle(in_);
        if (process_) {
            ::WaitForSingleObject(process_, 30000);
            ::CloseHandle(process_);
        }
        ::CloseHandle(out_);
    }
    // Compares the beginning only, since the line may still carry the CR of its line end. It also
    // uses up that line: call it once before count(), which would otherwise read "ready" in place
    // of the number and return -1.
    bool ready() { return process_ && readAll().rfind("ready", 0) == 0; }
    // Ends it: the count it saw.
    int count() {
        ::CloseHandle(in_);
        in_ = nullptr;
        const std::string out = readAll();
        const size_t at = out.find("WM_TIMECHANGE ");
        // 14 is the length of "WM_TIMECHANGE " with its blank. From "WM_TIMECHANGE 2" and a CR,
        // atoi reads 2 and stops at the CR; -1 means no such line came.
        return at == std::string::npos ? -1 : std::atoi(out.c_str() + at + 14);
    }

private:
    // What it wrote up to its next line's end.
    std::string readAll() {
        // Reads byte by byte so that nothing of the following line is taken. It blocks until a
        // line end comes or the child's end of the pipe closes, and then returns what it has,
        // perhaps nothing.
        std::string text;
        char c;
        DWORD got = 0;
        while (::ReadFile(out_, &c, 1, &got, nullptr) && got == 1 && c != '\n') text.push_back(c);
        return text;
    }
    HANDLE in_ = nullptr, out_ = nullptr, process_ = nullptr;
};

// The pid of a running child of this process started from the program file name.
DWORD childNamed(const wchar_t* exe) {
    HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W e{};
    // Process32FirstW fails unless the size is filled in. The parent's ID is compared too, so a
    // program of the same name started by somebody else is not picked; 0 means none was found.
    e.dwSize = sizeof e;
    DWORD pid = 0;
    for (BOOL more = ::Process32FirstW(snapshot, &e); more && !pid; more = ::Process32NextW(snapshot, &e))
        if (e.th32ParentProcessID == ::GetCurrentProcessId() && _wcsicmp(e.szExeFile, exe) == 0) pid = e.th32ProcessID;
    ::CloseHandle(snapshot);
    return pid;
}

// Whether the process object of pid is still there, which it is while any handle to it is open.
bool processObjectKept(DWORD pid) {
    // Opening by ID still succeeds after a process has ended, as long as some handle keeps its
    // object. The probe closes its own handle at once, or it would itself be the one keeping it.
    HANDLE h = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (h) ::CloseHandle(h);
    return h != nullptr;
}
}  // namespace

TEST(Win32Platform, TimeChangeReachesAHiddenWindowOfAnotherProgram) {
    WindowsPlatform p;
    TimeChangeWindow other;
    ASSERT_TRUE(other.ready()) << "no window could be made here";
    p.broadcastTimeChange();
    p.broadcastTimeChange();
    // Exactly two: each broadcast must reach the window once, neither lost nor doubled. Waiting
    // for ready() beforehand matters, because a broadcast sent before the window exists would not
    // be counted.
    EXPECT_EQ(other.count(), 2);
}

namespace {
// Once the child of pid has ended, nothing keeps its process object but this check's
// own handle (the system lets go of it a moment after the last one closes).
void expectNothingKept(DWORD pid) {
    // Taken while the child's object is known to exist, so the ID cannot pass to another process
    // during the wait. SYNCHRONIZE is the right that waiting needs.
    win32::Handle watch(::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    ASSERT_TRUE(watch);
    ASSERT_EQ(::WaitForSingleObject(watch.get(), 30000), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_TRUE(processObjectKept(pid));  // this check's own handle keeps it
    watch.reset();
    // Allows up to 1000 rounds of 10 ms, about 10 s, for the object to go. A handle leaked by
    // ChildProcess would keep it beyond that and fail the check below.
    for (int i = 0; i < 1000 && processObjectKept(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(processObjectKept(pid));
}
}  // namespace

// A child dropped, or moved over, while it runs leaves the system nothing of it to
// keep once it ends.
TEST(Win32Process, DroppedChildLeavesNoHandleBehind) {
    const std::string program = besideThisProgram("timechange_window.exe");
    DWORD pid = 0;
    {
        // The child ends by itself after 300 ms at most, so it has to be polled and found within
        // that time. Leaving the block then drops the object while the child may still run.
        ChildProcess running = Platform::startProgram({program, "300"});
        ASSERT_TRUE(running.started());
        EXPECT_EQ(running.poll().kind, ChildOutcome::Kind::running);
        pid = childNamed(L"timechange_window.exe");
        ASSERT_NE(pid, 0u);
    }
    expectNothingKept(pid);
    {
        ChildProcess running = Platform::startProgram({program, "300"});
        // Looked up before the next start, when just one child of that name runs: the earlier one
        // has been waited for in expectNothingKept. The move below then replaces the object, and
        // the ID still names the child that was moved over.
        pid = childNamed(L"timechange_window.exe");
        ASSERT_NE(pid, 0u);
        running = Platform::startProgram({program, "1"});
        EXPECT_EQ(running.wait().kind, ChildOutcome::Kind::exited);
    }
    expectNothingKept(pid);
}

// Wine offers no SetDynamicTimeZoneInformation: the set is refused and said so, and
// the zone stays. Rules no zone of the list has are never set.
TEST(Win32Platform, ZoneSetThatIsRefusedIsAFailure) {
    WindowsPlatform p;
    TimeZoneInformation tz, after;
    std::string name, nameAfter;
    ASSERT_TRUE(p.readTimeZone(tz, name));
    TimeZoneInformation none = tz;
    // 12345 minutes are more than eight days, a bias no zone has, while the name and all other
    // fields remain valid. The refusal therefore has to come from comparing the rules, not just
    // the name.
    none.bias = 12345;
    EXPECT_FALSE(p.setTimeZone(none, name));
    const bool setter = ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "SetDynamicTimeZoneInformation") != nullptr;
    EXPECT_EQ(p.setTimeZone(tz, name), setter);  // where there is one: the zone it already is
    ASSERT_TRUE(p.readTimeZone(after, nameAfter));
    EXPECT_EQ(nameAfter, name);
    EXPECT_EQ(after.bias, tz.bias);
}

TEST(Win32Platform, DescribesTheSystemsOwnVersion) {
    WindowsPlatform p;
    const std::string text = p.describeSystem();
    EXPECT_TRUE(std::regex_match(text, std::regex("Windows [0-9]+\\.[0-9]+ build [0-9]+ x86_64"))) << text;
    // The prefix says Windows 10, whatever version a program without a manifest is told.
    EXPECT_EQ(text.rfind("Windows 10.0 ", 0), 0u) << text;
}

TEST(Win32Platform, RemovableDriveIsToldFromAFixedOne) {
    EXPECT_FALSE(Platform::isOnRemovableDrive("C:/windows/"));
    EXPECT_FALSE(Platform::isOnRemovableDrive(Platform::folderOf(Platform::selfExecutable())));
    // A drive that does not exist and an empty path are answered with false, not treated as an
    // error.
    EXPECT_FALSE(Platform::isOnRemovableDrive("Q:/no/such/drive/"));
    EXPECT_FALSE(Platform::isOnRemovableDrive(""));
    // scripts/windows/test.sh makes R: a removable drive.
    if (!std::getenv("PENDULARK_WINE_REMOVABLE")) GTEST_SKIP() << "no removable drive here";
    EXPECT_TRUE(Platform::isOnRemovableDrive("R:/"));
    // A folder below gets the answer of its drive, so the root has to be worked out from the path.
    EXPECT_TRUE(Platform::isOnRemovableDrive("R:/a/folder/below/"));
}

// The service runs as LocalSystem: its settings live in the system profile's
// application data, which the default profile's registry names.
TEST(Win32Platform, ServiceSettingsFolderIsTheDefaultProfilesAppData) {
    WindowsPlatform p;
    const std::string dir = p.serviceSettingsDir();
    // Comes first because the checks below index into the string: substr(1, 2) throws on an empty
    // one and back() is undefined.
    ASSERT_GE(dir.size(), 4u);
    EXPECT_EQ(dir.substr(1, 2), ":/") << dir;
    EXPECT_EQ(dir.back(), '/');
    EXPECT_EQ(dir.find('\\'), std::string::npos) << dir;
    EXPECT_NE(dir.find("/AppData/Roaming/"), std::string::npos) << dir;
}

namespace {
// A file type of the test's own among the classes, its "open" the command given.
struct OwnFileType {
    // Two keys make the chain the shell follows: the extension names the type, and the type's
    // shell\open\command holds the command line. k can be used again because setDefault closes the
    // key it is given. Writing below HKEY_CLASSES_ROOT needs the rights to do so.
    explicit OwnFileType(const std::wstring& command) {
        HKEY k = nullptr;
        ::RegCreateKeyExW(HKEY_CLASSES_ROOT, L".pdktest", 0, nullptr, 0, KEY_SET_VALUE, nullptr, &k, nullptr);
        setDefault(k, L"PendularkTest.file");
        ::RegCreateKeyExW(HKEY_CLASSES_ROOT, L"PendularkTest.file\\shell\\open\\command", 0, nullptr, 0,
                          KEY_SET_VALUE, nullptr, &k, nullptr);
        setDefault(k, command);
    }
    ~OwnFileType() {
        ::RegDeleteTreeW(HKEY_CLASSES_ROOT, L".pdktest");
        ::RegDeleteTreeW(HKEY_CLASSES_ROOT, L"PendularkTest.file");
    }
    // Takes over the key and closes it. The size is in bytes and includes the terminating zero, as
    // REG_SZ asks: 3 characters make (3 + 1) * 2 = 8.
    static void setDefault(HKEY k, const std::wstring& value) {
        ::RegSetValueExW(k, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                         static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
        ::RegCloseKey(k);
    }
};

// The copy command of cmd.exe takes a forward slash as the start of a switch, so the path needs
// backslashes.
std::wstring systemPath(const std::string& path) {
    std::wstring w = win32::widen(path);
    std::replace(w.begin(), w.end(), L'/', L'\\');
    return w;
}
}  // namespace

// The desktop's "open" runs the program the file's type names, with the file; only
// a file type and a program of the test's own take part, nothing of the host's.
TEST(Win32Platform, DesktopOpensAFileWithItsTypesProgram) {
    Folder f;
    const std::string file = f.file("read me.pdktest");
    const std::string copy = f.file("opened.txt");
    ASSERT_TRUE(writeWholeFile(file, "the document", false));
    wchar_t sys[MAX_PATH];
    ::GetSystemDirectoryW(sys, MAX_PATH);
    // The shell puts the opened file's path in place of %1; the quotes around it are needed
    // because the name "read me.pdktest" has a blank. The type must be registered before the open
    // and stay until the copy has been made.
    OwnFileType type(L"\"" + std::wstring(sys) + L"\\cmd.exe\" /c copy \"%1\" \"" + systemPath(copy) + L"\"");
    WindowsPlatform p;
    ChildProcess opener = p.openWithDesktop(file);
    EXPECT_EQ(p.desktopOpenResult(opener.poll()), Platform::DesktopOpen::opened);
    std::string opened;
    // "Opened" says that the program was started, not that it has finished, so the copy is awaited
    // for up to 3000 rounds of 10 ms, about 30 s.
    for (int i = 0; i < 3000 && readWholeFile(copy, opened) != FileRead::Ok; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(opened, "the document");
    // Windows has separate errors for a missing file and a missing folder on the way to it; both
    // must come out as missing.
    EXPECT_EQ(p.desktopOpenResult(p.openWithDesktop(f.file("absent.pdktest")).poll()), Platform::DesktopOpen::missing);
    EXPECT_EQ(p.desktopOpenResult(p.openWithDesktop(f.file("absent/folder/x.pdktest")).poll()),
              Platform::DesktopOpen::missing);
}

// While the service is installed, each save of the settings leaves the service its
// copy in the service account's folder, where the service reads its own.
TEST(Win32Platform, SavedSettingsReachTheServicesCopy) {
    WindowsPlatform p;
    Engine e{p};
    Folder f;
    e.programDir = e.dataDir = f.path();
    setDefaultSettings(e);
    e.settings.syncTimeoutSeconds = 17;
    // Set by hand, so that saving takes the path for an installed service without one being
    // registered. The second copy goes to the service's real settings folder, outside this test's
    // Folder.
    e.service.installed = 1;
    saveSettings(e);
    const std::string own = contents(f.file("zIdod.dat"));
    // Keeps the comparison from passing on two empty files.
    ASSERT_GT(own.size(), 8u);
    EXPECT_EQ(contents(dataFolderIn(p.serviceSettingsDir()) + "zIdod.dat"), own);
}

TEST(Win32Platform, TimeServiceIsNotTakenForRunning) {
    WindowsPlatform p;
    p.names.timeServiceName = L"NoSuchTimeService";
    EXPECT_EQ(p.otherTimeSynchroniser(), "");
}

// --- sockets ------------------------------------------------------------------

namespace {
// A datagram socket of the test's own on 127.0.0.1, on a port the system picks.
struct Peer {
    SOCKET s = INVALID_SOCKET;
    uint16_t port = 0;
    // Port 0 in the zeroed address lets the system choose, and getsockname then tells which port
    // it was. With SOCK_STREAM the socket also listens, so a connection completes from the backlog
    // before accept is called and one thread can play both sides.
    explicit Peer(int type = SOCK_DGRAM) {
        startWinsock();
        s = ::socket(AF_INET, type, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
        int len = sizeof a;
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        if (type == SOCK_STREAM) ::listen(s, 4);
    }
    ~Peer() { ::closesocket(s); }
    NetAddress address() const {
        NetAddress n;
        Net::parseLiteral("127.0.0.1", n, false);
        Net::setPort(n, port);
        return n;
    }
};
}  // namespace

TEST(Win32Net, DatagramKeepsItsWholeLengthAndAStamp) {
    Net& net = realNet();
    Peer peer;
    AbortSignal abort;
    Socket s = net.openSocket(AF_INET, false);
    ASSERT_TRUE(s.isOpen());
    ASSERT_EQ(net.connect(s, peer.address(), abort), NetStatus::ok);
    // The datagram also tells the peer which port the socket was given: recvfrom fills in from,
    // and the answer goes there.
    ASSERT_EQ(net.send(s, "ping", 4), NetStatus::ok);
    char got[16];
    sockaddr_in from{};
    int len = sizeof from;
    ASSERT_EQ(::recvfrom(peer.s, got, sizeof got, 0, reinterpret_cast<sockaddr*>(&from), &len), 4);
    std::string big(100, 'x');
    ::sendto(peer.s, big.data(), 100, 0, reinterpret_cast<sockaddr*>(&from), len);
    char buf[48];
    size_t size = 0;
    PacketStamp stamp;
    ASSERT_EQ(net.receiveStamped(s, buf, sizeof buf, size, stamp, abort, 2000), NetStatus::ok);
    // The buffer holds 48 bytes but the size is that of the whole datagram, 100, so a caller can
    // tell an oversized answer from one that fits. The size may therefore exceed what the buffer
    // holds and must not be used unchecked as a count of valid bytes.
    EXPECT_EQ(size, 100u);
    EXPECT_EQ(stamp.source, StampSource::user);
    EXPECT_LT(std::llabs(stamp.realtimeNs - Net::realtimeNs()), 1'000'000'000LL);
    EXPECT_EQ(net.enablePacketStamps(s), StampSource::user);
    EXPECT_STREQ(stampSourceName(StampSource::user), "user");
}

TEST(Win32Net, WaitsEndByAbortAndByTimeLimit) {
    Net& net = realNet();
    Peer peer;
    AbortSignal abort;
    Socket s = net.openSocket(AF_INET, false);
    ASSERT_EQ(net.connect(s, peer.address(), abort), NetStatus::ok);
    char buf[48];
    size_t size = 0;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(net.receive(s, buf, sizeof buf, size, abort, 50), NetStatus::timedOut);
    // 45 rather than 50 allows for the coarse steps of the system's timers.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(45));
    std::thread raiser([&abort] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        abort.raise();
    });
    start = std::chrono::steady_clock::now();
    // No time limit is given here, so it is the raised signal that has to end the wait.
    EXPECT_EQ(net.receive(s, buf, sizeof buf, size, abort), NetStatus::aborted);
    raiser.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    NetAddress out;
    // A signal stays raised until it is cleared, and work begun meanwhile is turned away at once.
    EXPECT_EQ(net.resolve("localhost", out, abort), NetStatus::aborted);  // still raised
    abort.clear();
    EXPECT_FALSE(abort.raised());
    // Bounded: a look-up that hangs fails here instead of holding the test.
    WindowsPlatform p;
    Deadline bound(p, 30000, abort);
    ASSERT_EQ(net.resolve("localhost", out, bound.signal()), NetStatus::ok);
    EXPECT_EQ(Net::addressText(out), "127.0.0.1");
}

TEST(Win32Net, RefusedStreamAndDatagram) {
    Net& net = realNet();
    AbortSignal abort;
    uint16_t closedPort;
    {
        Peer gone(SOCK_STREAM);
        // The socket closes at the end of the block, which leaves a port number that was free a
        // moment ago and has no listener.
        closedPort = gone.port;
    }
    NetAddress to;
    Net::parseLiteral("127.0.0.1", to, false);
    Net::setPort(to, closedPort);
    Socket t = net.openSocket(AF_INET, true);
    EXPECT_EQ(net.connect(t, to, abort), NetStatus::refused);
    // The port unreachable ends the wait for the answer on Windows; Wine tells it only
    // to the receive after a later datagram, so it shows by the second exchange.
    Socket u = net.openSocket(AF_INET, false);
    // Connecting a datagram socket only fixes its peer and sends nothing, so it succeeds although
    // nobody is there. The refusal can show only after a send.
    ASSERT_EQ(net.connect(u, to, abort), NetStatus::ok);
    char buf[48];
    size_t size = 0;
    NetStatus got = NetStatus::timedOut;
    for (int exchange = 0; exchange < 2 && got == NetStatus::timedOut; ++exchange) {
        ASSERT_EQ(net.send(u, "ping", 4), NetStatus::ok);
        got = net.receive(u, buf, sizeof buf, size, abort, 1000);
    }
    EXPECT_EQ(got, NetStatus::refused);
}

TEST(Win32Net, StreamReadsToTheClose) {
    Net& net = realNet();
    Peer server(SOCK_STREAM);
    AbortSignal abort;
    Socket s = net.openSocket(AF_INET, true);
    ASSERT_EQ(net.connect(s, server.address(), abort), NetStatus::ok);
    SOCKET c = ::accept(server.s, nullptr, nullptr);
    ASSERT_NE(c, INVALID_SOCKET);
    ::send(c, "abcd", 4, 0);
    ::closesocket(c);
    char buf[16];
    size_t size = 0;
    ASSERT_EQ(net.receive(s, buf, sizeof buf, size, abort, 2000), NetStatus::ok);
    EXPECT_EQ(std::string(buf, size), "abcd");
    // Bytes sent before the close are delivered first; the end of the stream is reported by the
    // next receive, as a status of its own and not as an empty success.
    EXPECT_EQ(net.receive(s, buf, sizeof buf, size, abort, 2000), NetStatus::closed);
}

TEST(Win32Listener, AcceptsAnswersAndStops) {
    Listener l;
    ASSERT_TRUE(l.open());
    uint16_t port;
    {
        Peer probe(SOCK_STREAM);
        port = probe.port;
    }
    ASSERT_TRUE(l.bindAndListen("127.0.0.1", port, 8));
    AbortSignal stop;
    Socket client;
    uint32_t peer = 0;
    // With nobody waiting, acceptNext returns at once instead of blocking; wait() is the call that
    // blocks.
    EXPECT_EQ(l.acceptNext(client, peer), Listener::Accept::none);
    Peer caller(SOCK_DGRAM);
    SOCKET c = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(l.wait(stop), Listener::Wake::clients);
    ASSERT_EQ(l.acceptNext(client, peer), Listener::Accept::client);
    EXPECT_EQ(peer, 0x7F000001u);
    Listener::answer(client, "TIME", 4);
    // answer() also closes the client's socket, yet the four bytes must still reach the other
    // side, as the recv below checks.
    EXPECT_FALSE(client.isOpen());
    char buf[8];
    EXPECT_EQ(::recv(c, buf, sizeof buf, 0), 4);
    ::closesocket(c);
    stop.raise();
    EXPECT_EQ(l.wait(stop), Listener::Wake::stop);
    std::string name;
    EXPECT_TRUE(reverseLookup(0x7F000001u, name));
}

TEST(Win32Deadline, RaisedWhenTheTimeIsUpOrAtTheAbort) {
    WindowsPlatform p;
    AbortSignal never;
    {
        Deadline d(p, 60, never);
        ASSERT_TRUE(d.valid());
        // The signal's native handle can be waited on directly; a wait of 0 ms merely asks for its
        // state.
        const HANDLE h = reinterpret_cast<HANDLE>(NativeHandle::of(d.signal()));
        EXPECT_EQ(::WaitForSingleObject(h, 0), static_cast<DWORD>(WAIT_TIMEOUT));
        EXPECT_FALSE(d.passed());
        EXPECT_EQ(::WaitForSingleObject(h, 5000), static_cast<DWORD>(WAIT_OBJECT_0));
        EXPECT_TRUE(d.passed());
    }
    AbortSignal abort;
    Deadline d(p, 60000, abort);
    const HANDLE h = reinterpret_cast<HANDLE>(NativeHandle::of(d.signal()));
    abort.raise();
    EXPECT_EQ(::WaitForSingleObject(h, 5000), static_cast<DWORD>(WAIT_OBJECT_0));
    // Both the time limit and the abort raise the deadline's signal; passed() is true just for the
    // time limit, and so tells them apart.
    EXPECT_FALSE(d.passed());
    // A socket wait on the deadline's signal ends with it.
    Net& net = realNet();
    Peer peer;
    Socket s = net.openSocket(AF_INET, false);
    ASSERT_EQ(net.connect(s, peer.address(), never), NetStatus::ok);
    char buf[8];
    size_t size = 0;
    Deadline soon(p, 50, never);
    // The socket wait reports "aborted" and not "timedOut" when a deadline ends it, so a caller
    // has to ask passed() for the cause.
    EXPECT_EQ(net.receive(s, buf, sizeof buf, size, soon.signal()), NetStatus::aborted);
    EXPECT_TRUE(soon.passed());
}
