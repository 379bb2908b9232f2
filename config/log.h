// The log dLog.txt (rotated to dLogOld.txt above 1,000,000 bytes). Several processes
// (the service, "/q" at log-on, the window) may write one log: each line is one
// append under an exclusive lock on the file, and only the holder of that lock
// rotates, so no line is lost, torn or written into an emptied file.
#pragma once
#include <cstdint>
#include <string>

namespace pendulark {

struct Engine;

inline constexpr char logFileName[] = "dLog.txt";
inline constexpr char oldLogFileName[] = "dLogOld.txt";
inline constexpr char logHeader[] = "Pendulark v1.4 Log\r\n \r\n";
inline constexpr long logRotateAbove = 1000000;
// While dLogOld.txt cannot be saved the log keeps growing up to this size; then
// its oldest half goes.
inline constexpr long logCapBytes = 2000000;
inline constexpr uint32_t logRotationRetryMs = 60000;

enum class LogSeverity { Info, Error };

// Appends one stamped line. Lines from several threads and processes never get lost.
void writeLogLine(Engine& e, const std::string& message, LogSeverity severity = LogSeverity::Info);
// The message followed directly by shownServer.
void writeLogLineWithServer(Engine& e, const std::string& message, LogSeverity severity = LogSeverity::Info);
// The 47-byte stamp: time (9), long date (35), " : ".
std::string logStamp(Engine& e);
// The service's log lines also go to the system's log, with their severity, where
// the system keeps one for it (Platform::mirrorLogToSystem turns that on).

}  // namespace pendulark
