/*
 * Wraps Win32 controls for callers that hold UTF-8: texts are widened on the way in and narrowed
 * on the way out. A missing control is passed over or gives an empty or -1 result. Window class
 * registration and the tooltip window live here too.
 */
#include "ui/win32/controls.h"

#include <windows.h>
#include <commctrl.h>

#include "platform/win32/wide.h"
#include "ui/win32/dialog_template.h"

namespace pendulark::ui::win32 {

std::wstring windowText(const std::string& utf8) {
    std::wstring in = pendulark::win32::widen(utf8), out;
    out.reserve(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        // A CR is added only before an LF that lacks one: "a\nb" becomes "a\r\nb", and "a\r\nb"
        // stays as it is.
        if (in[i] == L'\n' && (i == 0 || in[i - 1] != L'\r')) out += L'\r';
        out += in[i];
    }
    return out;
}

void setControlText(HWND dialog, int id, const std::string& utf8) {
    HWND c = GetDlgItem(dialog, id);
    if (!c) return;
    std::wstring text = windowText(utf8);
    wchar_t old[1024];
    // An unchanged text is not written again: a static flickers on every write.
    if (GetWindowTextLengthW(c) < 1023 && GetWindowTextW(c, old, 1024) >= 0 && text == old) return;
    SetWindowTextW(c, text.c_str());
}

std::string controlText(HWND dialog, int id) {
    HWND c = GetDlgItem(dialog, id);
    if (!c) return {};
    int n = GetWindowTextLengthW(c);
    std::wstring w(static_cast<size_t>(n) + 1, L'\0');
    // The length asked for first can be larger than the real one, so the count actually copied
    // replaces it. The extra element holds the terminating null.
    n = GetWindowTextW(c, w.data(), n + 1);
    return pendulark::win32::narrow(w.c_str(), static_cast<size_t>(n));
}

void insertComboItem(HWND combo, int pos, const std::string& utf8) {
    if (!combo) return;
    LRESULT count = SendMessageW(combo, CB_GETCOUNT, 0, 0);
    // With 3 items, -1 and 7 both become 3, which appends; 0 to 3 are kept.
    WPARAM at = static_cast<WPARAM>(pos < 0 || pos > count ? count : pos);
    SendMessageW(combo, CB_INSERTSTRING, at, reinterpret_cast<LPARAM>(pendulark::win32::widen(utf8).c_str()));
}

int comboSelection(HWND combo) {
    if (!combo) return -1;
    LRESULT r = SendMessageW(combo, CB_GETCURSEL, 0, 0);
    return r == CB_ERR ? -1 : static_cast<int>(r);
}

bool registerWindowClass(const WindowClass& c) {
    HINSTANCE self = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    // A second registration of the same name would fail, so a class already there counts as
    // success.
    if (GetClassInfoExW(self, c.name, &wc)) return true;
    auto icon = [self](int px) {
        return static_cast<HICON>(LoadImageW(self, MAKEINTRESOURCEW(iconResource), IMAGE_ICON, px, px, 0));
    };
    wc.style = c.style;
    wc.lpfnWndProc = c.proc;
    wc.cbWndExtra = c.windowBytes;
    wc.hInstance = self;
    wc.hIcon = icon(c.largeIcon ? 32 : 16);
    wc.hIconSm = c.largeIcon ? icon(16) : nullptr;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    // Windows takes a system colour as its index plus one, which keeps colour 0 apart from a null
    // brush.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(c.background + 1));
    wc.lpszClassName = c.name;
    return RegisterClassExW(&wc) != 0;
}

void Tooltips::attach(HWND owner) {
    owner_ = owner;
    tips_ = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, TTS_ALWAYSTIP, CW_USEDEFAULT, CW_USEDEFAULT,
                            CW_USEDEFAULT, CW_USEDEFAULT, owner, nullptr, GetModuleHandleW(nullptr), nullptr);
    // Long tips wrap instead of running off the screen.
    if (tips_) SendMessageW(tips_, TTM_SETMAXTIPWIDTH, 0, 400);
}

void Tooltips::set(HWND control, const std::string& utf8) {
    if (!tips_ || !control) return;
    std::wstring text = windowText(utf8);
    TTTOOLINFOW ti{};
    ti.cbSize = sizeof ti;
    // The id is the control's window handle, and the tooltip window subclasses the control to see
    // its mouse messages, so no dialog has to relay them.
    ti.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    ti.hwnd = GetParent(control);
    ti.uId = reinterpret_cast<UINT_PTR>(control);
    ti.hinst = GetModuleHandleW(nullptr);
    // A second text for the control replaces the first.
    SendMessageW(tips_, TTM_DELTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
    // The old tip is already gone here, so an empty text simply removes it.
    if (text.empty()) return;
    ti.lpszText = text.data();
    SendMessageW(tips_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
}

void Tooltips::destroy() {
    if (tips_) DestroyWindow(tips_);
    // Cleared so that a later set() or destroy() does nothing.
    tips_ = nullptr;
}

}  // namespace pendulark::ui::win32
