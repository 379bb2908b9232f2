#include "app/oneshot.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "app/startup.h"
#include "config/files.h"
#include "engine/engine.h"
#include "platform/systemd.h"
#include "platform/tzif.h"
#include "system/service.h"

namespace pendulark {

namespace {
constexpr int64_t nanosPerSecond = 1000000000;
constexpr int64_t largestStep = 4000000000;

const char stepUsage[] =
    "pendulark: --step-clock takes one argument, the step in seconds: an optional sign, 1 to 10 digits, "
    "optionally '.' and 1 to 9 digits, at most 4000000000 (for example -0.25)\n";

int usage(const char* text) {
    std::fputs(text, stderr);
    return 2;
}

int noArguments(const std::vector<std::string>& args) {
    std::fprintf(stderr, "pendulark: %s takes no arguments\n", args[0].c_str());
    return 2;
}

bool serviceManagerThere(Engine& e) {
    if (haveServiceManager(*e.platform)) return true;
    std::fprintf(stderr, "pendulark: %s not found; the service needs systemd\n", e.platform->systemctlPath.c_str());
    return false;
}

bool installedOrSay(Engine& e) {
    queryService(e);
    if (e.serviceInstalled.load()) return true;
    std::fputs("pendulark: the service is not installed (pendulark --install-service installs it)\n", stderr);
    return false;
}

int stepClock(Engine& e, const std::string& text) {
    int64_t ns = 0;
    if (!parseStepSeconds(text, ns)) return usage(stepUsage);
    uint64_t size = static_cast<uint64_t>(ns < 0 ? -ns : ns);
    char amount[48];
    std::snprintf(amount, sizeof amount, "%c%llu.%09llu", ns < 0 ? '-' : '+',
                  static_cast<unsigned long long>(size / nanosPerSecond),
                  static_cast<unsigned long long>(size % nanosPerSecond));
    if (int err = e.platform->stepClock(ns)) {
        std::fprintf(stderr, "pendulark: could not step the system clock by %s s: %s\n", amount, std::strerror(err));
        return 1;
    }
    std::fprintf(stderr, "pendulark: stepped the system clock by %s s\n", amount);
    return 0;
}

// Why a change of the service's files failed: root has no use for "root is needed".
std::string refusal(int error) {
    if (::geteuid() != 0) return "root is needed";
    return error ? std::strerror(error) : "the service manager did not take it";
}

int install(Engine& e) {
    InstallOutcome r = installServiceCommand(e);
    switch (r.result) {
        case Install::done:
            std::fprintf(stderr,
                         "pendulark: installed and enabled %s for %s; it starts at the next boot or with "
                         "--start-service\n",
                         unitPath(*e.platform).c_str(), r.program.c_str());
            return 0;
        case Install::noServiceManager:
            std::fprintf(stderr, "pendulark: %s not found; the service needs systemd\n",
                         e.platform->systemctlPath.c_str());
            return 1;
        case Install::unusablePath:
            std::fprintf(stderr,
                         "pendulark: systemd cannot run the program path %s (quotes, backslashes or control "
                         "characters); move the program elsewhere\n",
                         r.program.c_str());
            return 1;
        case Install::unsafeProgram:
            std::fprintf(stderr,
                         "pendulark: will not have root run %s at every boot: %s; install the program (cmake "
                         "--install) and run that copy\n",
                         r.program.c_str(), blankControls(r.risk).c_str());
            return 1;
        case Install::notWritten:
            std::fprintf(stderr, "pendulark: could not write %s (%s)\n", unitPath(*e.platform).c_str(),
                         refusal(r.error).c_str());
            return 1;
    }
    return 1;
}

int remove(Engine& e) {
    // Nothing installed, or no systemd at all: nothing to do and nothing to say.
    if (!haveServiceManager(*e.platform)) return 0;
    queryService(e);
    if (!e.serviceInstalled.load()) return 0;
    bool wasRunning = e.serviceRunning.load() != 0;
    int error = removeService(e);
    queryService(e);
    if (e.serviceInstalled.load()) {
        std::fprintf(stderr, "pendulark: could not remove %s (%s)\n", unitPath(*e.platform).c_str(),
                     refusal(error).c_str());
        return 1;
    }
    std::fprintf(stderr, "pendulark: %sremoved the service %s\n", wasRunning ? "stopped and " : "", serviceUnit);
    return 0;
}

int start(Engine& e) {
    if (!serviceManagerThere(e) || !installedOrSay(e)) return 1;
    runService(e);
    queryService(e);
    if (!e.serviceRunning.load()) {
        std::fprintf(stderr, "pendulark: %s did not start (journalctl -u %s tells why)\n", serviceUnit, serviceName);
        return 1;
    }
    std::fprintf(stderr, "pendulark: started the service %s\n", serviceUnit);
    return 0;
}

int stop(Engine& e) {
    if (!serviceManagerThere(e) || !installedOrSay(e)) return 1;
    stopService(e);
    queryService(e);
    if (e.serviceRunning.load()) {
        std::fprintf(stderr, "pendulark: %s is still running\n", serviceUnit);
        return 1;
    }
    std::fprintf(stderr, "pendulark: stopped the service %s\n", serviceUnit);
    return 0;
}

int setZone(Engine& e, const std::string& name) {
    const std::string& dir = e.platform->zoneinfoDir;
    if (!isZoneEntry(dir, name)) {
        std::fprintf(stderr, "pendulark: --set-zone takes one zone name found in %s, such as Europe/Berlin\n",
                     dir.c_str());
        return 2;
    }
    TimeZoneInformation tz;
    if (!readZoneRecord(dir + name, tz)) {
        std::fprintf(stderr, "pendulark: the zone file %s%s holds no rule that can be set\n", dir.c_str(), name.c_str());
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
        if (digits < 1 || digits > 9 || i != text.size()) return false;
        for (; digits < 9; ++digits) fraction *= 10;
    }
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
    if (name == "--install-service") return install(e);
    if (name == "--start-service") return start(e);
    if (name == "--stop-service") return stop(e);
    return remove(e);
}

int oneShotMain(int argc, char** argv) {
    Engine e;
    std::string self = Platform::selfExecutable();
    size_t slash = self.find_last_of('/');
    if (slash != std::string::npos) e.programDir = self.substr(0, slash + 1);
    return runOneShot(e, std::vector<std::string>(argv + 1, argv + argc));
}

}  // namespace pendulark
