// Everything that touches the operating system. The rest of the program calls
// only this; tests replace the parts that would be unsafe (clock, zone, services).
// It names what is asked, never how one system does it: a back end defines the
// plain calls here in its own source file and the pure ones, which hang on the
// system's own files and programs, in its class (LinuxPlatform on Linux).
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/event.h"
#include "platform/handles.h"
#include "timeproto/timezone_record.h"
#include "timeproto/timescale.h"

namespace pendulark {

// What a call the system may refuse did: done, or not, with the system's own
// words for why (for a message; nothing decides on them).
struct Outcome {
    bool ok = true;
    std::string reason;  // empty when ok
    static Outcome done() { return {}; }
    static Outcome failed(std::string why) { return {false, std::move(why)}; }
};

// How a started program ended, as far as the system tells.
struct ChildOutcome {
    enum class Kind {
        running,     // not yet ended
        exited,      // ended by itself, with code
        declined,    // an elevated start the user (or the system) did not allow
        crashed,     // ended by the system: a fault, or killed
        notStarted,  // could not be started
    };
    Kind kind = Kind::notStarted;
    int code = 0;  // exited: its exit code
    bool succeeded() const { return kind == Kind::exited && code == 0; }
};

// A program started without a shell and not waited for. It runs on, unwatched,
// when this goes (which lets go of what the system keeps for watching it).
class ChildProcess {
public:
    ChildProcess() = default;  // not started
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();  // NOLINT(performance-trivially-destructible): a back end may hold a handle

    bool started() const { return handle_ >= 0 || ended_.kind != ChildOutcome::Kind::notStarted; }
    // Never waits: running until the program has ended, then how it ended (the same on every later call).
    ChildOutcome poll();
    ChildOutcome wait();

    // For the back end that starts it: its handle, and whether it runs elevated.
    static ChildProcess adopt(int64_t handle, bool elevated);
    // One that has already ended so (a back end that knows at once, a fake).
    static ChildProcess ended(ChildOutcome outcome) {
        ChildProcess c;
        c.ended_ = outcome;
        return c;
    }

private:
    int64_t handle_ = -1;
    bool elevated_ = false;
    ChildOutcome ended_;
};

// What an elevated one-shot of this program came to.
struct Elevated {
    enum class Kind { done, declined, failed } kind = Kind::failed;
    std::string text;  // failed: why, in the one-shot's (or the system's) words
};

class Platform {
public:
    virtual ~Platform() = default;

    // --- clocks -------------------------------------------------------------
    virtual FileTime systemTime();              // UTC
    virtual uint32_t tickCount();               // ms, wraps at 2^32
    virtual bool setSystemTime(const SystemTime& utc);
    // Moves the system clock by a signed amount at once.
    virtual Outcome stepClock(int64_t nanoseconds);
    // Tells other programs that the clock changed (nothing where the system does).
    virtual void broadcastTimeChange() {}
    // Waiting. Tests put a fake clock here, so a 5-second wait takes no time.
    virtual uint64_t monotonicMs();             // for deadlines; never wraps
    virtual void sleepMs(uint32_t ms);
    // Until the event is signalled or ms have passed; true when it was signalled.
    virtual bool waitFor(WakeEvent& event, uint32_t ms);
    // The same until a deadline on monotonicMs.
    bool waitUntil(WakeEvent& event, uint64_t deadlineMs);
    // Until the signal is raised or ms have passed, on the same clock.
    bool waitFor(AbortSignal& signal, uint32_t ms) { return waitFor(signal.event_, ms); }
    // UTC FILETIME to the local wall clock, in the system's zone (its own setting,
    // not the process's environment); UTC when there is none.
    virtual FileTime toLocal(FileTime utc);
    // The system zone's UTC offset (seconds east) and daylight flag at an instant.
    virtual bool systemOffsetAt(FileTime utc, long& utcOffset, bool& daylight) = 0;
    FileTime localTime() { return toLocal(systemTime()); }

    // Locale formats of a local-time FILETIME.
    std::string formatLogTime(FileTime local);   // "HH MM SS"
    std::string formatTime(FileTime local);      // the user's time format
    std::string formatLongDate(FileTime local);  // the user's long date
    std::string formatShortDate(FileTime local); // the user's short date

    // --- time zone ----------------------------------------------------------
    // Reads the system's zone and its database name (empty when none is known).
    // False when it cannot be described.
    virtual bool readTimeZone(TimeZoneInformation& out, std::string& dbName) = 0;
    virtual int daylightNow();                   // 1 while daylight time is in force
    // Sets the zone to the database entry matching the record; false on refusal.
    virtual bool setTimeZone(const TimeZoneInformation& tz, const std::string& preferName) = 0;
    // The zone database's names, each one the setter may be given.
    virtual std::vector<std::string> zoneNames() = 0;
    // A zone's rule as a record. unknown: no zone of the database has the name.
    enum class ZoneLookup { found, unknown, noRule };
    virtual ZoneLookup zoneRecord(const std::string& name, TimeZoneInformation& out) = 0;
    // Where the zone database is, as a message names it (a zone's place is it and its name).
    virtual std::string zoneDatabasePlace() = 0;

    // --- privilege ----------------------------------------------------------
    virtual int enableTimePrivilege();

    // --- services -----------------------------------------------------------
    // The service is the program registered with the system's service manager,
    // which starts it at boot and on request.

    // The folder the service keeps its own settings in, ending in "/".
    virtual std::string serviceSettingsDir() = 0;
    // Where an install puts the program file.
    virtual std::string installedProgram() = 0;
    // False when the system's service manager cannot be reached.
    virtual bool haveServiceManager() = 0;
    // The manager's program, as a message names it.
    virtual std::string serviceManagerProgram() = 0;
    // What registers the service, as a message names it (its file on Linux).
    virtual std::string serviceFile() = 0;
    // The service is registered with the manager.
    virtual bool serviceInstalled() = 0;
    // The service's name as the manager and a message name it.
    virtual std::string serviceName() = 0;
    // How a user reads why the service did not start, as a message names it.
    virtual std::string serviceLogCommand() = 0;
    // False for a program path the manager cannot be told exactly.
    virtual bool serviceCanRun(const std::string& program) = 0;
    // Writes the service file for the program and has the manager take it and
    // start it at boot; not done for a path that serviceCanRun refuses.
    virtual Outcome registerService(const std::string& program) = 0;
    // Has the manager drop the service and removes its file (done also when there was none).
    virtual Outcome unregisterService() = 0;
    virtual bool serviceActive() = 0;  // the manager says that it runs
    // Has the manager start or stop it: done when the manager took the request.
    virtual Outcome startService() = 0;
    virtual Outcome stopService() = 0;
    // Why root should not run this file: empty when it and every folder above it
    // belong to root and nobody else may write them; else the first part that fails.
    virtual std::string programFileRisk(const std::string& path);
    // Runs a program with an argv array, no shell. Returns its exit status or -1.
    // output and errors take what it writes to its standard output and error
    // (else nothing keeps it).
    virtual int runProgram(const std::vector<std::string>& argv, std::string* output = nullptr,
                           std::string* errors = nullptr);
    // Whether this process may change the service itself, without asking for the
    // right. The clock's right is not it.
    virtual bool mayManageServices() = 0;
    // The name of a running time synchroniser other than this program that sets
    // this clock, as a user knows it; empty when there is none.
    virtual std::string otherTimeSynchroniser() = 0;
    // Starts a program with an argv array (no shell) and does not wait for it.
    static ChildProcess startProgram(const std::vector<std::string>& argv);

    // --- elevation ----------------------------------------------------------
    // A one-shot of the program file (a switch such as "--step-clock" and its
    // arguments) run with the administrator's right, which the system asks the
    // user for. Waits for its end; the text of a failure is the one-shot's own.
    virtual Elevated runElevated(const std::string& program, const std::string& oneShot,
                                 const std::vector<std::string>& arguments) = 0;
    // The same without waiting: its outcome is declined where the user said no.
    virtual ChildProcess startElevated(const std::string& program, const std::string& oneShot,
                                       const std::vector<std::string>& arguments) = 0;
    // Whether the system can be asked for the right here.
    virtual bool canElevate() = 0;
    // Where it cannot (or the asking did not start): what tells the user how to
    // give the program file the clock's right instead.
    virtual std::string clockRightHint(const std::string& program) = 0;
    // Opens a file or folder in the user's desktop (its default application); not waited for.
    virtual ChildProcess openWithDesktop(const std::string& path) = 0;
    // What such an opening came to, from the outcome of its child.
    enum class DesktopOpen { opened, missing, noViewer };
    virtual DesktopOpen desktopOpenResult(const ChildOutcome& outcome) = 0;

    // --- locks, signals ------------------------------------------------------
    // How long a Deadline of ms waits in real time. Tests with a fake clock move
    // it on by ms here and give back a moment.
    virtual uint32_t deadlineMs(uint32_t ms) { return ms; }
    // The single-instance lock of this name, held until the process ends. False
    // when another process holds it.
    virtual bool acquireSingleInstance(const std::string& name) = 0;
    // This process as the service, until the manager stops it: the back end takes
    // the manager's controls and reports the service's states; start begins the
    // work once the service is starting, stop ends it after the stop control (and
    // may report while it takes). Returns the process's exit status. Linux runs it
    // on the calling thread; a manager that calls back runs it from there.
    struct ServiceBody {
        std::function<void()> start, stop;
        std::function<std::string()> status;  // the running service's status text; "Running" without
    };
    virtual int runService(const ServiceBody& body);
    // Reports to the service manager (nothing when it did not start us): the
    // service's state and a short status text. moreTimeMs, while stopping, asks the
    // manager to wait that much longer before it gives up on the stop.
    enum class ServiceState {
        starting,  // not yet ready
        ready,     // started: the manager may go on
        running,   // still running (a status only)
        stopping,
    };
    void notifyServiceManager(ServiceState state, const std::string& status, uint32_t moreTimeMs = 0);

    // --- files and process --------------------------------------------------
    bool removeFile(const std::string& path);
    static std::string selfExecutable();                 // this program's file, links resolved
    // Ends the process at once with the status, whatever its threads still wait for.
    [[noreturn]] static void endProcessNow(int status);
    // What the system needs of a process before anything else runs (main calls it).
    static void startProcess();
    // The program's file and the window module's, as the system names them.
    static std::string programFileName();
    static std::string windowModuleFileName();
    // A name in a folder (which may or may not end with the separator).
    static std::string joinPath(const std::string& folder, const std::string& name);
    // The path of a folder, ending with the separator (as programDir and dataDir do).
    static std::string asFolder(const std::string& path);
    // The folder part of a path, ending with the separator; empty when it has none.
    static std::string folderOf(const std::string& path);
    // A path as the system's own programs show it to the user.
    static std::string shownPath(const std::string& path);
    static bool sameFile(const std::string& a, const std::string& b);  // both exist and are one file
    static bool isRoot();                                // runs as the system's administrator
    static bool isOnRemovableDrive(const std::string& dir);
    static std::string userConfigDir();                  // the user's settings folder, ending in "/"
    // The folder the service manager gave this process, as the service, for its
    // state, ending in the separator; empty when it gave none.
    static std::string serviceStateFolder();
    // How a message names this system's own things.
    struct Words {
        const char* administrator;     // who may change the system: "root"
        const char* serviceAccount;    // who runs the service at every boot
        const char* serviceManager;    // what runs the service, by its name: "systemd"
        const char* unusablePathWhy;   // what in a program path the manager cannot be told
        const char* installHint;       // how to put the program where only the administrator may change it
        const char* clockRight;        // the right to set the clock: "CAP_SYS_TIME"
        const char* clockGrant;        // what gives the program file that right, before its path; empty: none
        const char* zoneExample;       // a zone's name as the setter takes it
        const char* noServiceManager;  // why the service's state is not known
        // The help's lines on the one-shots, the zone's set and the service's install.
        const char* helpOneShots;
        const char* helpSetZone;
        const char* helpInstallService;
    };
    static const Words& words();
    // The system's name and version, its kernel, release and machine; at most 599 bytes.
    virtual std::string describeSystem() = 0;
    std::string hostName();

    // --- the user's session -------------------------------------------------
    // What starts when the user logs in: nothing, the window, or one Correct ("/q").
    enum class StartAtLogin { nothing, window, correctOnce };
    virtual void setStartAtLogin(StartAtLogin action) = 0;

    // --- the system's log ---------------------------------------------------
    // Where the system keeps a service's output as its log (the journal under
    // systemd), every log line of the service also goes there: true when it does.
    static bool mirrorLogToSystem();
    // One line of the log, to the system's log while the mirror is on.
    static void writeSystemLog(bool error, const std::string& line);
};

// A signal for the waits that take one (net.h, tls.h): raised once ms have
// passed, and while `also` is raised (an abort), so that a caller can wait on its
// own thread with no other thread to end the wait. Not valid when the system
// cannot make one.
class Deadline {
public:
    Deadline(Platform& p, uint32_t ms, const AbortSignal& also);
    ~Deadline();
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;
    bool valid() const { return NativeHandle::of(signal_) != -1; }
    const AbortSignal& signal() const { return signal_; }
    bool passed() const;  // the time is up

private:
    intptr_t timer_ = -1;  // the back end's
    AbortSignal signal_;   // its handle waits on the timer and on also
};

// The real one, of this system's back end (platform/linux/linux_platform.h on Linux).
Platform& realPlatform();

}  // namespace pendulark
