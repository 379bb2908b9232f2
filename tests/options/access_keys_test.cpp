#include <gtest/gtest.h>

#include <cctype>

#include "ui/core/access_keys.h"

namespace pendulark::keys {
namespace {

std::vector<char> keysOf(const std::vector<std::string>& texts, const std::string& taken = std::string()) {
    std::vector<char> out;
    std::vector<int> at = chooseAccessKeys(texts, taken);
    for (size_t i = 0; i < texts.size(); ++i)
        out.push_back(at[i] < 0 ? '-' : texts[i][static_cast<size_t>(at[i])]);
    return out;
}

TEST(AccessKeys, WordStartsFirstNoTwoAlikeAndTheTakenKeysLeftAlone) {
    const struct {
        std::vector<std::string> texts;
        std::string taken;
        std::vector<char> keys;
    } cases[] = {
        {{"Check", "Correct", "Options", "Time Zone", "About"}, "", {'C', 'r', 'O', 'T', 'A'}},
        // OK and Cancel hold O and C already.
        {{"Default server only", "Servers must agree", "Edit List", "Refresh", "Scan"}, "oc",
         {'D', 'm', 'E', 'R', 'S'}},
        {{"AutoSync every ", "Reset AutoSync"}, "", {'A', 'R'}},
        {{"Time Zone", "Time Zone"}, "", {'T', 'Z'}},
        // A later text may move an earlier one to another word start of its own.
        {{"Minor Old", "Minor"}, "", {'O', 'M'}},
        // Nothing free in a text: it goes without a key; the others keep theirs.
        {{"ab", "ba", "a", "c"}, "", {'a', 'b', '-', 'c'}},
        // Only plain letters and digits: none of a translation's other characters.
        {{"\xc3\x9c" "ber", "100 ms"}, "", {'b', '1'}},
        {{"", " ", "&"}, "", {'-', '-', '-'}},
    };
    for (const auto& c : cases) EXPECT_EQ(keysOf(c.texts, c.taken), c.keys) << c.texts[0];
}

// The crowded Misc page: every box gets a key beside OK and Cancel, even where a
// word start must give way to a letter inside a word.
TEST(AccessKeys, ACrowdedPageStillGivesEveryBoxOne) {
    const std::vector<std::string> texts = {"No Log", "Syncs", "Checks", "Errors", "Log server answers", "Old",
                                            "Response", "Correction", "View Log", "Minor", "Tray", "Resident",
                                            "Minimise", "On Top", "Server", "Average", "Reset defaults", "Help"};
    const std::vector<char> keys = keysOf(texts, "oc");
    std::string used = "oc";
    for (size_t i = 0; i < texts.size(); ++i) {
        const char k = static_cast<char>(std::tolower(static_cast<unsigned char>(keys[i])));
        EXPECT_NE(keys[i], '-') << texts[i];
        EXPECT_EQ(used.find(k), std::string::npos) << texts[i] << ": " << keys[i];
        used += k;
    }
}

}  // namespace
}  // namespace pendulark::keys
