/*
 * Turns a table of control specs into live wx controls and later refits them to their texts.
 * buildTemplate creates the controls at their dialog-unit places and records them in Built, by id
 * for callers and by template index for the layout. fitTemplate then measures what each control
 * wants, lets fitLayout compute the rectangles, moves the controls and keeps the granted sizes in
 * Built, which outgrown later compares with the current wishes. The small accessors between them
 * work on a plain wxWindow pointer and do nothing, or answer a neutral value, when the control is
 * of another kind.
 */
#include "ui/builder.h"

#include <algorithm>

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

// For a sunken text this is the inner label, which carries the text, and not the frame around it.
// An id without a control gives null.
wxWindow* Built::at(int id) const {
    auto it = controls.find(id);
    return it == controls.end() ? nullptr : it->second;
}

wxString toWx(const std::string& text) {
    std::string s;
    s.reserve(text.size());
    for (char c : text)
        if (c != '\r') s += c;
    // FromUTF8 gives an empty string for malformed UTF-8. Non-empty input that comes back empty is
    // therefore read again as ISO 8859-1, where every byte is a character, so the text shows
    // instead of vanishing.
    wxString w = wxString::FromUTF8(s);
    return w.empty() && !s.empty() ? wxString(s.c_str(), wxConvISO8859_1) : w;
}

namespace {
// A composite control is reached by the keyboard in its parts: each part takes the name.
void nameParts(wxWindow* w, const std::string& name) {
    for (wxWindow* child : w->GetChildren()) {
        if (auto* widget = static_cast<GtkWidget*>(child->GetHandle()))
            if (AtkObject* a = gtk_widget_get_accessible(widget)) atk_object_set_name(a, name.c_str());
        nameParts(child, name);
    }
}
}  // namespace

// A window that is null or has no native widget is ignored. Role::none changes the name only and
// leaves the role the toolkit gave.
void setAccessibleName(wxWindow* w, const std::string& name, Role role) {
    GtkWidget* widget = w ? static_cast<GtkWidget*>(w->GetHandle()) : nullptr;
    if (!widget) return;
    if (dynamic_cast<wxDatePickerCtrl*>(w)) nameParts(w, name);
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

// Dialog units are scaled by the parent's font, so the result holds only for the font the parent
// has at the time of the call.
wxSize templateSize(wxWindow* parent, const TemplateSpec& t) {
    return parent->ConvertDialogToPixels(wxSize(t.width, t.height));
}

namespace {
// Right wins when both alignment bits are set; with neither, the text is left-aligned.
long textAlign(uint32_t style) {
    if (style & styleRight) return wxALIGN_RIGHT;
    if (style & styleCentre) return wxALIGN_CENTRE_HORIZONTAL;
    return wxALIGN_LEFT;
}

// The panel around a sunken text: read by a screen reader, never a tab stop.
class SunkenFrame : public wxPanel {
public:
    SunkenFrame(wxWindow* parent, const wxPoint& pos, const wxSize& size)
        : wxPanel(parent, wxID_ANY, pos, size, wxBORDER_SUNKEN) {
        // The overrides below are not in effect while the wxPanel constructor runs, so the GTK
        // flag is cleared here too.
        if (auto* w = static_cast<GtkWidget*>(GetHandle())) gtk_widget_set_can_focus(w, FALSE);
    }
    bool AcceptsFocus() const override { return false; }
    bool AcceptsFocusFromKeyboard() const override { return false; }
    // The toolkit makes a panel without focusable children focusable itself.
    void SetCanFocus(bool) override {
        // The requested value is dropped on purpose: whatever the toolkit asks for, both the wx
        // side and the GTK widget stay unfocusable.
        wxPanel::SetCanFocus(false);
        if (auto* w = static_cast<GtkWidget*>(GetHandle())) gtk_widget_set_can_focus(w, FALSE);
    }
};

// A label of a template. The toolkit would make each label name the next control
// that takes the keyboard, which in a template is seldom the one it speaks of;
// windows link the right ones themselves (labelFor).
class TemplateLabel : public wxStaticText {
public:
    TemplateLabel(wxWindow* parent, wxWindowID id, const wxString& text, const wxPoint& pos, const wxSize& size,
                  long style)
        : wxStaticText(parent, id, text, pos, size, style) {}

protected:
    bool GTKWidgetNeedsMnemonic() const override { return false; }
};

// A group box: its caption names the group, not the next control after it.
class TemplateBox : public wxStaticBox {
public:
    TemplateBox(wxWindow* parent, wxWindowID id, const wxString& text, const wxPoint& pos, const wxSize& size)
        : wxStaticBox(parent, id, text, pos, size) {}

protected:
    bool GTKWidgetNeedsMnemonic() const override { return false; }
};

// A long status text wraps, and ends in an ellipsis beyond three lines.
void wrapLines(wxStaticText* label) {
    auto* widget = static_cast<GtkWidget*>(label->GetHandle());
    if (!widget || !GTK_IS_LABEL(widget)) return;
    GtkLabel* l = GTK_LABEL(widget);
    // GTK honours the line limit only on a label that both wraps and ellipsizes, so these four
    // settings belong together. heightForWidth reads the limit back from the label.
    gtk_label_set_line_wrap(l, TRUE);
    gtk_label_set_line_wrap_mode(l, PANGO_WRAP_WORD_CHAR);
    gtk_label_set_lines(l, 3);
    gtk_label_set_ellipsize(l, PANGO_ELLIPSIZE_END);
}

// A text box that takes a dotted quad and nothing else.
class QuadValidator : public wxTextValidator {
public:
    // The character list only filters what is typed; the shape of the whole address is checked in
    // Validate.
    QuadValidator() : wxTextValidator(wxFILTER_INCLUDE_CHAR_LIST) { SetCharIncludes("0123456789."); }
    // The control keeps its own copy made through Clone, which is why buildTemplate may pass a
    // temporary.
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

// Controls are created in template order, which also sets the tab order and the radio groups, so
// reordering a template's rows changes how the keyboard moves through it. The parent owns the
// controls; Built only points at them. The sizes are the template's own until fitTemplate runs.
Built buildTemplate(wxWindow* parent, const TemplateSpec& t, const CaptionFn& caption, const wxBitmapBundle& icon) {
    Built built;
    // One entry per template row, at the same index as t.controls; a row that produces no control
    // keeps null.
    built.placed.assign(t.count, nullptr);
    wxRadioButton* lastRadio = nullptr;
    for (size_t i = 0; i < t.count; ++i) {
        const ControlSpec& c = t.controls[i];
        wxPoint pos = parent->ConvertDialogToPixels(wxPoint(c.x, c.y));
        wxSize size = parent->ConvertDialogToPixels(wxSize(c.width, c.height));
        wxString text = c.captionSlot >= 0 && caption ? toWx(caption(c.captionSlot)) : wxString();
        // A control with a negative id gets an automatic one and is left out of the id map, so it
        // can be reached only through placed.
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
                // Without wxST_NO_AUTORESIZE a label would shrink to each new text, and right or
                // centred alignment would lose the width it works in.
                w = new TemplateLabel(parent, id, text, pos, size, textAlign(c.style) | wxST_NO_AUTORESIZE);
                break;
            // Two windows stand for one row: the label holds the id and the text, the frame holds
            // the border and the accessible name.
            case Kind::sunkenText: {
                auto* frame = new SunkenFrame(parent, pos, size);
                wxSize inner = frame->GetClientSize();
                int pad = 3;
                // A client area of 100 by 20 gives a label of 94 by 18 at (3, 1). The lower bound
                // of 1 keeps a tiny frame from producing a zero or negative size.
                auto* label = new TemplateLabel(frame, id, text, wxPoint(pad, 1),
                                               wxSize(std::max(1, inner.x - 2 * pad), std::max(1, inner.y - 2)),
                                               textAlign(c.style) | wxST_NO_AUTORESIZE);
                built.frames[c.id] = frame;
                if (c.role == Role::statusBar) wrapLines(label);
                if (c.accessibleName) setAccessibleName(frame, c.accessibleName, c.role);
                w = label;
                break;
            }
            case Kind::staticIcon: {
                // Logical pixels: the bundle gives the scale's own pixels to draw them.
                const wxSize own = icon.GetDefaultSize();
                // A 32-pixel icon in a 40-pixel slot moves in by 4; one larger than its slot
                // starts at the slot's corner.
                wxPoint centred(pos.x + std::max(0, (size.x - own.x) / 2), pos.y + std::max(0, (size.y - own.y) / 2));
                w = new wxStaticBitmap(parent, id, icon, centred, own);
                break;
            }
            case Kind::checkBox:
                w = new wxCheckBox(parent, id, text, pos, size);
                break;
            case Kind::radioButton: {
                // The first radio button opens a group even without the group style, since it has
                // none to join. Later ones join the latest group until a row carries the style
                // again.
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
                // Two digits at most, which matches the range 0 to 99 of the upDown control below.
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
                // Given no valid date, the picker starts at today.
                w = new wxDatePickerCtrl(parent, id, wxDefaultDateTime, pos, size, wxDP_DROPDOWN | wxDP_SHOWCENTURY);
                break;
            case Kind::groupBox:
                w = new TemplateBox(parent, id, text, pos, size);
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
        // A sunken text was named above on its frame; naming its label as well would put the name
        // on the wrong window.
        if (c.kind != Kind::sunkenText && c.accessibleName) setAccessibleName(w, c.accessibleName, c.role);
        if (c.id >= 0) built.controls[c.id] = w;
        // The layout moves the frame, not the label. The frame was stored earlier in this same
        // pass, so the lookup is right even if an id repeats.
        built.placed[i] = c.kind == Kind::sunkenText ? built.frames[c.id] : w;
    }
    return built;
}

// Null and controls of other kinds count as unchecked.
bool isChecked(wxWindow* w) {
    if (auto* c = dynamic_cast<wxCheckBox*>(w)) return c->GetValue();
    if (auto* r = dynamic_cast<wxRadioButton*>(w)) return r->GetValue();
    return false;
}

void setCheckedState(wxWindow* w, bool on) {
    if (auto* c = dynamic_cast<wxCheckBox*>(w)) c->SetValue(on);
    else if (auto* r = dynamic_cast<wxRadioButton*>(w)) {
        // A radio button is cleared by switching on another of its group, so a request to switch
        // one off is ignored.
        if (on) r->SetValue(true);
    }
}

// -1 means either that nothing is selected or that the window is not a choice.
int choiceSelection(wxWindow* w) {
    if (auto* c = dynamic_cast<wxChoice*>(w)) return c->GetSelection();
    return -1;
}

// A position outside the list clears the selection instead of reaching wx as an invalid index.
void selectChoice(wxWindow* w, int pos) {
    if (auto* c = dynamic_cast<wxChoice*>(w))
        c->SetSelection(pos >= 0 && pos < static_cast<int>(c->GetCount()) ? pos : wxNOT_FOUND);
}

bool clearChoice(wxWindow* w) {
    auto* c = dynamic_cast<wxChoice*>(w);
    if (c) c->Clear();
    return c != nullptr;
}

bool insertChoiceItems(wxWindow* w, int pos, const std::vector<std::string>& items) {
    auto* c = dynamic_cast<wxChoice*>(w);
    if (!c || items.empty()) return false;
    wxArrayString texts;
    texts.reserve(items.size());
    for (const std::string& item : items) texts.push_back(toWx(item));
    // The position is clamped to the list: with three items, 9 appends at 3 and -1 inserts at 0.
    c->Insert(texts, static_cast<unsigned>(std::clamp<int>(pos, 0, static_cast<int>(c->GetCount()))));
    return true;
}

// The link makes the label's mnemonic act on the target and tells screen readers which control it
// names. A null target removes the link.
void labelFor(wxWindow* label, wxWindow* target) {
    auto* widget = label ? static_cast<GtkWidget*>(label->GetHandle()) : nullptr;
    if (!widget || !GTK_IS_LABEL(widget)) return;
    auto* targetWidget = target ? static_cast<GtkWidget*>(target->GetHandle()) : nullptr;
    gtk_label_set_mnemonic_widget(GTK_LABEL(widget), targetWidget);
}

// --- fitting the texts --------------------------------------------------------------

namespace {
// These must equal the pad of 3 and the offset of 1 that buildTemplate places the label with, or
// the first fit would shift the text.
constexpr int sunkenPadX = 3, sunkenPadY = 1;

wxStaticText* innerLabel(wxWindow* frame) {
    if (!frame) return nullptr;
    for (wxWindow* child : frame->GetChildren())
        if (auto* st = dynamic_cast<wxStaticText*>(child)) return st;
    return nullptr;
}

// Both edges together: a frame 104 wide with a client area of 100 gives 4.
wxSize frameBorder(wxWindow* frame) {
    wxSize outer = frame->GetSize(), inner = frame->GetClientSize();
    return wxSize(std::max(0, outer.x - inner.x), std::max(0, outer.y - inner.y));
}

// The height a wrapping label takes at this width (its line limit included),
// measured afresh: the toolkit answers from a cache until its next layout pass.
int heightForWidth(wxStaticText* label, int width) {
    auto* widget = static_cast<GtkWidget*>(label->GetHandle());
    if (!widget || !GTK_IS_LABEL(widget)) return label->GetBestSize().y;
    PangoLayout* layout = gtk_widget_create_pango_layout(widget, gtk_label_get_text(GTK_LABEL(widget)));
    // Pango counts in its own units, PANGO_SCALE to a pixel; a width below one pixel is raised to
    // 1, because a negative width would turn wrapping off.
    pango_layout_set_width(layout, std::max(1, width) * PANGO_SCALE);
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
    // A negative height is a number of lines per paragraph: the limit of 3 set by wrapLines
    // becomes -3.
    pango_layout_set_height(layout, -gtk_label_get_lines(GTK_LABEL(widget)));
    int w = 0, h = 0;
    pango_layout_get_pixel_size(layout, &w, &h);
    g_object_unref(layout);
    return h;
}

// What a control's own content wants, in pixels (0 where it has no say). For the
// status line only the height counts, at the width it was given.
wxSize contentSize(const ControlSpec& c, wxWindow* w, int statusWidth) {
    if (!w || !grows(c.kind)) return wxSize(0, 0);
    if (c.kind == Kind::sunkenText) {
        wxStaticText* label = innerLabel(w);
        if (!label) return wxSize(0, 0);
        wxSize border = frameBorder(w);
        if (isStatusLine(c)) {
            // With a width of 300 and a border of 4, the text gets 300 - 4 - 6 = 290 pixels. A
            // text 30 high there asks for 30 + 4 + 2 = 36, and the width is reported as 0 because
            // the line wraps instead.
            int inner = statusWidth - border.x - 2 * sunkenPadX;
            return wxSize(0, heightForWidth(label, inner) + border.y + 2 * sunkenPadY);
        }
        // wx caches the best size, so without this a changed text or font could be measured at its
        // old size.
        label->InvalidateBestSize();
        wxSize best = label->GetBestSize();
        return wxSize(best.x + border.x + 2 * sunkenPadX, best.y + border.y + 2 * sunkenPadY);
    }
    w->InvalidateBestSize();
    wxSize best = w->GetBestSize();
    if (c.kind == Kind::groupBox) {
        // Its caption, with the frame's corners either side; its height is its contents'.
        int caption = w->GetTextExtent(w->GetLabel()).x;
        return wxSize(caption + w->ConvertDialogToPixels(wxSize(16, 0)).x, 0);
    }
    return best;
}

// The layout's view of a built template: the dialog-unit conversion of the parent's
// font and the controls' own wishes.
LayoutMetrics metricsOf(wxWindow* parent, const TemplateSpec& t, const Built& built) {
    // Both functions hold references to the template and to Built, so the metrics must not outlive
    // either; the callers here use them within a single expression.
    LayoutMetrics m;
    m.dluToPx = [parent](Axis axis, int units) {
        wxPoint p = parent->ConvertDialogToPixels(axis == Axis::across ? wxPoint(units, 0) : wxPoint(0, units));
        return axis == Axis::across ? p.x : p.y;
    };
    // The index addresses the spec and the placed window alike, and the width matters only for the
    // status line.
    m.measure = [&t, &built](size_t i, int width) {
        wxSize s = contentSize(t.controls[i], built.placed[i], width);
        return PxSize{s.x, s.y};
    };
    return m;
}

// A snapshot of where the controls are now and what they were granted before. Rows without a
// control are marked absent and keep a default rectangle.
Layout layoutOf(const TemplateSpec& t, const Built& built) {
    Layout l;
    l.present.resize(t.count);
    l.granted.resize(built.granted.size());
    l.rects.resize(t.count);
    for (size_t i = 0; i < t.count; ++i) {
        l.present[i] = i < built.placed.size() && built.placed[i];
        if (l.present[i]) {
            wxRect r = built.placed[i]->GetRect();
            l.rects[i] = {r.x, r.y, r.width, r.height};
        }
    }
    for (size_t i = 0; i < built.granted.size(); ++i) l.granted[i] = {built.granted[i].x, built.granted[i].y};
    return l;
}
}  // namespace

// The parent itself is not resized: the client size it needs is returned for the caller to apply.
// Built must come from buildTemplate with the same template, since its windows are read by row
// index.
wxSize fitTemplate(wxWindow* parent, const TemplateSpec& t, Built& built) {
    // This comes before the snapshot so that the layout has a grant for each row. Grants from an
    // earlier fit survive the resize and are handed to fitLayout.
    built.granted.resize(t.count);
    Layout layout = layoutOf(t, built);
    PxSize client = fitLayout(t, metricsOf(parent, t, built), layout);
    for (size_t i = 0; i < t.count; ++i) built.granted[i] = wxSize(layout.granted[i].width, layout.granted[i].height);
    for (size_t i = 0; i < t.count; ++i) {
        const ControlSpec& c = t.controls[i];
        wxWindow* w = built.placed[i];
        if (!w) continue;
        const PxRect& at = layout.rects[i];
        wxRect r(at.x, at.y, at.width, at.height);
        switch (c.kind) {
            case Kind::staticIcon: {
                // The icon keeps its own size and is only centred in its rectangle.
                wxSize own = w->GetSize();
                w->Move(r.x + std::max(0, (r.width - own.x) / 2), r.y + std::max(0, (r.height - own.y) / 2));
                break;
            }
            case Kind::choice: {
                // A closed choice keeps its natural height: one 24 high in a row of 30 moves down
                // by 3, and one taller than the row stays at its top.
                int own = w->GetBestSize().y;
                w->SetSize(r.x, r.y + std::max(0, (r.height - own) / 2), r.width, own);
                break;
            }
            case Kind::sunkenText: {
                // The frame is sized first, because the label's size comes from the client area
                // the frame has afterwards.
                w->SetSize(r);
                wxSize inner = w->GetClientSize();
                if (wxStaticText* label = innerLabel(w))
                    label->SetSize(sunkenPadX, sunkenPadY, std::max(1, inner.x - 2 * sunkenPadX),
                                   std::max(1, inner.y - 2 * sunkenPadY));
                break;
            }
            default:
                w->SetSize(r);
                break;
        }
    }
    return wxSize(client.width, client.height);
}

bool outgrown(const TemplateSpec& t, const Built& built) {
    // No grant for each row means the template has not been fitted yet, so a fit is due.
    if (built.granted.size() != t.count) return true;
    // The loop only looks for a first existing control, whose parent supplies the unit conversion;
    // the answer then covers the whole template. With no control at all nothing can have outgrown.
    for (size_t i = 0; i < t.count; ++i)
        if (built.placed[i]) return ui::outgrown(t, metricsOf(built.placed[i]->GetParent(), t, built), layoutOf(t, built));
    return false;
}

}  // namespace pendulark::ui
