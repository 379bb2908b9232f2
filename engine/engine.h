// The process-wide state of one Pendulark, in one place. Start-up makes one;
// tests make as many as they like. Values that several threads touch are atomic.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/states.h"
#include "engine/view.h"
#include "config/settings.h"
#include "platform/event.h"
#include "platform/platform.h"

namespace pendulark {

// Reads and writes of a settings field that other threads may use at the same time.
template <class T>
T sget(const T& field) {
    return std::atomic_ref<T>(const_cast<T&>(field)).load();
}
template <class T>
void sset(T& field, T v) {
    std::atomic_ref<T>(field).store(v);
}

struct Engine {
    explicit Engine(Platform& p = realPlatform());
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    Platform* platform;
    NullView noWindow;
    View* view = &noWindow;  // the main window; NullView in service and unattended mode

    // Start-up
    std::string programDir, dataDir;  // each ends with "/" (or is empty)
    std::atomic<uint32_t> noTrayIcon{0};
    std::atomic<uint32_t> canSetTime{0};

    // Texts: slot n of the table (continuation slots are empty).
    std::vector<std::string> strings = std::vector<std::string>(300);
    const std::string& text(int slot) const;

    Settings settings{};

    // Server list
    std::atomic<uint32_t> listUnusable{0};
    SharedText shownServer, shownServerIp;

    // Operation state
    std::atomic<uint32_t> operationState{0}, syncStage{0}, shownStage{0};
    std::atomic<uint32_t> queryFailed{0}, abortRequested{0}, setClockRequested{0};
    std::atomic<uint32_t> force868{0}, protocolToggle{1};
    std::atomic<uint32_t> averageCount{0}, averageTick{0};
    std::atomic<uint64_t> averageSum{0};

    // The last reply
    std::atomic<uint32_t> serverSeconds{0}, responseMs{0}, replyTick{0}, timeoutCount{0};
    std::atomic<int64_t> sntpOffset{0};

    // Query worker
    std::atomic<uint32_t> workerThread{0};
    std::thread workerHandle;
    std::mutex workerStartMutex;
    std::atomic<int> querySocket{-1};
    int abortFd = -1;  // eventfd that wakes a waiting worker; made with the engine
    std::atomic<uint32_t> wsaStarted{0};
    uint16_t timePort = 37, sntpPort = 123;

    // Monitor
    WakeEvent wakeEvent;
    std::atomic<uint32_t> refreshInterval{500}, messageHold{0}, cycleCount{0};
    std::atomic<uint64_t> serverClock{0};
    std::atomic<uint32_t> serverClockValid{0}, clockTick{0};
    std::atomic<uint32_t> serviceTick{0}, timerLength{0}, timerKind{0};
    std::atomic<uint32_t> autoSyncBase{0}, autoCheckBase{0}, timerStart{0};  // the window's automatic timers
    std::string (*countdownText)(Engine&) = nullptr;  // the automatic timers, with the window
    std::thread monitorHandle;

    // Windows and modes
    std::atomic<uint32_t> windowState{0};  // 0 shown, 1 minimised, 2 tray, 99 service
    std::atomic<uint32_t> scanOpen{0}, optionsOpen{0}, aboutOpen{0};
    std::atomic<uint32_t> serviceMode{0}, serviceInstalled{0}, serviceRunning{0};

    // Time zone
    std::atomic<uint32_t> zonePhase{0};
    SharedText zoneDisplayText;

    // TIME server
    std::atomic<int> serverSocket{-1};
    int serverStopFd = -1;
    std::atomic<bool> timeServerRunning{false};
    std::mutex timeServerMutex;
    std::thread timeServerHandle;
    std::string timeServerAddress = "0.0.0.0";
    uint16_t timeServerPort = 37;

    // Log
    std::mutex logMutex;
};

// Sets syncStage unless a shut-down (666) was asked for: that request must survive.
void setStage(Engine& e, uint32_t stage);

// Idle wait of the monitor for the window state now.
uint32_t idleRefreshInterval(const Engine& e);

}  // namespace pendulark
