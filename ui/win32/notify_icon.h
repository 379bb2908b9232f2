// The notification-area icon of the main window and its pop-up menu.
#pragma once
#include <string>
#include <vector>

#include <windows.h>

namespace pendulark::ui::win32 {

// The message the icon sends its owner: the mouse event is in its second parameter.
inline constexpr UINT trayCallbackMessage = 1029;
inline constexpr size_t trayTipChars = 127;

class NotifyIcon {
public:
    void attach(HWND owner, HICON icon) {
        owner_ = owner;
        icon_ = icon;
    }
    // Adds the icon, or changes its tooltip when it is there. A longer tooltip is cut.
    void show(const std::string& tooltip);
    void hide();
    bool shown() const { return shown_; }
    // The taskbar started again and knows no icon: the next show() adds it.
    void forget() { shown_ = false; }
    // A balloon over the icon (where it is shown); failures are silent.
    void balloon(const std::string& title, const std::string& text);

private:
    bool call(DWORD action);
    HWND owner_ = nullptr;
    HICON icon_ = nullptr;
    std::wstring tip_;
    bool shown_ = false;
};

struct MenuEntry {
    int command;  // 0: a separator
    std::string text;
};
// Shows a pop-up menu at the mouse, owned by owner, so the chosen entry arrives there
// as a command.
void showPopupMenu(HWND owner, const std::vector<MenuEntry>& entries);

}  // namespace pendulark::ui::win32
