// The engine's one long-lived thread: it shows a query's progress, enforces the
// time-out, fails over, applies accepted replies, keeps the clocks on the window
// fresh and, in service mode, counts down the AutoSync.
#pragma once
#include <string>

namespace pendulark {

struct Engine;

// The thread's first steps (service-mode start line, substitute AutoSync).
// startMonitor runs them on the caller's thread, before anything else can start
// an operation, so an operation's 100 ms interval is never overwritten.
void monitorStart(Engine& e);
// One pass: the operation steps or the idle steps, then the server clock.
void monitorCycle(Engine& e);
// The end once syncStage is stageShutdown: in service mode the stage goes back
// to idle (the service host then does its stop work); with a window, command 2031.
void monitorEnd(Engine& e);

// What the status line and the tray's tooltip say of the enabled TIME server:
// string slot 102 ("Server Active"), or why nothing listens.
std::string timeServerStateText(Engine& e);

// Resets the stages, runs the first steps and starts the thread.
void startMonitor(Engine& e);
// Asks the thread to end and waits for it.
void stopMonitor(Engine& e);

}  // namespace pendulark
