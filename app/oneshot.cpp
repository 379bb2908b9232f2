/*
 * Carries out the commands that step the clock, set the time zone, and install, start, stop or
 * remove the service. oneShotMain builds an Engine with little more than its program folder and
 * passes the arguments to runOneShot, which checks their number and calls one helper per command.
 * The service helpers print nothing themselves but return a ServiceOutcome, which say prints for
 * the command line and changeService hands to its caller. Remove, start and stop judge success by
 * querying the service again after acting.
 */
#include "app/oneshot.h"

#include <cstdio>
#include <cstring>

#include "app/startup.h"
#include "platform/files.h"
#include "engine/engine.h"
#include "platform/tls.h"
#include "system/service.h"

namespace pendulark {

namespace {
constexpr int64_t nanosPerSecond = 1000000000;
// Keeps every accepted step inside int64_t once it is in nanoseconds: 4000000000 s is 4 * 10^18
// ns, below the limit of about 9.22 * 10^18.
constexpr int64_t largestStep = 4000000000;

const char stepUsage[] =
    "pendulark: --step-clock takes one argument, the step in seconds: an optional sign, 1 to 10 digits, "
    "optionally '.' and 1 to 9 digits, at most 4000000000 (for example -0.25)\n";

// Returns the bad-usage status so that a caller can print and leave in one return statement.
int usage(const char* text) {
    std::fputs(text, stderr);
    return 2;
}

int noArguments(const std::vector<std::string>& args) {
    std::fprintf(stderr, "pendulark: %s takes no arguments\n", args[0].c_str());
    return 2;
}

int stepClock(Engine& e, const std::string& text) {
    int64_t ns = 0;
    if (!parseStepSeconds(text, ns)) return usage(stepUsage);
    // Negating is fine here because parseStepSeconds has bounded the size. For -0.25 this is
    // 250000000, and the amount reads -0.250000000.
    uint64_t size = static_cast<uint64_t>(ns < 0 ? -ns : ns);
    char amount[48];
    std::snprintf(amount, sizeof amount, "%c%llu.%09llu", ns < 0 ? '-' : '+',
                  static_cast<unsigned long long>(size / nanosPerSecond),
                  static_cast<unsigned long long>(size % nanosPerSecond));
    // A failed step returns before the broadcast, so other programs are told of a time change only
    // when there was one.
    if (Outcome step = e.platform->stepClock(ns); !step.ok) {
        std::fprintf(stderr, "pendulark: could not step the system clock by %s s: %s\n", amount, step.reason.c_str());
        return 1;
    }
    e.platform->broadcastTimeChange();  // as after every set of the clock
    std::fprintf(stderr, "pendulark: stepped the system clock by %s s\n", amount);
    return 0;
}

// Why a change of the service's files failed: root has no use for "root is needed".
std::string refusal(const std::string& reason) {
    if (!Platform::isRoot()) return std::string(Platform::words().administrator) + " is needed";
    // The fallback keeps the brackets in the callers' messages from being empty when no reason was
    // given.
    return !reason.empty() ? reason : "the service manager did not take it";
}

std::string noManager(Engine& e) {
    return e.platform->serviceManagerProgram() + " not found; the service needs " + Platform::words().serviceManager;
}

ServiceOutcome install(Engine& e) {
    InstallOutcome r = installServiceCommand(e);
    switch (r.result) {
        case Install::done:
            return {0, "installed and enabled " + e.platform->serviceFile() + " for " + r.program +
                           "; it starts at the next boot or with --start-service"};
        case Install::noServiceManager: return {1, noManager(e)};
        case Install::unusablePath:
            return {1, std::string(Platform::words().serviceManager) + " cannot run the program path " + r.program + " (" +
                           Platform::words().unusablePathWhy + "); move the program elsewhere"};
        case Install::unsafeProgram:
            return {1, "will not have " + std::string(Platform::words().serviceAccount) + " run " + r.program +
                           " at every boot: " + blankControls(r.risk) + "; " + Platform::words().installHint};
        // Leaves the switch for the failure return below, which would also report a result that
        // has no case of its own.
        case Install::notWritten: break;
    }
    return {1, "could not write " + e.platform->serviceFile() + " (" + refusal(r.reason) + ")"};
}

ServiceOutcome remove(Engine& e) {
    // Nothing installed, or no systemd at all: nothing to do and nothing to say.
    if (!e.platform->haveServiceManager()) return {};
    queryService(e);
    // The default outcome is status 0 with an empty message, so removing a service that is not
    // there succeeds silently and can be repeated.
    if (!e.service.installed.load()) return {};
    // Must be read before the removal, because the second query overwrites the running state that
    // the message needs.
    bool wasRunning = e.service.running.load() != 0;
    Outcome removal = removeService(e);
    queryService(e);
    // The fresh query decides, not the result of removeService; its reason is used only to explain
    // a service that is still installed.
    if (e.service.installed.load())
        return {1, "could not remove " + e.platform->serviceFile() + " (" + refusal(removal.reason) + ")"};
    return {0, std::string(wasRunning ? "stopped and " : "") + "removed the service " + e.platform->serviceName()};
}

// Start and stop need the manager and an installed service.
bool startable(Engine& e, ServiceOutcome& out) {
    // Fills out only when it returns false, so the callers can return out at once in that case.
    if (!e.platform->haveServiceManager()) {
        out = {1, noManager(e)};
        return false;
    }
    queryService(e);
    if (e.service.installed.load()) return true;
    out = {1, "the service is not installed (pendulark --install-service installs it)"};
    return false;
}

ServiceOutcome start(Engine& e) {
    ServiceOutcome out;
    if (!startable(e, out)) return out;
    runService(e);
    queryService(e);
    // Asks for the state, not for a change: a service that was running already and still runs
    // counts as started.
    if (!e.service.running.load())
        return {1, e.platform->serviceName() + " did not start (" + e.platform->serviceLogCommand() + " tells why)"};
    return {0, "started the service " + e.platform->serviceName()};
}

ServiceOutcome stop(Engine& e) {
    ServiceOutcome out;
    if (!startable(e, out)) return out;
    stopService(e);
    queryService(e);
    if (e.service.running.load()) return {1, e.platform->serviceName() + " is still running"};
    return {0, "stopped the service " + e.platform->serviceName()};
}

int say(const ServiceOutcome& r) {
    if (!r.message.empty()) std::fprintf(stderr, "pendulark: %s\n", r.message.c_str());
    return r.status;
}

int setZone(Engine& e, const std::string& name) {
    const std::string place = e.platform->zoneDatabasePlace();
    TimeZoneInformation tz;
    // Only found goes on to set the zone. An unknown name is bad usage and gives 2, while a zone
    // without a usable rule is a failure and gives 1.
    switch (e.platform->zoneRecord(name, tz)) {
        case Platform::ZoneLookup::found: break;
        case Platform::ZoneLookup::unknown:
            std::fprintf(stderr, "pendulark: --set-zone takes one zone name found in %s, such as %s\n",
                         place.c_str(), Platform::words().zoneExample);
            return 2;
        case Platform::ZoneLookup::noRule:
            std::fprintf(stderr, "pendulark: the zone file %s%s holds no rule that can be set\n", place.c_str(),
                         name.c_str());
            return 1;
    }
    if (!e.platform->setTimeZone(tz, name)) {
        std::fprintf(stderr, "pendulark: could not set the time zone to %s\n", name.c_str());
        return 1;
    }
    std::fprintf(stderr, "pendulark: set the time zone to %s\n", name.c_str());
    return 0;
}
}  // namespace

// Writes nanoseconds only on success. For "-0.25" the sign is noted, whole is 0, fraction is 25
// and then 250000000 after scaling, and the result is -250000000.
bool parseStepSeconds(const std::string& text, int64_t& nanoseconds) {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int64_t whole = 0, fraction = 0;
    size_t digits = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) whole = whole * 10 + (text[i] - '0');
    if (digits < 1 || digits > 10) return false;
    if (i < text.size()) {
        if (text[i++] != '.') return false;
        digits = 0;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) fraction = fraction * 10 + (text[i] - '0');
        // Rejects a point without digits, such as "5.", and anything left after the fraction, such
        // as "1.5s".
        if (digits < 1 || digits > 9 || i != text.size()) return false;
        // Scales the fraction to nanoseconds by the number of digits written: "25" has two, so
        // seven more factors of ten follow.
        for (; digits < 9; ++digits) fraction *= 10;
    }
    // The limit holds for both signs and includes the fraction: 4000000000.0 passes,
    // 4000000000.000000001 does not.
    if (whole > largestStep || (whole == largestStep && fraction > 0)) return false;
    int64_t ns = whole * nanosPerSecond + fraction;
    nanoseconds = negative ? -ns : ns;
    return true;
}

bool isOneShot(const std::string& arg1) {
    for (const char* name : {"--step-clock", "--install-service", "--start-service", "--stop-service", "--set-zone"})
        if (arg1 == name) return true;
    return recognizeSwitch(arg1) == Switch::RemoveService;
}

int runOneShot(Engine& e, const std::vector<std::string>& args) {
    if (args.empty() || !isOneShot(args[0])) return 2;
    const std::string& name = args[0];
    if (name == "--step-clock") return args.size() == 2 ? stepClock(e, args[1]) : usage(stepUsage);
    if (name == "--set-zone") {
        if (args.size() == 2) return setZone(e, args[1]);
        return usage("pendulark: --set-zone takes one argument, a zone name such as Europe/Berlin\n");
    }
    if (args.size() != 1) return noArguments(args);
    if (name == "--install-service") return say(install(e));
    if (name == "--start-service") return say(start(e));
    if (name == "--stop-service") return say(stop(e));
    // Reached only for the remove switch, since isOneShot has vetted the name. A name added there
    // needs its own line above, or it would end up removing the service.
    return say(remove(e));
}

ServiceOutcome changeService(Engine& e, ServiceChange change) {
    switch (change) {
        case ServiceChange::install: return install(e);
        case ServiceChange::remove: return remove(e);
        case ServiceChange::start: return start(e);
        // Breaks to the return below, so the function has a return on every path.
        case ServiceChange::stop: break;
    }
    return stop(e);
}

int oneShotMain(int argc, char** argv) {
    Engine e;
    // Sets only what the commands need and does not call startUp, so no settings or texts are
    // loaded and no data folder is made.
    e.programDir = Platform::folderOf(Platform::selfExecutable());
    setTlsModuleFolder(e.programDir);
    return runOneShot(e, std::vector<std::string>(argv + 1, argv + argc));
}

}  // namespace pendulark
