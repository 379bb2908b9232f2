// Resolver calls for tests of the look-up: canned answers, and one that hangs as
// a resolver without an answering name server does, until the test lets it go.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#ifdef _WIN32
#include "platform/win32/win32_net.h"
#else
#include <netdb.h>

#include "platform/linux/linux_net.h"
#endif

namespace pendulark::test {

// This system's real sockets, whose resolver call a test may replace.
#ifdef _WIN32
using SystemNet = WinNet;
#else
using SystemNet = LinuxNet;
#endif

class HungResolver {
public:
    HungResolver() { set(false); }
    ~HungResolver() {
        release();
        waitIdle();
    }
    // Lets every hung call return (with a failure).
    void release() { set(true); }
    // True once no look-up thread is left running.
    static bool waitIdle(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        auto until = std::chrono::steady_clock::now() + limit;
        while (SystemNet::pendingLookUps() > 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return SystemNet::pendingLookUps() == 0;
    }

    // Hangs until released (at most 20 s, so that no test can leave it for good).
    static int hang(const char*, const addrinfo*, addrinfo**) {
        std::unique_lock<std::mutex> g(state().m);
        state().cv.wait_for(g, std::chrono::seconds(20), [] { return state().released; });
        return EAI_AGAIN;
    }
    static int noName(const char*, const addrinfo*, addrinfo**) { return EAI_NONAME; }
    // An IPv6 address listed before an IPv4 one.
    static int bothFamilies(const char*, const addrinfo* hints, addrinfo** out) {
        addrinfo* v6 = numeric("::1", hints);
        addrinfo* v4 = numeric("127.0.0.7", hints);
        if (!v6 || !v4) return EAI_FAIL;
        addrinfo* last = v6;
        while (last->ai_next) last = last->ai_next;
        last->ai_next = v4;
        *out = v6;
        return 0;
    }
    static int onlyIpv6(const char*, const addrinfo* hints, addrinfo** out) {
        *out = numeric("::1", hints);
        return *out ? 0 : EAI_FAIL;
    }
    // Names that resolve to the loopback address.
    static int loopback(const char*, const addrinfo* hints, addrinfo** out) {
        *out = numeric("127.0.0.1", hints);
        return *out ? 0 : EAI_FAIL;
    }

private:
    struct State {
        std::mutex m;
        std::condition_variable cv;
        bool released = false;
    };
    static State& state() {
        static State s;
        return s;
    }
    static void set(bool released) {
        std::lock_guard<std::mutex> g(state().m);
        state().released = released;
        state().cv.notify_all();
    }
    static addrinfo* numeric(const char* text, const addrinfo* hints) {
        addrinfo h = *hints;
        h.ai_flags |= AI_NUMERICHOST;
        addrinfo* list = nullptr;
#ifdef _WIN32
        if (!startWinsock()) return nullptr;
#endif
        return ::getaddrinfo(text, nullptr, &h, &list) == 0 ? list : nullptr;
    }
};

}  // namespace pendulark::test
