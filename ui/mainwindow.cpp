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
#include "ui/privilege.h"
#include "platform/files.h"
#include "ui/spawn.h"
#include "ui/timezone_dialog.h"
#include "ui/tray.h"
#include "config/slots.h"

namespace pendulark::ui {

namespace {
int controlOf(Target t) {
    switch (t) {
        case Target::checkButton: return idCheck;
        case Target::correctButton: return idCorrect;
        case Target::optionsButton: return idOptions;
        case Target::statusLine: return idStatus;
        case Target::localClock: return idLocalClock;
        case Target::serverClock: return idServerClock;
        case Target::serverName: return idServerName;
    }
    return -1;
}

const SlotControl captionTable[] = {{slot::notCheckedYet, idServerClock},
                                    {slot::server, idServerName},
                                    {slot::options, idOptions},
                                    {slot::check, idCheck},
                                    {slot::correct, idCorrect},
                                    {slot::about, idAbout},
                                    {slot::timeZone, idTimeZone},
                                    {tableEnd, 0}};
const SlotControl tooltipTable[] = {{slot::checkTip, idCheck},
                                    {slot::optionsTip, idOptions},
                                    {slot::timeZoneTip, idTimeZone},
                                    {slot::aboutTip, idAbout},
                                    {tableEnd, 0}};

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
}  // namespace

MainWindow::MainWindow(Engine& e, WindowOptions options)
    : wxFrame(nullptr, wxID_ANY, "Pendulark", wxDefaultPosition, wxDefaultSize,
              wxCAPTION | wxSYSTEM_MENU | wxMINIMIZE_BOX | wxCLOSE_BOX),
      e_(e),
      options_(std::move(options)),
      lateStart_(this, lateStartTimerId),
      autoTimer_(this, autoTimerId),
      trayWatch_(this, trayWatchTimerId),
      outcomeWatch_(this, outcomeWatchTimerId) {
    SetIcons(programIcons());
    panel_ = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    const TemplateSpec& t = mainTemplate();
    built_ = buildTemplate(panel_, t, [this](int slot) { return e_.text(slot); }, programBitmap(32));
    containerIsFiller(panel_);
    giveButtonKeys();
    // The local clock is there from the first paint; the monitor keeps it going.
    applyText(idLocalClock, e_.platform->formatTime(e_.platform->localTime()) + "\n" +
                                e_.platform->formatLongDate(e_.platform->localTime()));
    refit();
    Centre();
    tray_ = std::make_unique<TrayIcon>(*this);
    if (options_.statusNotifier) {
        std::vector<TrayPixmap> pixmaps;
        for (int px : {16, 32, 48}) pixmaps.push_back(trayPixmap(programBitmap(px)));
        notifier_ = std::make_unique<StatusNotifierItem>(statusNotifierHost(), std::move(pixmaps));
    }

    Bind(wxEVT_BUTTON, [this](wxCommandEvent& ev) { onCommand(ev.GetId()); });
    Bind(wxEVT_MENU, [this](wxCommandEvent& ev) { onCommand(ev.GetId()); });
    Bind(wxEVT_TIMER, &MainWindow::onTimer, this);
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
    panel_->Bind(wxEVT_RIGHT_UP, [this](wxMouseEvent&) {
        std::unique_ptr<wxMenu> menu(buildTrayMenu());
        PopupMenu(menu.get());
    });
    lateStart_.Start(500);
}

MainWindow::~MainWindow() {
    shutDown();
    if (tray_) tray_->RemoveIcon();
    notifier_.reset();
}

wxWindow* MainWindow::page() const { return panel_; }

wxWindow* MainWindow::frameOf(int id) const {
    auto it = built_.frames.find(id);
    return it == built_.frames.end() ? nullptr : it->second;
}

bool MainWindow::trayHostAvailable() const {
    if (options_.trayHostProbe) return options_.trayHostProbe();
    return (notifier_ && notifier_->hostAvailable()) || xembedAvailable();
}

// The XEmbed tray lives on X displays only (a Wayland session has none).
bool MainWindow::xembedAvailable() const {
#ifdef GDK_WINDOWING_X11
    if (!GDK_IS_X11_DISPLAY(gdk_display_get_default())) return false;
    return wxTaskBarIcon::IsAvailable();
#else
    return false;
#endif
}

void MainWindow::showAtStart() {
    // The keyboard starts on Check; the clocks and the status line are read, not tabbed to.
    if (wxWindow* check = control(idCheck)) check->SetFocus();
    if (!e_.settings.startMinimised) {
        Show();
        return;
    }
    if (e_.settings.trayEnabled && (e_.noTrayIcon.load() || trayHostAvailable())) {
        hideToTray();
        return;
    }
    Show();
    Iconize(true);
    minimised();
}

// --- the engine's writes --------------------------------------------------------

void MainWindow::schedule() {
    if (flushPosted_) return;
    flushPosted_ = true;
    CallAfter([this] { flush(); });
}

void MainWindow::setText(Target t, const std::string& text) {
    std::lock_guard<std::mutex> g(m_);
    texts_[t] = text;
    schedule();
}
void MainWindow::setTooltip(Target t, const std::string& text) {
    std::lock_guard<std::mutex> g(m_);
    tips_[t] = text;
    schedule();
}
void MainWindow::enableControl(Target t, bool enabled) {
    std::lock_guard<std::mutex> g(m_);
    enables_[t] = enabled;
    schedule();
}
void MainWindow::setTitle(const std::string& title) {
    std::lock_guard<std::mutex> g(m_);
    title_ = title;
    schedule();
}
void MainWindow::postCommand(int command) {
    std::lock_guard<std::mutex> g(m_);
    commands_.push_back(command);
    schedule();
}

void MainWindow::flush() {
    std::map<Target, std::string> texts, tips;
    std::map<Target, bool> enables;
    std::optional<std::string> title;
    std::vector<int> commands;
    {
        std::lock_guard<std::mutex> g(m_);
        texts.swap(texts_);
        tips.swap(tips_);
        enables.swap(enables_);
        title.swap(title_);
        commands.swap(commands_);
        flushPosted_ = false;
    }
    if (shutDown_) return;
    for (auto& [t, text] : texts) applyText(controlOf(t), text);
    for (auto& [t, text] : tips) setTooltip(controlOf(t), text);
    for (auto& [t, on] : enables)
        if (wxWindow* w = control(controlOf(t))) w->Enable(on);
    if (title) SetTitle(toWx(*title));
    if (measuring_ && enables.count(Target::correctButton) && enables[Target::correctButton]) measuredCheckEnded();
    for (int c : commands) onCommand(c);
}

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

void MainWindow::outcomeWatchTick() {
    if (!operationIdle(e_) || stepRunning_ || measuring_) return;
    outcomeWatch_.Stop();
    if (windowState(e_) != windowInTray) return;  // back on screen: the status line says it
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return;
    auto* status = dynamic_cast<wxStaticText*>(control(idStatus));
    const std::string text = status ? status->GetLabelText().utf8_string() : std::string();
    // Nothing waits for the reply: a desktop without a notification service drops it.
    GVariantBuilder actions, hints;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_dbus_connection_call(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                           "org.freedesktop.Notifications", "Notify",
                           g_variant_new("(susssasa{sv}i)", "Pendulark", 0u, "pendulark", programTitle, text.c_str(),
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

void MainWindow::setText(int id, const std::string& text) { applyText(id, text); }

void MainWindow::setTooltip(int id, const std::string& text) {
    if (wxWindow* w = control(id)) w->SetToolTip(toWx(text));
}

// --- start-up ---------------------------------------------------------------------

void MainWindow::onTimer(wxTimerEvent& ev) {
    switch (ev.GetId()) {
        case lateStartTimerId: lateStartUp(); break;
        case autoTimerId: onAutoTimer(e_, *this); break;
        case trayWatchTimerId: checkTrayHost(); break;
        case outcomeWatchTimerId: outcomeWatchTick(); break;
        default: break;
    }
}

void MainWindow::lateStartUp() {
    if (engineStarted_ || shutDown_) return;
    applyText(idComputerName, e_.platform->hostName());
    applyCaptionTable(e_, *this, captionTable);
    applyTooltipTable(e_, *this, tooltipTable);
    refit();
    lateStart_.Stop();
    // What follows starts on a whole second, so the clocks tick together.
    FileTime now = e_.platform->localTime();
    uint32_t ms = static_cast<uint32_t>((now / 10000) % 1000);
    e_.platform->sleepMs(1000 - ms);
    engineStarted_ = true;
    startEngine(e_, this);
    otherSynchroniser_ = otherSynchroniserWarning(otherTimeSynchroniser(e_));
    showCorrectRight();
    if (sget(e_.settings.autoSyncEnabled) || sget(e_.settings.autoCheckEnabled)) armAutoTimer(e_, *this);
    long style = GetWindowStyleFlag();
    SetWindowStyleFlag(e_.settings.onTop == 1 ? style | wxSTAY_ON_TOP : style & ~wxSTAY_ON_TOP);
    holdStatus(e_, holdShowReady);
    // Said once; an operation that the start-up began shows its own steps instead.
    if (!otherSynchroniser_.empty() && operationIdle(e_))
        showHeldStatus(e_, otherSynchroniser_, holdAfterResult);
}

void MainWindow::showCorrectRight() {
    auto* correct = dynamic_cast<wxButton*>(control(idCorrect));
    if (!correct) return;
    std::string other = otherSynchroniser_.empty() ? std::string() : "\n" + otherSynchroniser_;
    if (e_.canSetTime.load()) {
        setTooltip(idCorrect, e_.text(slot::correctTip) + other);
        return;
    }
    setTooltip(idCorrect, e_.text(slot::elevateCorrectTip) + other);
    // The lock mark: this action will ask for a password.
    correct->SetBitmap(lockMark(correct->GetClientSize().y * 9 / 16), wxLEFT);
    correct->SetBitmapMargins(2, 0);
    refit();  // the mark takes room beside the caption
}

// --- commands -----------------------------------------------------------------------

void MainWindow::onCommand(int command) {
    if (shutDown_) return;
    Engine& e = e_;
    // A Check or Sync Now before the late start (from the tray, say) starts the engine
    // first: an operation begun without its monitor would never end.
    if ((command == cmdCheck || command == cmdCorrect) && !engineStarted_) lateStartUp();
    // The scan drives the queries while its window is open: nothing else starts one.
    if ((command == cmdCheck || command == cmdCorrect) && scanOpen(e)) {
        showHeldStatus(e, scan::runningTitle, holdNotice);
        return;
    }
    switch (command) {
        case cmdCheck:
            if (operationIdle(e)) {
                requestCheck(e);
            } else {
                abortOperation(e);
                // A monitor cycle that ran while the worker stopped may have shown a stage.
                showStatus(e, e.text(slot::aborting));
            }
            break;
        case cmdCorrect:
            if (queryUnderWay(e)) return;
            if (e.canSetTime.load()) {
                requestCorrect(e);
            } else {
                correctWithoutRight();
            }
            // From the tray with the window hidden, the status line is nowhere to be seen.
            if (windowState(e) == windowInTray) outcomeWatch_.Start(250);
            break;
        case cmdAbout:
            if (!openAboutDialog(e, this, dialogOptions())) return;
            break;
        case cmdHelp:
            openHelp();
            break;
        case cmdOptions: {
            if (dialogOpen(e, Dialog::options)) return;
            OptionsEnv env;
            env.owner = this;
            env.timers = this;
            env.openHelp = [this] { openHelp(); };
            // From the event queue, not inside whatever delivered the command (an
            // accessibility request must be answered before the sheet's loop runs).
            CallAfter([this, env = std::move(env)]() mutable { openOptions(e_, std::move(env)); });
            break;
        }
        case cmdTimeZone:
            checkTimeZone(e);
            openTimeZoneDialog(e, this, dialogOptions());
            break;
        case cmdExit:
            saveSettings(e);
            removeTrayIcon();
            shutDown();
            return;
        case cmdShowWindow:
            if (windowState(e) == windowInTray) restoreFromTray();
            else Raise();
            return;
        case cmdResetAutoTimers:
            if (!autoTimerArmed(e)) return;
            resetAutoTimers(e, *this);
            break;
        case closeCommand:
            shutDown();
            return;
        default:
            return;
    }
    wakeMonitor(e);
}

DialogOptions MainWindow::dialogOptions() {
    DialogOptions d;
    d.openHelp = [this] { openHelp(); };
    return d;
}

void MainWindow::openHelp() {
    // One viewer at a time, however many requests come at once.
    if (helpOpening_) return;
    auto failed = [this](const char* why) {
        showHeldStatus(e_, std::string("Help could not be opened (") + why + ")", holdAfterResult);
        wakeMonitor(e_);
    };
    ChildProcess opener = e_.platform->openWithDesktop(Platform::joinPath(e_.programDir, "ReadMe.htm"));
    helpOpening_ = watchChild(std::move(opener), [this, failed](const ChildOutcome& outcome) {
        helpOpening_ = false;
        switch (e_.platform->desktopOpenResult(outcome)) {
            case Platform::DesktopOpen::opened: break;
            case Platform::DesktopOpen::missing: failed("ReadMe.htm is missing"); break;
            case Platform::DesktopOpen::noViewer: failed("no viewer for ReadMe.htm"); break;
        }
    });
    if (!helpOpening_) failed("no viewer for ReadMe.htm");
}

// --- the Correct without the right to set the clock -----------------------------------

void MainWindow::correctWithoutRight() {
    if (stepRunning_ || measuring_) return;
    if (!e_.platform->canElevate()) {
        showHeldStatus(e_, e_.platform->clockRightHint(e_.programFile()), holdNotice);
        return;
    }
    if (!operationIdle(e_)) return;
    // A Check measures the offset; the one-shot then steps the clock by it.
    measuring_ = true;
    requestMeasuringCheck(e_);
    if (operationIdle(e_)) measuring_ = false;
}

void MainWindow::measuredCheckEnded() {
    measuring_ = false;
    if (!serverClockKnown(e_)) return;  // no answer, or aborted: nothing to step
    std::string oldTime = e_.platform->formatTime(e_.platform->localTime());
    lastStepArgument_ = stepArgument(measuredStep(e_));
    ChildProcess step = e_.platform->startElevated(e_.programFile(), "--step-clock", {lastStepArgument_});
    stepRunning_ = watchChild(std::move(step), [this, oldTime](const ChildOutcome& outcome) {
        stepRunning_ = false;
        if (shutDown_) return;
        if (outcome.succeeded()) reportStepDone(e_, oldTime);
        else if (outcome.kind != ChildOutcome::Kind::declined) reportStepFailed(e_);
    });
    if (!stepRunning_) showHeldStatus(e_, e_.platform->clockRightHint(e_.programFile()), holdNotice);
}

// --- window states ------------------------------------------------------------------

void MainWindow::minimised() {
    if (windowState(e_) == windowInTray) return;
    if (e_.settings.trayEnabled && (e_.noTrayIcon.load() || trayHostAvailable())) {
        hideToTray();
        return;
    }
    setWindowState(e_, windowMinimised);
}

void MainWindow::restored() { setWindowState(e_, windowShown); }

void MainWindow::closeBox() {
    if (e_.settings.trayEnabled && e_.settings.resident) {
        if (e_.noTrayIcon.load() || trayHostAvailable()) {
            hideToTray();
        } else {
            // No tray host: a hidden window could never come back.
            Iconize(true);
            minimised();
        }
        return;
    }
    if (!monitorStarted(e_)) {
        shutDown();  // before the late start-up nobody would answer the request
        return;
    }
    askMonitorToEnd(e_);
}

void MainWindow::hideToTray() {
    Hide();
    if (!e_.noTrayIcon.load()) showTrayIcon();
    setWindowState(e_, windowInTray);
    trayWasAvailable_ = trayHostAvailable();
    trayWatch_.Start(static_cast<int>(options_.trayWatchMs));
}

void MainWindow::restoreFromTray() {
    trayWatch_.Stop();
    setWindowState(e_, windowShown);
    removeTrayIcon();
    // Not iconic first: a window mapped while still iconic would go straight back to the tray.
    Iconize(false);
    Show();
    Raise();
    restored();
}

void MainWindow::checkTrayHost() {
    if (windowState(e_) != windowInTray) {
        trayWatch_.Stop();
        return;
    }
    bool available = trayHostAvailable();
    if (available && !trayWasAvailable_) {
        showTrayIcon();  // a tray host came (back): the icon goes to it
    } else if (!available && trayIconShown()) {
        // The tray went away: the window must stay reachable.
        trayWatch_.Stop();
        removeTrayIcon();
        Show();
        Iconize(true);
        setWindowState(e_, windowMinimised);
    } else if (trayIconShown()) {
        showTrayIcon();  // the tooltip keeps up with the countdown
    }
    trayWasAvailable_ = available;
}

std::string MainWindow::trayTooltip() {
    std::string tip = autoTimerArmed(e_) ? countdownText(e_) : std::string(programTitle);
    if (sget(e_.settings.timeServerEnabled)) tip += "\r\n" + timeServerStateText(e_);
    if (tip.size() > trayTipLimit) tip.resize(trayTipLimit);
    return tip;
}

// The icon goes to the session's StatusNotifierWatcher where one runs, else to the
// XEmbed tray; a host that came or went moves it.
void MainWindow::showTrayIcon() {
    if (notifier_ && notifier_->hostAvailable()) {
        if (tray_->IsIconInstalled()) tray_->RemoveIcon();
        if (notifier_->shown()) notifier_->refresh();
        else notifier_->show();
        return;
    }
    if (notifier_) notifier_->hide();
    tray_->SetIcon(programIcon(16), toWx(trayTooltip()));
}

void MainWindow::removeTrayIcon() {
    if (tray_ && tray_->IsIconInstalled()) tray_->RemoveIcon();
    if (notifier_) notifier_->hide();
}

bool MainWindow::trayIconShown() const {
    return (tray_ && tray_->IsIconInstalled()) || (notifier_ && notifier_->shown());
}

std::vector<TrayMenuEntry> MainWindow::trayMenuEntries() {
    std::vector<TrayMenuEntry> m{{cmdAbout, "About"}, {cmdHelp, e_.text(slot::help)}, {0, ""}};
    if (autoTimerArmed(e_)) m.push_back({cmdResetAutoTimers, e_.text(slot::resetAutoTimers)});
    m.push_back({cmdCorrect, e_.text(slot::syncNow)});
    m.push_back({cmdExit, e_.text(slot::exit)});
    return m;
}

wxMenu* MainWindow::buildTrayMenu() {
    auto* menu = new wxMenu;
    for (const TrayMenuEntry& item : trayMenuEntries()) {
        if (item.command == 0) menu->AppendSeparator();
        else menu->Append(item.command, toWx(item.label));
    }
    return menu;
}

// The bus calls in on this thread, inside its own dispatch: the window acts after it.
StatusNotifierHost MainWindow::statusNotifierHost() {
    StatusNotifierHost h;
    h.activate = [this](const std::string& token) {
        CallAfter([this, token] {
            if (windowState(e_) != windowInTray) return;
            // Without the host's token a Wayland compositor shows the window but does not raise it.
            if (!token.empty()) gtk_window_set_startup_id(GTK_WINDOW(GetHandle()), token.c_str());
            restoreFromTray();
        });
    };
    h.command = [this](int command) { CallAfter([this, command] { onCommand(command); }); };
    h.menu = [this] {
        // A host that shows no tooltip and opens the menu on a single click (GNOME's)
        // gets the countdown and the way back to the window in the menu itself.
        std::vector<TrayMenuEntry> m = trayMenuEntries();
        std::vector<TrayMenuEntry> first;
        if (autoTimerArmed(e_)) {
            const std::string tip = trayTooltip();
            first.push_back({countdownLine, tip.substr(0, tip.find('\n')), false});
        }
        first.push_back({cmdShowWindow, showWindowLabel});
        m.insert(m.begin(), first.begin(), first.end());
        for (TrayMenuEntry& item : m) item.label = utf8Of(item.label);
        return m;
    };
    h.tooltip = [this] { return utf8Of(trayTooltip()); };
    h.hostChanged = [this] { CallAfter([this] { checkTrayHost(); }); };
    return h;
}

// --- timers and keys ------------------------------------------------------------------

void MainWindow::setAutoTimer(uint32_t ms) {
    // The toolkit's longest single wait; a longer one fires early and starts the operation.
    autoTimer_.StartOnce(static_cast<int>(std::min<uint32_t>(std::max<uint32_t>(ms, 1), 0x7FFFFFFF)));
}

void MainWindow::killAutoTimer() { autoTimer_.Stop(); }

void MainWindow::onCharHook(wxKeyEvent& ev) {
    int key = ev.GetKeyCode();
    if (key == WXK_ESCAPE) {
        onCommand(cmdExit);
        return;
    }
    if ((key == WXK_RETURN || key == WXK_NUMPAD_ENTER) && !dynamic_cast<wxButton*>(FindFocus())) {
        onCommand(cmdCheck);
        return;
    }
    ev.Skip();
}

// --- the end --------------------------------------------------------------------------

void MainWindow::shutDown() {
    if (shutDown_) return;
    shutDown_ = true;
    lateStart_.Stop();
    autoTimer_.Stop();
    trayWatch_.Stop();
    TemplateDialog::endAll();  // an open dialog must not keep the program alive
    endOpenDialogs();          // nor a sheet or a prompt
    cancelSpawnWatches();
    saveSettings(e_);
    // The engine's threads never wait for this thread, so waiting for them is safe.
    shutdownEngine(e_);
    detachWindow(e_);
    removeTrayIcon();
    quitOnceUnwound(options_.quit);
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
