// The 172-byte time-zone record kept in the settings file.
#pragma once
#include <cstdint>

#include "timeproto/timescale.h"

namespace pendulark {

#pragma pack(push, 4)
struct TimeZoneInformation {
    int32_t bias = 0;                 // minutes, UTC = local + bias
    char16_t standardName[32] = {};
    SystemTime standardDate;          // month 0: no daylight saving
    int32_t standardBias = 0;
    char16_t daylightName[32] = {};
    SystemTime daylightDate;
    int32_t daylightBias = 0;
};
#pragma pack(pop)
static_assert(sizeof(TimeZoneInformation) == 172);

}  // namespace pendulark
