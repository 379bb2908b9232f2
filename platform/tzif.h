// Reading zone files (TZif, RFC 8536) and their POSIX TZ footer rule.
#pragma once
#include <string>

#include "platform/timezone_record.h"

namespace pendulark {

// The footer rule of a TZif file of version 2 or later; false for anything else.
bool tzifFooter(const std::string& bytes, std::string& rule);
// A POSIX TZ rule with Mm.w.d transitions (or none) into the record.
bool parsePosixRule(const std::string& rule, TimeZoneInformation& out);
// The record's names and rules as one comparable key.
bool sameZoneRule(const TimeZoneInformation& a, const TimeZoneInformation& b);
// The zone names the setter may choose from: the walk of the zoneinfo folder.
bool isZoneEntry(const std::string& zoneinfoDir, const std::string& name);
// A zone file's footer rule as a record; false when it has none that fits.
bool readZoneRecord(const std::string& path, TimeZoneInformation& tz);

}  // namespace pendulark
