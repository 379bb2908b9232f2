// The interactive program once the program holds the single-instance lock: the
// display, the window and its loop.
#pragma once

namespace pendulark {
struct Engine;
}

namespace pendulark::ui {

// The exit status: 0 when the window ended, 2 without a display.
int runWindow(Engine& e, int argc, char** argv);
// True when a display can be opened (wx must not start otherwise).
bool displayReachable();
// Once the toolkit has its display: when the connection to it breaks, lost() runs
// on this thread and the process ends with status 0, where the toolkit would end
// it at once with status 1.
void watchDisplayConnection(void (*lost)());

}  // namespace pendulark::ui
