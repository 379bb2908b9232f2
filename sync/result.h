// Turning an accepted reply into effects: the clock set (Correct) or the server
// clock refreshed (Check), the result texts and the log line.
#pragma once
#include <cstdint>
#include <string>

namespace pendulark {

struct Engine;

void applyResult(Engine& e);
// The three uses of the result text.
enum class ResultText {
    log,     // the correction clause of a log line
    status,  // the status line after a correction
    check,   // the result of a check
};
std::string resultText(Engine& e, ResultText mode);
// "." and value in width digits, zero-padded.
std::string fractionText(uint32_t value, int width);
// True when the last reply's exact offset applies (a datagram protocol, no force868).
bool exactOffset(const Engine& e);
// The fixed offset in 100-ns units, signed by its direction (0 when none).
int64_t configuredOffset(const Engine& e);
// The step a Correct would have made from the Check that just ended (100-ns units):
// the measured offset plus the fixed offset of the settings.
int64_t measuredStep(Engine& e);

}  // namespace pendulark
