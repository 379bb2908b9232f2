/*
 * Widens a dialog and its controls when a text has become too long for its place. attach() ties a
 * window to its template and gives the shared layout two callbacks, one turning dialog units into
 * pixels, one measuring a control's current text. refit() asks that layout whether something was
 * outgrown and, if so, moves the real controls to the rectangles it worked out. Handles and
 * template entries are matched by index alone, so the two orders have to agree.
 */
#include "ui/win32/fit.h"

#include <windows.h>
#include <commctrl.h>

#include <string>

namespace pendulark::ui::win32 {

namespace {
// The length call may report more than the text has, so the count from GetWindowTextW sets the
// final size. The extra element holds the null it writes.
std::wstring textOf(HWND h) {
    int n = GetWindowTextLengthW(h);
    std::wstring w(static_cast<size_t>(n) + 1, L'\0');
    n = GetWindowTextW(h, w.data(), n + 1);
    w.resize(static_cast<size_t>(n));
    return w;
}

// The text's extent in the control's font; width > 0: wrapped at that width.
SIZE extent(HWND control, const std::wstring& text, int width, UINT extra) {
    SIZE s{0, 0};
    HDC dc = GetDC(control);
    if (!dc) return s;
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)));
    RECT r{0, 0, width > 0 ? width : 0, 0};
    // An empty text is measured as one blank, so it still gets the height of a line.
    DrawTextW(dc, text.empty() ? L" " : text.c_str(), -1, &r, DT_CALCRECT | DT_NOPREFIX | extra);
    SelectObject(dc, old);
    ReleaseDC(control, dc);
    s.cx = r.right - r.left;
    s.cy = r.bottom - r.top;
    return s;
}
}  // namespace

void WindowFit::attach(HWND window, const TemplateSpec& t) {
    window_ = window;
    t_ = &t;
    controls_.clear();
    // The handles are stored once, so a later change of the Z order does not shift the indexes.
    for (HWND c = GetWindow(window, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) controls_.push_back(c);
    layout_ = Layout{};
    layout_.present.assign(t.count, false);
    for (size_t i = 0; i < t.count && i < controls_.size(); ++i) layout_.present[i] = true;
    // Both callbacks capture this, so the object must stay at its address once attached.
    metrics_.dluToPx = [this](Axis axis, int units) {
        RECT r{0, 0, units, units};
        MapDialogRect(window_, &r);
        return axis == Axis::across ? r.right : r.bottom;
    };
    metrics_.measure = [this](size_t index, int width) { return measure(index, width); };
}

PxSize WindowFit::measure(size_t index, int width) const {
    if (index >= controls_.size()) return {};
    const ControlSpec& c = t_->controls[index];
    HWND h = controls_[index];
    const std::wstring text = textOf(h);
    const int margin = metrics_.dluToPx(Axis::across, 4);
    switch (c.kind) {
        case Kind::pushButton:
        case Kind::defaultButton: {
            SIZE s = extent(h, text, 0, DT_SINGLELINE);
            // The shield of an action that asks for the right stands beside the caption.
            SIZE shield{};
            // Whatever the ideal width has beyond the caption is added: caption 60, ideal 84 and
            // margin 7 give 60 + 14 + 24 = 98.
            int more = SendMessageW(h, BCM_GETIDEALSIZE, 0, reinterpret_cast<LPARAM>(&shield)) && shield.cx > s.cx
                           ? shield.cx - s.cx
                           : 0;
            return {s.cx + 2 * margin + more, 0};
        }
        case Kind::checkBox:
        case Kind::radioButton: {
            SIZE s = extent(h, text, 0, DT_SINGLELINE);
            return {s.cx + GetSystemMetrics(SM_CXMENUCHECK) + margin, 0};
        }
        case Kind::staticText:
        case Kind::sunkenText: {
            const int edge = c.kind == Kind::sunkenText ? 2 * GetSystemMetrics(SM_CXEDGE) : 0;
            // A status line wraps, so its height is the answer: width 200 with an edge of 4 wraps
            // at 196, and the 4 is added to the height.
            if (isStatusLine(c)) {
                SIZE s = extent(h, text, width - edge, DT_WORDBREAK);
                return {0, s.cy + edge};
            }
            SIZE s = extent(h, text, 0, 0);
            return {s.cx + edge, s.cy + edge};
        }
        default:
            return {};
    }
}

void WindowFit::refit() {
    if (!t_ || !outgrown(*t_, metrics_, layout_)) return;
    PxSize client = fitLayout(*t_, metrics_, layout_);
    for (size_t i = 0; i < controls_.size() && i < t_->count; ++i) {
        const PxRect& r = layout_.rects[i];
        const ControlSpec& c = t_->controls[i];
        // An icon keeps its size and is centred: 32 pixels in a room of 48 start 8 further right.
        if (c.kind == Kind::staticIcon) {
            RECT own;
            GetWindowRect(controls_[i], &own);
            int w = own.right - own.left, h = own.bottom - own.top;
            SetWindowPos(controls_[i], nullptr, r.x + (r.width - w) / 2, r.y + (r.height - h) / 2, 0, 0,
                         SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
            continue;
        }
        // A drop-down list keeps the height of its opened list.
        int height = c.kind == Kind::choice ? r.height + metrics_.dluToPx(Axis::down, 80) : r.height;
        SetWindowPos(controls_[i], nullptr, r.x, r.y, r.width, height, SWP_NOZORDER | SWP_NOACTIVATE);
    }
    // The layout gives the client area, but SetWindowPos wants the outer size, so caption and
    // borders are added.
    RECT frame{0, 0, client.width, client.height};
    AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongW(window_, GWL_STYLE)), FALSE,
                       static_cast<DWORD>(GetWindowLongW(window_, GWL_EXSTYLE)));
    SetWindowPos(window_, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    InvalidateRect(window_, nullptr, TRUE);
}

}  // namespace pendulark::ui::win32
