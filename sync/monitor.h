// The engine's one long-lived thread: it shows a query's progress, enforces the
// time-out, fails over, applies accepted replies, keeps the clocks on the window
// fresh and, in service mode, counts down the AutoSync.
#pragma once

namespace pendulark {

struct Engine;
class View;

// Starts the engine once: the monitor thread, the start action, the TIME server
// and the time-zone check. view is the main window, or none in service mode.
void startEngine(Engine& e, View* view);
// The monitor thread's first steps (service-mode start line, substitute AutoSync).
void monitorStart(Engine& e);
// One pass: the operation steps or the idle steps, then the server clock.
void monitorCycle(Engine& e);
// The end once syncStage is 666 (service: stop work; window: command 2031).
void monitorEnd(Engine& e);
// Asks the monitor to stop and waits for it; then nothing of the engine runs.
void shutdownEngine(Engine& e);

}  // namespace pendulark
