// The process-wide state of one Pendulark, in one place. Start-up makes one;
// tests make as many as they like. Values that several threads touch are atomic;
// the settings record is shared by the rule of engine/settings_record.h.
//
// Members are grouped by the module that owns them: the owner starts and stops
// the threads of its group and writes its values; other modules read them and
// ask for changes through the owner's functions. Sockets stay with the thread
// that uses them; a group keeps only the signal that ends its thread's waits.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/settings_record.h"
#include "engine/states.h"
#include "engine/view.h"
#include "timeproto/agreement.h"
#include "timeproto/nts.h"
#include "timeproto/reply.h"
#include "platform/event.h"
#include "platform/files.h"
#include "platform/handles.h"
#include "platform/net.h"
#include "platform/platform.h"

namespace pendulark {

struct NtsJar;  // sync/nts.h
struct Engine;

// --- The groups: each is written by its owner and read by anyone ------------
// Where more files than the owner write a group, its comment names each of them
// (scripts/check_owners.py holds the same list).

// The server list (config/serverlist): the entry in use and where it was reached.
// Others name the server shown through showServer and showServerAddress.
struct ServerListState {
    std::atomic<uint32_t> unusable{0};
    SharedText shownServer, shownServerIp;
    // The list file as last parsed, kept while the file stays the same version:
    // a walk through the list parses it once. Entries lie end to end in text.
    struct Parsed {
        std::string text;
        std::vector<std::pair<uint32_t, uint32_t>> entries;  // offset, length in text
    };
    mutable std::mutex parsedMutex;
    mutable std::string parsedPath;                   // under parsedMutex
    mutable FileVersion parsedVersion;                // under parsedMutex
    mutable std::shared_ptr<const Parsed> parsed;     // under parsedMutex
};

// One operation, a Check or a Correct (sync/controller). Also written by the query
// worker (sync/query: state opActive <-> opQueryRunning, stage, queryFailed,
// force868), the operation's steps (sync/monitor: a failure taken up, the
// time-out, the service's AutoSync), a one-shot's operation (sync/unattended),
// the result's application (sync/result: a refused clock, force868),
// sync/agreement (agreementActive, protocolToggle), the AutoSync timer
// (sync/autotimer: setClockRequested), the scan's hold (sync/scan), setStage
// (engine/) and the settings file (config/settings: force868, abortRequested).
struct Operation {
    std::atomic<uint32_t> state{opIdle}, stage{stageIdle};
    std::atomic<uint32_t> queryFailed{0}, abortRequested{0}, setClockRequested{0};
    std::atomic<uint32_t> force868{0}, protocolToggle{1};
    std::atomic<uint32_t> averageCount{0}, averageTick{0};
    std::atomic<uint64_t> averageSum{0};
    std::atomic<bool> agreementActive{false};  // this operation asks for agreement
    // Told whenever the engine becomes free (sync/controller: setOperationIdle).
    std::mutex idleMutex;
    std::vector<std::pair<int, std::function<void()>>> idleListeners;  // under idleMutex
    int lastIdleListener = 0;                                           // under idleMutex
};

// The last reply (written by the exchanges, sync/query and sync/nts; an agreed
// answer, sync/agreement; the operation's start and its average, sync/controller;
// a one-shot's query, sync/unattended). The operation reads it.
struct LastReply {
    std::atomic<uint32_t> serverSeconds{0}, responseMs{0}, tick{0};
    std::atomic<int64_t> sntpOffset{0};
    // How the last query ended, for callers that say why (the command line).
    std::atomic<QueryReason> reason{QueryReason::none};
    std::atomic<QueryReason> droppedReason{QueryReason::none};  // last datagram ignored while waiting
    std::atomic<uint32_t> kissCode{0};   // kiss-o'-death: the code's four bytes, first in the top byte
    std::atomic<uint32_t> protocol{0};   // the Protocol the last query spoke (sync/protocols)
    std::atomic<int64_t> offsetUnits{0};  // RFC-2030: the offset in 100-ns units, exact
    // RFC-2030 and NTS: round trip T4 - T1, delay (the round trip less the server's hold),
    // both in 100-ns units, and where T4 came from.
    std::atomic<int64_t> roundTripUnits{0}, delayUnits{0};
    // The four stamps of the last datagram exchange, ns since 1970 on our clock
    // (T1, T4) and the server's (T2, T3); 0 when the exchange had none.
    std::atomic<int64_t> t1Ns{0}, t2Ns{0}, t3Ns{0}, t4Ns{0};
    std::atomic<StampSource> stampSource{StampSource::user};
    SharedText failureDetail;  // a failed TLS handshake: the library's words
};

// The query worker (sync/query: its thread and the signal that ends its waits;
// its socket is the running query's own).
struct QueryWorker {
    std::atomic<uint32_t> running{0};
    WakeEvent ended;  // signalled by a worker after it cleared running; reset before one starts
    std::thread thread;
    std::mutex startMutex;
    AbortSignal abort;  // raised to wake a waiting worker; cleared as one starts
    // Tenths of a second the running query has left (the monitor's cycles count it
    // down through queryTimeRunsOut).
    std::atomic<uint32_t> timeoutCount{0};
    uint16_t timePort = 37, sntpPort = 123;
    uint16_t ntsKePort = nts::defaultKePort;  // an nts:// entry that names no port
    Net* net = &realNet();  // the query's sockets and name look-up
};

// Authenticated time (sync/nts): keys and cookies of each server, in memory for
// the life of the engine, never on disk.
struct NtsState {
    std::shared_ptr<NtsJar> jar;
};

// One operation's answers when servers must agree (sync/agreement). Touched by
// whichever thread drives the operation (the monitor, or a one-shot's main
// thread), one at a time.
struct AgreementAnswer {
    std::string server, address;
    uint32_t serverIndex = 0, protocol = 0, responseMs = 0;
    StampSource stamp = StampSource::user;
    ServerSample sample;
    int64_t delayUnits = 0;
    bool kept = false;
};
struct AgreementRound {
    bool averaging = false;
    std::vector<AgreementAnswer> answers;
    std::set<uint64_t> asked;          // walk positions
    std::set<uint32_t> entriesAsked;   // list entries, to know how many must agree
    uint32_t replies = 0;              // of the server being averaged
    AgreementAnswer sum;               // its replies so far, summed
    bool tooFew = false;               // decided: fewer answered than must agree
};

// Fail-over in an outage (sync/controller).
struct FailOver {
    std::atomic<uint64_t> passStart{0};    // walk position where the pass without an answer began
    std::atomic<uint64_t> nextPassMs{0};   // monotonic ms when the paused walk goes on; 0: no pause
    std::atomic<uint32_t> passPauseMs{passPauseFirstMs};
    std::mutex mutex;
    std::map<std::string, uint64_t> notLogged;  // server -> repeats since its line
    uint64_t summedMs = 0;                      // under mutex
};

// The monitor (sync/monitor: its thread, its wait, what the window shows; others
// go through its commands). The settings file restores serverClock.
struct MonitorState {
    WakeEvent wakeEvent;
    std::atomic<uint32_t> refreshInterval{refreshShown}, messageHold{0}, cycleCount{0};
    std::atomic<uint32_t> shownStage{stageIdle};  // the operation's stage the status line shows
    // The thread is inside an operation's steps; stepsLeft is signalled as it leaves.
    // While stepsPaused, a cycle leaves the steps alone.
    std::atomic<bool> inSteps{false}, stepsPaused{false};
    WakeEvent stepsLeft;
    std::atomic<uint64_t> serverClock{0};
    std::atomic<uint32_t> serverClockValid{0}, clockTick{0};
    std::string (*countdownText)(Engine&) = nullptr;  // the automatic timers, with the window
    std::string readyServerState;  // the TIME server's words the last "Ready" carried (its thread's own)
    std::thread thread;
    WakeEvent ended;  // its thread's last step; reset before it starts
};

// The automatic timers (sync/autotimer; the service's AutoSync: sync/monitor).
struct AutoTimers {
    std::atomic<uint32_t> kind{timerNone};
    std::atomic<uint32_t> autoSyncBase{0}, autoCheckBase{0}, start{0};  // the window's timers
    // The armed timer's length: the window's timer, or what is left of the service's AutoSync.
    std::atomic<uint32_t> length{0};
    std::atomic<uint32_t> serviceTick{0};  // the service's AutoSync: when it last counted down
};

// Which windows are open and how the main one is shown (the window, through the
// commands of sync/monitor and sync/scan; the dialogs through claimDialog, engine/).
struct WindowsState {
    std::atomic<uint32_t> state{windowShown};
    std::atomic<uint32_t> scanOpen{0}, optionsOpen{0}, aboutOpen{0};
};

// The service (system/service): whether this process is it, and what the
// service manager says of it.
struct ServiceState {
    std::atomic<uint32_t> hosted{0}, installed{0}, running{0};
};

// The time zone lock (sync/zonelock; the settings file keeps displayText).
struct ZoneLockState {
    std::atomic<uint32_t> phase{0};
    SharedText displayText;
};

// The TIME server (system/timeserver: its thread and the signal that stops it;
// the listening socket is the thread's own).
struct TimeServerState {
    AbortSignal stop;  // raised to stop the thread; cleared before a start
    std::atomic<bool> running{false};
    WakeEvent ended;  // signalled after running became false; reset before a start
    std::mutex mutex;
    std::thread thread;
    SharedText problem;  // why nothing listens although the server is on; empty: fine
    std::atomic<bool> listening{false};
    WakeEvent firstTry;  // signalled once the first bind has worked or failed; reset before a start
    std::string address = "0.0.0.0";
    uint16_t port = 37;
};

// The log (config/log).
struct LogState {
    std::mutex mutex;
    bool rotationFailed = false;  // under mutex: dLogOld.txt could not be saved at rotationTick
    uint32_t rotationTick = 0;
};

struct Engine {
    explicit Engine(Platform& p = realPlatform());
    // Runs the registered shut-down hooks (last registered first), then ends
    // the threads whose owner registered none (the monitor's, the worker's, the
    // TIME server's), which writes those groups from here.
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    Platform* platform;
    NullView noWindow;
    View* view = &noWindow;  // the main window; NullView in service and unattended mode

    // --- Start-up (app/): written before any engine thread runs -------------
    std::string programDir, dataDir;  // each ends with "/" (or is empty)
    // This program's file in programDir, as the system names it.
    std::string programFile() const { return Platform::joinPath(programDir, Platform::programFileName()); }
    std::atomic<uint32_t> noTrayIcon{0};
    std::atomic<uint32_t> canSetTime{0};
    // Texts: slot n of the table (continuation slots are empty).
    std::vector<std::string> strings = std::vector<std::string>(300);
    const std::string& text(int slot) const;

    // --- Settings: any thread, through sget/sset ----------------------------
    Settings settings{};

    ServerListState list;
    Operation op;
    LastReply reply;
    QueryWorker worker;
    NtsState nts;
    AgreementRound agreement;
    FailOver failover;
    MonitorState monitor;
    AutoTimers timers;
    WindowsState windows;
    ServiceState service;
    ZoneLockState zone;
    TimeServerState timeServer;
    LogState log;

    // --- Shut-down: what the owners of threads registered --------------------
    std::mutex hooksMutex;
    std::vector<void (*)(Engine&)> shutdownHooks;
};

// Registers a stop function of a module that started threads (once per function).
// The engine's destructor calls each, last registered first, so no thread
// outlives the engine however its owner forgot to stop it.
void onShutdown(Engine& e, void (*stop)(Engine&));
// Runs and clears the registered hooks now (the destructor does it too).
void runShutdownHooks(Engine& e);

// Sets op.stage unless a shut-down was asked for: that request must survive.
void setStage(Engine& e, uint32_t stage);

// Idle wait of the monitor for the window state now.
uint32_t idleRefreshInterval(const Engine& e);

// The dialogs of which at most one each is open at a time.
enum class Dialog { about, options };
// Marks the dialog open. False when it was open already: the caller opens no second one.
bool claimDialog(Engine& e, Dialog d);
// The dialog has closed.
void releaseDialog(Engine& e, Dialog d);
bool dialogOpen(const Engine& e, Dialog d);

// The rule for a list that cannot be used: Use List becomes Manual A (saved with
// the settings). Every start of a walk over the servers applies it first.
void useManualWhenListUnusable(Engine& e);

}  // namespace pendulark
