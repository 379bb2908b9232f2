// Which of several servers' answers agree: each answer stands for an interval
// (its offset, give or take half its round trip and a margin), and the point
// that most intervals share is the truth a majority agrees on. Pure functions.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace pendulark {

inline constexpr int64_t agreementMarginUnits = 500000;  // 50 ms in 100-ns units

struct ServerSample {
    int64_t offsetUnits = 0;     // server minus local clock, 100-ns units
    int64_t roundTripUnits = 0;  // T4 - T1 (or the whole exchange for RFC-868)
    // An answer in whole seconds (RFC-868) lies up to this much below the truth.
    int64_t resolutionUnits = 0;
};

struct AgreementVerdict {
    bool majority = false;      // more than half of the answers share a point
    std::vector<bool> kept;     // per answer: its interval holds that point
    int64_t offsetUnits = 0;    // the median of the kept offsets (majority only)
    size_t representative = 0;  // a kept answer whose offset is nearest the median
};

// needed: how many answers must agree at least (more than half of them always).
AgreementVerdict judgeAgreement(const std::vector<ServerSample>& samples, size_t needed = 1,
                                int64_t marginUnits = agreementMarginUnits);

}  // namespace pendulark
