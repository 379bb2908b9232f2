/*
 * Feeds judgeAgreement fixed sets of server answers and checks which of them it keeps, whether
 * they form a majority and which offset comes out. An answer counts as an interval around its
 * offset that widens with its round trip, and answers agree where their intervals meet. One table
 * covers the outcomes; a second test covers empty input and a required number of answers.
 */
#include <gtest/gtest.h>

#include "timeproto/agreement.h"

namespace pendulark {
namespace {

constexpr int64_t ms = 10000;  // 100-ns units
constexpr int64_t s = 1000 * ms;

struct Case {
    const char* what;
    std::vector<ServerSample> samples;  // {offset, round trip, resolution}
    bool majority;
    std::vector<bool> kept;
    // Compared, like representative, only when majority is true; the rows without a majority carry
    // 0 here as filler.
    int64_t offset;
    size_t representative;
};

TEST(Agreement, OffsetRoundTripTable) {
    // Zero round trips show the fixed margin: offsets 0 and 100 ms still agree, and one more
    // 100-ns unit parts them. A wide answer can be kept without moving the result far: of 0, 400
    // ms and 1 ms the median is 1 ms, sample 2. When just two are kept, the one with the shorter
    // round trip gives the offset.
    const Case cases[] = {
        {"one answer agrees with itself", {{3 * ms, 1 * ms}}, true, {true}, 3 * ms, 0},
        {"three close ones: the median", {{1 * ms, 1 * ms}, {-2 * ms, 1 * ms}, {4 * ms, 1 * ms}}, true, {true, true, true}, 1 * ms, 0},
        {"a liar by +10 s is dropped", {{0, 1 * ms}, {10 * s, 1 * ms}, {2 * ms, 1 * ms}}, true, {true, false, true}, 0, 0},
        {"two liars that agree outvote the honest one", {{0, 1 * ms}, {10 * s, 1 * ms}, {10 * s + ms, 1 * ms}}, true, {false, true, true}, 10 * s, 1},
        {"three apart: no majority", {{0, 1 * ms}, {10 * s, 1 * ms}, {-10 * s, 1 * ms}}, false, {false, false, false}, 0, 0},
        {"two that disagree: no majority", {{0, 1 * ms}, {200 * ms, 1 * ms}}, false, {false, false}, 0, 0},
        {"two within the margin agree: the narrower's, on a tie the lower", {{0, 0}, {100 * ms, 0}}, true, {true, true}, 0, 0},
        {"two agree: the narrower's offset, not their mean", {{0, 3 * ms}, {100 * ms, 2 * ms}}, true, {true, true}, 100 * ms, 1},
        {"just beyond the margins", {{0, 0}, {100 * ms + 1, 0}, {-100 * ms - 1, 0}}, false, {false, false, false}, 0, 0},
        {"a late answer's wide interval still agrees", {{0, 1 * ms}, {400 * ms, 800 * ms}, {1 * ms, 1 * ms}}, true, {true, true, true}, 1 * ms, 2},
        {"a late answer does not pull in a liar", {{0, 1 * ms}, {200 * ms, 400 * ms}, {10 * s, 1 * ms}}, true, {true, true, false}, 0, 0},
        // A wide interval shares a point with the liar as with the honest one: no
        // majority of the narrow ones, so no +9 s that nobody gave.
        {"a wide answer between an honest one and a liar", {{0, 1 * ms}, {10 * s, 1 * ms}, {8 * s, 20 * s}}, false, {false, false, false}, 0, 0},
        {"one more honest answer settles it", {{0, 1 * ms}, {10 * s, 1 * ms}, {8 * s, 20 * s}, {1 * ms, 1 * ms}}, true, {true, false, true, true}, 1 * ms, 3},
        {"wide answers alone still decide", {{0, 3 * s}, {100 * ms, 4 * s}, {20 * s, 3 * s}}, true, {true, true, false}, 0, 0},
        {"whole seconds: an RFC-868 answer up to 1 s low agrees", {{0, 1 * ms}, {-1 * s + 300 * ms, 2 * ms, 1 * s}, {1 * ms, 1 * ms}}, true, {true, true, true}, 0, 0},
        {"a negative round trip counts as none", {{0, -5 * s}, {101 * ms, 0}}, false, {false, false}, 0, 0},
    };
    for (const Case& c : cases) {
        AgreementVerdict v = judgeAgreement(c.samples);
        EXPECT_EQ(v.majority, c.majority) << c.what;
        EXPECT_EQ(v.kept, c.kept) << c.what;
        if (c.majority) {
            EXPECT_EQ(v.offsetUnits, c.offset) << c.what;
            EXPECT_EQ(v.representative, c.representative) << c.what;
        }
    }
}

TEST(Agreement, NoAnswersAndTooFewForTheNeededCount) {
    EXPECT_FALSE(judgeAgreement({}).majority);
    // One answer where two were needed (two or more servers were asked).
    EXPECT_FALSE(judgeAgreement({}).tooFew);
    // The second argument is the least number of answers that can decide. A lone answer fails it
    // and is not even kept, though a lone answer passes in the table above, where the argument is
    // left out.
    AgreementVerdict alone = judgeAgreement({{0, 1 * ms}}, 2);
    EXPECT_FALSE(alone.majority);
    EXPECT_TRUE(alone.tooFew);
    EXPECT_EQ(alone.kept, std::vector<bool>{false});
    // Two answers meet the count, so their disagreement shows as a missing majority and not as too
    // few.
    EXPECT_FALSE(judgeAgreement({{0, 1 * ms}, {10 * s, 1 * ms}}, 2).tooFew);
    EXPECT_TRUE(judgeAgreement({{0, 1 * ms}, {1 * ms, 1 * ms}}, 2).majority);
}

}  // namespace
}  // namespace pendulark
