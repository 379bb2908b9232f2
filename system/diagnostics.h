// The texts of the About dialog's two views: where the program and its data live,
// and what a user needs when asking for help.
#pragma once
#include <string>
#include <vector>

namespace pendulark {

struct Engine;

inline constexpr size_t aboutTextLimit = 599;  // the view's text buffer, without its terminator

// "Location of program:", programDir, "Where program stores user data:", dataDir (CR LF lines).
std::string programDirsText(const Engine& e);
// The system, then the version, the clock right, the service, another time
// synchroniser and the last result in the log; at most aboutTextLimit bytes.
std::string diagnosticsText(Engine& e);
// The name of a running time synchroniser other than this program, or "".
std::string otherTimeSynchroniser(Engine& e);
// The one line that tells the user of it ("" when name is ""), for the status line
// and the Correct button.
std::string otherSynchroniserWarning(const std::string& name);
// The last line of a log that reports the result of a Check or Correct, or "".
std::string lastResultLine(const Engine& e, const std::string& logBytes);

}  // namespace pendulark
