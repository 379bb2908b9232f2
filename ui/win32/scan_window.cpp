/*
 * Shows the progress of a server scan in a list with four columns. open() builds the window and
 * the list, then starts the scan, which calls back through the ScanTable methods to add rows, fill
 * cells, set the title and run the timer. Each tick of that timer goes back to the scan through
 * proc. hwnd_ is null before open() and after the window is closed, and the title and timer calls
 * then do nothing.
 */
#include "ui/win32/scan_window.h"

#include <windows.h>
#include <commctrl.h>

#include "config/slots.h"
#include "engine/engine.h"
#include "platform/win32/wide.h"
#include "ui/win32/controls.h"

namespace pendulark::ui::win32 {

namespace {
constexpr wchar_t scanClass[] = L"SyncScan";
constexpr UINT_PTR scanTimer = 1;
constexpr int listId = 1;  // the window's one control

bool registerScanClass() {
    // The class starts with DefWindowProcW; open() puts proc in its place once the window can lead
    // back to its object.
    return registerWindowClass({scanClass, CS_HREDRAW | CS_VREDRAW | CS_BYTEALIGNWINDOW, 0, COLOR_MENU, false,
                                DefWindowProcW});
}
}  // namespace

ScanWindow::ScanWindow(Engine& e, HWND owner) : e_(e), owner_(owner), scan_(e, *this) {}

// The scan is closed while the window still exists, so a stopTimer() from it still finds hwnd_.
// Clearing the user data sends the messages of DestroyWindow to the default handling instead of
// this object. After WM_CLOSE hwnd_ is null and only the scan's close() runs, for a second time.
ScanWindow::~ScanWindow() {
    scan_.close();
    if (hwnd_) {
        SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
        DestroyWindow(hwnd_);
    }
}

bool ScanWindow::open() {
    if (!registerScanClass()) return false;
    HINSTANCE self = GetModuleHandleW(nullptr);
    // Without WS_VISIBLE the window stays hidden until the list and its columns are in place.
    hwnd_ = CreateWindowExW(0, scanClass, pendulark::win32::widen(scan::runningTitle).c_str(), WS_OVERLAPPEDWINDOW,
                            100, 100, 520, 400, owner_, nullptr, self, nullptr);
    if (!hwnd_) return false;
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    SetWindowLongPtrW(hwnd_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&ScanWindow::proc));
    RECT r;
    GetClientRect(hwnd_, &r);
    list_ = CreateWindowExW(WS_EX_CLIENTEDGE, WC_LISTVIEWW, L"", WS_CHILD | WS_VISIBLE | WS_VSCROLL | LVS_REPORT |
                                                                    LVS_SINGLESEL | LVS_SHOWSELALWAYS,
                            0, 0, r.right, r.bottom, hwnd_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(listId)), self,
                            nullptr);
    if (!list_) return false;
    ListView_SetExtendedListViewStyle(list_, LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT | LVS_EX_LABELTIP);
    const std::wstring captions[] = {pendulark::win32::widen(e_.text(slot::server)), L"IP", L"868 (ms)",
                                     L"2030 (ms)"};
    const int widths[] = {150, 100, 75, 75};
    for (int i = 0; i < 4; ++i) {
        LVCOLUMNW c{};
        c.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
        c.cx = widths[i];
        // The structure wants a writable pointer, but inserting a column only reads the text.
        c.pszText = const_cast<wchar_t*>(captions[i].c_str());
        c.iSubItem = i;
        ListView_InsertColumn(list_, i, &c);
    }
    ShowWindow(hwnd_, SW_SHOWNORMAL);
    SetForegroundWindow(hwnd_);
    // The scan starts last because its callbacks need the finished list.
    scan_.open();
    return true;
}

LRESULT CALLBACK ScanWindow::proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    auto* self = reinterpret_cast<ScanWindow*>(GetWindowLongPtrW(h, GWLP_USERDATA));
    if (!self) return DefWindowProcW(h, msg, wp, lp);
    switch (msg) {
        case WM_SIZE:
            // For WM_SIZE, lp holds the new client width and height, so the list keeps filling the
            // window.
            if (self->list_) MoveWindow(self->list_, 0, 0, LOWORD(lp), HIWORD(lp), TRUE);
            return 0;
        case WM_TIMER:
            if (wp == scanTimer) self->scan_.tick();
            return 0;
        case WM_CLOSE:
            // The results go with the window; the engine is left idle.
            self->scan_.close();
            // Cleared before DestroyWindow, so the messages it sends no longer reach this object.
            // The object itself lives on, with isOpen() false.
            SetWindowLongPtrW(h, GWLP_USERDATA, 0);
            self->hwnd_ = self->list_ = nullptr;
            DestroyWindow(h);
            return 0;
        default:
            return DefWindowProcW(h, msg, wp, lp);
    }
}

void ScanWindow::insertRow(int row, const std::string& server) {
    std::wstring text = pendulark::win32::widen(server);
    LVITEMW item{};
    item.mask = LVIF_TEXT;
    // A row beyond the end is appended: row 9 in a list of three becomes the fourth item.
    item.iItem = row;
    item.pszText = text.data();
    ListView_InsertItem(list_, &item);
}

void ScanWindow::setCell(int row, int column, const std::string& text) {
    std::wstring w = pendulark::win32::widen(text);
    // Column 0 is the server name set by insertRow; 1 to 3 are the columns after it.
    ListView_SetItemText(list_, row, column, w.data());
}

void ScanWindow::setTitle(const std::string& title) {
    if (hwnd_) SetWindowTextW(hwnd_, pendulark::win32::widen(title).c_str());
}

void ScanWindow::startTimer() {
    // Starting again with the same id replaces the running timer, so there is never a second tick
    // per second.
    if (hwnd_) SetTimer(hwnd_, scanTimer, 1000, nullptr);
}

void ScanWindow::stopTimer() {
    if (hwnd_) KillTimer(hwnd_, scanTimer);
}

}  // namespace pendulark::ui::win32
