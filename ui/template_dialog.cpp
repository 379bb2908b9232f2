/*
 * Builds a dialog's controls from a template table and sends its buttons, Enter and close box to
 * the derived class through onCommand and closeBox. Texts, tooltips and states are set by template
 * id through built_, and an id the template lacks is passed over. A dialog joins a process-wide
 * list when constructed and leaves it when destroyed; endAll works from that list.
 */
#include "ui/template_dialog.h"

#include "engine/engine.h"

#include <algorithm>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/stattext.h>

#include "ui/access_keys.h"
#include "ui/icons.h"
#include "ui/spawn.h"

namespace pendulark::ui {

namespace {
// The UI thread's dialogs: the toolkit's windows are one per process too.
std::vector<TemplateDialog*>& openDialogs() {
    // A function-local static, created on first use. It has no lock, so dialogs must be made and
    // destroyed on the UI thread.
    static std::vector<TemplateDialog*> open;
    return open;
}
}  // namespace

TemplateDialog::TemplateDialog(wxWindow* owner, const TemplateSpec& t, const std::string& title,
                               const CaptionFn& caption)
    : wxDialog(owner, wxID_ANY, toWx(title), wxDefaultPosition, wxDefaultSize, wxCAPTION), template_(t) {
    built_ = buildTemplate(this, t, caption, programBundle(32));
    SetClientSize(templateSize(this, t));
    CentreOnScreen();
    SetEscapeId(wxID_NONE);
    openDialogs().push_back(this);
    // Not skipped, so wxDialog's own button handling never runs and a standard id such as wxID_OK
    // closes nothing by itself. onCommand must call endDialog.
    Bind(wxEVT_BUTTON, [this](wxCommandEvent& ev) { onCommand(ev.GetId()); });
    // Before it shows, once the dialog has put its captions in.
    Bind(wxEVT_INIT_DIALOG, [this](wxInitDialogEvent& ev) {
        giveKeys();
        ev.Skip();
    });
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& ev) {
        // A close that cannot be vetoed must succeed, so it ends the modal loop with 0 without
        // asking closeBox.
        if (ev.CanVeto()) closeBox();  // a close box some window managers draw anyway
        else if (IsModal()) EndModal(0);
    });
    Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& ev) {
        int key = ev.GetKeyCode();
        // Returning without Skip swallows the key before a control sees it.
        if (key == WXK_ESCAPE) return;  // no cancel command
        // Enter presses the default button, unless a push button has the focus.
        if ((key == WXK_RETURN || key == WXK_NUMPAD_ENTER) && !dynamic_cast<wxButton*>(FindFocus())) {
            if (auto* b = dynamic_cast<wxButton*>(GetDefaultItem())) {
                onCommand(b->GetId());
                return;
            }
        }
        // Other keys go on to the control, as does Enter on a focused button, which then presses
        // itself.
        ev.Skip();
    });
}

void TemplateDialog::fitToTexts() {
    // Call it once the captions are in, as the size follows them.
    SetClientSize(fitTemplate(this, template_, built_));
    CentreOnScreen();
}

TemplateDialog::~TemplateDialog() {
    auto& open = openDialogs();
    open.erase(std::remove(open.begin(), open.end(), this), open.end());
}

std::vector<TemplateDialog*> TemplateDialog::existing() { return openDialogs(); }

void TemplateDialog::endAll() {
    // existing() returns a copy, so the loop does not walk the live list. A dialog not in a modal
    // loop is left alone.
    for (TemplateDialog* d : existing())
        if (d->IsModal()) d->EndModal(0);
}

void TemplateDialog::setText(int id, const std::string& text) {
    wxWindow* w = control(id);
    if (!w) return;
    if (auto* st = dynamic_cast<wxStaticText*>(w)) {
        // SetLabelText shows an "&" as a character, while SetLabel below takes it as the mark of
        // an access key.
        st->SetLabelText(toWx(text));
    } else {
        w->SetLabel(toWx(text));
        giveKeys();  // the new caption came without its key
    }
}

void TemplateDialog::giveKeys() {
    std::vector<wxWindow*> controls;
    for (size_t i = 0; i < template_.count; ++i)
        if (wxWindow* w = built_.at(template_.controls[i].id))
            if (dynamic_cast<wxButton*>(w) || dynamic_cast<wxCheckBox*>(w)) controls.push_back(w);
    giveAccessKeys(controls);
}

void TemplateDialog::setTooltip(int id, const std::string& text) {
    if (wxWindow* w = control(id)) w->SetToolTip(toWx(text));
}

std::string TemplateDialog::text(int id) const {
    wxWindow* w = control(id);
    if (!w) return std::string();
    if (auto* st = dynamic_cast<wxStaticText*>(w)) return st->GetLabelText().utf8_string();
    return w->GetLabel().utf8_string();
}

void TemplateDialog::enable(int id, bool on) {
    if (wxWindow* w = control(id)) w->Enable(on);
}

void TemplateDialog::endDialog(int result) {
    // Only dialogCancelled is translated; another result reaches ShowModal's caller unchanged.
    if (IsModal()) EndModal(result == dialogCancelled ? wxID_CANCEL : result);
}

void TemplateDialog::openWithDesktop(Engine& e, const std::string& path) {
    // Failures are silent: the desktop may have no handler for it.
    watchChild(e.platform->openWithDesktop(path), nullptr);
}

}  // namespace pendulark::ui
