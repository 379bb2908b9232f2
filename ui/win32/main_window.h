// The main window on Windows: the template "MAINDIALOG" as a dialog of the window
// class "Pendulark", the engine's writes queued to its thread, the tray icon.
#pragma once
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <windows.h>

#include "engine/view.h"
#include "ui/win32/controls.h"
#include "ui/win32/notify_icon.h"

namespace pendulark {
struct Engine;
}

namespace pendulark::ui::win32 {

class MainWindow : public View {
public:
    explicit MainWindow(Engine& e);
    ~MainWindow() override;
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    // Creates the window and shows it as start-up wants it; false when it could not be made.
    bool open();
    HWND hwnd() const { return hwnd_; }
    // Passes a message to the window's dialog keyboard handling; true when it took it.
    bool dialogMessage(MSG& msg);

    // View
    void setText(Target t, const std::string& text) override;
    void setTooltip(Target t, const std::string& text) override;
    void enableControl(Target t, bool enabled) override;
    void setTitle(const std::string& title) override;
    void postCommand(int command) override;

private:
    static LRESULT CALLBACK proc(HWND h, UINT msg, WPARAM wp, LPARAM lp);
    LRESULT handle(UINT msg, WPARAM wp, LPARAM lp);
    void schedule();
    void flush();
    void lateStartUp();
    void onCommand(int command);
    void shutDown();
    void hideToTray();
    void restoreFromTray();
    void onTrayEvent(UINT mouse);

    Engine& e_;
    HWND hwnd_ = nullptr;
    Tooltips tips_;
    NotifyIcon tray_;
    UINT taskbarCreated_ = 0;
    bool engineStarted_ = false;
    bool shutDown_ = false;

    std::mutex m_;
    bool flushPosted_ = false;
    std::map<Target, std::string> texts_, tipTexts_;
    std::map<Target, bool> enables_;
    std::optional<std::string> title_;
    std::vector<int> commands_;
};

}  // namespace pendulark::ui::win32
