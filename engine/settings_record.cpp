/*
 * Moves text between strings and fixed-size char fields that threads share without a lock.
 */
#include "engine/settings_record.h"

namespace pendulark {

std::string fieldText(const char* field, size_t size) {
    std::string out;
    for (size_t i = 0; i < size; ++i) {
        char c = std::atomic_ref<char>(const_cast<char&>(field[i])).load(std::memory_order_relaxed);
        if (c == '\0') break;
        out.push_back(c);
    }
    return out;
}

void setFieldText(char* field, size_t size, const std::string& text) {
    for (size_t i = 0; i < size; ++i) {
        // Longer text is cut and the tail zero-filled: a 32-byte field keeps at most 31
        // characters.
        char c = i + 1 < size && i < text.size() ? text[i] : '\0';
        std::atomic_ref<char>(field[i]).store(c, std::memory_order_relaxed);
    }
}

}  // namespace pendulark
