// The calls of the platform layer that every back end shares: they are made of
// the back end's own.
#include "platform/platform.h"

#include <algorithm>

namespace pendulark {

bool Platform::waitUntil(WakeEvent& event, uint64_t deadlineMs) {
    for (uint64_t now = monotonicMs(); now < deadlineMs; now = monotonicMs()) {
        const uint64_t left = std::min<uint64_t>(deadlineMs - now, UINT32_MAX);
        if (waitFor(event, static_cast<uint32_t>(left))) return true;
    }
    return event.isSet();
}

FileTime Platform::toLocal(FileTime utc) {
    long offset = 0;
    bool daylight = false;
    if (!systemOffsetAt(utc, offset, daylight)) return utc;  // no zone: UTC, as the C library does
    return utc + static_cast<uint64_t>(static_cast<int64_t>(offset) * static_cast<int64_t>(unitsPerSecond));
}

int Platform::daylightNow() {
    long offset = 0;
    bool daylight = false;
    return systemOffsetAt(systemTime(), offset, daylight) && daylight ? 1 : 0;
}

}  // namespace pendulark
