// The program's one question box: a message and two answers; 1 or 2 for the one chosen.
#pragma once
#include <string>

#include <windows.h>

namespace pendulark {
struct Engine;
}

namespace pendulark::ui::win32 {

int askUser(Engine& e, HWND owner, const std::string& message, const std::string& first, const std::string& second);

}  // namespace pendulark::ui::win32
