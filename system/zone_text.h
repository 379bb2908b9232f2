// The texts of the time-zone dialog: offsets in hours and minutes, and the date of
// a zone's next change from its day-in-month rule.
#pragma once
#include <cstdint>
#include <string>

#include "timeproto/timescale.h"

namespace pendulark {

struct Engine;

// "+ 5 Hrs 30 Mns", "- 1 Hr", "None" for 0 (the hour and minute words are slots).
std::string formatBias(const Engine& e, int32_t minutes);

// The date of the change a rule describes, seen from the local date today. A
// yearly rule (year 0) falls in this year, or in the next when its month has gone.
// False when the rule has no change (month 0) or cannot be a date at all.
bool changeDate(const SystemTime& rule, const SystemTime& today, SystemTime& out);

// "TIME DATE" in the user's formats, or "None". The result tells which.
struct ChangeText {
    std::string text;
    bool none = false;
};
ChangeText formatChangeDate(Engine& e, const SystemTime& rule);

}  // namespace pendulark
