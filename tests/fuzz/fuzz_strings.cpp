// Strings.txt: any bytes give a table of at most 300 slots of at most 599 bytes each.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "config/strings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> slots;
    int next = pendulark::parseStringTable(bytes, pendulark::stringSlots, slots);
    if (next < 0 || slots.size() != 300) std::abort();
    // The last stored line starts at slot 250 at most and spans up to 12 slots.
    if (next > pendulark::stringSlots + 1 + 12) std::abort();
    for (const std::string& s : slots) {
        if (s.size() > static_cast<size_t>(pendulark::maxLineLength)) std::abort();
        if (s.find_first_of("\r\n#") != std::string::npos) std::abort();
        if (!s.empty() && s.size() < 2) std::abort();
    }
    return 0;
}
