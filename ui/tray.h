// The tray icon: left click brings the window back, right click opens its menu.
#pragma once
#include <wx/taskbar.h>

namespace pendulark::ui {

class MainWindow;

class TrayIcon : public wxTaskBarIcon {
public:
    explicit TrayIcon(MainWindow& window);

protected:
    wxMenu* CreatePopupMenu() override;

private:
    MainWindow& window_;
};

}  // namespace pendulark::ui
