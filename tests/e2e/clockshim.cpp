// Preloaded into the program under test: clock_settime is recorded, never made.
#include <cstdio>
#include <cstdlib>
#include <ctime>

extern "C" int clock_settime(clockid_t clock, const struct timespec* ts) {
    const char* path = std::getenv("PENDULARK_SHIM_FILE");
    if (path) {
        if (FILE* f = std::fopen(path, "a")) {
            std::fprintf(f, "%d %lld %ld\n", static_cast<int>(clock), static_cast<long long>(ts->tv_sec), ts->tv_nsec);
            std::fclose(f);
        }
    }
    return 0;
}
