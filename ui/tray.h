// The tray on Linux: the icon goes to the session's StatusNotifierWatcher where one
// runs, else to the XEmbed tray of an X display; a host that came or went moves it.
#pragma once
#include <functional>
#include <memory>

#include <wx/taskbar.h>

#include "ui/core/main_window_logic.h"
#include "ui/core/tray.h"
#include "ui/status_notifier.h"

namespace pendulark::ui {

// The XEmbed icon: left click brings the window back, right click opens its menu,
// built anew from the logic each time.
class XEmbedTray : public wxTaskBarIcon, public Tray {
public:
    explicit XEmbedTray(MainWindowLogic& logic);
    bool available() const override;  // X displays only (a Wayland session has none)
    bool shown() const override { return IsIconInstalled(); }
    void show(const std::string& tooltip, const std::vector<TrayMenuEntry>& menu) override;
    void hide() override;

protected:
    wxMenu* CreatePopupMenu() override;

private:
    MainWindowLogic& logic_;
};

// The StatusNotifierItem: its host reads the tooltip and the menu when it wants them.
class StatusNotifierTray : public Tray {
public:
    explicit StatusNotifierTray(std::unique_ptr<StatusNotifierItem> item) : item_(std::move(item)) {}
    bool available() const override { return item_->hostAvailable(); }
    bool shown() const override { return item_->shown(); }
    void show(const std::string& tooltip, const std::vector<TrayMenuEntry>& menu) override;
    void hide() override { item_->hide(); }
    StatusNotifierItem& item() { return *item_; }

private:
    std::unique_ptr<StatusNotifierItem> item_;
};

class LinuxTray : public Tray {
public:
    // probe: whether a host shows icons, in place of asking both (tests).
    explicit LinuxTray(std::function<bool()> probe) : probe_(std::move(probe)) {}
    void attach(std::unique_ptr<XEmbedTray> xembed, std::unique_ptr<StatusNotifierTray> notifier);
    bool available() const override;
    bool shown() const override;
    void show(const std::string& tooltip, const std::vector<TrayMenuEntry>& menu) override;
    void hide() override;
    // The icons go before the window does.
    void detach();

private:
    std::function<bool()> probe_;
    std::unique_ptr<XEmbedTray> xembed_;
    std::unique_ptr<StatusNotifierTray> notifier_;
};

// The menu of the window's right click and of the XEmbed icon.
wxMenu* trayMenu(const std::vector<TrayMenuEntry>& entries);

}  // namespace pendulark::ui
