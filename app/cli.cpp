// The command line: the switches, and the options a Linux user expects.
#include "app/cli.h"

#include <cinttypes>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "engine/engine.h"
#include "app/startup.h"
#include "config/files.h"
#include "config/settings.h"
#include "sync/unattended.h"
#include "system/service.h"

namespace pendulark {

namespace {
const char usage[] =
    "Usage: pendulark [SWITCH | OPTION]\n"
    "Internet time synchronisation by the TIME protocol (RFC-868) or SNTP.\n"
    "\n"
    "Switches (the last two characters of the first argument, any case):\n"
    "  /q                  correct the clock once from the server list, then exit\n"
    "                      (exit status 0 when the clock was corrected, else 1)\n"
    "  /s                  start the window minimised, without a tray icon\n"
    "  /x                  run as the background service (in the foreground)\n"
    "  /z                  remove the installed service\n"
    "  (anything else)     start the window\n"
    "\n"
    "Options:\n"
    "  --check [SERVER]    ask the list (or only SERVER, a name or address) and\n"
    "                      print how far the clock is off; the clock is not changed.\n"
    "                      The protocol setting applies; under Auto a single SERVER is\n"
    "                      asked by RFC-2030, then by RFC-868.\n"
    "                      One line on stdout, fields separated by one blank:\n"
    "                        offset=+S.SSSSSS response_ms=N protocol=RFC-868|RFC-2030\n"
    "                        address=ADDR server=NAME\n"
    "                      (offset: server minus local clock, in seconds; NAME runs to\n"
    "                      the end of the line). Exit 0 when a server answered, 1 when\n"
    "                      none did, 2 for bad usage. Each server that fails gets one\n"
    "                      line on stderr saying why, e.g. \"pendulark: NAME: no answer\n"
    "                      (time-out)\".\n"
    "  --install-service   install the background service (systemd)\n"
    "  --help              show this text\n"
    "  --version           show the version\n";

// Seconds with six decimals from 100-ns units, rounded half away from zero.
std::string signedMicros(int64_t units) {
    const bool negative = units < 0;
    const uint64_t mag = negative ? 0 - static_cast<uint64_t>(units) : static_cast<uint64_t>(units);
    const uint64_t micros = mag / 10 + (mag % 10 >= 5 ? 1 : 0);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%c%" PRIu64 ".%06" PRIu64, negative ? '-' : '+', micros / 1000000,
                  micros % 1000000);
    return buf;
}

std::string kissText(uint32_t code) {
    std::string s;
    for (int shift = 24; shift >= 0; shift -= 8) {
        char c = static_cast<char>((code >> shift) & 0xFF);
        s += c > ' ' && c < 0x7F ? c : '?';
    }
    return s;
}

std::string reasonText(QueryReason r, uint32_t kissCode) {
    switch (r) {
        case QueryReason::none:
        case QueryReason::ok: return "no answer";
        case QueryReason::wrongSize: return "reply of the wrong size";
        case QueryReason::wrongOrigin: return "reply to another request (wrong origin)";
        case QueryReason::notServer: return "reply not from a server (mode)";
        case QueryReason::unsynchronised: return "server not synchronised";
        case QueryReason::kissOfDeath: return "kiss-o'-death " + kissText(kissCode);
        case QueryReason::badStratum: return "bad stratum in the reply";
        case QueryReason::zeroTransmit: return "no time in the reply (zero)";
        case QueryReason::offsetTooLarge: return "offset too large to use";
        case QueryReason::outsideRange: return "outside the date range";
        case QueryReason::noAddress: return "not an address";
        case QueryReason::nameNotFound: return "cannot resolve: name not found";
        case QueryReason::lookUpFailed: return "cannot resolve: look-up failed";
        case QueryReason::lookUpTimedOut: return "cannot resolve: no answer (time-out)";
        case QueryReason::socketFailed: return "cannot make a socket";
        case QueryReason::refused: return "connection refused";
        case QueryReason::connectFailed: return "cannot connect";
        case QueryReason::closed: return "connection closed before the whole reply";
        case QueryReason::receiveFailed: return "receive failed";
        case QueryReason::timedOut: return "no answer (time-out)";
    }
    return "no answer";
}

// The command line's voice of a check.
struct CheckPrinter : CheckReport {
    void serverFailed(Engine& e) override {
        std::string why = failureText(e);
        // Under Auto a server may be asked by both protocols: say which one failed how.
        if (sget(e.settings.protocol) == 2 && e.syncStage.load() >= 3)
            why += e.spokenProtocol.load() == 1 ? " (RFC-2030)" : " (RFC-868)";
        std::fprintf(stderr, "pendulark: %s: %s\n", blankControls(e.shownServer.get()).c_str(), why.c_str());
    }
    void noAnswer(Engine&) override { std::fputs("pendulark: no server answered\n", stderr); }
    void answered(Engine& e) override { std::puts(checkLine(e).c_str()); }
};
}  // namespace

std::string failureText(const Engine& e) {
    std::string text = reasonText(e.queryReason.load(), e.kissCode.load());
    QueryReason dropped = e.droppedReason.load();
    if (e.queryReason.load() == QueryReason::timedOut && dropped != QueryReason::none)
        text += "; ignored a reply: " + reasonText(dropped, 0);
    return text;
}

std::string checkLine(Engine& e) {
    int64_t units;
    const bool sntp = e.spokenProtocol.load() == 1;
    if (sntp) {
        units = e.offsetUnits.load();
    } else {
        // Whole seconds only: the server's count against our clock when it arrived.
        uint32_t age = e.platform->tickCount() - e.replyTick.load();
        FileTime server = fileTimeFromSeconds(e.serverSeconds.load());
        FileTime localAtReply = e.platform->systemTime() - static_cast<uint64_t>(age) * 10000;
        units = static_cast<int64_t>(server - localAtReply);
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, " response_ms=%" PRIu32 " protocol=%s", e.responseMs.load(),
                  sntp ? "RFC-2030" : "RFC-868");
    return "offset=" + signedMicros(units) + buf + " address=" + e.shownServerIp.get() +
           " server=" + blankControls(e.shownServer.get());
}

int runCheck(Engine& e, const std::string* server) {
    CheckPrinter printer;
    return checkServers(e, server, printer);
}

int runProgram(int argc, char** argv) {
    std::string arg1 = argc > 1 ? argv[1] : "";
    if (arg1 == "--help") {
        std::fputs(usage, stdout);
        return 0;
    }
    if (arg1 == "--version") {
        std::puts("Pendulark 1.4");
        return 0;
    }
    if (arg1 == "--check" && argc > 3) {
        std::fputs("pendulark: --check takes at most one server\n", stderr);
        return 2;
    }
    Engine e;
    if (!startUp(e, Platform::selfExecutable())) return 1;
    if (arg1 == "--install-service") return installServiceCommand(e);
    if (arg1 == "--check") {
        std::string server = argc > 2 ? argv[2] : "";
        return runCheck(e, argc > 2 ? &server : nullptr);
    }
    switch (recognizeSwitch(arg1)) {
        case Switch::Quiet:
            return runUnattended(e);
        case Switch::Service: {
            int status = serviceMain(e);
            // A query or look-up still blocked must not keep a stopped service alive.
            std::fflush(nullptr);
            ::_exit(status);
        }
        case Switch::RemoveService:
            removeServiceCommand(e);
            return 0;
        case Switch::Minimised:
            e.settings.startMinimised = 1;
            e.noTrayIcon = 1;
            break;
        case Switch::None:
            break;
    }
    if (!acquireInstanceLock(instanceLockPath(), 5000)) return 1;
    std::fprintf(stderr, "pendulark: the window is not part of this build (see --help)\n");
    saveSettings(e);
    return 1;
}

}  // namespace pendulark
