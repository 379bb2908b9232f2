// The zone file's footer and its POSIX rule: any bytes, either as a TZif file or as
// a rule, give a well-formed record or a refusal; the offset at an instant never fails badly.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "timeproto/tzif.h"

namespace {
void checkRecord(const pendulark::TimeZoneInformation& tz) {
    if (tz.standardName[31] != 0 || tz.daylightName[31] != 0) std::abort();
    for (const pendulark::SystemTime* r : {&tz.standardDate, &tz.daylightDate}) {
        if (r->month > 12 || r->day > 5 || r->dayOfWeek > 6 || r->hour > 23 || r->minute > 59 || r->second > 59)
            std::abort();
        if (r->year != 0) std::abort();
    }
    if ((tz.standardDate.month == 0) != (tz.daylightDate.month == 0)) std::abort();
    if (tz.bias < -167 * 60 - 59 || tz.bias > 167 * 60 + 59) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    pendulark::TimeZoneInformation tz;
    std::string rule;
    if (pendulark::tzifFooter(bytes, rule)) {
        if (rule.empty() || rule.find('\n') != std::string::npos) std::abort();
        if (pendulark::parsePosixRule(rule, tz)) checkRecord(tz);
    }
    // The offset at a few instants: transitions, the footer rule beyond them.
    for (int64_t t : {int64_t{-2000000000}, int64_t{0}, int64_t{1800000000}, int64_t{4102444800}}) {
        long offset = 0;
        bool daylight = false;
        (void)pendulark::zoneOffsetAt(bytes, t, offset, daylight);
    }
    if (pendulark::parsePosixRule(bytes, tz)) {
        checkRecord(tz);
        if (!pendulark::sameZoneRule(tz, tz)) std::abort();
    }
    return 0;
}
