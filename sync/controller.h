// Operations (a Check or a Correct) from request to end: start, fail-over and
// the Auto alternation, averaging, abort, end.
#pragma once
#include <cstdint>
#include <string>

namespace pendulark {

struct Engine;

// The status line, unless there is no window (service mode, unattended).
void showStatus(Engine& e, const std::string& text);

void startOperation(Engine& e);
void endOperation(Engine& e);
void nextQuery(Engine& e);
void averageStep(Engine& e);
// The Abort command (button 1 while an operation runs).
void abortOperation(Engine& e);
// A requester: Check (correct = false) or Correct.
void requestOperation(Engine& e, bool correct);

}  // namespace pendulark
