/*
 * Turns the settings record into a file and back, supplies its defaults, and keeps the service's
 * copy and the log-in entry in step with it. A load checks the header, copies the record over and
 * passes its runtime area on to the engine's live values; a save gathers those values again before
 * the record is copied out. A file that is missing or has an unusable header gives the defaults.
 * Saving replaces the file by a rename, so a reader finds either the old or the new record.
 */
#include "config/settings.h"

#include <cstring>
#include <algorithm>

#include "engine/engine.h"
#include "platform/files.h"
#include "config/serverlist.h"

namespace pendulark {

// Two of NIST's RFC-868 servers (time-a-g and time-b-g.nist.gov).
static constexpr char defaultManualA[] = "129.6.15.28";
static constexpr char defaultManualB[] = "129.6.15.29";

std::string settingsFileBytes(const Settings& s) {
    std::string out(settingsMagic, 8);
    const Settings copy = settingsSnapshot(s);  // other threads may write fields meanwhile
    out.append(reinterpret_cast<const char*>(&copy), sizeof copy);
    return out;
}

void resetDateRange(Engine& e) {
    // Only the upper word moves; the lower one is kept. 6119 units of about 429.5 s are some 30.4
    // days, and 73426 units are some 365 days.
    FileTime now = e.platform->localTime();
    setRangeLow(e.settings, makeFileTime(lowerWord(now), upperWord(now) - monthBackUnits));
    setRangeHigh(e.settings, makeFileTime(lowerWord(now), upperWord(now) + yearAheadUnits));
}

// Sets field by field through sset, because other threads may read the record meanwhile. The
// record is not cleared first: runtimeArea is not set here and keeps its bytes.
void setDefaultSettings(Engine& e) {
    Settings& s = e.settings;
    sset(s.serverIndex, 0u);
    sset(s.offsetDirection, 0u);
    sset(s.offsetAmount, 0u);
    sset(s.defaultServerOnly, 0u);
    sset(s.agreementEnabled, 0u);
    setFieldText(s.manualServerA, sizeof s.manualServerA, defaultManualA);
    setFieldText(s.manualServerB, sizeof s.manualServerB, defaultManualB);
    sset(s.trayEnabled, 1u);
    sset(s.averageEnabled, 0u);
    sset(s.onTop, 0u);
    sset(s.autoSyncEnabled, 0u);
    sset(s.autoSyncCount, 4u);
    sset(s.autoSyncUnit, 1u);
    sset<uint32_t>(s.protocol, protocolAuto);
    sset<uint32_t>(s.serverSource, sourceList);
    sset(s.timeServerEnabled, 0u);
    sset(s.minorOnly, 0u);
    sset(s.startMinimised, 0u);
    sset<uint32_t>(s.windowsStartAction, startNothing);
    sset(s.syncTimeoutSeconds, 15u);
    sset(s.resident, 0u);
    sset(s.rangeAutoReset, 1u);
    sset(s.rangeEnabled, 1u);
    sset<uint32_t>(s.programStartAction, startNothing);
    TimeZoneInformation tz;
    std::string name;
    // When the zone cannot be read, the locked zone becomes an empty record, and displayText keeps
    // its text if no name was delivered.
    ssetWhole(s.lockedTimeZone, e.platform->readTimeZone(tz, name) ? tz : TimeZoneInformation{});
    if (!name.empty()) e.zone.displayText.set(name);  // the zone's name goes with it
    sset(s.lockTimeZone, 0u);
    sset(s.noLog, 0u);
    sset(s.logSyncs, 1u);
    sset(s.logChecks, 0u);
    sset(s.logErrors, 1u);
    sset(s.logServer, 1u);
    sset(s.logOldTime, 0u);
    sset(s.logResponse, 1u);
    sset(s.logCorrection, 1u);
    sset(s.autoCheckEnabled, 0u);
    sset(s.autoCheckCount, 4u);
    sset(s.autoCheckUnit, 1u);
    resetDateRange(e);
    sset(s.offsetMultiplier, 1u);
}

namespace {
// The runtime values as an earlier run left them: each is set again before it is
// used, but a load then a save gives back the bytes that were read.
void adoptRuntimeArea(Engine& e) {
    // Layout of the area: force868 at 0, abortRequested at 4, serverClock at 8, the zone's text in
    // the 64 bytes from 16. fillRuntimeArea writes the same offsets, so both must change together.
    // memcpy is used because a byte array promises no alignment for wider types.
    const uint8_t* r = e.settings.runtimeArea;
    uint32_t f868, abortReq;
    uint64_t clock;
    std::memcpy(&f868, r, 4);
    std::memcpy(&abortReq, r + 4, 4);
    std::memcpy(&clock, r + 8, 8);
    e.op.force868 = f868;
    e.op.abortRequested = abortReq;
    e.monitor.serverClock = clock;
    e.zone.displayText.set(fieldText(reinterpret_cast<const char*>(r + 16), 64));
}

void fillRuntimeArea(Engine& e) {
    uint8_t* r = e.settings.runtimeArea;
    uint32_t f868 = e.op.force868.load(), abortReq = e.op.abortRequested.load();
    uint64_t clock = e.monitor.serverClock.load();
    std::memcpy(r, &f868, 4);
    std::memcpy(r + 4, &abortReq, 4);
    std::memcpy(r + 8, &clock, 8);
    std::string zone = e.zone.displayText.get();
    if (zone == fieldText(reinterpret_cast<const char*>(r + 16), 64)) return;  // as read, bytes after the text too
    // Clearing first keeps the end of a longer old name from showing after a shorter new one. A
    // name of 64 bytes or more fills the field without a closing zero.
    std::memset(r + 16, 0, 64);
    std::memcpy(r + 16, zone.data(), std::min<size_t>(zone.size(), 64));
}
}  // namespace

int readSettingsFile(Engine& e, const std::string& path) {
    std::string bytes;
    // Reading stops at the size of a full file, so bytes after the record are ignored.
    if (readWholeFile(path, bytes, settingsFileSize) != FileRead::Ok) {
        setDefaultSettings(e);
        return -1;
    }
    bool good = bytes.size() >= 8 && bytes.compare(0, 5, "SYNC1") == 0;
    int version = -1;
    if (good) {
        for (int i = 5; i < 8; ++i) {
            unsigned char c = static_cast<unsigned char>(bytes[static_cast<size_t>(i)]);
            if (c < '0' || c > '9') good = false;
        }
        // The three digits after "SYNC1" are the version: "SYNC1400" gives 4 * 100 + 0 * 10 + 0 =
        // 400.
        if (good) version = (bytes[5] - '0') * 100 + (bytes[6] - '0') * 10 + (bytes[7] - '0');
    }
    if (!good || version < 300) {
        setDefaultSettings(e);
        return -1;
    }
    // The record is zeroed first, so fields that a shorter file does not reach are 0. A file of
    // 308 bytes, for example, fills the first 300 bytes of the record.
    e.settings = Settings{};
    std::memcpy(&e.settings, bytes.data() + 8, std::min(bytes.size() - 8, sizeof e.settings));
    // For version 300 the date range and the multiplier are not taken from the file. This has to
    // follow the copy, which would otherwise overwrite them.
    if (version == 300) {
        resetDateRange(e);
        e.settings.offsetMultiplier = 1;
    }
    adoptRuntimeArea(e);
    return version;
}

void loadSettings(Engine& e) {
    readSettingsFile(e, e.dataDir + settingsFileName);
    ensureServerListFile(e);
}

bool writeSettingsFile(Engine& e, const std::string& directory) {
    // What killed writers of the other data files left goes with each save too.
    for (const char* name : {"Strings.txt", serverListFileName, "dLog.txt"}) removeStaleTemporaries(directory + name);
    // Must come before settingsFileBytes, which copies the record with its runtime area as it
    // stands then.
    fillRuntimeArea(e);
    return writeWholeFile(directory + settingsFileName, settingsFileBytes(e.settings), true);
}

namespace {
std::string vendorFolderIn(const std::string& configDir) { return Platform::joinPath(configDir, "Brindlex"); }
}  // namespace

std::string dataFolderIn(const std::string& configDir) {
    return Platform::asFolder(Platform::joinPath(vendorFolderIn(configDir), "Pendulark"));
}

std::string makeDataFolder(const std::string& configDir) {
    // mkdir makes one level at a time, so the folders are made from the outside in.
    makeDirectory(configDir);
    makeDirectory(vendorFolderIn(configDir));
    makeDirectory(Platform::joinPath(vendorFolderIn(configDir), "Pendulark"));
    return dataFolderIn(configDir);
}

std::string serviceDataDir(const Engine& e) { return dataFolderIn(e.platform->serviceSettingsDir()); }

void writeAutostartEntry(Engine& e) {
    const uint32_t action = e.settings.windowsStartAction;
    e.platform->setStartAtLogin(action == 1   ? Platform::StartAtLogin::window
                                : action == 2 ? Platform::StartAtLogin::correctOnce
                                              : Platform::StartAtLogin::nothing);
}

// A process hosted as the service writes nothing here. Elsewhere the user's file is written first,
// then a second copy for an installed service, and the log-in entry last. A failed write does not
// stop the later steps.
void saveSettings(Engine& e) {
    if (e.service.hosted.load()) return;
    writeSettingsFile(e, e.dataDir);
    if (e.service.installed.load()) {
        writeSettingsFile(e, makeDataFolder(e.platform->serviceSettingsDir()));
    }
    writeAutostartEntry(e);
}

}  // namespace pendulark
