/*
 * Formats a clock offset as the text argument for a separate elevated run, and reports how that
 * run ended. Success restarts the server clock, then shows and optionally logs the result; failure
 * shows one text and may log it. Both reports wake the monitor last.
 */
#include "sync/privileged_step.h"

#include <cmath>

#include "config/log.h"
#include "engine/engine.h"
#include "sync/controller.h"
#include "sync/monitor.h"
#include "sync/result.h"
#include "sync/query.h"
#include "timeproto/timescale.h"
#include "config/slots.h"

namespace pendulark {

std::string stepArgument(int64_t units) {
    bool negative = units < 0;
    // Adding 1 before negating keeps INT64_MIN from overflowing: -15000000 becomes 14999999, then
    // 15000000, printed as -1.5000000.
    uint64_t mag = negative ? static_cast<uint64_t>(-(units + 1)) + 1 : static_cast<uint64_t>(units);
    return (negative ? "-" : "") + std::to_string(mag / unitsPerSecond) +
           fractionText(static_cast<uint32_t>(mag % unitsPerSecond), 7);
}

void reportStepDone(Engine& e, const std::string& oldTime) {
    Settings& s = e.settings;
    // The stepped clock includes the configured offset, so it is taken off again to get the
    // server's time.
    startServerClock(e, e.platform->localTime() - static_cast<uint64_t>(configuredOffset(e)));
    showHeldStatus(e, resultText(e, ResultText::status), holdAfterResult);
    if (!s.noLog && s.logSyncs) {
        std::string line = e.text(slot::corrected);
        if (s.logOldTime) line += e.text(slot::oldTimeWas) + oldTime;
        if (s.logResponse || s.logCorrection) line += ", " + resultText(e, ResultText::log);
        writeLogLineWithServer(e, line + e.text(slot::serverUsedWas));
    }
    wakeMonitor(e);
}

void reportStepFailed(Engine& e) {
    showHeldStatus(e, e.text(slot::privilegeError), holdAfterResult);
    if (!e.settings.noLog && e.settings.logErrors) writeLogLine(e, e.text(slot::privilegeError));
    wakeMonitor(e);
}

}  // namespace pendulark
