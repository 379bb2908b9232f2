// Runs the toolkit's events until done() holds or the time runs out.
#pragma once
#include <chrono>
#include <functional>
#include <thread>

#include <wx/app.h>

namespace pendulark {

inline bool pumpUntil(const std::function<bool()>& done, int limitMs = 8000) {
    using namespace std::chrono;
    auto until = steady_clock::now() + milliseconds(limitMs);
    while (steady_clock::now() < until) {
        wxTheApp->Yield(true);
        if (done()) return true;
        std::this_thread::sleep_for(milliseconds(5));
    }
    wxTheApp->Yield(true);
    return done();
}

}  // namespace pendulark
