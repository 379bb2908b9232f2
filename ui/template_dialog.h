// A modal dialog built from a template: a caption bar, and no way out but its own
// buttons and a close box the window manager draws (Escape does nothing).
#pragma once
#include <functional>
#include <string>
#include <vector>

#include <wx/dialog.h>

#include "engine/view.h"
#include "ui/builder.h"
#include "ui/core/template_host.h"

namespace pendulark {
struct Engine;
}

namespace pendulark::ui {

// What the dialogs start outside themselves.
struct DialogOptions {
    std::function<void()> openHelp;  // the main window's Help
};

class TemplateDialog : public wxDialog, public TemplateHost {
public:
    TemplateDialog(wxWindow* owner, const TemplateSpec& t, const std::string& title, const CaptionFn& caption);
    ~TemplateDialog() override;

    wxWindow* control(int id) const { return built_.at(id); }
    const Built& built() const { return built_; }
    // TemplateHost: a control the template lacks is skipped.
    void setText(int id, const std::string& text) override;
    void setTooltip(int id, const std::string& text) override;
    void clearList(int id) override { clearChoice(control(id)); }
    void insertListItems(int id, int pos, const std::vector<std::string>& items) override {
        insertChoiceItems(control(id), pos, items);
    }
    void insertListItem(int id, int pos, const std::string& item) override { insertListItems(id, pos, {item}); }
    void selectListItem(int id, int pos) override { selectChoice(control(id), pos); }
    bool has(int id) const override { return control(id) != nullptr; }
    std::string text(int id) const override;
    bool checked(int id) const override { return isChecked(control(id)); }
    void setChecked(int id, bool on) override { setCheckedState(control(id), on); }
    int selection(int id) const override { return choiceSelection(control(id)); }
    void enable(int id, bool on) override;
    void linkLabel(int label, int target) override { labelFor(control(label), control(target)); }
    void endDialog(int result) override;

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
