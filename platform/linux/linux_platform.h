// The Platform of platform/platform.h on Linux, with the system's own files and
// programs that it reads and runs. realPlatform() is one of these; tests make their
// own and point the paths at a temporary tree, so that nothing reaches /etc.
#pragma once
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/systemd.h"

namespace pendulark {

// The program file's path in the install tree this build was configured for.
std::string defaultInstalledProgram();
// True when chronyd's arguments hold -x (also in a cluster such as -dx).
bool leavesTheClockAlone(const std::vector<std::string>& args);

struct LinuxPaths {
    std::string zoneinfoDir = "/usr/share/zoneinfo/";
    std::string localtimePath = "/etc/localtime";
    std::string timezonePath = "/etc/timezone";
    std::string timedatectlPath = "/usr/bin/timedatectl";
    std::string systemdRunDir = "/run/systemd/system";  // there while systemd runs
    std::string unitDir = "/etc/systemd/system/";
    std::string systemctlPath = "/usr/bin/systemctl";
    std::string serviceConfigDir = "/var/lib/pendulark/";  // the service's XDG_CONFIG_HOME
    std::string installedProgram = defaultInstalledProgram();
    std::string osReleasePath = "/etc/os-release";
    std::string osReleaseFallbackPath = "/usr/lib/os-release";
    std::string procDir = "/proc/";
    std::string pkexecPath = "/usr/bin/pkexec";      // asks for the administrator's password
    std::string xdgOpenPath = "/usr/bin/xdg-open";   // the desktop's default application
    std::string runtimeDir;  // the single-instance lock's folder; empty: XDG_RUNTIME_DIR, else /tmp
};

class LinuxPlatform : public Platform {
public:
    LinuxPaths paths;

    // The zone is /etc/localtime (localtimePath) and the zone database, never TZ.
    bool systemOffsetAt(FileTime utc, long& utcOffset, bool& daylight) override;
    bool readTimeZone(TimeZoneInformation& out, std::string& dbName) override;
    // Through timedatectl while systemd runs, else by relinking localtimePath.
    bool setTimeZone(const TimeZoneInformation& tz, const std::string& preferName) override;
    // The database is the folder of TZif files, one per name.
    std::vector<std::string> zoneNames() override;
    ZoneLookup zoneRecord(const std::string& name, TimeZoneInformation& out) override;
    std::string zoneDatabasePlace() override { return paths.zoneinfoDir; }

    // The service is a systemd unit, managed with systemctl.
    std::string serviceSettingsDir() override { return paths.serviceConfigDir; }
    std::string installedProgram() override { return paths.installedProgram; }
    bool haveServiceManager() override;
    std::string serviceManagerProgram() override { return paths.systemctlPath; }
    std::string serviceFile() override;  // the unit file
    bool serviceInstalled() override;    // the unit file is there
    std::string serviceName() override { return serviceUnit; }
    std::string serviceLogCommand() override { return std::string("journalctl -u ") + pendulark::serviceName; }
    bool serviceCanRun(const std::string& program) override;
    Outcome registerService(const std::string& program) override;
    Outcome unregisterService() override;
    bool serviceActive() override;
    Outcome startService() override;
    Outcome stopService() override;
    // Runs systemctl with these arguments, as runProgram does.
    int runServiceManager(const std::vector<std::string>& args, std::string* output = nullptr);
    // Root, or the unit folder writable and CAP_SYS_ADMIN.
    bool mayManageServices() override;
    // systemd runs and timedatectl says that its NTP service is on.
    bool systemSynchroniserOn();
    // chronyd, ntpd or systemd-timesyncd among the running processes (a chronyd
    // with -x only measures), else timedatectl's NTP service.
    std::string otherTimeSynchroniser() override;
    // The XDG autostart entry in the user's config folder.
    void setStartAtLogin(StartAtLogin action) override;
    static std::string autostartPath();
    // The system log mirror writes to this descriptor (stderr, the journal's stream); -1 turns it off.
    static void mirrorLogTo(int fd);

    // os-release's PRETTY_NAME (else NAME), then uname's.
    std::string describeSystem() override;
    struct Process {
        std::string comm;               // the short command name the kernel keeps (15 bytes at most)
        std::vector<std::string> args;  // argv[0] first; empty when unreadable
    };
    // From /proc: comm (cut at 15 bytes by the kernel) and cmdline.
    std::vector<Process> runningProcesses();

    // The one-shot runs under pkexec, which exits 126 when the password is not
    // given and 127 when it cannot ask.
    Elevated runElevated(const std::string& program, const std::string& oneShot,
                         const std::vector<std::string>& arguments) override;
    ChildProcess startElevated(const std::string& program, const std::string& oneShot,
                               const std::vector<std::string>& arguments) override;
    bool canElevate() override;  // pkexec is there
    std::string clockRightHint(const std::string& program) override;
    ChildProcess openWithDesktop(const std::string& path) override;  // xdg-open
    DesktopOpen desktopOpenResult(const ChildOutcome& outcome) override;
    // An exclusive flock on runtimeDir/NAME.lock (else /tmp/NAME-UID.lock).
    bool acquireSingleInstance(const std::string& name) override;
    std::string instanceLockPath(const std::string& name);
    // The flock itself: false when another process holds it.
    static bool lockInstance(const std::string& path);

private:
    // systemd runs and its timedatectl is there: the zone and the synchroniser go through it.
    bool timedatectlUsable();
};

}  // namespace pendulark
