// A folder of the harness's own for the files it writes, removed when the run ends.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace fuzzing {

inline const std::string& folder() {
    static const std::string* made = nullptr;  // kept alive past the statics
    if (!made) {
        std::string tmpl = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm/pendulark-fuzz-XXXXXX" : "/tmp/pendulark-fuzz-XXXXXX";
        // scripts/fuzz.sh names the folder (libFuzzer ends a timed run without exit handlers).
        const char* given = std::getenv("PENDULARK_FUZZ_DIR");
        if (given && *given) tmpl = std::string(given) + "/fuzz-XXXXXX";
        const char* dir = ::mkdtemp(tmpl.data());
        if (!dir) std::abort();
        made = new std::string(std::string(dir) + "/");
        std::atexit([] { std::filesystem::remove_all(*made); });
    }
    return *made;
}

}  // namespace fuzzing
