// The toolkit counts a window as shown at each map event; one that arrives after
// the window went to the tray must not bring it back in that count.
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include "support/test_support.h"
#include "support/ui_pump.h"
#include "ui/mainwindow.h"

namespace pendulark {
namespace {

TEST(WindowMap, AMapEventAfterTheWindowWentToTheTrayLeavesItHidden) {
    test::FakeEngine t;
    Engine& e = t.e;
    e.settings.trayEnabled = 1;
    ui::WindowOptions o;
    o.quit = [] {};
    o.trayHostProbe = [] { return true; };
    o.statusNotifier = false;
    auto* w = new ui::MainWindow(e, o);
    w->showAtStart();
    auto* widget = static_cast<GtkWidget*>(w->GetHandle());
    ASSERT_TRUE(pumpUntil([&] { return gtk_widget_get_mapped(widget); }));
    w->minimised();
    ASSERT_EQ(e.windows.state.load(), windowInTray);
    ASSERT_FALSE(w->IsShown());
    // The X server's answer to a map asked for before the window was hidden.
    GdkEvent* map = gdk_event_new(GDK_MAP);
    map->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget)));
    map->any.send_event = TRUE;
    gtk_main_do_event(map);
    gdk_event_free(map);
    EXPECT_FALSE(w->IsShown());
    EXPECT_FALSE(gtk_widget_get_visible(widget));
    // A window that is shown again is counted as shown.
    w->restoreFromTray();
    EXPECT_TRUE(w->IsShown());
    w->shutDown();
    delete w;
}

}  // namespace
}  // namespace pendulark
