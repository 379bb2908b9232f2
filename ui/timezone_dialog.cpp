/*
 * Shows the time-zone dialog, whose behaviour is all in logic_, from a later turn of the event
 * loop.
 */
#include "ui/timezone_dialog.h"

#include "config/strings.h"
#include "engine/engine.h"
#include "sync/zonelock.h"
#include "system/zone_text.h"
#include "config/slots.h"

namespace pendulark::ui {

TimeZoneDialog::TimeZoneDialog(Engine& e, wxWindow* owner, DialogOptions options)
    : TemplateDialog(owner, *findTemplate(templateName::timeZoneDialog), e.text(slot::zoneTitle), nullptr),
      logic_(e, *this, std::move(options.openHelp)) {
    logic_.fill();
    // After fill(), because the size is taken from the texts it has put in.
    fitToTexts();
    if (wxWindow* ok = control(idZoneOk)) ok->SetFocus();
}

void openTimeZoneDialog(Engine& e, wxWindow* owner, const DialogOptions& options) {
    // options is copied into the deferred call; the engine is held by reference and must still
    // exist then.
    owner->CallAfter([&e, owner, options] {
        TimeZoneDialog dialog(e, owner, options);
        dialog.ShowModal();
    });
}

}  // namespace pendulark::ui
