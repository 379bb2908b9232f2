/*
 * Keeps the saved time zone, the daylight phase and the displayed zone name in step with the
 * system, first putting the saved zone back if the lock is on and the bias has moved.
 */
#include "sync/zonelock.h"

#include "engine/engine.h"
#include "config/log.h"
#include "config/slots.h"

namespace pendulark {

std::string zoneName(const char16_t* field) {
    std::string out;
    for (int i = 0; i < 32 && field[i] != 0; ++i) out.push_back(field[i] < 256 ? static_cast<char>(field[i]) : '?');
    return out;
}

void restoreLockedZone(Engine& e) {
    TimeZoneInformation now;
    std::string name;
    if (!e.platform->readTimeZone(now, name)) return;
    const TimeZoneInformation locked = sgetWhole(e.settings.lockedTimeZone);
    // Only the bias is compared, so a zone with the same bias but other daylight rules counts as
    // unchanged.
    if (now.bias == locked.bias) return;
    if (!e.platform->setTimeZone(locked, e.zone.displayText.get())) return;
    if (sget(e.settings.logSyncs) && !sget(e.settings.noLog)) writeLogLine(e, e.text(slot::timeZoneRestored));
}

void checkTimeZone(Engine& e) {
    // Must come first: it needs the saved zone and displayText from the previous check, and the
    // steps below overwrite both.
    if (sget(e.settings.lockTimeZone)) restoreLockedZone(e);
    TimeZoneInformation tz;
    std::string dbName;
    if (!e.platform->readTimeZone(tz, dbName)) return;
    ssetWhole(e.settings.lockedTimeZone, tz);
    // Month 0 marks a zone without a daylight change, so the phase stays 0 there.
    e.zone.phase = e.platform->daylightNow() && tz.daylightDate.month != 0 ? 1 : 0;
    std::string name = zoneName(e.zone.phase.load() ? tz.daylightName : tz.standardName);
    e.view->setTitle("Pendulark 1.4 - " + name);
    if (!dbName.empty()) e.zone.displayText.set(dbName);
}

std::string shownZoneName(const Engine& e) { return e.zone.displayText.get(); }

bool zoneInDaylight(const Engine& e) { return e.zone.phase.load() != 0; }

}  // namespace pendulark
