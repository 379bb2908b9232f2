// Default files compiled into the program.
#pragma once
#include <string_view>

namespace pendulark {
std::string_view defaultStringsFile();     // resources/Strings.txt
std::string_view defaultServerListFile();  // resources/ServFile.txt
}  // namespace pendulark
