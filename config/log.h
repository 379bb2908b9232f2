// The log dLog.txt (rotated to dLogOld.txt above 1,000,000 bytes).
#pragma once
#include <string>

namespace pendulark {

struct Engine;

inline constexpr char logFileName[] = "dLog.txt";
inline constexpr char oldLogFileName[] = "dLogOld.txt";
inline constexpr char logHeader[] = "Pendulark v1.4 Log\r\n \r\n";
inline constexpr long logRotateAbove = 1000000;

// Appends one stamped line. Lines from several threads never get lost.
void writeLogLine(Engine& e, const std::string& message);
// The message followed directly by shownServer.
void writeLogLineWithServer(Engine& e, const std::string& message);
// The 47-byte stamp: time (9), long date (35), " : ".
std::string logStamp(Engine& e);

}  // namespace pendulark
