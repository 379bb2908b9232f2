// The window's automatic timers: one timer, armed for whichever of AutoSync and
// AutoCheck is due first, and the countdown text shown while it runs.
#pragma once
#include <cstdint>
#include <string>

namespace pendulark {

struct Engine;

// The one window timer the automatic timers use (timer 10 of the main window).
class AutoTimerHost {
public:
    virtual ~AutoTimerHost() = default;
    virtual void setAutoTimer(uint32_t ms) = 0;  // replaces a timer that runs
    virtual void killAutoTimer() = 0;
};

// Chooses the timer due first and arms it. Callers arm only while one is enabled.
void armAutoTimer(Engine& e, AutoTimerHost& host);
// The armed timer fired.
void onAutoTimer(Engine& e, AutoTimerHost& host);
// Both intervals start again from now (the tray's Reset Auto Timers).
void resetAutoTimers(Engine& e, AutoTimerHost& host);
// The time left on the armed timer, for the status line and the tray tooltip.
std::string countdownText(Engine& e);
// The monitor redraws the countdown of an armed timer at its next cycle.
void markCountdownForRedraw(Engine& e);
// A timer is armed (its countdown is shown).
bool autoTimerArmed(const Engine& e);
// No timer is armed any more (the caller stops the window's timer).
void disarmAutoTimer(Engine& e);
// The interval starts again from the next arming.
void restartAutoSyncInterval(Engine& e);
void restartAutoCheckInterval(Engine& e);

// Delay of a firing that meets a running query or an open scan.
inline constexpr uint32_t autoTimerPutOffMs = 30000;

}  // namespace pendulark
