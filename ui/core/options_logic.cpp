/*
 * Carries the options sheet's behaviour between the engine's settings and pages reached through
 * OptionsPage, leaving dialogs, documents and timers to OptionsHost. A page is filled with
 * captions, tooltips and lists, then shows the stored settings; reading goes the other way,
 * clamping numbers and keeping the old value of an unacceptable address. Commands from a page
 * usually read it back first and then recompute which controls are enabled, because the enable
 * rules look at the settings and not at the controls. Service changes run on a worker thread that
 * shares a small mutex-guarded record with the sheet, and their buttons stay disabled until a
 * timer tick has queried the service again.
 */
#include "ui/core/options_logic.h"

#include <cctype>
#include <mutex>
#include <thread>

#include "app/oneshot.h"
#include "platform/files.h"
#include "config/serverlist.h"
#include "config/strings.h"
#include "engine/engine.h"
#include "platform/net.h"
#include "sync/autotimer.h"
#include "sync/monitor.h"
#include "sync/protocols.h"
#include "sync/scan.h"
#include "system/service.h"
#include "system/timeserver.h"
#include "config/slots.h"

namespace pendulark::options {

// One slot may caption several controls: slot::reset serves four buttons here, so a change to that
// text shows on all of them. The tableEnd entry has to stay last, as the tables are passed without
// a length.
const SlotControl captionTable[] = {
    {slot::defaultServerOnly, defaultOnly},
    {slot::useList, useList},
    {slot::manualA, manualA},
    {slot::manualB, manualB},
    {slot::refresh, refreshList},
    {slot::scan, scanButton},
    {slot::editList, editList},
    {slot::protocol, protocolLabel},
    {slot::autoSync, autoSyncGroup},
    {slot::autoCheck, autoCheckGroup},
    {slot::autoSyncEvery, autoSyncBox},
    {slot::autoCheckEvery, autoCheckBox},
    {slot::reset, autoSyncReset},
    {slot::reset, autoCheckReset},
    {slot::reset, rangeReset},
    {slot::enable, rangeBox},
    {slot::autoReset, rangeAutoResetBox},
    {slot::startup, startupGroup},
    {slot::dateRanges, rangeGroup},
    {slot::offset, offsetGroup},
    {slot::syncTimeout, timeoutGroup},
    {slot::service, serviceGroup},
    {slot::secondsLabel, timeoutUnitLabel},
    {slot::after, rangeLowLabel},
    {slot::butBefore, rangeHighLabel},
    {slot::onDesktopStart, desktopStartLabel},
    {slot::onProgramStart, programStartLabel},
    {slot::noLog, noLogBox},
    {slot::errors, logErrorsBox},
    {slot::response, logResponseBox},
    {slot::syncs, logSyncsBox},
    {slot::server, logServerBox},
    {slot::checks, logChecksBox},
    {slot::old, logOldBox},
    {slot::correction, logCorrectionBox},
    {slot::viewLog, viewLog},
    {slot::minor, minorBox},
    {slot::minimise, minimiseBox},
    {slot::average, averageBox},
    {slot::tray, trayBox},
    {slot::resident, residentBox},
    {slot::onTop, onTopBox},
    {slot::server, timeServerBox},
    {slot::reset, defaultsButton},
    {slot::help, helpButton},
    {slot::log, logGroup},
    {slot::agreeCaption, agreeBox},
    {tableEnd, 0},
};

// The count edits carry the "how long" texts and the unit lists the "unit" texts.
const SlotControl tooltipTable[] = {
    {slot::helpTip, helpButton},
    {slot::defaultsTip, defaultsButton},
    {slot::noLogTip, noLogBox},
    {slot::offsetDirectionTip, offsetDirectionBox},
    {slot::offsetTip, offsetEdit},
    {slot::defaultOnlyTip, defaultOnly},
    {slot::manualAddressTip, addressA},
    {slot::manualAddressTip, addressB},
    {slot::autoSyncResetTip, autoSyncReset},
    {slot::rangeLowTip, rangeLowPicker},
    {slot::viewLogTip, viewLog},
    {slot::protocolTip, protocolBox},
    {slot::averageTip, averageBox},
    {slot::onTopTip, onTopBox},
    {slot::autoSyncTip, autoSyncBox},
    {slot::autoSyncUnitTip, autoSyncUnitBox},
    {slot::autoSyncCountTip, autoSyncCountEdit},
    {slot::trayTip, trayBox},
    {slot::desktopStartTip, desktopStartBox},
    {slot::minimiseTip, minimiseBox},
    {slot::rangeHighTip, rangeHighPicker},
    {slot::residentTip, residentBox},
    {slot::refreshListTip, refreshList},
    {slot::scanTip, scanButton},
    {slot::editListTip, editList},
    {slot::autoCheckTip, autoCheckBox},
    {slot::rangeTip, rangeBox},
    {slot::rangeResetTip, rangeReset},
    {slot::programStartTip, programStartBox},
    {slot::autoCheckCountTip, autoCheckCountEdit},
    {slot::serverListTip, serverBox},
    {slot::useListTip, useList},
    {slot::manualTip, manualA},
    {slot::manualTip, manualB},
    {slot::timeServerTip, timeServerBox},
    {slot::minorTip, minorBox},
    {slot::autoCheckUnitTip, autoCheckUnitBox},
    {slot::autoCheckResetTip, autoCheckReset},
    {slot::logSyncsTip, logSyncsBox},
    {slot::logErrorsTip, logErrorsBox},
    {slot::logServerTip, logServerBox},
    {slot::logChecksTip, logChecksBox},
    {slot::logCorrectionTip, logCorrectionBox},
    {slot::logResponseTip, logResponseBox},
    {slot::logOldTip, logOldBox},
    {slot::rangeAutoResetTip, rangeAutoResetBox},
    {slot::offsetMultiplier, offsetMultiplierBox},
    {slot::replyTimeTip, timeoutEdit},
    {slot::agreeTip, agreeBox},
    {tableEnd, 0},
};

namespace {

// The edit's text as a number: blanks around it, an optional sign when signed.
// ok is false for an empty or unreadable text. Large values saturate.
int64_t parseNumber(const std::string& text, bool allowSign, bool& ok) {
    // The casts to unsigned char matter: isspace and isdigit are undefined for a negative char,
    // which a byte of a UTF-8 text can be.
    size_t i = 0, n = text.size();
    while (i < n && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    while (n > i && std::isspace(static_cast<unsigned char>(text[n - 1]))) --n;
    bool negative = false;
    // The sign is consumed here, so a second one fails the digit test below: "-5" gives -5, while
    // "--5" is unreadable.
    if (allowSign && i < n && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    // Nothing left after the blanks and the sign is unreadable, so "" and "-" both report false.
    ok = i < n;
    int64_t v = 0;
    for (; i < n; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) {
            ok = false;
            return 0;
        }
        // Once the value has seven digits further ones are checked but dropped, so no length of
        // text can overflow: "12345678" ends as 1234567. The callers cap at 99, so the lost digits
        // change nothing for them.
        if (v < 1000000) v = v * 10 + (text[i] - '0');
    }
    return negative ? -v : v;
}

// Accepts dot-separated labels of letters, digits and inner hyphens, 31 characters at most with a
// final dot counted. Only the last label is barred from being all digits: "3.pool.example" passes.
bool isHostName(const std::string& s) {
    if (s.empty() || s.size() > 31) return false;
    // One final dot, the mark of a fully qualified name, is dropped before the split, since it
    // would otherwise leave an empty last label. A lone "." becomes empty and is refused.
    std::string name = s.back() == '.' ? s.substr(0, s.size() - 1) : s;
    if (name.empty()) return false;
    size_t start = 0;
    bool lastLabelNumeric = false;
    // Less-or-equal lets the loop see an empty label at the very end: "a.." loses one dot, and the
    // remaining "a." gives "a" and then "" at start 2, which is refused. For "a.b" start goes 0,
    // 2, 4 and the loop ends.
    while (start <= name.size()) {
        size_t end = name.find('.', start);
        if (end == std::string::npos) end = name.size();
        std::string label = name.substr(start, end - start);
        if (label.empty() || label.front() == '-' || label.back() == '-') return false;
        bool numeric = true;
        for (char c : label) {
            unsigned char u = static_cast<unsigned char>(c);
            if (!std::isalnum(u) && c != '-') return false;
            if (!std::isdigit(u)) numeric = false;
        }
        lastLabelNumeric = numeric;
        start = end + 1;
    }
    // "10.1.2" or "1234" is a mistyped address, not a name.
    return !lastLabelNumeric;
}

// Stores exactly 1 or 0; a box marked onlyOne is shown ticked for 1 alone, so another non-zero
// value would not come back as ticked.
void setFlag(uint32_t& field, bool on) { sset(field, on ? 1u : 0u); }
void setValue(uint32_t& field, uint32_t v) { sset(field, v); }

}  // namespace

// A repeat count is kept within 1 to 99: "", "0" and "-3" give 1 (a sign is unreadable here), and
// "250" gives 99.
uint32_t readCount(const std::string& text) {
    bool ok = false;
    int64_t v = parseNumber(text, false, ok);
    if (!ok || v == 0) return 1;
    return v > 99 ? 99 : static_cast<uint32_t>(v);
}

// Keeps the timeout within 5 to 99: an unreadable text or "3" gives 5, and "120" gives 99.
uint32_t readTimeout(const std::string& text) {
    bool ok = false;
    int64_t v = parseNumber(text, false, ok);
    if (!ok || v < 5) return 5;
    return v > 99 ? 99 : static_cast<uint32_t>(v);
}

// Unlike the other two readers this one allows a sign and lets zero stand: "+7" gives 7, an
// unreadable text 0, and both "-5" and "150" give 99. Whether the offset is added or subtracted is
// a setting of its own.
uint32_t readOffset(const std::string& text) {
    bool ok = false;
    int64_t v = parseNumber(text, true, ok);
    if (!ok) return 0;
    return v < 0 || v > 99 ? 99 : static_cast<uint32_t>(v);
}

// The 31-character limit is on the whole text as typed, so a scheme and a port use up part of it.
// What remains must be a literal address or a host name.
bool acceptableManualAddress(const std::string& text) {
    if (text.empty() || text.size() > 31) return false;
    // "nts://HOST[:PORT]": the same host forms, asked with authentication.
    const ServerEntry entry = parseServerEntry(text);
    // An entry that parseServerEntry marks as fixed but not valid is refused here, before its host
    // part is looked at, since that part alone might still pass as a name.
    if (entry.fixed && !entry.valid) return false;
    const std::string& host = entry.host;
    NetAddress literal;
    if (Net::parseLiteral(host, literal, true)) return true;
    return isHostName(host);
}

// Returns an empty string when the text fits, so the result doubles as the test for whether to ask
// at all. The limit must stay equal to the one in acceptableManualAddress; a 34-character text
// gives "... has 34 characters, but at most 31 fit".
std::string addressTooLongQuestion(const std::string& field, const std::string& text) {
    if (text.size() <= 31) return std::string();
    return field + " has " + std::to_string(text.size()) +
           " characters, but at most 31 fit; a shortened name would ask another server. "
           "Shorten it, or keep the address stored before?";
}

namespace {
// Ties each tick box to its settings field, for showing and reading alike, so a plain new box
// needs only a line here. The third value picks what readBoxes does beyond storing the flag; the
// fourth demands a stored value of exactly 1 to show a tick.
constexpr BoundBox boundBoxTable[] = {
    // Servers
    {defaultOnly, &Settings::defaultServerOnly},
    {agreeBox, &Settings::agreementEnabled, BoxRead::flag, true},
    // Auto
    {autoSyncBox, &Settings::autoSyncEnabled, BoxRead::autoTimer},
    {autoCheckBox, &Settings::autoCheckEnabled, BoxRead::autoTimer},
    // System
    {rangeBox, &Settings::rangeEnabled},
    {rangeAutoResetBox, &Settings::rangeAutoReset},
    // Misc
    {noLogBox, &Settings::noLog},
    {logSyncsBox, &Settings::logSyncs},
    {logErrorsBox, &Settings::logErrors},
    {logServerBox, &Settings::logServer},
    {logChecksBox, &Settings::logChecks},
    {logCorrectionBox, &Settings::logCorrection},
    {logResponseBox, &Settings::logResponse},
    {logOldBox, &Settings::logOldTime},
    {averageBox, &Settings::averageEnabled},
    {onTopBox, &Settings::onTop},
    {trayBox, &Settings::trayEnabled},
    {timeServerBox, &Settings::timeServerEnabled, BoxRead::timeServer},
    {minorBox, &Settings::minorOnly},
    {residentBox, &Settings::resident},
    {minimiseBox, &Settings::startMinimised},
};

// The boxes that go grey while logging is off. noLogBox itself is left out, or it could not be
// unticked again.
constexpr int logBoxTable[] = {logSyncsBox,      logErrorsBox,   logServerBox, logChecksBox,
                                logCorrectionBox, logResponseBox, logOldBox};
}  // namespace

// constinit makes the compiler prove that the spans are set up before any dynamic initialisation,
// so another file's static initialiser can already read them.
constinit const std::span<const BoundBox> boundBoxes{boundBoxTable};
constinit const std::span<const int> logBoxes{logBoxTable};

// Works from the stored settings alone, so a page must be read before the rules are applied or
// they reflect the previous ticks.
std::vector<Enabled> enableRules(const Settings& s) {
    const bool sync = sget(s.autoSyncEnabled) != 0, check = sget(s.autoCheckEnabled) != 0;
    const uint32_t source = sget(s.serverSource);
    // Any source that is neither manual address counts as the list, the same reading showSettings
    // uses for the radio buttons, so an unexpected stored value still leaves the list controls
    // usable.
    const bool list = source != sourceManualA && source != sourceManualB;
    const bool range = sget(s.rangeEnabled) != 0, logging = sget(s.noLog) == 0;
    std::vector<Enabled> out = {
        {autoSyncReset, sync}, {autoSyncUnitBox, sync}, {autoSyncCountEdit, sync},
        {autoCheckCountEdit, check}, {autoCheckUnitBox, check}, {autoCheckReset, check},
        {defaultOnly, list}, {agreeBox, list}, {editList, list}, {refreshList, list}, {scanButton, list}, {serverBox, list},
        // Only the address in use can be edited.
        {addressA, source == sourceManualA}, {addressB, source == sourceManualB},
        {residentBox, sget(s.trayEnabled) != 0},
        {rangeLowPicker, range}, {rangeHighPicker, range}, {rangeReset, range}, {rangeAutoResetBox, range},
    };
    for (int id : logBoxes) out.push_back({id, logging});
    return out;
}

// Picks captions, tooltips and states for the two service buttons. A service that is not installed
// cannot be run, so the run button is off and its tooltip is 0, which applyEnableRules takes as
// nothing to set.
ServiceButtons serviceButtons(uint32_t installed, uint32_t running, uint32_t mayManage) {
    ServiceButtons b{};
    if (!installed) {
        b = {slot::install, slot::installTip, slot::run, 0, false, false};
    } else if (!running) {
        b = {slot::remove, slot::uninstallTip, slot::run, slot::runServiceTip, true, false};
    } else {
        b = {slot::remove, slot::uninstallTip, slot::stop, slot::stopServiceTip, true, false};
    }
    // Without the right to manage services both tooltips are replaced, the 0 included, and both
    // buttons get the mark; whether they are enabled does not change.
    if (!mayManage) {
        b.installTooltip = slot::elevateServiceTip;
        b.runTooltip = slot::elevateServiceTip;
        b.lockMark = true;
    }
    return b;
}

// These words are the command line that elevatedServiceChange hands to a second, elevated run of
// the same program, so they must match what the program accepts at its start. Any action other
// than the first three falls to the stop switch.
const char* serviceOneShot(ServiceAction a) {
    return a == ServiceAction::install  ? "--install-service"
           : a == ServiceAction::remove ? "/z"
           : a == ServiceAction::start  ? "--start-service"
                                        : "--stop-service";
}

// Returns an empty string on success and the message otherwise; the worker shows a status only for
// a text that is not empty.
std::string directServiceChange(Engine& e, ServiceAction a) {
    // Indexed by the numeric value of ServiceAction, so its enumerators must keep the order
    // install, remove, start, stop. A reordering would compile and carry out the wrong change.
    static constexpr ServiceChange changes[] = {ServiceChange::install, ServiceChange::remove, ServiceChange::start,
                                                ServiceChange::stop};
    ServiceOutcome r = changeService(e, changes[static_cast<int>(a)]);
    return r.status == 0 ? std::string() : r.message;
}

// Waits for the elevated run's outcome, which may include a password prompt, so it belongs on the
// worker thread.
std::string elevatedServiceChange(Engine& e, ServiceAction a) {
    Elevated r = e.platform->runElevated(e.programFile(), serviceOneShot(a), {});
    return r.kind == Elevated::Kind::failed ? r.text : std::string();  // done, or the password declined
}

// The service action's thread. It may outlive the sheet (a password prompt left
// open): then it is detached and tells nobody.
struct OptionsLogic::Worker {
    std::thread thread;
    std::atomic<bool> done{false};
    std::mutex m;
    OptionsHost* host = nullptr;  // cleared when the sheet goes
};

OptionsLogic::OptionsLogic(Engine& e, OptionsHost& host) : e_(e), host_(host) {}

// A joinable std::thread must not be destroyed, or the program terminates; so the thread is joined
// or detached here on every path that has one.
OptionsLogic::~OptionsLogic() {
    if (!worker_) return;
    {
        // Taking the mutex waits out a serviceActionDone call already in progress; after the host
        // is cleared the worker cannot begin another.
        std::lock_guard<std::mutex> g(worker_->m);
        worker_->host = nullptr;
    }
    if (!worker_->thread.joinable()) return;
    // A worker that is done has only its last few steps left, so joining is brief. One still busy
    // is detached, as waiting could freeze the UI behind a password prompt; its own shared_ptr
    // keeps the record alive.
    if (worker_->done.load()) {
        worker_->thread.join();
    } else {
        worker_->thread.detach();
    }
}

bool OptionsLogic::serviceActionRunning() const { return worker_ && !worker_->done.load(); }

// Sets up a page in full. Each page holds only some of the controls, hence the has() tests, and
// the lists must be filled before showSettings can select an entry in them.
void OptionsLogic::fillPage(OptionsPage& p) {
    // Only this page shows the service, and showSettings ends by working out its buttons, so the
    // state has to be queried before then.
    if (p.number() == systemPageNo) queryService(e_);
    applyCaptionTable(e_, p, captionTable);
    applyTooltipTable(e_, p, tooltipTable);
    // Comes after the tooltip table on purpose: it replaces the plain tooltip the table has just
    // set with the same text plus the hint.
    for (int id : {addressA, addressB})
        if (p.has(id)) p.setTooltip(id, e_.text(slot::manualAddressTip) + manualAddressHint);
    // The order of the slots is part of the stored format: the page readers save the selected
    // position as the setting itself. In a unit list minutes is 0, hours 1 and days 2, so
    // reordering would change the meaning of saved settings.
    auto fill = [&](int id, std::initializer_list<int> slots) {
        if (!p.has(id)) return;
        p.clearList(id);
        int pos = 0;
        for (int slot : slots) p.insertListItem(id, pos++, e_.text(slot));
    };
    fill(desktopStartBox, {slot::doNothing, slot::autoStart, slot::autoStartSyncExit});
    fill(programStartBox, {slot::doNothing, slot::checkTimeServer, slot::correctTime});
    fill(autoSyncUnitBox, {slot::minutes, slot::hours, slot::days});
    fill(autoCheckUnitBox, {slot::minutes, slot::hours, slot::days});
    // The protocol constants serve as list positions, because readServersPage stores the selected
    // position as the protocol.
    if (p.has(protocolBox)) {
        p.clearList(protocolBox);
        p.insertListItem(protocolBox, protocolTime, "RFC-868");
        p.insertListItem(protocolBox, protocolSntp, "RFC-2030");
        p.insertListItem(protocolBox, protocolAuto, e_.text(slot::autoWord));
    }
    fill(offsetMultiplierBox, {slot::seconds, slot::minutes, slot::hours});
    fill(offsetDirectionBox, {slot::add, slot::subtract});
    showSettings(p);
}

// Puts the stored values back into whatever controls the page has, replacing anything typed but
// not yet read. A refused address thus gives way to the stored one, and its mark is cleared.
void OptionsLogic::showSettings(OptionsPage& p) {
    Settings& s = e_.settings;
    if (p.has(addressA)) {
        p.setText(addressA, fieldText(s.manualServerA, sizeof s.manualServerA));
        p.setInvalid(addressA, false);
    }
    if (p.has(addressB)) {
        p.setText(addressB, fieldText(s.manualServerB, sizeof s.manualServerB));
        p.setInvalid(addressB, false);
    }
    // A stored value outside the list selects its fallback entry.
    if (p.has(offsetDirectionBox)) p.selectListItem(offsetDirectionBox, sget(s.offsetDirection) == 0 ? 0 : 1);
    if (p.has(serverBox)) fillServerBox(e_, p, serverBox);
    const uint32_t source = sget(s.serverSource);
    if (p.has(useList)) {
        p.setChecked(useList, source != sourceManualA && source != sourceManualB);
        p.setChecked(manualA, source == sourceManualA);
        p.setChecked(manualB, source == sourceManualB);
    }
    if (p.has(offsetEdit)) p.setText(offsetEdit, std::to_string(sget(s.offsetAmount)));
    if (p.has(timeoutEdit)) p.setText(timeoutEdit, std::to_string(sget(s.syncTimeoutSeconds)));
    // With onlyOne a stored 2 shows as unticked; for the other boxes any non-zero value shows a
    // tick.
    for (const BoundBox& b : boundBoxes)
        if (p.has(b.id)) p.setChecked(b.id, b.onlyOne ? sget(s.*b.field) == 1 : sget(s.*b.field) != 0);
    if (p.has(autoSyncCountEdit)) p.setText(autoSyncCountEdit, std::to_string(sget(s.autoSyncCount)));
    if (p.has(autoCheckCountEdit)) p.setText(autoCheckCountEdit, std::to_string(sget(s.autoCheckCount)));
    // Units other than 0 and 1 select the last entry: a stored 7 shows as position 2.
    auto upTo2 = [](uint32_t v) { return v == 0 || v == 1 ? static_cast<int>(v) : 2; };
    // The two start-up actions fall back to doing nothing when the stored value is past
    // startCorrect, so a damaged setting does not show as an action.
    const std::pair<int, int> lists[] = {
        {protocolBox, static_cast<int>(protocolOf(s))},  // NTS is chosen by the entry, never here
        {autoSyncUnitBox, upTo2(sget(s.autoSyncUnit))},
        {desktopStartBox, sget(s.windowsStartAction) <= startCorrect ? static_cast<int>(sget(s.windowsStartAction)) : static_cast<int>(startNothing)},
        {programStartBox, sget(s.programStartAction) <= startCorrect ? static_cast<int>(sget(s.programStartAction)) : static_cast<int>(startNothing)},
        {autoCheckUnitBox, upTo2(sget(s.autoCheckUnit))},
        {offsetMultiplierBox, upTo2(sget(s.offsetMultiplier))},
    };
    for (const auto& [id, pos] : lists)
        if (p.has(id)) p.selectListItem(id, pos);
    showDateRange(p);
    // Last, so that the controls' states follow the same settings that have just been shown.
    applyEnableRules(p);
}

void OptionsLogic::showDateRange(OptionsPage& p) {
    if (p.has(rangeLowPicker)) p.setDate(rangeLowPicker, systemTimeFromFileTime(rangeLow(e_.settings)));
    if (p.has(rangeHighPicker)) p.setDate(rangeHighPicker, systemTimeFromFileTime(rangeHigh(e_.settings)));
}

// Reads source, addresses, boxes, protocol and list choice into the settings. An address that is
// refused blocks nothing else on the page.
void OptionsLogic::readServersPage(OptionsPage& p) {
    Settings& s = e_.settings;
    if (p.has(useList)) {
        // One store: the monitor never sees a value between two radio buttons.
        uint32_t source = p.checked(useList) ? sourceList : p.checked(manualA) ? sourceManualA : sourceManualB;
        setValue(s.serverSource, source);
    }
    // Both addresses are checked, the one not in use included. An acceptable text is stored only
    // if it differs from the stored one.
    auto address = [&](int id, char* field, size_t size) {
        if (!p.has(id)) return;
        std::string text = p.text(id);
        if (acceptableManualAddress(text)) {
            p.setInvalid(id, false);
            if (text != fieldText(field, size)) setFieldText(field, size, text);
        } else {
            p.setInvalid(id, true);  // the old value stays
        }
    };
    address(addressA, s.manualServerA, sizeof s.manualServerA);
    address(addressB, s.manualServerB, sizeof s.manualServerB);
    readBoxes(p);
    if (p.has(protocolBox)) {
        // A negative selection means that nothing is chosen, and the stored protocol is then kept.
        int sel = p.selection(protocolBox);
        if (sel >= 0) setValue(s.protocol, static_cast<uint32_t>(sel));
    }
    if (p.has(serverBox)) setValue(s.serverIndex, static_cast<uint32_t>(p.selection(serverBox)));
}

void OptionsLogic::readAutoPage(OptionsPage& p) {
    Settings& s = e_.settings;
    auto unit = [&](int id, uint32_t& field) {
        int sel = p.selection(id);
        if (sel >= 0) setValue(field, static_cast<uint32_t>(sel));
    };
    if (p.has(autoSyncCountEdit)) setValue(s.autoSyncCount, readCount(p.text(autoSyncCountEdit)));
    if (p.has(autoSyncUnitBox)) unit(autoSyncUnitBox, s.autoSyncUnit);
    if (p.has(autoCheckCountEdit)) setValue(s.autoCheckCount, readCount(p.text(autoCheckCountEdit)));
    if (p.has(autoCheckUnitBox)) unit(autoCheckUnitBox, s.autoCheckUnit);
    readBoxes(p);  // after the counts and units: a timer armed here runs on them
}

// Reads the lists, the offset, the boxes, the timeout and the two date bounds. It also runs when
// rangeBox is clicked, so the other edits on the page are stored at that moment too.
void OptionsLogic::readSystemPage(OptionsPage& p) {
    Settings& s = e_.settings;
    auto list = [&](int id, uint32_t& field) {
        if (!p.has(id)) return;
        int sel = p.selection(id);
        if (sel >= 0) setValue(field, static_cast<uint32_t>(sel));
    };
    list(offsetDirectionBox, s.offsetDirection);
    list(offsetMultiplierBox, s.offsetMultiplier);
    list(desktopStartBox, s.windowsStartAction);
    list(programStartBox, s.programStartAction);
    if (p.has(offsetEdit)) setValue(s.offsetAmount, readOffset(p.text(offsetEdit)));
    readBoxes(p);
    if (p.has(timeoutEdit)) setValue(s.syncTimeoutSeconds, readTimeout(p.text(timeoutEdit)));
    // The bounds are compared by their upper words: write that word last, the
    // lower word being the one a reader could see half-changed.
    auto bound = [&](int id, uint32_t& low, uint32_t& high) {
        if (!p.has(id)) return;
        // The date becomes one 64-bit file time, stored as two 32-bit halves in separate fields.
        FileTime f = fileTimeFromSystemTime(p.date(id));
        setValue(low, lowerWord(f));
        setValue(high, upperWord(f));
    };
    bound(rangeLowPicker, s.rangeLowLow, s.rangeLowHigh);
    bound(rangeHighPicker, s.rangeHighLow, s.rangeHighHigh);
}

void OptionsLogic::readMiscPage(OptionsPage& p) { readBoxes(p); }

// Stores the ticks of the boxes this page has; boxes on other pages are skipped, so their settings
// stay untouched. Two kinds of box also start or stop something.
void OptionsLogic::readBoxes(OptionsPage& p) {
    Settings& s = e_.settings;
    for (const BoundBox& b : boundBoxes) {
        if (!p.has(b.id)) continue;
        const bool on = p.checked(b.id);
        uint32_t& field = s.*b.field;
        switch (b.read) {
            case BoxRead::flag: setFlag(field, on); break;
            // Acts only on a change against the stored field. The page is read for other boxes
            // too, and a tick that has not moved must not start or stop the server again.
            case BoxRead::timeServer:
                if (on && !sget(field)) {
                    startTimeServer(e_);  // sets the field first
                } else if (!on && sget(field)) {
                    stopTimeServer(e_);
                    sset(field, 0u);
                }
                break;
            // One timer serves both automatic sync and automatic check, so unticking one must not
            // silence the other. With both on and sync unticked, the timer is killed and disarmed,
            // then armed again because check is still set.
            case BoxRead::autoTimer: {
                const uint32_t& other = b.field == &Settings::autoSyncEnabled ? s.autoCheckEnabled : s.autoSyncEnabled;
                setFlag(field, on);
                if (!on && autoTimerArmed(e_)) {
                    host_.killAutoTimer();
                    disarmAutoTimer(e_);
                    if (sget(other)) host_.armAutoTimer();
                } else if (on && !autoTimerArmed(e_)) {
                    host_.armAutoTimer();
                }
                break;
            }
        }
    }
}

void OptionsLogic::readPage(OptionsPage& p) {
    switch (p.number()) {
    case serversPageNo: readServersPage(p); break;
    case autoPageNo: readAutoPage(p); break;
    case systemPageNo: readSystemPage(p); break;
    case miscPageNo: readMiscPage(p); break;
    default: break;
    }
}

// Brings the controls in line with the settings, and on the page with the service buttons also
// with the service's state.
void OptionsLogic::applyEnableRules(OptionsPage& p) {
    for (const Enabled& r : enableRules(e_.settings))
        if (p.has(r.id)) p.enable(r.id, r.on);
    if (!p.has(installButton)) return;
    const bool busy = serviceActionRunning();
    ServiceButtons b = serviceButtons(serviceInstalled(e_) ? 1u : 0u, serviceRunning(e_) ? 1u : 0u,
                                      e_.platform->mayManageServices() ? 1u : 0u);
    p.setText(installButton, e_.text(b.installCaption));
    p.setTooltip(installButton, e_.text(b.installTooltip));
    p.setText(runButton, e_.text(b.runCaption));
    if (b.runTooltip) p.setTooltip(runButton, e_.text(b.runTooltip));
    p.enable(runButton, b.runEnabled && !busy);
    // Only ever disables the install button; enabling it again is left to onServiceTimer, so it
    // stays off between the end of an action and the new query.
    if (busy) p.enable(installButton, false);
    p.setLockMark(installButton, b.lockMark);
    p.setLockMark(runButton, b.lockMark);
}

void OptionsLogic::onPageCommand(OptionsPage& p, int command) {
    // Keeps the low 16 bits, where Win32 puts the control number; the high word of its command
    // messages carries a notification code. 0x10003 becomes 3.
    command &= 0xFFFF;
    switch (command) {
    case editList: host_.openDocument(findDataFile(e_, serverListFileName)); break;
    case viewLog: host_.openDocument(findDataFile(e_, "dLog.txt")); break;
    case helpButton: host_.openHelp(); break;
    case defaultsButton:
        // Only the answer 1 resets; any other result leaves settings and strings as they are.
        if (host_.askUser(e_.text(slot::resetAllQuestion), e_.text(slot::resetAllYes), e_.text(slot::resetAllNo)) == 1) {
            // The default has the TIME server off: stop one that runs, or it would
            // go on listening with its setting cleared.
            if (sget(e_.settings.timeServerEnabled)) {
                stopTimeServer(e_);
                sset(e_.settings.timeServerEnabled, 0u);
                joinTimeServer(e_);  // it reads the settings until it has ended
            }
            setDefaultSettings(e_);
            writeDefaultStrings(e_, "Strings.txt");
            showSettings(p);
        }
        break;
    case scanButton:
        // No second scan is opened while one is open.
        if (!scanOpen(e_)) host_.openScan();
        break;
    case refreshList:
        if (p.has(serverBox)) fillServerBox(e_, p, serverBox);
        applyEnableRules(p);
        break;
    case rangeReset:
        // Written to the settings first and then shown, so the pickers' old dates are not read
        // back over the reset.
        resetDateRange(e_);
        showDateRange(p);
        break;
    case noLogBox:
    case trayBox:
    case timeServerBox:
        readMiscPage(p);
        applyEnableRules(p);
        break;
    case rangeBox:
        readSystemPage(p);
        applyEnableRules(p);
        break;
    case autoSyncReset:
    case autoSyncBox:
    case autoCheckBox:
    case autoCheckReset:
        // Disarming before the page is read is what makes a restart work: readBoxes arms the timer
        // only when it finds it unarmed, so any box still ticked starts it afresh with the counts
        // and units just read. Only the base belonging to the clicked control is cleared, so
        // resetting sync leaves the base of check alone.
        if (autoTimerArmed(e_)) {
            if (command == autoSyncReset || command == autoSyncBox) {
                host_.clearAutoSyncBase();
            } else {
                host_.clearAutoCheckBase();
            }
            disarmAutoTimer(e_);
            host_.killAutoTimer();
        }
        readAutoPage(p);
        applyEnableRules(p);
        break;
    case useList:
    case manualA:
    case manualB:
        readServersPage(p);
        applyEnableRules(p);
        break;
    case installButton:
    case runButton: serviceCommand(p, command); break;
    default: break;
    }
}

// Starts the service change on its own thread and returns at once; the end arrives through
// serviceActionDone, serviceActionEnded and the timer. A click while an action is running is
// ignored.
void OptionsLogic::serviceCommand(OptionsPage& p, int command) {
    if (serviceActionRunning()) return;
    // The previous thread may be done but not yet joined if serviceActionEnded has not run.
    // Replacing worker_ could then destroy a joinable thread and terminate the program.
    if (worker_ && worker_->thread.joinable()) worker_->thread.join();
    p.enable(installButton, false);
    p.enable(runButton, false);
    const bool installed = serviceInstalled(e_), running = serviceRunning(e_);
    // The same buttons toggle, so the action follows from the current state: the run button on a
    // running service means stop, on a stopped one start.
    ServiceAction action = command == installButton ? (installed ? ServiceAction::remove : ServiceAction::install)
                                                    : (running ? ServiceAction::stop : ServiceAction::start);
    auto w = std::make_shared<Worker>();
    w->host = &host_;
    // Directly only with the right to change the service; else the elevated one-shot.
    const bool direct = e_.platform->mayManageServices();
    Engine* e = &e_;
    worker_ = w;
    // The service manager and the password prompt take their time: never on the UI thread.
    w->thread = std::thread([w, e, direct, action] {
        // The engine is held by plain pointer and may be used after the sheet has gone, so it has
        // to outlive this thread.
        std::string why = direct ? directServiceChange(*e, action) : elevatedServiceChange(*e, action);
        if (!why.empty()) {  // the state shown stays as it was: the status line says why
            showHeldStatus(*e, why, holdAfterResult);
        }
        // Held across the call so that the destructor cannot take the host away midway. The host
        // must therefore not destroy the sheet's logic inside serviceActionDone, as the destructor
        // would wait for this same mutex.
        std::lock_guard<std::mutex> g(w->m);
        // Set before the host is told, so that serviceActionRunning is already false when the
        // sheet reacts.
        w->done = true;
        if (w->host) w->host->serviceActionDone();
    });
}

// Must run on the UI thread and not directly inside serviceActionDone, which is called on the
// worker: the join would then be a thread waiting for itself. The buttons are left disabled until
// the timer ticks.
void OptionsLogic::serviceActionEnded(OptionsPage& p) {
    if (worker_ && worker_->done.load() && worker_->thread.joinable()) worker_->thread.join();
    p.startServiceTimer();
}

// The install button is enabled before the rules are applied because they can only turn it off; if
// another action is running by now they do so again.
void OptionsLogic::onServiceTimer(OptionsPage& p) {
    queryService(e_);
    if (p.has(installButton)) p.enable(installButton, true);
    applyEnableRules(p);
}

}  // namespace pendulark::options
