/*
 * Gives the tests temporary folders, whole-file reads and writes, control over file times, and
 * doubles for the engine's surroundings. prepareTestEngine points an engine at a TempDir and loads
 * its texts and settings; after a run the test reads back what was left behind: the platform's
 * recorded steps and commands, the view's texts, the log file. Recording calls hold a mutex, so
 * they may come from several threads. File times take separate code on Windows and Linux, and the
 * platform double and the notification socket exist on Linux only.
 */
#include "support/test_support.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>
#ifdef _WIN32
#include <windows.h>
#else
#include <poll.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include "config/settings.h"
#include "config/strings.h"
#include "platform/tls.h"

namespace pendulark::test {

namespace {
// The TLS back end of this build, for tests that run the engine in their own process.
[[maybe_unused]] const bool tlsModuleFolderSet = [] {
    // The constant's initialiser makes this call, so no test has to make it.
    setTlsModuleFolder(PENDULARK_TLS_MODULE_DIR);
    return true;
}();
}  // namespace

TempDir::TempDir() {
#ifdef _WIN32
    // The system's temporary folder (Wine's is in its prefix), a new name in it.
    std::random_device seed;
    std::filesystem::path base = std::filesystem::temp_directory_path();
    // create_directory returns false when the name is already taken, and the loop then draws
    // another number; other errors throw.
    for (;;) {
        std::filesystem::path p = base / ("pendulark-test-" + std::to_string(seed()));
        if (std::filesystem::create_directory(p)) {
            // generic_string gives forward slashes on Windows too, and the closing "/" lets file()
            // simply append a name.
            path_ = p.generic_string() + "/";
            return;
        }
    }
#else
    // mkdtemp writes the chosen name over the X's, so this must be a writable array, not a pointer
    // to a literal.
    char tmpl[] = "/tmp/pendulark-test-XXXXXX";
    path_ = ::mkdtemp(tmpl);
    path_ += "/";
#endif
}

TempDir::~TempDir() {
    std::error_code ec;
    // A test may have taken rights away from the folder; without them its entries could not be
    // listed or removed. The error code keeps both calls from throwing out of the destructor.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(path_, ec);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    // A missing file gives an empty string, just as an empty file does; a test that must tell them
    // apart asks exists().
    ss << in.rdbuf();
    return ss.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
    // Binary mode keeps "\r\n" and "\n" exactly as given on Windows as well.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

bool exists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::path(path), ec);
}

#ifdef _WIN32
namespace {
// The file's times through a handle that shares everything, as the file module's do.
bool fileTimes(const std::string& path, FileTimes& t, bool set) {
    HANDLE h = ::CreateFileA(path.c_str(), set ? FILE_WRITE_ATTRIBUTES : FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    FILETIME a, m;
    // A FILETIME is two 32-bit halves counting 100 ns units: high 1 and low 2 make 4294967298.
    auto units = [](const FILETIME& f) { return (static_cast<int64_t>(f.dwHighDateTime) << 32) | f.dwLowDateTime; };
    auto filetime = [](int64_t u) { return FILETIME{static_cast<DWORD>(u), static_cast<DWORD>(u >> 32)}; };
    bool ok;
    if (set) {
        a = filetime(t.accessed);
        m = filetime(t.modified);
        // The null pointer leaves the creation time as it is.
        ok = ::SetFileTime(h, nullptr, &a, &m);
    } else {
        ok = ::GetFileTime(h, nullptr, &a, &m);
        t.accessed = units(a);
        t.modified = units(m);
    }
    ::CloseHandle(h);
    return ok;
}
}  // namespace
bool readFileTimes(const std::string& path, FileTimes& out) { return fileTimes(path, out, false); }
bool setFileTimes(const std::string& path, const FileTimes& times) {
    FileTimes t = times;
    return fileTimes(path, t, true);
}
#else
bool readFileTimes(const std::string& path, FileTimes& out) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    // Seconds and nanoseconds become one count: 5 s and 7 ns give 5000000007, which setFileTimes
    // splits back into 5 and 7.
    out.accessed = int64_t{st.st_atim.tv_sec} * 1000000000 + st.st_atim.tv_nsec;
    out.modified = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
    return true;
}
bool setFileTimes(const std::string& path, const FileTimes& t) {
    const timespec times[2] = {{static_cast<time_t>(t.accessed / 1000000000), static_cast<long>(t.accessed % 1000000000)},
                               {static_cast<time_t>(t.modified / 1000000000), static_cast<long>(t.modified % 1000000000)}};
    return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}
#endif

// Goes by the change time, because setFileTimes can put the modification time back but not this
// one. A file that cannot be opened or queried ends the wait at once.
void waitUntilSettled(const std::string& path) {
#ifdef _WIN32
    // The change time, against the same clock the file module compares it with.
    HANDLE h = ::CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    FILE_BASIC_INFO times{};
    const bool known = ::GetFileInformationByHandleEx(h, FileBasicInfo, &times, sizeof times);
    ::CloseHandle(h);
    if (!known) return;
    for (;;) {
        FILETIME now;
        ::GetSystemTimePreciseAsFileTime(&now);
        const int64_t nowUnits = (static_cast<int64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
        // The difference is in 100 ns units, hence the factor: a change 50000 units (5 ms) ago
        // leaves freshVersionNs - 5000000 ns.
        const int64_t left = (times.ChangeTime.QuadPart - nowUnits) * 100 + freshVersionNs;
        if (left < 0) return;
        std::this_thread::sleep_for(std::chrono::nanoseconds(left + 1000000));
    }
#else
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return;
    const int64_t changed = int64_t{st.st_ctim.tv_sec} * 1000000000 + st.st_ctim.tv_nsec;
    for (;;) {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        // The change time is wall-clock time, so it is compared with CLOCK_REALTIME; reading that
        // clock anew each round also covers a step of it during the sleep.
        const int64_t left = changed + freshVersionNs - (int64_t{now.tv_sec} * 1000000000 + now.tv_nsec);
        if (left < 0) return;
        // The extra millisecond carries the next check past the limit, as a remainder of exactly 0
        // still counts as too fresh.
        std::this_thread::sleep_for(std::chrono::nanoseconds(left + 1000000));
    }
#endif
}

// The Linux back end's test double and systemd's socket: Linux only.
#ifndef _WIN32
TestPlatform::TestPlatform() {
    // Nothing a test does may reach the machine's services or zone.
    paths.systemctlPath = "/nonexistent/systemctl";
    // These assignments run after the base class's constructor, so they win over any path set
    // there.
    paths.timedatectlPath = "/nonexistent/timedatectl";
    paths.systemdRunDir = "/nonexistent/run-systemd";
    paths.unitDir = "/nonexistent/units/";
    paths.serviceConfigDir = "/nonexistent/var-lib-pendulark/";
    paths.localtimePath = "/nonexistent/etc/localtime";
    paths.procDir = "/nonexistent/proc/";  // no synchroniser of this machine in a test
    paths.installedProgram = "/nonexistent/lib/pendulark/pendulark";
}

std::string TestPlatform::programFileRisk(const std::string& path) {
    if (realProgramCheck) return Platform::programFileRisk(path);
    // An empty string means no risk. The slashes are part of the match: "/tmp/unsafe/app" is
    // reported, "/tmp/unsafe" is not.
    return path.find("/unsafe/") != std::string::npos ? path + " may be written by others than root" : "";
}

Outcome TestPlatform::stepClock(int64_t nanoseconds) {
    std::lock_guard<std::mutex> g(m);
    // Recorded before the refusal is decided, so a refused step is in the list too.
    clockSteps.push_back(nanoseconds);
    return refuseClock ? Outcome::failed(std::strerror(EPERM)) : Outcome::done();
}

bool TestPlatform::setTimeZone(const TimeZoneInformation& tz, const std::string& preferName) {
    if (!realZoneSetter) return false;
    return LinuxPlatform::setTimeZone(tz, preferName);
}

int TestPlatform::runProgram(const std::vector<std::string>& argv, std::string* output, std::string* errors) {
    std::lock_guard<std::mutex> g(m);
    commands.push_back(argv);
    if (errors) *errors = commandErrors;
    std::string key;
    // The program itself is left out of the key: {"/nonexistent/systemctl", "start", "x"} looks up
    // "start x".
    for (size_t i = 1; i < argv.size(); ++i) key += (i > 1 ? " " : "") + argv[i];
    // The count comes first so that an unknown command yields empty output without adding an entry
    // to the map.
    if (output) *output = commandOutput.count(key) ? commandOutput[key] : std::string();
    return commandStatus;
}

// Binding creates a socket file at p, so nothing may exist there beforehand; closing the socket
// does not remove it.
NotifySocket::NotifySocket(const std::string& p) : path(p) {
    fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // The path must fit into sun_path with its closing zero; snprintf cuts a longer one.
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", p.c_str());
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
}

NotifySocket::~NotifySocket() { ::close(fd); }

bool NotifySocket::waitFor(const std::string& want, std::string& all, int ms) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        // Waits in slices of 50 ms so that the deadline is checked again; the call can overrun ms
        // by about one slice.
        if (::poll(&p, 1, 50) <= 0) continue;
        // Each recv takes one datagram, and whatever exceeds 512 bytes of it is dropped by the
        // system.
        char buf[512];
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n > 0) all += std::string(buf, static_cast<size_t>(n)) + "\n";
        if (all.find(want) != std::string::npos) return true;
    }
    return all.find(want) != std::string::npos;
}

std::string NotifySocket::drain() {
    std::string all;
    char buf[512];
    // MSG_DONTWAIT makes recv fail once the queue is empty, which ends the loop; an empty datagram
    // ends it as well.
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0;) all += std::string(buf, static_cast<size_t>(n)) + "\n";
    return all;
}
#endif

void prepareTestEngine(Engine& e, const TempDir& dir) {
    e.programDir = dir.path();
    e.dataDir = dir.path();
    parseStringTable(std::string(readFile(PENDULARK_SOURCE_DIR "/resources/Strings.txt")), stringSlots, e.strings);
    setDefaultSettings(e);
}

void RecordingView::setText(Target id, const std::string& text) {
    std::lock_guard<std::mutex> g(m_);
    // Appended, not replaced: history() returns the whole sequence, text() just the last entry.
    texts_[id].push_back(text);
}
void RecordingView::setTooltip(Target id, const std::string& text) {
    std::lock_guard<std::mutex> g(m_);
    tooltips_[id] = text;
}
void RecordingView::enableControl(Target id, bool enabled) {
    std::lock_guard<std::mutex> g(m_);
    enabled_[id] = enabled;
}
void RecordingView::setTitle(const std::string& title) {
    std::lock_guard<std::mutex> g(m_);
    title_ = title;
}
void RecordingView::postCommand(int command) {
    std::lock_guard<std::mutex> g(m_);
    posted_.push_back(command);
}
std::string RecordingView::text(Target id) {
    std::lock_guard<std::mutex> g(m_);
    return texts_[id].empty() ? std::string() : texts_[id].back();
}
std::vector<std::string> RecordingView::history(Target id) {
    // The copy is made under the lock, so a test can walk through it while further texts arrive.
    std::lock_guard<std::mutex> g(m_);
    return texts_[id];
}
std::string RecordingView::title() {
    std::lock_guard<std::mutex> g(m_);
    return title_;
}
std::vector<int> RecordingView::posted() {
    std::lock_guard<std::mutex> g(m_);
    return posted_;
}
bool RecordingView::enabled(Target id) {
    std::lock_guard<std::mutex> g(m_);
    // A control that enableControl has not touched counts as enabled.
    return enabled_.count(id) ? enabled_[id] : true;
}

std::vector<std::string> logMessages(const std::string& path) {
    std::string bytes = readFile(path);
    std::vector<std::string> out;
    size_t pos = 0;
    int lineNo = 0;
    while (pos < bytes.size()) {
        size_t end = bytes.find("\r\n", pos);
        // A last line without its "\r\n" is not returned.
        if (end == std::string::npos) break;
        std::string line = bytes.substr(pos, end - pos);
        pos = end + 2;
        // The title and the blank line are skipped only as the file's first two lines; the same
        // text further down is kept.
        if (++lineNo <= 2 && (line == "Pendulark v1.4 Log" || line == " ")) continue;
        // A line of 50 bytes gives its last 3, one of exactly 47 an empty message, and a shorter
        // one comes back whole.
        out.push_back(line.size() >= 47 ? line.substr(47) : line);
    }
    return out;
}

}  // namespace pendulark::test
