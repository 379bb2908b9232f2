// The main window on Windows over the shared window logic (ui/core/main_window_logic):
// the template "MAINDIALOG" as a dialog of the window class "Pendulark", its timers,
// its queue of calls from other threads, and the notification-area icon.
#pragma once
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <windows.h>

#include "ui/core/main_window_logic.h"
#include "ui/core/tray.h"
#include "ui/win32/controls.h"
#include "ui/win32/fit.h"
#include "ui/win32/notify_icon.h"

namespace pendulark {
struct Engine;
}

namespace pendulark::ui::win32 {

class Window : public MainWindowHost, public Tray {
public:
    explicit Window(Engine& e);
    ~Window() override;
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    // Creates the window and shows it as start-up wants it; false when it could not be made.
    bool open();
    // The window's dialog keyboard handling (Enter, Escape, Tab); true when it took msg.
    bool dialogMessage(MSG& msg);

    // MainWindowHost
    void showWindow() override;
    void hideWindow() override;
    void iconise(bool on) override;
    void raiseWindow() override;
    void setWindowTitle(const std::string& title) override;
    void setOnTop(bool on) override;
    void setControlText(int id, const std::string& text) override;
    std::string controlText(int id) const override;
    void setControlTooltip(int id, const std::string& text) override;
    void enableControl(int id, bool on) override;
    void showRightMark(int id) override;
    void post(std::function<void()> fn) override;
    void startTimer(int timer, uint32_t ms, bool once) override;
    void stopTimer(int timer) override;
    bool spawn(ChildProcess child, std::function<void(const ChildOutcome&)> done) override;
    void cancelSpawns() override;
    bool openAbout() override;
    void openOptions() override;
    void openTimeZone() override;
    void endDialogs() override;
    void notify(const std::string& title, const std::string& text) override;
    void quit() override;

    // Tray
    bool available() const override;
    bool shown() const override { return icon_.shown(); }
    void show(const std::string& tooltip, const std::vector<TrayMenuEntry>& menu) override;
    void hide() override { icon_.hide(); }

private:
    static LRESULT CALLBACK proc(HWND h, UINT msg, WPARAM wp, LPARAM lp);
    LRESULT handle(UINT msg, WPARAM wp, LPARAM lp);
    void runPosted();
    void pollSpawns();
    void onTrayEvent(UINT mouse);
    void showMenu();

    Engine& e_;
    HWND hwnd_ = nullptr;
    Tooltips tips_;
    WindowFit fit_;
    NotifyIcon icon_;
    UINT taskbarCreated_ = 0;
    std::map<int, bool> once_;  // running timers: true for a single tick
    struct Spawned {
        ChildProcess child;
        std::function<void(const ChildOutcome&)> done;
    };
    std::vector<Spawned> spawned_;
    std::mutex m_;
    std::vector<std::function<void()>> posted_;  // under m_
    bool postPending_ = false;                   // under m_
    MainWindowLogic logic_;
};

}  // namespace pendulark::ui::win32
