// The Linux side of the platform layer: clocks, formats, processes, files, the
// service manager (systemd) and the system's description.
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <climits>
#include <cstddef>
#include <clocale>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <linux/capability.h>
#include <malloc.h>
#include <fcntl.h>
#include <csignal>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/sysmacros.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

// The file module (platform/files.h) is a leaf of this layer: it includes nothing of ours.
#include "platform/files.h"
#include "platform/memory.h"

namespace pendulark {
// The file module's whole write, to a descriptor of this back end's (platform/linux/files.cpp).
void writeToDescriptor(int fd, std::string_view bytes);
}
#include "platform/linux/linux_handles.h"
#include "platform/linux/linux_platform.h"
#include "platform/systemd.h"

extern char** environ;

namespace pendulark {

// FileTime counts steps of 100 ns. One second and 250 ns after the start of 1970 give
// epoch1970Offset + unitsPerSecond + 2; the odd 50 ns are cut off.
FileTime Platform::systemTime() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return epoch1970Offset + static_cast<uint64_t>(ts.tv_sec) * unitsPerSecond +
           static_cast<uint64_t>(ts.tv_nsec) / 100;
}

// Keeps the low 32 bits of the milliseconds, so it wraps after about 49.7 days. Differences must
// be taken in uint32_t: from 4294967290 to 4 is 10.
uint32_t Platform::tickCount() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
    return static_cast<uint32_t>(ms);
}

bool Platform::setSystemTime(const SystemTime& utc) {
    FileTime f = fileTimeFromSystemTime(utc);
    // The values are unsigned, so for a time before 1970 the subtractions below would wrap to a
    // huge number.
    if (f < epoch1970Offset) return false;
    timespec ts{};
    ts.tv_sec = static_cast<time_t>((f - epoch1970Offset) / unitsPerSecond);
    // What is left below a second, from steps of 100 ns to nanoseconds: a remainder of 5 becomes
    // 500.
    ts.tv_nsec = static_cast<long>((f - epoch1970Offset) % unitsPerSecond) * 100;
    return ::clock_settime(CLOCK_REALTIME, &ts) == 0;
}

uint64_t Platform::monotonicMs() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

void Platform::sleepMs(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
bool Platform::waitFor(WakeEvent& event, uint32_t ms) { return event.wait(ms); }

// A timer and the abort signal in one epoll set: the set is readable when either is.
namespace {
// Arms a one-shot timer and returns its descriptor, or -1. 1500 ms become 1 s and 500000000 ns. An
// expiry of zero would disarm the timer, so a wait of 0 ms is set to 1 ns and fires at once.
int newTimer(Platform& p, uint32_t ms) {
    const int timer = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    const uint32_t real = p.deadlineMs(ms);
    itimerspec at{};
    at.it_value.tv_sec = real / 1000;
    at.it_value.tv_nsec = static_cast<long>(real % 1000) * 1000000 + (real == 0 ? 1 : 0);
    if (timer >= 0 && ::timerfd_settime(timer, 0, &at, nullptr) != 0) {
        ::close(timer);
        return -1;
    }
    return timer;
}

// Returns an epoll descriptor that poll sees readable when one of its members is. A negative also
// leaves the timer alone in the set; if a member cannot be added, the set is closed and -1
// returned.
int newWaitSet(intptr_t timer, int also) {
    if (timer < 0) return -1;
    const int set = ::epoll_create1(EPOLL_CLOEXEC);
    epoll_event in{};
    in.events = EPOLLIN;
    if (set >= 0 && ::epoll_ctl(set, EPOLL_CTL_ADD, static_cast<int>(timer), &in) == 0 &&
        (also < 0 || ::epoll_ctl(set, EPOLL_CTL_ADD, also, &in) == 0))
        return set;
    if (set >= 0) ::close(set);
    return -1;
}
}  // namespace

// The initialiser of signal_ reads timer_, so timer_ has to be declared before it in the class.
// The adopted epoll set is closed by the AbortSignal, the timer by the destructor below.
Deadline::Deadline(Platform& p, uint32_t ms, const AbortSignal& also)
    : timer_(newTimer(p, ms)), signal_(AbortSignal::Adopted{}, newWaitSet(timer_, descriptorOf(also))) {}

// A one-shot timer that has fired reads as zero time left, and newTimer does not arm one with
// zero, so zero means expired. If the timer could not be made, this stays false.
bool Deadline::passed() const {
    itimerspec left{};
    return timer_ >= 0 && ::timerfd_gettime(static_cast<int>(timer_), &left) == 0 && left.it_value.tv_sec == 0 &&
           left.it_value.tv_nsec == 0;
}

Deadline::~Deadline() {
    if (timer_ >= 0) ::close(static_cast<int>(timer_));
}

bool LinuxPlatform::lockInstance(const std::string& path) {
    // The lock belongs to the open file, so the kernel drops it when the process ends, even by a
    // crash, and a file left behind blocks nobody. O_CLOEXEC keeps a started program from holding
    // the lock on.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;  // the descriptor stays open
    ::close(fd);
    return false;
}

// The configured folder comes first, then XDG_RUNTIME_DIR if it is absolute. In the shared /tmp
// the user id keeps users apart: name x for user 1000 gives /tmp/x-1000.lock.
std::string LinuxPlatform::instanceLockPath(const std::string& name) {
    std::string dir = paths.runtimeDir;
    if (dir.empty()) {
        const char* runtime = ::getenv("XDG_RUNTIME_DIR");
        if (runtime && runtime[0] == '/') dir = runtime;
    }
    if (!dir.empty()) return joinPath(dir, name + ".lock");
    return "/tmp/" + name + "-" + std::to_string(::getuid()) + ".lock";
}

bool LinuxPlatform::acquireSingleInstance(const std::string& name) { return lockInstance(instanceLockPath(name)); }

namespace {
// SIGTERM and SIGINT stop the service; SIGHUP is any other control.
sigset_t serviceControls() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    return set;
}

enum class Control { stop, other };

// Blocked for the calling thread and every thread it starts later, so that only
// waitServiceControl takes them.
void blockServiceControls() {
    sigset_t set = serviceControls();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

Control waitServiceControl() {
    sigset_t set = serviceControls();
    for (;;) {
        int sig = 0;
        // sigwait takes a blocked signal off the pending set without a handler, so the code that
        // follows is ordinary code and not bound by the limits of signal handlers.
        if (sigwait(&set, &sig) != 0) continue;
        return sig == SIGHUP ? Control::other : Control::stop;
    }
}
}  // namespace

int Platform::runService(const ServiceBody& body) {
    // Has to come before body.start: threads inherit the mask of their creator, and one started
    // earlier could receive SIGTERM with its default action, which ends the process.
    blockServiceControls();
    notifyServiceManager(ServiceState::starting, "Starting");
    // The service's few threads allocate little: one heap for all of them, not one
    // each that keeps its own free pages (unless the environment says otherwise).
    if (!std::getenv("MALLOC_ARENA_MAX")) ::mallopt(M_ARENA_MAX, 1);
    if (body.start) body.start();
    // Asked afresh for each report, so that a SIGHUP shows the status of that moment; without a
    // callback the text is a fixed word.
    auto status = [&body] { return body.status ? body.status() : std::string("Running"); };
    // Ready is reported only once body.start has returned, so start must set the work going and
    // come back rather than do the work itself.
    notifyServiceManager(ServiceState::ready, status());
    // What start-up read and parsed is freed by now; a service runs for months.
    returnFreeMemory();
    while (waitServiceControl() == Control::other)
        notifyServiceManager(ServiceState::running, status());  // any other control: still running
    // The stop control: reported at once, then while the stop work runs.
    notifyServiceManager(ServiceState::stopping, "Stopping");
    if (body.stop) body.stop();
    return 0;
}

// The service manager's notification protocol: "KEY=VALUE" lines as one datagram
// to the socket that $NOTIFY_SOCKET names, a path or "@" for the abstract
// namespace. Done here rather than through libsystemd, which every start would
// load with its own libraries for this one call.
void Platform::notifyServiceManager(ServiceState state, const std::string& status, uint32_t moreTimeMs) {
    const char* name = std::getenv("NOTIFY_SOCKET");
    // Nothing is sent when the variable is unset, as in a start by hand, or names neither a path
    // nor an abstract socket.
    if (!name || (name[0] != '/' && name[0] != '@')) return;
    sockaddr_un addr{};
    size_t length = std::strlen(name);
    // At least one character must follow the first, and the name must be shorter than sun_path,
    // which leaves room for the zero that ends a path.
    if (length < 2 || length >= sizeof addr.sun_path) return;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, name, length);
    // An abstract name starts with a zero byte and ends where the address length says. The sendto
    // below therefore passes the exact length, as further zero bytes would count as part of the
    // name.
    if (addr.sun_path[0] == '@') addr.sun_path[0] = '\0';
    // The starting and running states have no keyword of their own here and send only the STATUS
    // line.
    std::string message = state == ServiceState::ready      ? "READY=1\n"
                          : state == ServiceState::stopping ? "STOPPING=1\n"
                                                            : "";
    message += "STATUS=" + status;
    // systemd wants microseconds: 30000 ms become 30000000. The product is made in 64 bits, since
    // 32 would overflow from about 4295 seconds on.
    if (moreTimeMs) message += "\nEXTEND_TIMEOUT_USEC=" + std::to_string(uint64_t{moreTimeMs} * 1000);
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    (void)::sendto(fd, message.data(), message.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&addr),
                   static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length));
    ::close(fd);
}

bool Platform::removeFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

namespace {
std::string formatLocal(FileTime local, const char* picture) {
    // Earlier times are shown as the start of 1970, because the unsigned subtraction below would
    // wrap.
    if (local < epoch1970Offset) local = epoch1970Offset;
    time_t secs = static_cast<time_t>((local - epoch1970Offset) / unitsPerSecond);
    tm t{};
    ::gmtime_r(&secs, &t);  // the value is already on the local wall clock
    char buf[128];
    // strftime returns 0 when the text does not fit, which gives an empty string and not a cut
    // one.
    size_t n = ::strftime(buf, sizeof buf, picture, &t);
    return std::string(buf, n);
}
}  // namespace

// The parts are separated by blanks, as in 09 05 07. The three formats below follow the locale in
// their names or layout.
std::string Platform::formatLogTime(FileTime local) { return formatLocal(local, "%H %M %S"); }
std::string Platform::formatTime(FileTime local) { return formatLocal(local, "%X"); }
std::string Platform::formatShortDate(FileTime local) { return formatLocal(local, "%x"); }
std::string Platform::formatLongDate(FileTime local) {
    std::string s = formatLocal(local, "%A, %e %B %Y");
    // "%e" pads single-digit days with a blank; one blank between words is enough.
    std::string out;
    for (char c : s) {
        if (c == ' ' && !out.empty() && out.back() == ' ') continue;
        out.push_back(c);
    }
    return out;
}

// The kernel's own interface (capget and capset, each set as two 32-bit words): a
// library for these two calls would be loaded, and run its set-up, at every start.
int Platform::enableTimePrivilege() {
    // Version 3 of the interface spreads the capabilities over two 32-bit words, and pid 0 means
    // the calling thread.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct sets[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, sets) != 0) return 0;
    // CAP_SYS_TIME is 25, so this is bit 25 of word 0.
    const uint32_t bit = 1u << (CAP_SYS_TIME % 32);
    __user_cap_data_struct& word = sets[CAP_SYS_TIME / 32];
    // Returns 1 if the right is in force already. If it is merely permitted it is switched on, for
    // this thread and those it starts later; a right that is not permitted cannot be gained this
    // way.
    if (word.effective & bit) return 1;
    if (!(word.permitted & bit)) return 0;
    word.effective |= bit;
    return ::syscall(SYS_capset, &header, sets) == 0 ? 1 : 0;
}

// The build names the install tree; builds of the sources elsewhere (the fuzzers) take the default one.
#ifndef PENDULARK_INSTALLED_PROGRAM
#define PENDULARK_INSTALLED_PROGRAM "/usr/local/lib/pendulark/pendulark"
#endif
std::string defaultInstalledProgram() { return PENDULARK_INSTALLED_PROGRAM; }

// Returns the first objection as text, or an empty string. For /usr/lib/x it looks at /usr/lib/x,
// /usr/lib, /usr and /, because whoever may write to a folder can replace what lies in it.
std::string Platform::programFileRisk(const std::string& path) {
    if (path.empty() || path[0] != '/') return path + " is not an absolute path";
    std::string part = path;
    for (;;) {
        struct stat st {};
        if (::stat(part.c_str(), &st) != 0) return part + ": " + std::strerror(errno);
        if (st.st_uid != 0) return part + " belongs to user " + std::to_string(st.st_uid) + ", not root";
        if (st.st_mode & (S_IWGRP | S_IWOTH)) return part + " may be written by others than root";
        if (part == "/") return std::string();
        size_t slash = part.find_last_of('/');
        // For /usr the last slash is at 0 and the parent is the root itself; the substring would
        // be empty there and the walk would miss its end.
        part = slash == 0 ? "/" : part.substr(0, slash);
    }
}

// Runs argv[0], which must be a path as PATH is not searched, and waits for it to end. Returns its
// exit status, or -1 if it could not be started, was killed by a signal or could not be waited
// for. A null output or errors sends that stream to /dev/null.
int Platform::runProgram(const std::vector<std::string>& argv, std::string* output, std::string* errors) {
    if (argv.empty()) return -1;
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    // posix_spawn needs a null pointer at the end. The others point into argv's strings, which
    // outlive the call.
    args.push_back(nullptr);
    std::string* sinks[2] = {output, errors};
    // For each stream the read end, then the write end; -1 marks an end that is closed or was not
    // opened.
    int pipes[2][2] = {{-1, -1}, {-1, -1}};
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (devnull >= 0) ::posix_spawn_file_actions_adddup2(&actions, devnull, 0);
    for (int k = 0; k < 2; ++k) {
        // Both ends are close-on-exec. The copy that adddup2 makes on 1 or 2 is not, so the child
        // keeps only that one.
        if (sinks[k] && ::pipe2(pipes[k], O_CLOEXEC) == 0) {
            ::posix_spawn_file_actions_adddup2(&actions, pipes[k][1], k + 1);
        } else if (devnull >= 0) {
            ::posix_spawn_file_actions_adddup2(&actions, devnull, k + 1);
        }
    }
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    // The parent's write ends must be closed before reading: while one is open, the read end does
    // not report the end of the output.
    for (auto& p : pipes)
        if (p[1] >= 0) ::close(p[1]);
    if (devnull >= 0) ::close(devnull);
    if (rc != 0) {
        for (auto& p : pipes)
            if (p[0] >= 0) ::close(p[0]);
        return -1;
    }
    // Both pipes at once: a child that fills one while we wait on the other must not stall.
    for (int k = 0; k < 2; ++k)
        if (sinks[k]) sinks[k]->clear();
    for (;;) {
        pollfd p[2];
        nfds_t n = 0;
        int which[2];
        for (int k = 0; k < 2; ++k)
            if (pipes[k][0] >= 0) {
                p[n] = {pipes[k][0], POLLIN, 0};
                which[n++] = k;
            }
        // Both streams have ended, or none was asked for.
        if (n == 0) break;
        if (::poll(p, n, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (nfds_t i = 0; i < n; ++i) {
            if (!p[i].revents) continue;
            int k = which[i];
            char buf[4096];
            ssize_t got = ::read(pipes[k][0], buf, sizeof buf);
            if (got < 0 && errno == EINTR) continue;
            // Zero is the end of the stream. Setting the end to -1 leaves it out of the next poll.
            if (got <= 0) {
                ::close(pipes[k][0]);
                pipes[k][0] = -1;
            } else if (sinks[k]->size() < 65536) {
                // Beyond the limit the output is still read but thrown away, so that the child
                // does not block on a full pipe. The size is tested before adding, so a sink can
                // reach 65535 + 4096 = 69631 bytes.
                sinks[k]->append(buf, static_cast<size_t>(got));
            }
        }
    }
    for (auto& p : pipes)
        if (p[0] >= 0) ::close(p[0]);
    int status = 0;
    // A child may close its streams and go on running, so its end is awaited here separately. This
    // also collects it, or it would remain as a zombie.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Device and inode together identify a file, so two hard links, or a symbolic link and its target,
// are the same. If either path cannot be examined the answer is false.
bool Platform::sameFile(const std::string& a, const std::string& b) {
    struct stat x {}, y {};
    return ::stat(a.c_str(), &x) == 0 && ::stat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

bool Platform::isRoot() { return ::geteuid() == 0; }

// A user other than root needs both write access to the unit folder and CAP_SYS_ADMIN in force.
// That capability is 21, so bit 21 of word 0 is tested.
bool LinuxPlatform::mayManageServices() {
    if (::geteuid() == 0) return true;
    if (::access(paths.unitDir.c_str(), W_OK) != 0) return false;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct sets[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, sets) != 0) return false;
    return (sets[CAP_SYS_ADMIN / 32].effective & (1u << (CAP_SYS_ADMIN % 32))) != 0;
}

bool LinuxPlatform::timedatectlUsable() { return pathExists(paths.systemdRunDir) && isExecutable(paths.timedatectlPath); }

// With --value the command prints a bare yes or no. Comparing three characters leaves the line end
// out of it.
bool LinuxPlatform::systemSynchroniserOn() {
    if (!timedatectlUsable()) return false;
    std::string out;
    return runProgram({paths.timedatectlPath, "show", "--property=NTP", "--value"}, &out) == 0 &&
           out.compare(0, 3, "yes") == 0;
}

bool LinuxPlatform::haveServiceManager() { return isExecutable(paths.systemctlPath); }

// The two are joined without a slash, so paths.unitDir has to end in one.
std::string LinuxPlatform::serviceFile() { return paths.unitDir + serviceUnit; }

bool LinuxPlatform::serviceInstalled() { return canOpenForReading(serviceFile()); }

int LinuxPlatform::runServiceManager(const std::vector<std::string>& args, std::string* output) {
    std::vector<std::string> argv{paths.systemctlPath};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProgram(argv, output);
}

bool LinuxPlatform::serviceCanRun(const std::string& program) { return !unitText(program).empty(); }

// The unit file is written first, then systemd is told to reread its files, and only then can
// enable find the unit.
Outcome LinuxPlatform::registerService(const std::string& program) {
    std::string text = unitText(program);
    if (text.empty()) return Outcome::failed(std::strerror(EINVAL));  // a path the unit file cannot hold exactly
    // Cleared so that a failed write that sets no errno is reported as EIO and not with some
    // earlier call's error.
    errno = 0;
    if (!writeWholeFile(serviceFile(), text, true, FileAccess::everyoneReads)) return Outcome::failed(std::strerror(errno ? errno : EIO));
    runServiceManager({"daemon-reload"});
    runServiceManager({"enable", serviceUnit});
    return Outcome::done();
}

Outcome LinuxPlatform::unregisterService() {
    // Disabled while the unit file is still there for systemctl to look up. A file that is already
    // gone counts as done, and the reload at the end makes systemd forget the unit.
    runServiceManager({"disable", serviceUnit});
    Outcome out = removeFile(serviceFile()) || errno == ENOENT ? Outcome::done() : Outcome::failed(std::strerror(errno));
    runServiceManager({"daemon-reload"});
    return out;
}

// Decided by the printed word and not the exit status. Only active counts; activating or inactive
// gives false.
bool LinuxPlatform::serviceActive() {
    std::string out;
    runServiceManager({"is-active", serviceUnit}, &out);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out == "active";
}

namespace {
Outcome managerAnswer(int status, const char* request) {
    if (status == 0) return Outcome::done();
    return Outcome::failed(std::string("systemctl ") + request + " failed (exit status " + std::to_string(status) + ")");
}
}  // namespace

Outcome LinuxPlatform::startService() { return managerAnswer(runServiceManager({"start", serviceUnit}), "start"); }
Outcome LinuxPlatform::stopService() { return managerAnswer(runServiceManager({"stop", serviceUnit}), "stop"); }

namespace {
// Starts a program without waiting for it. The child shares this process's standard streams and
// environment, and the caller has to collect it, which ChildProcess does in poll and wait. Returns
// -1 if nothing was started.
pid_t spawnProgram(const std::vector<std::string>& argv) {
    if (argv.empty()) return -1;
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
    return pid;
}

// pkexec's own exit codes: the password not given, or no way to ask for it.
bool pkexecDeclined(int code) { return code == 126 || code == 127; }

// 126 and 127 mean declined only for a program run through pkexec; from any other, 127 is an
// ordinary exit code. An end without an exit status, such as by a signal, is a crash.
ChildOutcome outcomeOf(int status, bool elevated) {
    ChildOutcome out;
    if (WIFEXITED(status)) {
        out.code = WEXITSTATUS(status);
        out.kind = elevated && pkexecDeclined(out.code) ? ChildOutcome::Kind::declined : ChildOutcome::Kind::exited;
    } else {
        out.kind = ChildOutcome::Kind::crashed;
    }
    return out;
}
}  // namespace

// The source gives up its pid, so that only one object waits for the child. Once a child is
// collected, its number may be given to another process.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), elevated_(other.elevated_), ended_(other.ended_) {
    other.ended_ = ChildOutcome{};
}

const Platform::Words& Platform::words() {
    // The texts fill Words by position, so their order must follow that of its members.
    static const Words w{"root",
                         "root",
                         "systemd",
                         "quotes, backslashes or control characters",
                         "install the program (cmake --install) and run that copy",
                         "CAP_SYS_TIME",
                         "sudo setcap cap_sys_time+ep ",
                         "Europe/Berlin",
                         "no systemctl",
                         "One-shots for root, like /z (the window runs them through pkexec). Each leaves\n",
                         "  --set-zone NAME     set the system time zone to NAME, a zone of\n"
                         "                      /usr/share/zoneinfo such as Europe/Berlin\n",
                         "  --install-service   install and enable the background service (systemd); it\n"};
    return w;
}

// A pid holds nothing of this process's.
ChildProcess::~ChildProcess() = default;

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        handle_ = std::exchange(other.handle_, -1);
        elevated_ = other.elevated_;
        ended_ = std::exchange(other.ended_, ChildOutcome{});
    }
    return *this;
}

// Takes over a pid from spawnProgram. A negative one becomes an object that is notStarted, for
// which poll and wait return at once.
ChildProcess ChildProcess::adopt(int64_t handle, bool elevated) {
    ChildProcess c;
    c.handle_ = handle;
    c.elevated_ = elevated;
    c.ended_.kind = handle >= 0 ? ChildOutcome::Kind::running : ChildOutcome::Kind::notStarted;
    return c;
}

ChildOutcome ChildProcess::poll() {
    if (handle_ < 0) return ended_;
    int status = 0;
    pid_t r = ::waitpid(static_cast<pid_t>(handle_), &status, WNOHANG);
    // 0 means the child is still running, and ended_ still says so from adopt.
    if (r == 0 || (r < 0 && errno == EINTR)) return ended_;
    // The pid is dropped once the child is collected, and later calls return the stored outcome.
    handle_ = -1;
    // Reaped by someone else: it has ended, how is not known.
    ended_ = r < 0 ? ChildOutcome{ChildOutcome::Kind::crashed, 0} : outcomeOf(status, elevated_);
    return ended_;
}

// Like poll, but blocks until the child ends; a signal that interrupts the wait only starts it
// again.
ChildOutcome ChildProcess::wait() {
    if (handle_ < 0) return ended_;
    int status = 0;
    pid_t r;
    while ((r = ::waitpid(static_cast<pid_t>(handle_), &status, 0)) < 0 && errno == EINTR) {
    }
    handle_ = -1;
    ended_ = r < 0 ? ChildOutcome{ChildOutcome::Kind::crashed, 0} : outcomeOf(status, elevated_);
    return ended_;
}

ChildProcess Platform::startProgram(const std::vector<std::string>& argv) {
    return ChildProcess::adopt(spawnProgram(argv), false);
}

namespace {
// Builds the command line pkexec, program, one-shot, then its arguments, each a separate string.
// No shell takes part, so blanks and quotes in them need no escaping.
std::vector<std::string> underPkexec(const std::string& pkexec, const std::string& program, const std::string& oneShot,
                                     const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{pkexec, program, oneShot};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return argv;
}
}  // namespace

Elevated LinuxPlatform::runElevated(const std::string& program, const std::string& oneShot,
                                    const std::vector<std::string>& arguments) {
    std::string errors;
    // Standard output is discarded; only the error stream is kept, as the source of the message
    // below.
    int status = runProgram(underPkexec(paths.pkexecPath, program, oneShot, arguments), nullptr, &errors);
    // Without the helper that asks for the password nothing ran: say how to do it by hand.
    if (status == -1 && !isExecutableFile(paths.pkexecPath))
        return {Elevated::Kind::failed, "no password prompt can be shown here (" + blankControls(paths.pkexecPath) +
                                            " cannot be run); as root: sudo " + blankControls(program) + " " + oneShot};
    if (status == 0) return {Elevated::Kind::done, {}};
    if (pkexecDeclined(status)) return {Elevated::Kind::declined, {}};
    // The one-shot's own line, else pkexec's.
    std::string line;
    // Each non-empty line replaces the one before, so the last one remains.
    forEachLfLine(errors, [&](const std::string& l) {
        if (!l.empty()) line = l;
    });
    // The program's own prefix is 11 characters long, counting the colon and the blank.
    if (line.rfind("pendulark: ", 0) == 0) line.erase(0, 11);
    if (line.empty()) line = oneShot + " failed (exit status " + std::to_string(status) + ")";
    // The text comes from another program, so its control characters are blanked before it is
    // passed on.
    line = blankControls(line);
    if (line.size() > 599) line.resize(599);
    return {Elevated::Kind::failed, line};
}

ChildProcess LinuxPlatform::startElevated(const std::string& program, const std::string& oneShot,
                                          const std::vector<std::string>& arguments) {
    // Marked as elevated, so that poll and wait report pkexec's 126 and 127 as declined.
    return ChildProcess::adopt(spawnProgram(underPkexec(paths.pkexecPath, program, oneShot, arguments)), true);
}

bool LinuxPlatform::canElevate() { return isExecutableFile(paths.pkexecPath); }

std::string LinuxPlatform::clockRightHint(const std::string& program) {
    return "pkexec is missing; to let Pendulark set the clock: sudo setcap cap_sys_time+ep " + program;
}

ChildProcess LinuxPlatform::openWithDesktop(const std::string& path) {
    return ChildProcess::adopt(spawnProgram({paths.xdgOpenPath, path}), false);
}

// xdg-open's own codes: 2, the file is missing; any other failure, nothing could show it.
Platform::DesktopOpen LinuxPlatform::desktopOpenResult(const ChildOutcome& outcome) {
    if (outcome.succeeded()) return DesktopOpen::opened;
    if (outcome.kind == ChildOutcome::Kind::exited && outcome.code == 2) return DesktopOpen::missing;
    return DesktopOpen::noViewer;
}

// Leaves without running static destructors or atexit handlers and without flushing stdio buffers.
void Platform::endProcessNow(int status) { ::_exit(status); }

void Platform::startProcess() { ignoreFileSizeSignal(); }  // a write past the file-size limit fails instead

std::string Platform::programFileName() { return "pendulark"; }
std::string Platform::windowModuleFileName() { return "pendulark-window.so"; }

std::string Platform::shownPath(const std::string& path) { return path; }

// An empty folder gives the name alone. /a and /a/ both give /a/b for the name b.
std::string Platform::joinPath(const std::string& folder, const std::string& name) {
    if (folder.empty() || folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

std::string Platform::asFolder(const std::string& path) {
    return path.empty() || path.back() == '/' ? path : path + "/";
}

// The slash is kept, so that a name can be appended directly: /a/b gives /a/, and b alone gives an
// empty string.
std::string Platform::folderOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string Platform::selfExecutable() {
    char buf[PATH_MAX];
    // readlink writes no terminating zero, so the string is made from the length it returns.
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return std::string();
    return std::string(buf, static_cast<size_t>(n));
}

bool Platform::isOnRemovableDrive(const std::string& dir) {
    struct stat st;
    if (dir.empty() || ::stat(dir.c_str(), &st) != 0) return false;
    unsigned maj = major(st.st_dev), min = minor(st.st_dev);
    // The kernel keeps a link here for each block device by its numbers: 8:17 may lead to a folder
    // ending in sdb/sdb1. The first pass looks in sdb1, the second in sdb. A file system without a
    // block device, such as tmpfs, has no such link and gives false.
    std::string base = "/sys/dev/block/" + std::to_string(maj) + ":" + std::to_string(min);
    char real[PATH_MAX];
    if (!::realpath(base.c_str(), real)) return false;
    std::string dev = real;
    std::string value;
    // A partition's own folder has no "removable"; its parent disk has.
    for (int i = 0; i < 2; ++i) {
        if (readWholeFile(dev + "/removable", value, 16) == FileRead::Ok) return !value.empty() && value[0] == '1';
        size_t slash = dev.find_last_of('/');
        if (slash == std::string::npos || slash == 0) break;
        dev.resize(slash);
    }
    return false;
}

// systemd names the unit's state folders in STATE_DIRECTORY, separated by ':'; the first is ours.
std::string Platform::serviceStateFolder() {
    const char* state = ::getenv("STATE_DIRECTORY");
    if (!state || state[0] != '/') return std::string();
    std::string first = state;
    // /var/lib/a:/var/lib/b gives /var/lib/a. Without a colon find returns npos and substr keeps
    // the whole value.
    first = first.substr(0, first.find(':'));
    return asFolder(first);
}

std::string Platform::userConfigDir() {
    const char* xdg = ::getenv("XDG_CONFIG_HOME");
    std::string dir;
    // A relative XDG_CONFIG_HOME is ignored, as the XDG base directory specification asks.
    if (xdg && xdg[0] == '/') {
        dir = xdg;
    } else {
        const char* home = ::getenv("HOME");
        dir = std::string(home ? home : "") + "/.config";
    }
    // Callers append names directly, as autostartPath does, so the result has to end in a slash.
    if (dir.empty() || dir.back() != '/') dir.push_back('/');
    return dir;
}

namespace {
// One value of an os-release file: shell-style quoting, the last assignment wins.
std::string osReleaseValue(const std::string& bytes, const std::string& key) {
    std::string found;
    forEachLfLine(bytes, [&](const std::string& line) {
        // The key must stand at the start of the line with its equals sign, so NAME does not match
        // a PRETTY_NAME line.
        if (line.compare(0, key.size() + 1, key + "=") != 0) return;
        std::string raw = line.substr(key.size() + 1), value;
        // The quote that is open, or 0. Quoted and bare pieces run together as in a shell: a"b c"d
        // becomes ab cd.
        char quote = 0;
        for (size_t i = 0; i < raw.size(); ++i) {
            char c = raw[i];
            // Inside single quotes a backslash is an ordinary character. Inside double quotes it
            // escapes only the quote, the backslash, the dollar sign and the backtick; outside
            // quotes it escapes whatever follows.
            if (quote == '\'') {
                if (c == '\'') quote = 0;
                else value.push_back(c);
            } else if (quote == '"') {
                if (c == '"') quote = 0;
                else if (c == '\\' && i + 1 < raw.size() && std::strchr("\"\\$`", raw[i + 1])) value.push_back(raw[++i]);
                else value.push_back(c);
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '\\' && i + 1 < raw.size()) {
                value.push_back(raw[++i]);
            } else {
                value.push_back(c);
            }
        }
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r')) value.pop_back();
        found = value;
    });
    return found;
}
}  // namespace

std::string LinuxPlatform::describeSystem() {
    std::string bytes, name;
    // The second path is tried only if the first cannot be read.
    if (readWholeFile(paths.osReleasePath, bytes, 65536) == FileRead::Ok ||
        readWholeFile(paths.osReleaseFallbackPath, bytes, 65536) == FileRead::Ok) {
        name = osReleaseValue(bytes, "PRETTY_NAME");
        if (name.empty()) name = osReleaseValue(bytes, "NAME");
    }
    utsname u{};
    std::string kernel = "Linux";
    if (::uname(&u) == 0) kernel = std::string(u.sysname) + " " + u.release + " " + u.machine;
    // Without a name in the file the kernel's description stands alone.
    std::string out = blankControls(name.empty() ? kernel : name + ", " + kernel);
    if (out.size() > 599) out.resize(599);
    return out;
}

std::string Platform::hostName() {
    // Zeroed, and one byte is held back from the call, so the text ends properly even when a long
    // name is cut. A failed call gives an empty string.
    char buf[256] = {};
    ::gethostname(buf, sizeof buf - 1);
    return buf;
}

std::vector<LinuxPlatform::Process> LinuxPlatform::runningProcesses() {
    std::vector<Process> found;
    const std::string& procDir = paths.procDir;
    DIR* d = ::opendir(procDir.c_str());
    if (!d) return found;
    while (dirent* ent = ::readdir(d)) {
        const char* n = ent->d_name;
        // Only the folders of processes have names made of digits alone. They are appended to
        // procDir as they are, so it must end in a slash.
        if (!*n || std::strspn(n, "0123456789") != std::strlen(n)) continue;
        Process p;
        // A process that ended meanwhile simply has no file any more.
        if (readWholeFile(procDir + n + "/comm", p.comm, 64) != FileRead::Ok) continue;
        while (!p.comm.empty() && p.comm.back() == '\n') p.comm.pop_back();
        if (p.comm.empty()) continue;
        std::string cmdline;
        // The arguments are separated by zero bytes: chronyd, zero, -x, zero gives two entries. A
        // process whose command line cannot be read is still listed, with no arguments.
        if (readWholeFile(procDir + n + "/cmdline", cmdline, 64u << 10) == FileRead::Ok) {
            for (size_t at = 0; at < cmdline.size();) {
                size_t end = cmdline.find('\0', at);
                if (end == std::string::npos) end = cmdline.size();
                p.args.push_back(cmdline.substr(at, end - at));
                at = end + 1;
            }
        }
        found.push_back(std::move(p));
    }
    ::closedir(d);
    return found;
}

// Looks for chronyd's -x, also within a cluster. -nx is a match. In -fx the x is the value of f,
// and in -f -x the second argument is, so neither is. args[0] is the program and is skipped.
bool leavesTheClockAlone(const std::vector<std::string>& args) {
    // chronyd's options that take a value: a cluster ends at the first of them.
    static const char withValue[] = "fFLPtu";
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        // After a bare -- nothing is an option any more.
        if (a == "--") break;
        if (a.size() < 2 || a[0] != '-' || a[1] == '-') continue;
        for (size_t k = 1; k < a.size(); ++k) {
            if (a[k] == 'x') return true;
            if (std::strchr(withValue, a[k])) {
                if (k + 1 == a.size()) ++i;  // the value is the next argument
                break;
            }
        }
    }
    return false;
}

std::string LinuxPlatform::otherTimeSynchroniser() {
    // comm holds at most 15 bytes: "systemd-timesyncd" reads "systemd-timesyn".
    static const struct {
        const char* comm;
        const char* name;
    } known[] = {{"chronyd", "chronyd"}, {"ntpd", "ntpd"}, {"systemd-timesyn", "systemd-timesyncd"}};
    // Remembered rather than returned at once, so that another synchroniser later in the list is
    // still found and named.
    bool quietChrony = false;
    for (const Process& p : runningProcesses())
        for (const auto& k : known)
            if (p.comm == k.comm) {
                // chronyd -x only measures; it never sets the clock.
                if (p.comm == "chronyd" && leavesTheClockAlone(p.args)) {
                    quietChrony = true;
                    // Goes on to the next known name, and from there to the next process.
                    continue;
                }
                return k.name;
            }
    // timedatectl counts a chronyd among its NTP services, with -x too.
    if (quietChrony) return std::string();
    if (systemSynchroniserOn()) return "the NTP service of timedatectl";
    return std::string();
}

std::string LinuxPlatform::autostartPath() { return userConfigDir() + "autostart/pendulark.desktop"; }

namespace {
// Quoting of a desktop entry's Exec key: the path in double quotes, with the
// reserved characters escaped, then the key-file escaping of backslashes.
std::string desktopQuote(const std::string& path) {
    // The two escapings add up: a$b leaves the first loop with one backslash before the dollar and
    // the second with two. A backslash in the path ends up as four.
    std::string q = "\"";
    for (char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') q.push_back('\\');
        q.push_back(c);
    }
    q.push_back('"');
    std::string out;
    for (char c : q) {
        if (c == '\\') out += "\\\\";
        else if (c == '%') out += "%%";
        else out.push_back(c);
    }
    return out;
}

// The descriptor that log lines are copied to, or -1 for none. Atomic, so it can be set while
// another thread writes a line.
std::atomic<int> systemLogFd{-1};
}  // namespace

void LinuxPlatform::setStartAtLogin(StartAtLogin action) {
    std::string path = autostartPath();
    if (action == StartAtLogin::nothing) {
        removeFile(path);
        return;
    }
    std::string program = selfExecutable();
    // A line break in the path would end the Exec line early and turn the rest into a line of its
    // own, so no entry is written.
    if (program.empty() || program.find('\n') != std::string::npos || program.find('\r') != std::string::npos)
        return;
    std::string entry =
        "[Desktop Entry]\nType=Application\nName=Pendulark\n"
        "Comment=Internet Time Synchronisation\nExec=" +
        desktopQuote(program) + (action == StartAtLogin::correctOnce ? " /q" : "") + "\nTerminal=false\n";
    // The parent comes first, since the autostart folder is created inside it.
    makeDirectory(userConfigDir());
    makeDirectory(userConfigDir() + "autostart");
    writeWholeFile(path, entry, true);
}

void LinuxPlatform::mirrorLogTo(int fd) { systemLogFd = fd; }

// Under systemd a service's stderr is the journal's stream; systemd says so in
// JOURNAL_STREAM, and a Type=notify service has NOTIFY_SOCKET.
bool Platform::mirrorLogToSystem() {
    const char* stream = std::getenv("JOURNAL_STREAM");
    const char* notify = std::getenv("NOTIFY_SOCKET");
    if ((stream && *stream) || (notify && *notify)) {
        LinuxPlatform::mirrorLogTo(2);
        return true;
    }
    return false;
}

// The journal takes a line's priority from its "<N>" prefix: 3 error, 6 info.
void Platform::writeSystemLog(bool error, const std::string& line) {
    // Prefix, text and line end are handed over as one string. The journal splits its stream at
    // line ends, so a line break inside the text would start an entry without this prefix.
    if (int fd = systemLogFd.load(); fd >= 0) writeToDescriptor(fd, (error ? "<3>" : "<6>") + line + "\n");
}

Platform& realPlatform() {
    // Made at the first call and shared by all callers; the language lets only one thread
    // construct it.
    static LinuxPlatform p;
    return p;
}

}  // namespace pendulark
