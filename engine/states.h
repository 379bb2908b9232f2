// The engine's named states. The values are the ones stored and compared across
// threads (and, for the start actions, in the settings file), so they never change.
#pragma once
#include <cstdint>

namespace pendulark {

// Operation::stage: a query's progress, and the shut-down request that outlives it.
enum SyncStage : uint32_t {
    stageIdle = 0,
    stageStarted = 1,
    stageResolved = 2,
    stageConnected = 3,
    stageSent = 4,
    stageReceived = 5,
    stageAccepted = 6,
    stageShutdown = 666,
};

// Operation::state: who may start what.
enum OperationState : uint32_t {
    opIdle = 0,
    opActive = 1,        // an operation without a running query
    opQueryRunning = 2,
    opStopping = 99,
};

// WindowsState::state
enum WindowState : uint32_t {
    windowShown = 0,
    windowMinimised = 1,
    windowInTray = 2,
    windowService = 99,
};

// AutoTimers::kind: the armed automatic timer; +10 asks the monitor to redraw every cycle.
enum TimerKind : uint32_t {
    timerNone = 0,
    timerAutoCheck = 1,
    timerAutoSync = 2,
    timerRedrawMark = 10,
    timerAutoCheckRedraw = 11,
    timerAutoSyncRedraw = 12,
};

// MonitorState::messageHold: idle cycles during which the status line is left alone.
inline constexpr uint32_t holdAfterAbort = 20;  // also the count at which "Ready" is shown
inline constexpr uint32_t holdShowReady = holdAfterAbort;   // the next idle cycle shows "Ready"
inline constexpr uint32_t holdNotice = holdAfterAbort - 1;  // a notice stays a while; "Ready" does not replace it
inline constexpr uint32_t holdAfterResult = 40;
inline constexpr uint32_t holdAfterServed = holdAfterResult;  // a TIME server client's line
inline constexpr uint32_t holdService = 99;     // never counted down

// refreshInterval: the monitor's wait in ms.
inline constexpr uint32_t refreshOperation = 100;  // the time-out's tenth-of-a-second unit
inline constexpr uint32_t refreshShown = 500;
inline constexpr uint32_t refreshHidden = 30000;   // minimised, in the tray, or the service

// The pause after a whole pass over the servers without an answer: it doubles
// from the first to the last value with each further pass.
inline constexpr uint32_t passPauseFirstMs = 10000;
inline constexpr uint32_t passPauseLastMs = 300000;
// The TIME server's retries while its port cannot be had: doubling up to a minute.
inline constexpr uint32_t bindRetryFirstMs = 500;
inline constexpr uint32_t bindRetryLastMs = 60000;
// Failures counted instead of logged are summed up in a line at least this often.
inline constexpr uint64_t failureSummaryMs = 600000;

// Settings serverSource. Any other stored value counts as the list.
enum ServerSource : uint32_t {
    sourceList = 0,
    sourceManualA = 1,
    sourceManualB = 2,
};

// Settings protocol. Any other stored value counts as Auto.
enum Protocol : uint32_t {
    protocolTime = 0,  // RFC-868
    protocolSntp = 1,  // RFC-2030
    protocolAuto = 2,
    protocolNts = 3,  // never a setting: an "nts://" entry names it
};

// Settings programStartAction (and windowsStartAction, for the autostart entry).
enum StartAction : uint32_t {
    startNothing = 0,
    startCheck = 1,
    startCorrect = 2,
};

}  // namespace pendulark
