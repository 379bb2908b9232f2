/*
 * Puts the program's icon in the tray by one of two ways and keeps them exclusive. LinuxTray asks
 * the StatusNotifierItem first and falls back to XEmbed, hiding the one it does not use. Clicks
 * and menu choices on the XEmbed icon go straight to the main window's logic.
 */
#include "ui/tray.h"

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#include <wx/menu.h>

#include "ui/builder.h"
#include "ui/icons.h"

namespace pendulark::ui {

wxMenu* trayMenu(const std::vector<TrayMenuEntry>& entries) {
    auto* menu = new wxMenu;
    for (const TrayMenuEntry& item : entries) {
        // Command 0 marks a separator, so no real entry may use it.
        if (item.command == 0) menu->AppendSeparator();
        else menu->Append(item.command, toWx(item.label));
    }
    return menu;
}

XEmbedTray::XEmbedTray(MainWindowLogic& logic) : logic_(logic) {
    Bind(wxEVT_TASKBAR_LEFT_DOWN, [this](wxTaskBarIconEvent&) { logic_.restoreFromTray(); });
    Bind(wxEVT_MENU, [this](wxCommandEvent& ev) { logic_.onCommand(ev.GetId()); });
}

bool XEmbedTray::available() const {
#ifdef GDK_WINDOWING_X11
    // The GTK build may support X11 while the session runs on Wayland, so the display in use is
    // tested too.
    if (!GDK_IS_X11_DISPLAY(gdk_display_get_default())) return false;
    return wxTaskBarIcon::IsAvailable();
#else
    return false;
#endif
}

void XEmbedTray::show(const std::string& tooltip, const std::vector<TrayMenuEntry>&) {
    SetIcon(programIcon(16), toWx(tooltip));
}

void XEmbedTray::hide() {
    if (IsIconInstalled()) RemoveIcon();
}

wxMenu* XEmbedTray::CreatePopupMenu() { return trayMenu(logic_.trayMenuEntries()); }

void StatusNotifierTray::show(const std::string&, const std::vector<TrayMenuEntry>&) {
    // Both arguments are ignored: the item reads tooltip and menu through its host callbacks.
    // Calling show again therefore only refreshes.
    if (item_->shown()) item_->refresh();
    else item_->show();
}

void LinuxTray::attach(std::unique_ptr<XEmbedTray> xembed, std::unique_ptr<StatusNotifierTray> notifier) {
    xembed_ = std::move(xembed);
    notifier_ = std::move(notifier);
}

void LinuxTray::detach() {
    hide();
    notifier_.reset();
}

bool LinuxTray::available() const {
    // A probe, when given, decides alone, even with nothing attached.
    if (probe_) return probe_();
    return (notifier_ && notifier_->available()) || (xembed_ && xembed_->available());
}

bool LinuxTray::shown() const { return (xembed_ && xembed_->shown()) || (notifier_ && notifier_->shown()); }

void LinuxTray::show(const std::string& tooltip, const std::vector<TrayMenuEntry>& menu) {
    if (notifier_ && notifier_->available()) {
        if (xembed_) xembed_->hide();
        notifier_->show(tooltip, menu);
        return;
    }
    // No host now, so a notifier icon left from before is withdrawn before XEmbed takes over.
    // Calling show again after a host change is what moves the icon.
    if (notifier_) notifier_->hide();
    if (xembed_) xembed_->show(tooltip, menu);
}

void LinuxTray::hide() {
    if (xembed_) xembed_->hide();
    if (notifier_) notifier_->hide();
}

}  // namespace pendulark::ui
