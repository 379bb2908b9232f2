#include "ui/timezone_dialog.h"

#include <wx/checkbox.h>

#include "config/strings.h"
#include "engine/engine.h"
#include "sync/zonelock.h"
#include "system/zone_text.h"
#include "config/slots.h"

namespace pendulark::ui {

namespace {
const SlotControl captionTable[] = {
    {slot::name, idZoneNameLabel},          {slot::currentPhase, idZonePhaseLabel},
    {slot::bias, idZoneBiasLabel},          {slot::standard, idStandardGroup},
    {slot::name, idStandardNameLabel},      {slot::date, idStandardDateLabel},
    {slot::bias, idStandardBiasLabel},      {slot::daylight, idDaylightGroup},
    {slot::name, idDaylightNameLabel},      {slot::date, idDaylightDateLabel},
    {slot::bias, idDaylightBiasLabel},      {slot::lockTimeZone, idZoneLock},
    {slot::help, idZoneHelp},               {slot::okButton, idZoneOk},
    {tableEnd, 0}};
}  // namespace

TimeZoneDialog::TimeZoneDialog(Engine& e, wxWindow* owner, DialogOptions options)
    : TemplateDialog(owner, *findTemplate(templateName::timeZoneDialog), e.text(slot::zoneTitle), nullptr), e_(e), options_(std::move(options)) {
    applyCaptionTable(e_, *this, captionTable);
    showValues();
    // Each caption names the value beside it.
    const int captionOf[][2] = {
        {idZoneNameLabel, idZoneName},         {idZonePhaseLabel, idZonePhase},
        {idZoneBiasLabel, idZoneBias},         {idStandardNameLabel, idStandardName},
        {idStandardDateLabel, idStandardDate}, {idStandardBiasLabel, idStandardBias},
        {idDaylightNameLabel, idDaylightName}, {idDaylightDateLabel, idDaylightDate},
        {idDaylightBiasLabel, idDaylightBias}};
    for (const auto& pair : captionOf) labelFor(control(pair[0]), control(pair[1]));
    fitToTexts();
    if (wxWindow* ok = control(idZoneOk)) ok->SetFocus();
}

void TimeZoneDialog::showValues() {
    const TimeZoneInformation& tz = e_.settings.lockedTimeZone;
    setText(idZoneName, shownZoneName(e_));
    setText(idZonePhase, e_.text(zoneInDaylight(e_) ? slot::daylightPhase : slot::standardPhase));
    // Bias is what local time adds to reach UTC: negated, a zone east of UTC reads "+ ".
    setText(idZoneBias, formatBias(e_, static_cast<int32_t>(-static_cast<int64_t>(tz.bias))));

    setText(idStandardName, zoneName(tz.standardName));
    ChangeText standard = formatChangeDate(e_, tz.standardDate);
    setText(idStandardDate, standard.text);
    setText(idStandardBias, standard.none ? e_.text(slot::none) : formatBias(e_, tz.standardBias));

    setText(idDaylightName, zoneName(tz.daylightName));
    ChangeText daylight = formatChangeDate(e_, tz.daylightDate);
    setText(idDaylightDate, daylight.text);
    setText(idDaylightBias, daylight.none ? e_.text(slot::none) : formatBias(e_, tz.daylightBias));

    if (auto* lock = dynamic_cast<wxCheckBox*>(control(idZoneLock))) lock->SetValue(e_.settings.lockTimeZone == 1);
    setTooltip(idZoneLock, e_.text(slot::zoneLockTip));
}

void TimeZoneDialog::onCommand(int id) {
    switch (id) {
        case idZoneOk:
            if (auto* lock = dynamic_cast<wxCheckBox*>(control(idZoneLock)))
                sset(e_.settings.lockTimeZone, lock->GetValue() ? 1u : 0u);
            if (IsModal()) EndModal(idZoneOk);
            return;
        case idZoneHelp:
            if (options_.openHelp) options_.openHelp();
            return;
        default:
            return;  // the check box's clicks among them: it is read on OK only
    }
}

void openTimeZoneDialog(Engine& e, wxWindow* owner, const DialogOptions& options) {
    owner->CallAfter([&e, owner, options] {
        TimeZoneDialog dialog(e, owner, options);
        dialog.ShowModal();
    });
}

}  // namespace pendulark::ui
