/*
 * Keeps one icon in the notification area and shows a pop-up menu at the mouse. show() and hide()
 * choose the shell action from shown_, and call() sends the full description each time, so owner
 * and icon must be set by attach() first.
 */
#include "ui/win32/notify_icon.h"

#include <windows.h>
#include <shellapi.h>

#include "platform/win32/wide.h"
#include "ui/win32/controls.h"

namespace pendulark::ui::win32 {

bool NotifyIcon::call(DWORD action) {
    NOTIFYICONDATAW d{};
    d.cbSize = sizeof d;
    d.hWnd = owner_;
    d.uID = 0;
    d.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    d.uCallbackMessage = trayCallbackMessage;
    d.hIcon = icon_;
    wcsncpy(d.szTip, tip_.c_str(), trayTipChars);
    // wcsncpy writes no null when the text fills the count, so the last of the 128 places is set
    // by hand.
    d.szTip[trayTipChars] = L'\0';
    return Shell_NotifyIconW(action, &d) != FALSE;
}

void NotifyIcon::show(const std::string& tooltip) {
    tip_ = windowText(tooltip);
    if (tip_.size() > trayTipChars) tip_.resize(trayTipChars);
    // The shell's answer is not looked at: a taskbar that is not there says so by
    // its TaskbarCreated when it comes.
    if (shown_) {
        call(NIM_MODIFY);
        return;
    }
    call(NIM_ADD);
    shown_ = true;
}

void NotifyIcon::hide() {
    if (!shown_) return;
    call(NIM_DELETE);
    shown_ = false;
}

void NotifyIcon::balloon(const std::string& title, const std::string& text) {
    if (!shown_) return;
    NOTIFYICONDATAW d{};
    d.cbSize = sizeof d;
    d.hWnd = owner_;
    d.uID = 0;
    // Only the balloon fields are marked valid, so icon and tooltip stay as they are.
    d.uFlags = NIF_INFO;
    // The fields hold 64 and 256 characters; the zeroed structure keeps the last one null.
    wcsncpy(d.szInfoTitle, pendulark::win32::widen(title).c_str(), 63);
    wcsncpy(d.szInfo, windowText(text).c_str(), 255);
    d.dwInfoFlags = NIIF_INFO;
    Shell_NotifyIconW(NIM_MODIFY, &d);
}

void showPopupMenu(HWND owner, const std::vector<MenuEntry>& entries) {
    HMENU menu = CreatePopupMenu();
    if (!menu) return;
    for (const MenuEntry& m : entries) {
        if (m.command == 0) AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        else AppendMenuW(menu, MF_STRING, static_cast<UINT_PTR>(m.command), pendulark::win32::widen(m.text).c_str());
    }
    POINT at;
    GetCursorPos(&at);
    // Without the foreground, the menu would stay open when the user clicks elsewhere.
    SetForegroundWindow(owner);
    TrackPopupMenu(menu, TPM_RIGHTALIGN | TPM_TOPALIGN | TPM_LEFTBUTTON, at.x, at.y, 0, owner, nullptr);
    // The menu closes when the user clicks elsewhere only after the owner saw a message.
    PostMessageW(owner, WM_NULL, 0, 0);
    DestroyMenu(menu);
}

}  // namespace pendulark::ui::win32
