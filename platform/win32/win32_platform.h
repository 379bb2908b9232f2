// The Platform of platform/platform.h on Win32. realPlatform() is one of these;
// the registry key of the zones and the service's name are fields, so that tests
// can point them at keys and names of their own.
#pragma once
#include <string>

#include "platform/platform.h"

namespace pendulark {

struct WindowsNames {
    std::wstring serviceName = L"Pendulark";
    std::wstring serviceDisplayName = L"Pendulark Internet Time Synchronisation";
    std::wstring serviceDescription = L"Sets the clock from internet time servers and serves the time to the network.";
    std::wstring zonesKey = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Time Zones";
    std::wstring runKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
    std::wstring timeServiceName = L"W32Time";
};

class WindowsPlatform : public Platform {
public:
    WindowsNames names;

    // WM_TIMECHANGE to every top-level window, as SetSystemTime's callers must.
    void broadcastTimeChange() override;
    bool systemOffsetAt(FileTime utc, long& utcOffset, bool& daylight) override;
    bool readTimeZone(TimeZoneInformation& out, std::string& dbName) override;
    // The registry's zone whose rules equal the record, through SetDynamicTimeZoneInformation.
    bool setTimeZone(const TimeZoneInformation& tz, const std::string& preferName) override;
    // Windows keeps no zone files: the zones are registry keys.
    std::string zoneDatabaseDir() override { return std::string(); }

    std::string serviceSettingsDir() override;
    std::string installedProgram() override;
    bool haveServiceManager() override;
    std::string serviceManagerProgram() override { return "the service control manager"; }
    // Windows registers a service in the manager's own database: its key names it.
    std::string serviceFile() override;
    bool serviceCanRun(const std::string& program) override;
    int registerService(const std::string& program) override;
    int unregisterService() override;
    bool serviceActive() override;
    void startService() override;
    void stopService() override;
    bool mayManageServices() override;
    // The Windows Time service runs.
    bool systemSynchroniserOn() override;
    std::string describeSystem() override;
    std::vector<Process> runningProcesses() override;

    // The service's state as the manager reports it (SERVICE_RUNNING ...), 0 when
    // there is no such service.
    unsigned long serviceState();
};

}  // namespace pendulark
