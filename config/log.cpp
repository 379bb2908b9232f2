#include "config/log.h"


#include "engine/engine.h"
#include "platform/files.h"
#include "config/strings.h"

namespace pendulark {

namespace {
// A writer gives up on a lock that another program holds this long: the line is lost.
constexpr int lockAttempts = 1000;  // of about a millisecond each

std::string fixedWidth(std::string s, size_t width) {
    s.resize(width, ' ');
    return s;
}

bool rotationDue(const Engine& e, uint32_t now) {
    return !e.log.rotationFailed || now - e.log.rotationTick >= logRotationRetryMs;
}

// The newest half of the cap's worth of lines after a fresh header, then the line,
// in place of the log. The two bytes before the half show whether it begins a line.
bool dropOldestHalf(const AppendFile& log, const std::string& path, const std::string& line) {
    std::string tail = log.readTail(static_cast<size_t>(logCapBytes) / 2 + 2);
    size_t cut = tail.find("\r\n");
    std::string kept = cut == std::string::npos ? std::string() : tail.substr(cut + 2);
    return writeWholeFile(path, logHeader + kept + line, true);
}
}  // namespace

std::string logStamp(Engine& e) {
    // One reading of the clock and the zone for both: the time and the date of a
    // line written at midnight cannot then fall on two days.
    FileTime now = e.platform->localTime();
    std::string time = fixedWidth(e.platform->formatLogTime(now), 9);
    std::string date = fixedWidth(e.platform->formatLongDate(now), 35);
    return time + date + " : ";
}

void writeLogLine(Engine& e, const std::string& message, LogSeverity severity) {
    std::lock_guard<std::mutex> guard(e.log.mutex);
    std::string msg = blankControls(message);
    if (msg.size() > static_cast<size_t>(maxLineLength)) msg.resize(static_cast<size_t>(maxLineLength));
    if (e.service.hosted.load()) Platform::writeSystemLog(severity == LogSeverity::Error, msg);

    const std::string path = e.dataDir + logFileName;
    const std::string line = logStamp(e) + msg + "\r\n";
    // A round ends with the line written or lost, or starts again on the file that
    // now stands under the name (after a rotation, here or in another process).
    for (int round = 0; round < 4; ++round) {
        AppendFile log(path);
        if (!log.valid()) return;
        int attempt = 0;
        while (log.tryLock() == AppendFile::Lock::Busy) {
            if (++attempt >= lockAttempts) return;
            e.platform->sleepMs(1);
        }
        if (!log.isAt(path)) continue;
        int64_t size = log.size();
        if (size < 0) return;
        if (size == 0) {
            log.append(logHeader + line);
            return;
        }
        uint32_t now = e.platform->tickCount();
        if (size > logRotateAbove && rotationDue(e, now)) {
            // The old log is kept whole or not at all; the line then begins the new one.
            if (moveFileOver(path, e.dataDir + oldLogFileName)) {
                e.log.rotationFailed = false;
                continue;
            }
            e.log.rotationFailed = true;
            e.log.rotationTick = now;
        }
        if (size + static_cast<int64_t>(line.size()) > logCapBytes && dropOldestHalf(log, path, line)) return;
        log.append(line);
        return;
    }
}

void writeLogLineWithServer(Engine& e, const std::string& message, LogSeverity severity) {
    writeLogLine(e, message + e.list.shownServer.get(), severity);
}

}  // namespace pendulark
