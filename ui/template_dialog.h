// A modal dialog built from a template: a caption bar, and no way out but its own
// buttons and a close box the window manager draws (Escape does nothing).
#pragma once
#include <functional>
#include <string>
#include <vector>

#include <wx/dialog.h>

#include "engine/view.h"
#include "ui/builder.h"

namespace pendulark {
struct Engine;
}

namespace pendulark::ui {

// What the dialogs start outside themselves.
struct DialogOptions {
    std::function<void()> openHelp;  // the main window's Help
};

class TemplateDialog : public wxDialog, public ControlHost {
public:
    TemplateDialog(wxWindow* owner, const TemplateSpec& t, const std::string& title, const CaptionFn& caption);
    ~TemplateDialog() override;

    wxWindow* control(int id) const { return built_.at(id); }
    const Built& built() const { return built_; }
    // ControlHost: a control the template lacks is skipped.
    void setText(int id, const std::string& text) override;
    void setTooltip(int id, const std::string& text) override;
    std::string text(int id) const;

    // The dialog's own command handler (buttons and Enter).
    virtual void onCommand(int id) = 0;
    // The window manager's close box (or Alt+F4): the dialog ends as its own way out
    // says; a dialog without one asks the window manager to draw none.
    virtual void closeBox() = 0;

    // The program is ending: every open template dialog leaves its modal loop.
    static void endAll();
    // The template dialogs that exist now, oldest first.
    static std::vector<TemplateDialog*> existing();

protected:
    // Grows the dialog with its texts (its template's arrangement kept), centred again.
    virtual void fitToTexts();
    const TemplateSpec& template_;
    // Access keys from the current captions of its buttons and check boxes.
    void giveKeys();
    // Opens path with the desktop's default application; no shell, no waiting.
    void openWithDesktop(Engine& e, const std::string& path);
    Built built_;
};

}  // namespace pendulark::ui
