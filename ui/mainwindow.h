// The main window on GTK: the clocks, the status line, the five buttons, the tray
// icon. Its behaviour is MainWindowLogic's; this is the toolkit's side of it.
#pragma once
#include <functional>
#include <map>
#include <memory>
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
#include "ui/tray.h"

class wxMenu;
class wxPanel;

namespace pendulark {
struct Engine;
}

namespace pendulark::ui {

struct DialogOptions;

struct WindowOptions {
    std::function<bool()> trayHostProbe;  // default: the toolkit's probe
    std::function<void()> quit;           // default: leave the main loop
    bool statusNotifier = true;           // the icon over D-Bus where the session has a watcher
    unsigned trayWatchMs = 2000;
};

class MainWindow : public wxFrame, public MainWindowHost, public View, public ControlHost {
public:
    MainWindow(Engine& e, WindowOptions options = {});
    ~MainWindow() override;

    MainWindowLogic& logic() { return logic_; }

    // Shows the window as start-up wants it (normal, minimised, or in the tray).
    void showAtStart();
    void onCommand(int command) { logic_.onCommand(command); }
    void lateStartUp() { logic_.lateStartUp(); }

    // Window state changes, from the toolkit or from tests.
    void minimised() { logic_.minimised(); }
    // The minimise button of a title bar the toolkit draws (on Wayland, all it sees).
    void minimiseClicked() { logic_.minimiseClicked(); }
    void restored() { logic_.restored(); }
    void closeBox() { logic_.closeBox(); }
    void hideToTray() { logic_.hideToTray(); }
    void restoreFromTray() { logic_.restoreFromTray(); }
    void checkTrayHost() { logic_.checkTrayHost(); }

    wxMenu* buildTrayMenu();
    std::vector<TrayMenuEntry> trayMenuEntries() { return logic_.trayMenuEntries(); }
    std::string trayTooltip() { return logic_.trayTooltip(); }
    bool trayIconShown() const { return logic_.trayIconShown(); }
    bool trayHostAvailable() const { return logic_.trayHostAvailable(); }

    // Applies the engine's writes that are waiting (tests call it; so does the loop).
    void flush() { logic_.flush(); }
    wxWindow* control(int id) const { return built_.at(id); }
    wxWindow* frameOf(int id) const;
    const Built& built() const { return built_; }
    wxWindow* page() const;
    bool shutDownDone() const { return logic_.shutDownDone(); }
    std::string lastStepArgument() const { return logic_.lastStepArgument(); }
    bool stepRunning() const { return logic_.stepRunning(); }

    // View: the logic's
    void setText(Target t, const std::string& text) override { logic_.setText(t, text); }
    void setTooltip(Target t, const std::string& text) override { logic_.setTooltip(t, text); }
    void enableControl(Target t, bool enabled) override { logic_.enableControl(t, enabled); }
    void setTitle(const std::string& title) override { logic_.setTitle(title); }
    void postCommand(int command) override { logic_.postCommand(command); }
    // ControlHost
    void setText(int id, const std::string& text) override { applyText(id, text); }
    void setTooltip(int id, const std::string& text) override { setControlTooltip(id, text); }

    // The destroy road: settings saved, engine stopped, loop left.
    void shutDown() { logic_.shutDown(); }

    // MainWindowHost
    void showWindow() override { Show(); }
    void hideWindow() override { Hide(); }
    void iconise(bool on) override { Iconize(on); }
    void raiseWindow() override { Raise(); }
    void setWindowTitle(const std::string& title) override;
    void setOnTop(bool on) override;
    void setControlText(int id, const std::string& text) override { applyText(id, text); }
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
    void quit() override { quitOnceUnwound(options_.quit); }

private:
    void applyText(int id, const std::string& text);
    void refit();  // the window grows (and shrinks back) with its texts
    void giveButtonKeys();  // access keys from the current captions
    static void quitOnceUnwound(std::function<void()> quit);
    void openHelp() { logic_.openHelp(); }
    DialogOptions dialogOptions();
    StatusNotifierHost statusNotifierHost();
    wxTimer* timer(int id);
    void onCharHook(wxKeyEvent& ev);

    Engine& e_;
    WindowOptions options_;
    wxPanel* panel_ = nullptr;
    Built built_;
    LinuxTray tray_;
    MainWindowLogic logic_;
    wxTimer lateStart_, autoTimer_, trayWatch_;
    // A Sync Now while the window is in the tray: its outcome goes to a desktop
    // notification once the operation has ended.
    wxTimer outcomeWatch_;
};

}  // namespace pendulark::ui
