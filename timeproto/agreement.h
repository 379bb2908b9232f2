// Which of several servers' answers agree: each answer stands for an interval
// (its offset, give or take half its round trip and a margin), and the point
// that most intervals share is the truth a majority agrees on. A late answer's
// wide interval can share a point with anyone, so the narrow answers (round trip
// up to a second) must agree by a majority of their own as well. Pure functions.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace pendulark {

inline constexpr int64_t agreementMarginUnits = 500000;  // 50 ms in 100-ns units
inline constexpr int64_t agreementNarrowUnits = 10000000;  // 1 s: a longer round trip is wide

struct ServerSample {
    int64_t offsetUnits = 0;     // server minus local clock, 100-ns units
    int64_t roundTripUnits = 0;  // T4 - T1 (or the whole exchange for RFC-868)
    // An answer in whole seconds (RFC-868) lies up to this much below the truth.
    int64_t resolutionUnits = 0;
};

struct AgreementVerdict {
    bool majority = false;      // more than half of the answers (and of the narrow ones) share a point
    bool tooFew = false;        // fewer answers than needed: nobody is judged
    std::vector<bool> kept;     // per answer: its interval holds that point
    // The median of the kept offsets, always one of them: of the two middle ones of
    // an even count, the narrower's (majority only).
    int64_t offsetUnits = 0;
    size_t representative = 0;  // the kept answer whose offset that is
};

// needed: how many answers must agree at least (more than half of them always).
AgreementVerdict judgeAgreement(const std::vector<ServerSample>& samples, size_t needed = 1,
                                int64_t marginUnits = agreementMarginUnits);

}  // namespace pendulark
