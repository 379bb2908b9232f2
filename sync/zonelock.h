// The time-zone lock: puts a saved zone back when the system's offset from UTC
// was changed, and keeps the phase and the zone's name for display. It acts
// before every operation, so it sits with the operations.
#pragma once
#include <string>

#include "timeproto/timezone_record.h"

namespace pendulark {

struct Engine;

void checkTimeZone(Engine& e);
void restoreLockedZone(Engine& e);
// What the time-zone dialog shows: the zone's name and whether daylight time is in force.
std::string shownZoneName(const Engine& e);
bool zoneInDaylight(const Engine& e);
// A UTF-16 name field (32 characters, maybe unterminated) as single-byte text.
std::string zoneName(const char16_t* field);

}  // namespace pendulark
