// The time-zone and About dialogs over TemplateHost.
#include "config/settings.h"
#include "config/slots.h"
#include "config/strings.h"
#include "engine/engine.h"
#include "sync/zonelock.h"
#include "system/diagnostics.h"
#include "system/zone_text.h"
#include "ui/core/main_window_logic.h"
#include "ui/core/template_host.h"
#include "ui/ids.h"

namespace pendulark::ui {

// --- the time-zone dialog -----------------------------------------------------------

namespace {
// The slots name and bias each serve three labels and date serves two, so changing one of those
// texts changes the zone's label and both season groups together. The tableEnd row closes the
// table; new rows go above it.
const SlotControl zoneCaptions[] = {
    {slot::name, idZoneNameLabel},          {slot::currentPhase, idZonePhaseLabel},
    {slot::bias, idZoneBiasLabel},          {slot::standard, idStandardGroup},
    {slot::name, idStandardNameLabel},      {slot::date, idStandardDateLabel},
    {slot::bias, idStandardBiasLabel},      {slot::daylight, idDaylightGroup},
    {slot::name, idDaylightNameLabel},      {slot::date, idDaylightDateLabel},
    {slot::bias, idDaylightBiasLabel},      {slot::lockTimeZone, idZoneLock},
    {slot::help, idZoneHelp},               {slot::okButton, idZoneOk},
    {tableEnd, 0}};

// Each caption names the value beside it.
const int zoneLabelOf[][2] = {
    {idZoneNameLabel, idZoneName},         {idZonePhaseLabel, idZonePhase},
    {idZoneBiasLabel, idZoneBias},         {idStandardNameLabel, idStandardName},
    {idStandardDateLabel, idStandardDate}, {idStandardBiasLabel, idStandardBias},
    {idDaylightNameLabel, idDaylightName}, {idDaylightDateLabel, idDaylightDate},
    {idDaylightBiasLabel, idDaylightBias}};
}  // namespace

TimeZoneLogic::TimeZoneLogic(Engine& e, TemplateHost& host, std::function<void()> openHelp)
    : e_(e), host_(host), openHelp_(std::move(openHelp)) {}

// Every value comes from settings.lockedTimeZone or the engine, and nothing is written back here.
// The zone's bias is widened to 64 bits before it is negated, because the lowest 32-bit value has
// no positive counterpart in 32 bits.
void TimeZoneLogic::fill() {
    applyCaptionTable(e_, host_, zoneCaptions);
    const TimeZoneInformation& tz = e_.settings.lockedTimeZone;
    host_.setText(idZoneName, shownZoneName(e_));
    host_.setText(idZonePhase, e_.text(zoneInDaylight(e_) ? slot::daylightPhase : slot::standardPhase));
    // Bias is what local time adds to reach UTC: negated, a zone east of UTC reads "+ ".
    host_.setText(idZoneBias, formatBias(e_, static_cast<int32_t>(-static_cast<int64_t>(tz.bias))));

    host_.setText(idStandardName, zoneName(tz.standardName));
    ChangeText standard = formatChangeDate(e_, tz.standardDate);
    host_.setText(idStandardDate, standard.text);
    // Without a change date the season's bias has no moment to take effect, so the "none" text
    // stands in for the number.
    host_.setText(idStandardBias, standard.none ? e_.text(slot::none) : formatBias(e_, tz.standardBias));

    host_.setText(idDaylightName, zoneName(tz.daylightName));
    ChangeText daylight = formatChangeDate(e_, tz.daylightDate);
    host_.setText(idDaylightDate, daylight.text);
    host_.setText(idDaylightBias, daylight.none ? e_.text(slot::none) : formatBias(e_, tz.daylightBias));

    // Only the value 1 ticks the box; any other stored value shows it clear.
    host_.setChecked(idZoneLock, e_.settings.lockTimeZone == 1);
    host_.setTooltip(idZoneLock, e_.text(slot::zoneLockTip));
    for (const auto& pair : zoneLabelOf) host_.linkLabel(pair[0], pair[1]);
}

void TimeZoneLogic::onCommand(int id) {
    switch (id) {
        case idZoneOk:
            // A template without the check box leaves the setting as it was, instead of storing an
            // unticked 0.
            if (host_.has(idZoneLock)) sset(e_.settings.lockTimeZone, host_.checked(idZoneLock) ? 1u : 0u);
            host_.endDialog(idZoneOk);
            return;
        case idZoneHelp:
            // Help leaves the dialog open, and an empty openHelp_ makes the button do nothing.
            if (openHelp_) openHelp_();
            return;
        default:
            return;  // the check box's clicks among them: it is read on OK only
    }
}

// Ends without reading the check box, so a changed tick is dropped and the caller gets
// dialogCancelled instead of idZoneOk.
void TimeZoneLogic::closeBox() { host_.endDialog(dialogCancelled); }

// --- the About dialog ---------------------------------------------------------------

namespace {
const char openDirsTip[] =
    "Opens the directory where the program was installed as well as the directory where the program data is "
    "stored.";
}  // namespace

AboutLogic::AboutLogic(Engine& e, TemplateHost& host, std::function<void(const std::string&)> openFolder)
    : e_(e), host_(host), openFolder_(std::move(openFolder)) {
    claimDialog(e_, Dialog::about);  // also when made without the main window's command
}

// Frees the claim when the dialog goes away without its Close command; after a Close this is the
// second release.
AboutLogic::~AboutLogic() { releaseDialog(e_, Dialog::about); }

// Sets the fixed texts and the two list entries but selects none and leaves idAboutText alone:
// showView supplies those. The view constants double as list positions, which view() relies on
// when it compares the selection with them.
void AboutLogic::fill() {
    host_.setText(idAboutProduct, programTitle);
    host_.setText(idAboutSubtitle, "Internet Time Synchronisation");
    host_.insertListItem(idAboutView, viewProgDirs, "Prog Dirs");
    host_.insertListItem(idAboutView, viewDiagnostics, "Diagnostics");
    host_.setText(idAboutClose, "Close");
    host_.setText(idAboutAction, "Open Dirs");
}

// No selection, or an unknown one, counts as the directories view.
int AboutLogic::view() const { return host_.selection(idAboutView) == viewDiagnostics ? viewDiagnostics : viewProgDirs; }

void AboutLogic::showView(int which) {
    // The same fallback as in view(), so the list, the button and the text agree on one view.
    if (which != viewDiagnostics) which = viewProgDirs;
    host_.selectListItem(idAboutView, which);
    // The Diagnostics view has nothing for the button to do.
    host_.setText(idAboutAction, "Open Dirs");
    host_.setTooltip(idAboutAction, openDirsTip);
    host_.enable(idAboutAction, which == viewProgDirs);
    host_.setText(idAboutText, which == viewProgDirs ? programDirsText(e_) : diagnosticsText(e_));
}

void AboutLogic::onCommand(int id) {
    switch (id) {
        case idAboutAction:
            // The button is disabled in the Diagnostics view; this check also holds for a command
            // that arrives by another way.
            if (view() != viewProgDirs) return;
            if (openFolder_) {
                openFolder_(e_.programDir);
                // Data kept beside the program: one window of that folder is enough.
                if (e_.dataDir != e_.programDir) openFolder_(e_.dataDir);
            }
            // Builds the directories text again after the folders were opened, also when there was
            // no openFolder_ to call.
            showView(viewProgDirs);
            return;
        case idAboutClose:
            // Released before the dialog is ended, so the claim does not hang on when the host
            // destroys this object.
            releaseDialog(e_, Dialog::about);
            host_.endDialog(idAboutClose);
            return;
        default:
            return;
    }
}

// Takes the Close button's path, so both ways out release the claim and end with the same result.
void AboutLogic::closeBox() { onCommand(idAboutClose); }

}  // namespace pendulark::ui
