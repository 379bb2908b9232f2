// The tray icon as today's desktops show it: a StatusNotifierItem on the session
// bus (registered with the session's StatusNotifierWatcher), its menu served over
// com.canonical.dbusmenu. GDBus does the wire work. Everything here, the callbacks
// included, runs on the thread that made the item (the UI thread): GDBus dispatches
// to the main context that was current then.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ui/core/tray.h"

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GDBusMethodInvocation GDBusMethodInvocation;
typedef struct _GVariant GVariant;
typedef struct _GError GError;
typedef struct _GCancellable GCancellable;

namespace pendulark::ui {


struct TrayPixmap {
    int width = 0, height = 0;
    std::vector<uint8_t> argb;  // ARGB32 in network byte order, row by row
};

struct StatusNotifierHost {
    std::function<void(const std::string& token)> activate;  // a click; the host's activation token or ""
    std::function<void(int command)> command;           // a menu item chosen
    std::function<std::vector<TrayMenuEntry>()> menu;   // the menu as it is now
    std::function<std::string()> tooltip;               // UTF-8; the first line is the title
    std::function<void()> hostChanged;                  // a watcher came or went
    // A themed icon for hosts that draw one in their own colours (a dark panel's);
    // the pixmaps stay for those that find no such name.
    std::string iconName;
    std::string iconThemePath;
};

class StatusNotifierItem {
public:
    // Without a session bus (none named, none in the runtime folder) the item stays
    // unavailable for good; nothing is started to get one.
    StatusNotifierItem(StatusNotifierHost host, std::vector<TrayPixmap> icon);
    ~StatusNotifierItem();
    StatusNotifierItem(const StatusNotifierItem&) = delete;
    StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

    // A watcher runs and says that a panel shows its items (or does not say).
    bool hostAvailable() const { return watcherUp_ && panelUp_; }
    bool shown() const { return ownerId_ != 0; }
    // The icon appears: a bus name of its own, registered with the watcher.
    void show();
    // The icon goes: the name is released, which the watcher follows.
    void hide();
    // The tooltip and the menu are read anew; the hosts hear of what changed.
    void refresh();

    // The bus name of the icon while shown (tests).
    const std::string& busName() const { return busName_; }

    // GDBus's entries for the two objects.
    static void dispatchMethod(GDBusConnection*, const char* sender, const char* path, const char* iface,
                               const char* method, GVariant* params, GDBusMethodInvocation* inv, void* self);
    static GVariant* dispatchProperty(GDBusConnection*, const char* sender, const char* path, const char* iface,
                                      const char* property, GError** error, void* self);

private:
    void itemMethod(const std::string& method, GVariant* params, GDBusMethodInvocation* inv);
    void menuMethod(const std::string& method, GVariant* params, GDBusMethodInvocation* inv);
    GVariant* itemProperty(const std::string& name);
    GVariant* menuProperty(const std::string& name);
    GVariant* pixmaps();
    void counted();  // a call from the bus: after a burst, the memory goes back
    GVariant* tooltipValue();
    GVariant* layout(int parent);
    GVariant* itemProperties(int id);
    bool readMenu();  // true when it changed since it was last served
    const TrayMenuEntry* entry(int id) const;
    void registerWithWatcher();
    void emit(const char* path, const char* iface, const char* signal, GVariant* params);
    void watcherAppeared();
    void watcherVanished();
    void askForPanel();
    void setState(bool watcher, bool panel);

    StatusNotifierHost host_;
    std::vector<TrayPixmap> icon_;
    GDBusConnection* bus_ = nullptr;
    unsigned itemObject_ = 0, menuObject_ = 0, watchId_ = 0, ownerId_ = 0, serial_ = 0;
    bool watcherUp_ = false;
    bool nameOwned_ = false;
    bool panelUp_ = true;
    unsigned panelSignals_ = 0;
    GCancellable* cancel_ = nullptr;
    std::string busName_;
    std::string lastTooltip_;
    std::string activationToken_;
    static constexpr size_t maxActivationToken = 4096;
    std::vector<TrayMenuEntry> menu_;
    uint32_t revision_ = 1;
    GVariant* pixmaps_ = nullptr;  // built once, shared by every answer
    unsigned calls_ = 0, trimSource_ = 0;
    static constexpr unsigned burstCalls = 100;
};

}  // namespace pendulark::ui
