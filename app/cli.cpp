// The command line: the switches, and the options a Linux user expects.
#include "app/cli.h"

#include <cstdio>
#include <string>
#include <unistd.h>

#include "engine/engine.h"
#include "app/oneshot.h"
#include "app/startup.h"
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
    "  /z                  stop and remove the installed service (a one-shot, below;\n"
    "                      nothing to say when none is installed)\n"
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
    "                      none did, 2 for bad usage.\n"
    "\n"
    "One-shots for root, like /z (the window runs them through pkexec). Each leaves\n"
    "no settings or log behind, says in one line on stderr what it did, and exits\n"
    "0 when done, 1 when it failed, 2 for bad usage:\n"
    "  --step-clock SECONDS  move the system clock at once by SECONDS: an optional\n"
    "                      sign, up to 10 digits, optionally '.' and up to 9 digits,\n"
    "                      at most 4000000000 (for example -0.25)\n"
    "  --set-zone NAME     set the system time zone to NAME, a zone of\n"
    "                      /usr/share/zoneinfo such as Europe/Berlin\n"
    "  --install-service   install and enable the background service (systemd); it\n"
    "                      starts at the next boot or with --start-service\n"
    "  --start-service     start the installed service\n"
    "  --stop-service      stop the service\n"
    "\n"
    "Other options:\n"
    "  --help              show this text\n"
    "  --version           show the version\n";
}  // namespace

int (*windowProgram)(Engine& e, int argc, char** argv) = nullptr;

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
    // Before start-up: they run as root and must leave no files in anyone's folders.
    if (isOneShot(arg1)) return oneShotMain(argc, argv);
    Engine e;
    if (!startUp(e, Platform::selfExecutable())) return 1;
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
        case Switch::RemoveService:  // taken by the one-shots above
            return 2;
        case Switch::Minimised:
            e.settings.startMinimised = 1;
            e.noTrayIcon = 1;
            break;
        case Switch::None:
            break;
    }
    if (windowProgram) return windowProgram(e, argc, argv);
    if (!acquireInstanceLock(instanceLockPath(), 5000)) return 1;
    std::fprintf(stderr, "pendulark: the window is not part of this build (see --help)\n");
    saveSettings(e);
    return 1;
}

}  // namespace pendulark
