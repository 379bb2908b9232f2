#include "ui/scan_window.h"

#include <gtk/gtk.h>
#include <wx/listctrl.h>

#include "engine/engine.h"
#include "sync/controller.h"
#include "ui/builder.h"
#include "ui/icons.h"

namespace pendulark::ui {

ScanWindow::ScanWindow(Engine& e, wxWindow* owner, bool ticksByHand)
    : wxFrame(owner, wxID_ANY, scan::runningTitle, wxPoint(100, 100), wxSize(520, 400), wxDEFAULT_FRAME_STYLE),
      e_(e), timer_(this, scanTimerId), ticksByHand_(ticksByHand), scan_(e, *this) {
    SetIcons(programIcons());
    // The sheet that owns this window is modal: a window group of its own keeps
    // this one usable (it can be resized and closed) while the sheet is up.
    if (GtkWidget* w = static_cast<GtkWidget*>(GetHandle())) {
        GtkWindowGroup* group = gtk_window_group_new();
        gtk_window_group_add_window(group, GTK_WINDOW(w));
        g_object_unref(group);
    }
    list_ = new wxListCtrl(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                           wxLC_REPORT | wxLC_HRULES | wxLC_VRULES | wxLC_SINGLE_SEL | wxBORDER_SUNKEN);
    setAccessibleName(list_, "Servers");
    list_->AppendColumn(toWx(e.text(8)), wxLIST_FORMAT_LEFT, 150);
    list_->AppendColumn("IP", wxLIST_FORMAT_LEFT, 100);
    list_->AppendColumn("868 (ms)", wxLIST_FORMAT_LEFT, 75);
    list_->AppendColumn("2030 (ms)", wxLIST_FORMAT_LEFT, 75);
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
    showStatus(e_, scan::runningTitle);
    e_.messageHold = 19;  // stays a while; the countdown does not replace it at once
}

ScanWindow::~ScanWindow() {
    timer_.Stop();
    scan_.close();
}

void ScanWindow::insertRow(int row, const std::string& server) { list_->InsertItem(row, toWx(server)); }

void ScanWindow::setCell(int row, int column, const std::string& text) {
    if (row < list_->GetItemCount()) list_->SetItem(row, column, toWx(text));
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
