// Access keys (mnemonics) for the buttons and check boxes of one window, taken from
// their texts so that no two collide.
#pragma once
#include <string>
#include <vector>

namespace pendulark::keys {

// For each text in order, the byte position of its access key, or -1 when none is
// left: the first letter of a word that no earlier text took, else any letter or
// digit of it. taken holds keys already in use (lower case).
std::vector<int> chooseAccessKeys(const std::vector<std::string>& texts, std::string taken = std::string());

}  // namespace pendulark::keys
