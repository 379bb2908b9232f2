/*
 * Turns a zone's offset and its change rule into display text. formatChangeDate takes the
 * platform's local time as today, has changeDate resolve the rule to a concrete date, and formats
 * that date through the platform. A rule that yields no date gives the same "none" string as a
 * zero offset.
 */
#include "system/zone_text.h"

#include "engine/engine.h"
#include "config/slots.h"

namespace pendulark {

std::string formatBias(const Engine& e, int32_t minutes) {
    if (minutes == 0) return e.text(slot::none);
    std::string out = minutes > 0 ? "+ " : "- ";
    // Widened before negating, because the lowest int32_t has no positive counterpart.
    int64_t a = minutes < 0 ? -static_cast<int64_t>(minutes) : minutes;
    int64_t h = a / 60, n = a % 60;
    if (h != 0) out += std::to_string(h) + e.text(h == 1 ? slot::hourShort : slot::hoursShort);
    if (n != 0) out += " " + std::to_string(n) + e.text(n == 1 ? slot::minuteShort : slot::minutesShort);
    return out;
}

namespace {
bool isLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysInMonth(int y, int m) {
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeap(y) ? 29 : days[m - 1];
}

int weekday(int y, int m, int d) {
    SystemTime st;
    st.year = static_cast<uint16_t>(y);
    st.month = static_cast<uint16_t>(m);
    st.day = static_cast<uint16_t>(d);
    // The round trip through file time works out the day of the week; callers check the year,
    // month and day first.
    return systemTimeFromFileTime(fileTimeFromSystemTime(st)).dayOfWeek;
}
}  // namespace

bool changeDate(const SystemTime& rule, const SystemTime& today, SystemTime& out) {
    if (rule.month < 1 || rule.month > 12) return false;
    if (rule.hour > 23 || rule.minute > 59 || rule.second > 59) return false;
    // From here on out is overwritten even when a later check returns false, so use it only after
    // true.
    out = rule;
    out.milliseconds = 0;
    if (rule.year != 0) {
        // A single change on its own date.
        if (rule.year < 1601 || rule.year > 30827 || rule.day < 1 || rule.day > daysInMonth(rule.year, rule.month))
            return false;
        out.dayOfWeek = static_cast<uint16_t>(weekday(rule.year, rule.month, rule.day));
        return true;
    }
    // Outside these the weekday search would have nothing to find.
    if (rule.day < 1 || rule.day > 5 || rule.dayOfWeek > 6) return false;
    // The upper bound is exclusive because the next line may add a year: 30826 can still become
    // 30827.
    if (today.year < 1601 || today.year >= 30827) return false;
    int year = today.year + (rule.month < today.month ? 1 : 0);
    // First day of the seven-day span holding the wanted weekday: week 2 starts at 8, and week 5
    // means the last seven days, 25 in a 31-day month.
    int day = rule.day == 5 ? daysInMonth(year, rule.month) - 6 : 7 * (rule.day - 1) + 1;
    int wd = weekday(year, rule.month, day);
    // Adding 7 keeps the remainder non-negative: from Monday (1) the 25th to Sunday (0) is 6 days,
    // giving the 31st.
    day += (rule.dayOfWeek - wd + 7) % 7;
    out.year = static_cast<uint16_t>(year);
    out.day = static_cast<uint16_t>(day);
    out.dayOfWeek = rule.dayOfWeek;
    return true;
}

ChangeText formatChangeDate(Engine& e, const SystemTime& rule) {
    ChangeText r;
    SystemTime today = systemTimeFromFileTime(e.platform->localTime()), date;
    if (!changeDate(rule, today, date)) {
        r.text = e.text(slot::none);
        r.none = true;
        return r;
    }
    FileTime at = fileTimeFromSystemTime(date);
    r.text = e.platform->formatTime(at) + " " + e.platform->formatShortDate(at);
    return r;
}

}  // namespace pendulark
