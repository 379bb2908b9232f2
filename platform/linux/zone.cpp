// LinuxPlatform's time zone: /etc/localtime and the zone database, never the
// process's TZ (a terminal's or a script's own); set through timedatectl or by
// relinking. The zone file readers of platform/tzif.h live here too.
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.h"
#include "platform/linux/linux_platform.h"
#include "platform/tzif.h"

namespace pendulark {

namespace {
uint32_t be32(const std::string& b, size_t at) {
    return (static_cast<uint32_t>(static_cast<unsigned char>(b[at])) << 24) |
           (static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 16) |
           (static_cast<uint32_t>(static_cast<unsigned char>(b[at + 2])) << 8) |
           static_cast<uint32_t>(static_cast<unsigned char>(b[at + 3]));
}

// Size of one data block after its 44-byte header, or 0 when the header is damaged.
uint64_t blockSize(const std::string& b, size_t at, unsigned timeSize) {
    if (b.size() < at + 44 || b.compare(at, 4, "TZif") != 0) return 0;
    uint64_t isutcnt = be32(b, at + 20), isstdcnt = be32(b, at + 24), leapcnt = be32(b, at + 28);
    uint64_t timecnt = be32(b, at + 32), typecnt = be32(b, at + 36), charcnt = be32(b, at + 40);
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
    if (parts[0] > 167 || parts[1] > 59 || parts[2] > 59) return false;
    secs = sign * (parts[0] * 3600 + parts[1] * 60 + parts[2]);
    return true;
}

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
    long secs = 7200;
    if (i < s.size() && s[i] == '/') {
        ++i;
        if (!parseClock(s, i, secs, true)) return false;
    }
    long inDay = ((secs % 86400) + 86400) % 86400;
    out = SystemTime{};
    out.month = static_cast<uint16_t>(v[0]);
    out.day = static_cast<uint16_t>(v[1]);
    out.dayOfWeek = static_cast<uint16_t>(v[2]);
    out.hour = static_cast<uint16_t>(inDay / 3600);
    out.minute = static_cast<uint16_t>(inDay / 60 % 60);
    out.second = static_cast<uint16_t>(inDay % 60);
    return true;
}

void putName(char16_t* field, const std::string& name) {
    std::memset(field, 0, 32 * sizeof(char16_t));
    for (size_t k = 0; k < name.size() && k < 31; ++k) field[k] = static_cast<unsigned char>(name[k]);
}
}  // namespace

bool tzifFooter(const std::string& b, std::string& rule) {
    if (b.size() < 44 || b.compare(0, 4, "TZif") != 0) return false;
    char version = b[4];
    if (version != '2' && version != '3' && version != '4') return false;
    uint64_t v1 = blockSize(b, 0, 4);
    if (b.size() < 44 + v1) return false;
    size_t at = static_cast<size_t>(44 + v1);
    uint64_t v2 = blockSize(b, at, 8);
    if (v2 == 0 && b.size() < at + 44) return false;
    uint64_t footerAt = at + 44 + v2;
    if (b.size() < footerAt + 2 || b[static_cast<size_t>(footerAt)] != '\n') return false;
    size_t end = b.find('\n', static_cast<size_t>(footerAt) + 1);
    if (end == std::string::npos) return false;
    rule = b.substr(static_cast<size_t>(footerAt) + 1, end - static_cast<size_t>(footerAt) - 1);
    return !rule.empty();
}

bool parsePosixRule(const std::string& s, TimeZoneInformation& out) {
    out = TimeZoneInformation{};
    size_t i = 0;
    std::string stdName, dstName;
    long stdOffset = 0;
    if (!parseName(s, i, stdName) || !parseClock(s, i, stdOffset, true)) return false;
    putName(out.standardName, stdName);
    out.bias = static_cast<int32_t>(stdOffset / 60);
    if (i == s.size()) return true;  // no daylight saving: month 0 in both rules
    if (!parseName(s, i, dstName)) return false;
    long dstOffset = stdOffset - 3600;
    if (i < s.size() && s[i] != ',' && !parseClock(s, i, dstOffset, true)) return false;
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
    int64_t day = 1 + (c.weekday + 7 - firstWeekday) % 7 + 7 * (c.week - 1);
    while (day > last) day -= 7;
    return (first + day - 1) * 86400 + c.secs - offset;
}

// The footer rule at an instant; false for a rule this reader does not know.
bool ruleOffsetAt(const std::string& s, int64_t t, long& utcOffset, bool& daylight) {
    size_t i = 0;
    std::string stdName, dstName;
    long stdWest = 0;
    if (!parseName(s, i, stdName) || !parseClock(s, i, stdWest, true)) return false;
    daylight = false;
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
    size_t times = at + 44, types = times + timecnt * timeSize, infos = types + timecnt;
    auto transition = [&](uint64_t k) {
        return timeSize == 8 ? be64(b, times + k * 8) : static_cast<int64_t>(static_cast<int32_t>(be32(b, times + k * 4)));
    };
    auto useType = [&](uint64_t type) {
        if (type >= typecnt) return false;
        size_t info = infos + type * 6;
        utcOffset = static_cast<int32_t>(be32(b, info));
        daylight = b[info + 4] != 0;
        return true;
    };
    std::string rule;
    bool haveRule = timeSize == 8 && tzifFooter(b, rule);
    if (timecnt == 0 || t >= transition(timecnt - 1)) {
        if (haveRule && ruleOffsetAt(rule, t, utcOffset, daylight)) return true;
        if (timecnt == 0) return useType(0);
        return useType(static_cast<unsigned char>(b[types + timecnt - 1]));
    }
    if (t < transition(0)) return useType(0);
    uint64_t lo = 0, hi = timecnt - 1;  // transition(lo) <= t < transition(hi)
    while (hi - lo > 1) {
        uint64_t mid = lo + (hi - lo) / 2;
        if (transition(mid) <= t) lo = mid;
        else hi = mid;
    }
    return useType(static_cast<unsigned char>(b[types + lo]));
}

bool sameZoneRule(const TimeZoneInformation& a, const TimeZoneInformation& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

namespace {
bool readZoneFile(const std::string& path, TimeZoneInformation& tz) {
    std::string bytes, rule;
    if (readWholeFile(path, bytes, 1u << 20) != FileRead::Ok) return false;
    return tzifFooter(bytes, rule) && parsePosixRule(rule, tz);
}

bool validZoneName(const std::string& n) {
    if (n.empty() || n.size() > 200 || n[0] == '/' || n.find("..") != std::string::npos) return false;
    for (char c : n)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '/' || c == '_' || c == '-' || c == '+')) return false;
    return true;
}

// Files of the folder's top level that are not zones of their own: copies
// (posix/, right/), the rules zic falls back on, the link to the system's zone.
bool notAZoneName(const std::string& name) {
    for (const char* n : {"posix", "right", "posixrules", "localtime"})
        if (name == n) return true;
    return false;
}

// Every zone file name below the folder.
void listZones(const std::string& dir, const std::string& prefix, std::set<std::string>& out, int depth) {
    if (depth > 4) return;
    DIR* d = ::opendir((dir + prefix).c_str());
    if (!d) return;
    while (dirent* ent = ::readdir(d)) {
        std::string name = ent->d_name;
        if (name == "." || name == ".." || (prefix.empty() && notAZoneName(name))) continue;
        std::string rel = prefix + name;
        struct stat st;
        if (::stat((dir + rel).c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) listZones(dir, rel + "/", out, depth + 1);
        else if (S_ISREG(st.st_mode) && validZoneName(rel)) out.insert(rel);
    }
    ::closedir(d);
}
}  // namespace

namespace {
// The zone names of the database's own tables, in their order: zone1970.tab (one
// name for each region whose clocks have agreed since 1970) or, missing that, zone.tab.
// With the country codes of each.
std::vector<std::pair<std::string, std::string>> listedZones(const std::string& zoneinfoDir) {
    std::vector<std::pair<std::string, std::string>> out;
    std::string bytes;
    for (const char* table : {"zone1970.tab", "zone.tab"}) {
        if (readWholeFile(zoneinfoDir + table, bytes, 1u << 20) != FileRead::Ok) continue;
        forEachLfLine(bytes, [&](const std::string& line) {
            if (line.empty() || line[0] == '#') return;
            size_t a = line.find('\t'), b = a == std::string::npos ? a : line.find('\t', a + 1);
            if (b == std::string::npos) return;
            size_t c = line.find('\t', b + 1);
            std::string name = line.substr(b + 1, c == std::string::npos ? std::string::npos : c - b - 1);
            if (validZoneName(name)) out.emplace_back(line.substr(0, a), name);
        });
        if (!out.empty()) break;
    }
    return out;
}

// The territory of the user's locale ("de_DE.UTF-8" gives "DE"), or empty.
std::string localeCountry() {
    for (const char* var : {"LC_ALL", "LC_TIME", "LANG"}) {
        const char* v = ::getenv(var);
        if (!v || !*v) continue;
        std::string s = v;
        size_t u = s.find('_');
        if (u == std::string::npos || s.size() < u + 3) return std::string();
        std::string cc = s.substr(u + 1, 2);
        for (char c : cc)
            if (c < 'A' || c > 'Z') return std::string();
        return cc;
    }
    return std::string();
}

std::string zoneNamedBy(const std::string& timezonePath) {
    std::string bytes;
    if (readWholeFile(timezonePath, bytes, 256) != FileRead::Ok) return std::string();
    while (!bytes.empty() && (bytes.back() == '\n' || bytes.back() == ' ')) bytes.pop_back();
    return validZoneName(bytes) ? bytes : std::string();
}

// A Region/City name, not a legacy alias such as "CET" or one of "Etc/".
bool isCityName(const std::string& n) { return n.find('/') != std::string::npos && n.rfind("Etc/", 0) != 0; }

// Among the names that fit, the one a user would pick: the hints in their order
// (the name stored with the lock, the zone now in force, /etc/timezone), then the
// zone of the user's own country (the locale's territory, most populous first as the
// database lists them), then the first, alphabetically, of the database's listed
// zones, then any other city, and an alias or an "Etc/" entry only when nothing else fits.
std::string chooseZone(const std::set<std::string>& fitting, const std::vector<std::string>& hints,
                       const std::string& zoneinfoDir) {
    for (const std::string& h : hints)
        if (!h.empty() && fitting.count(h)) return h;
    auto listed = listedZones(zoneinfoDir);
    std::string country = localeCountry();
    if (!country.empty()) {
        for (auto& [codes, name] : listed) {
            size_t at = codes.find(country);
            bool ofCountry = at != std::string::npos && at % 3 == 0;
            if (ofCountry && fitting.count(name)) return name;
        }
    }
    std::set<std::string> listedNames;
    for (auto& entry : listed) listedNames.insert(entry.second);
    for (const std::string& n : fitting)
        if (listedNames.count(n)) return n;
    for (const std::string& n : fitting)
        if (isCityName(n)) return n;
    return fitting.empty() ? std::string() : *fitting.begin();
}

// The name of the zone file whose bytes are these (a copied /etc/localtime). The
// walk reads the whole database, so the last answer is kept for the next check.
std::string nameOfZoneBytes(const std::string& zoneinfoDir, const std::string& bytes, const std::string& hint) {
    static std::mutex m;
    static std::string lastKey, lastName;
    const std::string key = zoneinfoDir + '\0' + hint + '\0' + bytes;
    {
        std::lock_guard<std::mutex> g(m);
        if (key == lastKey) return lastName;
    }
    std::set<std::string> zones, same;
    listZones(zoneinfoDir, "", zones, 0);
    std::string other;
    for (const std::string& z : zones) {
        if (readWholeFile(zoneinfoDir + z, other, bytes.size() + 1) == FileRead::Ok && other == bytes) same.insert(z);
    }
    std::string name = chooseZone(same, {hint}, zoneinfoDir);
    std::lock_guard<std::mutex> g(m);
    lastKey = key;
    lastName = name;
    return name;
}
}  // namespace

bool LinuxPlatform::readTimeZone(TimeZoneInformation& out, std::string& dbName) {
    const std::string &localtimePath = paths.localtimePath, &zoneinfoDir = paths.zoneinfoDir;
    dbName.clear();
    if (!readZoneFile(localtimePath, out)) return false;
    char link[4096];
    ssize_t n = ::readlink(localtimePath.c_str(), link, sizeof link - 1);
    if (n > 0) {
        std::string target(link, static_cast<size_t>(n));
        size_t at = target.find("zoneinfo/");
        if (at != std::string::npos && validZoneName(target.substr(at + 9))) dbName = target.substr(at + 9);
    }
    if (dbName.empty()) {
        // A copy in place of the link: the database file with the same bytes names it.
        std::string bytes;
        if (readWholeFile(localtimePath, bytes, 1u << 20) == FileRead::Ok)
            dbName = nameOfZoneBytes(zoneinfoDir, bytes, zoneNamedBy(paths.timezonePath));
    }
    return true;
}

namespace {
// The system's zone file as it is now, read again only when it changed.
bool systemZoneBytes(const std::string& path, std::string& bytes) {
    static std::mutex m;
    static std::string lastPath, lastBytes;
    static struct stat last {};
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    std::lock_guard<std::mutex> g(m);
    if (path == lastPath && st.st_dev == last.st_dev && st.st_ino == last.st_ino && st.st_size == last.st_size &&
        st.st_mtim.tv_sec == last.st_mtim.tv_sec && st.st_mtim.tv_nsec == last.st_mtim.tv_nsec) {
        bytes = lastBytes;
        return true;
    }
    if (readWholeFile(path, bytes, 1u << 20) != FileRead::Ok) return false;
    lastPath = path;
    lastBytes = bytes;
    last = st;
    return true;
}
}  // namespace

bool LinuxPlatform::systemOffsetAt(FileTime utc, long& utcOffset, bool& daylight) {
    std::string bytes;
    if (utc < epoch1970Offset || !systemZoneBytes(paths.localtimePath, bytes)) return false;
    return zoneOffsetAt(bytes, static_cast<int64_t>((utc - epoch1970Offset) / unitsPerSecond), utcOffset, daylight);
}

bool LinuxPlatform::setTimeZone(const TimeZoneInformation& tz, const std::string& preferName) {
    const LinuxPaths& p = paths;
    const std::string& zoneinfoDir = p.zoneinfoDir;
    std::set<std::string> zones, fitting;
    listZones(zoneinfoDir, "", zones, 0);
    TimeZoneInformation candidate;
    for (const std::string& z : zones)
        if (readZoneFile(zoneinfoDir + z, candidate) && sameZoneRule(candidate, tz)) fitting.insert(z);
    TimeZoneInformation now;
    std::string current;
    if (!readTimeZone(now, current)) current.clear();
    std::string chosen = chooseZone(fitting, {preferName, current, zoneNamedBy(p.timezonePath)}, zoneinfoDir);
    if (chosen.empty()) return false;
    if (timedatectlUsable()) return runProgram({p.timedatectlPath, "set-timezone", chosen}) == 0;
    std::string tmp = p.localtimePath + ".pendulark-new";
    ::unlink(tmp.c_str());
    if (::symlink((zoneinfoDir + chosen).c_str(), tmp.c_str()) != 0) return false;
    if (::rename(tmp.c_str(), p.localtimePath.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    writeWholeFile(p.timezonePath, chosen + "\n", true);
    return true;
}

bool isZoneEntry(const std::string& dir, const std::string& name) {
    if (!validZoneName(name)) return false;
    std::set<std::string> zones;
    listZones(dir, "", zones, 0);
    if (!zones.count(name)) return false;
    // The tables, the leap-second lists and such beside the zones are no TZif files;
    // "Factory" is one, but its time is "-00", local time unknown.
    std::string bytes, rule;
    if (readWholeFile(dir + name, bytes, 1u << 20) != FileRead::Ok || bytes.compare(0, 4, "TZif") != 0) return false;
    return !tzifFooter(bytes, rule) || rule.rfind("<-00>", 0) != 0;
}

bool readZoneRecord(const std::string& path, TimeZoneInformation& tz) { return readZoneFile(path, tz); }

}  // namespace pendulark
