// A stand-in for the window module, built from the same engine headers but another
// build identity: it shows whether the program calls it, and its constructor shows
// whether it was loaded at all.
#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include "engine/engine.h"

extern "C" __attribute__((visibility("default"))) const char pendularkWindowBuild[] = "another build";

// Big enough that a copy cut at 256 KiB still lacks part of a segment.
extern "C" __attribute__((visibility("default"))) const unsigned char standInBulk[320 * 1024] = {1};

__attribute__((constructor)) static void markLoaded() {
    if (const char* mark = std::getenv("PENDULARK_STAND_IN_MARK")) {
        if (FILE* f = std::fopen(mark, "w")) std::fclose(f);
    }
}

extern "C" __attribute__((visibility("default"))) int pendularkWindowMain(pendulark::Engine*, size_t engineSize, int,
                                                                          char**) {
    if (engineSize != sizeof(pendulark::Engine)) return 2;
    std::puts("stand-in window ran");
    return 0;
}
