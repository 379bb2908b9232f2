/*
 * Answers platform calls from plain members that a test sets, and writes down what callers asked
 * for so the test can look afterwards. The methods that add to a record hold the mutex inherited
 * from the fake clock. Clock steps, zone changes and program runs are recorded before the canned
 * verdict is given, so refused attempts show up too. The service calls share two flags, registered
 * and running, which registering, starting, stopping and unregistering move.
 */
#include "support/fake_platform.h"

#include <algorithm>
#include <thread>

namespace pendulark::test {

Outcome FakePlatform::stepClock(int64_t nanoseconds) {
    std::lock_guard<std::mutex> g(m);
    clockSteps.push_back(nanoseconds);
    return refuseClock ? Outcome::failed("the fake clock refuses") : Outcome::done();
}

bool FakePlatform::systemOffsetAt(FileTime, long& utcOffset, bool& daylight) {
    if (!zoneKnown) return false;
    utcOffset = zoneOffset;
    daylight = zoneDaylight;
    return true;
}

bool FakePlatform::readTimeZone(TimeZoneInformation& out, std::string& dbName) {
    if (!zoneKnown) return false;
    out = zone;
    dbName = zoneName;
    return true;
}

bool FakePlatform::setTimeZone(const TimeZoneInformation& tz, const std::string& preferName) {
    std::lock_guard<std::mutex> g(m);
    zoneSets.push_back(preferName);
    if (!acceptZone) return false;
    zone = tz;
    zoneName = preferName;
    // From here both zone readers answer, but zoneOffset and zoneDaylight are left alone, so
    // systemOffsetAt gives what the test put there, not an offset worked out from tz.
    zoneKnown = true;
    return true;
}

std::vector<std::string> FakePlatform::zoneNames() {
    std::vector<std::string> names;
    for (const auto& [name, rule] : zoneDatabase) names.push_back(name);
    for (const std::string& name : zonesWithoutRule) names.push_back(name);
    // The map and the set are each in order, but joined they need not be; a name in both is listed
    // twice.
    std::sort(names.begin(), names.end());
    return names;
}

Platform::ZoneLookup FakePlatform::zoneRecord(const std::string& name, TimeZoneInformation& out) {
    // Looked at first, so a name in both places counts as having no rule, and out stays untouched.
    if (zonesWithoutRule.count(name)) return ZoneLookup::noRule;
    auto it = zoneDatabase.find(name);
    if (it == zoneDatabase.end()) return ZoneLookup::unknown;
    out = it->second;
    return ZoneLookup::found;
}

bool FakePlatform::serviceInstalled() { return registered; }

// A manager that can be told any path but an empty one or one with a line break.
bool FakePlatform::serviceCanRun(const std::string& program) {
    return !program.empty() && program.find_first_of("\r\n") == std::string::npos;
}

Outcome FakePlatform::registerService(const std::string& program) {
    std::lock_guard<std::mutex> g(m);
    if (!serviceCanRun(program)) return Outcome::failed("the fake manager cannot run that path");
    if (!refuseRegistration.empty()) return Outcome::failed(refuseRegistration);
    registered = true;
    registeredProgram = program;
    return Outcome::done();
}

Outcome FakePlatform::unregisterService() {
    std::lock_guard<std::mutex> g(m);
    registered = false;
    // Cleared as well, or a later registerService would make serviceActive true without a start.
    running = false;
    registeredProgram.clear();
    return Outcome::done();
}

bool FakePlatform::serviceActive() { return registered && running; }

Outcome FakePlatform::startService() {
    if (!registered) return Outcome::failed("the fake service is not registered");
    running = true;
    return Outcome::done();
}

Outcome FakePlatform::stopService() {
    running = false;
    return Outcome::done();
}

std::string FakePlatform::programFileRisk(const std::string& path) {
    return path.find("/unsafe/") != std::string::npos ? path + " may be written by others than root" : "";
}

int FakePlatform::runProgram(const std::vector<std::string>& argv, std::string* output, std::string* errors) {
    std::lock_guard<std::mutex> g(m);
    commands.push_back(argv);
    if (errors) *errors = commandErrors;
    std::string key;
    // Joins the arguments without the program: {"tool", "a", "b"} looks up "a b".
    for (size_t i = 1; i < argv.size(); ++i) key += (i > 1 ? " " : "") + argv[i];
    if (output) *output = commandOutput.count(key) ? commandOutput[key] : std::string();
    return commandStatus;
}

Elevated FakePlatform::runElevated(const std::string& program, const std::string& oneShot,
                                   const std::vector<std::string>& arguments) {
    std::lock_guard<std::mutex> g(m);
    std::vector<std::string> run{program, oneShot};
    run.insert(run.end(), arguments.begin(), arguments.end());
    elevatedRuns.push_back(run);
    return elevatedResult;
}

// Must not lock m itself, because runElevated takes that non-recursive mutex. A declined run is
// told by its kind, with code 0; only a failed one gives code 1.
ChildProcess FakePlatform::startElevated(const std::string& program, const std::string& oneShot,
                                         const std::vector<std::string>& arguments) {
    Elevated r = runElevated(program, oneShot, arguments);
    ChildOutcome o;
    o.kind = r.kind == Elevated::Kind::declined ? ChildOutcome::Kind::declined : ChildOutcome::Kind::exited;
    o.code = r.kind == Elevated::Kind::failed ? 1 : 0;
    return ChildProcess::ended(o);
}

ChildProcess FakePlatform::openWithDesktop(const std::string& path) {
    std::lock_guard<std::mutex> g(m);
    opened.push_back(path);
    return ChildProcess::ended({ChildOutcome::Kind::exited, 0});
}

bool FakePlatform::acquireSingleInstance(const std::string& name) {
    std::lock_guard<std::mutex> g(m);
    // Only names in heldElsewhere are refused; asking twice for the same name succeeds both times,
    // since held is just a record.
    if (heldElsewhere.count(name)) return false;
    held.insert(name);
    return true;
}

}  // namespace pendulark::test
