#include "ui/core/access_keys.h"

#include <array>
#include <cctype>
#include <functional>

namespace pendulark::keys {

namespace {
bool keyChar(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x80 && std::isalnum(u);  // a key on every keyboard layout's base level
}
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// A text's candidates, word starts first (what a user guesses), each key once.
std::vector<int> candidates(const std::string& t) {
    std::vector<int> out;
    std::string seen;
    for (bool wordStart : {true, false})
        for (size_t i = 0; i < t.size(); ++i) {
            const bool start = i == 0 || !keyChar(t[i - 1]);
            if (start != wordStart || !keyChar(t[i]) || seen.find(lower(t[i])) != std::string::npos) continue;
            seen += lower(t[i]);
            out.push_back(static_cast<int>(i));
        }
    return out;
}
}  // namespace

std::vector<int> chooseAccessKeys(const std::vector<std::string>& texts, std::string taken) {
    // Each text's candidates and how many of them are word starts.
    std::vector<std::vector<int>> cands;
    std::vector<size_t> starts;
    cands.reserve(texts.size());
    for (const std::string& t : texts) {
        cands.push_back(candidates(t));
        size_t n = 0;
        while (n < cands.back().size() &&
               (cands.back()[n] == 0 || !keyChar(t[static_cast<size_t>(cands.back()[n]) - 1])))
            ++n;
        starts.push_back(n);
    }
    std::vector<int> at(texts.size(), -1);
    // The text holding each key; -2 for a key taken outside.
    std::array<int, 128> holder;
    holder.fill(-1);
    for (char c : taken)
        if (keyChar(c)) holder[static_cast<unsigned char>(lower(c))] = -2;
    auto keyAt = [&](size_t i, int pos) { return static_cast<unsigned char>(lower(texts[i][static_cast<size_t>(pos)])); };
    // A free key of text i (among its word starts unless inner), else one freed by
    // moving its holder to another of the holder's own (word starts unless moveInner).
    std::function<bool(size_t, bool, bool, std::array<bool, 128>&)> place = [&](size_t i, bool inner, bool moveInner,
                                                                                std::array<bool, 128>& seen) {
        const size_t n = inner ? cands[i].size() : starts[i];
        for (size_t k = 0; k < n; ++k)
            if (holder[keyAt(i, cands[i][k])] == -1) {
                holder[keyAt(i, cands[i][k])] = static_cast<int>(i);
                at[i] = cands[i][k];
                return true;
            }
        for (size_t k = 0; k < n; ++k) {
            const unsigned char key = keyAt(i, cands[i][k]);
            if (holder[key] < 0 || seen[key]) continue;
            seen[key] = true;
            const auto other = static_cast<size_t>(holder[key]);
            holder[key] = -3;  // held for i while its holder looks elsewhere
            if (place(other, moveInner, moveInner, seen)) {
                holder[key] = static_cast<int>(i);
                at[i] = cands[i][k];
                return true;
            }
            holder[key] = static_cast<int>(other);
        }
        return false;
    };
    // Word starts for all first (what a user guesses), then any letter for the rest;
    // only when nothing else is left is a word start given up for a letter inside.
    const bool rounds[][2] = {{false, false}, {true, false}, {true, true}};
    for (const auto& round : rounds)
        for (size_t i = 0; i < texts.size(); ++i) {
            if (at[i] >= 0) continue;
            std::array<bool, 128> seen{};
            place(i, round[0], round[1], seen);
        }
    return at;
}

}  // namespace pendulark::keys
