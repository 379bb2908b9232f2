// The engine's one long-lived thread: it shows a query's progress, enforces the
// time-out, fails over, applies accepted replies, keeps the clocks on the window
// fresh and, in service mode, counts down the AutoSync. What it shows (the status
// line's hold, the window's state, the server clock) the window changes through
// the commands below.
#pragma once
#include <cstdint>
#include <string>

#include "timeproto/timescale.h"

namespace pendulark {

struct Engine;
class View;

// The thread's first steps (service-mode start line, substitute AutoSync).
// startMonitor runs them on the caller's thread, before anything else can start
// an operation, so an operation's 100 ms interval is never overwritten.
void monitorStart(Engine& e);
// One pass: the operation steps or the idle steps, then the server clock.
void monitorCycle(Engine& e);
// The end once op.stage is stageShutdown: in service mode the stage goes back
// to idle; with a window, closeCommand. The thread then signals monitor.ended (the
// service host does its stop work after it).
void monitorEnd(Engine& e);

// What the status line and the tray's tooltip say of the enabled TIME server:
// string slot 102 ("Server Active"), or why nothing listens.
std::string timeServerStateText(Engine& e);

// This process is the service: no window, the status line held for good, and the
// AutoSync counted from the monitor's start. Before startMonitor.
void prepareServiceMonitor(Engine& e);
// Resets the stages, runs the first steps and starts the thread.
void startMonitor(Engine& e);
// Asks the thread to end and waits for it.
void stopMonitor(Engine& e);
// Asks the thread to end and returns; with a window, its end posts closeCommand.
void askMonitorToEnd(Engine& e);
// Once the thread has signalled monitor.ended: joins it (nothing when none runs).
void joinEndedMonitor(Engine& e);
// The cycle under way finishes its operation steps, and the next ones leave them
// alone until resumeMonitorSteps: the caller ends the operation itself, and nothing
// the monitor shows of it comes after. Never on the monitor's own thread.
void pauseMonitorSteps(Engine& e);
void resumeMonitorSteps(Engine& e);
// A cycle now instead of at the end of the wait.
void wakeMonitor(Engine& e);
// For a one-shot that drives an operation without the thread: waits on the
// platform's clock until something would wake the monitor or ms pass, and takes
// the wake.
void awaitWake(Engine& e, uint32_t ms);
// The cycle's pace: an operation's 100 ms, else the idle wait for the window state.
void paceMonitor(Engine& e, bool operating);
// The operation's stage and the stage the status line shows both go back to
// idle: the next query's stages are shown from the start.
void resetStages(Engine& e);

// The status line keeps what it shows for hold idle cycles (the hold* values of
// engine/states.h); the countdown does not replace it meanwhile.
void holdStatus(Engine& e, uint32_t hold);
// Shows text on the status line and holds it there.
void showHeldStatus(Engine& e, const std::string& text, uint32_t hold);

// The window writes go to view, and the automatic timers count down on its status line.
void attachWindow(Engine& e, View& view);
// The window is gone: nothing is written to it any more.
void detachWindow(Engine& e);
// The window is shown, minimised or in the tray (a WindowState). The idle wait
// follows (an operation keeps its 100 ms), a countdown is redrawn as soon as the
// window shows, and the monitor wakes to take it up.
void setWindowState(Engine& e, uint32_t state);
uint32_t windowState(const Engine& e);
// The monitor's thread was started (and not yet joined).
bool monitorStarted(const Engine& e);
// The server clock runs: a Check was answered (or the clock was set from one).
bool serverClockKnown(const Engine& e);

// The server clock reads serverNow at this instant (or at tickCount tick); the
// monitor runs it on from there.
void startServerClock(Engine& e, FileTime serverNow);
void startServerClock(Engine& e, FileTime serverNow, uint32_t tick);
// The server clock stops until the next answer starts it.
void forgetServerClock(Engine& e);

}  // namespace pendulark
