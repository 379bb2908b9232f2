// A manual-reset event with timed waits, and a text shared between threads.
#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

namespace pendulark {

class WakeEvent {
public:
    void signal() {
        std::lock_guard<std::mutex> g(m_);
        set_ = true;
        cv_.notify_all();
    }
    void reset() {
        std::lock_guard<std::mutex> g(m_);
        set_ = false;
    }
    // Until signalled, however long that takes.
    void wait() {
        std::unique_lock<std::mutex> g(m_);
        cv_.wait(g, [this] { return set_; });
    }
    // True when signalled within the time.
    bool wait(unsigned ms) {
        std::unique_lock<std::mutex> g(m_);
        return cv_.wait_for(g, std::chrono::milliseconds(ms), [this] { return set_; });
    }
    bool isSet() {
        std::lock_guard<std::mutex> g(m_);
        return set_;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool set_ = false;
};

class SharedText {
public:
    std::string get() const {
        std::lock_guard<std::mutex> g(m_);
        return s_;
    }
    void set(const std::string& v) {
        std::lock_guard<std::mutex> g(m_);
        s_ = v;
    }

private:
    mutable std::mutex m_;
    std::string s_;
};

}  // namespace pendulark
