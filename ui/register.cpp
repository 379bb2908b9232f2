// Linked into the program itself (not through the library), so that this runs
// before main: the interactive path opens the window where the build has one.
#include "app/cli.h"
#include "ui/app.h"

namespace {
const bool registered = (pendulark::windowProgram = pendulark::ui::runWindow, true);
}  // namespace
