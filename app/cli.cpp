// The command line: the switches, and the options a Linux user expects.
#include "app/cli.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "engine/engine.h"
#include "app/oneshot.h"
#include "app/startup.h"
#include "platform/files.h"
#include "config/log.h"
#include "config/settings.h"
#include "sync/agreement.h"
#include "sync/failure.h"
#include "sync/protocols.h"
#include "sync/unattended.h"
#include "platform/memory.h"
#include "platform/module.h"
#include "system/service.h"
#ifdef PENDULARK_WINDOW_MODULE
#include "build_identity.h"
#endif

namespace pendulark {

// Null until a window layer stores its function here, so every call needs the null test that
// reportStringFileError makes; without a box the text still reaches stderr.
void (*stringErrorBox)(const char*, const char*) = nullptr;

void reportStringFileError() {
    std::fputs("String File Error!\n", stderr);
    if (stringErrorBox) stringErrorBox("String File Error!", "pendulark");
}

namespace {
// The @name@ marks are placeholders that usageText looks up by exact spelling. Rename or remove
// one here and its table entry must change too, because std::string::replace throws
// std::out_of_range when the search finds nothing.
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
    "  --check [-v] [--agree] [SERVER]\n"
    "                      ask the list (or only SERVER, a name or address) and\n"
    "                      print how far the clock is off; the clock is not changed.\n"
    "                      The protocol setting applies; under Auto a single SERVER is\n"
    "                      asked by RFC-2030, then by RFC-868. A SERVER (or list\n"
    "                      entry) nts://HOST[:PORT] is asked only with NTS.\n"
    "                      One line on stdout, fields separated by one blank:\n"
    "                        offset=+S.SSSSSS response_ms=N protocol=RFC-868|RFC-2030|NTS\n"
    "                        address=ADDR server=NAME\n"
    "                      (offset: server minus local clock, in seconds; NAME runs to\n"
    "                      the end of the line). Exit 0 when a server answered, 1 when\n"
    "                      none did, 2 for bad usage. Each server that fails gets one\n"
    "                      line on stderr saying why, e.g. \"pendulark: NAME: no answer\n"
    "                      (time-out)\".\n"
    "                      -v adds a line of the round trip and the delay (seconds)\n"
    "                      and where the receive time came from:\n"
    "                        round_trip=+S.SSSSSS delay=+S.SSSSSS|-\n"
    "                        rx_timestamp=SO_TIMESTAMPING|SO_TIMESTAMPNS|user|-\n"
    "                      and, for one RFC-2030 server, a line of its four stamps\n"
    "                      (seconds since 1970) and what they give, to the ns:\n"
    "                        t1=S.NNNNNNNNN t2=S.NNNNNNNNN t3=S.NNNNNNNNN\n"
    "                        t4=S.NNNNNNNNN offset=+S.NNNNNNNNN delay=+S.NNNNNNNNN\n"
    "                      and, with agreement, a line per server asked:\n"
    "                        answer=kept|dropped|alone offset=+S.SSSSSS\n"
    "                        round_trip=+S.SSSSSS server=NAME\n"
    "                      --agree asks three servers of the list (more, up to\n"
    "                      seven answers, while no majority agrees) and uses the\n"
    "                      median of those a majority agrees with (offset give or\n"
    "                      take half its round trip and 50 ms), as the setting\n"
    "                      \"Servers must agree\" does for /q and the window; no\n"
    "                      majority: \"pendulark: the servers disagree\", one answer\n"
    "                      of several asked: \"pendulark: too few servers answered\n"
    "                      to agree\"; exit 1.\n"
    "\n"
    "@oneShots@"
    "no settings or log behind, says in one line on stderr what it did, and exits\n"
    "0 when done, 1 when it failed, 2 for bad usage:\n"
    "  --step-clock SECONDS  move the system clock at once by SECONDS: an optional\n"
    "                      sign, up to 10 digits, optionally '.' and up to 9 digits,\n"
    "                      at most 4000000000 (for example -0.25)\n"
    "@setZone@"
    "@installService@"
    "                      starts at the next boot or with --start-service\n"
    "  --start-service     start the installed service\n"
    "  --stop-service      stop the service\n"
    "\n"
    "Other options:\n"
    "  --help              show this text\n"
    "  --version           show the version\n";

// Seconds with nine decimals from ns.
std::string signedNanos(int64_t ns) {
    const bool negative = ns < 0;
    // The negation is done on the unsigned value, since the size of the smallest int64_t does not
    // fit in an int64_t. For example -1500000000 ns becomes 1500000000, is split into 1 and
    // 500000000, and prints as -1.500000000.
    const uint64_t mag = negative ? 0 - static_cast<uint64_t>(ns) : static_cast<uint64_t>(ns);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%c%" PRIu64 ".%09" PRIu64, negative ? '-' : '+', mag / 1000000000, mag % 1000000000);
    return buf;
}

// A stamp as seconds since 1970 with nine decimals.
std::string stampSeconds(int64_t ns) { return signedNanos(ns).substr(1); }

// Seconds with six decimals from 100-ns units, rounded half away from zero.
std::string signedMicros(int64_t units) {
    const bool negative = units < 0;
    const uint64_t mag = negative ? 0 - static_cast<uint64_t>(units) : static_cast<uint64_t>(units);
    // Rounding works on the size, not the signed value, so both signs round alike: 14 units give 1
    // microsecond, 15 give 2, and -15 give -2. The sign is taken before rounding, so -4 units
    // print as -0.000000.
    const uint64_t micros = mag / 10 + (mag % 10 >= 5 ? 1 : 0);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%c%" PRIu64 ".%06" PRIu64, negative ? '-' : '+', micros / 1000000,
                  micros % 1000000);
    return buf;
}

// Speaks only for an empty list and ignores other results, so --check and /q can both call it
// without testing first. Under --check the general "no server answered" line still follows.
void sayEmptyList(Walk w) {
    if (w == Walk::emptyList) std::fputs("pendulark: the server list has no entries\n", stderr);
}

// "-v": the exchange's figures, and each server's answer under agreement.
// withStamps: the answer is the last exchange's (under agreement it may be another's).
void printDetails(Engine& e, bool withStamps) {
    // A datagram exchange has the four stamps; a stream only its response time.
    const bool sntp = protocolRow(e.reply.protocol.load()).transport == Transport::datagram;
    // The stream's milliseconds become 100-ns units so that signedMicros can print either kind.
    // They are widened to 64 bits before the multiplication, which could otherwise overflow: 25 ms
    // gives 250000 units, printed as +0.025000.
    const int64_t roundTrip = sntp ? e.reply.roundTripUnits.load() : int64_t{e.reply.responseMs.load()} * 10000;
    std::printf("round_trip=%s delay=%s rx_timestamp=%s\n", signedMicros(roundTrip).c_str(),
                sntp ? signedMicros(e.reply.delayUnits.load()).c_str() : "-",
                sntp ? stampSourceName(e.reply.stampSource.load()) : "-");
    // The four stamps themselves, and what they give to the nanosecond.
    const int64_t t1 = e.reply.t1Ns.load(), t2 = e.reply.t2Ns.load(), t3 = e.reply.t3Ns.load(), t4 = e.reply.t4Ns.load();
    // A zero t1 or t4 is taken as no stamp recorded, and the second line is then left out rather
    // than printed with a meaningless offset.
    if (!withStamps || !sntp || t1 == 0 || t4 == 0) return;
    // Adds the server's lead on the way out and on the way back; half the sum is the offset. With
    // t1=100, t2=205, t3=207 and t4=110 the sum is 105 + 97 = 202, so the offset is 101 and the
    // delay is 10 - 2 = 8.
    const int64_t sum = (t2 - t1) + (t3 - t4);
    // Division truncates toward zero, so an odd positive sum gets one more and halves round
    // upward: 3 gives 2, while -3 gives -1.
    const int64_t offset = sum / 2 + (sum % 2 != 0 && sum > 0 ? 1 : 0);
    std::printf("t1=%s t2=%s t3=%s t4=%s offset=%s delay=%s\n", stampSeconds(t1).c_str(), stampSeconds(t2).c_str(),
                stampSeconds(t3).c_str(), stampSeconds(t4).c_str(), signedNanos(offset).c_str(),
                signedNanos((t4 - t1) - (t3 - t2)).c_str());
}

// Writes to two streams: a dropped server is named on stderr whether or not verbose is set, and
// the answer= lines go to stdout only with verbose. That is why checkCommand also calls it without
// -v.
void printAnswers(Engine& e, bool verbose) {
    for (const AgreementAnswer& a : e.agreement.answers) {
        const std::string name = blankControls(a.server);
        // Too few answered: a lone answer was judged by nobody, so it is not dropped.
        const bool alone = e.agreement.tooFew;
        if (!a.kept && !alone)
            std::fprintf(stderr, "pendulark: %s: dropped, disagrees with the others (offset %s)\n", name.c_str(),
                         signedMicros(a.sample.offsetUnits).c_str());
        // The lone-answer label is chosen first, so with too few answers the kept flag has no
        // effect on what is printed.
        if (verbose)
            std::printf("answer=%s offset=%s round_trip=%s server=%s\n", alone ? "alone" : a.kept ? "kept" : "dropped",
                        signedMicros(a.sample.offsetUnits).c_str(), signedMicros(a.sample.roundTripUnits).c_str(),
                        name.c_str());
    }
}

// "--check [-v] [--agree] [SERVER]": one line on stdout for the answer, reasons on stderr.
int checkCommand(Engine& e, const std::string* server, bool verbose) {
    // Lives outside the callback, which sets it by reference, so that the code after runCheck can
    // tell a failed look-up of the single name from other failures.
    bool unresolved = false;
    AfterFailure afterFailure = [&](Engine& en) {
        std::string why = failureText(en);
        // Under Auto a server may be asked by both protocols: say which one failed how.
        const ProtocolRow& spoken = protocolRow(en.reply.protocol.load());
        // The protocol is named only once the attempt got as far as a connection; a failure in an
        // earlier stage says nothing about either protocol.
        if (protocolOf(en.settings) == protocolAuto && en.op.stage.load() >= stageConnected && spoken.alternates)
            why += std::string(" (") + spoken.name + ")";
        std::fprintf(stderr, "pendulark: %s: %s\n", blankControls(en.list.shownServer.get()).c_str(), why.c_str());
        // A single name that cannot be looked up is not worth a second protocol.
        unresolved = server && en.op.stage.load() == stageResolved;
        // False only for a single SERVER whose look-up failed. With the list, server is null, so
        // unresolved stays false and a bad name among the entries gives true.
        return !unresolved;
    };
    Walk w = runCheck(e, server, afterFailure);
    // The callback has already printed why the look-up failed, so this leaves before the general
    // "no server answered" line could repeat it.
    if (unresolved) return 1;
    sayEmptyList(w);
    // A SERVER given by name is not put to agreement even when the setting is on, so its stamps
    // may be shown and there are no answers to list.
    const bool agreed = !server && agreementWanted(e);
    // There is no offset= line in these two cases. With -v the single answers are still listed, so
    // the user can see what the verdict rests on.
    if (w == Walk::disagreed || w == Walk::tooFewAnswered) {
        if (verbose) printAnswers(e, true);
        std::fputs(w == Walk::disagreed ? "pendulark: the servers disagree\n"
                                        : "pendulark: too few servers answered to agree\n", stderr);
        return 1;
    }
    // Also catches the empty list, which therefore gets two lines on stderr and the same exit
    // status 1.
    if (w != Walk::answered) {
        std::fputs("pendulark: no server answered\n", stderr);
        return 1;
    }
    // Printed before any detail, so the offset= line comes first on stdout with or without -v.
    std::puts(checkLine(e).c_str());
    if (verbose) printDetails(e, !agreed);
    if (agreed) printAnswers(e, verbose);
    return 0;
}

// The interactive program: one copy, then the window from its module.
int interactiveProgram(Engine& e, int argc, char** argv, WindowEntry linkedWindow) {
    // The lock is tried, and if it is held, tried once more after 5000 ms. A start made while the
    // other copy is closing therefore succeeds if that copy is gone within the wait.
    if (!acquireInstanceLock(*e.platform, instanceName, 5000)) return 1;  // another copy runs: silently
    // A linked window takes precedence and the module is not looked for. The size of Engine goes
    // along because both sides work on the same object and must agree on its layout.
    if (linkedWindow) return linkedWindow(&e, sizeof(Engine), argc, argv);
#ifdef PENDULARK_WINDOW_MODULE
    std::string why;
    prepareToolkitHeap();
    // The module is taken from the program's own folder. Its build identity is handed over for
    // comparison with this program's, since a module built from other headers would read the
    // shared Engine wrongly.
    auto entry = reinterpret_cast<WindowEntry>(loadModuleSymbol(Platform::joinPath(e.programDir, Platform::windowModuleFileName()),
                                                                windowEntryName, why, windowBuildName,
                                                                PENDULARK_BUILD_IDENTITY));
    if (!entry) {
        std::fprintf(stderr, "pendulark: cannot load the window: %s; see --help for the command-line modes\n",
                     blankControls(why).c_str());
        return 2;
    }
    return entry(&e, sizeof(Engine), argc, argv);
#else
    (void)argc;
    (void)argv;
    std::fprintf(stderr, "pendulark: the window is not part of this build (see --help)\n");
    // The settings are saved even though no window can open, and the status is still 1.
    saveSettings(e);
    return 1;
#endif
}

// "/q": exit status 0 when the clock was corrected, 1 otherwise.
int unattendedCommand(Engine& e) {
    // The starting value matches none of the messages below, so nothing is printed about the walk
    // unless runUnattended stores another result.
    Walk w = Walk::noneAnswered;
    bool corrected = runUnattended(e, &w);
    sayEmptyList(w);
    if (w == Walk::disagreed) std::fputs("pendulark: the servers disagree\n", stderr);
    if (w == Walk::tooFewAnswered) std::fputs("pendulark: too few servers answered to agree\n", stderr);
    // The status follows the correction alone, not the walk: an answer that did not lead to a
    // corrected clock still gives 1.
    return corrected ? 0 : 1;
}

}  // namespace

// A datagram reply already carries its offset. For a stream reply the offset is worked out here
// from the server's second count and the local time at which the reply came in, so the result does
// not depend on how long after the reply this is called.
std::string checkLine(Engine& e) {
    int64_t units;
    const ProtocolRow& spoken = protocolRow(e.reply.protocol.load());
    if (spoken.transport == Transport::datagram) {
        units = e.reply.offsetUnits.load();
    } else {
        // Whole seconds only: the server's count against our clock when it arrived.
        uint32_t age = e.platform->tickCount() - e.reply.tick.load();
        FileTime server = fileTimeFromSeconds(e.reply.serverSeconds.load());
        // Winds the local clock back to the arrival of the reply. The age is in milliseconds and
        // unsigned, so it survives a wrap of the tick counter, and 10000 units make a millisecond:
        // an age of 250 takes off 2500000 units.
        FileTime localAtReply = e.platform->systemTime() - static_cast<uint64_t>(age) * 10000;
        // The signed cast makes the offset negative when the server is behind the local clock.
        units = static_cast<int64_t>(server - localAtReply);
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, " response_ms=%" PRIu32 " protocol=%s", e.reply.responseMs.load(),
                  spoken.name);
    // The server name stays last because it may contain blanks, which would otherwise be taken for
    // field separators.
    return "offset=" + signedMicros(units) + buf + " address=" + e.list.shownServerIp.get() +
           " server=" + blankControls(e.list.shownServer.get());
}

namespace {
// The help, with the lines that name this system's own things.
std::string usageText() {
    const Platform::Words& w = Platform::words();
    // Works on a copy and replaces the first occurrence of each mark only, so a mark written twice
    // in usage would show up in the help.
    std::string text = usage;
    for (const auto& [mark, lines] : {std::pair{"@oneShots@", w.helpOneShots}, std::pair{"@setZone@", w.helpSetZone},
                                      std::pair{"@installService@", w.helpInstallService}})
        text.replace(text.find(mark), std::strlen(mark), lines);
    return text;
}
}  // namespace

// Commands that need little come first: help, version and the check's arguments are dealt with
// before an Engine exists, then the one-shots, which build their own. Everything after startUp can
// rely on folders, texts and settings being loaded.
int runProgram(int argc, char** argv, WindowEntry linkedWindow) {
    // With no argument this is empty, matches no option and is recognised as Switch::None, so a
    // bare start leads to the window.
    std::string arg1 = argc > 1 ? argv[1] : "";
    if (arg1 == "--help") {
        std::fputs(usageText().c_str(), stdout);
        return 0;
    }
    if (arg1 == "--version") {
        std::puts("Pendulark 1.4");
        return 0;
    }
    bool verbose = false, agree = false;
    std::vector<std::string> servers;
    // The arguments are checked before start-up, so bad usage returns 2 without loading or writing
    // anything. Options and the server may come in any order.
    if (arg1 == "--check") {
        for (int i = 2; i < argc; ++i) {
            std::string a = argv[i];
            if (a == "-v" || a == "--verbose") verbose = true;
            else if (a == "--agree") agree = true;
            else servers.push_back(a);
        }
        if (servers.size() > 1) {
            std::fputs("pendulark: --check takes at most one server\n", stderr);
            return 2;
        }
    }
    // Before start-up: they run as root and must leave no files in anyone's folders.
    if (isOneShot(arg1)) return oneShotMain(argc, argv);
    Engine e;
    // Only /x passes true here, which lets startUp move the data files to the service's state
    // folder.
    if (!startUp(e, Platform::selfExecutable(), recognizeSwitch(arg1) == Switch::Service)) return 1;
    if (arg1 == "--check") {
        if (agree) sset(e.settings.agreementEnabled, 1u);  // this check only: nothing is saved
        // A null pointer stands for the whole server list.
        return checkCommand(e, servers.empty() ? nullptr : &servers[0], verbose);
    }
    switch (recognizeSwitch(arg1)) {
        case Switch::Quiet:
            return unattendedCommand(e);
        case Switch::Service: {
            Platform::mirrorLogToSystem();
            int status = serviceMain(e);
            // A query or look-up still blocked must not keep a stopped service alive.
            std::fflush(nullptr);
            // Buffered output has to be flushed before this call. The case has no break and relies
            // on the process ending here.
            Platform::endProcessNow(status);
        }
        case Switch::RemoveService:  // taken by the one-shots above
            return 2;
        case Switch::Minimised:
        case Switch::None:
            break;
    }
    // The interactive program's start-up ends with the default settings on disk, so a
    // first start leaves them whether or not a window can open.
    if (!canOpenForReading(Platform::joinPath(e.dataDir, settingsFileName))) writeSettingsFile(e, e.dataDir);
    // Set after the default settings file was written above, so a first start with /s does not put
    // the minimised start into that new file.
    if (recognizeSwitch(arg1) == Switch::Minimised) {
        sset(e.settings.startMinimised, 1u);
        e.noTrayIcon = 1;
    }
    return interactiveProgram(e, argc, argv, linkedWindow);
}

}  // namespace pendulark
