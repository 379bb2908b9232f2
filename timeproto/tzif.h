// Reading zone files (TZif, RFC 8536) and their POSIX TZ footer rule.
#pragma once
#include <cstdint>
#include <string>

#include "timeproto/timezone_record.h"

namespace pendulark {

// The footer rule of a TZif file of version 2 or later; false for anything else.
bool tzifFooter(const std::string& bytes, std::string& rule);
// A POSIX TZ rule with Mm.w.d transitions (or none) into the record.
bool parsePosixRule(const std::string& rule, TimeZoneInformation& out);
// The record's names and rules as one comparable key.
bool sameZoneRule(const TimeZoneInformation& a, const TimeZoneInformation& b);
// The UTC offset (seconds east) and daylight flag of a zone file at an instant
// (seconds since 1970): its transitions, and its footer rule beyond the last one.
bool zoneOffsetAt(const std::string& bytes, int64_t unixSeconds, long& utcOffset, bool& daylight);

}  // namespace pendulark
