// ServFile.txt: the entries of any bytes, and the fetch of each through a real file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "platform/files.h"
#include "config/serverlist.h"
#include "config/strings.h"
#include "engine/engine.h"
#include "tests/fuzz/fuzz_folder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    auto entries = pendulark::parseServerList(bytes);
    for (const std::string& e : entries) {
        // An entry has at least three bytes, so shorter lines must not come through the parser.
        if (e.size() < 3 || e.size() > static_cast<size_t>(pendulark::maxLineLength)) std::abort();
        if (e.find_first_of("\r\n#") != std::string::npos) std::abort();
    }
    // The engine outlives each input, so state from the last one remains; the loop below resets
    // the shown server before every call.
    static pendulark::Engine e;
    e.dataDir = e.programDir = fuzzing::folder();
    if (!pendulark::writeWholeFile(fuzzing::folder() + pendulark::serverListFileName, bytes, false)) return 0;
    // The fill, the first entries, the last one and the one after it.
    const long count = static_cast<long>(entries.size());
    // A long list is sampled to keep a run quick: with 20 entries n goes 0 to 8, then 19, 20 and
    // 21.
    for (long n = 0; n <= count + 1; n = (n == 8 && count > 9) ? count - 1 : n + 1) {
        // This marker reveals whether a call past the end wrote to the field.
        e.list.shownServer.set("unchanged");
        int found = pendulark::readServerList(e, nullptr, n);
        if (n >= 1 && n <= static_cast<long>(entries.size())) {
            if (found != 1 || e.list.shownServer.get() != entries[static_cast<size_t>(n - 1)]) std::abort();
        } else if (n > static_cast<long>(entries.size())) {
            // Entries count from 1, so n one past the count must find nothing.
            if (found != 0 || e.list.shownServer.get() != "unchanged") std::abort();
        } else if (found != (entries.empty() ? 0 : 1)) {
            // For n = 0 the result only tells whether the list has any entry.
            std::abort();
        }
    }
    return 0;
}
