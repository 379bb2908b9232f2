// Starting and stopping the whole engine: the monitor thread, the configured
// start action, the TIME server and the time-zone check. The window and the
// service host call these; they sit above everything they start.
#pragma once

namespace pendulark {

struct Engine;
class View;

// Starts the engine once. view is the main window, or none in service mode.
void startEngine(Engine& e, View* view);
// Stops the monitor (which ends as the mode says), any query and the TIME server,
// and waits for their threads. Also registered to run when the Engine is destroyed.
void shutdownEngine(Engine& e);

}  // namespace pendulark
