// LinuxPlatform's time zone: /etc/localtime and the zone database, never the
// process's TZ (a terminal's or a script's own); set through timedatectl or by
// relinking. The zone database is a folder of TZif files (timeproto/tzif.h reads them).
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
#include "timeproto/tzif.h"

namespace pendulark {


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

namespace {
// A zone the setter may be given: a zone file of the walk of the zoneinfo folder,
// not a table, a list of leap seconds, the zic rules, or Factory's unknown time.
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

}  // namespace

std::vector<std::string> LinuxPlatform::zoneNames() {
    std::set<std::string> all;
    listZones(paths.zoneinfoDir, "", all, 0);
    std::vector<std::string> names;
    for (const std::string& n : all)
        if (isZoneEntry(paths.zoneinfoDir, n)) names.push_back(n);
    return names;
}

Platform::ZoneLookup LinuxPlatform::zoneRecord(const std::string& name, TimeZoneInformation& out) {
    if (!isZoneEntry(paths.zoneinfoDir, name)) return ZoneLookup::unknown;
    return readZoneFile(paths.zoneinfoDir + name, out) ? ZoneLookup::found : ZoneLookup::noRule;
}

}  // namespace pendulark
