/*
 * Carries the program's platform interface out with Win32 calls: clock, deadlines, processes, the
 * service, elevation, file permissions and time zones. The service side shares one ServiceRun
 * between the dispatcher's threads under its mutex: runService fills it, serviceMain drives it,
 * and serviceControl only signals it. Clock changes go through setAndCheck, which reads the clock
 * again afterwards. Programs start through spawn or shellStart, and a ChildProcess then owns the
 * process handle until the end is seen. Paths are held with "/" and turned to "\" where the system
 * or a person reads them. Failures come back as empty strings, false or an Outcome.
 */
#include "platform/win32/win32_platform.h"

#include <winsock2.h>
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <shellapi.h>
#include <shlobj.h>
#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/files.h"
#include "platform/win32/wide.h"

namespace pendulark {

using win32::Handle;
using win32::narrow;
using win32::widen;
using win32::widePath;

namespace {
// The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
// High 1 and low 5 give 4294967301.
FileTime fromFiletime(const FILETIME& ft) { return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime; }
FILETIME toFiletime(FileTime t) { return FILETIME{static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)}; }

// Copies field by field, with no check of the date. Zone rules pass through here too, and their
// fields are no calendar date: month 0 means that there is no changeover.
SystemTime fromSystemtime(const SYSTEMTIME& w) {
    SystemTime s;
    s.year = w.wYear;
    s.month = w.wMonth;
    s.dayOfWeek = w.wDayOfWeek;
    s.day = w.wDay;
    s.hour = w.wHour;
    s.minute = w.wMinute;
    s.second = w.wSecond;
    s.milliseconds = w.wMilliseconds;
    return s;
}

// Turns a privilege of the process token on; false when the token lacks it.
bool enablePrivilege(const wchar_t* name) {
    HANDLE raw = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &raw)) return false;
    Handle token(raw);
    TOKEN_PRIVILEGES tp{};
    tp.PrivilegeCount = 1;
    tp.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    // The null first argument looks the privilege up on this machine.
    if (!::LookupPrivilegeValueW(nullptr, name, &tp.Privileges[0].Luid)) return false;
    // Succeeds also when the privilege is not held: ERROR_NOT_ALL_ASSIGNED says so.
    ::SetLastError(ERROR_SUCCESS);
    if (!::AdjustTokenPrivileges(token.get(), FALSE, &tp, sizeof tp, nullptr, nullptr)) return false;
    return ::GetLastError() == ERROR_SUCCESS;
}

// The time is taken as already local, so no zone is applied here. A null picture leaves the format
// to the user's locale, and a time the system cannot convert gives an empty string.
std::string formatWith(FileTime local, bool date, DWORD flags, const wchar_t* picture) {
    FILETIME ft = toFiletime(local);
    SYSTEMTIME st;
    if (!::FileTimeToSystemTime(&ft, &st)) return std::string();
    wchar_t buf[256];
    int n = date ? ::GetDateFormatEx(LOCALE_NAME_USER_DEFAULT, flags, &st, picture, buf, 256, nullptr)
                 : ::GetTimeFormatEx(LOCALE_NAME_USER_DEFAULT, flags, &st, picture, buf, 256);
    // The count includes the closing null and is 0 on failure. "14 05 09" comes back as n = 9, of
    // which 8 characters are kept.
    return n > 1 ? narrow(buf, static_cast<size_t>(n - 1)) : std::string();
}

// A result that is not empty ends in "/", so callers such as installedProgram append to it
// directly. Empty means that the system named no folder.
std::string knownFolder(int csidl) {
    wchar_t buf[MAX_PATH];
    if (::SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, buf) != S_OK) return std::string();
    std::string dir = win32::programPath(buf);
    if (!dir.empty() && dir.back() != '/') dir.push_back('/');
    return dir;
}
}  // namespace

// Units of 100 ns since 1601, in UTC.
FileTime Platform::systemTime() {
    FILETIME ft;
    ::GetSystemTimePreciseAsFileTime(&ft);
    return fromFiletime(ft);
}

// The cut to 32 bits wraps to 0 after about 49.7 days, so two ticks may be compared only by their
// unsigned difference.
uint32_t Platform::tickCount() { return static_cast<uint32_t>(::GetTickCount64()); }

namespace {
// Signed, so that differences between two readings, and steps backwards, can be negative.
int64_t preciseUnits() {
    FILETIME now;
    ::GetSystemTimePreciseAsFileTime(&now);
    return static_cast<int64_t>(fromFiletime(now));
}

// Sets the clock to target (FILETIME units), read at before, and reads it back: a
// system that reports success but leaves the clock where it was (some do for small
// steps) is a refusal, never a correction. 0, or the error.
int setAndCheck(int64_t before, int64_t target) {
    FILETIME to = toFiletime(static_cast<FileTime>(target));
    SYSTEMTIME st;
    // A step back past 1601 makes target zero or negative. As an unsigned FILETIME a negative one
    // would be a huge value, so the sign is tested first.
    if (target <= 0 || !::FileTimeToSystemTime(&to, &st)) return ERROR_INVALID_PARAMETER;
    LARGE_INTEGER frequency, start, end;
    ::QueryPerformanceFrequency(&frequency);
    ::QueryPerformanceCounter(&start);
    if (!::SetSystemTime(&st)) return static_cast<int>(::GetLastError());
    // Read directly after the set and before the counter's end, so that elapsed covers the whole
    // time in which the clock may have run on.
    const int64_t after = preciseUnits();
    ::QueryPerformanceCounter(&end);
    // The time spent is taken from the performance counter, because the set does not touch it. At
    // 10,000,000 counts a second, 20,000 counts are 20,000 units, or 2 ms.
    const int64_t elapsed = (end.QuadPart - start.QuadPart) * 10000000 / frequency.QuadPart;
    // Where the clock would stand now had the set done nothing. The limit below, 50,000 units, is
    // 5 ms: for smaller steps the success the system reported is taken as it is.
    const int64_t unmoved = before + elapsed;
    // A step below a few milliseconds cannot be told from the read's own jitter.
    if (std::llabs(target - before) < 50000) return 0;
    // The reading is judged by which it lies nearer to. Take before 0, target 1,000,000 and
    // elapsed 20,000: a reading of 1,020,000 is 20,000 from target and 1,000,000 from unmoved, so
    // the clock moved. A reading of 20,000 is 980,000 from target and 0 from unmoved, so it did
    // not. A tie counts as not moved.
    return std::llabs(after - target) < std::llabs(after - unmoved) ? 0 : ERROR_NOT_SUPPORTED;
}
}  // namespace

bool Platform::setSystemTime(const SystemTime& utc) {
    // Read before the conversion, so that setAndCheck measures from the clock as it was when the
    // call came in.
    const int64_t before = preciseUnits();
    const FileTime target = fileTimeFromSystemTime(utc);
    return setAndCheck(before, static_cast<int64_t>(target)) == 0;
}

// Windows has no atomic step: the clock is read and set again at once, and the
// set carries what the read saw plus the step (SYSTEMTIME keeps milliseconds).
Outcome Platform::stepClock(int64_t nanoseconds) {
    const int64_t now = preciseUnits();
    // The division drops what is below 100 ns, towards zero: 250 ns is a step of 2 units, -250 ns
    // one of -2. The sum is an absolute time, so any delay between the read and the set is lost
    // from the clock.
    const int error = setAndCheck(now, now + nanoseconds / 100);
    if (error == 0) return Outcome::done();
    // This code comes from setAndCheck when the reading afterwards shows no movement, and gets
    // words of its own because the system itself reported success.
    if (error == ERROR_NOT_SUPPORTED) return Outcome::failed("the system did not move the clock");
    return Outcome::failed(win32::errorText(static_cast<DWORD>(error)));
}

// The performance counter, not the tick count: its 16 ms steps would end deadlines early.
uint64_t Platform::monotonicMs() {
    // The frequency is fixed while the system runs, so it is read once, on the first call.
    static const int64_t frequency = [] {
        LARGE_INTEGER f;
        ::QueryPerformanceFrequency(&f);
        return f.QuadPart;
    }();
    LARGE_INTEGER now;
    ::QueryPerformanceCounter(&now);
    // Whole seconds and the rest are scaled separately, so that the counter times 1000 cannot
    // overflow after a long uptime. A counter of 25,000,000 at 10,000,000 a second gives 2 * 1000
    // + 500 = 2500 ms.
    return static_cast<uint64_t>(now.QuadPart / frequency * 1000 + now.QuadPart % frequency * 1000 / frequency);
}

// Sleep may end a clock tick early; the sleep lasts at least ms by the deadlines' clock.
void Platform::sleepMs(uint32_t ms) {
    const uint64_t end = monotonicMs() + ms;
    // Each round sleeps only what is left, which is never more than ms, so the cast loses nothing.
    // With ms = 0 the loop does not run at all.
    for (uint64_t now = monotonicMs(); now < end; now = monotonicMs()) ::Sleep(static_cast<DWORD>(end - now));
}
bool Platform::waitFor(WakeEvent& event, uint32_t ms) { return event.wait(ms); }

// The picture fixes a 24-hour form with leading zeros and quoted spaces, whatever order and
// separators the user's locale has: 14:05:09 becomes "14 05 09".
std::string Platform::formatLogTime(FileTime local) { return formatWith(local, false, 0, L"HH' 'mm' 'ss"); }
std::string Platform::formatTime(FileTime local) { return formatWith(local, false, 0, nullptr); }
std::string Platform::formatShortDate(FileTime local) { return formatWith(local, true, DATE_SHORTDATE, nullptr); }
std::string Platform::formatLongDate(FileTime local) { return formatWith(local, true, DATE_LONGDATE, nullptr); }

// 0 covers both a token without the privilege and a call that failed.
int Platform::enableTimePrivilege() { return enablePrivilege(SE_SYSTEMTIME_NAME) ? 1 : 0; }

bool WindowsPlatform::acquireSingleInstance(const std::string& name) {
    // The name is the mutex's, in this session's namespace; the handle stays open
    // until the process ends, and with it the mutex.
    HANDLE m = ::CreateMutexW(nullptr, FALSE, widen(name).c_str());
    if (!m) return false;
    // CreateMutexW also returns a handle when the mutex exists already, and only the last error
    // tells the two apart, so it is read before any other call. The extra handle is closed so that
    // this process does not keep the other's mutex alive.
    if (::GetLastError() == ERROR_ALREADY_EXISTS) {
        ::CloseHandle(m);
        return false;
    }
    return true;
}

// --- deadlines -------------------------------------------------------------------

namespace {
// A Deadline's own: its event (the signal's handle, which the signal closes), a
// timer of the timer queue and a wait on the abort that both set it.
struct DeadlineState {
    HANDLE event = nullptr;
    HANDLE timer = nullptr;
    HANDLE alsoWait = nullptr;
    // Set by the timer alone and never by the abort, so that a woken waiter can tell which of the
    // two it was. Atomic because the timer's thread writes it while the owner reads it.
    std::atomic<bool> passed{false};
};

void CALLBACK deadlinePassed(void* state, BOOLEAN) {
    auto* d = static_cast<DeadlineState*>(state);
    // Before the event: whoever the event wakes must already find passed true.
    d->passed = true;
    ::SetEvent(d->event);
}

// Leaves passed false: the waiter wakes, but not because time ran out.
void CALLBACK deadlineAborted(void* state, BOOLEAN) { ::SetEvent(static_cast<DeadlineState*>(state)->event); }

DeadlineState* newDeadline(Platform& p, uint32_t ms, const AbortSignal& also) {
    auto* d = new DeadlineState;
    // A manual-reset event stays set once the deadline has gone by, so later waits on the same
    // signal return at once too.
    d->event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const HANDLE abort = reinterpret_cast<HANDLE>(NativeHandle::of(also));
    const DWORD real = p.deadlineMs(ms);
    // Due once, with no period. The state's address goes to the callback, so the state may be
    // freed only after the timer is gone.
    bool ok = d->event && ::CreateTimerQueueTimer(&d->timer, nullptr, deadlinePassed, d, real, 0, WT_EXECUTEONLYONCE);
    // Both null and INVALID_HANDLE_VALUE stand for no abort signal. The deadline then ends by time
    // alone and alsoWait stays null.
    if (ok && abort != INVALID_HANDLE_VALUE && abort)
        ok = ::RegisterWaitForSingleObject(&d->alsoWait, abort, deadlineAborted, d, INFINITE, WT_EXECUTEONLYONCE);
    if (!ok && d->event) {
        ::CloseHandle(d->event);
        d->event = nullptr;
    }
    return d;
}
}  // namespace

// signal_ is built from the state that timer_ holds, so timer_ must come before signal_ in the
// class's declaration. Without an event the signal adopts -1.
Deadline::Deadline(Platform& p, uint32_t ms, const AbortSignal& also)
    : timer_(reinterpret_cast<intptr_t>(newDeadline(p, ms, also))),
      signal_(AbortSignal::Adopted{},
              reinterpret_cast<DeadlineState*>(timer_)->event
                  ? reinterpret_cast<intptr_t>(reinterpret_cast<DeadlineState*>(timer_)->event)
                  : -1) {}

// False after an abort, even though the signal is set then.
bool Deadline::passed() const { return reinterpret_cast<DeadlineState*>(timer_)->passed.load(); }

Deadline::~Deadline() {
    // INVALID_HANDLE_VALUE in the two calls below makes them block until a running callback has
    // returned. Without it a callback could still use the state after the delete. For the same
    // reason a Deadline must not be destroyed from within one of its own callbacks.
    auto* d = reinterpret_cast<DeadlineState*>(timer_);
    // Both callbacks have ended before the event goes (the signal closes it next).
    if (d->timer) ::DeleteTimerQueueTimer(nullptr, d->timer, INVALID_HANDLE_VALUE);
    if (d->alsoWait) ::UnregisterWaitEx(d->alsoWait, INVALID_HANDLE_VALUE);
    delete d;
}

// --- the service's own side: the dispatcher ---------------------------------------

namespace {
// What the manager's callbacks share with runService; one service per process.
struct ServiceRun {
    // Guards handle and status, which the manager's threads and the program's own reports both
    // change.
    std::mutex m;
    SERVICE_STATUS_HANDLE handle = nullptr;
    SERVICE_STATUS status{};
    // Manual-reset, so a stop that comes before serviceMain has begun to wait is not lost.
    Handle stopped{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    const Platform::ServiceBody* body = nullptr;
    Platform* platform = nullptr;
};
ServiceRun& serviceRun() {
    static ServiceRun r;
    return r;
}

// Callers hold r.m. The status is kept whole in ServiceRun because the manager wants every field
// with each report.
void report(ServiceRun& r, DWORD state, DWORD waitHint) {
    r.status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    r.status.dwCurrentState = state;
    // The stop control is offered only while running, so the manager does not pass on a stop
    // during the start or a second one during the stop.
    r.status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
    r.status.dwWin32ExitCode = NO_ERROR;
    r.status.dwServiceSpecificExitCode = 0;
    r.status.dwWaitHint = waitHint;
    // The manager reads a rising check point as progress. Two reports of starting carry 1 and 2,
    // running puts it back to 0, and the first report of stopping carries 1 again.
    r.status.dwCheckPoint = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING ? r.status.dwCheckPoint + 1 : 0;
    // Before the handler is registered and after STOPPED there is no handle: the fields change,
    // but nothing is sent.
    if (r.handle) ::SetServiceStatus(r.handle, &r.status);
}

// Runs on the dispatcher's thread in the main thread's StartServiceCtrlDispatcher.
DWORD WINAPI serviceControl(DWORD control, DWORD, void*, void*) {
    ServiceRun& r = serviceRun();
    std::lock_guard<std::mutex> g(r.m);
    if (control == SERVICE_CONTROL_STOP) {
        // Only reports and signals. The stopping itself is done by serviceMain, since the manager
        // waits for this handler to return.
        report(r, SERVICE_STOP_PENDING, 1000);
        ::SetEvent(r.stopped.get());
    } else if (r.status.dwCurrentState == SERVICE_RUNNING) {
        report(r, SERVICE_RUNNING, 0);  // an interrogation: still running
    }
    return NO_ERROR;
}

// The service's main function, on a thread of the dispatcher's.
void WINAPI serviceMain(DWORD, LPWSTR*) {
    ServiceRun& r = serviceRun();
    SERVICE_STATUS_HANDLE h = ::RegisterServiceCtrlHandlerExW(L"pendulark", serviceControl, nullptr);
    if (!h) return;  // the manager sees the service fail to start
    {
        std::lock_guard<std::mutex> g(r.m);
        r.handle = h;
        report(r, SERVICE_START_PENDING, 3000);
    }
    // Called without the lock: the body may report through notifyServiceManager, which takes the
    // same mutex, and that is not recursive.
    if (r.body->start) r.body->start();
    {
        std::lock_guard<std::mutex> g(r.m);
        // The body may have reported running by itself, or a stop may have come since then.
        // Reporting RUNNING regardless would overwrite STOP_PENDING.
        if (r.status.dwCurrentState == SERVICE_START_PENDING) report(r, SERVICE_RUNNING, 0);
    }
    ::WaitForSingleObject(r.stopped.get(), INFINITE);
    // Also without the lock, so that the body can ask for more time through notifyServiceManager
    // while it stops.
    if (r.body->stop) r.body->stop();
    std::lock_guard<std::mutex> g(r.m);
    report(r, SERVICE_STOPPED, 0);
    // A late notifyServiceManager finds no handle and returns.
    r.handle = nullptr;  // no report after STOPPED
}
}  // namespace

// The main thread goes to the dispatcher until the service has stopped; started by
// hand, not by the manager, the dispatcher refuses at once and the process ends
// without a message.
int Platform::runService(const ServiceBody& body) {
    ServiceRun& r = serviceRun();
    // Only the address is kept. The caller's body must live until the dispatcher returns, which it
    // does because this call blocks until then.
    r.body = &body;
    r.platform = this;
    // The table takes pointers to non-const text, hence an array and not the literal. The null
    // entry marks the table's end.
    wchar_t name[] = L"pendulark";
    SERVICE_TABLE_ENTRYW table[] = {{name, serviceMain}, {nullptr, nullptr}};
    // 0 once the service has run and stopped, 1 when the dispatcher refused.
    return ::StartServiceCtrlDispatcherW(table) ? 0 : 1;
}

void Platform::notifyServiceManager(ServiceState state, const std::string&, uint32_t moreTimeMs) {
    ServiceRun& r = serviceRun();
    std::lock_guard<std::mutex> g(r.m);
    // Not running as a service, or already reported as stopped: the call does nothing, so callers
    // need not ask first.
    if (!r.handle) return;
    switch (state) {
    case ServiceState::starting:
        // Repeating this state is useful: each report raises the check point and so shows the
        // manager that the start goes on.
        report(r, SERVICE_START_PENDING, 3000);
        break;
    case ServiceState::ready:
    case ServiceState::running:
        report(r, SERVICE_RUNNING, 0);
        break;
    case ServiceState::stopping:
        // A moreTimeMs of 0 means no wish of its own, and the manager is told 1000 ms.
        report(r, SERVICE_STOP_PENDING, moreTimeMs ? moreTimeMs : 1000);
        break;
    }
}

bool Platform::removeFile(const std::string& path) { return ::DeleteFileW(widePath(path).c_str()) != 0; }

std::string Platform::selfExecutable() {
    std::wstring buf(32768, L'\0');
    DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    // When the buffer is too small the call fills it and returns its full size, so n equal to the
    // size is a cut path, not a valid one.
    if (n == 0 || n >= buf.size()) return std::string();
    buf.resize(n);
    return win32::programPath(buf);
}

// Compares what the paths lead to, not their spelling, so links and different forms of one path
// count as the same file. False when either cannot be opened.
bool Platform::sameFile(const std::string& a, const std::string& b) {
    // Asks only for attributes and shares everything, so that a running or open file does not
    // refuse. The backup flag is what lets a folder be opened as well.
    auto open = [](const std::string& p) {
        return Handle(::CreateFileW(widePath(p).c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    };
    // Both stay open during the comparison, because a file index is sure to belong to one file
    // only while that file is open.
    Handle x = open(a), y = open(b);
    BY_HANDLE_FILE_INFORMATION i, j;
    return x && y && ::GetFileInformationByHandle(x.get(), &i) && ::GetFileInformationByHandle(y.get(), &j) &&
           i.dwVolumeSerialNumber == j.dwVolumeSerialNumber && i.nFileIndexHigh == j.nFileIndexHigh &&
           i.nFileIndexLow == j.nFileIndexLow;
}

// True only for an elevated token: an administrator's ordinary, unelevated process gives false,
// and so does a failed query.
bool Platform::isRoot() {
    HANDLE raw = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) return false;
    Handle token(raw);
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    return ::GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof elevation, &size) &&
           elevation.TokenIsElevated != 0;
}

bool Platform::isOnRemovableDrive(const std::string& dir) {
    std::wstring w = widen(dir);
    for (wchar_t& c : w)
        if (c == L'/') c = L'\\';
    wchar_t root[MAX_PATH];
    // The root is that of the volume the folder lies on, which may be mounted in a folder of
    // another drive, so the drive letter is not simply cut off.
    if (w.empty() || !::GetVolumePathNameW(w.c_str(), root, MAX_PATH)) return false;
    return ::GetDriveTypeW(root) == DRIVE_REMOVABLE;
}

std::string Platform::userConfigDir() { return knownFolder(CSIDL_APPDATA); }

// The service control manager gives a service no folder of its own.
std::string Platform::serviceStateFolder() { return std::string(); }

std::string Platform::hostName() {
    wchar_t buf[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD n = MAX_COMPUTERNAME_LENGTH + 1;
    // On the way in n is the buffer's size with the null, on the way out the length without it.
    return ::GetComputerNameW(buf, &n) ? narrow(buf, n) : std::string();
}

// --- processes ----------------------------------------------------------------

namespace {
// One argument quoted so that CommandLineToArgvW gives it back unchanged.
std::wstring quoteArgument(const std::wstring& arg) {
    // An empty argument must still be quoted, or it would vanish from the line and shift those
    // after it.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    // Backslashes are held back until the next character is known, because they are special only
    // in front of a quote.
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Before a quote each backslash is doubled and one more escapes the quote: one backslash
        // and a quote become three backslashes and a quote. Before any other character they stay
        // as they are.
        if (c == L'"') out.append(backslashes * 2 + 1, L'\\');
        else out.append(backslashes, L'\\');
        backslashes = 0;
        out.push_back(c);
    }
    out.append(backslashes * 2, L'\\');
    out.push_back(L'"');
    return out;
}
}  // namespace

std::wstring commandLineOf(const std::vector<std::string>& argv) {
    std::wstring line;
    for (size_t i = 0; i < argv.size(); ++i) {
        std::wstring a = widen(argv[i]);
        // The program's own name in the system's form: some programs (cmd.exe) read
        // a "/" in it as the start of a switch.
        if (i == 0)
            for (wchar_t& c : a)
                if (c == L'/') c = L'\\';
        // An empty first argument still leaves two quotes in the line, so an empty line here means
        // that nothing has been written yet.
        if (!line.empty()) line.push_back(L' ');
        line += quoteArgument(a);
    }
    return line;
}

namespace {
// Starts argv[0] itself (no search, no shell) with the handles given; the process, or none.
Handle spawn(const std::vector<std::string>& argv, HANDLE out, HANDLE err) {
    if (argv.empty()) return Handle();
    // Given to CreateProcessW apart from the command line. This is what rules out a search of the
    // path and a guess at where the program's name ends.
    std::wstring app = widePath(argv[0]);
    std::wstring line = commandLineOf(argv);
    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    HANDLE inherit[2];
    DWORD count = 0;
    Handle nul;
    if (out || err) {
        SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
        nul.reset(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                                OPEN_EXISTING, 0, nullptr));
        si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        // The child's input is NUL, so a program that reads from it meets the end at once and does
        // not wait for a user.
        si.StartupInfo.hStdInput = nul.get();
        si.StartupInfo.hStdOutput = out ? out : nul.get();
        si.StartupInfo.hStdError = err ? err : nul.get();
        inherit[count++] = nul.get();
        if (out) inherit[count++] = out;
        if (err && err != out) inherit[count++] = err;
    }
    // Only the pipes are inherited, never the program's other handles.
    SIZE_T size = 0;
    std::vector<char> attrs;
    if (count) {
        ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        // The first call only reports the size needed. The buffer must stay in place until the
        // list is deleted, since the list lives inside it.
        attrs.resize(size);
        si.lpAttributeList = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrs.data());
        if (!::InitializeProcThreadAttributeList(si.lpAttributeList, 1, 0, &size) ||
            !::UpdateProcThreadAttribute(si.lpAttributeList, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit,
                                         count * sizeof(HANDLE), nullptr, nullptr))
            return Handle();
    }
    PROCESS_INFORMATION pi{};
    // CreateProcessW may write into the command line, hence data() of a string of its own. Handles
    // are inherited only when some were given.
    BOOL ok = ::CreateProcessW(app.c_str(), line.data(), nullptr, nullptr, count ? TRUE : FALSE,
                               CREATE_NO_WINDOW | (count ? EXTENDED_STARTUPINFO_PRESENT : 0), nullptr, nullptr,
                               &si.StartupInfo, &pi);
    if (count) ::DeleteProcThreadAttributeList(si.lpAttributeList);
    if (!ok) return Handle();
    ::CloseHandle(pi.hThread);
    return Handle(pi.hProcess);
}

// Reads a pipe to its end on a thread of its own, keeping at most 64 KiB.
std::thread drain(HANDLE pipe, std::string* sink) {
    // Ends when the last write end of the pipe is closed. It goes on reading after the sink is
    // full, so that a talkative child does not block on a full pipe. The sink must outlive the
    // thread, which runProgram sees to by joining it.
    return std::thread([pipe, sink] {
        char buf[4096];
        DWORD got = 0;
        while (::ReadFile(pipe, buf, sizeof buf, &got, nullptr) && got > 0)
            if (sink->size() < 65536) sink->append(buf, got);
    });
}
}  // namespace

// Returns the child's exit code, or -1 when it could not be started or asked. A null pointer means
// that this stream is not wanted, and no pipe is made for it.
int Platform::runProgram(const std::vector<std::string>& argv, std::string* output, std::string* errors) {
    std::string* sinks[2] = {output, errors};
    Handle read[2], write[2];
    for (int k = 0; k < 2; ++k) {
        if (!sinks[k]) continue;
        sinks[k]->clear();
        // Makes both ends inheritable. The read end is taken back below, so that the child gets
        // only the end it writes to.
        SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
        HANDLE r = nullptr, w = nullptr;
        if (!::CreatePipe(&r, &w, &sa, 0)) return -1;
        read[k].reset(r);
        write[k].reset(w);
        ::SetHandleInformation(r, HANDLE_FLAG_INHERIT, 0);
    }
    Handle process = spawn(argv, write[0].get(), write[1].get());
    // The child has its own copies now. Were these kept open, the readers would never see the end
    // of the pipes and the joins below would hang.
    write[0].reset();
    write[1].reset();
    if (!process) return -1;
    // Both pipes at once: a child that fills one while we wait on the other must not stall.
    std::thread readers[2];
    for (int k = 0; k < 2; ++k)
        if (sinks[k]) readers[k] = drain(read[k].get(), sinks[k]);
    // Joined before the wait for the process: the child can finish only while its output is being
    // taken, and the sinks are complete only when the readers have ended.
    for (std::thread& t : readers)
        if (t.joinable()) t.join();
    ::WaitForSingleObject(process.get(), INFINITE);
    DWORD code = 0;
    if (!::GetExitCodeProcess(process.get(), &code)) return -1;
    return static_cast<int>(code);
}

// The child's handle is kept in the int64 of ChildProcess: a kernel handle fits.
ChildProcess Platform::startProgram(const std::vector<std::string>& argv) {
    // Without handles nothing is redirected and nothing inherited.
    Handle process = spawn(argv, nullptr, nullptr);
    if (!process) return ChildProcess();
    // release gives up the handle here, and the ChildProcess closes it later.
    return ChildProcess::adopt(static_cast<int64_t>(reinterpret_cast<intptr_t>(process.release())), false);
}

namespace {
// Meant for a process that has ended: for a running one the system gives 259 as the code, which
// would look like an ordinary exit.
ChildOutcome outcomeOf(HANDLE process) {
    DWORD code = 0;
    if (!::GetExitCodeProcess(process, &code)) return {ChildOutcome::Kind::crashed, 0};
    // An exception's status in place of an exit code: ended by a fault.
    if (code >= 0xC0000000u && code != 0xFFFFFFFFu) return {ChildOutcome::Kind::crashed, 0};
    // 0xC0000005, an access violation, was caught above. 0xFFFFFFFF is what a program that exits
    // with -1 leaves, and it comes back as -1 here.
    return {ChildOutcome::Kind::exited, static_cast<int>(code)};
}
}  // namespace

// The source is left with -1, so its destructor does not close the handle that this object now
// owns.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), elevated_(other.elevated_), ended_(other.ended_) {
    other.ended_ = ChildOutcome{};
}

const Platform::Words& Platform::words() {
    // The texts are matched to the members of Words by position alone, so their order must follow
    // its declaration.
    static const Words w{"an administrator",
                         "the system",
                         "the service control manager",
                         "a quote",
                         "install the program with its setup (in Program Files) and run that copy",
                         "SeSystemtimePrivilege",
                         "",
                         "W. Europe Standard Time",
                         "no service control manager",
                         "One-shots for an administrator, like /z (the window elevates them). Each leaves\n",
                         "  --set-zone NAME     set the system time zone to NAME, a zone of the\n"
                         "                      registry's Time Zones such as \"W. Europe Standard Time\"\n",
                         "  --install-service   install the background service (Windows services); it\n"};
    return w;
}

// The process handle goes with it; the program runs on.
ChildProcess::~ChildProcess() {
    if (handle_ >= 0) ::CloseHandle(reinterpret_cast<HANDLE>(static_cast<intptr_t>(handle_)));
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    // Without this test a self-assignment would close the handle and then keep its number.
    if (this != &other) {
        if (handle_ >= 0) ::CloseHandle(reinterpret_cast<HANDLE>(static_cast<intptr_t>(handle_)));
        handle_ = std::exchange(other.handle_, -1);
        elevated_ = other.elevated_;
        ended_ = std::exchange(other.ended_, ChildOutcome{});
    }
    return *this;
}

ChildProcess ChildProcess::adopt(int64_t handle, bool elevated) {
    ChildProcess c;
    c.handle_ = handle;
    c.elevated_ = elevated;
    // The stored outcome is what poll and wait return for as long as no end has been seen, so it
    // has to start out right: running with a handle, notStarted without one.
    c.ended_.kind = handle >= 0 ? ChildOutcome::Kind::running : ChildOutcome::Kind::notStarted;
    return c;
}

ChildOutcome ChildProcess::poll() {
    if (handle_ < 0) return ended_;
    HANDLE h = reinterpret_cast<HANDLE>(static_cast<intptr_t>(handle_));
    // Still running: the outcome stored by adopt is returned. Once the process has ended, the
    // outcome is kept and the handle closed, so later calls answer from ended_ without asking the
    // system.
    if (::WaitForSingleObject(h, 0) == WAIT_TIMEOUT) return ended_;
    ended_ = outcomeOf(h);
    ::CloseHandle(h);
    handle_ = -1;
    return ended_;
}

ChildOutcome ChildProcess::wait() {
    // Nothing to wait for: the process was not started, was declined, or its end was seen earlier.
    // The stored outcome is returned at once.
    if (handle_ < 0) return ended_;
    HANDLE h = reinterpret_cast<HANDLE>(static_cast<intptr_t>(handle_));
    ::WaitForSingleObject(h, INFINITE);
    ended_ = outcomeOf(h);
    ::CloseHandle(h);
    handle_ = -1;
    return ended_;
}

// --- elevation, the desktop -------------------------------------------------------

namespace {
// ShellExecuteEx with the verb; the process, or the error.
HANDLE shellStart(const wchar_t* verb, const std::string& file, const std::wstring& parameters, DWORD& error) {
    std::wstring w = widen(file);
    for (wchar_t& c : w)
        if (c == L'/') c = L'\\';
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // The flags ask for the process handle, for the start to be complete before the call returns,
    // and for errors as codes in place of message boxes.
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = verb;
    info.lpFile = w.c_str();
    info.lpParameters = parameters.empty() ? nullptr : parameters.c_str();
    info.nShow = SW_SHOWNORMAL;
    error = 0;
    if (!::ShellExecuteExW(&info)) {
        error = ::GetLastError();
        return nullptr;
    }
    // May be null although the start succeeded, for instance when a running viewer takes the
    // document. Success is therefore told by error being 0, not by the handle.
    return info.hProcess;
}

std::wstring parametersOf(const std::string& oneShot, const std::vector<std::string>& arguments) {
    // The "-" takes the first place, where commandLineOf turns "/" into "\". Otherwise a one-shot
    // such as /z would come out as \z. The line for /z and "a b" is - /z "a b", and cutting two
    // characters leaves /z "a b".
    std::vector<std::string> all{"-", oneShot};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::wstring line = commandLineOf(all);
    return line.substr(2);  // without the stand-in for the program's name
}
}  // namespace

ChildProcess WindowsPlatform::startElevated(const std::string& program, const std::string& oneShot,
                                            const std::vector<std::string>& arguments) {
    DWORD error = 0;
    HANDLE h = shellStart(L"runas", program, parametersOf(oneShot, arguments), error);
    if (h) return ChildProcess::adopt(static_cast<int64_t>(reinterpret_cast<intptr_t>(h)), true);
    // The user said no to the system's question.
    if (error == ERROR_CANCELLED) return ChildProcess::ended({ChildOutcome::Kind::declined, 0});
    return ChildProcess();
}

Elevated WindowsPlatform::runElevated(const std::string& program, const std::string& oneShot,
                                      const std::vector<std::string>& arguments) {
    // Blocks until the elevated program has ended. A declined or failed start holds no handle, so
    // wait returns its outcome at once.
    ChildOutcome end = startElevated(program, oneShot, arguments).wait();
    if (end.kind == ChildOutcome::Kind::declined) return {Elevated::Kind::declined, {}};
    if (end.succeeded()) return {Elevated::Kind::done, {}};
    if (end.kind == ChildOutcome::Kind::notStarted) return {Elevated::Kind::failed, program + " could not be started"};
    if (end.kind == ChildOutcome::Kind::crashed) return {Elevated::Kind::failed, oneShot + " ended by a fault"};
    // The text names the one-shot and its code, such as "/z failed (exit status 3)".
    return {Elevated::Kind::failed, oneShot + " failed (exit status " + std::to_string(end.code) + ")"};
}

// Windows asks for elevation itself (UAC): there is nothing to set up first.
std::string WindowsPlatform::clockRightHint(const std::string&) { return std::string(); }

ChildProcess WindowsPlatform::openWithDesktop(const std::string& path) {
    DWORD error = 0;
    HANDLE h = shellStart(L"open", path, std::wstring(), error);
    // The viewer runs on by itself: the opening is done once the shell has started it.
    if (h) ::CloseHandle(h);
    // The shell's error code takes the place of an exit status, with 0 for opened.
    // desktopOpenResult reads it back in this sense.
    return ChildProcess::ended({ChildOutcome::Kind::exited, static_cast<int>(error)});
}

Platform::DesktopOpen WindowsPlatform::desktopOpenResult(const ChildOutcome& outcome) {
    if (outcome.succeeded()) return DesktopOpen::opened;
    // The code is compared with Windows error numbers, which is right only for outcomes made by
    // openWithDesktop.
    if (outcome.kind == ChildOutcome::Kind::exited &&
        (outcome.code == ERROR_FILE_NOT_FOUND || outcome.code == ERROR_PATH_NOT_FOUND))
        return DesktopOpen::missing;
    return DesktopOpen::noViewer;
}

// --- the process ------------------------------------------------------------------

void Platform::endProcessNow(int status) { ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(status)); __builtin_unreachable(); }

void Platform::startProcess() {}

std::string Platform::programFileName() { return "Pendulark.exe"; }
std::string Platform::windowModuleFileName() { return "pendulark-window.dll"; }

namespace {
bool isSeparator(char c) { return c == '/' || c == '\\'; }
}  // namespace

// Paths are kept with "/" inside the program; people read them with "\\".
std::string Platform::shownPath(const std::string& path) {
    std::string shown = path;
    for (char& c : shown)
        if (c == '/') c = '\\';
    return shown;
}

std::string Platform::joinPath(const std::string& folder, const std::string& name) {
    // An empty folder leaves the name relative. Adding "/" there would point it at the root of the
    // drive.
    if (folder.empty() || isSeparator(folder.back())) return folder + name;
    return folder + "/" + name;
}

std::string Platform::asFolder(const std::string& path) {
    // An empty path stays empty and does not become "/".
    return path.empty() || isSeparator(path.back()) ? path : path + "/";
}

std::string Platform::folderOf(const std::string& path) {
    size_t slash = path.find_last_of("/\\");
    // Keeps the separator: "C:/a/b.exe" gives "C:/a/", which joinPath then takes without adding
    // another. A bare file name gives an empty string.
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// No system log beside the program's own: the event log keeps the service's states.
bool Platform::mirrorLogToSystem() { return false; }
void Platform::writeSystemLog(bool, const std::string&) {}

// --- who may change the program -----------------------------------------------

namespace {
bool isTrustedSid(PSID sid) {
    // A null or malformed SID counts as an unknown account. The system calls below must not be
    // given one.
    if (!sid || !::IsValidSid(sid)) return false;
    if (::IsWellKnownSid(sid, WinBuiltinAdministratorsSid) || ::IsWellKnownSid(sid, WinLocalSystemSid)) return true;
    // TrustedInstaller: S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464
    PSID installer = nullptr;
    bool same = false;
    if (::ConvertStringSidToSidW(L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464", &installer)) {
        same = ::EqualSid(sid, installer) != 0;
        ::LocalFree(installer);
    }
    return same;
}

std::string sidText(PSID sid) {
    wchar_t* text = nullptr;
    // The SID is shown in its S-1-... form, and the text the system allocates is given back with
    // LocalFree.
    if (!::ConvertSidToStringSidW(sid, &text)) return "an unknown account";
    std::string s = narrow(text);
    ::LocalFree(text);
    return s;
}

// Empty when only the trusted accounts own and may change the object; else why not.
std::string objectRisk(const std::string& path, bool above) {
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    std::wstring w = widePath(path);
    DWORD rc = ::GetNamedSecurityInfoW(w.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                       &owner, nullptr, &dacl, nullptr, &sd);
    // Permissions that cannot be read are reported as a risk, not passed over.
    if (rc != ERROR_SUCCESS) return path + ": " + win32::errorText(rc);
    // owner and dacl point into sd, so sd is freed only after they have been examined and the
    // answer is a string of its own.
    std::string risk = securityRisk(path, owner, dacl, above);
    ::LocalFree(sd);
    return risk;
}
}  // namespace

std::string securityRisk(const std::string& path, PSID owner, PACL dacl, bool above) {
    if (!isTrustedSid(owner)) return path + " belongs to " + sidText(owner) + ", not to the administrators";
    // A missing list grants everyone everything. An empty one is the opposite: it grants nothing,
    // and the loop below finds nothing to report.
    if (!dacl) return path + " may be changed by anyone";
    // In the program's folder a new file is a planted library; in a folder above it
    // a new entry changes nothing of the program (a system drive's root lets every
    // user make folders), but renaming or deleting one of its entries does.
    constexpr DWORD replaces = DELETE | FILE_DELETE_CHILD | WRITE_DAC | WRITE_OWNER | GENERIC_ALL;
    constexpr DWORD writes = replaces | FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES |
                             GENERIC_WRITE;
    // An entry that lets users add folders (FILE_APPEND_DATA) counts on the program's own folder
    // but not on the drive's root. DELETE counts on both.
    const DWORD counted = above ? replaces : writes;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        ACE_HEADER* ace = nullptr;
        // Deny entries are skipped and not set against the grants, so a path may be reported even
        // though a deny takes the right away again.
        if (!::GetAce(dacl, i, reinterpret_cast<void**>(&ace)) || ace->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
        auto* allowed = reinterpret_cast<ACCESS_ALLOWED_ACE*>(ace);
        // Such an entry is only handed down to new children and grants nothing on this object.
        if (ace->AceFlags & INHERIT_ONLY_ACE) continue;
        // The SID lies inside the entry, starting at this field, so it is valid only as long as
        // the list is.
        PSID who = reinterpret_cast<PSID>(&allowed->SidStart);
        // The creator-owner SID is a placeholder replaced on new children, not an account that
        // could use the right.
        if ((allowed->Mask & counted) && !isTrustedSid(who) && !::IsWellKnownSid(who, WinCreatorOwnerSid))
            return path + " may be changed by " + sidText(who);
    }
    return std::string();
}

std::string Platform::programFileRisk(const std::string& path) {
    std::string part = path;
    for (char& c : part)
        if (c == '\\') c = '/';
    // Needs a drive letter, ":" and "/". Relative and network paths are refused, since the walk
    // below ends at a drive's root.
    if (part.size() < 3 || part[1] != ':' || part[2] != '/') return path + " is not an absolute path";
    // The file, its folder, then the folders above it.
    for (int level = 0;; ++level) {
        // Level 0 is the file and level 1 its folder, both held to the wider set of rights. From
        // level 2 on only replacing counts. The first risk found ends the walk.
        std::string risk = objectRisk(part, level >= 2);
        if (!risk.empty()) return risk;
        if (part.size() <= 3) return std::string();
        size_t slash = part.find_last_of('/');
        // "C:/Program Files/x.exe" goes on to "C:/Program Files" and then to "C:/". The root keeps
        // its slash, because "C:" alone means the current folder of that drive, and its length of
        // 3 ends the loop.
        part = slash <= 2 ? part.substr(0, 3) : part.substr(0, slash);
    }
}

void WindowsPlatform::broadcastTimeChange() {
    ::SendMessageTimeoutW(HWND_BROADCAST, WM_TIMECHANGE, 0, 0, SMTO_ABORTIFHUNG, 1000, nullptr);
}

// --- the zone -------------------------------------------------------------------

namespace {
TimeZoneInformation recordOf(const TIME_ZONE_INFORMATION& z) {
    TimeZoneInformation r;
    r.bias = z.Bias;
    // The length is that of the record's array, so that array must not be larger than the 32 wide
    // characters of the system's.
    std::memcpy(r.standardName, z.StandardName, sizeof r.standardName);
    r.standardDate = fromSystemtime(z.StandardDate);
    r.standardBias = z.StandardBias;
    std::memcpy(r.daylightName, z.DaylightName, sizeof r.daylightName);
    r.daylightDate = fromSystemtime(z.DaylightDate);
    r.daylightBias = z.DaylightBias;
    return r;
}

// The registry's binary rule of a zone (REG_TZI_FORMAT).
struct RegTzi {
    // The order and sizes must stay as they are: the registry's bytes are read straight over this
    // struct, and readers refuse a value whose size is not exactly its own.
    LONG bias;
    LONG standardBias;
    LONG daylightBias;
    SYSTEMTIME standardDate;
    SYSTEMTIME daylightDate;
};

bool sameRules(const RegTzi& t, const TimeZoneInformation& r) {
    auto same = [](const SYSTEMTIME& a, const SystemTime& b) {
        // Two rules without a changeover (month 0) are equal whatever their other fields hold.
        // Year, seconds and milliseconds are not compared.
        return a.wMonth == b.month && (a.wMonth == 0 || (a.wDayOfWeek == b.dayOfWeek && a.wDay == b.day &&
                                                         a.wHour == b.hour && a.wMinute == b.minute));
    };
    bool dst = t.standardDate.wMonth != 0;
    // The standard and daylight biases matter only when the clock changes at all. Zones without a
    // changeover are compared by their bias alone.
    return t.bias == r.bias && same(t.standardDate, r.standardDate) && same(t.daylightDate, r.daylightDate) &&
           (!dst || (t.daylightBias == r.daylightBias && t.standardBias == r.standardBias));
}

std::wstring regString(HKEY key, const wchar_t* value) {
    wchar_t buf[256];
    DWORD size = sizeof buf;
    // A value that is missing, of another type or longer than the buffer gives an empty string.
    // RegGetValueW sees to the closing null.
    if (::RegGetValueW(key, nullptr, value, RRF_RT_REG_SZ, nullptr, buf, &size) != ERROR_SUCCESS) return {};
    return buf;
}
}  // namespace

bool WindowsPlatform::systemOffsetAt(FileTime utc, long& utcOffset, bool& daylight) {
    FILETIME u = toFiletime(utc);
    SYSTEMTIME su, sl;
    DYNAMIC_TIME_ZONE_INFORMATION dz{};
    if (::GetDynamicTimeZoneInformation(&dz) == TIME_ZONE_ID_INVALID || !::FileTimeToSystemTime(&u, &su)) return false;
    // That year's rules of the zone (they change over the years), applied to the instant.
    TIME_ZONE_INFORMATION year{};
    if (!::GetTimeZoneInformationForYear(su.wYear, &dz, &year) || !::SystemTimeToTzSpecificLocalTime(&year, &su, &sl))
        return false;
    FILETIME l;
    if (!::SystemTimeToFileTime(&sl, &l)) return false;
    const int64_t diff = static_cast<int64_t>(fromFiletime(l)) - static_cast<int64_t>(utc);
    // SYSTEMTIME drops what is below a millisecond, so the difference falls a little short and is
    // rounded to the nearest second. For one hour ahead, 35,999,995,679 plus 5,000,000, divided by
    // 10,000,000, gives 3600. The sign decides the direction, so zones behind UTC round the same
    // way.
    utcOffset = static_cast<long>((diff >= 0 ? diff + 5000000 : diff - 5000000) / 10000000);
    // Biases are minutes to be added to local time to reach UTC, hence the minus. With a bias of
    // -60 standard time is 3600 s, so an offset of 7200 is daylight time. A zone without a
    // changeover never is.
    daylight = year.DaylightDate.wMonth != 0 && utcOffset != -(year.Bias + year.StandardBias) * 60L;
    return true;
}

bool WindowsPlatform::readTimeZone(TimeZoneInformation& out, std::string& dbName) {
    DYNAMIC_TIME_ZONE_INFORMATION dz{};
    if (::GetDynamicTimeZoneInformation(&dz) == TIME_ZONE_ID_INVALID) return false;
    TIME_ZONE_INFORMATION z{};
    z.Bias = dz.Bias;
    std::memcpy(z.StandardName, dz.StandardName, sizeof z.StandardName);
    z.StandardDate = dz.StandardDate;
    z.StandardBias = dz.StandardBias;
    std::memcpy(z.DaylightName, dz.DaylightName, sizeof z.DaylightName);
    z.DaylightDate = dz.DaylightDate;
    z.DaylightBias = dz.DaylightBias;
    out = recordOf(z);
    // The zone's key in the registry list, the same kind of name that zoneNames gives and
    // zoneRecord looks up.
    dbName = narrow(dz.TimeZoneKeyName);
    return true;
}

bool WindowsPlatform::setTimeZone(const TimeZoneInformation& tz, const std::string& preferName) {
    HKEY zones = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, names.zonesKey.c_str(), 0, KEY_READ, &zones) != ERROR_SUCCESS) return false;
    std::wstring chosen;
    std::wstring prefer = widen(preferName);
    DYNAMIC_TIME_ZONE_INFORMATION dz{};
    for (DWORD i = 0;; ++i) {
        wchar_t name[128];
        DWORD length = 128;
        if (::RegEnumKeyExW(zones, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        HKEY zone = nullptr;
        if (::RegOpenKeyExW(zones, name, 0, KEY_READ, &zone) != ERROR_SUCCESS) continue;
        RegTzi tzi{};
        DWORD size = sizeof tzi;
        bool match = ::RegGetValueW(zone, nullptr, L"TZI", RRF_RT_REG_BINARY, nullptr, &tzi, &size) == ERROR_SUCCESS &&
                     size == sizeof tzi && sameRules(tzi, tz);
        // The rules must fit in every case, and the name only decides between zones with equal
        // rules. The first fit is taken and a later one replaces it only if its key or display
        // name is the preferred one. With A and B alike and B preferred, A is chosen first and
        // then B.
        if (match && (chosen.empty() || name == prefer || regString(zone, L"Display") == prefer)) {
            chosen = name;
            dz = DYNAMIC_TIME_ZONE_INFORMATION{};
            dz.Bias = tzi.bias;
            dz.StandardBias = tzi.standardBias;
            dz.DaylightBias = tzi.daylightBias;
            dz.StandardDate = tzi.standardDate;
            dz.DaylightDate = tzi.daylightDate;
            std::wstring std_ = regString(zone, L"Std"), dlt = regString(zone, L"Dlt");
            // One place less than each array holds: dz was cleared above, so the last character
            // stays null even when a name is cut.
            wcsncpy(dz.StandardName, std_.c_str(), 31);
            wcsncpy(dz.DaylightName, dlt.c_str(), 31);
            wcsncpy(dz.TimeZoneKeyName, name, 127);
            HKEY dynamic = nullptr;
            dz.DynamicDaylightTimeDisabled = FALSE;
            if (::RegOpenKeyExW(zone, L"Dynamic DST", 0, KEY_READ, &dynamic) == ERROR_SUCCESS) ::RegCloseKey(dynamic);
        }
        ::RegCloseKey(zone);
    }
    ::RegCloseKey(zones);
    if (chosen.empty()) return false;
    // Asked for only when there is a zone to set. The set below needs it turned on in the process
    // token.
    if (!enablePrivilege(SE_TIME_ZONE_NAME)) return false;
    // Looked up, not imported: some systems offer only a stub of it.
    using SetDynamic = BOOL(WINAPI*)(const DYNAMIC_TIME_ZONE_INFORMATION*);
    auto set = reinterpret_cast<SetDynamic>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "SetDynamicTimeZoneInformation")));
    if (!set || !set(&dz)) return false;
    ::SendMessageTimeoutW(HWND_BROADCAST, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"intl"), SMTO_ABORTIFHUNG,
                          1000, nullptr);
    return true;
}

// --- the service ----------------------------------------------------------------

namespace {
struct ScHandle {
    // Public because registerService puts the handle of an existing service in here when creating
    // one has failed. It may be assigned only while it is null, or the earlier handle is never
    // closed.
    SC_HANDLE h = nullptr;
    explicit ScHandle(SC_HANDLE x) : h(x) {}
    ~ScHandle() {
        if (h) ::CloseServiceHandle(h);
    }
    ScHandle(const ScHandle&) = delete;
    ScHandle& operator=(const ScHandle&) = delete;
    explicit operator bool() const { return h != nullptr; }
};
}  // namespace

std::string WindowsPlatform::serviceSettingsDir() {
    // The service runs as LocalSystem, whose application data folder is the
    // system profile's: HKEY_USERS\.DEFAULT's AppData names it.
    HKEY key = nullptr;
    std::string dir;
    if (::RegOpenKeyExW(HKEY_USERS, L".DEFAULT\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
                        0, KEY_READ, &key) == ERROR_SUCCESS) {
        dir = win32::programPath(regString(key, L"AppData"));
        ::RegCloseKey(key);
    }
    // Without that registry value the folder shared by all users takes its place.
    if (dir.empty()) dir = knownFolder(CSIDL_COMMON_APPDATA);
    if (!dir.empty() && dir.back() != '/') dir.push_back('/');
    return dir;
}

std::string WindowsPlatform::installedProgram() {
    std::string dir = knownFolder(CSIDL_PROGRAM_FILES);
    // Where the setup's copy is expected. Whether it exists is not checked here.
    return dir.empty() ? std::string() : dir + "Pendulark/Pendulark.exe";
}

bool WindowsPlatform::haveServiceManager() {
    ScHandle m(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    return static_cast<bool>(m);
}

std::string WindowsPlatform::serviceFile() {
    return "HKEY_LOCAL_MACHINE/SYSTEM/CurrentControlSet/Services/" + narrow(names.serviceName);
}

bool WindowsPlatform::serviceCanRun(const std::string& program) {
    // The manager takes any path in quotes; a quote inside it cannot be said.
    return !program.empty() && program.find('"') == std::string::npos;
}

namespace {
// Called straight after the call that failed, before anything else can change the last error.
Outcome lastError() { return Outcome::failed(win32::errorText(::GetLastError())); }
}  // namespace

Outcome WindowsPlatform::registerService(const std::string& program) {
    if (!serviceCanRun(program)) return Outcome::failed("the service manager cannot be given the path " + program);
    ScHandle m(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE));
    if (!m) return lastError();
    std::wstring path = widen(program);
    for (wchar_t& c : path)
        if (c == L'/') c = L'\\';
    // The quotes keep a path with spaces in one piece: C:/Program Files/Pendulark/Pendulark.exe
    // becomes "C:\Program Files\Pendulark\Pendulark.exe" /x.
    std::wstring command = L"\"" + path + L"\" /x";
    // No account is given, which means LocalSystem. serviceSettingsDir relies on this when it
    // looks for the system profile's folder.
    ScHandle s(::CreateServiceW(m.h, names.serviceName.c_str(), names.serviceDisplayName.c_str(), SERVICE_ALL_ACCESS,
                                SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, command.c_str(),
                                nullptr, nullptr, nullptr, nullptr, nullptr));
    // Registering again is no error: the service that exists is given the new command and display
    // name. Nulls in that call leave the other settings, the account included, as they are.
    if (!s && ::GetLastError() == ERROR_SERVICE_EXISTS) {
        s.h = ::OpenServiceW(m.h, names.serviceName.c_str(), SERVICE_ALL_ACCESS);
        if (s && !::ChangeServiceConfigW(s.h, SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                                         command.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr,
                                         names.serviceDisplayName.c_str()))
            return lastError();
    }
    if (!s) return lastError();
    // The structure wants non-const text, though it is only read. The result of this call and of
    // the delayed start is not looked at: the service counts as registered without them.
    SERVICE_DESCRIPTIONW description{const_cast<wchar_t*>(names.serviceDescription.c_str())};
    ::ChangeServiceConfig2W(s.h, SERVICE_CONFIG_DESCRIPTION, &description);
    // After the network is up, as the other automatic services start.
    SERVICE_DELAYED_AUTO_START_INFO delayed{TRUE};
    ::ChangeServiceConfig2W(s.h, SERVICE_CONFIG_DELAYED_AUTO_START_INFO, &delayed);
    return Outcome::done();
}

Outcome WindowsPlatform::unregisterService() {
    ScHandle m(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!m) return lastError();
    ScHandle s(::OpenServiceW(m.h, names.serviceName.c_str(), SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE));
    // A service that is not there is already in the wanted state, so this counts as done.
    if (!s) return ::GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST ? Outcome::done() : lastError();
    // The stop is only asked for and its result ignored, since it also fails when the service is
    // not running. Deleting only marks the service: the manager removes it once it has stopped and
    // its handles are closed.
    SERVICE_STATUS status{};
    ::ControlService(s.h, SERVICE_CONTROL_STOP, &status);
    if (!::DeleteService(s.h) && ::GetLastError() != ERROR_SERVICE_MARKED_FOR_DELETE)
        return lastError();
    return Outcome::done();
}

unsigned long WindowsPlatform::serviceState() {
    ScHandle m(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    // 0 is none of the manager's states. It stands for a service that is not installed or cannot
    // be asked.
    if (!m) return 0;
    ScHandle s(::OpenServiceW(m.h, names.serviceName.c_str(), SERVICE_QUERY_STATUS));
    if (!s) return 0;
    SERVICE_STATUS_PROCESS st{};
    DWORD needed = 0;
    if (!::QueryServiceStatusEx(s.h, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&st), sizeof st, &needed)) return 0;
    return st.dwCurrentState;
}

bool WindowsPlatform::serviceActive() { return serviceState() == SERVICE_RUNNING; }

Outcome WindowsPlatform::startService() {
    ScHandle m(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!m) return lastError();
    ScHandle s(::OpenServiceW(m.h, names.serviceName.c_str(), SERVICE_START | SERVICE_QUERY_STATUS));
    if (!s || !::StartServiceW(s.h, 0, nullptr)) return lastError();
    // The manager answers while the service is still starting: wait, as a start
    // command does, until it has left that state or the manager's own 30 s are up.
    for (int i = 0; i < 600; ++i) {
        SERVICE_STATUS st{};
        if (!::QueryServiceStatus(s.h, &st) || st.dwCurrentState != SERVICE_START_PENDING) break;
        ::Sleep(50);
    }
    // Done means that the manager took the start, not that the service is running. serviceActive
    // answers that.
    return Outcome::done();
}

Outcome WindowsPlatform::stopService() {
    ScHandle m(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!m) return lastError();
    ScHandle s(::OpenServiceW(m.h, names.serviceName.c_str(), SERVICE_STOP));
    SERVICE_STATUS status{};
    // Returns as soon as the stop has been accepted. The service may still be stopping then.
    if (!s || !::ControlService(s.h, SERVICE_CONTROL_STOP, &status)) return lastError();
    return Outcome::done();
}

bool WindowsPlatform::mayManageServices() {
    // Opening the manager with the right to create services is itself the test. Nothing is
    // created.
    ScHandle m(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE));
    return static_cast<bool>(m);
}

std::string WindowsPlatform::otherTimeSynchroniser() {
    ScHandle m(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!m) return std::string();
    ScHandle s(::OpenServiceW(m.h, names.timeServiceName.c_str(), SERVICE_QUERY_STATUS));
    SERVICE_STATUS st{};
    // Only a running time service counts. One that is installed but stopped does not touch the
    // clock.
    if (!s || !::QueryServiceStatus(s.h, &st) || st.dwCurrentState != SERVICE_RUNNING) return std::string();
    return "the Windows Time service (" + narrow(names.timeServiceName) + ")";
}

bool WindowsPlatform::serviceInstalled() {
    ScHandle m(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!m) return false;
    ScHandle s(::OpenServiceW(m.h, names.serviceName.c_str(), SERVICE_QUERY_STATUS));
    return static_cast<bool>(s);
}

std::string WindowsPlatform::serviceName() { return narrow(names.serviceName); }

std::string WindowsPlatform::serviceLogCommand() { return "the Event Viewer (eventvwr.msc), Windows Logs, System"; }

void WindowsPlatform::setStartAtLogin(StartAtLogin action) {
    HKEY key = nullptr;
    if (::RegCreateKeyExW(HKEY_CURRENT_USER, names.runKey.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                          nullptr) != ERROR_SUCCESS)
        return;  // the entry stays as it was
    // Removing an entry that does not exist fails quietly, which leaves the state wanted.
    if (action == StartAtLogin::nothing) {
        ::RegDeleteValueW(key, names.runValue.c_str());
    } else {
        // The window's program beside this one (which may be its console twin).
        std::wstring program = widen(joinPath(folderOf(selfExecutable()), programFileName()));
        for (wchar_t& c : program)
            if (c == L'/') c = L'\\';
        // The path is quoted because the folder may contain spaces. The size written below counts
        // bytes and includes the closing null, as REG_SZ requires.
        std::wstring command = L"\"" + program + L"\"" + (action == StartAtLogin::correctOnce ? L" /q" : L"");
        ::RegSetValueExW(key, names.runValue.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                         static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
    }
    ::RegCloseKey(key);
}

std::string WindowsPlatform::describeSystem() {
    // The version the system itself reports, not the one shown to old programs.
    using RtlGetVersion = LONG(WINAPI*)(OSVERSIONINFOW*);
    OSVERSIONINFOW v{};
    v.dwOSVersionInfoSize = sizeof v;
    // ntdll is loaded in every process, so its handle can be asked for without loading it. Should
    // the lookup or the call fail, the text goes on without a version.
    auto get = reinterpret_cast<RtlGetVersion>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion")));
    std::string text = "Windows";
    if (get && get(&v) == 0)
        text += " " + std::to_string(v.dwMajorVersion) + "." + std::to_string(v.dwMinorVersion) + " build " +
                std::to_string(v.dwBuildNumber);
    // The native form gives the machine's processor even to a program that runs under emulation.
    SYSTEM_INFO si;
    ::GetNativeSystemInfo(&si);
    text += si.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64   ? " x86_64"
            : si.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_ARM64 ? " arm64"
                                                                        : "";
    if (text.size() > 599) text.resize(599);
    return text;
}

Platform& realPlatform() {
    // One object for the whole process, built on the first call.
    static WindowsPlatform p;
    return p;
}

}  // namespace pendulark

namespace pendulark {

namespace {
// A zone of the registry's list by its key name: its rules and names as the record.
bool registryZone(const std::wstring& zonesKey, const std::string& name, TimeZoneInformation& tz) {
    // A separator would turn the name into a path to some deeper key that is not an entry of the
    // list.
    if (name.empty() || name.find_first_of("\\/") != std::string::npos) return false;
    HKEY zone = nullptr;
    std::wstring path = zonesKey + L"\\" + widen(name);
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &zone) != ERROR_SUCCESS) return false;
    RegTzi tzi{};
    DWORD size = sizeof tzi;
    bool ok = ::RegGetValueW(zone, nullptr, L"TZI", RRF_RT_REG_BINARY, nullptr, &tzi, &size) == ERROR_SUCCESS &&
              size == sizeof tzi;
    if (ok) {
        // Cleared first, so that the copies below, of 31 characters at most, are always followed
        // by a null. When the rule cannot be read, tz is left as it was.
        tz = TimeZoneInformation{};
        tz.bias = tzi.bias;
        tz.standardBias = tzi.standardBias;
        tz.daylightBias = tzi.daylightBias;
        tz.standardDate = fromSystemtime(tzi.standardDate);
        tz.daylightDate = fromSystemtime(tzi.daylightDate);
        std::wstring std_ = regString(zone, L"Std"), dlt = regString(zone, L"Dlt");
        std::memcpy(tz.standardName, std_.c_str(), std::min<size_t>(std_.size(), 31) * sizeof(wchar_t));
        std::memcpy(tz.daylightName, dlt.c_str(), std::min<size_t>(dlt.size(), 31) * sizeof(wchar_t));
    }
    ::RegCloseKey(zone);
    return ok;
}
}  // namespace

std::vector<std::string> WindowsPlatform::zoneNames() {
    std::vector<std::string> out;
    HKEY zones = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, names.zonesKey.c_str(), 0, KEY_READ, &zones) != ERROR_SUCCESS) return out;
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        DWORD length = 256;
        if (::RegEnumKeyExW(zones, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        // The length given back does not include the null. The names come in the registry's order,
        // not sorted here.
        out.push_back(narrow(name, length));
    }
    ::RegCloseKey(zones);
    return out;
}

Platform::ZoneLookup WindowsPlatform::zoneRecord(const std::string& name, TimeZoneInformation& out) {
    // out is filled only when found is returned.
    if (registryZone(names.zonesKey, name, out)) return ZoneLookup::found;
    // A key of the list without a usable rule is there, but cannot be set.
    const std::vector<std::string> all = zoneNames();
    return std::find(all.begin(), all.end(), name) != all.end() ? ZoneLookup::noRule : ZoneLookup::unknown;
}

// Ends in a separator, so a zone's name can be put straight after it.
std::string WindowsPlatform::zoneDatabasePlace() { return "HKEY_LOCAL_MACHINE\\" + narrow(names.zonesKey) + "\\"; }

}  // namespace pendulark
