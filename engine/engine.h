// The process-wide state of one Pendulark, in one place. Start-up makes one;
// tests make as many as they like. Values that several threads touch are atomic;
// the settings record is shared by the rule of engine/settings_record.h.
//
// Members are grouped by the module that owns them: the owner starts and stops
// the threads and descriptors of its group; other modules read (and, where the
// group says so, write) its values.
#pragma once
#include <atomic>
#include <cstdint>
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
#include "platform/net.h"
#include "platform/platform.h"

namespace pendulark {

struct NtsJar;  // sync/nts.h

struct Engine {
    explicit Engine(Platform& p = realPlatform());
    // Runs the registered shut-down hooks (last registered first), then closes
    // the engine's own descriptors.
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    Platform* platform;
    NullView noWindow;
    View* view = &noWindow;  // the main window; NullView in service and unattended mode

    // --- Start-up (app/): written before any engine thread runs -------------
    std::string programDir, dataDir;  // each ends with "/" (or is empty)
    std::atomic<uint32_t> noTrayIcon{0};
    std::atomic<uint32_t> canSetTime{0};
    // Texts: slot n of the table (continuation slots are empty).
    std::vector<std::string> strings = std::vector<std::string>(300);
    const std::string& text(int slot) const;

    // --- Settings: any thread, through sget/sset ----------------------------
    Settings settings{};

    // --- Server list (config/serverlist) ------------------------------------
    std::atomic<uint32_t> listUnusable{0};
    SharedText shownServer, shownServerIp;

    // --- Operation (sync/controller; the worker moves operationState 1 <-> 2
    //     and publishes syncStage, queryFailed; the monitor reads them) -------
    std::atomic<uint32_t> operationState{opIdle}, syncStage{stageIdle}, shownStage{stageIdle};
    std::atomic<uint32_t> queryFailed{0}, abortRequested{0}, setClockRequested{0};
    std::atomic<uint32_t> force868{0}, protocolToggle{1};
    std::atomic<uint32_t> averageCount{0}, averageTick{0};
    std::atomic<uint64_t> averageSum{0};

    // --- The last reply (written by the query worker) ------------------------
    std::atomic<uint32_t> serverSeconds{0}, responseMs{0}, replyTick{0}, timeoutCount{0};
    std::atomic<int64_t> sntpOffset{0};

    // --- Query worker (its thread, socket and abort event) -------------------
    std::atomic<uint32_t> workerThread{0};
    WakeEvent workerEnded;  // signalled by a worker after it cleared workerThread; reset before one starts
    std::thread workerHandle;
    std::mutex workerStartMutex;
    std::atomic<int> querySocket{-1};
    int abortFd = -1;  // event that wakes a waiting worker; made with the engine
    uint16_t timePort = 37, sntpPort = 123;
    Net* net = &realNet();  // the query's sockets and name look-up
    // How the last query ended, for callers that say why (the command line).
    std::atomic<QueryReason> queryReason{QueryReason::none};
    std::atomic<QueryReason> droppedReason{QueryReason::none};  // last datagram ignored while waiting
    std::atomic<uint32_t> kissCode{0};        // kiss-o'-death: the code's four bytes, first in the top byte
    std::atomic<uint32_t> spokenProtocol{0};  // the Protocol the last query spoke (sync/protocols)
    std::atomic<int64_t> offsetUnits{0};      // RFC-2030: the offset in 100-ns units, exact
    // RFC-2030 and NTS: round trip T4 - T1, delay (the round trip less the server's hold),
    // both in 100-ns units, and where T4 came from.
    std::atomic<int64_t> roundTripUnits{0}, delayUnits{0};
    std::atomic<StampSource> stampSource{StampSource::user};
    SharedText failureDetail;                 // a failed TLS handshake: the library's words

    // --- Authenticated time (sync/nts): keys and cookies of each server, in
    //     memory for the life of the engine, never on disk ---------------------
    uint16_t ntsKePort = nts::defaultKePort;  // when the entry names none
    std::shared_ptr<NtsJar> ntsJar;

    // --- Agreement of servers (sync/agreement) --------------------------------
    // One operation's answers. Touched by whichever thread drives the operation
    // (the monitor, or a one-shot's main thread), one at a time.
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
    } agreement;
    std::atomic<bool> agreementActive{false};  // this operation asks for agreement

    // --- Fail-over in an outage (sync/controller) ----------------------------
    std::atomic<uint64_t> passStart{0};    // walk position where the pass without an answer began
    std::atomic<uint64_t> nextPassMs{0};   // monotonic ms when the paused walk goes on; 0: no pause
    std::atomic<uint32_t> passPauseMs{passPauseFirstMs};
    std::mutex failuresMutex;
    std::map<std::string, uint64_t> failuresNotLogged;  // server -> repeats since its line
    uint64_t failuresSummedMs = 0;                        // under failuresMutex

    // --- Monitor (sync/monitor: its thread, its wait) -----------------------
    WakeEvent wakeEvent;
    std::atomic<uint32_t> refreshInterval{refreshShown}, messageHold{0}, cycleCount{0};
    std::atomic<uint64_t> serverClock{0};
    std::atomic<uint32_t> serverClockValid{0}, clockTick{0};
    std::atomic<uint32_t> serviceTick{0}, timerLength{0}, timerKind{timerNone};
    std::atomic<uint32_t> autoSyncBase{0}, autoCheckBase{0}, timerStart{0};  // the window's automatic timers
    std::string (*countdownText)(Engine&) = nullptr;  // the automatic timers, with the window
    std::thread monitorHandle;
    WakeEvent monitorEnded;  // its thread's last step; reset before it starts

    // --- Windows and modes ---------------------------------------------------
    std::atomic<uint32_t> windowState{windowShown};
    std::atomic<uint32_t> scanOpen{0}, optionsOpen{0}, aboutOpen{0};
    std::atomic<uint32_t> serviceMode{0}, serviceInstalled{0}, serviceRunning{0};

    // --- Time zone (sync/zonelock) -----------------------------------------
    std::atomic<uint32_t> zonePhase{0};
    SharedText zoneDisplayText;

    // --- TIME server (system/timeserver: its thread, socket and stop event) --
    std::atomic<int> serverSocket{-1};
    int serverStopFd = -1;
    std::atomic<bool> timeServerRunning{false};
    WakeEvent timeServerEnded;  // signalled after timeServerRunning became false; reset before a start
    std::mutex timeServerMutex;
    std::thread timeServerHandle;
    SharedText timeServerProblem;  // why nothing listens although the server is on; empty: fine
    std::string timeServerAddress = "0.0.0.0";
    uint16_t timeServerPort = 37;

    // --- Log (config/log) ----------------------------------------------------
    std::mutex logMutex;
    bool logRotationFailed = false;  // under logMutex: dLogOld.txt could not be saved at logRotationTick
    uint32_t logRotationTick = 0;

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

// Sets syncStage unless a shut-down was asked for: that request must survive.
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
