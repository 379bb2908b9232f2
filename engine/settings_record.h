// The settings record (500 bytes, little-endian, saved after "SYNC1400" as zIdod.dat).
//
// The load takes the bytes as they are and checks no range, so a damaged file can
// hold any value in any field. Code that picks from a table by a field never
// indexes with it directly: unknown values fall back as follows
//   autoSyncUnit/autoCheckUnit  other than 0 or 1 -> days (2)
//   offsetMultiplier            other than 0 or 1 -> hours (2)
//   protocol                    other than 0 or 1 -> Auto (2)
//   serverSource                other than 1 or 2 -> Use List (0)
//   offsetDirection             other than 0     -> Subtract (1)
//   windowsStartAction/programStartAction: other than 1 or 2 -> nothing
//   offsetAmount                above 99 -> 99
//   syncTimeoutSeconds          outside 5..99 -> the nearest bound (0 would never time out)
//   flags: any non-zero value counts as set
//   text fields: read up to their first zero byte, never past the field.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

#include "engine/states.h"
#include "timeproto/timezone_record.h"
#include "timeproto/timescale.h"

namespace pendulark {

#pragma pack(push, 4)
struct Settings {
    uint32_t serverIndex;          // 0x000, -1 when the list box was left empty
    uint32_t offsetDirection;      // 0x004
    uint32_t offsetAmount;         // 0x008
    uint8_t reserved0C[4];         // 0x00C
    uint32_t defaultServerOnly;    // 0x010
    uint32_t agreementEnabled;     // 0x014, was reserved: only 1 turns it on
    char manualServerA[32];        // 0x018
    char manualServerB[32];        // 0x038
    uint32_t trayEnabled;          // 0x058
    uint32_t averageEnabled;       // 0x05C
    uint32_t onTop;                // 0x060
    uint32_t autoSyncEnabled;      // 0x064
    uint32_t autoSyncCount;        // 0x068
    uint32_t autoSyncUnit;         // 0x06C
    uint8_t reserved70[4];         // 0x070
    uint32_t protocol;             // 0x074
    uint32_t serverSource;         // 0x078
    uint32_t timeServerEnabled;    // 0x07C
    uint32_t minorOnly;            // 0x080
    uint32_t startMinimised;       // 0x084
    uint32_t windowsStartAction;   // 0x088
    uint32_t syncTimeoutSeconds;   // 0x08C
    uint32_t rangeHighLow, rangeHighHigh;  // 0x090 FILETIME
    uint32_t rangeLowLow, rangeLowHigh;    // 0x098 FILETIME
    uint32_t resident;             // 0x0A0
    uint32_t rangeAutoReset;       // 0x0A4
    uint32_t rangeEnabled;         // 0x0A8
    uint32_t programStartAction;   // 0x0AC
    TimeZoneInformation lockedTimeZone;  // 0x0B0
    uint32_t lockTimeZone;         // 0x15C
    uint32_t noLog;                // 0x160
    uint32_t logSyncs;             // 0x164
    uint32_t logChecks;            // 0x168
    uint32_t logErrors;            // 0x16C
    uint32_t logServer;            // 0x170
    uint32_t logOldTime;           // 0x174
    uint32_t logResponse;          // 0x178
    uint32_t logCorrection;        // 0x17C
    uint32_t autoCheckEnabled;     // 0x180
    uint32_t autoCheckCount;       // 0x184
    uint32_t autoCheckUnit;        // 0x188
    uint32_t offsetMultiplier;     // 0x18C
    uint8_t reserved190[20];       // 0x190
    uint8_t runtimeArea[80];       // 0x1A4: force868, abortRequested, serverClock, zoneDisplayText
};
#pragma pack(pop)

static_assert(sizeof(Settings) == 500);
static_assert(std::is_trivially_copyable_v<Settings>);
static_assert(offsetof(Settings, offsetDirection) == 0x004);
static_assert(offsetof(Settings, offsetAmount) == 0x008);
static_assert(offsetof(Settings, defaultServerOnly) == 0x010);
static_assert(offsetof(Settings, agreementEnabled) == 0x014);
static_assert(offsetof(Settings, manualServerA) == 0x018);
static_assert(offsetof(Settings, manualServerB) == 0x038);
static_assert(offsetof(Settings, trayEnabled) == 0x058);
static_assert(offsetof(Settings, averageEnabled) == 0x05C);
static_assert(offsetof(Settings, onTop) == 0x060);
static_assert(offsetof(Settings, autoSyncEnabled) == 0x064);
static_assert(offsetof(Settings, autoSyncCount) == 0x068);
static_assert(offsetof(Settings, autoSyncUnit) == 0x06C);
static_assert(offsetof(Settings, protocol) == 0x074);
static_assert(offsetof(Settings, serverSource) == 0x078);
static_assert(offsetof(Settings, timeServerEnabled) == 0x07C);
static_assert(offsetof(Settings, minorOnly) == 0x080);
static_assert(offsetof(Settings, startMinimised) == 0x084);
static_assert(offsetof(Settings, windowsStartAction) == 0x088);
static_assert(offsetof(Settings, syncTimeoutSeconds) == 0x08C);
static_assert(offsetof(Settings, rangeHighLow) == 0x090);
static_assert(offsetof(Settings, rangeLowLow) == 0x098);
static_assert(offsetof(Settings, resident) == 0x0A0);
static_assert(offsetof(Settings, rangeAutoReset) == 0x0A4);
static_assert(offsetof(Settings, rangeEnabled) == 0x0A8);
static_assert(offsetof(Settings, programStartAction) == 0x0AC);
static_assert(offsetof(Settings, lockedTimeZone) == 0x0B0);
static_assert(offsetof(Settings, lockTimeZone) == 0x15C);
static_assert(offsetof(Settings, noLog) == 0x160);
static_assert(offsetof(Settings, logSyncs) == 0x164);
static_assert(offsetof(Settings, logChecks) == 0x168);
static_assert(offsetof(Settings, logErrors) == 0x16C);
static_assert(offsetof(Settings, logServer) == 0x170);
static_assert(offsetof(Settings, logOldTime) == 0x174);
static_assert(offsetof(Settings, logResponse) == 0x178);
static_assert(offsetof(Settings, logCorrection) == 0x17C);
static_assert(offsetof(Settings, autoCheckEnabled) == 0x180);
static_assert(offsetof(Settings, autoCheckCount) == 0x184);
static_assert(offsetof(Settings, autoCheckUnit) == 0x188);
static_assert(offsetof(Settings, offsetMultiplier) == 0x18C);
static_assert(offsetof(Settings, reserved190) == 0x190);
static_assert(offsetof(Settings, runtimeArea) == 0x1A4);

// Sharing the record between threads. Every field that another thread may write is
// read with sget and written with sset (one 32-bit word, atomic). Fields of several
// words (texts, the zone record, the date range) go through the helpers below,
// which move them a byte (or a word) at a time, atomically: no data race, and a
// reader that meets a writer half-way may see a mix for that one use only.
template <class T>
T sget(const T& field) {
    static_assert(std::is_trivially_copyable_v<T> && sizeof(T) <= 8);
    return std::atomic_ref<T>(const_cast<T&>(field)).load();
}
template <class T>
void sset(T& field, T v) {
    static_assert(std::is_trivially_copyable_v<T> && sizeof(T) <= 8);
    std::atomic_ref<T>(field).store(v);
}
// A field of any size, byte by byte.
template <class T>
T sgetWhole(const T& field) {
    static_assert(std::is_trivially_copyable_v<T>);
    T out;
    auto* from = reinterpret_cast<unsigned char*>(const_cast<T*>(&field));
    auto* to = reinterpret_cast<unsigned char*>(&out);
    for (size_t i = 0; i < sizeof(T); ++i) to[i] = std::atomic_ref<unsigned char>(from[i]).load();
    return out;
}
template <class T>
void ssetWhole(T& field, const T& v) {
    static_assert(std::is_trivially_copyable_v<T>);
    auto* to = reinterpret_cast<unsigned char*>(&field);
    auto* from = reinterpret_cast<const unsigned char*>(&v);
    for (size_t i = 0; i < sizeof(T); ++i) std::atomic_ref<unsigned char>(to[i]).store(from[i]);
}
// A copy of the whole record (for a save), safe while other threads write fields.
inline Settings settingsSnapshot(const Settings& s) { return sgetWhole(s); }

// Field readers that tolerate any stored value (see the table above).
// (All of them read and write through sget/sset.)
inline FileTime rangeLow(const Settings& s) { return makeFileTime(sget(s.rangeLowLow), sget(s.rangeLowHigh)); }
inline FileTime rangeHigh(const Settings& s) { return makeFileTime(sget(s.rangeHighLow), sget(s.rangeHighHigh)); }
inline void setRangeLow(Settings& s, FileTime f) {
    sset(s.rangeLowLow, lowerWord(f));
    sset(s.rangeLowHigh, upperWord(f));
}
inline void setRangeHigh(Settings& s, FileTime f) {
    sset(s.rangeHighLow, lowerWord(f));
    sset(s.rangeHighHigh, upperWord(f));
}
inline uint32_t offsetAmountOf(const Settings& s) {
    uint32_t v = sget(s.offsetAmount);
    return v > 99 ? 99 : v;
}
inline uint32_t syncTimeoutOf(const Settings& s) {
    uint32_t v = sget(s.syncTimeoutSeconds);
    return v < 5 ? 5 : v > 99 ? 99 : v;
}
// serverSource and protocol with the fallbacks of the table above.
inline ServerSource serverSourceOf(const Settings& s) {
    uint32_t v = sget(s.serverSource);
    return v == sourceManualA || v == sourceManualB ? static_cast<ServerSource>(v) : sourceList;
}
inline Protocol protocolOf(const Settings& s) {
    uint32_t v = sget(s.protocol);
    return v == protocolTime || v == protocolSntp ? static_cast<Protocol>(v) : protocolAuto;
}
// A text field up to its first zero byte, never past the field; byte-wise atomic.
std::string fieldText(const char* field, size_t size);
void setFieldText(char* field, size_t size, const std::string& text);


}  // namespace pendulark
