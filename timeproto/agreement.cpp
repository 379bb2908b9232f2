#include "timeproto/agreement.h"

#include <algorithm>
#include <utility>

namespace pendulark {

namespace {
struct Interval {
    int64_t low, high;
};

Interval intervalOf(const ServerSample& s, int64_t margin) {
    const int64_t half = std::max<int64_t>(s.roundTripUnits, 0) / 2 + margin;
    return {s.offsetUnits - half, s.offsetUnits + std::max<int64_t>(s.resolutionUnits, 0) + half};
}
}  // namespace

AgreementVerdict judgeAgreement(const std::vector<ServerSample>& samples, size_t needed, int64_t marginUnits) {
    AgreementVerdict v;
    const size_t n = samples.size();
    v.kept.assign(n, false);
    if (n == 0) return v;
    std::vector<Interval> iv;
    iv.reserve(n);
    for (const ServerSample& s : samples) iv.push_back(intervalOf(s, marginUnits));
    // Sweep the ends: a start before an end at the same point, so touching
    // intervals count as sharing it.
    std::vector<std::pair<int64_t, int>> ends;
    for (const Interval& i : iv) {
        ends.emplace_back(i.low, -1);
        ends.emplace_back(i.high, +1);
    }
    std::sort(ends.begin(), ends.end());
    size_t depth = 0, best = 0;
    int64_t point = 0;
    for (const auto& [at, kind] : ends) {
        if (kind < 0 && ++depth > best) {
            best = depth;
            point = at;
        } else if (kind > 0) {
            --depth;
        }
    }
    if (best * 2 <= n || best < needed) return v;
    v.majority = true;
    std::vector<int64_t> offsets;
    for (size_t i = 0; i < n; ++i) {
        v.kept[i] = iv[i].low <= point && point <= iv[i].high;
        if (v.kept[i]) offsets.push_back(samples[i].offsetUnits);
    }
    std::sort(offsets.begin(), offsets.end());
    const size_t k = offsets.size();
    // The mean of the two middle ones for an even count, without overflow.
    v.offsetUnits = k % 2 ? offsets[k / 2]
                          : offsets[k / 2 - 1] + (offsets[k / 2] - offsets[k / 2 - 1]) / 2;
    uint64_t nearest = UINT64_MAX;
    for (size_t i = 0; i < n; ++i) {
        if (!v.kept[i]) continue;
        const int64_t d = samples[i].offsetUnits - v.offsetUnits;
        const uint64_t dist = d < 0 ? 0 - static_cast<uint64_t>(d) : static_cast<uint64_t>(d);
        if (dist < nearest) {
            nearest = dist;
            v.representative = i;
        }
    }
    return v;
}

}  // namespace pendulark
