// The platform as the tests' own fake: every call of the neutral interface is
// answered from memory (the clock, the zone, the service registry, the programs
// started), so nothing reaches this machine's clock, zone or services and no back
// end of a particular system is needed.
#pragma once
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/fake_clock.h"

namespace pendulark::test {

class FakePlatform : public FakeClock<Platform> {
public:
    // --- clocks (support/fake_clock.h); a step is recorded, never made.
    Outcome stepClock(int64_t nanoseconds) override;
    int enableTimePrivilege() override { return timeRight ? 1 : 0; }
    bool timeRight = false;

    // --- the zone: none known until a test gives one (then UTC + utcOffset).
    bool systemOffsetAt(FileTime utc, long& utcOffset, bool& daylight) override;
    bool readTimeZone(TimeZoneInformation& out, std::string& dbName) override;
    bool setTimeZone(const TimeZoneInformation& tz, const std::string& preferName) override;
    std::vector<std::string> zoneNames() override;
    ZoneLookup zoneRecord(const std::string& name, TimeZoneInformation& out) override;
    std::string zoneDatabasePlace() override { return "the fake zone database "; }

    bool zoneKnown = false;
    TimeZoneInformation zone;
    std::string zoneName;
    long zoneOffset = 0;    // seconds east, while zoneKnown
    bool zoneDaylight = false;
    bool acceptZone = false;  // setTimeZone refuses unless told otherwise
    std::map<std::string, TimeZoneInformation> zoneDatabase;  // name -> rule
    std::set<std::string> zonesWithoutRule;
    std::vector<std::string> zoneSets;  // the names setTimeZone was given

    // --- the service registry: no manager until a test gives one.
    std::string serviceSettingsDir() override { return serviceDir; }
    std::string installedProgram() override { return installedCopy; }
    bool haveServiceManager() override { return serviceManager; }
    std::string serviceManagerProgram() override { return "the fake service manager"; }
    std::string serviceFile() override { return "the fake service entry"; }
    bool serviceInstalled() override;
    std::string serviceName() override { return "the fake service"; }
    std::string serviceLogCommand() override { return "the fake log"; }
    bool serviceCanRun(const std::string& program) override;
    Outcome registerService(const std::string& program) override;
    Outcome unregisterService() override;
    bool serviceActive() override;
    Outcome startService() override;
    Outcome stopService() override;
    bool mayManageServices() override { return manageServices; }
    // Every path is safe for root, but one with an "unsafe" folder.
    std::string programFileRisk(const std::string& path) override;

    bool serviceManager = false;
    bool manageServices = false;
    std::string serviceDir = "/nonexistent/fake-service/";
    std::string installedCopy = "/nonexistent/fake-install/pendulark";
    std::string refuseRegistration;  // the reason registerService fails with, when set
    bool registered = false, running = false;
    std::string registeredProgram;

    // --- programs: run ones are recorded, with the status and output given here.
    int runProgram(const std::vector<std::string>& argv, std::string* output, std::string* errors) override;
    Elevated runElevated(const std::string& program, const std::string& oneShot,
                         const std::vector<std::string>& arguments) override;
    ChildProcess startElevated(const std::string& program, const std::string& oneShot,
                               const std::vector<std::string>& arguments) override;
    bool canElevate() override { return elevation; }
    std::string clockRightHint(const std::string&) override { return rightHint; }
    ChildProcess openWithDesktop(const std::string& path) override;
    DesktopOpen desktopOpenResult(const ChildOutcome& outcome) override {
        return outcome.succeeded() ? DesktopOpen::opened : DesktopOpen::noViewer;
    }
    std::string otherTimeSynchroniser() override { return otherSynchroniser; }

    int commandStatus = 0;
    std::string commandErrors;
    std::map<std::string, std::string> commandOutput;  // argv[1..] joined -> stdout
    std::vector<std::vector<std::string>> commands;
    Elevated elevatedResult{Elevated::Kind::done, {}};
    std::vector<std::vector<std::string>> elevatedRuns;  // program, one-shot, arguments
    bool elevation = true;
    std::string rightHint = "the fake's way to the clock's right";
    std::vector<std::string> opened;
    std::string otherSynchroniser;

    // --- the session and the process
    bool acquireSingleInstance(const std::string& name) override;
    void setStartAtLogin(StartAtLogin action) override { startAtLogin = action; }
    std::string describeSystem() override { return "Fake System 1.0"; }

    std::set<std::string> heldElsewhere;  // single-instance names another copy holds
    std::set<std::string> held;
    StartAtLogin startAtLogin = StartAtLogin::nothing;
};

}  // namespace pendulark::test
