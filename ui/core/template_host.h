// A window built from a template, as the code above the toolkit sees it: its
// controls by number. The Options pages (OptionsPage), the time-zone dialog and the
// About dialog are written over it; each port implements it once per window kind.
//
// A port: a control the template lacks is ignored (getters answer empty, false, -1).
// Texts come with CR LF. A choice's items go through insertListItem/selectListItem.
// endDialog ends a modal dialog's loop with that result; linkLabel links a label to
// the control it names for a screen reader (a port without such a link does nothing).
// A dialog's port passes each button as onCommand(id), its close box as closeBox(),
// and About's view selector as showView(selection); it fits itself after fill().
#pragma once
#include <functional>
#include <string>

#include "engine/view.h"

namespace pendulark {
struct Engine;
}

namespace pendulark::ui {

// What endDialog gets from a close box that means cancel.
inline constexpr int dialogCancelled = -2;

class TemplateHost : public ControlHost {
public:
    virtual bool has(int id) const = 0;
    virtual std::string text(int id) const = 0;
    virtual bool checked(int id) const = 0;
    virtual void setChecked(int id, bool on) = 0;
    virtual int selection(int id) const = 0;  // -1 when nothing is selected
    virtual void enable(int id, bool on) = 0;
    virtual void linkLabel(int /*label*/, int /*target*/) {}
    virtual void endDialog(int /*result*/) {}
};

// The time-zone dialog: the zone as the last check found it, both phases with their
// next changes, and the lock's check box, stored when OK closes the dialog.
class TimeZoneLogic {
public:
    TimeZoneLogic(Engine& e, TemplateHost& host, std::function<void()> openHelp);
    // Captions, values and the labels' links; the port then fits the dialog to its texts.
    void fill();
    void onCommand(int id);
    // The window manager's close box: a cancel (the lock box is read on OK only).
    void closeBox();

private:
    Engine& e_;
    TemplateHost& host_;
    std::function<void()> openHelp_;
};

enum AboutView { viewProgDirs = 0, viewDiagnostics = 1 };

// The About dialog: the product, where the program and its data live (Prog Dirs),
// and what a user needs when asking for help (Diagnostics). The view's text goes to
// idAboutText after the selector shows the view, so a port can place and name the box.
class AboutLogic {
public:
    // openFolder: the desktop's default application for a folder; failures silent.
    // Only one About dialog is open at a time: the logic holds the claim while it lives.
    AboutLogic(Engine& e, TemplateHost& host, std::function<void(const std::string&)> openFolder);
    ~AboutLogic();
    AboutLogic(const AboutLogic&) = delete;
    AboutLogic& operator=(const AboutLogic&) = delete;
    // The fixed texts and the view selector's items; the port then fits the dialog.
    void fill();
    void showView(int view);
    int view() const;
    void onCommand(int id);
    void closeBox();

private:
    Engine& e_;
    TemplateHost& host_;
    std::function<void(const std::string&)> openFolder_;
};

}  // namespace pendulark::ui
