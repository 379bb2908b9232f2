#include "sync/autotimer.h"

#include "engine/engine.h"
#include "sync/controller.h"
#include "timeproto/timescale.h"
#include "config/slots.h"

namespace pendulark {

namespace {
void choose(Engine& e) {
    const Settings& s = e.settings;
    uint32_t sync = intervalMs(sget(s.autoSyncCount), sget(s.autoSyncUnit));
    uint32_t check = intervalMs(sget(s.autoCheckCount), sget(s.autoCheckUnit));
    bool syncOn = sget(s.autoSyncEnabled) != 0, checkOn = sget(s.autoCheckEnabled) != 0;
    bool syncFirst;
    if (syncOn && checkOn) {
        // Plain 32-bit sums: a due time beyond a wrap of the tick count compares as it falls.
        syncFirst = static_cast<uint32_t>(e.autoCheckBase.load() + check) >
                    static_cast<uint32_t>(e.autoSyncBase.load() + sync);
    } else {
        syncFirst = !checkOn;
    }
    if (syncFirst) {
        e.timerKind = timerAutoSync;
        e.timerLength = sync;
        e.timerStart = e.autoSyncBase.load();
    } else {
        e.timerKind = timerAutoCheck;
        e.timerLength = check;
        e.timerStart = e.autoCheckBase.load();
    }
}

uint32_t remainingMs(Engine& e, uint32_t now) {
    uint32_t elapsed = now - e.timerStart.load();
    uint32_t length = e.timerLength.load();
    return elapsed >= length ? 0 : length - elapsed;
}

bool isAutoSync(uint32_t kind) { return kind == timerAutoSync || kind == timerAutoSyncRedraw; }
}  // namespace

void armAutoTimer(Engine& e, AutoTimerHost& host) {
    uint32_t now = e.platform->tickCount();
    if (e.autoSyncBase.load() == 0) e.autoSyncBase = now;
    if (e.autoCheckBase.load() == 0) e.autoCheckBase = now;
    choose(e);
    host.setAutoTimer(remainingMs(e, now));
}

void onAutoTimer(Engine& e, AutoTimerHost& host) {
    host.killAutoTimer();
    uint32_t now = e.platform->tickCount();
    if (e.scanOpen.load() || e.syncStage.load() != stageIdle) {
        e.timerStart = now;
        e.timerLength = autoTimerPutOffMs;
        host.setAutoTimer(autoTimerPutOffMs);
        return;
    }
    if (isAutoSync(e.timerKind.load())) {
        e.setClockRequested = 1;
        e.autoSyncBase = 0;
    } else {
        e.autoCheckBase = 0;
    }
    startOperation(e);
    armAutoTimer(e, host);
}

void resetAutoTimers(Engine& e, AutoTimerHost& host) {
    if (e.timerKind.load() == timerNone) return;
    host.killAutoTimer();
    restartAutoSyncInterval(e);
    restartAutoCheckInterval(e);
    disarmAutoTimer(e);
    if (sget(e.settings.autoSyncEnabled) || sget(e.settings.autoCheckEnabled)) armAutoTimer(e, host);
}

void markCountdownForRedraw(Engine& e) {
    uint32_t kind = e.timerKind.load();
    if (kind != timerNone && kind < timerRedrawMark) e.timerKind = kind + timerRedrawMark;
}

void disarmAutoTimer(Engine& e) { e.timerKind = timerNone; }

void restartAutoSyncInterval(Engine& e) { e.autoSyncBase = 0; }

void restartAutoCheckInterval(Engine& e) { e.autoCheckBase = 0; }

std::string countdownText(Engine& e) {
    uint32_t kind = e.timerKind.load();
    if (kind > timerRedrawMark) {
        kind -= timerRedrawMark;
        e.timerKind = kind;
    }
    uint32_t secs = remainingMs(e, e.platform->tickCount()) / 1000;
    std::string text;
    int parts = 0;
    auto add = [&](uint32_t value, int slot) {
        if (parts > 0) text += " ";
        text += std::to_string(value) + e.text(slot);
        ++parts;
    };
    uint32_t days = secs / 86400;
    if (days > 0) add(days, slot::daysShort);
    secs -= days * 86400;
    uint32_t hours = secs / 3600;
    if (hours > 0) {
        add(hours, slot::hoursShort);
        if (parts == 2) return text;
    }
    secs -= hours * 3600;
    uint32_t minutes = secs / 60;
    if (minutes > 0) {
        add(minutes, slot::minutesShort);
        if (parts == 2) return text;
    }
    // Seconds are on show: the monitor redraws the text in every cycle.
    if (kind < timerRedrawMark) e.timerKind = kind + timerRedrawMark;
    secs -= minutes * 60;
    if (secs > 0 || parts == 0) add(secs, slot::secondsShort);
    text += e.text(kind == timerAutoCheck ? slot::untilAutoCheck : slot::untilAutoSync);
    return text;
}

}  // namespace pendulark
