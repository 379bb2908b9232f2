// A Correct without the right to set the clock: the window measures the offset with
// a Check and has the one-shot of this program step the clock with the administrator's
// right; what the one-shot did is reported here, as any Correct's result is.
#pragma once
#include <cstdint>
#include <string>

namespace pendulark {

struct Engine;

// The one-shot's argument: seconds with seven decimals, "-" only when negative.
std::string stepArgument(int64_t units100ns);
// The log line and status text of a Correct that the one-shot carried out.
void reportStepDone(Engine& e, const std::string& oldTime);
// The one-shot failed (exit 1): as a refused clock.
void reportStepFailed(Engine& e);

}  // namespace pendulark
