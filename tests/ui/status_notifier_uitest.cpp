// The tray item on a private session bus (ctest ui_sni runs these under
// dbus-run-session): this test is the watcher and the panel that reads the item.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <gio/gio.h>

#include "support/ui_pump.h"
#include "ui/ids.h"
#include "ui/status_notifier.h"

namespace pendulark {
namespace {

// Drives a ui::StatusNotifierItem over a session bus while the same thread plays the watcher it
// registers with and the panel that reads it. Panel holds the bus connection: startWatcher exports
// the object and claims the name, registrations collect in registered, and call, property and menu
// send the requests a panel would. The fixture builds a StatusNotifierHost whose callbacks read
// and write fixture members, so a test changes the menu or tooltip by assigning entries or tip.
// Tests that read a shown item first wait for registered to fill. Nothing here may block on an
// answer from the item; waits pump the loop through pumpUntil.
constexpr char watcherXml[] = R"xml(<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <signal name="StatusNotifierHostRegistered"/>
  <signal name="StatusNotifierHostUnregistered"/>
</interface></node>)xml";

// The exported object gets this struct's address as its user data, so a Panel must stay where it
// was built while its watcher is up.
struct Panel {
    GDBusConnection* bus = nullptr;
    unsigned object = 0, owner = 0;
    std::vector<std::string> registered;
    bool panelShown = true;  // what the watcher says of its panels

    Panel() {
        // A connection of its own, not the process-wide one from g_bus_get_sync, so the destructor
        // can close it without cutting off others in this process.
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        // The message-bus flag makes GDBus greet the daemon and receive a unique name; without it
        // no well-known name could be claimed. A failed connection leaves bus null, which SetUp
        // reports.
        bus = g_dbus_connection_new_for_address_sync(
            address,
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        g_free(address);
    }
    ~Panel() {
        // Has to come before the close, since it still uses the connection. With no watcher
        // started both ids are 0 and it does nothing.
        stopWatcher();
        if (bus) {
            g_dbus_connection_close_sync(bus, nullptr, nullptr);
            g_object_unref(bus);
        }
    }
    void startWatcher() {
        // Neither handler looks at the method or property name: the XML declares one of each, and
        // GDBus turns away calls that do not match it. A second method or property there would
        // need a branch here.
        static const GDBusInterfaceVTable vtable = {
            [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* params,
               GDBusMethodInvocation* inv, void* self) {
                // "&s" only borrows the text from params; push_back makes the copy that outlives
                // the call.
                const char* service = nullptr;
                g_variant_get(params, "(&s)", &service);
                static_cast<Panel*>(self)->registered.push_back(service);
                // A null value sends the empty reply. Without it the item's call would stay
                // pending until its timeout.
                g_dbus_method_invocation_return_value(inv, nullptr);
            },
            [](GDBusConnection*, const char*, const char*, const char*, const char*, GError**, void* self) {
                return g_variant_new_boolean(static_cast<Panel*>(self)->panelShown);
            },
            nullptr, {nullptr}};
        GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(watcherXml, nullptr);
        // Exported before the name is claimed: a client that sees the name appear may call at once
        // and must find the object there. The registration keeps its own reference to the
        // interface, so info can be released right after.
        object = g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", info->interfaces[0], &vtable, this,
                                                   nullptr, nullptr);
        g_dbus_node_info_unref(info);
        bool acquired = false;
        owner = g_bus_own_name_on_connection(
            bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
            [](GDBusConnection*, const char*, void* flag) { *static_cast<bool*>(flag) = true; }, nullptr, &acquired,
            nullptr);
        // The name arrives through the main loop, so returning earlier would let a test build its
        // item before there is a watcher. ASSERT_TRUE returns from the function it stands in,
        // which is why this one must stay void.
        ASSERT_TRUE(pumpUntil([&] { return acquired; }));
    }
    // The property changes before the signal leaves, so an item that answers the signal by reading
    // the property gets the new value. The null destination broadcasts it.
    void panelChanged(bool shown) {
        panelShown = shown;
        g_dbus_connection_emit_signal(bus, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                      shown ? "StatusNotifierHostRegistered" : "StatusNotifierHostUnregistered",
                                      nullptr, nullptr);
    }
    // Clearing the ids makes a second call harmless, as when the destructor follows a test that
    // stopped the watcher itself. registered is kept on purpose: after a restart the new
    // registration is entry 1, not 0.
    void stopWatcher() {
        if (owner) g_bus_unown_name(owner);
        if (object) g_dbus_connection_unregister_object(bus, object);
        owner = object = 0;
    }
    // A call answered while this thread pumps: the item answers on this thread too.
    GVariant* call(const std::string& name, const char* path, const char* iface, const char* method, GVariant* args,
                   std::string* error = nullptr) {
        // Filled in by the finish callback. done is separate from value because a refused call
        // ends the wait too, with value still null.
        struct Reply {
            GVariant* value = nullptr;
            GError* error = nullptr;
            bool done = false;
        } r;
        // The call takes over a floating args, so callers pass g_variant_new(...) directly and do
        // not unref it. The reply tuple comes back as a reference the caller must unref. No reply
        // type is given, so each caller has to unpack with the matching format.
        g_dbus_connection_call(
            bus, name.c_str(), path, iface, method, args, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
            [](GObject* src, GAsyncResult* res, gpointer p) {
                auto* reply = static_cast<Reply*>(p);
                reply->value = g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), res, &reply->error);
                reply->done = true;
            },
            &r);
        EXPECT_TRUE(pumpUntil([&] { return r.done; }));
        // The message is copied out before the error is freed. A caller that passes no error
        // pointer learns of the failure from the null result alone.
        if (r.error) {
            if (error) *error = r.error->message;
            g_error_free(r.error);
        }
        return r.value;
    }
    // Get answers with a tuple around a variant around the value, so "(v)" strips both layers. The
    // inner value has its own reference and survives the unref of the reply; the caller releases
    // it. Null means that the call failed.
    GVariant* property(const std::string& name, const char* iface, const char* prop) {
        GVariant* r = call(name, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", iface, prop));
        if (!r) return nullptr;
        GVariant* v = nullptr;
        g_variant_get(r, "(v)", &v);
        g_variant_unref(r);
        return v;
    }
    // Asks the bus daemon, not the item, so it still works once the item has given up its name. A
    // failed call counts as no owner.
    bool hasOwner(const std::string& name) {
        GVariant* r = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                           g_variant_new("(s)", name.c_str()));
        // "b" writes a gboolean, which is as wide as an int; a C++ bool here would be overrun.
        gboolean has = FALSE;
        if (r) {
            g_variant_get(r, "(b)", &has);
            g_variant_unref(r);
        }
        return has;
    }
    // The menu's top level as "id label" lines ("-" for a separator).
    std::vector<std::string> menu(const std::string& name, uint32_t* revision = nullptr) {
        // Parent 0 is the root, depth -1 asks for all levels, and an empty name list asks for
        // every property.
        GVariant* r = call(name, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                           g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
        std::vector<std::string> out;
        // A failed call gives an empty list and leaves revision as the caller set it.
        if (!r) return out;
        uint32_t rev = 0;
        GVariant* root = nullptr;
        // The reply is the layout's revision and the root node; a node is its id, its properties
        // and its children, so the children are at index 2.
        g_variant_get(r, "(u@(ia{sv}av))", &rev, &root);
        if (revision) *revision = rev;
        GVariant* children = g_variant_get_child_value(root, 2);
        for (gsize i = 0; i < g_variant_n_children(children); ++i) {
            // Children travel as an array of variants, so each must be unboxed before its id and
            // properties can be read. Both steps return new references, released at the end of the
            // round.
            GVariant* boxed = g_variant_get_child_value(children, i);
            GVariant* child = g_variant_get_variant(boxed);
            gint32 id = 0;
            GVariant* props = nullptr;
            g_variant_get(child, "(i@a{sv}av)", &id, &props, nullptr);
            const char* label = nullptr;
            const char* type = nullptr;
            // Both strings point into props, so the line has to be built before props is released.
            // A missing key leaves its pointer null.
            g_variant_lookup(props, "label", "&s", &label);
            g_variant_lookup(props, "type", "&s", &type);
            // A node with a type prints "-" whatever its label, and one with neither prints "?".
            // Id 2 labelled Exit gives "2 Exit"; the separator of the default entries gives "10002
            // -".
            out.push_back(std::to_string(id) + " " + (type ? std::string("-") : std::string(label ? label : "?")));
            g_variant_unref(props);
            g_variant_unref(child);
            g_variant_unref(boxed);
        }
        g_variant_unref(children);
        g_variant_unref(root);
        g_variant_unref(r);
        return out;
    }
};

// Each test builds its item as a local, so the item is gone before the members its callbacks refer
// to.
struct StatusNotifierTest : ::testing::Test {
    Panel panel;
    // The second label tries the whole conversion: '&' before H becomes '_', the literal '_' is
    // doubled so that it is not taken for a mnemonic, and "&&" shrinks to one '&', giving
    // "_Help__me & you". Id 0 with no text is the separator.
    std::vector<ui::TrayMenuEntry> entries{
        {ui::cmdAbout, "About"}, {ui::cmdHelp, "&Help_me && you"}, {0, ""}, {ui::cmdExit, "Exit"}};
    // The line break divides the tooltip: what precedes it arrives as the title, the rest as the
    // description.
    std::string tip = "Pendulark 1.4\r\nServer Active";
    std::vector<int> commands;
    std::vector<std::string> activations;
    int hostChanges = 0;

    // The callbacks capture the fixture and return entries and tip as they are at the time of the
    // call, so a later assignment reaches an item that already exists.
    ui::StatusNotifierHost host() {
        ui::StatusNotifierHost h;
        h.activate = [this](const std::string& token) { activations.push_back(token); };
        h.command = [this](int c) { commands.push_back(c); };
        h.menu = [this] { return entries; };
        h.tooltip = [this] { return tip; };
        h.hostChanged = [this] { ++hostChanges; };
        return h;
    }
    // Two pixels by one at four bytes each: 8 bytes, all different, so a swapped or dropped byte
    // shows in the comparison.
    std::vector<ui::TrayPixmap> icon() { return {{2, 1, {255, 1, 2, 3, 0, 4, 5, 6}}}; }
    // A fatal failure in SetUp keeps the test body from running, so no test goes on with a null
    // connection.
    void SetUp() override { ASSERT_NE(panel.bus, nullptr) << "no session bus (run under dbus-run-session)"; }
};

TEST_F(StatusNotifierTest, RegistersWithTheWatcherAndServesItsIconTooltipAndMenu) {
    panel.startWatcher();
    ui::StatusNotifierItem item(host(), icon());
    // No pumping in between: with a watcher already on the bus, the item must know of it when its
    // constructor returns. Showing the icon is a separate step.
    ASSERT_TRUE(item.hostAvailable());
    EXPECT_FALSE(item.shown());
    item.show();
    ASSERT_TRUE(pumpUntil([&] { return !panel.registered.empty(); }));
    EXPECT_EQ(panel.registered[0], item.busName());
    EXPECT_EQ(item.busName().rfind("org.kde.StatusNotifierItem-", 0), 0u);

    GVariant* tooltip = panel.property(item.busName(), "org.kde.StatusNotifierItem", "ToolTip");
    ASSERT_NE(tooltip, nullptr);
    const char *name = nullptr, *title = nullptr, *description = nullptr;
    GVariant* tipPixmaps = nullptr;
    // The "&s" strings belong to tooltip and are compared before it is released; tipPixmaps is a
    // reference of its own.
    g_variant_get(tooltip, "(&s@a(iiay)&s&s)", &name, &tipPixmaps, &title, &description);
    EXPECT_STREQ(title, "Pendulark 1.4");
    EXPECT_STREQ(description, "Server Active");
    // The tooltip carries no second copy of the icon: every poll stays small.
    EXPECT_EQ(g_variant_n_children(tipPixmaps), 0u);
    g_variant_unref(tipPixmaps);
    g_variant_unref(tooltip);

    GVariant* pixmaps = panel.property(item.busName(), "org.kde.StatusNotifierItem", "IconPixmap");
    ASSERT_NE(pixmaps, nullptr);
    ASSERT_EQ(g_variant_n_children(pixmaps), 1u);
    gint32 w = 0, h = 0;
    GVariant* bytes = nullptr;
    g_variant_get_child(pixmaps, 0, "(ii@ay)", &w, &h, &bytes);
    gsize n = 0;
    const auto* data = static_cast<const uint8_t*>(g_variant_get_fixed_array(bytes, &n, 1));
    EXPECT_EQ(std::vector<uint8_t>(data, data + n), icon()[0].argb);
    EXPECT_EQ(w * h * 4, static_cast<int>(n));
    g_variant_unref(bytes);
    g_variant_unref(pixmaps);

    // The mnemonic mark of the window's menus ('&') becomes the bus's ('_').
    EXPECT_EQ(panel.menu(item.busName()),
              (std::vector<std::string>{"5 About", "6 _Help__me & you", "10002 -", "2 Exit"}));
}

TEST_F(StatusNotifierTest, TextThatIsNoUtf8ReachesTheBusAsLatin1) {
    panel.startWatcher();
    entries = {{ui::cmdExit, "Gr\xFC\xDF"}};
    // The literal is split because 'c' is a hex digit: written in one piece, the escape would run
    // on into "ck".
    tip = "Zur\xFC" "ck";
    ui::StatusNotifierItem item(host(), icon());
    item.show();
    ASSERT_TRUE(pumpUntil([&] { return !panel.registered.empty(); }));
    // The single bytes FC and DF are not valid UTF-8; the expected text holds the same letters as
    // two bytes each.
    EXPECT_EQ(panel.menu(item.busName()), std::vector<std::string>{"2 Gr\u00FC\u00DF"});
    GVariant* tooltip = panel.property(item.busName(), "org.kde.StatusNotifierItem", "ToolTip");
    ASSERT_NE(tooltip, nullptr);
    const char* title = nullptr;
    g_variant_get(tooltip, "(sa(iiay)&ss)", nullptr, nullptr, &title, nullptr);
    EXPECT_STREQ(title, "Zur\u00FC" "ck");
    g_variant_unref(tooltip);
}

TEST_F(StatusNotifierTest, ClicksReachTheHostAndItemsNoLongerInTheMenuAreRefused) {
    panel.startWatcher();
    entries = {{ui::cmdAbout, "About"}, {ui::cmdResetAutoTimers, "Reset Auto Timers"}, {ui::cmdExit, "Exit"}};
    ui::StatusNotifierItem item(host(), icon());
    item.show();
    ASSERT_TRUE(pumpUntil([&] { return !panel.registered.empty(); }));
    // The panel reads three entries before one is taken away, which leaves it holding a stale menu
    // for the steps below.
    ASSERT_EQ(panel.menu(item.busName()).size(), 3u);
    entries = {{ui::cmdAbout, "About"}, {ui::cmdExit, "Exit"}};  // the timer went meanwhile

    auto event = [&](int id) {
        return g_variant_new("(isvu)", id, "clicked", g_variant_new_string(""), 0u);
    };
    GVariant* r = panel.call(item.busName(), "/MenuBar", "com.canonical.dbusmenu", "Event", event(2));
    ASSERT_NE(r, nullptr);
    g_variant_unref(r);
    // Checked without pumping again, so the command has to have run by the time the reply to Event
    // is in.
    EXPECT_EQ(commands, std::vector<int>{ui::cmdExit});

    // The panel's menu is out of date: the reset it still shows starts nothing.
    ASSERT_TRUE(item.shown());
    commands.clear();
    // Three events for one call: a click on an entry that is gone, a hover on one that is there,
    // and a click on that same one. Only the last may run a command, and only the first may be
    // reported as an error.
    GVariantBuilder events;
    g_variant_builder_init(&events, G_VARIANT_TYPE("a(isvu)"));
    g_variant_builder_add_value(
        &events, g_variant_new("(isvu)", int{ui::cmdResetAutoTimers}, "clicked", g_variant_new_string(""), 0u));
    g_variant_builder_add_value(&events,
                                g_variant_new("(isvu)", int{ui::cmdAbout}, "hovered", g_variant_new_string(""), 0u));
    g_variant_builder_add_value(&events,
                                g_variant_new("(isvu)", int{ui::cmdAbout}, "clicked", g_variant_new_string(""), 0u));
    // AboutToShow tells the panel to read the menu again.
    r = panel.call(item.busName(), "/MenuBar", "com.canonical.dbusmenu", "AboutToShow", g_variant_new("(i)", 0));
    ASSERT_NE(r, nullptr);
    gboolean update = FALSE;
    g_variant_get(r, "(b)", &update);
    EXPECT_TRUE(update);
    g_variant_unref(r);
    r = panel.call(item.busName(), "/MenuBar", "com.canonical.dbusmenu", "EventGroup",
                   g_variant_new("(@a(isvu))", g_variant_builder_end(&events)));
    ASSERT_NE(r, nullptr);
    GVariant* errors = g_variant_get_child_value(r, 0);
    ASSERT_EQ(g_variant_n_children(errors), 1u);
    gint32 bad = 0;
    g_variant_get_child(errors, 0, "i", &bad);
    EXPECT_EQ(bad, ui::cmdResetAutoTimers);
    g_variant_unref(errors);
    g_variant_unref(r);
    EXPECT_EQ(commands, std::vector<int>{ui::cmdAbout});

    std::string error;
    EXPECT_EQ(
        panel.call(item.busName(), "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                   g_variant_new("(ii@as)", int{ui::cmdResetAutoTimers}, 0, g_variant_new_strv(nullptr, 0)), &error),
        nullptr);
    EXPECT_NE(error.find("1009"), std::string::npos) << error;
}

TEST_F(StatusNotifierTest, ActivateHandsOverTheHostsTokenOnce) {
    panel.startWatcher();
    ui::StatusNotifierItem item(host(), icon());
    item.show();
    ASSERT_TRUE(pumpUntil([&] { return !panel.registered.empty(); }));
    // Each call waits for its reply, so the item sees them strictly in this order. The assertion
    // leaves only the lambda, not the test.
    auto call = [&](const char* method, GVariant* args) {
        GVariant* r = panel.call(item.busName(), "/StatusNotifierItem", "org.kde.StatusNotifierItem", method, args);
        ASSERT_NE(r, nullptr) << method;
        g_variant_unref(r);
    };
    call("ProvideXdgActivationToken", g_variant_new("(s)", "token-1"));
    call("Activate", g_variant_new("(ii)", 10, 20));
    call("Activate", g_variant_new("(ii)", 10, 20));
    // Three activations but two entries below: the first uses up the token, the second comes with
    // an empty one, and SecondaryActivate does not reach the activate callback.
    call("SecondaryActivate", g_variant_new("(ii)", 10, 20));
    EXPECT_EQ(activations, (std::vector<std::string>{"token-1", ""}));
    // A token of a megabyte is nobody's: not kept, not handed over.
    const std::string huge(1 << 20, 't');
    // The oversized token still gets an ordinary reply, which call asserts; the refusal shows only
    // in the empty token of the next Activate.
    call("ProvideXdgActivationToken", g_variant_new("(s)", huge.c_str()));
    call("Activate", g_variant_new("(ii)", 10, 20));
    EXPECT_EQ(activations, (std::vector<std::string>{"token-1", "", ""}));
}

TEST_F(StatusNotifierTest, ChangesAreAnnouncedAndAWatcherThatGoesAndComesIsFollowed) {
    panel.startWatcher();
    ui::StatusNotifierItem item(host(), icon());
    item.show();
    ASSERT_TRUE(pumpUntil([&] { return !panel.registered.empty(); }));
    std::vector<std::string> signals;
    // Null filters let through every signal the item sends, in order, so an unexpected one spoils
    // the comparison too. The callback writes to a local vector, hence the unsubscribe below.
    unsigned sub = g_dbus_connection_signal_subscribe(
        panel.bus, item.busName().c_str(), nullptr, nullptr, nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const char*, const char*, const char*, const char* signal, GVariant*, gpointer p) {
            static_cast<std::vector<std::string>*>(p)->push_back(signal);
        },
        &signals, nullptr);
    uint32_t before = 0, after = 0;
    panel.menu(item.busName(), &before);
    item.refresh();  // nothing changed: nothing announced
    tip = "2 Hrs until AutoCheck";
    // Position 3 lies between the separator and Exit. With tip changed as well, one refresh has
    // two things to announce.
    entries.insert(entries.begin() + 3, {ui::cmdResetAutoTimers, "Reset Auto Timers"});
    item.refresh();
    ASSERT_TRUE(pumpUntil([&] { return signals.size() >= 2; }));
    EXPECT_EQ(signals, (std::vector<std::string>{"NewToolTip", "LayoutUpdated"}));
    panel.menu(item.busName(), &after);
    EXPECT_GT(after, before);
    g_dbus_connection_signal_unsubscribe(panel.bus, sub);

    // The watcher goes: the host hears of it; the icon keeps its name for the next one.
    std::string name = item.busName();
    panel.stopWatcher();
    ASSERT_TRUE(pumpUntil([&] { return !item.hostAvailable(); }));
    EXPECT_EQ(hostChanges, 1);
    panel.startWatcher();
    // registered still holds the first entry, so a size of 2 means that the item registered again
    // by itself with the new watcher.
    ASSERT_TRUE(pumpUntil([&] { return item.hostAvailable() && panel.registered.size() == 2; }));
    EXPECT_EQ(hostChanges, 2);
    EXPECT_EQ(panel.registered[1], name);

    // Hidden: the name goes, which is how a watcher learns that the icon went.
    item.hide();
    EXPECT_FALSE(item.shown());
    EXPECT_TRUE(pumpUntil([&] { return !panel.hasOwner(name); }));
}

TEST_F(StatusNotifierTest, AWatcherWithoutAPanelIsNoTray) {
    // Set before the watcher starts, so the item's first question is already answered with no
    // panel.
    panel.panelShown = false;
    panel.startWatcher();
    // Taken to have one until it answers (it does at once).
    ui::StatusNotifierItem item(host(), icon());
    ASSERT_TRUE(pumpUntil([&] { return !item.hostAvailable(); }));
    // The assumed true turning into false counts as one change, and each later flip adds exactly
    // one.
    EXPECT_EQ(hostChanges, 1);
    panel.panelChanged(true);
    ASSERT_TRUE(pumpUntil([&] { return item.hostAvailable(); }));
    EXPECT_EQ(hostChanges, 2);
    panel.panelChanged(false);
    ASSERT_TRUE(pumpUntil([&] { return !item.hostAvailable(); }));
    EXPECT_EQ(hostChanges, 3);

    // A watcher that comes later is asked too.
    panel.stopWatcher();
    // Built while no watcher is on the bus, so it starts out unavailable. The first item is still
    // alive and shares the hostChanges counter, which is therefore not compared from here on.
    ui::StatusNotifierItem later(host(), icon());
    EXPECT_FALSE(later.hostAvailable());
    panel.panelShown = true;
    panel.startWatcher();
    EXPECT_TRUE(pumpUntil([&] { return later.hostAvailable(); }));
}

}  // namespace
}  // namespace pendulark
