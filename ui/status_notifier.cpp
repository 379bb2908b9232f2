/*
 * Puts a tray icon with its tooltip and menu on the session bus and follows whether a panel is
 * there to show it. The constructor opens the connection, registers the item and menu objects and
 * watches the watcher; show() then takes a bus name and, once that is owned, announces it. Calls
 * from hosts enter through dispatchMethod() and dispatchProperty(), which pick the item or the
 * menu side by interface name. Content comes from the callbacks in host_; lastTooltip_, menu_ and
 * revision_ keep what was last read, so refresh() signals only changes. Without a bus, bus_ stays
 * null and show(), hide() and refresh() do nothing.
 */
#include "ui/status_notifier.h"

#include <cstring>
#include <utility>

#include <gio/gio.h>
#include <wx/utils.h>

namespace pendulark::ui {

namespace {
// Serves as bus name and as interface name in the calls and the signal subscription below.
constexpr char watcherName[] = "org.kde.StatusNotifierWatcher";
constexpr char watcherPath[] = "/StatusNotifierWatcher";
constexpr char itemIface[] = "org.kde.StatusNotifierItem";
constexpr char itemPath[] = "/StatusNotifierItem";
constexpr char menuIface[] = "com.canonical.dbusmenu";
constexpr char menuPath[] = "/MenuBar";
// Command numbers must therefore stay below 10000, and 0 is taken twice: as a command it marks a
// separator, as an id it means the menu's root.
constexpr int separatorIds = 10000;  // item ids are the command numbers; separators above

// GDBus checks incoming calls against this text before they reach the dispatch functions. The
// argument types here must therefore agree with the g_variant_get() formats in itemMethod() and
// menuMethod(), and a property's type with the value its getter returns.
constexpr char introspection[] = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="ProvideXdgActivationToken"><arg name="token" type="s" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/>
      <arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/>
      <arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/>
      <arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/>
      <arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/>
      <arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/>
      <arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updatesNeeded" type="ai" direction="out"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg name="updatedProps" type="a(ia{sv})"/>
      <arg name="removedProps" type="a(ias)"/>
    </signal>
    <signal name="LayoutUpdated"><arg name="revision" type="u"/><arg name="parent" type="i"/></signal>
    <signal name="ItemActivationRequested"><arg name="id" type="i"/><arg name="timestamp" type="u"/></signal>
  </interface>
</node>)xml";

// The session bus when one is there; never one started on demand (an autolaunched
// bus would outlive the program).
GDBusConnection* sessionBus() {
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!address) return nullptr;
    GDBusConnection* bus = nullptr;
    if (std::strncmp(address, "autolaunch:", 11) != 0) {
        // A connection of the item's own, not the shared one of g_bus_get(), because the
        // destructor closes it. The message bus flag makes GDBus say hello to the bus, without
        // which no name could be owned.
        bus = g_dbus_connection_new_for_address_sync(
            address,
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        // Losing the bus may cost the icon but must not end the process.
        if (bus) g_dbus_connection_set_exit_on_close(bus, FALSE);
    }
    g_free(address);
    return bus;
}

// The watcher's answer on its panels; a watcher that cannot say is taken to have one.
bool panelValue(GVariant* reply) {
    // Takes over the reply and releases it. Only an explicit boolean false counts as "no panel": a
    // failed call (null) and a value of another type both give true.
    if (!reply) return true;
    GVariant* v = nullptr;
    g_variant_get(reply, "(v)", &v);
    bool panel = !g_variant_is_of_type(v, G_VARIANT_TYPE_BOOLEAN) || g_variant_get_boolean(v);
    g_variant_unref(v);
    g_variant_unref(reply);
    return panel;
}

// The menus' mnemonic mark is '_' here and '&' in the window's menus.
std::string menuLabel(const std::string& label) {
    // Example: "&Snap_shot && go" becomes "_Snap__shot & go". The single '&' turns into the mark,
    // the literal '_' is doubled so that it is not read as one, and "&&" shrinks to a plain '&'. A
    // lone '&' at the very end also becomes '_'.
    std::string out;
    for (size_t i = 0; i < label.size(); ++i) {
        char c = label[i];
        if (c == '_') {
            out += "__";
        } else if (c == '&') {
            if (i + 1 < label.size() && label[i + 1] == '&') {
                out += '&';
                ++i;
            } else {
                out += '_';
            }
        } else {
            out += c;
        }
    }
    return out;
}

// Text that reaches the bus must be UTF-8; anything else is taken as Latin-1.
std::string utf8(const std::string& s) {
    // Given a length, the check also fails on an embedded NUL; the converted copy then ends at
    // that NUL, since it is taken over as a C string. As an example of the usual case, the single
    // byte E9 becomes C3 A9.
    if (g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr)) return s;
    gchar* c = g_convert(s.data(), static_cast<gssize>(s.size()), "UTF-8", "ISO-8859-1", nullptr, nullptr, nullptr);
    std::string out = c ? c : "";
    g_free(c);
    return out;
}

GVariant* text(const std::string& s) { return g_variant_new_string(utf8(s).c_str()); }

// Shared by both objects. There is no setter because the introspection declares every property
// read-only.
const GDBusInterfaceVTable vtable = {StatusNotifierItem::dispatchMethod, StatusNotifierItem::dispatchProperty,
                                     nullptr, {nullptr}};
}  // namespace

StatusNotifierItem::StatusNotifierItem(StatusNotifierHost host, std::vector<TrayPixmap> icon)
    : host_(std::move(host)), icon_(std::move(icon)) {
    bus_ = sessionBus();
    if (!bus_) return;
    // The lookups below return pointers into info. The registrations keep their own reference to
    // the interface, so info can be released right after them.
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(introspection, nullptr);
    if (!info) return;
    // Both objects exist before show() takes a name, so a host that hears of the item can read its
    // properties and menu at once. The item itself is the user data that the dispatch functions
    // cast back.
    itemObject_ = g_dbus_connection_register_object(bus_, itemPath, g_dbus_node_info_lookup_interface(info, itemIface),
                                                    &vtable, this, nullptr, nullptr);
    menuObject_ = g_dbus_connection_register_object(bus_, menuPath, g_dbus_node_info_lookup_interface(info, menuIface),
                                                    &vtable, this, nullptr, nullptr);
    g_dbus_node_info_unref(info);
    // Known before the window decides where to go at start; the watch follows changes.
    GVariant* r = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "NameHasOwner",
                                              g_variant_new("(s)", watcherName), G_VARIANT_TYPE("(b)"),
                                              G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    // The call blocks for at most two seconds. With no answer watcherUp_ keeps its initial value,
    // and the name watch below corrects it later.
    if (r) {
        gboolean has = FALSE;
        g_variant_get(r, "(b)", &has);
        watcherUp_ = has;
        g_variant_unref(r);
    }
    cancel_ = g_cancellable_new();
    // No member is given, so the one subscription brings both signals. A registered panel settles
    // the question; after one has left, others may remain, so the watcher is asked again.
    panelSignals_ = g_dbus_connection_signal_subscribe(
        bus_, watcherName, watcherName, nullptr, watcherPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const char*, const char*, const char*, const char* signal, GVariant*, void* self) {
            auto* item = static_cast<StatusNotifierItem*>(self);
            if (std::strcmp(signal, "StatusNotifierHostRegistered") == 0) item->setState(item->watcherUp_, true);
            else if (std::strcmp(signal, "StatusNotifierHostUnregistered") == 0) item->askForPanel();
        },
        this, nullptr);
    // Reports the present state first and then each change, through the main loop. If the watcher
    // was already found above, the first report only leads to the question about panels.
    watchId_ = g_bus_watch_name_on_connection(
        bus_, watcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection*, const char*, const char*, void* self) {
            static_cast<StatusNotifierItem*>(self)->watcherAppeared();
        },
        [](GDBusConnection*, const char*, void* self) { static_cast<StatusNotifierItem*>(self)->watcherVanished(); },
        this, nullptr);
}

StatusNotifierItem::~StatusNotifierItem() {
    if (!bus_) return;
    // The name goes first, while the connection is still open. Cancelling then makes an unanswered
    // askForPanel() call end with a cancelled error, which its callback checks before it touches
    // the item. The subscriptions and objects, which hold a plain pointer to this item, are
    // removed before the connection closes.
    hide();
    if (cancel_) {
        g_cancellable_cancel(cancel_);
        g_object_unref(cancel_);
    }
    if (panelSignals_) g_dbus_connection_signal_unsubscribe(bus_, panelSignals_);
    if (watchId_) g_bus_unwatch_name(watchId_);
    if (itemObject_) g_dbus_connection_unregister_object(bus_, itemObject_);
    if (menuObject_) g_dbus_connection_unregister_object(bus_, menuObject_);
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);  // the name goes with what is queued
    g_object_unref(bus_);
}

void StatusNotifierItem::show() {
    if (!bus_ || ownerId_) return;
    // Process 4711 with serial 2 gives "org.kde.StatusNotifierItem-4711-2". The serial rises with
    // each show, so a name given up by hide() is not used again by this item.
    busName_ = "org.kde.StatusNotifierItem-" + std::to_string(wxGetProcessId()) + "-" + std::to_string(++serial_);
    // Tooltip and menu are read now as the baseline, so that the first refresh() does not signal
    // content that hosts are about to fetch anyway.
    lastTooltip_ = utf8(host_.tooltip ? host_.tooltip() : std::string());
    readMenu();
    // Only asks for the name: the callback comes later from the main loop, and until then
    // nameOwned_ holds registration back. A nonzero ownerId_ already counts as shown, which keeps
    // a second show() from asking twice.
    ownerId_ = g_bus_own_name_on_connection(
        bus_, busName_.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
        [](GDBusConnection*, const char*, void* self) {
            auto* item = static_cast<StatusNotifierItem*>(self);
            item->nameOwned_ = true;
            item->registerWithWatcher();
        },
        nullptr, this, nullptr);
}

void StatusNotifierItem::hide() {
    if (!ownerId_) return;
    // The watcher gets no message of its own: it drops an item whose bus name disappears. The two
    // objects stay registered for the next show().
    g_bus_unown_name(ownerId_);
    ownerId_ = 0;
    nameOwned_ = false;
    busName_.clear();
}

// To be called whenever tooltip or menu may have changed; calling it without a change sends
// nothing. A hidden item is skipped, as show() reads everything afresh.
void StatusNotifierItem::refresh() {
    if (!bus_ || !ownerId_) return;
    std::string tip = utf8(host_.tooltip ? host_.tooltip() : std::string());
    if (tip != lastTooltip_) {
        lastTooltip_ = tip;
        emit(itemPath, itemIface, "NewToolTip", nullptr);
    }
    // Parent 0 declares the whole menu outdated, and hosts fetch it again with GetLayout.
    if (readMenu()) emit(menuPath, menuIface, "LayoutUpdated", g_variant_new("(ui)", revision_, 0));
}

void StatusNotifierItem::registerWithWatcher() {
    // The name and the watcher can arrive in either order. Both events lead here, and the later
    // one finds both flags set and sends the request. No callback is given, so a refusal goes
    // unnoticed.
    if (!nameOwned_ || !watcherUp_) return;
    g_dbus_connection_call(bus_, watcherName, watcherPath, watcherName, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", busName_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                           nullptr, nullptr);
}

void StatusNotifierItem::watcherAppeared() {
    if (!watcherUp_) {
        watcherUp_ = true;
        panelUp_ = false;       // told when the watcher has said whether a panel shows items
        registerWithWatcher();  // a new watcher knows nothing of the icon
    }
    askForPanel();
}

// panelUp_ is handed back unchanged; watcherAppeared() resets it when a new watcher comes.
void StatusNotifierItem::watcherVanished() { setState(false, panelUp_); }

// A watcher with no panel shows nothing: the window must not hide into it.
void StatusNotifierItem::askForPanel() {
    g_dbus_connection_call(
        bus_, watcherName, watcherPath, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", watcherName, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, -1, cancel_,
        [](GObject* bus, GAsyncResult* result, void* self) {
            // Nothing of self may be read before the cancelled case is ruled out, since the
            // destructor cancels this call. Any other error leaves r null, which panelValue()
            // counts as a panel. The watcher flag is taken as it stands now, not as it was when
            // the question was sent.
            GError* error = nullptr;
            GVariant* r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
            bool cancelled = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
            if (error) g_error_free(error);
            if (cancelled) return;  // the item is gone
            auto* item = static_cast<StatusNotifierItem*>(self);
            item->setState(item->watcherUp_, panelValue(r));
        },
        this);
}

void StatusNotifierItem::setState(bool watcher, bool panel) {
    // Both flags are stored before the callback runs, so hostChanged() already sees the new state.
    // It is called only when the combined answer differs: a second panel registering, for example,
    // changes nothing.
    bool was = hostAvailable();
    watcherUp_ = watcher;
    panelUp_ = panel;
    if (hostAvailable() != was && host_.hostChanged) host_.hostChanged();
}

void StatusNotifierItem::emit(const char* path, const char* iface, const char* signal, GVariant* params) {
    // No destination is named, so the signal goes to every listener. A floating params is consumed
    // by the call.
    g_dbus_connection_emit_signal(bus_, nullptr, path, iface, signal, params, nullptr);
}

// --- the item ---------------------------------------------------------------------------

void StatusNotifierItem::dispatchMethod(GDBusConnection*, const char*, const char*, const char* iface,
                                        const char* method, GVariant* params, GDBusMethodInvocation* inv,
                                        void* self) {
    auto* item = static_cast<StatusNotifierItem*>(self);
    if (std::strcmp(iface, itemIface) == 0) item->itemMethod(method, params, inv);
    else item->menuMethod(method, params, inv);
}

GVariant* StatusNotifierItem::dispatchProperty(GDBusConnection*, const char*, const char*, const char* iface,
                                               const char* property, GError**, void* self) {
    auto* item = static_cast<StatusNotifierItem*>(self);
    // The value is returned floating and GDBus takes it over. The error argument is never set, so
    // both getters must return a value for every property in the introspection.
    return std::strcmp(iface, itemIface) == 0 ? item->itemProperty(property) : item->menuProperty(property);
}

void StatusNotifierItem::itemMethod(const std::string& method, GVariant* params, GDBusMethodInvocation* inv) {
    // A Wayland host hands over the right to raise a window just before the click.
    if (method == "ProvideXdgActivationToken") {
        const char* token = nullptr;
        g_variant_get(params, "(&s)", &token);
        // A token is a few dozen characters: a larger one is nobody's, and kept whole
        // it would only hold memory.
        activationToken_ = token && std::strlen(token) <= maxActivationToken ? token : "";
    }
    // Every method of the item is answered here with an empty reply, before the activate callback,
    // so the calling host does not wait for the window. The token is then moved out, which lets it
    // serve one click only.
    g_dbus_method_invocation_return_value(inv, nullptr);
    // Middle clicks, scrolls and a menu of the item's own (we serve a real one) do nothing.
    if (method == "Activate" && host_.activate) host_.activate(std::exchange(activationToken_, std::string()));
}

GVariant* StatusNotifierItem::pixmaps() const {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
    for (const TrayPixmap& p : icon_) {
        // The bytes are copied, so icon_ is not tied to the reply. '@' hands the ready array to
        // the builder, which takes over its floating reference.
        GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, p.argb.data(), p.argb.size(), 1);
        g_variant_builder_add(&b, "(ii@ay)", p.width, p.height, bytes);
    }
    return g_variant_builder_end(&b);
}

GVariant* StatusNotifierItem::tooltipValue() {
    std::string tip = utf8(host_.tooltip ? host_.tooltip() : std::string());
    // Remembered here too, so refresh() compares with the text last handed out.
    lastTooltip_ = tip;
    // The first line becomes the title and the rest the body: "Clock\r\nin step" gives "Clock" and
    // "in step". Without a line break the whole text is the title and the body is empty; later
    // breaks stay in the body.
    size_t cut = tip.find('\n');
    std::string title = tip.substr(0, cut), rest = cut == std::string::npos ? "" : tip.substr(cut + 1);
    if (!title.empty() && title.back() == '\r') title.pop_back();
    // No picture in the tooltip: hosts show the item's own icon, and every host's poll
    // would carry the pixmaps twice.
    return g_variant_new("(s@a(iiay)ss)", "", g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0), title.c_str(),
                         rest.c_str());
}

GVariant* StatusNotifierItem::itemProperty(const std::string& name) {
    if (name == "Category") return g_variant_new_string("ApplicationStatus");
    if (name == "Id") return g_variant_new_string("pendulark");
    if (name == "Title") return g_variant_new_string("Pendulark");
    if (name == "Status") return g_variant_new_string("Active");
    if (name == "WindowId") return g_variant_new_int32(0);
    if (name == "IconPixmap") return pixmaps();
    if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap")
        return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
    if (name == "ToolTip") return tooltipValue();
    // Tells hosts that a left click should call Activate instead of opening the menu.
    if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (name == "Menu") return g_variant_new_object_path(menuPath);
    return g_variant_new_string("");  // the icon, overlay and attention names: the pixmap is the icon
}

// --- the menu ----------------------------------------------------------------------------

bool StatusNotifierItem::readMenu() {
    std::vector<TrayMenuEntry> now = host_.menu ? host_.menu() : std::vector<TrayMenuEntry>();
    // The revision moves only when the entries differ, so equal readings keep the same number. A
    // change is reported as true just once, to whichever caller reads it first; later calls find
    // menu_ already up to date.
    if (now == menu_) return false;
    menu_ = std::move(now);
    ++revision_;
    return true;
}

const TrayMenuEntry* StatusNotifierItem::entry(int id) const {
    // Entries with the commands 5, 0, 7 have the ids 5, 10001 and 7: a separator is numbered by
    // its position, so its id shifts when entries are added before it. The formula must match the
    // one in layout(). Id 0 is never found here.
    for (size_t i = 0; i < menu_.size(); ++i) {
        int own = menu_[i].command ? menu_[i].command : separatorIds + static_cast<int>(i);
        if (own == id) return &menu_[i];
    }
    return nullptr;
}

// An unknown id gives an empty dictionary. Callers that must tell it from a known one ask entry()
// themselves.
GVariant* StatusNotifierItem::itemProperties(int id) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
    if (id == 0) {
        g_variant_builder_add(&b, "{sv}", "children-display", g_variant_new_string("submenu"));
    } else if (const TrayMenuEntry* e = entry(id)) {
        if (e->command == 0) g_variant_builder_add(&b, "{sv}", "type", g_variant_new_string("separator"));
        else g_variant_builder_add(&b, "{sv}", "label", text(menuLabel(e->label)));
        // Sent only for a disabled entry, because the menu protocol takes an absent "enabled" as
        // true.
        if (e->command != 0 && !e->enabled) g_variant_builder_add(&b, "{sv}", "enabled", g_variant_new_boolean(FALSE));
    }
    return g_variant_builder_end(&b);
}

// Builds the node for parent from menu_ as last read. Only the root gets children, and their ids
// are never 0, so the recursion ends after one level. g_variant_new() consumes the children
// builder.
GVariant* StatusNotifierItem::layout(int parent) {
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    if (parent == 0) {
        for (size_t i = 0; i < menu_.size(); ++i) {
            int id = menu_[i].command ? menu_[i].command : separatorIds + static_cast<int>(i);
            g_variant_builder_add(&children, "v", layout(id));
        }
    }
    return g_variant_new("(i@a{sv}av)", parent, itemProperties(parent), &children);
}

// Each branch must answer inv exactly once. Leaving a call unanswered would keep the host waiting
// until its timeout.
void StatusNotifierItem::menuMethod(const std::string& method, GVariant* params, GDBusMethodInvocation* inv) {
    if (method == "GetLayout") {
        gint32 parent = 0, depth = 0;
        g_variant_get(params, "(ii@as)", &parent, &depth, nullptr);
        // Read before the id is checked, so that the check, the revision and the layout all rest
        // on the same menu. The depth is fetched but not applied: with a single level the whole
        // subtree goes out.
        readMenu();
        if (parent != 0 && !entry(parent)) {
            g_dbus_method_invocation_return_error(inv, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "no item %d", parent);
            return;
        }
        g_dbus_method_invocation_return_value(inv, g_variant_new("(u@(ia{sv}av))", revision_, layout(parent)));
    } else if (method == "GetGroupProperties") {
        GVariantIter* ids = nullptr;
        g_variant_get(params, "(ai@as)", &ids, nullptr);
        GVariantBuilder b;
        g_variant_builder_init(&b, G_VARIANT_TYPE("a(ia{sv})"));
        gint32 id = 0;
        // Ids that are no longer in the menu are left out of the answer instead of failing the
        // whole call. The requested property names are not used as a filter.
        while (g_variant_iter_loop(ids, "i", &id))
            if (id == 0 || entry(id)) g_variant_builder_add(&b, "(i@a{sv})", id, itemProperties(id));
        g_variant_iter_free(ids);
        g_dbus_method_invocation_return_value(inv, g_variant_new("(a(ia{sv}))", &b));
    } else if (method == "GetProperty") {
        gint32 id = 0;
        const char* name = nullptr;
        g_variant_get(params, "(i&s)", &id, &name);
        GVariant* props = itemProperties(id);
        GVariant* value = g_variant_lookup_value(props, name, nullptr);
        // props is still floating, so it is sunk first and then released. value has a reference of
        // its own from the lookup and outlives it.
        g_variant_unref(g_variant_ref_sink(props));
        if (!value) {
            g_dbus_method_invocation_return_error(inv, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "no property %s", name);
            return;
        }
        g_dbus_method_invocation_return_value(inv, g_variant_new("(v)", value));
        // The reply tuple took its own reference, as value is not floating; this gives back the
        // one from the lookup.
        g_variant_unref(value);
    } else if (method == "Event" || method == "EventGroup") {
        // Command numbers are collected, not pointers to entries: running a command may lead to a
        // new reading that replaces menu_. A group can choose several, which run in the order
        // received.
        std::vector<int> chosen;
        GVariantBuilder errors;
        g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
        auto one = [&](gint32 id, const char* event) {
            // Only "clicked" on an enabled entry counts; separators, disabled entries and other
            // events such as "hovered" pass without effect. A click that was sent before the entry
            // became disabled is dropped here as well.
            const TrayMenuEntry* e = entry(id);
            if (!e) g_variant_builder_add(&errors, "i", id);
            else if (std::strcmp(event, "clicked") == 0 && e->command && e->enabled) chosen.push_back(e->command);
        };
        if (method == "Event") {
            gint32 id = 0;
            const char* event = nullptr;
            g_variant_get(params, "(i&svu)", &id, &event, nullptr, nullptr);
            one(id, event);
            // A single Event has no place for failed ids in its reply, so the builder is released
            // unused and an unknown id is ignored.
            g_variant_builder_clear(&errors);
            g_dbus_method_invocation_return_value(inv, nullptr);
        } else {
            GVariantIter* events = nullptr;
            g_variant_get(params, "(a(isvu))", &events);
            gint32 id = 0;
            const char* event = nullptr;
            while (g_variant_iter_loop(events, "(i&svu)", &id, &event, nullptr, nullptr)) one(id, event);
            g_variant_iter_free(events);
            g_dbus_method_invocation_return_value(inv, g_variant_new("(ai)", &errors));
        }
        // After the reply: a command may end the program.
        for (int c : chosen)
            if (host_.command) host_.command(c);
    } else if (method == "AboutToShow") {
        // True tells the host to fetch the layout again before it opens the menu, so the entries
        // are current even if refresh() has not run since the change.
        g_dbus_method_invocation_return_value(inv, g_variant_new("(b)", readMenu()));
    } else if (method == "AboutToShowGroup") {
        GVariantBuilder updates, errors;
        g_variant_builder_init(&updates, G_VARIANT_TYPE("ai"));
        g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
        // Changes are reported for the root alone, whichever ids were asked about, because a
        // changed menu is replaced as a whole.
        if (readMenu()) g_variant_builder_add(&updates, "i", 0);
        g_dbus_method_invocation_return_value(inv, g_variant_new("(aiai)", &updates, &errors));
    } else {
        g_dbus_method_invocation_return_error(inv, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "no method %s",
                                              method.c_str());
    }
}

// The last line answers for the one name left in the introspection. A property added there needs
// its own branch here, or it would be given an array of strings whatever its declared type.
GVariant* StatusNotifierItem::menuProperty(const std::string& name) {
    if (name == "Version") return g_variant_new_uint32(3);
    if (name == "TextDirection") return g_variant_new_string("ltr");
    if (name == "Status") return g_variant_new_string("normal");
    return g_variant_new_strv(nullptr, 0);  // IconThemePath
}

}  // namespace pendulark::ui
