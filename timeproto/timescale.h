// Time forms and the conversions between them. Pure functions only.
#pragma once
#include <cstdint>

namespace pendulark {

// 100-ns units since 1601-01-01 00:00 (UTC or local wall clock, as the caller says).
using FileTime = uint64_t;

struct SystemTime {
    uint16_t year = 0, month = 0, dayOfWeek = 0, day = 0;
    uint16_t hour = 0, minute = 0, second = 0, milliseconds = 0;
};
static_assert(sizeof(SystemTime) == 16);

inline constexpr FileTime epoch1900Offset = 94354848000000000ULL;
inline constexpr uint64_t unitsPerSecond = 10000000ULL;
inline constexpr int64_t offsetScale = 429;  // stands for 2^32 / 10^7
inline constexpr uint32_t fractionDivisor = 42950;  // stands for 2^32 / 10^5
// FILETIME of 1970-01-01, for the platform's conversions.
inline constexpr FileTime epoch1970Offset = 116444736000000000ULL;

// Upper bound of the plausible clock: the last second the era rule can represent.
inline constexpr uint32_t plausibleLowWord = 29871800;
inline constexpr uint32_t plausibleHighWord = 36968699;

inline uint32_t upperWord(FileTime f) { return static_cast<uint32_t>(f >> 32); }
inline uint32_t lowerWord(FileTime f) { return static_cast<uint32_t>(f); }
inline FileTime makeFileTime(uint32_t low, uint32_t high) {
    return (static_cast<uint64_t>(high) << 32) | low;
}

// A received 32-bit count of seconds since 1900. Counts whose top bit is clear
// belong to the era that starts on 2036-02-07 06:28:16 UTC.
FileTime fileTimeFromSeconds(uint32_t seconds);
// Seconds since 1900 modulo 2^32, truncated: what the wire field carries.
uint32_t secondsFromFileTime(FileTime f);
// An NTP timestamp (host order) with the era rule and an exact fraction.
FileTime fileTimeFromNtp(uint32_t seconds, uint32_t fraction);
// ((T2 - T1) + (T3 - T4)) / 2 in 100-ns units, scaled by 429, ties to even, in
// exact integer arithmetic. False when it does not fit 64 bits (a server about
// 68 years off); sntpOffsetFrom then gives the nearest end of the range.
bool sntpOffsetChecked(FileTime t1, FileTime t2, FileTime t3, FileTime t4, int64_t& out);
int64_t sntpOffsetFrom(FileTime t1, FileTime t2, FileTime t3, FileTime t4);
// The same offset in plain 100-ns units, ties to even.
bool offsetUnitsChecked(FileTime t1, FileTime t2, FileTime t3, FileTime t4, int64_t& out);
FileTime applySntpOffset(int64_t offset, FileTime now);
bool isPlausibleClock(FileTime utcNow);
bool inDateRange(uint32_t seconds, FileTime rangeLow, FileTime rangeHigh);
// count × unit length in ms, 32-bit (wraps for 50 days or more, as the callers expect).
uint32_t intervalMs(uint32_t count, uint32_t unit);
inline uint32_t tickSpan(uint32_t earlier, uint32_t later) { return later - earlier; }

// The offset in seconds, for texts: sntpOffset / (429 × 10^7).
double offsetSeconds(int64_t sntpOffset);

// Calendar conversions for FILETIME values (no time zone involved).
SystemTime systemTimeFromFileTime(FileTime f);
FileTime fileTimeFromSystemTime(const SystemTime& st);

}  // namespace pendulark
