// The relative clock step: the offset is applied by the kernel at the moment of
// the call, so the time spent before it (a password prompt) does not matter.
#include <cerrno>
#include <cstring>
#include <ctime>
#include <sys/timex.h>

#include "platform/platform.h"

namespace pendulark {

Outcome Platform::stepClock(int64_t nanoseconds) {
    constexpr int64_t perSecond = 1000000000;
    int64_t seconds = nanoseconds / perSecond, rest = nanoseconds % perSecond;
    if (rest < 0) {  // the kernel wants the fraction in [0, 1 s)
        rest += perSecond;
        seconds -= 1;
    }
    timex tx{};
    tx.modes = ADJ_SETOFFSET | ADJ_NANO;
    tx.time.tv_sec = static_cast<time_t>(seconds);
    tx.time.tv_usec = static_cast<suseconds_t>(rest);  // nanoseconds under ADJ_NANO
    if (::clock_adjtime(CLOCK_REALTIME, &tx) < 0) return Outcome::failed(std::strerror(errno));
    return Outcome::done();
}

}  // namespace pendulark
