/*
 * Runs a template as a modal dialog and gives shared dialog logic access to its controls by id.
 * run() passes the object to proc as the creation parameter; proc stores it in the window,
 * attaches tooltips and fitting, and calls onInit, after which commands go to onCommand. runAbout
 * and runTimeZone each join a dialog to its logic this way, so both callbacks must be set before
 * run().
 */
#include "ui/win32/template_dialog.h"

#include <windows.h>
#include <commctrl.h>

#include "config/slots.h"
#include "engine/engine.h"
#include "platform/win32/wide.h"
#include "ui/ids.h"
#include "ui/win32/dialog_template.h"

namespace pendulark::ui::win32 {

// The template is kept by reference and must outlive the dialog; the caption is copied.
TemplateDialog::TemplateDialog(const TemplateSpec& t, const std::string& caption)
    : t_(t), caption_(pendulark::win32::widen(caption)) {}

int TemplateDialog::run(HWND owner) {
    // A caption without a system menu: no close box; OK (or Close) is the way out.
    DialogFrame frame{caption_, L"", WS_POPUP | WS_CAPTION | DS_MODALFRAME | DS_CENTER | DS_SYSMODAL, 0};
    DialogTemplate dt(t_, frame, nullptr);
    INT_PTR r = DialogBoxIndirectParamW(GetModuleHandleW(nullptr), dt.get(), owner, &TemplateDialog::proc,
                                        reinterpret_cast<LPARAM>(this));
    // From here item() gives null and endDialog() does nothing.
    hwnd_ = nullptr;
    return static_cast<int>(r);
}

INT_PTR CALLBACK TemplateDialog::proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_INITDIALOG) {
        auto* self = reinterpret_cast<TemplateDialog*>(lp);
        SetWindowLongPtrW(h, DWLP_USER, lp);
        // Set before the calls below, since onInit reaches the controls through hwnd_.
        self->hwnd_ = h;
        self->tips_.attach(h);
        self->fit_.attach(h, self->t_);
        if (self->onInit) self->onInit();
        return TRUE;
    }
    auto* self = reinterpret_cast<TemplateDialog*>(GetWindowLongPtrW(h, DWLP_USER));
    // Some messages, such as WM_SETFONT, arrive before WM_INITDIALOG, when no object is stored
    // yet.
    if (!self) return FALSE;
    switch (msg) {
        case WM_COMMAND:
            // Escape is the dialog manager's cancel: these dialogs have none.
            if (LOWORD(wp) == IDCANCEL && !GetDlgItem(h, IDCANCEL)) return TRUE;
            if (self->onCommand) self->onCommand(LOWORD(wp), HIWORD(wp));
            return TRUE;
        case WM_DESTROY:
            self->tips_.destroy();
            return FALSE;
        default:
            return FALSE;
    }
}

void TemplateDialog::endDialog(int result) {
    if (hwnd_) EndDialog(hwnd_, result);
}

void TemplateDialog::setText(int id, const std::string& text) {
    if (HWND c = item(id)) SetWindowTextW(c, windowText(text).c_str());
}

void TemplateDialog::clearList(int id) { SendMessageW(item(id), CB_RESETCONTENT, 0, 0); }

// CB_SETCURSEL sends no CBN_SELCHANGE, so whoever selects an entry here must update what depends
// on it. A position of -1 clears the selection.
void TemplateDialog::selectListItem(int id, int pos) { SendMessageW(item(id), CB_SETCURSEL, static_cast<WPARAM>(pos), 0); }

// Blocks until the dialog closes, which is why the callbacks can capture these locals by
// reference.
bool runAbout(Engine& e, HWND owner) {
    const TemplateSpec* t = findTemplate(templateName::aboutDialog);
    if (!t || dialogOpen(e, Dialog::about)) return false;
    TemplateDialog dialog(*t, "About Pendulark");
    AboutLogic about(e, dialog, [&e](const std::string& folder) { e.platform->openWithDesktop(folder); });
    dialog.onInit = [&] {
        about.fill();
        about.showView(viewProgDirs);
        dialog.fitToTexts();
        // The view's text box covers its template rectangle and the room below it, down
        // to the selector's row (in dialog units, so it fits whatever the font).
        RECT box{5, 118, 5 + 192, 118 + 86};
        // Turns dialog units into pixels in place. With base units of 8 by 16, {5, 118, 197, 204}
        // becomes {10, 236, 394, 408}, a box 384 wide and 172 high.
        MapDialogRect(dialog.hwnd(), &box);
        MoveWindow(GetDlgItem(dialog.hwnd(), idAboutText), box.left, box.top, box.right - box.left,
                   box.bottom - box.top, TRUE);
        SetFocus(GetDlgItem(dialog.hwnd(), idAboutClose));
    };
    dialog.onCommand = [&](int id, int code) {
        if (id == idAboutView) {
            // A combo box also reports opening, closing and focus changes; only a new selection
            // switches the view.
            if (code == CBN_SELCHANGE) about.showView(dialog.selection(idAboutView));
            return;
        }
        if (code == BN_CLICKED) about.onCommand(id);
    };
    dialog.run(owner);
    return true;
}

void runTimeZone(Engine& e, HWND owner, const std::function<void()>& openHelp) {
    const TemplateSpec* t = findTemplate(templateName::timeZoneDialog);
    if (!t) return;
    TemplateDialog dialog(*t, e.text(slot::zoneTitle));
    TimeZoneLogic zone(e, dialog, openHelp);
    // The texts go in first because the fitting measures them.
    dialog.onInit = [&] {
        zone.fill();
        dialog.fitToTexts();
    };
    dialog.onCommand = [&](int id, int code) {
        if (code == BN_CLICKED) zone.onCommand(id);
    };
    dialog.run(owner);
}

}  // namespace pendulark::ui::win32
