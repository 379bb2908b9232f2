// The NTS harnesses' seeds are sealed under the harnesses' key: a run begins past
// the decryption, in the code an authentic reply reaches.
#include <gtest/gtest.h>

#include <cstring>

#include "fuzz/fuzz_nts_keys.h"
#include "support/test_support.h"
#include "sync/nts.h"

namespace pendulark::test {
namespace {

TEST(NtsFuzzSeeds, EachSeedIsJudgedAsItsNameSays) {
    const std::string corpus = std::string(PENDULARK_SOURCE_DIR) + "/tests/fuzz/corpus/";
    const struct {
        const char* seed;
        NtsReply judged;
    } cases[] = {
        {"nts_fields/reply", NtsReply::authentic},
        {"nts_judge/authentic", NtsReply::authentic},
        {"nts_judge/forged", NtsReply::forged},
        {"nts_judge/nak", NtsReply::nak},
    };
    for (const auto& c : cases) {
        const std::string bytes = readFile(corpus + c.seed);
        ASSERT_FALSE(bytes.empty()) << c.seed;
        NtsServer s;
        std::memcpy(s.s2c, fuzzing::ntsKey, sizeof s.s2c);
        EXPECT_EQ(judgeNts(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), fuzzing::ntsUniqueId, s),
                  c.judged)
            << c.seed;
        EXPECT_EQ(s.cookies.size(), c.judged == NtsReply::authentic ? 2u : 0u) << c.seed;
    }
}

}  // namespace
}  // namespace pendulark::test
