// The Platform of platform/platform.h on Win32. realPlatform() is one of these;
// the service's name and the registry keys are fields, so that tests can point them
// at names and keys of their own.
#pragma once
#include <string>
#include <vector>

#include "platform/platform.h"

struct _ACL;  // <windows.h>'s ACL, unnamed here so that this header needs no system header

namespace pendulark {

struct WindowsNames {
    std::wstring serviceName = L"pendulark";
    std::wstring serviceDisplayName = L"Pendulark Internet Time Synchronisation";
    std::wstring serviceDescription = L"Corrects time and provides a TIME server";
    std::wstring zonesKey = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Time Zones";
    std::wstring runKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
    std::wstring runValue = L"Pendulark.exe";
    std::wstring timeServiceName = L"W32Time";
};

// Why this owner and access list let anyone but the administrators change the
// object at path; empty when they do not. above: a folder above the program's own.
std::string securityRisk(const std::string& path, void* owner, _ACL* dacl, bool above);

class WindowsPlatform : public Platform {
public:
    WindowsNames names;

    // WM_TIMECHANGE to every top-level window, as SetSystemTime's callers must.
    void broadcastTimeChange() override;

    // The zone: GetDynamicTimeZoneInformation, and the registry's "Time Zones" list.
    bool systemOffsetAt(FileTime utc, long& utcOffset, bool& daylight) override;
    bool readTimeZone(TimeZoneInformation& out, std::string& dbName) override;
    // The registry's zone whose rules equal the record, through SetDynamicTimeZoneInformation.
    bool setTimeZone(const TimeZoneInformation& tz, const std::string& preferName) override;
    // The zones are the keys of the list ("W. Europe Standard Time").
    std::vector<std::string> zoneNames() override;
    ZoneLookup zoneRecord(const std::string& name, TimeZoneInformation& out) override;
    std::string zoneDatabasePlace() override;

    // The service control manager's entry "pendulark".
    std::string serviceSettingsDir() override;
    std::string installedProgram() override;
    bool haveServiceManager() override;
    std::string serviceManagerProgram() override { return "the service control manager"; }
    std::string serviceFile() override;  // the entry's registry key, as a message names it
    bool serviceInstalled() override;
    std::string serviceName() override;
    std::string serviceLogCommand() override;
    bool serviceCanRun(const std::string& program) override;
    Outcome registerService(const std::string& program) override;
    Outcome unregisterService() override;
    bool serviceActive() override;
    Outcome startService() override;
    Outcome stopService() override;
    // The manager lets this process create services.
    bool mayManageServices() override;
    // The Windows Time service, while it runs.
    std::string otherTimeSynchroniser() override;
    // The Run value of the user's registry.
    void setStartAtLogin(StartAtLogin action) override;
    std::string describeSystem() override;

    // The same program again with the verb "runas", which asks the user (UAC).
    Elevated runElevated(const std::string& program, const std::string& oneShot,
                         const std::vector<std::string>& arguments) override;
    ChildProcess startElevated(const std::string& program, const std::string& oneShot,
                               const std::vector<std::string>& arguments) override;
    bool canElevate() override { return true; }
    std::string clockRightHint(const std::string& program) override;
    // The shell's "open"; it ends at once: done, or the shell's error as the code.
    ChildProcess openWithDesktop(const std::string& path) override;
    DesktopOpen desktopOpenResult(const ChildOutcome& outcome) override;
    // The named mutex of this session.
    bool acquireSingleInstance(const std::string& name) override;

    // The service's state as the manager reports it (SERVICE_RUNNING ...), 0 when
    // there is no such service.
    unsigned long serviceState();
};

// The command line that CommandLineToArgvW splits back into argv.
std::wstring commandLineOf(const std::vector<std::string>& argv);

}  // namespace pendulark
