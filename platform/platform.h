// Everything that touches the operating system. The rest of the program calls
// only this; tests replace the parts that would be unsafe (clock, zone, services).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "timeproto/timescale.h"
#include "platform/timezone_record.h"

namespace pendulark {

class Platform {
public:
    virtual ~Platform() = default;

    // --- clocks -------------------------------------------------------------
    virtual FileTime systemTime();              // UTC
    virtual uint32_t tickCount();               // ms, wraps at 2^32
    virtual bool setSystemTime(const SystemTime& utc);
    // Moves CLOCK_REALTIME by a signed amount at once. 0, or the errno of the refusal.
    virtual int stepClock(int64_t nanoseconds);
    virtual void broadcastTimeChange() {}       // the kernel tells other programs itself
    virtual void sleepMs(uint32_t ms);
    // UTC FILETIME to the local wall clock, in the zone the process sees now.
    virtual FileTime toLocal(FileTime utc);
    FileTime localTime() { return toLocal(systemTime()); }

    // Locale formats of a local-time FILETIME.
    std::string formatLogTime(FileTime local);   // "HH MM SS"
    std::string formatTime(FileTime local);      // the user's time format
    std::string formatLongDate(FileTime local);  // the user's long date
    std::string formatShortDate(FileTime local); // the user's short date

    // --- time zone ----------------------------------------------------------
    // Reads the current zone. False when it cannot be described.
    virtual bool readTimeZone(TimeZoneInformation& out, std::string& dbName);
    virtual int daylightNow();                   // 1 while daylight time is in force
    // Sets the zone to the database entry matching the record; false on refusal.
    virtual bool setTimeZone(const TimeZoneInformation& tz, const std::string& preferName);

    std::string zoneinfoDir = "/usr/share/zoneinfo/";
    std::string localtimePath = "/etc/localtime";
    std::string timezonePath = "/etc/timezone";
    std::string timedatectlPath = "/usr/bin/timedatectl";
    std::string systemdRunDir = "/run/systemd/system";

    // --- privilege ----------------------------------------------------------
    virtual int enableTimePrivilege();

    // --- services (systemd) -------------------------------------------------
    std::string unitDir = "/etc/systemd/system/";
    std::string systemctlPath = "/usr/bin/systemctl";
    std::string serviceConfigDir = "/var/lib/pendulark/";  // the service's XDG_CONFIG_HOME
    // Runs a program with an argv array, no shell. Returns its exit status or -1.
    virtual int runProgram(const std::vector<std::string>& argv, std::string* output = nullptr);

    // --- files and process --------------------------------------------------
    static std::string selfExecutable();                 // resolved /proc/self/exe
    static bool isOnRemovableDrive(const std::string& dir);
    static std::string userConfigDir();                  // $XDG_CONFIG_HOME or ~/.config
    // "PRETTY_NAME, Linux RELEASE MACHINE", at most 599 bytes.
    std::string describeSystem();
    std::string hostName();
    // The short command names (/proc/PID/comm, 15 bytes at most) of the running processes.
    std::vector<std::string> runningCommands();

    std::string osReleasePath = "/etc/os-release";
    std::string osReleaseFallbackPath = "/usr/lib/os-release";
    std::string procDir = "/proc/";
};

// The real one: every call goes to Linux.
Platform& realPlatform();

}  // namespace pendulark
