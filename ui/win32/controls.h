// Small helpers over a dialog's controls: texts in UTF-8, tooltips, the one
// tooltip window of the process.
#pragma once
#include <string>

#include <windows.h>

namespace pendulark::ui::win32 {

// Texts of the table arrive with CR LF or LF; a static text wants CR LF.
std::wstring windowText(const std::string& utf8);
void setControlText(HWND dialog, int id, const std::string& utf8);
std::string controlText(HWND dialog, int id);

// A drop-down list's items: inserted at pos (past the end: appended), the selection (-1: none).
void insertComboItem(HWND combo, int pos, const std::string& utf8);
int comboSelection(HWND combo);

// A window class of the program's: its icon, the arrow cursor, the default window
// procedure (each window takes its own); registered once.
struct WindowClass {
    const wchar_t* name;
    UINT style;
    int windowBytes;
    int background;   // a system colour
    bool largeIcon;   // the 32-pixel icon too, not only the 16-pixel one
    WNDPROC proc;
};
bool registerWindowClass(const WindowClass& c);

// One tooltip window per owner window; a second call for a control replaces its text.
class Tooltips {
public:
    void attach(HWND owner);
    void set(HWND control, const std::string& utf8);
    void destroy();

private:
    HWND tips_ = nullptr;
    HWND owner_ = nullptr;
};

}  // namespace pendulark::ui::win32
