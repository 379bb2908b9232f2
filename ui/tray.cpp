#include "ui/tray.h"

#include <wx/menu.h>

#include "ui/mainwindow.h"

namespace pendulark::ui {

TrayIcon::TrayIcon(MainWindow& window) : window_(window) {
    Bind(wxEVT_TASKBAR_LEFT_DOWN, [this](wxTaskBarIconEvent&) { window_.restoreFromTray(); });
    Bind(wxEVT_MENU, [this](wxCommandEvent& ev) { window_.onCommand(ev.GetId()); });
}

wxMenu* TrayIcon::CreatePopupMenu() { return window_.buildTrayMenu(); }

}  // namespace pendulark::ui
