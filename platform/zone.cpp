// The time zone: read from TZ or /etc/localtime, set through timedatectl or by relinking.
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <functional>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "config/files.h"
#include "platform/platform.h"
#include "platform/tzif.h"

namespace pendulark {

namespace {
// Joins four bytes, highest first. Each passes through unsigned char, since a negative plain char
// would sign-extend and fill the higher bits. The caller must have checked that at + 4 bytes
// exist, as blockSize does for the whole header.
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
    // A transition takes its time plus a one-byte type index, a type 6 bytes, a leap second its
    // time plus 4. With 8-byte times, 2 transitions, 2 types and 8 name characters that is 16 + 2
    // + 12 + 8 = 38. The 64-bit sums cannot overflow from 32-bit counts.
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
    // Parts left out stay 0, so "5:30" gives 5 * 3600 + 30 * 60 = 19800.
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
    // Rule times may run to 167 hours either way in newer zone files, so the limit is not 24.
    if (parts[0] > 167 || parts[1] > 59 || parts[2] > 59) return false;
    secs = sign * (parts[0] * 3600 + parts[1] * 60 + parts[2]);
    return true;
}

// Reads either a quoted name, where "<+03>-3" gives "+03" and leaves i on the "-", or plain
// letters, which end at the first digit or sign. The upper limit of 31 leaves room for the closing
// zero in putName's 32 units.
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
    // Week 5 stands for the last such weekday of the month, and weekday 0 is Sunday.
    if (v[0] < 1 || v[0] > 12 || v[1] < 1 || v[1] > 5 || v[2] > 6) return false;
    // A rule without "/time" switches at 02:00:00.
    long secs = 7200;
    if (i < s.size() && s[i] == '/') {
        ++i;
        if (!parseClock(s, i, secs, true)) return false;
    }
    // The remainder keeps the sign in C++, so adding a day and taking it again brings the value
    // into 0 to 86399 for the unsigned fields: -3600 becomes 82800, hour 23.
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

// Clears the whole field first, because sameZoneRule compares the bytes behind the name too. At
// most 31 characters are copied, so the last unit stays zero.
void putName(char16_t* field, const std::string& name) {
    std::memset(field, 0, 32 * sizeof(char16_t));
    for (size_t k = 0; k < name.size() && k < 31; ++k) field[k] = static_cast<unsigned char>(name[k]);
}
}  // namespace

// Steps over the first header and its block with 4-byte times, then over the second header and its
// block with 8-byte times, to the rule that stands between two newlines. A version 1 file has
// neither the second block nor the footer. An empty footer also gives false, as it holds no rule
// to parse.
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

// Reads for example "CET-1CEST,M3.5.0,M10.5.0/3": bias -60, daylightBias -60, daylight time from
// the last Sunday of March at 02:00 to the last Sunday of October at 03:00. The offset counts
// positive west of Greenwich, as bias does, so its sign is kept. On false, out may be partly
// filled.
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
    // Without an offset of its own, daylight time is one hour ahead, which is 3600 less in this
    // sign: -3600 becomes -7200.
    long dstOffset = stdOffset - 3600;
    if (i < s.size() && s[i] != ',' && !parseClock(s, i, dstOffset, true)) return false;
    // The rule text names the start of daylight time first, then its end. A daylight name without
    // both rules, such as "EST5EDT", is refused, and so is trailing text.
    if (!parseRule(s, i, out.daylightDate) || !parseRule(s, i, out.standardDate) || i != s.size()) return false;
    putName(out.daylightName, dstName);
    out.daylightBias = static_cast<int32_t>((dstOffset - stdOffset) / 60);
    return true;
}

// Compares the names as well as offsets and dates, so two zones with equal times but other
// abbreviations differ.
bool sameZoneRule(const TimeZoneInformation& a, const TimeZoneInformation& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

namespace {
// Only the footer rule counts, the one for times after the file's last listed transition; past
// changes are not read.
bool readZoneFile(const std::string& path, TimeZoneInformation& tz) {
    std::string bytes, rule;
    if (readWholeFile(path, bytes, 1u << 20) != FileRead::Ok) return false;
    return tzifFooter(bytes, rule) && parsePosixRule(rule, tz);
}

// Names are appended to a folder path, so a leading "/" and ".." are refused. A dot fails the
// character test, which also keeps tables such as zone.tab out of listZones.
bool validZoneName(const std::string& n) {
    if (n.empty() || n.size() > 200 || n[0] == '/' || n.find("..") != std::string::npos) return false;
    for (char c : n)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '/' || c == '_' || c == '-' || c == '+')) return false;
    return true;
}

// Every zone file name below the folder (posix/ and right/ are copies).
void listZones(const std::string& dir, const std::string& prefix, std::set<std::string>& out, int depth) {
    // stat follows links, so a link to a parent folder would recurse without end; the depth stops
    // it. Paths are joined without a separator, so dir must end in "/".
    if (depth > 4) return;
    DIR* d = ::opendir((dir + prefix).c_str());
    if (!d) return;
    while (dirent* ent = ::readdir(d)) {
        std::string name = ent->d_name;
        if (name == "." || name == ".." || (prefix.empty() && (name == "posix" || name == "right"))) continue;
        std::string rel = prefix + name;
        struct stat st;
        if (::stat((dir + rel).c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) listZones(dir, rel + "/", out, depth + 1);
        else if (S_ISREG(st.st_mode) && validZoneName(rel)) out.insert(rel);
    }
    ::closedir(d);
}
}  // namespace

// A non-empty TZ decides alone: if it is neither a readable zone file nor a rule, the result is
// false and localtimePath is not tried. True with an empty dbName means that the rule is known but
// its name is not.
bool Platform::readTimeZone(TimeZoneInformation& out, std::string& dbName) {
    dbName.clear();
    const char* tzEnv = ::getenv("TZ");
    if (tzEnv && *tzEnv) {
        std::string tz = tzEnv[0] == ':' ? tzEnv + 1 : tzEnv;
        std::string path = (!tz.empty() && tz[0] == '/') ? tz : zoneinfoDir + tz;
        // A full rule holds commas and dots, fails the name test and goes straight to
        // parsePosixRule. "EST5" passes, so it is tried as a file first and then as a rule.
        if (!tz.empty() && tz[0] != '/' && !validZoneName(tz)) path.clear();
        if (!path.empty() && readZoneFile(path, out)) {
            dbName = tz[0] == '/' && tz.rfind(zoneinfoDir, 0) == 0 ? tz.substr(zoneinfoDir.size()) : tz;
            return true;
        }
        if (parsePosixRule(tz, out)) {
            dbName = tz;
            return true;
        }
        return false;
    }
    if (!readZoneFile(localtimePath, out)) return false;
    char link[4096];
    // readlink adds no closing zero, so the length it returns bounds the text. From
    // "../usr/share/zoneinfo/Europe/Berlin" the 9 characters of "zoneinfo/" and all before them
    // are dropped.
    ssize_t n = ::readlink(localtimePath.c_str(), link, sizeof link - 1);
    if (n > 0) {
        std::string target(link, static_cast<size_t>(n));
        size_t at = target.find("zoneinfo/");
        if (at != std::string::npos) dbName = target.substr(at + 9);
    }
    // When localtimePath is no link, or points elsewhere, the name comes from the text file.
    if (dbName.empty()) {
        std::string bytes;
        if (readWholeFile(timezonePath, bytes, 256) == FileRead::Ok) {
            while (!bytes.empty() && (bytes.back() == '\n' || bytes.back() == ' ')) bytes.pop_back();
            if (validZoneName(bytes)) dbName = bytes;
        }
    }
    return true;
}

int Platform::daylightNow() {
    FileTime now = systemTime();
    time_t secs = now > epoch1970Offset ? static_cast<time_t>((now - epoch1970Offset) / unitsPerSecond) : 0;
    ::tzset();
    tm t{};
    ::localtime_r(&secs, &t);
    // A negative tm_isdst means unknown and counts as no daylight time.
    return t.tm_isdst > 0 ? 1 : 0;
}

// Many zones share one rule, so preferName is tried first; otherwise the first match in the set's
// sorted order wins, which may name another place with the same rule.
bool Platform::setTimeZone(const TimeZoneInformation& tz, const std::string& preferName) {
    std::set<std::string> zones;
    listZones(zoneinfoDir, "", zones, 0);
    std::string chosen;
    TimeZoneInformation candidate;
    if (zones.count(preferName) && readZoneFile(zoneinfoDir + preferName, candidate) && sameZoneRule(candidate, tz))
        chosen = preferName;
    for (auto it = zones.begin(); chosen.empty() && it != zones.end(); ++it)
        if (readZoneFile(zoneinfoDir + *it, candidate) && sameZoneRule(candidate, tz)) chosen = *it;
    if (chosen.empty()) return false;
    struct stat st;
    // Where systemd runs, the exit code of timedatectl is final; a failure does not fall through
    // to relinking.
    if (::stat(systemdRunDir.c_str(), &st) == 0 && ::access(timedatectlPath.c_str(), X_OK) == 0)
        return runProgram({timedatectlPath, "set-timezone", chosen}) == 0;
    // The link is made under a temporary name and renamed over the old one, so readers find either
    // the old or the new zone at every moment. A leftover temporary link has to go first, or
    // symlink would fail.
    std::string tmp = localtimePath + ".pendulark-new";
    ::unlink(tmp.c_str());
    if (::symlink((zoneinfoDir + chosen).c_str(), tmp.c_str()) != 0) return false;
    if (::rename(tmp.c_str(), localtimePath.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    writeWholeFile(timezonePath, chosen + "\n", true);
    return true;
}

// Looks the name up in the listing instead of testing the path, so copies under posix/ and right/
// are not entries.
bool isZoneEntry(const std::string& dir, const std::string& name) {
    if (!validZoneName(name)) return false;
    std::set<std::string> zones;
    listZones(dir, "", zones, 0);
    return zones.count(name) != 0;
}

bool readZoneRecord(const std::string& path, TimeZoneInformation& tz) { return readZoneFile(path, tz); }

}  // namespace pendulark
