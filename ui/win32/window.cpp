/*
 * Runs the main window: messages, timer ticks and tray events go to the shared logic, and the
 * logic's requests come back through the host and tray methods as Win32 calls. Work from other
 * threads is queued by post() and run by the window's own thread on a posted message. Child
 * processes are polled on a timer, and their completion functions run on that thread too. Modal
 * dialogs are also opened through the queue, so the handler that asked for one returns first.
 */
#include "ui/win32/window.h"

#include <windows.h>
#include <commctrl.h>
#include <prsht.h>

#include "engine/engine.h"
#include "platform/win32/wide.h"
#include "sync/controller.h"
#include "sync/monitor.h"
#include "ui/core/template.h"
#include "ui/ids.h"
#include "ui/win32/dialog_template.h"
#include "ui/win32/options_sheet.h"
#include "ui/win32/template_dialog.h"

namespace pendulark::ui::win32 {

namespace {
constexpr wchar_t className[] = L"Pendulark";
constexpr UINT postedMessage = WM_APP + 1;
constexpr UINT_PTR spawnTimer = 40;  // beside the logic's timers (ui/ids.h)
// The end of a child process is noticed about a tenth of a second late at most while messages
// flow.
constexpr UINT spawnPollMs = 100;

bool registerClass() {
    // The dialog manager keeps its data in the window: the window is made from a
    // template. A 64-bit one keeps 48 bytes, more than the headers' DLGWINDOWEXTRA.
    return registerWindowClass({className, CS_HREDRAW | CS_VREDRAW, sizeof(void*) == 8 ? 48 : DLGWINDOWEXTRA,
                                COLOR_BTNFACE, true, DefDlgProcW});
}

// True when the control's text does not fit its room on one line.
bool cutOrWrapped(HWND control, const std::wstring& text) {
    if (text.find(L'\n') != std::wstring::npos) return true;
    RECT room;
    GetClientRect(control, &room);
    HDC dc = GetDC(control);
    if (!dc) return false;
    // A fresh device context has the system font, so the control's own must be selected for the
    // width to be right. The old one goes back before the release.
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)));
    SIZE size{};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    SelectObject(dc, old);
    ReleaseDC(control, dc);
    // A text of 210 pixels in a room of 200 is cut; one of exactly 200 fits.
    return size.cx > room.right - room.left;
}
}  // namespace

// The logic gets this object twice, as host and as tray. logic_ is the last member, so the others
// are built before it and destroyed after it.
Window::Window(Engine& e) : e_(e), logic_(e, *this, *this) {}

// The logic shuts down while the window and the icon still exist. With the user data cleared, the
// WM_DESTROY that follows goes to DefDlgProcW and does not reach the logic again.
Window::~Window() {
    logic_.shutDown();
    icon_.hide();
    if (hwnd_) {
        SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
        DestroyWindow(hwnd_);
    }
}

bool Window::open() {
    if (!registerClass()) return false;
    const TemplateSpec* t = findTemplate(templateName::mainDialog);
    if (!t) return false;
    DialogFrame frame;
    frame.caption = L"Pendulark";
    frame.className = className;
    frame.style = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | DS_MODALFRAME | DS_CENTER | DS_SETFOREGROUND;
    DialogTemplate dt(*t, frame, [this](int slot) { return e_.text(slot); });
    // No dialog procedure is given: the class's DefDlgProcW handles creation, and proc takes over
    // below once the user data points to this object.
    hwnd_ = CreateDialogIndirectParamW(GetModuleHandleW(nullptr), dt.get(), nullptr, nullptr, 0);
    if (!hwnd_) return false;
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    SetWindowLongPtrW(hwnd_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Window::proc));
    tips_.attach(hwnd_);
    fit_.attach(hwnd_, *t);
    icon_.attach(hwnd_, reinterpret_cast<HICON>(GetClassLongPtrW(hwnd_, GCLP_HICONSM)));
    taskbarCreated_ = RegisterWindowMessageW(L"TaskbarCreated");
    // Tooltips, fitting and icon are attached by now, as the logic may use them from here on.
    logic_.created();
    logic_.showAtStart();
    // The keyboard starts on Check.
    SetFocus(GetDlgItem(hwnd_, idCheck));
    return true;
}

bool Window::dialogMessage(MSG& msg) { return hwnd_ && IsDialogMessageW(hwnd_, &msg); }

LRESULT CALLBACK Window::proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    auto* self = reinterpret_cast<Window*>(GetWindowLongPtrW(h, GWLP_USERDATA));
    if (!self) return DefDlgProcW(h, msg, wp, lp);
    return self->handle(msg, wp, lp);
}

LRESULT Window::handle(UINT msg, WPARAM wp, LPARAM lp) {
    // RegisterWindowMessageW gives 0 on failure; without the first test, message 0 (WM_NULL) would
    // then pass for a taskbar restart.
    if (taskbarCreated_ && msg == taskbarCreated_) {
        // The taskbar started again and forgot the icon.
        icon_.forget();
        logic_.trayRestarted();
        return 0;
    }
    switch (msg) {
        case postedMessage:
            runPosted();
            return 0;
        case WM_TIMER: {
            if (wp == spawnTimer) {
                pollSpawns();
                return 0;
            }
            int timer = static_cast<int>(wp);
            auto it = once_.find(timer);
            if (it != once_.end() && it->second) {
                // A single-tick timer is removed before the logic hears of it. The logic can then
                // start the same timer again inside onTimer without the new one being killed here.
                KillTimer(hwnd_, wp);
                once_.erase(it);
            }
            logic_.onTimer(timer);
            return 0;
        }
        case WM_COMMAND:
            // Enter is the default button's command (Check), Escape the cancel one (Exit).
            logic_.onCommand(LOWORD(wp));
            return 0;
        case WM_SIZE:
            // SIZE_RESTORED also comes with ordinary size changes, so restored() can be called
            // when the window was never minimised; a hidden window is left out.
            if (wp == SIZE_MINIMIZED) logic_.minimised();
            else if (wp == SIZE_RESTORED && IsWindowVisible(hwnd_)) logic_.restored();
            break;
        // Returning 0 keeps the default handling from acting on the close; what happens is up to
        // the logic.
        case WM_CLOSE:
            logic_.closeBox();
            return 0;
        case WM_QUERYENDSESSION:
            stopAfterOperation(e_);  // the session may end; a running operation finishes first
            return TRUE;
        case WM_ENDSESSION:
        case WM_DESTROY:
            logic_.shutDown();
            break;
        case trayCallbackMessage:
            if (wp == 0) onTrayEvent(static_cast<UINT>(lp));
            return 0;
        // Reached by a right click in the window and by the message onTrayEvent posts.
        case WM_RBUTTONUP:
            showMenu();
            return 0;
        default:
            break;
    }
    return DefDlgProcW(hwnd_, msg, wp, lp);
}

void Window::onTrayEvent(UINT mouse) {
    // The countdown is current whenever the mouse rests on the icon.
    logic_.trayHovered();
    if (mouse == WM_LBUTTONDOWN) logic_.trayClicked();
    else if (mouse == WM_RBUTTONDOWN) PostMessageW(hwnd_, WM_RBUTTONUP, 0, 0);
    wakeMonitor(e_);
}

void Window::showMenu() {
    std::vector<MenuEntry> entries;
    // Disabled commands are left out altogether; entries with command 0 stay whatever their flag.
    for (const TrayMenuEntry& m : logic_.trayMenuEntries())
        if (m.enabled || m.command == 0) entries.push_back({m.command, m.label});
    showPopupMenu(hwnd_, entries);
}

// --- MainWindowHost ----------------------------------------------------------------------

void Window::showWindow() { ShowWindow(hwnd_, IsIconic(hwnd_) ? SW_RESTORE : SW_SHOWNORMAL); }
void Window::hideWindow() { ShowWindow(hwnd_, SW_HIDE); }
// Turning it off acts only on a minimised window, so a hidden one is not brought up by accident.
void Window::iconise(bool on) {
    if (on) ShowWindow(hwnd_, SW_SHOWMINNOACTIVE);
    else if (IsIconic(hwnd_)) ShowWindow(hwnd_, SW_RESTORE);
}
// Windows may refuse the foreground to a program in the background; the second call still raises
// the window in the stacking order.
void Window::raiseWindow() {
    SetForegroundWindow(hwnd_);
    BringWindowToTop(hwnd_);
}
void Window::setWindowTitle(const std::string& title) { SetWindowTextW(hwnd_, pendulark::win32::widen(title).c_str()); }
void Window::setOnTop(bool on) {
    SetWindowPos(hwnd_, on ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

void Window::setControlText(int id, const std::string& text) {
    win32::setControlText(hwnd_, id, text);
    fit_.refit();  // the window grows (and the status line's row follows) with its texts
    if (id != idStatus) return;
    // Cut or wrapped: the whole text is there to read as the tooltip.
    HWND status = GetDlgItem(hwnd_, idStatus);
    std::wstring shown = windowText(text);
    tips_.set(status, cutOrWrapped(status, shown) ? text : std::string());
}
std::string Window::controlText(int id) const { return win32::controlText(hwnd_, id); }
void Window::setControlTooltip(int id, const std::string& text) { tips_.set(GetDlgItem(hwnd_, id), text); }
void Window::enableControl(int id, bool on) { EnableWindow(GetDlgItem(hwnd_, id), on); }
void Window::showRightMark(int id) {
    SendDlgItemMessageW(hwnd_, id, BCM_SETSHIELD, 0, TRUE);
    fit_.refit();  // the shield takes room beside the caption
}

// Can be called from any thread once the window exists. One message serves the whole queue: five
// calls before the loop gets to it post it once. If posting fails, postPending_ stays false and
// the next call tries again.
void Window::post(std::function<void()> fn) {
    std::lock_guard<std::mutex> g(m_);
    posted_.push_back(std::move(fn));
    if (!postPending_) postPending_ = PostMessageW(hwnd_, postedMessage, 0, 0) != 0;
}

void Window::runPosted() {
    std::vector<std::function<void()>> calls;
    {
        std::lock_guard<std::mutex> g(m_);
        // The queue is emptied and the flag cleared under one lock, so a later post() sends a
        // message of its own.
        calls.swap(posted_);
        postPending_ = false;
    }
    // Run without the lock, since a function may call post() itself and the mutex is not
    // recursive. A function that opens a modal dialog holds up the rest of this batch until it
    // closes, while newly posted calls run inside the dialog's loop.
    for (auto& fn : calls) fn();
}

void Window::startTimer(int timer, uint32_t ms, bool once) {
    // Starting a running timer again replaces both its period and its single-tick flag. The number
    // must differ from spawnTimer, whose ticks never reach the logic.
    once_[timer] = once;
    SetTimer(hwnd_, static_cast<UINT_PTR>(timer), ms, nullptr);
}
void Window::stopTimer(int timer) {
    once_.erase(timer);
    KillTimer(hwnd_, static_cast<UINT_PTR>(timer));
}

// False means the child did not start and done will not be called. Otherwise done may run before
// this returns, if the child has already ended.
bool Window::spawn(ChildProcess child, std::function<void(const ChildOutcome&)> done) {
    if (!child.started() || child.poll().kind == ChildOutcome::Kind::notStarted) return false;
    spawned_.push_back({std::move(child), std::move(done)});
    // Set before the first poll, so that pollSpawns can stop it again when nothing is left
    // running.
    SetTimer(hwnd_, spawnTimer, spawnPollMs, nullptr);
    pollSpawns();
    return true;
}

void Window::pollSpawns() {
    std::vector<std::pair<std::function<void(const ChildOutcome&)>, ChildOutcome>> ended;
    for (auto it = spawned_.begin(); it != spawned_.end();) {
        ChildOutcome o = it->child.poll();
        if (o.kind == ChildOutcome::Kind::running) {
            ++it;
            continue;
        }
        // Completion functions are gathered first and called after the loop, because one that
        // calls spawn() or cancelSpawns() changes spawned_ and would spoil the iterator.
        ended.emplace_back(std::move(it->done), o);
        it = spawned_.erase(it);
    }
    // Stopped before the functions run; one that spawns a new child starts the timer again and it
    // stays on.
    if (spawned_.empty()) KillTimer(hwnd_, spawnTimer);
    for (auto& [done, outcome] : ended)
        if (done) done(outcome);
}

void Window::cancelSpawns() {
    // The completion functions of the dropped entries are not called.
    spawned_.clear();
    KillTimer(hwnd_, spawnTimer);
}

bool Window::openAbout() {
    if (dialogOpen(e_, Dialog::about)) return false;
    // True only means the dialog is queued; runAbout checks again when its turn comes, as another
    // may have opened meanwhile.
    post([this] { runAbout(e_, hwnd_); });
    return true;
}

void Window::openOptions() {
    post([this] {
        OptionsEnv env;
        // env can be a local because runOptions returns only when the sheet has closed.
        env.owner = hwnd_;
        env.timers = &logic_;
        env.openHelp = [this] { logic_.openHelp(); };
        runOptions(e_, env);
    });
}

void Window::openTimeZone() {
    post([this] { runTimeZone(e_, hwnd_, [this] { logic_.openHelp(); }); });
}

void Window::endDialogs() {
    // Every dialog of this thread leaves its loop: a sheet as by its Cancel, a dialog
    // or a prompt as by its last answer.
    EnumThreadWindows(GetCurrentThreadId(), [](HWND h, LPARAM self) -> BOOL {
        // The callback cannot capture anything, so the object comes in through the LPARAM.
        if (h == reinterpret_cast<Window*>(self)->hwnd_) return TRUE;
        wchar_t cls[32] = {};
        GetClassNameW(h, cls, 32);
        // "#32770" is the system's dialog class; tooltips and other windows of the thread are
        // passed over.
        if (wcscmp(cls, L"#32770") != 0) return TRUE;
        // Only a property sheet answers with a tab control. Its button press is posted and
        // EndDialog just marks the dialog as ended, so each modal loop finishes after this
        // enumeration.
        if (PropSheet_GetTabControl(h)) PropSheet_PressButton(h, PSBTN_CANCEL);
        else EndDialog(h, idPromptSecond);
        return TRUE;
    }, reinterpret_cast<LPARAM>(this));
}

void Window::notify(const std::string& title, const std::string& text) { icon_.balloon(title, text); }

void Window::quit() {
    // A dialog's loop that sees the quit message ends and passes it on to the loop
    // outside it.
    PostQuitMessage(0);
}

// --- Tray ------------------------------------------------------------------------------------

bool Window::available() const { return FindWindowW(L"Shell_TrayWnd", nullptr) != nullptr; }

void Window::show(const std::string& tooltip, const std::vector<TrayMenuEntry>&) {
    // The menu is built anew from the logic at each right click.
    icon_.show(tooltip);
}

}  // namespace pendulark::ui::win32
