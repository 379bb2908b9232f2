// The About dialog: the product, where the program and its data live, and what a
// user needs when asking for help. Only one is open at a time (claimDialog).
#pragma once
#include "ui/core/template_host.h"
#include "ui/ids.h"
#include "ui/template_dialog.h"

namespace pendulark {
struct Engine;
}

namespace pendulark::ui {

class AboutDialog : public TemplateDialog {
public:
    AboutDialog(Engine& e, wxWindow* owner, DialogOptions options = {});

    void showView(int view) { logic_.showView(view); }
    int view() const { return logic_.view(); }
    void onCommand(int id) override { logic_.onCommand(id); }
    void closeBox() override { logic_.closeBox(); }
    // The view's text: the box placed and named for it first.
    void setText(int id, const std::string& text) override;

private:
    Engine& e_;
    AboutLogic logic_;
};

// Command 5 of the main window: refused (false) while an About dialog is open.
// The dialog runs as soon as the caller has returned to the event loop, so that
// whoever pressed the button (a screen reader among them) is not held up by it.
bool openAboutDialog(Engine& e, wxWindow* owner, const DialogOptions& options);

}  // namespace pendulark::ui
