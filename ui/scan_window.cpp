#include "ui/scan_window.h"

#include <gtk/gtk.h>
#include <wx/dataview.h>

#include "engine/engine.h"
#include "sync/monitor.h"
#include "ui/builder.h"
#include "ui/icons.h"
#include "config/slots.h"

namespace pendulark::ui {

ScanWindow::ScanWindow(Engine& e, wxWindow* owner, bool ticksByHand)
    : wxFrame(owner, wxID_ANY, scan::runningTitle, wxPoint(100, 100), wxSize(520, 400), wxDEFAULT_FRAME_STYLE),
      e_(e), timer_(this, scanTimerId), ticksByHand_(ticksByHand), scan_(e, *this) {
    SetIcons(programIcons());
    // The toolkit ignores a frame's close request while a modal dialog is up (the
    // sheet always is); as a dialog's, the close box, Alt+F4 and the compositor's
    // close reach the close handler below.
    SetExtraStyle(GetExtraStyle() | wxTOPLEVEL_EX_DIALOG);
    // The sheet that owns this window is modal: a window group of its own keeps
    // this one usable (it can be resized and closed) while the sheet is up.
    if (GtkWidget* w = static_cast<GtkWidget*>(GetHandle())) {
        GtkWindowGroup* group = gtk_window_group_new();
        gtk_window_group_add_window(group, GTK_WINDOW(w));
        g_object_unref(group);
    }
    // Drawn by the toolkit's own tree view: a table on the accessibility bus, with a
    // row per server and a cell per column.
    list_ = new wxDataViewListCtrl(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                   wxDV_SINGLE | wxDV_HORIZ_RULES | wxDV_VERT_RULES | wxBORDER_SUNKEN);
    setAccessibleName(list_, "Servers");
    const struct {
        wxString caption;
        int width;
    } columns[] = {{toWx(e.text(slot::server)), 150}, {"IP", 100}, {"868 (ms)", 75}, {"2030 (ms)", 75}};
    for (const auto& c : columns) {
        // Never narrower than its caption.
        int width = std::max(c.width, list_->GetTextExtent(c.caption).x + 24);
        list_->AppendTextColumn(c.caption, wxDATAVIEW_CELL_INERT, width, wxALIGN_LEFT,
                                wxDATAVIEW_COL_RESIZABLE);
    }
    // The frame's only child fills its client area, also when resized.
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) { tick(); }, scanTimerId);
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) {
        timer_.Stop();
        scan_.close();  // at once, not when the toolkit gets round to deleting it
        Destroy();
    });
    Show();
    Raise();
    scan_.open();
    showHeldStatus(e_, scan::runningTitle, holdNotice);  // the countdown does not replace it at once
}

ScanWindow::~ScanWindow() {
    timer_.Stop();
    scan_.close();
}

void ScanWindow::insertRow(int row, const std::string& server) {
    wxVector<wxVariant> values(4, wxVariant(wxString()));
    values[0] = wxVariant(toWx(server));
    if (row >= list_->GetItemCount()) list_->AppendItem(values);
    else list_->InsertItem(static_cast<unsigned>(row), values);
}

void ScanWindow::setCell(int row, int column, const std::string& text) {
    if (row >= 0 && row < list_->GetItemCount() && column >= 0 && column < 4)
        list_->SetTextValue(toWx(text), static_cast<unsigned>(row), static_cast<unsigned>(column));
}

std::string ScanWindow::cell(int row, int column) const {
    if (row < 0 || row >= list_->GetItemCount() || column < 0 || column >= 4) return std::string();
    return list_->GetTextValue(static_cast<unsigned>(row), static_cast<unsigned>(column)).utf8_string();
}

void ScanWindow::setTitle(const std::string& title) { SetTitle(toWx(title)); }

void ScanWindow::startTimer() {
    handTimer_ = true;
    if (!ticksByHand_) timer_.Start(1000);
}

void ScanWindow::stopTimer() {
    handTimer_ = false;
    timer_.Stop();
}

}  // namespace pendulark::ui
