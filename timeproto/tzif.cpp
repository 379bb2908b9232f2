// Zone files (TZif, RFC 8536) and their POSIX TZ footer rule: pure, from bytes.
#include "timeproto/tzif.h"

#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>

namespace pendulark {

namespace {
// Each char goes through unsigned char first, or bytes from 0x80 up could sign-extend and spoil
// the higher bits. The caller must make sure four bytes exist at that position.
uint32_t be32(const std::string& b, size_t at) {
    return (static_cast<uint32_t>(static_cast<unsigned char>(b[at])) << 24) |
           (static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 16) |
           (static_cast<uint32_t>(static_cast<unsigned char>(b[at + 2])) << 8) |
           static_cast<uint32_t>(static_cast<unsigned char>(b[at + 3]));
}

// Size of one data block after its 44-byte header, or 0 when the header is damaged.
uint64_t blockSize(const std::string& b, size_t at, unsigned timeSize) {
    if (b.size() < at + 44 || b.compare(at, 4, "TZif") != 0) return 0;
    // The counts are widened to 64 bits, so even absurd values from a damaged file cannot wrap the
    // sum; callers compare it with the real length before reading the block.
    uint64_t isutcnt = be32(b, at + 20), isstdcnt = be32(b, at + 24), leapcnt = be32(b, at + 28);
    uint64_t timecnt = be32(b, at + 32), typecnt = be32(b, at + 36), charcnt = be32(b, at + 40);
    // Each transition takes a time and a one-byte type index, each type 6 bytes, and each leap
    // second a time plus 4 bytes. An intact header with all counts zero also gives 0.
    return timecnt * timeSize + timecnt + typecnt * 6 + charcnt + leapcnt * (timeSize + 4) + isstdcnt + isutcnt;
}

// [+-]hh[:mm[:ss]] in seconds.
bool parseClock(const std::string& s, size_t& i, long& secs, bool allowSign) {
    int sign = 1;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        if (!allowSign) return false;
        sign = s[i] == '-' ? -1 : 1;
        ++i;
    }
    long parts[3] = {0, 0, 0};
    for (int p = 0; p < 3; ++p) {
        if (p > 0) {
            if (i >= s.size() || s[i] != ':') break;
            ++i;
        }
        size_t start = i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - start < 3) parts[p] = parts[p] * 10 + (s[i++] - '0');
        if (i == start) return false;
    }
    // Hours may reach 167, a week less one hour, since a change time can lie days away from its
    // date.
    if (parts[0] > 167 || parts[1] > 59 || parts[2] > 59) return false;
    secs = sign * (parts[0] * 3600 + parts[1] * 60 + parts[2]);
    return true;
}

// Reads plain letters, or any text between angle brackets: "<-03>3" yields the name -03 and leaves
// i at the offset 3. The limit of 31 matches what putName can store.
bool parseName(const std::string& s, size_t& i, std::string& name) {
    name.clear();
    if (i < s.size() && s[i] == '<') {
        size_t end = s.find('>', i);
        if (end == std::string::npos) return false;
        name = s.substr(i + 1, end - i - 1);
        i = end + 1;
    } else {
        while (i < s.size() && ((s[i] >= 'A' && s[i] <= 'Z') || (s[i] >= 'a' && s[i] <= 'z'))) name.push_back(s[i++]);
    }
    return name.size() >= 3 && name.size() <= 31;
}

// ",Mm.w.d[/time]" into a day-in-month rule.
bool parseRule(const std::string& s, size_t& i, SystemTime& out) {
    if (i >= s.size() || s[i] != ',') return false;
    ++i;
    if (i >= s.size() || s[i] != 'M') return false;  // Jn and n are not day-in-month rules
    ++i;
    long v[3] = {0, 0, 0};
    for (int p = 0; p < 3; ++p) {
        if (p > 0) {
            if (i >= s.size() || s[i] != '.') return false;
            ++i;
        }
        size_t start = i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - start < 2) v[p] = v[p] * 10 + (s[i++] - '0');
        if (i == start) return false;
    }
    if (v[0] < 1 || v[0] > 12 || v[1] < 1 || v[1] > 5 || v[2] > 6) return false;
    // Without a time the change happens at 02:00.
    long secs = 7200;
    if (i < s.size() && s[i] == '/') {
        ++i;
        if (!parseClock(s, i, secs, true)) return false;
    }
    // SystemTime holds only a time within one day, so the clock is folded into 0 to 86399: -3600
    // becomes 82800, or 23:00. parseChange reads the text again to keep the unfolded value.
    long inDay = ((secs % 86400) + 86400) % 86400;
    out = SystemTime{};
    out.month = static_cast<uint16_t>(v[0]);
    // In a day-in-month rule this is the week, 1 to 5, with 5 meaning the last such weekday of the
    // month.
    out.day = static_cast<uint16_t>(v[1]);
    out.dayOfWeek = static_cast<uint16_t>(v[2]);
    out.hour = static_cast<uint16_t>(inDay / 3600);
    out.minute = static_cast<uint16_t>(inDay / 60 % 60);
    out.second = static_cast<uint16_t>(inDay % 60);
    return true;
}

void putName(char16_t* field, const std::string& name) {
    std::memset(field, 0, 32 * sizeof(char16_t));
    // Stops at 31 units so the zeroed field keeps its terminator; the cast keeps bytes above 127
    // from sign-extending.
    for (size_t k = 0; k < name.size() && k < 31; ++k) field[k] = static_cast<unsigned char>(name[k]);
}
}  // namespace

// Extracts the text between the two newlines after the second data block. It must step over the
// first block, with 4-byte times, and the second, with 8-byte times, to find it. An empty footer
// counts as no rule.
bool tzifFooter(const std::string& b, std::string& rule) {
    if (b.size() < 44 || b.compare(0, 4, "TZif") != 0) return false;
    char version = b[4];
    if (version != '2' && version != '3' && version != '4') return false;
    uint64_t v1 = blockSize(b, 0, 4);
    if (b.size() < 44 + v1) return false;
    size_t at = static_cast<size_t>(44 + v1);
    uint64_t v2 = blockSize(b, at, 8);
    // A size of 0 is ambiguous, so this rejects only a file too short to hold the second header.
    if (v2 == 0 && b.size() < at + 44) return false;
    uint64_t footerAt = at + 44 + v2;
    if (b.size() < footerAt + 2 || b[static_cast<size_t>(footerAt)] != '\n') return false;
    size_t end = b.find('\n', static_cast<size_t>(footerAt) + 1);
    if (end == std::string::npos) return false;
    rule = b.substr(static_cast<size_t>(footerAt) + 1, end - static_cast<size_t>(footerAt) - 1);
    return !rule.empty();
}

// Turns a rule text into the settings record, which may be partly filled when this returns false.
// "EST5EDT,M3.2.0,M11.1.0" gives bias 300, daylightBias -60 and changes in March and November.
bool parsePosixRule(const std::string& s, TimeZoneInformation& out) {
    out = TimeZoneInformation{};
    size_t i = 0;
    std::string stdName, dstName;
    long stdOffset = 0;
    if (!parseName(s, i, stdName) || !parseClock(s, i, stdOffset, true)) return false;
    putName(out.standardName, stdName);
    // POSIX offsets count west as positive, the same sense as bias, so no sign change is needed.
    out.bias = static_cast<int32_t>(stdOffset / 60);
    if (i == s.size()) return true;  // no daylight saving: month 0 in both rules
    if (!parseName(s, i, dstName)) return false;
    // Daylight time is one hour ahead of standard unless the text gives its own offset.
    long dstOffset = stdOffset - 3600;
    if (i < s.size() && s[i] != ',' && !parseClock(s, i, dstOffset, true)) return false;
    // The start of daylight time comes first in the text, and leftover characters make the whole
    // rule invalid.
    if (!parseRule(s, i, out.daylightDate) || !parseRule(s, i, out.standardDate) || i != s.size()) return false;
    putName(out.daylightName, dstName);
    out.daylightBias = static_cast<int32_t>((dstOffset - stdOffset) / 60);
    return true;
}

namespace {
int64_t be64(const std::string& b, size_t at) {
    return static_cast<int64_t>((static_cast<uint64_t>(be32(b, at)) << 32) | be32(b, at + 4));
}

// Days since 1970-01-01 of a civil date.
int64_t daysFromCivil(int64_t y, int64_t m, int64_t d) {
    y -= m <= 2 ? 1 : 0;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

struct Change {
    unsigned month = 0, week = 0, weekday = 0;
    long secs = 7200;  // local time of day, may lie outside 0..24 h
};

// ",Mm.w.d[/time]", keeping the time as given.
bool parseChange(const std::string& s, size_t& i, Change& c) {
    size_t at = i;
    SystemTime ignored;
    if (!parseRule(s, i, ignored)) return false;
    size_t slash = s.find('/', at);
    c.month = ignored.month;
    c.week = ignored.day;
    c.weekday = ignored.dayOfWeek;
    c.secs = 7200;
    // The slash must lie before i: in ",M3.2.0,M11.1.0/3" the one found belongs to the second
    // rule, so the first keeps 02:00.
    if (slash != std::string::npos && slash < i) {
        size_t k = slash + 1;
        parseClock(s, k, c.secs, true);
    }
    return true;
}

// Seconds since 1970 (UTC) at which the change happens in that year; offset is
// the UTC offset in force just before it.
int64_t changeAt(const Change& c, int64_t year, long offset) {
    static const unsigned monthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    unsigned last = monthDays[c.month - 1] + (c.month == 2 && leap ? 1 : 0);
    int64_t first = daysFromCivil(year, c.month, 1);
    int64_t firstWeekday = ((first % 7) + 11) % 7;  // 1970-01-01 was a Thursday (4)
    // First matching weekday, then whole weeks. For M3.2.0 in 2024, 1 March is a Friday (5): 1 + 2
    // + 7 = the 10th.
    int64_t day = 1 + (c.weekday + 7 - firstWeekday) % 7 + 7 * (c.week - 1);
    while (day > last) day -= 7;
    // At offset -18000, 02:00 local on that day becomes 07:00 UTC. The unfolded secs may carry the
    // result into a neighbouring day.
    return (first + day - 1) * 86400 + c.secs - offset;
}

// The footer rule at an instant; false for a rule this reader does not know.
bool ruleOffsetAt(const std::string& s, int64_t t, long& utcOffset, bool& daylight) {
    size_t i = 0;
    std::string stdName, dstName;
    long stdWest = 0;
    if (!parseName(s, i, stdName) || !parseClock(s, i, stdWest, true)) return false;
    daylight = false;
    // The text counts west as positive while utcOffset counts east, hence the sign change.
    utcOffset = -stdWest;
    if (i == s.size()) return true;
    long dstWest = stdWest - 3600;
    Change start, end;
    if (!parseName(s, i, dstName)) return false;
    if (i < s.size() && s[i] != ',' && !parseClock(s, i, dstWest, true)) return false;
    if (!parseChange(s, i, start) || !parseChange(s, i, end) || i != s.size()) return false;
    // The year need not be exact: a northern rule is tried in the neighbours too,
    // and a southern one is in force on both sides of the new year.
    int64_t year = 1970 + (t - stdWest) / 31556952;
    bool in = false;
    // Each change is timed with the offset in force before it: standard for the start, daylight
    // for the end. A start later than the end, such as October to April, means daylight time spans
    // the new year.
    if (changeAt(start, year, -stdWest) < changeAt(end, year, -dstWest)) {
        for (int64_t y = year - 1; y <= year + 1; ++y)
            in = in || (t >= changeAt(start, y, -stdWest) && t < changeAt(end, y, -dstWest));
    } else {
        in = t >= changeAt(start, year, -stdWest) || t < changeAt(end, year, -dstWest);
    }
    daylight = in;
    utcOffset = in ? -dstWest : -stdWest;
    return true;
}
}  // namespace

// Looks up the UTC offset at t. Instants from the last transition on follow the footer rule if it
// can be used, earlier ones the transition table. The 8-byte block is preferred when the version
// allows it and its size is not 0.
bool zoneOffsetAt(const std::string& b, int64_t t, long& utcOffset, bool& daylight) {
    if (b.size() < 44 || b.compare(0, 4, "TZif") != 0) return false;
    uint64_t v1 = blockSize(b, 0, 4);
    if (b.size() < 44 + v1) return false;
    size_t at = 0;
    unsigned timeSize = 4;
    if (b[4] >= '2' && blockSize(b, static_cast<size_t>(44 + v1), 8) != 0) {
        at = static_cast<size_t>(44 + v1);
        timeSize = 8;
    }
    uint64_t timecnt = be32(b, at + 32), typecnt = be32(b, at + 36);
    uint64_t size = blockSize(b, at, timeSize);
    if (typecnt == 0 || b.size() < at + 44 + size) return false;
    // The block holds the times, then one type index byte per transition, then the 6-byte type
    // records.
    size_t times = at + 44, types = times + timecnt * timeSize, infos = types + timecnt;
    auto transition = [&](uint64_t k) {
        return timeSize == 8 ? be64(b, times + k * 8) : static_cast<int64_t>(static_cast<int32_t>(be32(b, times + k * 4)));
    };
    auto useType = [&](uint64_t type) {
        // The index comes from the file, so it is checked before it leads to a read.
        if (type >= typecnt) return false;
        size_t info = infos + type * 6;
        // Bytes 0 to 3 of a type hold the signed offset in seconds, so the cast restores negative
        // values; byte 4 is the daylight flag.
        utcOffset = static_cast<int32_t>(be32(b, info));
        daylight = b[info + 4] != 0;
        return true;
    };
    std::string rule;
    bool haveRule = timeSize == 8 && tzifFooter(b, rule);
    if (timecnt == 0 || t >= transition(timecnt - 1)) {
        if (haveRule && ruleOffsetAt(rule, t, utcOffset, daylight)) return true;
        if (timecnt == 0) return useType(0);
        // Without a usable rule the last transition's type stays in force.
        return useType(static_cast<unsigned char>(b[types + timecnt - 1]));
    }
    // No transition has happened yet, so the first type applies.
    if (t < transition(0)) return useType(0);
    uint64_t lo = 0, hi = timecnt - 1;  // transition(lo) <= t < transition(hi)
    // Halves the span until lo is the last transition at or before t. The two returns above
    // guarantee at least two transitions here.
    while (hi - lo > 1) {
        uint64_t mid = lo + (hi - lo) / 2;
        if (transition(mid) <= t) lo = mid;
        else hi = mid;
    }
    return useType(static_cast<unsigned char>(b[types + lo]));
}

bool sameZoneRule(const TimeZoneInformation& a, const TimeZoneInformation& b) {
    // The packed record has no padding, so every byte compared is data; names match only if the
    // units after their terminators match too, which putName ensures by zeroing.
    return std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace pendulark
