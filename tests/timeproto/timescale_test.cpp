/*
 * Pins down the arithmetic between 100-ns file times, 32-bit NTP seconds, the scaled SNTP offset
 * and calendar fields. Many inputs sit on an edge, such as the era wrap, a rounding tie, an
 * interval too long for 32 bits or an offset too large for 64. The functions are called directly
 * with constants, so the tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include "timeproto/timescale.h"

namespace pendulark {
namespace {

constexpr FileTime era1 = epoch1900Offset + (1ULL << 32) * unitsPerSecond;  // 2036-02-07 06:28:16

TEST(TimeScale, SecondsAndEras) {
    // The top bit of the seconds picks the era: set means era 0, 1968 to 2036, and clear means era
    // 1. So 0x7FFFFFFF is a later time than 0xFFFFFFFF.
    struct Case {
        uint32_t seconds;
        FileTime expected;
    } cases[] = {
        {0xFFFFFFFFu, epoch1900Offset + 0xFFFFFFFFULL * unitsPerSecond},  // 2036-02-07 06:28:15
        {0x80000000u, epoch1900Offset + 0x80000000ULL * unitsPerSecond},  // 1968-01-20, still era 0
        {0, era1},                                                        // after the wrap: era 1
        {0x7FFFFFFFu, era1 + 0x7FFFFFFFULL * unitsPerSecond},             // 2104-02-26 09:42:23
    };
    for (const Case& c : cases) EXPECT_EQ(fileTimeFromSeconds(c.seconds), c.expected) << c.seconds;
    EXPECT_EQ(upperWord(fileTimeFromSeconds(0x7FFFFFFFu)), plausibleHighWord);

    EXPECT_EQ(secondsFromFileTime(era1), 0u);                          // wraps on the wire
    EXPECT_EQ(secondsFromFileTime(epoch1900Offset + 9999999), 0u);     // truncated
    EXPECT_EQ(secondsFromFileTime(fileTimeFromSeconds(3900000000u)), 3900000000u);
    EXPECT_EQ(secondsFromFileTime(fileTimeFromSeconds(12345)), 12345u);
}

TEST(TimeScale, NtpFractionIsExact) {
    FileTime base = epoch1900Offset + 3900000000ULL * unitsPerSecond;
    EXPECT_EQ(fileTimeFromNtp(3900000000u, 0), base);
    EXPECT_EQ(fileTimeFromNtp(3900000000u, 0x80000000u), base + 5000000);
    // This fraction is 9999999.998 units and rounds up, so the result can reach the next whole
    // second.
    EXPECT_EQ(fileTimeFromNtp(3900000000u, 0xFFFFFFFFu), base + 10000000);
    EXPECT_EQ(fileTimeFromNtp(3900000000u, 429497), base + 1000);  // 100 µs
    EXPECT_EQ(fileTimeFromNtp(5, 0), era1 + 5 * unitsPerSecond);
}

TEST(TimeScale, SntpOffset) {
    FileTime t = 130000000000000000ULL;
    struct Case {
        int64_t d1, d2, expected;
    } cases[] = {
        {10000000, 10000000, 4290000000LL},
        {1, 0, 214},  // 214.5 to even
        {3, 0, 644},  // 643.5 to even
        {-10000000, -10000000, -4290000000LL},
        {0, 0, 0},
    };
    for (const Case& c : cases) {
        // d1 is t2 - t1 and d2 is t3 - t4; the 500 units spent at the server drop out. The
        // expected value is (d1 + d2) * 429 / 2, so twice 10000000 gives 4290000000. Negative
        // differences work through unsigned wrap-around.
        FileTime t2 = t + static_cast<uint64_t>(c.d1), t3 = t2 + 500;
        FileTime t4 = t3 - static_cast<uint64_t>(c.d2);
        EXPECT_EQ(sntpOffsetFrom(t, t2, t3, t4), c.expected) << c.d1 << " " << c.d2;
    }
    // A negative offset splits into a signed upper word and an unsigned lower one: -1 * 2^32 +
    // 4967296 = -4290000000.
    int64_t minus1 = -4290000000LL;
    EXPECT_EQ(static_cast<int32_t>(minus1 >> 32), -1);
    EXPECT_EQ(static_cast<uint32_t>(minus1), 4967296u);
    EXPECT_EQ(applySntpOffset(4290000000LL, t), t + 10000000);
    EXPECT_EQ(applySntpOffset(-4290000000LL, t), t - 10000000);
    // One second is 10000000 * 429 here, not 2^32; dividing by 2^32 would give 0.99884 and miss
    // the tolerance.
    EXPECT_NEAR(offsetSeconds(4290000000LL), 1.0, 1e-12);
}

TEST(TimeScale, PlausibleClockAndDateRange) {
    struct Case {
        uint32_t word;
        bool plausible;
    } cases[] = {{29871799, false}, {29871800, true}, {36968699, true}, {36968700, false}};
    for (const Case& c : cases) EXPECT_EQ(isPlausibleClock(makeFileTime(0, c.word)), c.plausible) << c.word;
    // Today's clock (2026) is plausible, so SNTP settings take effect.
    EXPECT_TRUE(isPlausibleClock(epoch1970Offset + 1798000000ULL * unitsPerSecond));

    uint32_t s = 3900000000u;
    FileTime f = fileTimeFromSeconds(s);
    FileTime low = makeFileTime(0xFFFFFFFFu, upperWord(f));  // same unit, 400+ s later
    // The bounds are compared by upper word, so even a low bound minutes after f lets it in.
    EXPECT_TRUE(inDateRange(s, low, low));
    EXPECT_FALSE(inDateRange(s, makeFileTime(0, upperWord(f) + 1), makeFileTime(0, upperWord(f) + 9)));
    EXPECT_FALSE(inDateRange(s, makeFileTime(0, upperWord(f) - 9), makeFileTime(0, upperWord(f) - 1)));
}

TEST(TimeScale, IntervalsAndTicks) {
    EXPECT_EQ(intervalMs(5, 0), 300000u);
    EXPECT_EQ(intervalMs(4, 1), 14400000u);
    // 49 is the largest whole number of days whose milliseconds fit 32 bits; 50 would need
    // 4320000000.
    EXPECT_EQ(intervalMs(49, 2), 4233600000u);
    EXPECT_EQ(intervalMs(99, 2), 4258632704u);  // 8,553,600,000 does not fit: wraps
    EXPECT_EQ(intervalMs(1, 7), 86400000u);     // a damaged unit reads as days
    // Unsigned subtraction bridges the wrap of the counter: 0x100 ticks before it and 0x100 after.
    EXPECT_EQ(tickSpan(0xFFFFFF00u, 0x100u), 0x200u);
}

TEST(TimeScale, CalendarConversions) {
    SystemTime st = systemTimeFromFileTime(fileTimeFromSeconds(0x7FFFFFFFu));
    EXPECT_EQ(st.year, 2104);
    EXPECT_EQ(st.month, 2);
    EXPECT_EQ(st.day, 26);
    EXPECT_EQ(st.hour, 9);
    EXPECT_EQ(st.minute, 42);
    EXPECT_EQ(st.second, 23);
    SystemTime epoch = systemTimeFromFileTime(epoch1900Offset);
    EXPECT_EQ(epoch.year, 1900);
    EXPECT_EQ(epoch.dayOfWeek, 1);  // a Monday
    FileTime any = 133000000001234567ULL;
    // SystemTime stops at milliseconds, so the trip there and back loses the last 4567 units.
    EXPECT_EQ(fileTimeFromSystemTime(systemTimeFromFileTime(any)), any - any % 10000);
}

TEST(TimeScale, SntpOffsetOutOfRangeIsCheckedNotUndefined) {
    // About 68 years: the 429-scaled offset no longer fits 64 bits; the plain
    // 100-ns one does. Extreme readings do not overflow either.
    const FileTime t = fileTimeFromSeconds(3975264000u);
    const FileTime far = t + 69ULL * 31556952 * unitsPerSecond;
    int64_t v = 0;
    EXPECT_FALSE(sntpOffsetChecked(t, far, far, t, v));
    // The unchecked form clamps to the end of the range where the checked one returns false.
    EXPECT_EQ(sntpOffsetFrom(t, far, far, t), INT64_MAX);
    EXPECT_EQ(sntpOffsetFrom(far, t, t, far), INT64_MIN);
    ASSERT_TRUE(offsetUnitsChecked(t, far, far, t, v));
    EXPECT_EQ(v, static_cast<int64_t>(far - t));
    EXPECT_FALSE(offsetUnitsChecked(0, UINT64_MAX, UINT64_MAX, 0, v));
    // The legs are +UINT64_MAX and -UINT64_MAX. Neither fits int64_t, but their mean is 0, so what
    // has to fit is the result and not each leg.
    EXPECT_TRUE(offsetUnitsChecked(0, UINT64_MAX, 0, UINT64_MAX, v));
    EXPECT_EQ(v, 0);
    const FileTime near = t + 68ULL * 31556952 * unitsPerSecond;
    ASSERT_TRUE(sntpOffsetChecked(t, near, near, t, v));
    EXPECT_EQ(v, static_cast<int64_t>(near - t) * offsetScale);
}

}  // namespace
}  // namespace pendulark
