// Everything that touches the operating system. The rest of the program calls
// only this; tests replace the parts that would be unsafe (clock, zone, services).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/event.h"
#include "platform/timezone_record.h"
#include "timeproto/timescale.h"

namespace pendulark {

// The program file's path in the install tree this build was configured for.
std::string defaultInstalledProgram();

class Platform {
public:
    // Sets the system's paths below (the back end knows them); tests then point
    // them at a temporary tree.
    Platform();
    virtual ~Platform() = default;

    // --- clocks -------------------------------------------------------------
    virtual FileTime systemTime();              // UTC
    virtual uint32_t tickCount();               // ms, wraps at 2^32
    virtual bool setSystemTime(const SystemTime& utc);
    // Moves CLOCK_REALTIME by a signed amount at once. 0, or the errno of the refusal.
    virtual int stepClock(int64_t nanoseconds);
    virtual void broadcastTimeChange() {}       // the kernel tells other programs itself
    // Waiting. Tests put a fake clock here, so a 5-second wait takes no time.
    virtual uint64_t monotonicMs();             // for deadlines; never wraps
    virtual void sleepMs(uint32_t ms);
    // A short pause while another thread takes its last step (a worker ending).
    // It is never part of a time-out, so a fake clock leaves it real.
    void pauseMs(uint32_t ms);
    // Until the event is signalled or ms have passed; true when it was signalled.
    virtual bool waitFor(WakeEvent& event, uint32_t ms);
    // UTC FILETIME to the local wall clock, in the system's zone (localtimePath), not
    // in the process's TZ.
    virtual FileTime toLocal(FileTime utc);
    // The system zone's UTC offset (seconds east) and daylight flag at an instant.
    bool systemOffsetAt(FileTime utc, long& utcOffset, bool& daylight);
    FileTime localTime() { return toLocal(systemTime()); }

    // Locale formats of a local-time FILETIME.
    std::string formatLogTime(FileTime local);   // "HH MM SS"
    std::string formatTime(FileTime local);      // the user's time format
    std::string formatLongDate(FileTime local);  // the user's long date
    std::string formatShortDate(FileTime local); // the user's short date

    // --- time zone ----------------------------------------------------------
    // Reads the system's zone (localtimePath; TZ plays no part). False when it
    // cannot be described.
    virtual bool readTimeZone(TimeZoneInformation& out, std::string& dbName);
    virtual int daylightNow();                   // 1 while daylight time is in force
    // Sets the zone to the database entry matching the record; false on refusal.
    virtual bool setTimeZone(const TimeZoneInformation& tz, const std::string& preferName);

    std::string zoneinfoDir;
    std::string localtimePath;
    std::string timezonePath;
    std::string timedatectlPath;
    std::string systemdRunDir;

    // --- privilege ----------------------------------------------------------
    virtual int enableTimePrivilege();

    // --- services (systemd) -------------------------------------------------
    std::string unitDir;
    std::string systemctlPath;
    std::string serviceConfigDir;  // the service's XDG_CONFIG_HOME
    std::string installedProgram = defaultInstalledProgram();  // where an install puts it
    // Why root should not run this file: empty when it and every folder above it
    // belong to root and nobody else may write them; else the first part that fails.
    virtual std::string programFileRisk(const std::string& path);
    // Runs a program with an argv array, no shell. Returns its exit status or -1.
    // output and errors take what it writes to stdout and stderr (else /dev/null).
    virtual int runProgram(const std::vector<std::string>& argv, std::string* output = nullptr,
                           std::string* errors = nullptr);
    // Whether this process may change the service itself: root, or the unit folder
    // writable and the manager's own right (CAP_SYS_ADMIN). The clock's right is not it.
    virtual bool mayManageServices();
    // True when systemd runs and timedatectl says that its NTP service is on.
    bool timedatectlNtpOn();
    // Runs the service manager (systemctl) with these arguments, as runProgram does.
    int runServiceManager(const std::vector<std::string>& args, std::string* output = nullptr);
    // Starts a program with an argv array (no shell) and does not wait for it; its
    // process id, or -1 when it could not be started. The caller watches its end.
    static int64_t startProgram(const std::vector<std::string>& argv);
    // The exit status a watcher reports for an ended child: its code, 128 + the
    // signal that ended it, else 1.
    static int exitCodeOf(int waitStatus);

    // --- events, locks, signals ---------------------------------------------
    // An event descriptor that poll can wait on (eventfd, non-blocking,
    // close-on-exec); -1 when none can be made. closeEvent ignores -1.
    int makeEvent();
    void signalEvent(int fd);
    // Takes every pending signal, so the next wait blocks again. Ignores -1.
    void drainEvent(int fd);
    void closeEvent(int fd);
    // The single-instance lock: an exclusive lock on the file, held until the
    // process ends. False when another process holds it.
    bool lockInstance(const std::string& path);
    // The service controls (SIGTERM, SIGINT: stop; SIGHUP: any other control).
    // block: for the calling thread and every thread it starts later.
    enum class Control { stop, other };
    void blockServiceControls();
    Control waitServiceControl();
    // Status reports to systemd (ignored when it did not start us).
    void notifyServiceManager(const char* state);

    // --- files and process --------------------------------------------------
    bool removeFile(const std::string& path);
    static std::string selfExecutable();                 // resolved /proc/self/exe
    static bool sameFile(const std::string& a, const std::string& b);  // both exist and are one file
    static bool isExecutable(const std::string& path);
    static bool isRoot();                                // effective user 0
    static bool isOnRemovableDrive(const std::string& dir);
    // True when $WAYLAND_DISPLAY (relative to $XDG_RUNTIME_DIR) names a socket that
    // accepts a connection.
    static bool waylandReachable();
    // True when the peer of a connected socket has hung up (or it failed); never waits.
    static bool socketHungUp(int fd);
    static std::string userConfigDir();                  // $XDG_CONFIG_HOME or ~/.config
    // "PRETTY_NAME, Linux RELEASE MACHINE", at most 599 bytes.
    std::string describeSystem();
    std::string hostName();
    // The short command names (/proc/PID/comm, 15 bytes at most) of the running processes.
    std::vector<std::string> runningCommands();
    struct Process {
        std::string comm;               // 15 bytes at most
        std::vector<std::string> args;  // /proc/PID/cmdline, argv[0] first; empty when unreadable
    };
    std::vector<Process> runningProcesses();

    std::string osReleasePath;
    std::string osReleaseFallbackPath;
    std::string procDir;
};

// The real one: every call goes to Linux.
Platform& realPlatform();

}  // namespace pendulark
