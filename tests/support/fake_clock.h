// The tests' clock over any platform: the real clock read, or a fixed one; sets
// are recorded, never made. With fakeWaits, sleeps and timed waits take (almost) no
// real time: they move a fake monotonic clock (and the fixed tick count) on by what
// they would have waited.
#pragma once
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace pendulark::test {

template <class Base>
class FakeClock : public Base {
public:
    FileTime systemTime() override {
        if (manualClock) return fixedTime;
        return Base::systemTime() + static_cast<uint64_t>(clockShift.load());
    }
    uint32_t tickCount() override {
        if (onTick) onTick();
        return manualClock ? fixedTick.load() : Base::tickCount();
    }
    uint64_t monotonicMs() override { return fakeWaits ? fakeMs.load() : Base::monotonicMs(); }
    void sleepMs(uint32_t ms) override {
        if (!fakeWaits) return Base::sleepMs(ms);
        pass(ms);
        if (onSleep) onSleep(ms);
        std::this_thread::yield();
    }
    bool waitFor(WakeEvent& event, uint32_t ms) override {
        if (onWait) onWait();
        if (!fakeWaits) return Base::waitFor(event, ms);
        // A moment of real time, so that other threads can answer; then the fake wait.
        if (event.wait(std::min<uint32_t>(ms, 1))) return true;
        pass(ms);
        return event.isSet();
    }
    using Base::waitFor;
    uint32_t deadlineMs(uint32_t ms) override {
        if (!fakeWaits) return Base::deadlineMs(ms);
        // The whole time passes on the fake clock; a few real ms let a prompt server answer.
        pass(ms);
        return std::min<uint32_t>(ms, 20);
    }
    bool setSystemTime(const SystemTime& utc) override {
        std::lock_guard<std::mutex> g(m);
        clockSets.push_back(utc);
        return !refuseClock;
    }
    void broadcastTimeChange() override { ++timeChanges; }

    std::atomic<bool> manualClock{false};
    std::atomic<uint64_t> fixedTime{0};   // used when manualClock
    std::atomic<uint32_t> fixedTick{0};
    std::atomic<int64_t> clockShift{0};   // added to the real clock otherwise
    std::atomic<bool> refuseClock{false};
    std::atomic<bool> fakeWaits{false};
    std::atomic<uint64_t> fakeMs{0};             // the fake monotonic clock
    std::function<void(uint32_t ms)> onSleep;    // called by each fake sleep; set before use
    std::function<void()> onTick;                // called by each tickCount; set before use
    std::function<void()> onWait;                // called as each waitFor begins; set before use
    std::mutex m;  // guards the records that threads may add to, these and the platform's own
    std::vector<SystemTime> clockSets;
    std::vector<int64_t> clockSteps;
    std::atomic<int> timeChanges{0};  // what broadcastTimeChange told other programs

private:
    void pass(uint32_t ms) {
        fakeMs += ms;
        if (manualClock) fixedTick += ms;
    }
};

}  // namespace pendulark::test
