// The main window's behaviour without a toolkit: the engine's writes queued and applied
// on the UI thread, command dispatch, the window's states and the tray, the Correct
// without the right to set the clock, the tray's menu and tooltip, start-up and the end.
// A port (the GTK window, the Win32 window) implements MainWindowHost and a Tray, owns
// one MainWindowLogic, and passes it every event: buttons, menu items and keys as
// commands, the window's own minimise/restore/close, timer ticks and tray clicks.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/view.h"
#include "platform/platform.h"
#include "sync/autotimer.h"
#include "ui/core/tray.h"
#include "ui/ids.h"

namespace pendulark {
struct Engine;
}

namespace pendulark::ui {

inline constexpr char programTitle[] = "Pendulark 1.4";
inline constexpr char showWindowLabel[] = "Show Pendulark";
inline constexpr int countdownLine = 1011;  // the countdown's menu line: read, never chosen

// A text that is UTF-8 throughout (a translation may be in a single-byte code instead).
bool validUtf8(const std::string& text);

// What the logic asks of the toolkit. Everything but post() is called on the UI thread.
class MainWindowHost {
public:
    virtual ~MainWindowHost() = default;

    // The window: shown normally, hidden (the tray holds it), iconic or not, raised.
    virtual void showWindow() = 0;
    virtual void hideWindow() = 0;
    virtual void iconise(bool on) = 0;
    virtual void raiseWindow() = 0;
    virtual void setWindowTitle(const std::string& title) = 0;
    virtual void setOnTop(bool on) = 0;

    // The main template's controls by number (ui/ids.h). Texts come with CR LF. A text
    // that no longer fits grows the window (the layout's outgrown/fitLayout); a status
    // line that is cut or wrapped shows its whole text as its tooltip.
    virtual void setControlText(int id, const std::string& text) = 0;
    virtual std::string controlText(int id) const = 0;
    virtual void setControlTooltip(int id, const std::string& text) = 0;
    virtual void enableControl(int id, bool on) = 0;
    // The mark that says the button's action asks for the administrator's right.
    virtual void showRightMark(int id) = 0;

    // From any thread: fn runs on the UI thread after the caller has returned.
    virtual void post(std::function<void()> fn) = 0;
    // The window's timers (ui/ids.h: lateStartTimerId ...): each tick calls
    // MainWindowLogic::onTimer(timer) on the UI thread; once: a single tick. Starting
    // a running timer starts it anew.
    virtual void startTimer(int timer, uint32_t ms, bool once) = 0;
    virtual void stopTimer(int timer) = 0;

    // A program started and not waited for: false when it did not start; done gets its
    // outcome on the UI thread unless cancelSpawns() ran first.
    virtual bool spawn(ChildProcess child, std::function<void(const ChildOutcome&)> done) = 0;
    virtual void cancelSpawns() = 0;

    // The dialogs, each run from the event queue, not inside whatever delivered the command.
    virtual bool openAbout() = 0;  // false while an About dialog is open
    virtual void openOptions() = 0;
    virtual void openTimeZone() = 0;
    // The program is ending: every open dialog, sheet and prompt leaves its loop.
    virtual void endDialogs() = 0;

    // A desktop notification (a Sync Now from the tray); failures are silent.
    virtual void notify(const std::string& title, const std::string& text) = 0;
    // Leave the main loop, once every dialog's loop has returned.
    virtual void quit() = 0;
};

class MainWindowLogic : public View, public ControlHost, public AutoTimerHost {
public:
    struct Options {
        unsigned trayWatchMs = 2000;  // how often the tray's host is looked for while in the tray
    };
    MainWindowLogic(Engine& e, MainWindowHost& host, Tray& tray, Options options);
    MainWindowLogic(Engine& e, MainWindowHost& host, Tray& tray) : MainWindowLogic(e, host, tray, Options{}) {}
    ~MainWindowLogic() override;
    MainWindowLogic(const MainWindowLogic&) = delete;
    MainWindowLogic& operator=(const MainWindowLogic&) = delete;

    // The window as it first appears: its local clock, then shown as start-up wants
    // it (normal, minimised, or in the tray); the late start-up follows on its timer.
    void created();
    void showAtStart();
    void lateStartUp();

    // Every command, whatever its source (buttons, menus, keys, the engine's posts).
    void onCommand(int command);
    // "ReadMe.htm" with the desktop's viewer (the Help of the window and its dialogs).
    void openHelp();
    // Escape ends the program; Enter outside a button is a Check.
    void escapePressed() { onCommand(cmdExit); }
    void enterPressed() { onCommand(cmdCheck); }
    void onTimer(int timer);

    // The window's states, as the toolkit reports them.
    void minimised();
    void minimiseClicked();  // a minimise button the toolkit draws itself
    void restored();
    void closeBox();
    void hideToTray();
    void restoreFromTray();
    void trayClicked();  // the tray icon's click: the window back, if it is in the tray
    void trayHovered();  // the pointer over the icon: its tooltip made current
    void trayRestarted();  // the taskbar came back: the icon again while in the tray
    void checkTrayHost();

    // The tray's contents now.
    std::vector<TrayMenuEntry> trayMenuEntries();
    // The lines a tray shows above its menu where its host shows no tooltip and opens
    // the menu on a click: the countdown (while the timers run) and the way back.
    std::vector<TrayMenuEntry> trayMenuHead();
    std::string trayTooltip();
    bool trayIconShown() const;
    bool trayHostAvailable() const;

    // Applies the engine's writes that are waiting (posted by the writes themselves).
    void flush();
    bool shutDownDone() const { return shutDown_; }
    bool engineStarted() const { return engineStarted_; }
    std::string lastStepArgument() const { return lastStepArgument_; }
    bool stepRunning() const { return stepRunning_; }
    // The destroy road: settings saved, engine stopped, loop left.
    void shutDown();

    // View (any thread)
    void setText(Target t, const std::string& text) override;
    void setTooltip(Target t, const std::string& text) override;
    void enableControl(Target t, bool enabled) override;
    void setTitle(const std::string& title) override;
    void postCommand(int command) override;
    // ControlHost (UI thread)
    void setText(int id, const std::string& text) override;
    void setTooltip(int id, const std::string& text) override;
    // AutoTimerHost
    void setAutoTimer(uint32_t ms) override;
    void killAutoTimer() override;

    static int controlOf(Target t);

private:
    void schedule();
    void showCorrectRight();
    void correctWithoutRight();
    void measuredCheckEnded();
    void showTrayIcon();
    void removeTrayIcon();
    void outcomeWatchTick();

    Engine& e_;
    MainWindowHost& host_;
    Tray& tray_;
    Options options_;
    bool trayWasAvailable_ = false;
    bool shutDown_ = false;
    bool engineStarted_ = false;
    bool measuring_ = false;  // a Check that measures for the privileged step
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
