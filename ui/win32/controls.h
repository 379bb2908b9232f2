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
