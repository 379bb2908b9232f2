// Programs the window starts and does not wait for: the clock step with the
// administrator's right, the help document. Started by the platform, and watched
// on the UI thread's main loop, so the window never blocks while they run.
#pragma once
#include <functional>

#include "platform/platform.h"

namespace pendulark::ui {

// False when the program was not started. done gets its outcome on the UI thread,
// unless cancelSpawnWatches() ran first.
bool watchChild(ChildProcess child, std::function<void(const ChildOutcome&)> done);
// The window goes: no callback of a running child reaches it any more.
void cancelSpawnWatches();
// How many started children have not yet been seen to end.
size_t runningSpawnWatches();

}  // namespace pendulark::ui
