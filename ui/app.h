// The interactive program: display, single instance, the window and its loop.
#pragma once

namespace pendulark {
struct Engine;
}

namespace pendulark::ui {

// Returns the process's exit status: 0 on every way out, 2 without a display.
int runWindow(Engine& e, int argc, char** argv);
// True when a display can be opened (wx must not start otherwise).
bool displayReachable();

}  // namespace pendulark::ui
