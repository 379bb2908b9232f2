// Programs the window starts and does not wait for: the clock step under pkexec,
// the help document. Started by the platform with an argv array (no shell), and
// watched on the UI thread's main loop, so the window never blocks while they run.
#pragma once
#include <functional>
#include <string>
#include <vector>

namespace pendulark::ui {

// False when the program could not be started. done gets the exit status (or
// 128 + signal) on the UI thread, unless cancelSpawnWatches() ran first.
bool spawnWatched(const std::vector<std::string>& argv, std::function<void(int status)> done);
// The window goes: no callback of a running child reaches it any more.
void cancelSpawnWatches();
// How many started children have not yet been seen to end.
size_t runningSpawnWatches();

}  // namespace pendulark::ui
