#include "timeproto/agreement.h"

#include <algorithm>
#include <tuple>

namespace pendulark {

namespace {
struct Interval {
    int64_t low, high;
};

Interval intervalOf(const ServerSample& s, int64_t margin) {
    const int64_t half = std::max<int64_t>(s.roundTripUnits, 0) / 2 + margin;
    return {s.offsetUnits - half, s.offsetUnits + std::max<int64_t>(s.resolutionUnits, 0) + half};
}

bool isNarrow(const ServerSample& s) { return s.roundTripUnits <= agreementNarrowUnits; }
}  // namespace

AgreementVerdict judgeAgreement(const std::vector<ServerSample>& samples, size_t needed, int64_t marginUnits) {
    AgreementVerdict v;
    const size_t n = samples.size();
    v.kept.assign(n, false);
    if (n == 0) return v;
    if (n < needed) {
        v.tooFew = true;
        return v;
    }
    std::vector<Interval> iv;
    iv.reserve(n);
    for (const ServerSample& s : samples) iv.push_back(intervalOf(s, marginUnits));
    // Sweep the ends: a start before an end at the same point, so touching
    // intervals count as sharing it.
    std::vector<std::tuple<int64_t, int, bool>> ends;
    for (size_t i = 0; i < n; ++i) {
        ends.emplace_back(iv[i].low, -1, isNarrow(samples[i]));
        ends.emplace_back(iv[i].high, +1, isNarrow(samples[i]));
    }
    std::sort(ends.begin(), ends.end());
    // Of the points most intervals share, the one most narrow intervals share.
    size_t depth = 0, narrowDepth = 0, best = 0, bestNarrow = 0, narrowCount = 0;
    int64_t point = 0;
    for (const auto& [at, kind, narrow] : ends) {
        if (kind < 0) {
            ++depth;
            if (narrow) ++narrowDepth;
            if (depth > best || (depth == best && narrowDepth > bestNarrow)) {
                best = depth;
                bestNarrow = narrowDepth;
                point = at;
            }
        } else {
            --depth;
            if (narrow) --narrowDepth;
        }
    }
    for (const ServerSample& s : samples) narrowCount += isNarrow(s) ? 1 : 0;
    // Without any narrow answer the wide ones decide alone.
    const bool narrowMajority = narrowCount == 0 || bestNarrow * 2 > narrowCount;
    if (best * 2 <= n || best < needed || !narrowMajority) return v;
    v.majority = true;
    std::vector<size_t> kept;
    for (size_t i = 0; i < n; ++i) {
        v.kept[i] = iv[i].low <= point && point <= iv[i].high;
        if (v.kept[i]) kept.push_back(i);
    }
    std::stable_sort(kept.begin(), kept.end(),
                     [&](size_t a, size_t b) { return samples[a].offsetUnits < samples[b].offsetUnits; });
    const size_t k = kept.size();
    // A time one of them gave: a mean of two could join a liar and a wide answer
    // into a time no server gave.
    size_t chosen = kept[k / 2];
    if (k % 2 == 0 && samples[kept[k / 2 - 1]].roundTripUnits <= samples[chosen].roundTripUnits) chosen = kept[k / 2 - 1];
    v.representative = chosen;
    v.offsetUnits = samples[chosen].offsetUnits;
    return v;
}

}  // namespace pendulark
