// The interactive program: display, single instance, the window and its loop.
#pragma once

namespace pendulark {
struct Engine;
}

namespace pendulark::ui {

// The exit status: 0 when the window ended, 1 when another copy runs, 2 without a display.
int runWindow(Engine& e, int argc, char** argv);
// True when a display can be opened (wx must not start otherwise).
bool displayReachable();

}  // namespace pendulark::ui
