// Preloaded into the program under test: clock_settime and clock_adjtime are
// recorded, never made.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sys/timex.h>

namespace {
void record(const char* format, long long a, long long b, long long c, long long d) {
    const char* path = std::getenv("PENDULARK_SHIM_FILE");
    if (!path) return;
    if (FILE* f = std::fopen(path, "a")) {
        std::fprintf(f, format, a, b, c, d);
        std::fclose(f);
    }
}
}  // namespace

extern "C" int clock_settime(clockid_t clock, const struct timespec* ts) {
    record("%lld %lld %lld\n", clock, static_cast<long long>(ts->tv_sec), ts->tv_nsec, 0);
    return 0;
}

// "adjtime CLOCK MODES SECONDS NANOSECONDS" for a step (ADJ_SETOFFSET with ADJ_NANO).
extern "C" int clock_adjtime(clockid_t clock, struct timex* tx) {
    record("adjtime %lld %lld %lld %lld\n", clock, tx->modes, static_cast<long long>(tx->time.tv_sec),
           static_cast<long long>(tx->time.tv_usec));
    return TIME_OK;
}
