/*
 * Asks a question in a modal dialog and reports which of two answers was chosen. askUser keeps the
 * texts in a Question on its stack and passes its address as the creation parameter; promptProc
 * fills the controls from it and ends the dialog with the id of the pressed button. The font made
 * along the way comes back in the same Question, for askUser to delete.
 */
#include "ui/win32/prompt.h"

#include <windows.h>

#include "engine/engine.h"
#include "platform/win32/wide.h"
#include "ui/ids.h"
#include "ui/template.h"
#include "ui/win32/controls.h"
#include "ui/win32/dialog_template.h"

namespace pendulark::ui::win32 {

namespace {
// The references stay valid because DialogBoxIndirectParamW returns only once the dialog has
// ended.
struct Question {
    const std::string& message;
    const std::string& first;
    const std::string& second;
    HFONT font = nullptr;
};

INT_PTR CALLBACK promptProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_INITDIALOG: {
            auto* q = reinterpret_cast<Question*>(lp);
            SetWindowLongPtrW(h, DWLP_USER, lp);
            SetWindowPos(h, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
            // The question reads as text, not as a box to type in: no border, no
            // scroll bar until it is needed, no tab stop.
            HWND text = GetDlgItem(h, idPromptText);
            SetWindowLongPtrW(text, GWL_EXSTYLE, GetWindowLongPtrW(text, GWL_EXSTYLE) & ~WS_EX_CLIENTEDGE);
            SetWindowLongPtrW(text, GWL_STYLE, GetWindowLongPtrW(text, GWL_STYLE) & ~(WS_VSCROLL | WS_TABSTOP));
            // Windows caches a window's frame, so the style changes above show only after
            // SWP_FRAMECHANGED has it worked out again.
            SetWindowPos(text, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED);
            setControlText(h, idPromptText, q->message);
            setControlText(h, idPromptFirst, q->first);
            setControlText(h, idPromptSecond, q->second);
            // A positive height means a cell height, here 20 pixels. If no font can be made, the
            // controls keep the one they have.
            q->font = CreateFontW(20, 0, 0, 0, 50, FALSE, FALSE, FALSE, DEFAULT_CHARSET, 0, 0, 0, 0, L"Arial");
            if (q->font)
                for (int id : {idPromptFirst, idPromptSecond, idPromptText})
                    SendDlgItemMessageW(h, id, WM_SETFONT, reinterpret_cast<WPARAM>(q->font), TRUE);
            return TRUE;  // the focus on the first answer
        }
        case WM_COMMAND: {
            int id = LOWORD(wp);
            if (id != idPromptFirst && id != idPromptSecond) return FALSE;
            EndDialog(h, id);
            return TRUE;
        }
        default:
            return FALSE;
    }
}
}  // namespace

int askUser(Engine& e, HWND owner, const std::string& message, const std::string& first, const std::string& second) {
    const TemplateSpec* t = findTemplate(templateName::prompt);
    if (!t) return idPromptSecond;
    (void)e;
    DialogFrame frame{L"Pendulark 1.4", L"", WS_POPUP | WS_CAPTION | DS_MODALFRAME | DS_CENTER | DS_SYSMODAL, 0};
    DialogTemplate dt(*t, frame, nullptr);
    Question q{message, first, second};
    // A dialog that cannot be made gives 0 or -1, which counts as the second answer below.
    INT_PTR r = DialogBoxIndirectParamW(GetModuleHandleW(nullptr), dt.get(), owner, promptProc,
                                        reinterpret_cast<LPARAM>(&q));
    // The controls draw with this font, so it can go only after the dialog is destroyed.
    if (q.font) DeleteObject(q.font);
    // Escape is the second answer (the dialog manager's cancel is 2).
    return r == idPromptFirst ? idPromptFirst : idPromptSecond;
}

}  // namespace pendulark::ui::win32
