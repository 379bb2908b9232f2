/*
 * Runs the main window: it is created from its template as a modeless dialog, and its procedure is
 * then replaced by one that finds the object in the window's user data. Writes from engine threads
 * are only stored under the mutex; a single posted message makes the window's thread apply them in
 * flush(). The engine itself starts later, from a timer or from the first check command. The ways
 * out meet in shutDown(), which runs once, stops the engine, lets go of the window and ends the
 * message loop.
 */
#include "ui/win32/main_window.h"

#include <windows.h>
#include <commctrl.h>

#include "config/settings.h"
#include "config/slots.h"
#include "config/strings.h"
#include "engine/engine.h"
#include "platform/win32/wide.h"
#include "sync/controller.h"
#include "sync/monitor.h"
#include "system/engine_start.h"
#include "ui/ids.h"
#include "ui/template.h"
#include "ui/win32/dialog_template.h"
#include "ui/win32/options_sheet.h"

namespace pendulark::ui::win32 {

namespace {
constexpr wchar_t className[] = L"Pendulark";
constexpr UINT flushMessage = WM_APP + 1;

int controlOf(Target t) {
    switch (t) {
        case Target::checkButton: return idCheck;
        case Target::correctButton: return idCorrect;
        case Target::optionsButton: return idOptions;
        case Target::statusLine: return idStatus;
        case Target::localClock: return idLocalClock;
        case Target::serverClock: return idServerClock;
        case Target::serverName: return idServerName;
    }
    return -1;
}

// A class that is already registered counts as success, so open() can run again in the same
// process.
bool registerClass() {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    if (GetClassInfoExW(GetModuleHandleW(nullptr), className, &wc)) return true;
    HINSTANCE self = GetModuleHandleW(nullptr);
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = DefDlgProcW;  // replaced per window by MainWindow::proc
    // DefDlgProcW keeps its own state in these extra bytes, so a window class of its own for a
    // dialog must reserve them.
    wc.cbWndExtra = DLGWINDOWEXTRA;
    wc.hInstance = self;
    wc.hIcon = static_cast<HICON>(LoadImageW(self, MAKEINTRESOURCEW(iconResource), IMAGE_ICON, 32, 32, 0));
    wc.hIconSm = static_cast<HICON>(LoadImageW(self, MAKEINTRESOURCEW(iconResource), IMAGE_ICON, 16, 16, 0));
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = className;
    return RegisterClassExW(&wc) != 0;
}
}  // namespace

MainWindow::MainWindow(Engine& e) : e_(e) {}

// The engine is stopped while the window still exists. DestroyWindow then sends WM_DESTROY, whose
// own call of shutDown() returns at once.
MainWindow::~MainWindow() {
    shutDown();
    if (hwnd_) DestroyWindow(hwnd_);
}

bool MainWindow::open() {
    if (!registerClass()) return false;
    const TemplateSpec* t = findTemplate(templateName::mainDialog);
    if (!t) return false;
    DialogFrame frame;
    frame.caption = L"Pendulark";
    frame.className = className;
    frame.style = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | DS_MODALFRAME | DS_CENTER | DS_SETFOREGROUND;
    DialogTemplate dt(*t, frame, [this](int slot) { return e_.text(slot); });
    hwnd_ = CreateDialogIndirectParamW(GetModuleHandleW(nullptr), dt.get(), nullptr, nullptr, 0);
    if (!hwnd_) return false;
    // The object has to be stored before the procedure is swapped, as proc() looks it up there.
    // Messages sent during creation still go to DefDlgProcW.
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    SetWindowLongPtrW(hwnd_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&MainWindow::proc));
    tray_.attach(hwnd_, reinterpret_cast<HICON>(GetClassLongPtrW(hwnd_, GCLP_HICONSM)));
    setControlText(hwnd_, idLocalClock, e_.platform->formatTime(e_.platform->localTime()) + "\n" +
                                             e_.platform->formatLongDate(e_.platform->localTime()));
    // Only after hwnd_ is set, because schedule() posts to that window.
    attachWindow(e_, *this);
    SetTimer(hwnd_, lateStartTimerId, 500, nullptr);
    ShowWindow(hwnd_, sget(e_.settings.startMinimised) ? SW_SHOWMINNOACTIVE : SW_SHOWNORMAL);
    SetFocus(GetDlgItem(hwnd_, idCheck));
    return true;
}

bool MainWindow::dialogMessage(MSG& msg) { return hwnd_ && IsDialogMessageW(hwnd_, &msg); }

LRESULT CALLBACK MainWindow::proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    auto* self = reinterpret_cast<MainWindow*>(GetWindowLongPtrW(h, GWLP_USERDATA));
    if (!self) return DefDlgProcW(h, msg, wp, lp);
    return self->handle(msg, wp, lp);
}

LRESULT MainWindow::handle(UINT msg, WPARAM wp, LPARAM lp) {
    // This number is registered at run time, so it cannot be a case label. Zero means
    // lateStartUp() has not registered it yet.
    if (taskbarCreated_ && msg == taskbarCreated_) {
        if (windowState(e_) == windowInTray) tray_.addAgain();
        return 0;
    }
    switch (msg) {
        case trayCallbackMessage:
            // For this kind of icon wp is the icon's id, which NotifyIcon sets to 0, and lp is the
            // mouse message.
            if (wp == 0) onTrayEvent(static_cast<UINT>(lp));
            return 0;
        case flushMessage:
            flush();
            return 0;
        case WM_TIMER:
            if (wp == lateStartTimerId) lateStartUp();
            return 0;
        case WM_COMMAND:
            onCommand(LOWORD(wp));
            return 0;
        case WM_SIZE:
            if (wp == SIZE_MINIMIZED && sget(e_.settings.trayEnabled)) hideToTray();
            else if (wp == SIZE_MINIMIZED) setWindowState(e_, windowMinimised);
            else if (wp == SIZE_RESTORED) setWindowState(e_, windowShown);
            wakeMonitor(e_);
            break;
        case WM_CLOSE:
            // With no monitor running the window shuts down here; otherwise the monitor is asked
            // to end. Returning 0 keeps the default handling from acting on the close.
            if (!monitorStarted(e_)) shutDown();
            else askMonitorToEnd(e_);
            return 0;
        case WM_ENDSESSION:
        case WM_DESTROY:
            shutDown();
            break;
        default:
            break;
    }
    return DefDlgProcW(hwnd_, msg, wp, lp);
}

// --- the engine's writes, from any thread ---------------------------------------------

void MainWindow::schedule() {
    // The caller holds m_. Many writes share one posted message, and if posting fails the flag
    // stays false, so the next write tries again.
    if (flushPosted_) return;
    flushPosted_ = PostMessageW(hwnd_, flushMessage, 0, 0) != 0;
}

void MainWindow::setText(Target t, const std::string& text) {
    std::lock_guard<std::mutex> g(m_);
    // A later text for the same target replaces one not yet shown; commands, in contrast, are
    // queued and all kept in order.
    texts_[t] = text;
    schedule();
}
void MainWindow::setTooltip(Target t, const std::string& text) {
    std::lock_guard<std::mutex> g(m_);
    tipTexts_[t] = text;
    schedule();
}
void MainWindow::enableControl(Target t, bool enabled) {
    std::lock_guard<std::mutex> g(m_);
    enables_[t] = enabled;
    schedule();
}
void MainWindow::setTitle(const std::string& title) {
    std::lock_guard<std::mutex> g(m_);
    title_ = title;
    schedule();
}
void MainWindow::postCommand(int command) {
    std::lock_guard<std::mutex> g(m_);
    commands_.push_back(command);
    schedule();
}

// The queues are swapped out under the lock and applied without it. A command may open a modal
// dialog or wait for the engine's threads, and one of those could be blocked on m_ in a setter. As
// flushPosted_ is cleared under the same lock, a write coming after the swap posts a new message.
void MainWindow::flush() {
    std::map<Target, std::string> texts, tips;
    std::map<Target, bool> enables;
    std::optional<std::string> title;
    std::vector<int> commands;
    {
        std::lock_guard<std::mutex> g(m_);
        texts.swap(texts_);
        tips.swap(tipTexts_);
        enables.swap(enables_);
        title.swap(title_);
        commands.swap(commands_);
        flushPosted_ = false;
    }
    if (shutDown_) return;
    for (auto& [t, text] : texts) setControlText(hwnd_, controlOf(t), text);
    for (auto& [t, text] : tips) tips_.set(GetDlgItem(hwnd_, controlOf(t)), text);
    for (auto& [t, on] : enables) EnableWindow(GetDlgItem(hwnd_, controlOf(t)), on);
    if (title) SetWindowTextW(hwnd_, pendulark::win32::widen(*title).c_str());
    for (int c : commands) onCommand(c);
}

// --- start-up and commands ---------------------------------------------------------------

void MainWindow::lateStartUp() {
    KillTimer(hwnd_, lateStartTimerId);
    // Both the timer and an early check command lead here, so the flag keeps the engine from being
    // started twice.
    if (engineStarted_ || shutDown_) return;
    setControlText(hwnd_, idComputerName, e_.platform->hostName());
    tips_.attach(hwnd_);
    FileTime now = e_.platform->localTime();
    // Waits on this thread for the next full second, with the time counted in units of 100 ns: at
    // .350 it sleeps 650 ms, at .000 a whole 1000.
    e_.platform->sleepMs(1000 - static_cast<uint32_t>((now / 10000) % 1000));
    engineStarted_ = true;
    startEngine(e_, this);
    taskbarCreated_ = RegisterWindowMessageW(L"TaskbarCreated");
}

void MainWindow::hideToTray() {
    ShowWindow(hwnd_, SW_HIDE);
    if (!e_.noTrayIcon.load()) tray_.show("Pendulark 1.4");
    setWindowState(e_, windowInTray);
}

void MainWindow::restoreFromTray() {
    setWindowState(e_, windowShown);
    tray_.hide();
    ShowWindow(hwnd_, SW_RESTORE);
    SetForegroundWindow(hwnd_);
}

void MainWindow::onTrayEvent(UINT mouse) {
    // Any mouse message from the icon, a mere move included, renews the tooltip.
    tray_.show("Pendulark 1.4");
    if (mouse == WM_LBUTTONDOWN) restoreFromTray();
    else if (mouse == WM_RBUTTONDOWN) showPopupMenu(hwnd_, {{cmdAbout, "About"}, {0, ""}, {cmdExit, "Exit"}});
    wakeMonitor(e_);
}

void MainWindow::onCommand(int command) {
    if (shutDown_) return;
    switch (command) {
        case cmdCheck:
            if (!engineStarted_) lateStartUp();
            // One command does both jobs: it starts a check when nothing runs and aborts the
            // operation that does.
            if (operationIdle(e_)) requestCheck(e_);
            else abortOperation(e_);
            break;
        case cmdOptions: {
            OptionsEnv env;
            env.owner = hwnd_;
            // A refused options dialog leaves without waking the monitor, unlike the paths that
            // break out of the switch.
            if (!runOptions(e_, env)) return;
            break;
        }
        case cmdExit:
            saveSettings(e_);
            shutDown();
            return;
        case closeCommand:
            shutDown();
            return;
        default:
            return;
    }
    wakeMonitor(e_);
}

void MainWindow::shutDown() {
    if (shutDown_) return;
    // Set before anything else, so a call that comes in during the steps below returns at once,
    // and flush() and onCommand() do nothing more.
    shutDown_ = true;
    if (hwnd_) KillTimer(hwnd_, lateStartTimerId);
    saveSettings(e_);
    // The engine's threads never wait for this thread, so waiting for them is safe.
    shutdownEngine(e_);
    // Detached only after the engine was shut down; tooltips and icon follow, and the quit message
    // then ends the loop.
    detachWindow(e_);
    tips_.destroy();
    tray_.hide();
    PostQuitMessage(0);
}

}  // namespace pendulark::ui::win32
