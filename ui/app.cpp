#include "ui/app.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <glib-unix.h>
#include <wx/app.h>
#include <wx/log.h>

#include "config/settings.h"
#include "engine/engine.h"
#include "sync/controller.h"
#include "sync/query.h"
#include "system/engine_start.h"
#include "ui/mainwindow.h"
#include "ui/options_sheet.h"

namespace pendulark::ui {

namespace {
Engine* windowEngine = nullptr;  // for the display's loss, on the UI thread

// The display went away, and the windows with it: the end of a session, without
// the windows. The settings are saved and the engine stops.
void displayLost() {
    if (!windowEngine) return;
    saveSettings(*windowEngine);
    shutdownEngine(*windowEngine);
}

class App : public wxApp {
public:
    explicit App(Engine& e) : e_(e) {}
    bool OnInit() override {
        delete wxLog::SetActiveTarget(new wxLogStderr);
        window_ = new MainWindow(e_);
        SetTopWindow(window_);
        // SIGTERM and SIGINT end the program as its own shut-down does: settings saved.
        g_unix_signal_add(SIGTERM, onSignal, this);
        g_unix_signal_add(SIGINT, onSignal, this);
        Bind(wxEVT_QUERY_END_SESSION, [this](wxCloseEvent& ev) {
            stopAfterOperation(e_);
            ev.Skip(false);
        });
        Bind(wxEVT_END_SESSION, [this](wxCloseEvent&) { endWindow(); });
        windowEngine = &e_;
        watchDisplayConnection(displayLost);
        window_->showAtStart();
        return true;
    }
    // A failed check prints and goes on; a dialog would hang an unattended display.
    void OnAssertFailure(const wxChar* file, int line, const wxChar* func, const wxChar* cond,
                         const wxChar* msg) override {
        std::fprintf(stderr, "pendulark: wx assertion %s:%d %s: %s %s\n", wxString(file).utf8_str().data(), line,
                     wxString(func).utf8_str().data(), wxString(cond).utf8_str().data(),
                     wxString(msg ? msg : wxT("")).utf8_str().data());
    }
    int OnExit() override {
        endWindow();
        return wxApp::OnExit();
    }

private:
    static gboolean onSignal(gpointer self) {
        static_cast<App*>(self)->endWindow();
        return G_SOURCE_CONTINUE;
    }
    void endWindow() {
        if (!window_) return;
        // A sheet or prompt open over the window ends first, as Cancel does (the
        // sheet saves the settings); the window goes once their loops have returned.
        if (endOpenDialogs()) {
            CallAfter([this] { endWindow(); });
            return;
        }
        MainWindow* w = window_;
        window_ = nullptr;
        w->shutDown();
        w->Destroy();
    }
    Engine& e_;
    MainWindow* window_ = nullptr;
};
}  // namespace

int runWindow(Engine& e, int argc, char** argv) {
    if (!displayReachable()) {
        std::fprintf(stderr, "pendulark: cannot open a display for the window (is DISPLAY or WAYLAND_DISPLAY set?); "
                             "see --help for the command-line modes\n");
        return 2;
    }
    wxApp::SetInstance(new App(e));
    if (wxEntry(argc, argv) == -1) {  // the toolkit could not start on that display
        std::fprintf(stderr, "pendulark: the window could not start on this display\n");
        return 2;
    }
    return 0;
}

}  // namespace pendulark::ui
