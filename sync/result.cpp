/*
 * Turns the reply of an answered query into a corrected system clock or a refreshed server clock,
 * and words the outcome. applyResult picks a target time, from the exact offset or from the
 * reply's whole seconds carried forward; a check then ends once the server clock is started, while
 * a correction goes on to set the system clock. Log lines take their result clause from
 * resultText, which reads the same e.reply fields. measuredStep may need the server clock that a
 * check started, so it belongs after applyResult.
 */
#include "sync/result.h"

#include <cmath>
#include <cstdlib>

#include "engine/engine.h"
#include "config/log.h"
#include "sync/protocols.h"
#include "sync/query.h"
#include "timeproto/timescale.h"
#include "config/slots.h"
#include "sync/monitor.h"

namespace pendulark {

// A value with more digits than width is kept whole, not cut: 42 in width 5 gives ".00042", 123456
// gives ".123456".
std::string fractionText(uint32_t value, int width) {
    std::string digits = std::to_string(value);
    if (static_cast<int>(digits.size()) < width) digits.insert(0, static_cast<size_t>(width) - digits.size(), '0');
    return "." + digits;
}

bool exactOffset(const Engine& e) {
    // A datagram protocol's reply carries the exact offset; a stream's only seconds.
    return protocolRow(queryProtocol(e, e.list.shownServer.get())).transport == Transport::datagram && !e.op.force868.load();
}

int64_t configuredOffset(const Engine& e) {
    uint32_t amount = offsetAmountOf(e.settings);
    if (amount == 0) return 0;
    uint32_t m = sget(e.settings.offsetMultiplier);
    // Any multiplier other than 0 or 1 counts as hours. Amount 2 with multiplier 1 is 120 seconds,
    // negated when the direction is not 0.
    int64_t unit = m == 0 ? 1 : m == 1 ? 60 : 3600;
    int64_t d = static_cast<int64_t>(amount) * unit * static_cast<int64_t>(unitsPerSecond);
    return sget(e.settings.offsetDirection) == 0 ? d : -d;
}

namespace {
// A signed number of seconds with five decimals, from 100-ns units.
std::string signedSeconds(int64_t units) {
    bool negative = units < 0;
    uint64_t mag = static_cast<uint64_t>(negative ? -units : units);
    // Rounds to the nearest 10 microseconds: 1234567 units become 12346, shown as 0.12346. The
    // sign goes when nothing is left after rounding, so -49 units read 0.00000.
    uint64_t hundredThousandths = (mag + 50) / 100;
    std::string s = negative && hundredThousandths ? "-" : "";
    s += std::to_string(hundredThousandths / 100000);
    return s + fractionText(static_cast<uint32_t>(hundredThousandths % 100000), 5);
}

int64_t offsetUnits(int64_t sntpOffset) { return std::llround(static_cast<long double>(sntpOffset) / offsetScale); }
}  // namespace

std::string resultText(Engine& e, ResultText mode) {
    const Settings& s = e.settings;
    const bool check = mode == ResultText::check;
    std::string text = e.text(check ? slot::differenceFound : slot::timeCorrected);
    int64_t offset = e.reply.sntpOffset.load();
    // A zero offset gets no clause in any mode; logCorrection can suppress it only for a log line.
    if (offset != 0 && (sget(s.logCorrection) || mode != ResultText::log)) {
        text += e.text(check ? slot::as : slot::by);
        // A correction shows what was applied: the measured offset and the fixed one.
        int64_t units = offsetUnits(offset) + (check ? 0 : configuredOffset(e));
        text += signedSeconds(units) + e.text(slot::secondsShort);
    }
    if (sget(s.logResponse) || mode == ResultText::status) text += e.text(slot::in) + std::to_string(e.reply.responseMs.load()) + " ms";
    wakeMonitor(e);
    return text;
}

void applyResult(Engine& e) {
    Settings& s = e.settings;
    Platform& p = *e.platform;
    forgetServerClock(e);
    const bool exact = exactOffset(e);
    if (exact) {
        int32_t h = static_cast<int32_t>(static_cast<uint64_t>(e.reply.sntpOffset.load()) >> 32);
        // The high half of the offset is whole seconds. Beyond 1500000 of them, about 17 days,
        // force868 makes the code below use serverSeconds, and exactOffset is false from here on.
        // Widening before abs keeps the lowest 32-bit value from overflowing.
        if (std::abs(static_cast<int64_t>(h)) > 1500000) e.op.force868 = 1;
    }
    const bool correct = e.op.setClockRequested.load() != 0;
    FileTime target;
    const uint32_t at = p.tickCount();  // target is the server's time at this tick
    if (!exact || !correct || e.op.force868.load()) {
        // The unsigned tick difference stays right when the counter wraps between the reply and
        // now.
        uint32_t carried = e.reply.serverSeconds.load() + ((at - e.reply.tick.load()) >> 10);
        target = fileTimeFromSeconds(carried);
    } else {
        target = applySntpOffset(e.reply.sntpOffset.load(), p.systemTime());
    }
    if (!correct) {
        startServerClock(e, p.toLocal(target), at);
        if (sget(s.logChecks) && !sget(s.noLog))
            writeLogLineWithServer(e, e.text(slot::timeChecked) + ", " + resultText(e, ResultText::check) + e.text(slot::serverUsedWas));
        return;
    }
    const int64_t d = configuredOffset(e);
    // A negative d wraps as unsigned, and the addition wraps back, so the sum is a plain
    // subtraction.
    target += static_cast<uint64_t>(d);
    if (d == 0) startServerClock(e, p.toLocal(target), at);
    SystemTime next = systemTimeFromFileTime(target);
    // Only minutes and smaller parts come from the target: with the system at 14:20:07 and a
    // target of 17:21:30, the clock is set to 14:21:30.
    if (sget(s.minorOnly)) {
        SystemTime now = systemTimeFromFileTime(p.systemTime());
        next.year = now.year;
        next.month = now.month;
        next.dayOfWeek = now.dayOfWeek;
        next.day = now.day;
        next.hour = now.hour;
    }
    // Read before the clock is set, as the log line may quote it.
    std::string oldTime = p.formatTime(p.localTime());
    // A refused set is reported through queryFailed, which selects the error line below and makes
    // runUnattended return false.
    if (p.setSystemTime(next)) p.broadcastTimeChange();
    else e.op.queryFailed = 1;
    // The server clock shows the server's time: the new local time less the fixed offset.
    startServerClock(e, p.localTime() - static_cast<uint64_t>(d), p.tickCount());
    e.op.setClockRequested = 0;
    if (sget(s.noLog)) return;
    if (e.op.queryFailed.load()) {
        if (sget(s.logErrors)) writeLogLine(e, e.text(slot::privilegeError), LogSeverity::Error);
    } else if (sget(s.logSyncs)) {
        std::string line = e.text(slot::corrected);
        if (sget(s.logOldTime)) line += e.text(slot::oldTimeWas) + oldTime;
        if (sget(s.logResponse) || sget(s.logCorrection)) line += ", " + resultText(e, ResultText::log);
        writeLogLineWithServer(e, line + e.text(slot::serverUsedWas));
    }
}

int64_t measuredStep(Engine& e) {
    int64_t units;
    if (exactOffset(e)) {
        units = offsetUnits(e.reply.sntpOffset.load());
    } else {
        // The server clock carried forward to now, less the local clock now.
        Platform& p = *e.platform;
        uint32_t now = p.tickCount();
        // Subtracting in 32 bits before widening keeps a tick wrap harmless; 10000 units make one
        // millisecond. A server two seconds ahead of the local clock gives +20000000.
        FileTime server = e.monitor.serverClock.load() + static_cast<uint64_t>(now - e.monitor.clockTick.load()) * 10000;
        units = static_cast<int64_t>(server - p.localTime());
    }
    return units + configuredOffset(e);
}

}  // namespace pendulark
