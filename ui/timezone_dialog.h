// The time-zone dialog: the zone as the last check found it, both phases with
// their next changes, and the lock's check box, stored when OK closes the dialog.
#pragma once
#include "ui/core/template_host.h"
#include "ui/ids.h"
#include "ui/template_dialog.h"

namespace pendulark {
struct Engine;
}

namespace pendulark::ui {

class TimeZoneDialog : public TemplateDialog {
public:
    TimeZoneDialog(Engine& e, wxWindow* owner, DialogOptions options = {});
    void onCommand(int id) override { logic_.onCommand(id); }
    void closeBox() override { logic_.closeBox(); }

private:
    TimeZoneLogic logic_;
};

// The main window's cmdTimeZone, after its time-zone check. The dialog runs as
// soon as the caller has returned to the event loop (see openAboutDialog).
void openTimeZoneDialog(Engine& e, wxWindow* owner, const DialogOptions& options);

}  // namespace pendulark::ui
