// The Platform of platform/platform.h on Linux, with the system's own files and
// programs that it reads and runs. realPlatform() is one of these; tests make their
// own and point the paths at a temporary tree, so that nothing reaches /etc.
#pragma once
#include <string>

#include "platform/platform.h"

namespace pendulark {

// The program file's path in the install tree this build was configured for.
std::string defaultInstalledProgram();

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
};

class LinuxPlatform : public Platform {
public:
    LinuxPaths paths;

    // The zone is /etc/localtime (localtimePath) and the zone database, never TZ.
    bool systemOffsetAt(FileTime utc, long& utcOffset, bool& daylight) override;
    bool readTimeZone(TimeZoneInformation& out, std::string& dbName) override;
    // Through timedatectl while systemd runs, else by relinking localtimePath.
    bool setTimeZone(const TimeZoneInformation& tz, const std::string& preferName) override;
    std::string zoneDatabaseDir() override { return paths.zoneinfoDir; }

    // The service is a systemd unit, managed with systemctl.
    std::string serviceSettingsDir() override { return paths.serviceConfigDir; }
    std::string installedProgram() override { return paths.installedProgram; }
    bool haveServiceManager() override;
    std::string serviceManagerProgram() override { return paths.systemctlPath; }
    std::string serviceFile() override;  // the unit file
    bool serviceCanRun(const std::string& program) override;
    int registerService(const std::string& program) override;
    int unregisterService() override;
    bool serviceActive() override;
    void startService() override;
    void stopService() override;
    // Runs systemctl with these arguments, as runProgram does.
    int runServiceManager(const std::vector<std::string>& args, std::string* output = nullptr);
    // Root, or the unit folder writable and CAP_SYS_ADMIN.
    bool mayManageServices() override;
    // systemd runs and timedatectl says that its NTP service is on.
    bool systemSynchroniserOn() override;

    // os-release's PRETTY_NAME (else NAME), then uname's.
    std::string describeSystem() override;
    // From /proc: comm (cut at 15 bytes by the kernel) and cmdline.
    std::vector<Process> runningProcesses() override;

private:
    // systemd runs and its timedatectl is there: the zone and the synchroniser go through it.
    bool timedatectlUsable();
};

}  // namespace pendulark
