// The main window: the clocks, the status line, the five buttons, the tray icon.
// Every command reaches onCommand, whatever its source; the engine's writes come
// through the View and are applied on the UI thread, the latest per control.
#pragma once
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <wx/frame.h>
#include <wx/timer.h>

#include "engine/view.h"
#include "sync/autotimer.h"
#include "ui/builder.h"
#include "ui/core/main_window_logic.h"
#include "ui/ids.h"
#include "ui/status_notifier.h"

class wxMenu;
class wxPanel;

namespace pendulark {
struct Engine;
}

namespace pendulark::ui {

class TrayIcon;
struct DialogOptions;


struct WindowOptions {
    std::function<bool()> trayHostProbe;  // default: the toolkit's probe
    std::function<void()> quit;           // default: leave the main loop
    bool statusNotifier = true;           // the icon over D-Bus where the session has a watcher
    unsigned trayWatchMs = 2000;
};

class MainWindow : public wxFrame, public View, public ControlHost, public AutoTimerHost {
public:
    MainWindow(Engine& e, WindowOptions options = {});
    ~MainWindow() override;

    // Shows the window as start-up wants it (normal, minimised, or in the tray).
    void showAtStart();
    void onCommand(int command);
    void lateStartUp();

    // Window state changes, from the toolkit or from tests.
    void minimised();
    // The minimise button of a title bar the toolkit draws (on Wayland, all it sees).
    void minimiseClicked();
    void restored();
    void closeBox();
    void hideToTray();
    void restoreFromTray();
    void checkTrayHost();

    wxMenu* buildTrayMenu();
    std::vector<TrayMenuEntry> trayMenuEntries();
    std::string trayTooltip();
    bool trayIconShown() const;
    bool trayHostAvailable() const;

    // Applies the engine's writes that are waiting (tests call it; so does the loop).
    void flush();
    wxWindow* control(int id) const { return built_.at(id); }
    wxWindow* frameOf(int id) const;
    const Built& built() const { return built_; }
    wxWindow* page() const;
    bool shutDownDone() const { return shutDown_; }
    std::string lastStepArgument() const { return lastStepArgument_; }
    bool stepRunning() const { return stepRunning_; }

    // View
    void setText(Target t, const std::string& text) override;
    void setTooltip(Target t, const std::string& text) override;
    void enableControl(Target t, bool enabled) override;
    void setTitle(const std::string& title) override;
    void postCommand(int command) override;
    // ControlHost
    void setText(int id, const std::string& text) override;
    void setTooltip(int id, const std::string& text) override;
    // AutoTimerHost
    void setAutoTimer(uint32_t ms) override;
    void killAutoTimer() override;

    // The destroy road: settings saved, engine stopped, loop left.
    void shutDown();

private:
    void schedule();
    void applyText(int id, const std::string& text);
    void refit();  // the window grows (and shrinks back) with its texts
    void giveButtonKeys();  // access keys from the current captions
    static void quitOnceUnwound(std::function<void()> quit);
    void showCorrectRight();
    void correctWithoutRight();
    void measuredCheckEnded();
    void openHelp();
    DialogOptions dialogOptions();
    void showTrayIcon();
    void removeTrayIcon();
    bool xembedAvailable() const;
    StatusNotifierHost statusNotifierHost();
    void onTimer(wxTimerEvent& ev);
    void onCharHook(wxKeyEvent& ev);

    Engine& e_;
    WindowOptions options_;
    wxPanel* panel_ = nullptr;
    Built built_;
    wxTimer lateStart_, autoTimer_, trayWatch_;
    // A Sync Now while the window is in the tray: its outcome goes to a desktop
    // notification once the operation has ended.
    wxTimer outcomeWatch_;
    void outcomeWatchTick();
    std::unique_ptr<TrayIcon> tray_;
    std::unique_ptr<StatusNotifierItem> notifier_;
    bool trayWasAvailable_ = false;
    bool shutDown_ = false;
    bool engineStarted_ = false;
    bool measuring_ = false;   // a Check that measures for the privileged step
    bool stepRunning_ = false;
    bool helpOpening_ = false;  // the viewer's opener still runs
    std::string lastStepArgument_;
    std::string otherSynchroniser_;  // another program that keeps the clock, told once

    std::mutex m_;
    bool flushPosted_ = false;
    std::map<Target, std::string> texts_, tips_;
    std::map<Target, bool> enables_;
    std::optional<std::string> title_;
    std::vector<int> commands_;
};

}  // namespace pendulark::ui
