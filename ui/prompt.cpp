#include "ui/prompt.h"

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/statbmp.h>
#include <wx/textctrl.h>

#include "ui/access_keys.h"
#include "ui/builder.h"
#include "ui/icons.h"
#include "ui/mainwindow.h"

namespace pendulark::ui {

namespace {

wxDialog* current = nullptr;

const TemplateSpec& promptTemplate() { return *findTemplate(templateName::prompt); }

class PromptDialog : public wxDialog {
public:
    PromptDialog(wxWindow* owner, const std::string& message, const std::string& first, const std::string& second)
        // A caption without a system menu or a close box; above every other window.
        : wxDialog(owner, wxID_ANY, programTitle, wxDefaultPosition, wxDefaultSize, wxCAPTION | wxSTAY_ON_TOP) {
        SetClientSize(templateSize(this, promptTemplate()));
        built_ = buildTemplate(this, promptTemplate(), nullptr, programBundle(32));
        // The message box: read-only, no border of its own, no tab stop; it wraps and
        // scrolls inside its rectangle.
        if (wxWindow* old = built_.at(idPromptText)) {
            wxRect r = old->GetRect();
            old->Destroy();
            auto* text = new wxTextCtrl(this, idPromptText, wxString(), r.GetPosition(), r.GetSize(),
                                        wxTE_MULTILINE | wxTE_READONLY | wxTE_WORDWRAP | wxBORDER_NONE);
            text->SetBackgroundColour(GetBackgroundColour());
            text->DisableFocusFromKeyboard();
            setAccessibleName(text, "Question");
            built_.controls[idPromptText] = text;
        }
        // A Swiss font of 20 pixels, as the answers are meant to be read at a glance.
        wxFont font(wxFontInfo().Family(wxFONTFAMILY_SWISS));
        font.SetPixelSize(wxSize(0, 20));
        for (int id : {idPromptFirst, idPromptSecond, idPromptText})
            if (wxWindow* w = built_.at(id)) w->SetFont(font);
        if (auto* text = dynamic_cast<wxTextCtrl*>(built_.at(idPromptText))) text->ChangeValue(toWx(message));
        if (auto* b = dynamic_cast<wxButton*>(built_.at(idPromptFirst))) b->SetLabel(toWx(first));
        if (auto* b = dynamic_cast<wxButton*>(built_.at(idPromptSecond))) b->SetLabel(toWx(second));
        giveAccessKeys({built_.at(idPromptFirst), built_.at(idPromptSecond)});
        SetEscapeId(idPromptSecond);
        SetAffirmativeId(idPromptFirst);
        Bind(wxEVT_BUTTON, [this](wxCommandEvent& ev) {
            int id = ev.GetId() & 0xFFFF;
            if (id == idPromptFirst || id == idPromptSecond) EndModal(id);
        });
        // Only the answers end it: a window manager's close is refused.
        Bind(wxEVT_CLOSE_WINDOW, [](wxCloseEvent& ev) {
            if (ev.CanVeto()) ev.Veto();
        });
        CentreOnScreen();
        if (wxWindow* b = built_.at(idPromptFirst)) b->SetFocus();
    }
    wxWindow* control(int id) const { return built_.at(id); }

private:
    Built built_;
};

}  // namespace

int askUser(wxWindow* owner, const std::string& message, const std::string& firstAnswer,
            const std::string& secondAnswer) {
    PromptDialog dialog(owner, message, firstAnswer, secondAnswer);
    wxDialog* previous = current;
    current = &dialog;
    int answer = dialog.ShowModal();
    current = previous;
    return answer == idPromptFirst ? idPromptFirst : idPromptSecond;
}

wxDialog* openPrompt() { return current; }

}  // namespace pendulark::ui
