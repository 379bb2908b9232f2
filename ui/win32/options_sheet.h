// The Options sheet on Windows: a property sheet of the four page templates, each
// page an OptionsPage of the shared sheet logic (ui/core/options_logic).
#pragma once
#include <functional>
#include <string>

#include <windows.h>

namespace pendulark {
struct Engine;
class AutoTimerHost;
}

namespace pendulark::ui::win32 {

struct OptionsEnv {
    HWND owner = nullptr;
    AutoTimerHost* timers = nullptr;
    std::function<void()> openHelp;
    std::function<int(const std::string&, const std::string&, const std::string&)> ask;
};

// Runs the sheet modally; settings are saved when it closes. False when one is open.
bool runOptions(Engine& e, const OptionsEnv& env);

}  // namespace pendulark::ui::win32
