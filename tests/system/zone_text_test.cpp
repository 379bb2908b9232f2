/*
 * Checks how zone data is turned into text for the user: a bias into hours and minutes, a change
 * rule into a calendar date, and that date into the locale's format. The date cases pass today in
 * as a value, while formatChangeDate takes it from the platform's clock, which its test fixes. The
 * words around the numbers come from the engine's string table.
 */
#include <gtest/gtest.h>

#include <climits>

#include "config/slots.h"
#include "support/test_support.h"
#include "system/zone_text.h"

namespace pendulark {
namespace {

SystemTime date(int y, int m, int d, int h = 0, int mi = 0) {
    SystemTime st;
    st.year = static_cast<uint16_t>(y);
    st.month = static_cast<uint16_t>(m);
    st.day = static_cast<uint16_t>(d);
    st.hour = static_cast<uint16_t>(h);
    st.minute = static_cast<uint16_t>(mi);
    return st;
}

// A yearly rule: month, week (5 = last), weekday (0 = Sunday), time of day.
SystemTime rule(int month, int week, int weekday, int hour = 2, int minute = 0) {
    // Year 0 marks a rule that repeats yearly, and the day field then carries the week. With a
    // real year the same fields mean one single date.
    SystemTime st = date(0, month, week, hour, minute);
    st.dayOfWeek = static_cast<uint16_t>(weekday);
    return st;
}

TEST(ZoneText, BiasInHoursAndMinutes) {
    // The sign is that of the number, and 1 takes the singular word. Below an hour the hour part
    // is empty but its space stays, hence the two spaces in "+  45 Mns". INT32_MIN has no positive
    // counterpart in 32 bits; its size, 2147483648, is 35791394 * 60 + 8.
    test::FakeEngine t;
    struct Case {
        int32_t minutes;
        const char* text;
    } cases[] = {
        {600, "+ 10 Hrs"},       {330, "+ 5 Hrs 30 Mns"}, {-60, "- 1 Hr"},           {61, "+ 1 Hr 1 Mn"},
        {45, "+  45 Mns"},       {0, "None"},             {-330, "- 5 Hrs 30 Mns"},  {1, "+  1 Mn"},
        {-300, "- 5 Hrs"},       {-345, "- 5 Hrs 45 Mns"}, {INT32_MIN, "- 35791394 Hrs 8 Mns"},
    };
    for (const Case& c : cases) EXPECT_EQ(formatBias(t.e, c.minutes), c.text) << c.minutes;
}

TEST(ZoneText, BiasWordsComeFromTheTable) {
    test::FakeEngine t;
    // The words bring their own leading space, so the formatter puts none between number and word.
    t.e.strings[slot::hourShort] = " Std";
    t.e.strings[slot::minutesShort] = " Min";
    t.e.strings[slot::none] = "Keine";
    // 90 is 1 * 60 + 30, which takes the singular hour word and the plural minute word.
    EXPECT_EQ(formatBias(t.e, 90), "+ 1 Std 30 Min");
    EXPECT_EQ(formatBias(t.e, 0), "Keine");
}

TEST(ZoneText, ChangeDateOfARule) {
    struct Case {
        const char* what;
        // Today only picks the year: a month already past moves to the next year, while the
        // current month stays in this one even if the day is over. Week 5 means the last such
        // weekday, so February's last Thursday is the 29th in 2024 but the 27th, only the fourth,
        // in 2025.
        SystemTime rule, today;
        bool found;
        SystemTime want;
    } cases[] = {
        {"second Sunday of March 2021 is the 14th, not the 7th", rule(3, 2, 0), date(2021, 1, 10), true,
         date(2021, 3, 14, 2)},
        {"last Thursday of February in a leap year", rule(2, 5, 4), date(2024, 1, 5), true, date(2024, 2, 29, 2)},
        {"last Thursday of February in a common year", rule(2, 5, 4), date(2025, 1, 5), true, date(2025, 2, 27, 2)},
        {"a month gone by falls in the next year", rule(3, 5, 0), date(2026, 7, 15), true, date(2027, 3, 28, 2)},
        {"the current month stays in this year, day passed", rule(3, 2, 0), date(2021, 3, 30), true,
         date(2021, 3, 14, 2)},
        {"December looks to next January", rule(1, 1, 0), date(2026, 12, 31), true, date(2027, 1, 3, 2)},
        {"last Sunday of a 30-day month", rule(4, 5, 0), date(2026, 1, 1), true, date(2026, 4, 26, 2)},
        {"first Sunday on the 1st", rule(11, 1, 0), date(2026, 1, 1), true, date(2026, 11, 1, 2)},
        {"last Sunday of October, at 03:00", rule(10, 5, 0, 3), date(2026, 1, 15), true, date(2026, 10, 25, 3)},
        {"the time of day is kept", rule(3, 2, 0, 23, 59), date(2021, 1, 1), true, date(2021, 3, 14, 23, 59)},
        {"a single change on its own date", date(2027, 3, 28, 2), date(2026, 1, 1), true, date(2027, 3, 28, 2)},
        {"month 0: no change", rule(0, 5, 0), date(2026, 1, 1), false, {}},
        {"month 13", rule(13, 1, 0), date(2026, 1, 1), false, {}},
        {"week 0", rule(3, 0, 0), date(2026, 1, 1), false, {}},
        {"week 6", rule(3, 6, 0), date(2026, 1, 1), false, {}},
        {"week 65535", rule(3, 65535, 0), date(2026, 1, 1), false, {}},
        {"weekday 7", rule(3, 2, 7), date(2026, 1, 1), false, {}},
        {"weekday 65535", rule(3, 2, 65535), date(2026, 1, 1), false, {}},
        {"hour 24", rule(3, 2, 0, 24), date(2026, 1, 1), false, {}},
        {"February 30th as a single date", date(2027, 2, 30), date(2026, 1, 1), false, {}},
        {"a single date before the calendar's start", date(1600, 3, 1), date(2026, 1, 1), false, {}},
    };
    for (const Case& c : cases) {
        SystemTime got;
        // Month, week, weekday or hour out of range gives false, and so does a single date that
        // the calendar lacks.
        ASSERT_EQ(changeDate(c.rule, c.today, got), c.found) << c.what;
        // Without a date there is nothing to compare; want is left empty in those cases.
        if (!c.found) continue;
        // Compared field by field, leaving out the weekday, which date() does not set in want.
        EXPECT_EQ(got.year, c.want.year) << c.what;
        EXPECT_EQ(got.month, c.want.month) << c.what;
        EXPECT_EQ(got.day, c.want.day) << c.what;
        EXPECT_EQ(got.hour, c.want.hour) << c.what;
        EXPECT_EQ(got.minute, c.want.minute) << c.what;
    }
}

TEST(ZoneText, ChangeDateTextInTheUsersFormats) {
    test::FakeEngine t;
    t.platform.manualClock = true;
    // January 10th lies before the March change, so the text must show 2021 and not the year
    // after.
    t.platform.fixedTime = fileTimeFromSystemTime(date(2021, 1, 10, 12));
    ChangeText c = formatChangeDate(t.e, rule(3, 2, 0));
    EXPECT_FALSE(c.none);
#ifdef _WIN32
    EXPECT_EQ(c.text, "2:00:00 AM 3/14/2021");  // the United States' formats, which Wine takes for the "C" locale
#else
    EXPECT_EQ(c.text, "02:00:00 03/14/21");  // the tests run in the "C" locale
#endif
    // Month 0 is a zone without changes, while week 9 and weekday 9 are malformed. The user sees
    // the same word for all three.
    for (const SystemTime& none : {rule(0, 5, 0), rule(3, 9, 0), rule(3, 1, 9)}) {
        c = formatChangeDate(t.e, none);
        EXPECT_TRUE(c.none);
        EXPECT_EQ(c.text, "None");
    }
}

}  // namespace
}  // namespace pendulark
