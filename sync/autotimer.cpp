/*
 * Serves AutoSync and AutoCheck with one window timer. Each has a base tick from which its
 * interval runs, and a base of 0 means that the next arming starts it afresh. Arming picks the
 * kind due first and sets the window's timer to the time left; a firing clears the base of its own
 * kind, starts an operation and arms again, so the other kind keeps its progress. The countdown
 * reads the same kind, start and length, and a mark added to the kind asks for a redraw.
 */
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
    // The comparison is strict, so when both are due at the same tick AutoCheck goes first.
    if (syncOn && checkOn) {
        // Plain 32-bit sums: a due time beyond a wrap of the tick count compares as it falls.
        syncFirst = static_cast<uint32_t>(e.timers.autoCheckBase.load() + check) >
                    static_cast<uint32_t>(e.timers.autoSyncBase.load() + sync);
    } else {
        syncFirst = !checkOn;
    }
    if (syncFirst) {
        e.timers.kind = timerAutoSync;
        e.timers.length = sync;
        e.timers.start = e.timers.autoSyncBase.load();
    } else {
        e.timers.kind = timerAutoCheck;
        e.timers.length = check;
        e.timers.start = e.timers.autoCheckBase.load();
    }
}

// Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFF00 to 0x100 is 512 ms.
// An overdue timer gives 0, not a huge wrapped value.
uint32_t remainingMs(Engine& e, uint32_t now) {
    uint32_t elapsed = now - e.timers.start.load();
    uint32_t length = e.timers.length.load();
    return elapsed >= length ? 0 : length - elapsed;
}

bool isAutoSync(uint32_t kind) { return kind == timerAutoSync || kind == timerAutoSyncRedraw; }
}  // namespace

void armAutoTimer(Engine& e, AutoTimerHost& host) {
    uint32_t now = e.platform->tickCount();
    if (e.timers.autoSyncBase.load() == 0) e.timers.autoSyncBase = now;
    if (e.timers.autoCheckBase.load() == 0) e.timers.autoCheckBase = now;
    choose(e);
    host.setAutoTimer(remainingMs(e, now));
}

void onAutoTimer(Engine& e, AutoTimerHost& host) {
    host.killAutoTimer();
    uint32_t now = e.platform->tickCount();
    // The bases and the kind stay as they are, so the same timer fires again after the delay.
    // Start and length are replaced so that the countdown shows this wait.
    if (e.windows.scanOpen.load() || e.op.stage.load() != stageIdle) {
        e.timers.start = now;
        e.timers.length = autoTimerPutOffMs;
        host.setAutoTimer(autoTimerPutOffMs);
        return;
    }
    if (isAutoSync(e.timers.kind.load())) {
        // Must come before startOperation, so that the operation starts with the request to set
        // the clock already in place.
        setClockRequest(e, true);
        e.timers.autoSyncBase = 0;
    } else {
        e.timers.autoCheckBase = 0;
    }
    startOperation(e);
    armAutoTimer(e, host);
}

void resetAutoTimers(Engine& e, AutoTimerHost& host) {
    if (e.timers.kind.load() == timerNone) return;
    host.killAutoTimer();
    // With both bases at 0, the arming below counts both intervals from now.
    restartAutoSyncInterval(e);
    restartAutoCheckInterval(e);
    disarmAutoTimer(e);
    if (sget(e.settings.autoSyncEnabled) || sget(e.settings.autoCheckEnabled)) armAutoTimer(e, host);
}

void markCountdownForRedraw(Engine& e) {
    uint32_t kind = e.timers.kind.load();
    // The upper bound keeps the mark from being added twice.
    if (kind != timerNone && kind < timerRedrawMark) e.timers.kind = kind + timerRedrawMark;
}

bool autoTimerArmed(const Engine& e) { return e.timers.kind.load() != timerNone; }

void disarmAutoTimer(Engine& e) { e.timers.kind = timerNone; }

void restartAutoSyncInterval(Engine& e) { e.timers.autoSyncBase = 0; }

void restartAutoCheckInterval(Engine& e) { e.timers.autoCheckBase = 0; }

std::string countdownText(Engine& e) {
    uint32_t kind = e.timers.kind.load();
    // Takes the mark off so that the kind compares plainly below; it is put back once seconds are
    // shown.
    if (kind > timerRedrawMark) {
        kind -= timerRedrawMark;
        e.timers.kind = kind;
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
        // Two units are enough: 3700 s shows 1 hour and 1 minute, and the 40 s are left out.
        if (parts == 2) return text;
    }
    secs -= hours * 3600;
    uint32_t minutes = secs / 60;
    if (minutes > 0) {
        add(minutes, slot::minutesShort);
        if (parts == 2) return text;
    }
    // Seconds are on show: the monitor redraws the text in every cycle.
    if (kind < timerRedrawMark) e.timers.kind = kind + timerRedrawMark;
    secs -= minutes * 60;
    // With nothing else to show, 0 seconds are written.
    if (secs > 0 || parts == 0) add(secs, slot::secondsShort);
    text += e.text(kind == timerAutoCheck ? slot::untilAutoCheck : slot::untilAutoSync);
    return text;
}

}  // namespace pendulark
