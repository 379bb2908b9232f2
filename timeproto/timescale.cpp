#include "timeproto/timescale.h"

#include <cmath>
#include <cstdint>

namespace pendulark {

namespace {
// Whole seconds since 1900 for a received 32-bit count, era included.
uint64_t eraSeconds(uint32_t count) {
    uint64_t s = count;
    if ((count & 0x80000000u) == 0) s += 0x100000000ULL;
    return s;
}
}  // namespace

FileTime fileTimeFromSeconds(uint32_t seconds) {
    return epoch1900Offset + eraSeconds(seconds) * unitsPerSecond;
}

uint32_t secondsFromFileTime(FileTime f) {
    return static_cast<uint32_t>((f - epoch1900Offset) / unitsPerSecond);
}

FileTime fileTimeFromNtp(uint32_t seconds, uint32_t fraction) {
    // Exact conversion of the 2^-32 s fraction, rounded to the nearest 100 ns.
    uint64_t frac = (static_cast<uint64_t>(fraction) * unitsPerSecond + 0x80000000ULL) >> 32;
    return epoch1900Offset + eraSeconds(seconds) * unitsPerSecond + frac;
}

namespace {
// An unsigned number of up to 128 bits, high and low words: enough for the sums
// of four 64-bit readings, scaled, in any compiler's standard C++.
struct Wide {
    uint64_t high = 0, low = 0;

    friend bool operator<(Wide a, Wide b) { return a.high != b.high ? a.high < b.high : a.low < b.low; }
    friend Wide operator+(Wide a, Wide b) {
        Wide r{a.high + b.high, a.low + b.low};
        if (r.low < a.low) ++r.high;
        return r;
    }
    friend Wide operator-(Wide a, Wide b) {  // a >= b
        Wide r{a.high - b.high, a.low - b.low};
        if (a.low < b.low) --r.high;
        return r;
    }
    Wide times(uint32_t k) const {  // no more than 96 bits in, as here
        const uint64_t lowLow = (low & 0xFFFFFFFFu) * k, lowHigh = (low >> 32) * k;
        Wide r{high * k + (lowHigh >> 32), lowLow};
        return r + Wide{0, lowHigh << 32};
    }
};

// A signed value as sign and magnitude.
struct Signed {
    bool negative = false;
    Wide magnitude;
};

// (T2 - T1) + (T3 - T4) = (T2 + T3) - (T1 + T4), exact whatever the four readings are.
Signed offsetSum(FileTime t1, FileTime t2, FileTime t3, FileTime t4) {
    const Wide gained = Wide{0, t2} + Wide{0, t3}, spent = Wide{0, t1} + Wide{0, t4};
    if (gained < spent) return {true, spent - gained};
    return {false, gained - spent};
}

// n / 2 rounded to the nearest integer, ties to even.
Signed halfToEven(Signed n) {
    const bool odd = (n.magnitude.low & 1) != 0;
    Wide q{n.magnitude.high >> 1, (n.magnitude.low >> 1) | (n.magnitude.high << 63)};  // towards zero
    if (odd && (q.low & 1) != 0) q = q + Wide{0, 1};
    return {n.negative, q};
}

// The value as an int64_t; false when it does not fit.
bool narrow(Signed v, int64_t& out) {
    constexpr uint64_t limit = uint64_t{1} << 63;  // INT64_MAX + 1, the magnitude of INT64_MIN
    if (v.magnitude.high != 0 || v.magnitude.low > limit || (!v.negative && v.magnitude.low == limit)) return false;
    if (!v.negative) out = static_cast<int64_t>(v.magnitude.low);
    else out = v.magnitude.low == limit ? INT64_MIN : -static_cast<int64_t>(v.magnitude.low);
    return true;
}
}  // namespace

bool sntpOffsetChecked(FileTime t1, FileTime t2, FileTime t3, FileTime t4, int64_t& out) {
    Signed sum = offsetSum(t1, t2, t3, t4);
    sum.magnitude = sum.magnitude.times(static_cast<uint32_t>(offsetScale));
    return narrow(halfToEven(sum), out);
}

bool offsetUnitsChecked(FileTime t1, FileTime t2, FileTime t3, FileTime t4, int64_t& out) {
    return narrow(halfToEven(offsetSum(t1, t2, t3, t4)), out);
}

int64_t sntpOffsetFrom(FileTime t1, FileTime t2, FileTime t3, FileTime t4) {
    int64_t v;
    if (sntpOffsetChecked(t1, t2, t3, t4, v)) return v;
    return offsetSum(t1, t2, t3, t4).negative ? INT64_MIN : INT64_MAX;
}

FileTime applySntpOffset(int64_t offset, FileTime now) {
    long double units = std::nearbyintl(static_cast<long double>(offset) / offsetScale);
    return now + static_cast<uint64_t>(static_cast<int64_t>(units));
}

bool isPlausibleClock(FileTime utcNow) {
    uint32_t w = upperWord(utcNow);
    return w >= plausibleLowWord && w <= plausibleHighWord;
}

bool inDateRange(uint32_t seconds, FileTime rangeLow, FileTime rangeHigh) {
    uint32_t f = upperWord(fileTimeFromSeconds(seconds));
    return !(f < upperWord(rangeLow) || f > upperWord(rangeHigh));
}

uint32_t intervalMs(uint32_t count, uint32_t unit) {
    switch (unit) {
        case 0: return count * 60000u;
        case 1: return count * 3600000u;
        default: return count * 86400000u;  // 2 and anything a damaged file holds
    }
}

double offsetSeconds(int64_t sntpOffset) {
    return static_cast<double>(static_cast<long double>(sntpOffset) /
                               (static_cast<long double>(offsetScale) * unitsPerSecond));
}

namespace {
// Days since 1601-01-01 to civil date (proleptic Gregorian).
void civilFromDays(int64_t z, int& y, unsigned& m, unsigned& d) {
    // Shift to days since 1970-01-01, then the standard algorithm.
    z -= 134774;
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t yy = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<int>(yy + (m <= 2));
}

int64_t daysFromCivil(int y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468 + 134774;
}
}  // namespace

SystemTime systemTimeFromFileTime(FileTime f) {
    SystemTime st;
    uint64_t ms = f / 10000;
    int64_t days = static_cast<int64_t>(ms / 86400000ULL);
    uint64_t rem = ms % 86400000ULL;
    int y;
    unsigned m, d;
    civilFromDays(days, y, m, d);
    st.year = static_cast<uint16_t>(y);
    st.month = static_cast<uint16_t>(m);
    st.day = static_cast<uint16_t>(d);
    st.dayOfWeek = static_cast<uint16_t>((days + 1) % 7);  // 1601-01-01 was a Monday
    st.hour = static_cast<uint16_t>(rem / 3600000);
    st.minute = static_cast<uint16_t>(rem / 60000 % 60);
    st.second = static_cast<uint16_t>(rem / 1000 % 60);
    st.milliseconds = static_cast<uint16_t>(rem % 1000);
    return st;
}

FileTime fileTimeFromSystemTime(const SystemTime& st) {
    int64_t days = daysFromCivil(st.year, st.month, st.day);
    uint64_t ms = static_cast<uint64_t>(days) * 86400000ULL + st.hour * 3600000ULL +
                  st.minute * 60000ULL + st.second * 1000ULL + st.milliseconds;
    return ms * 10000;
}

}  // namespace pendulark
