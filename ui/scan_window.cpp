#include "ui/scan_window.h"

#include <algorithm>

#include <gtk/gtk.h>
#include <wx/dataview.h>

#include "engine/engine.h"
#include "sync/monitor.h"
#include "ui/builder.h"
#include "ui/icons.h"
#include "config/slots.h"

namespace pendulark::ui {

namespace {
// The sizes are those of a 10-point font at 96 dpi; a larger font (or a display
// scaled by its resolution) widens the window and its columns alike.
double fontScale(const wxWindow* w) {
    double scale = 1.0;
    if (GdkScreen* screen = gdk_screen_get_default()) {
        double dpi = gdk_screen_get_resolution(screen);
        if (dpi > 0) scale = dpi / 96.0;
    }
    int points = w->GetFont().GetPointSize();
    if (points > 10) scale *= points / 10.0;
    return std::max(1.0, scale);
}

int scaled(int px, double scale) { return static_cast<int>(px * scale + 0.5); }

// The cell's text is the column's: the tooltip shows it whole where the cell cuts it.
gboolean queryCellTip(GtkWidget* widget, gint x, gint y, gboolean keyboard, GtkTooltip* tooltip, gpointer self) {
    GtkTreeView* view = GTK_TREE_VIEW(widget);
    GtkTreePath* path = nullptr;
    if (!gtk_tree_view_get_tooltip_context(view, &x, &y, keyboard, nullptr, &path, nullptr)) return FALSE;
    GtkTreeViewColumn* column = nullptr;
    if (keyboard) gtk_tree_view_get_cursor(view, nullptr, &column);
    else {
        int bx = 0, by = 0;
        gtk_tree_view_convert_widget_to_bin_window_coords(view, x, y, &bx, &by);
        gtk_tree_view_get_path_at_pos(view, bx, by, nullptr, &column, nullptr, nullptr);
    }
    const int row = gtk_tree_path_get_indices(path) ? gtk_tree_path_get_indices(path)[0] : -1;
    int col = -1;
    for (int c = 0; column && c < static_cast<int>(gtk_tree_view_get_n_columns(view)); ++c)
        if (gtk_tree_view_get_column(view, c) == column) col = c;
    const std::string tip = static_cast<ScanWindow*>(self)->cellTip(row, col);
    if (!tip.empty()) {
        gtk_tooltip_set_text(tooltip, tip.c_str());
        gtk_tree_view_set_tooltip_cell(view, tooltip, path, column, nullptr);
    }
    gtk_tree_path_free(path);
    return tip.empty() ? FALSE : TRUE;
}
}  // namespace

ScanWindow::ScanWindow(Engine& e, wxWindow* owner, bool ticksByHand)
    : wxFrame(owner, wxID_ANY, scan::runningTitle, wxPoint(100, 100), wxDefaultSize, wxDEFAULT_FRAME_STYLE),
      e_(e), timer_(this, scanTimerId), ticksByHand_(ticksByHand), scan_(e, *this) {
    SetIcons(programIcons());
    const double scale = fontScale(this);
    SetSize(scaled(520, scale), scaled(400, scale));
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
        int width = std::max(scaled(c.width, scale), list_->GetTextExtent(c.caption).x + 24);
        wxDataViewColumn* column = list_->AppendTextColumn(c.caption, wxDATAVIEW_CELL_INERT, width, wxALIGN_LEFT,
                                                           wxDATAVIEW_COL_RESIZABLE);
        column->GetRenderer()->EnableEllipsize(wxELLIPSIZE_END);
    }
    if (GtkWidget* view = list_->GtkGetTreeView()) {
        gtk_widget_set_has_tooltip(view, TRUE);
        g_signal_connect(view, "query-tooltip", G_CALLBACK(queryCellTip), this);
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

std::string ScanWindow::cellTip(int row, int column) const {
    const std::string text = cell(row, column);
    if (text.empty()) return text;
    wxDataViewColumn* c = list_->GetColumn(static_cast<unsigned>(column));
    // The cell's own padding and the ellipsis leave less than the column's width.
    const int room = c->GetWidth() - 12;
    return list_->GetTextExtent(toWx(text)).x > room ? text : std::string();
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
