#include "ui/mainwindow.h"

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/button.h>
#include <wx/image.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/stattext.h>

#include "config/settings.h"
#include "config/strings.h"
#include "engine/engine.h"
#include "sync/controller.h"
#include "system/diagnostics.h"
#include "system/engine_start.h"
#include "system/timeserver.h"
#include "sync/zonelock.h"
#include "sync/query.h"
#include "ui/access_keys.h"
#include "ui/core/server_scan.h"
#include "ui/about_dialog.h"
#include "ui/icons.h"
#include "ui/options_sheet.h"
#include "sync/autotimer.h"
#include "sync/monitor.h"
#include "sync/result.h"
#include "sync/scan.h"
#include "platform/files.h"
#include "ui/spawn.h"
#include "ui/timezone_dialog.h"
#include "ui/tray.h"
#include "config/slots.h"

namespace pendulark::ui {

namespace {
// The frame's own container and the page under the controls are no controls of
// their own: a screen reader passes over fillers.
void containerIsFiller(wxWindow* page) {
    auto* widget = static_cast<GtkWidget*>(page->GetHandle());
    for (int level = 0; widget && level < 2; ++level, widget = gtk_widget_get_parent(widget))
        if (AtkObject* a = gtk_widget_get_accessible(widget)) atk_object_set_role(a, ATK_ROLE_FILLER);
}

const TemplateSpec& mainTemplate() { return *findTemplate(templateName::mainDialog); }

std::string utf8Of(const std::string& text) { return std::string(toWx(text).utf8_str()); }

TrayPixmap trayPixmap(const wxBitmap& bitmap) {
    wxImage image = bitmap.ConvertToImage();
    TrayPixmap p{image.GetWidth(), image.GetHeight(), {}};
    const unsigned char* rgb = image.GetData();
    const unsigned char* alpha = image.HasAlpha() ? image.GetAlpha() : nullptr;
    size_t n = static_cast<size_t>(p.width) * static_cast<size_t>(p.height);
    p.argb.reserve(n * 4);
    for (size_t i = 0; i < n; ++i) {
        p.argb.push_back(alpha ? alpha[i] : 255);
        p.argb.insert(p.argb.end(), rgb + 3 * i, rgb + 3 * i + 3);
    }
    return p;
}

// The minimise buttons of a title bar the toolkit draws itself (a Wayland session's):
// the compositor never says that such a window was minimised, so the click is all the
// window can see of it.
void forEachMinimiseButton(GtkWidget* w, const std::function<void(GtkWidget*)>& fn) {
    if (GTK_IS_BUTTON(w) && gtk_style_context_has_class(gtk_widget_get_style_context(w), "minimize")) fn(w);
    if (GTK_IS_CONTAINER(w))
        gtk_container_forall(GTK_CONTAINER(w), [](GtkWidget* c, void* f) {
            forEachMinimiseButton(c, *static_cast<const std::function<void(GtkWidget*)>*>(f));
        }, const_cast<std::function<void(GtkWidget*)>*>(&fn));
}
}  // namespace

MainWindow::MainWindow(Engine& e, WindowOptions options)
    : wxFrame(nullptr, wxID_ANY, "Pendulark", wxDefaultPosition, wxDefaultSize,
              wxCAPTION | wxSYSTEM_MENU | wxMINIMIZE_BOX | wxCLOSE_BOX),
      e_(e),
      options_(std::move(options)),
      tray_(options_.trayHostProbe),
      logic_(e, *this, tray_, MainWindowLogic::Options{options_.trayWatchMs}),
      lateStart_(this, lateStartTimerId),
      autoTimer_(this, autoTimerId),
      trayWatch_(this, trayWatchTimerId),
      outcomeWatch_(this, outcomeWatchTimerId) {
    SetIcons(programIcons());
    panel_ = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    const TemplateSpec& t = mainTemplate();
    built_ = buildTemplate(panel_, t, [this](int slot) { return e_.text(slot); }, programBundle(32));
    containerIsFiller(panel_);
    giveButtonKeys();
    logic_.created();
    refit();
    Centre();
    std::unique_ptr<StatusNotifierTray> notifier;
    if (options_.statusNotifier) {
        std::vector<TrayPixmap> pixmaps;
        for (int px : {16, 32, 48}) pixmaps.push_back(trayPixmap(programBitmap(px)));
        notifier = std::make_unique<StatusNotifierTray>(
            std::make_unique<StatusNotifierItem>(statusNotifierHost(), std::move(pixmaps)));
    }
    tray_.attach(std::make_unique<XEmbedTray>(logic_), std::move(notifier));

    Bind(wxEVT_BUTTON, [this](wxCommandEvent& ev) { onCommand(ev.GetId()); });
    Bind(wxEVT_MENU, [this](wxCommandEvent& ev) { onCommand(ev.GetId()); });
    Bind(wxEVT_TIMER, [this](wxTimerEvent& ev) { logic_.onTimer(ev.GetId()); });
    Bind(wxEVT_CHAR_HOOK, &MainWindow::onCharHook, this);
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& ev) {
        if (!ev.CanVeto()) {
            shutDown();
            return;
        }
        ev.Veto();
        closeBox();
    });
    Bind(wxEVT_ICONIZE, [this](wxIconizeEvent& ev) {
        if (ev.IsIconized()) minimised();
        else if (IsShown()) restored();  // hiding an iconic window to the tray is no restore
    });
    // The title bar's buttons come with the window's mapping (and again when its
    // layout changes): each is followed once.
    g_signal_connect(GetHandle(), "map", G_CALLBACK(+[](GtkWidget* window, void* self) {
        forEachMinimiseButton(window, [self](GtkWidget* button) {
            if (g_object_get_data(G_OBJECT(button), "pendulark-minimise")) return;
            g_object_set_data(G_OBJECT(button), "pendulark-minimise", self);
            g_signal_connect(button, "clicked", G_CALLBACK(+[](GtkButton*, void* w) {
                static_cast<MainWindow*>(w)->minimiseClicked();
            }), self);
        });
    }), this);
    // The toolkit counts a window as shown at each map event, also at one that the X
    // server delivers after the window was hidden (a map asked for just before it went
    // to the tray): the window hidden stays hidden in that count too.
    g_signal_connect_after(GetHandle(), "map-event", G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, void* self) -> gboolean {
        auto* w = static_cast<MainWindow*>(self);
        if (!gtk_widget_get_visible(widget) && w->IsShown()) w->wxWindowBase::Show(false);
        return FALSE;
    }), this);
    panel_->Bind(wxEVT_RIGHT_UP, [this](wxMouseEvent&) {
        std::unique_ptr<wxMenu> menu(buildTrayMenu());
        PopupMenu(menu.get());
    });
}

MainWindow::~MainWindow() {
    shutDown();
    tray_.detach();
}

wxWindow* MainWindow::page() const { return panel_; }

wxWindow* MainWindow::frameOf(int id) const {
    auto it = built_.frames.find(id);
    return it == built_.frames.end() ? nullptr : it->second;
}

void MainWindow::showAtStart() {
    // The keyboard starts on Check; the clocks and the status line are read, not tabbed to.
    if (wxWindow* check = control(idCheck)) check->SetFocus();
    logic_.showAtStart();
}

wxMenu* MainWindow::buildTrayMenu() { return trayMenu(logic_.trayMenuEntries()); }

// --- the toolkit's side of the logic ----------------------------------------------------

void MainWindow::applyText(int id, const std::string& text) {
    wxWindow* w = control(id);
    if (!w) return;
    wxString label = toWx(text);
    if (auto* st = dynamic_cast<wxStaticText*>(w)) {
        if (st->GetLabelText() == label) return;
        st->SetLabelText(label);
    } else {
        if (w->GetLabel() == label) return;
        w->SetLabel(label);
        giveButtonKeys();  // the new caption came without its key
    }
    if (outgrown(mainTemplate(), built_)) refit();
    if (id == idStatus) {
        // Wrapped or cut: the whole text is there to read as the tooltip.
        wxWindow* frame = frameOf(idStatus);
        bool whole = frame && w->GetTextExtent(label).x <= w->GetSize().x && label.Find('\n') == wxNOT_FOUND;
        for (wxWindow* tipped : {frame, w}) {
            if (!tipped) continue;
            if (whole) tipped->UnsetToolTip();
            else tipped->SetToolTip(label);
        }
    }
}

std::string MainWindow::controlText(int id) const {
    wxWindow* w = control(id);
    if (auto* st = dynamic_cast<wxStaticText*>(w)) return st->GetLabelText().utf8_string();
    return w ? w->GetLabel().utf8_string() : std::string();
}

void MainWindow::setControlTooltip(int id, const std::string& text) {
    if (wxWindow* w = control(id)) w->SetToolTip(toWx(text));
}

void MainWindow::enableControl(int id, bool on) {
    if (wxWindow* w = control(id)) w->Enable(on);
}

void MainWindow::setWindowTitle(const std::string& title) { SetTitle(toWx(title)); }

void MainWindow::setOnTop(bool on) {
    long style = GetWindowStyleFlag();
    SetWindowStyleFlag(on ? style | wxSTAY_ON_TOP : style & ~wxSTAY_ON_TOP);
}

void MainWindow::showRightMark(int id) {
    auto* button = dynamic_cast<wxButton*>(control(id));
    if (!button) return;
    // The lock mark: this action will ask for a password.
    button->SetBitmap(lockBundle(button->GetClientSize().y * 9 / 16), wxLEFT);
    button->SetBitmapMargins(2, 0);
    refit();  // the mark takes room beside the caption
}

void MainWindow::post(std::function<void()> fn) { CallAfter(std::move(fn)); }

wxTimer* MainWindow::timer(int id) {
    switch (id) {
        case lateStartTimerId: return &lateStart_;
        case autoTimerId: return &autoTimer_;
        case trayWatchTimerId: return &trayWatch_;
        case outcomeWatchTimerId: return &outcomeWatch_;
        default: return nullptr;
    }
}

void MainWindow::startTimer(int id, uint32_t ms, bool once) {
    // The toolkit's longest single wait.
    if (wxTimer* t = timer(id)) t->Start(static_cast<int>(std::min<uint32_t>(ms, 0x7FFFFFFF)), once);
}

void MainWindow::stopTimer(int id) {
    if (wxTimer* t = timer(id)) t->Stop();
}

bool MainWindow::spawn(ChildProcess child, std::function<void(const ChildOutcome&)> done) {
    return watchChild(std::move(child), std::move(done));
}

void MainWindow::cancelSpawns() { cancelSpawnWatches(); }

bool MainWindow::openAbout() { return openAboutDialog(e_, this, dialogOptions()); }

void MainWindow::openOptions() {
    OptionsEnv env;
    env.owner = this;
    env.timers = &logic_;
    env.openHelp = [this] { openHelp(); };
    // From the event queue, not inside whatever delivered the command (an
    // accessibility request must be answered before the sheet's loop runs).
    CallAfter([this, env = std::move(env)]() mutable { pendulark::ui::openOptions(e_, std::move(env)); });
}

void MainWindow::openTimeZone() { openTimeZoneDialog(e_, this, dialogOptions()); }

void MainWindow::endDialogs() {
    TemplateDialog::endAll();  // an open dialog must not keep the program alive
    endOpenDialogs();          // nor a sheet or a prompt
}

void MainWindow::notify(const std::string& title, const std::string& text) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return;
    // Nothing waits for the reply: a desktop without a notification service drops it.
    GVariantBuilder actions, hints;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_dbus_connection_call(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                           "org.freedesktop.Notifications", "Notify",
                           g_variant_new("(susssasa{sv}i)", "Pendulark", 0u, "pendulark", title.c_str(), text.c_str(),
                                         &actions, &hints, -1),
                           nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr,
                           // A reply is asked for: a call that expects none was seen not to arrive.
                           [](GObject* src, GAsyncResult* res, gpointer) {
                               if (GVariant* r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), res, nullptr))
                                   g_variant_unref(r);
                           },
                           nullptr);
    g_object_unref(bus);
}

void MainWindow::giveButtonKeys() {
    std::vector<wxWindow*> buttons;
    for (int id : {idCheck, idCorrect, idOptions, idTimeZone, idAbout})
        if (wxWindow* b = control(id)) buttons.push_back(b);
    giveAccessKeys(buttons);
}

void MainWindow::refit() {
    wxSize client = fitTemplate(panel_, mainTemplate(), built_);
    if (client == panel_->GetSize() && client == GetClientSize()) return;
    panel_->SetSize(client);
    SetClientSize(client);
}

DialogOptions MainWindow::dialogOptions() {
    DialogOptions d;
    d.openHelp = [this] { openHelp(); };
    return d;
}

// The bus calls in on this thread, inside its own dispatch: the window acts after it.
StatusNotifierHost MainWindow::statusNotifierHost() {
    StatusNotifierHost h;
    h.iconThemePath = symbolicIconTheme(e_.programDir);
    if (!h.iconThemePath.empty()) h.iconName = symbolicIconName;
    h.activate = [this](const std::string& token) {
        CallAfter([this, token] {
            if (windowState(e_) != windowInTray) return;
            // Without the host's token a Wayland compositor shows the window but does not raise it.
            if (!token.empty()) gtk_window_set_startup_id(GTK_WINDOW(GetHandle()), token.c_str());
            logic_.trayClicked();
        });
    };
    h.command = [this](int command) { CallAfter([this, command] { onCommand(command); }); };
    h.menu = [this] {
        // A host that shows no tooltip and opens the menu on a single click (GNOME's)
        // gets the countdown and the way back to the window in the menu itself.
        std::vector<TrayMenuEntry> m = logic_.trayMenuEntries();
        std::vector<TrayMenuEntry> head = logic_.trayMenuHead();
        m.insert(m.begin(), head.begin(), head.end());
        for (TrayMenuEntry& item : m) item.label = utf8Of(item.label);
        return m;
    };
    h.tooltip = [this] { return utf8Of(logic_.trayTooltip()); };
    h.hostChanged = [this] { CallAfter([this] { checkTrayHost(); }); };
    return h;
}

// --- keys and the end -------------------------------------------------------------------

void MainWindow::onCharHook(wxKeyEvent& ev) {
    int key = ev.GetKeyCode();
    if (key == WXK_ESCAPE) {
        logic_.escapePressed();
        return;
    }
    if ((key == WXK_RETURN || key == WXK_NUMPAD_ENTER) && !dynamic_cast<wxButton*>(FindFocus())) {
        logic_.enterPressed();
        return;
    }
    ev.Skip();
}

void MainWindow::quitOnceUnwound(std::function<void()> quit) {
    // Asked from inside a dialog's loop (the tray's Exit while About is up), leaving
    // the main loop would end that dialog's loop only and leave the program running:
    // ask again, from the toolkit's own loop (a queued call would run in the same
    // pass and never let the dialog's loop return), once the dialogs' have returned.
    auto nested = [] {
        const wxEventLoopBase* loop = wxEventLoopBase::GetActive();
        return wxTheApp && loop && !loop->IsMain();
    };
    if (nested()) {
        auto* later = new std::function<void()>(std::move(quit));
        g_timeout_add_full(
            G_PRIORITY_DEFAULT, 10,
            [](gpointer data) -> gboolean {
                const wxEventLoopBase* loop = wxEventLoopBase::GetActive();
                if (wxTheApp && loop && !loop->IsMain()) return G_SOURCE_CONTINUE;
                quitOnceUnwound(*static_cast<std::function<void()>*>(data));
                return G_SOURCE_REMOVE;
            },
            later, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
        return;
    }
    if (quit) quit();
    else if (wxTheApp) wxTheApp->ExitMainLoop();
}

}  // namespace pendulark::ui
