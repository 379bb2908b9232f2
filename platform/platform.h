// Everything that touches the operating system. The rest of the program calls
// only this; tests replace the parts that would be unsafe (clock, zone, services).
// It names what is asked, never how one system does it: a back end defines the
// plain calls here in its own source file and the pure ones, which hang on the
// system's own files and programs, in its class (LinuxPlatform on Linux).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/event.h"
#include "platform/handles.h"
#include "platform/timezone_record.h"
#include "timeproto/timescale.h"

namespace pendulark {

class Platform {
public:
    virtual ~Platform() = default;

    // --- clocks -------------------------------------------------------------
    virtual FileTime systemTime();              // UTC
    virtual uint32_t tickCount();               // ms, wraps at 2^32
    virtual bool setSystemTime(const SystemTime& utc);
    // Moves the system clock by a signed amount at once. 0, or the system's error
    // number for the refusal.
    virtual int stepClock(int64_t nanoseconds);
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
    // The zone database's folder (one file per zone name), ending in "/".
    virtual std::string zoneDatabaseDir() = 0;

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
    // The file that registers the service; it is there while the service is.
    virtual std::string serviceFile() = 0;
    // False for a program path the manager cannot be told exactly.
    virtual bool serviceCanRun(const std::string& program) = 0;
    // Writes the service file for the program and has the manager take it and
    // start it at boot: 0, or the error number of the write (EINVAL for a path
    // that serviceCanRun refuses).
    virtual int registerService(const std::string& program) = 0;
    // Has the manager drop the service and removes its file: 0 (also when there
    // was none), or the error number of the removal.
    virtual int unregisterService() = 0;
    virtual bool serviceActive() = 0;  // the manager says that it runs
    virtual void startService() = 0;
    virtual void stopService() = 0;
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
    // True when the system's own time synchroniser says it is on.
    virtual bool systemSynchroniserOn() = 0;
    // Starts a program with an argv array (no shell) and does not wait for it; its
    // process id, or -1 when it could not be started. The caller watches its end.
    static int64_t startProgram(const std::vector<std::string>& argv);
    // The exit status a watcher reports for an ended child: its code, 128 + the
    // signal that ended it, else 1.
    static int exitCodeOf(int waitStatus);

    // --- locks, signals ------------------------------------------------------
    // The single-instance lock: an exclusive lock on the file, held until the
    // process ends. False when another process holds it.
    bool lockInstance(const std::string& path);
    // The service manager's controls: stop, or any other (the service stays).
    // block: for the calling thread and every thread it starts later, so that only
    // waitServiceControl takes them.
    enum class Control { stop, other };
    void blockServiceControls();
    Control waitServiceControl();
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
    static bool sameFile(const std::string& a, const std::string& b);  // both exist and are one file
    static bool isRoot();                                // runs as the system's administrator
    static bool isOnRemovableDrive(const std::string& dir);
    // True when the session's Wayland display accepts a connection.
    static bool waylandReachable();
    // True when the peer of a connected socket has hung up (or it failed); never waits.
    static bool socketHungUp(int fd);
    static std::string userConfigDir();                  // the user's settings folder, ending in "/"
    // The system's name and version, its kernel, release and machine; at most 599 bytes.
    virtual std::string describeSystem() = 0;
    std::string hostName();
    struct Process {
        std::string comm;               // the short command name the system keeps (15 bytes at most)
        std::vector<std::string> args;  // argv[0] first; empty when unreadable
    };
    virtual std::vector<Process> runningProcesses() = 0;
};

// The real one, of this system's back end (platform/linux/linux_platform.h on Linux).
Platform& realPlatform();

}  // namespace pendulark
