// The table of interface texts (Strings.txt) and the slot-to-control tables.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/view.h"

namespace pendulark {

struct Engine;

inline constexpr int stringSlots = 250;      // required count at start-up
inline constexpr int maxLineLength = 599;    // longer lines are cut

// A file that still says "BLANK" in a slot of config/slots.h's later texts gets
// the built-in text there.
void fillLaterSlots(std::vector<std::string>& slots);

// Parses a whole file into slots; returns the next free slot.
int parseStringTable(const std::string& bytes, int requiredCount, std::vector<std::string>& slots);
// The search order: dataDir, programDir, then the default copy written into dataDir.
// Returns the next free slot (below requiredCount: the table is unusable).
int loadStringTable(Engine& e, const std::string& fileName, int requiredCount);
// Writes the default copy to dataDir + fileName; true when it was written whole.
bool writeDefaultStrings(Engine& e, const std::string& fileName);

struct SlotControl {
    uint32_t slot;
    uint32_t control;
};
inline constexpr uint32_t tableEnd = 9999;
// Tables end with {9999, 0}; the first pair is always applied.
void applyCaptionTable(const Engine& e, ControlHost& host, const SlotControl* table);
void applyTooltipTable(const Engine& e, ControlHost& host, const SlotControl* table);

}  // namespace pendulark
