#include "ui/builder.h"

#include <gtk/gtk.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/datectrl.h>
#include <wx/listctrl.h>
#include <wx/panel.h>
#include <wx/radiobut.h>
#include <wx/spinbutt.h>
#include <wx/statbmp.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/valtext.h>

namespace pendulark::ui {

wxWindow* Built::at(int id) const {
    auto it = controls.find(id);
    return it == controls.end() ? nullptr : it->second;
}

wxString toWx(const std::string& text) {
    std::string s;
    s.reserve(text.size());
    for (char c : text)
        if (c != '\r') s += c;
    wxString w = wxString::FromUTF8(s);
    return w.empty() && !s.empty() ? wxString(s.c_str(), wxConvISO8859_1) : w;
}

void setAccessibleName(wxWindow* w, const std::string& name, Role role) {
    GtkWidget* widget = w ? static_cast<GtkWidget*>(w->GetHandle()) : nullptr;
    if (!widget) return;
    AtkObject* a = gtk_widget_get_accessible(widget);
    if (!a) return;
    atk_object_set_name(a, name.c_str());
    switch (role) {
        case Role::statusBar: atk_object_set_role(a, ATK_ROLE_STATUSBAR); break;
        case Role::panel:
        case Role::clock: atk_object_set_role(a, ATK_ROLE_PANEL); break;
        case Role::label: atk_object_set_role(a, ATK_ROLE_LABEL); break;
        case Role::none: break;
    }
}

wxSize templateSize(wxWindow* parent, const TemplateSpec& t) {
    return parent->ConvertDialogToPixels(wxSize(t.width, t.height));
}

namespace {
long textAlign(uint32_t style) {
    if (style & styleRight) return wxALIGN_RIGHT;
    if (style & styleCentre) return wxALIGN_CENTRE_HORIZONTAL;
    return wxALIGN_LEFT;
}

// A text box that takes a dotted quad and nothing else.
class QuadValidator : public wxTextValidator {
public:
    QuadValidator() : wxTextValidator(wxFILTER_INCLUDE_CHAR_LIST) { SetCharIncludes("0123456789."); }
    wxObject* Clone() const override { return new QuadValidator(*this); }
    bool Validate(wxWindow*) override {
        wxString v = static_cast<wxTextCtrl*>(GetWindow())->GetValue();
        if (v.empty()) return true;
        wxArrayString parts = wxSplit(v, '.');
        if (parts.size() != 4) return false;
        for (const wxString& p : parts) {
            long n = -1;
            if (p.empty() || p.size() > 3 || !p.ToLong(&n) || n > 255) return false;
        }
        return true;
    }
};
}  // namespace

Built buildTemplate(wxWindow* parent, const TemplateSpec& t, const CaptionFn& caption, const wxBitmap& icon) {
    Built built;
    wxRadioButton* lastRadio = nullptr;
    for (size_t i = 0; i < t.count; ++i) {
        const ControlSpec& c = t.controls[i];
        wxPoint pos = parent->ConvertDialogToPixels(wxPoint(c.x, c.y));
        wxSize size = parent->ConvertDialogToPixels(wxSize(c.width, c.height));
        wxString text = c.captionSlot >= 0 && caption ? toWx(caption(c.captionSlot)) : wxString();
        wxWindowID id = c.id >= 0 ? c.id : wxID_ANY;
        wxWindow* w = nullptr;
        switch (c.kind) {
            case Kind::pushButton:
            case Kind::defaultButton: {
                auto* b = new wxButton(parent, id, text, pos, size);
                if (c.kind == Kind::defaultButton) b->SetDefault();
                w = b;
                break;
            }
            case Kind::staticText:
                w = new wxStaticText(parent, id, text, pos, size, textAlign(c.style) | wxST_NO_AUTORESIZE);
                break;
            case Kind::sunkenText: {
                auto* frame = new wxPanel(parent, wxID_ANY, pos, size, wxBORDER_SUNKEN);
                wxSize inner = frame->GetClientSize();
                int pad = 3;
                auto* label = new wxStaticText(frame, id, text, wxPoint(pad, 1),
                                               wxSize(std::max(1, inner.x - 2 * pad), std::max(1, inner.y - 2)),
                                               textAlign(c.style) | wxST_NO_AUTORESIZE);
                built.frames[c.id] = frame;
                if (c.accessibleName) setAccessibleName(frame, c.accessibleName, c.role);
                w = label;
                break;
            }
            case Kind::staticIcon: {
                wxPoint centred(pos.x + std::max(0, (size.x - icon.GetWidth()) / 2),
                                pos.y + std::max(0, (size.y - icon.GetHeight()) / 2));
                w = new wxStaticBitmap(parent, id, icon, centred, wxSize(icon.GetWidth(), icon.GetHeight()));
                break;
            }
            case Kind::checkBox:
                w = new wxCheckBox(parent, id, text, pos, size);
                break;
            case Kind::radioButton: {
                long style = (c.style & styleGroup) || !lastRadio ? wxRB_GROUP : 0;
                lastRadio = new wxRadioButton(parent, id, text, pos, size, style);
                w = lastRadio;
                break;
            }
            case Kind::choice:
                // The template's height is that of the open list; the closed one keeps its own.
                w = new wxChoice(parent, id, pos, wxSize(size.x, wxDefaultCoord));
                break;
            case Kind::numberEdit:
                w = new wxTextCtrl(parent, id, text, pos, size, textAlign(c.style),
                                   wxTextValidator(wxFILTER_DIGITS));
                static_cast<wxTextCtrl*>(w)->SetMaxLength(2);
                break;
            case Kind::upDown: {
                auto* spin = new wxSpinButton(parent, id, pos, size, wxSP_VERTICAL);
                spin->SetRange(0, 99);
                w = spin;
                break;
            }
            case Kind::ipAddress:
                w = new wxTextCtrl(parent, id, text, pos, size, 0, QuadValidator());
                static_cast<wxTextCtrl*>(w)->SetMaxLength(15);
                break;
            case Kind::datePicker:
                w = new wxDatePickerCtrl(parent, id, wxDefaultDateTime, pos, size, wxDP_DROPDOWN | wxDP_SHOWCENTURY);
                break;
            case Kind::groupBox:
                w = new wxStaticBox(parent, id, text, pos, size);
                break;
            case Kind::listView:
                w = new wxListCtrl(parent, id, pos, size,
                                   wxLC_REPORT | wxLC_HRULES | wxLC_VRULES | wxLC_SINGLE_SEL | wxBORDER_SUNKEN);
                break;
            case Kind::edit: {
                long style = (c.style & styleMultiline ? wxTE_MULTILINE : 0) | (c.style & styleReadOnly ? wxTE_READONLY : 0);
                w = new wxTextCtrl(parent, id, text, pos, size, style);
                break;
            }
        }
        if (!w) continue;
        if (c.style & styleDisabled) w->Disable();
        if (c.style & styleHidden) w->Hide();
        if (c.kind != Kind::sunkenText && c.accessibleName) setAccessibleName(w, c.accessibleName, c.role);
        if (c.id >= 0) built.controls[c.id] = w;
    }
    return built;
}

}  // namespace pendulark::ui
