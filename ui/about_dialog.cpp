#include "ui/about_dialog.h"

#include <gtk/gtk.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/textctrl.h>

#include "engine/engine.h"
#include "system/diagnostics.h"

namespace pendulark::ui {

namespace {
// Where the text of a view goes: the template rectangle and the free space above
// and below it, so that the Diagnostics text shows whole and no empty band is left.
const wxRect textBoxUnits(5, 32, 190, 171);

GtkTextView* textViewOf(wxTextCtrl* box) {
    GtkWidget* outer = static_cast<GtkWidget*>(box->GetHandle());
    GtkWidget* inner = outer && GTK_IS_BIN(outer) ? gtk_bin_get_child(GTK_BIN(outer)) : nullptr;
    return inner && GTK_IS_TEXT_VIEW(inner) ? GTK_TEXT_VIEW(inner) : nullptr;
}

// A multi-line box is a text view inside a scrolled window: both get the name.
void nameTextBox(wxTextCtrl* box, const std::string& name) {
    setAccessibleName(box, name);
    if (GtkTextView* view = textViewOf(box)) atk_object_set_name(gtk_widget_get_accessible(GTK_WIDGET(view)), name.c_str());
}

// The text keeps a little distance from the box's border.
void padTextBox(wxTextCtrl* box) {
    if (GtkTextView* view = textViewOf(box)) {
        gtk_text_view_set_left_margin(view, 4);
        gtk_text_view_set_right_margin(view, 4);
        gtk_text_view_set_top_margin(view, 2);
    }
}
}  // namespace

AboutDialog::AboutDialog(Engine& e, wxWindow* owner, DialogOptions)
    : TemplateDialog(owner, *findTemplate(templateName::aboutDialog), "About Pendulark", nullptr),
      e_(e),
      logic_(e, *this, [this](const std::string& path) { openWithDesktop(e_, path); }) {
    logic_.fill();
    if (auto* selector = dynamic_cast<wxChoice*>(control(idAboutView)))
        selector->Bind(wxEVT_CHOICE, [this, selector](wxCommandEvent&) { showView(selector->GetSelection()); });
    if (wxWindow* close = control(idAboutClose)) close->SetFocus();
    fitToTexts();
    showView(viewProgDirs);
}

void AboutDialog::setText(int id, const std::string& text) {
    auto* box = id == idAboutText ? dynamic_cast<wxTextCtrl*>(control(id)) : nullptr;
    if (!box) {
        TemplateDialog::setText(id, text);
        return;
    }
    // Across the dialog, from under the titles down to the row of buttons.
    wxRect r(ConvertDialogToPixels(textBoxUnits.GetPosition()), ConvertDialogToPixels(textBoxUnits.GetSize()));
    int gap = ConvertDialogToPixels(wxSize(0, 5)).y;
    if (wxWindow* subtitle = control(idAboutSubtitle)) r.y = std::max(r.y, subtitle->GetRect().GetBottom() + gap);
    if (wxWindow* close = control(idAboutClose)) {
        r.width = GetClientSize().x - 2 * r.x;
        r.height = close->GetPosition().y - gap - r.y;
    }
    box->SetSize(r);
    padTextBox(box);
    box->ChangeValue(toWx(text));
    box->SetInsertionPoint(0);
    nameTextBox(box, view() == viewProgDirs ? "Prog Dirs" : "Diagnostics");
}

bool openAboutDialog(Engine& e, wxWindow* owner, const DialogOptions& options) {
    if (!claimDialog(e, Dialog::about)) return false;  // open from now until Close
    owner->CallAfter([&e, owner, options] {
        AboutDialog dialog(e, owner, options);
        dialog.ShowModal();
    });
    return true;
}

}  // namespace pendulark::ui
