#include "ui/core/main_window_logic.h"

#include <algorithm>

#include "config/settings.h"
#include "config/slots.h"
#include "config/strings.h"
#include "engine/engine.h"
#include "sync/autotimer.h"
#include "sync/controller.h"
#include "sync/monitor.h"
#include "sync/privileged_step.h"
#include "sync/query.h"
#include "sync/result.h"
#include "sync/scan.h"
#include "sync/zonelock.h"
#include "system/diagnostics.h"
#include "system/engine_start.h"
#include "ui/core/server_scan.h"

namespace pendulark::ui {

namespace {
const SlotControl captionTable[] = {{slot::notCheckedYet, idServerClock},
                                    {slot::server, idServerName},
                                    {slot::options, idOptions},
                                    {slot::check, idCheck},
                                    {slot::correct, idCorrect},
                                    {slot::about, idAbout},
                                    {slot::timeZone, idTimeZone},
                                    {tableEnd, 0}};
const SlotControl tooltipTable[] = {{slot::checkTip, idCheck},
                                    {slot::optionsTip, idOptions},
                                    {slot::timeZoneTip, idTimeZone},
                                    {slot::aboutTip, idAbout},
                                    {tableEnd, 0}};

// A cut never splits a character of a UTF-8 text (a text in a single-byte code is cut
// where it stands).
void cutText(std::string& text, size_t limit) {
    if (text.size() <= limit) return;
    auto continuation = [&text](size_t i) { return (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80; };
    size_t cut = limit;
    if (validUtf8(text))
        while (cut > 0 && continuation(cut)) --cut;
    text.resize(cut);
}
}  // namespace

bool validUtf8(const std::string& text) {
    size_t i = 0, n = text.size();
    while (i < n) {
        auto c = static_cast<unsigned char>(text[i]);
        size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (len == 0 || (len == 2 && c < 0xC2) || i + len > n) return false;
        for (size_t k = 1; k < len; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        i += len;
    }
    return true;
}

MainWindowLogic::MainWindowLogic(Engine& e, MainWindowHost& host, Tray& tray, Options options)
    : e_(e), host_(host), tray_(tray), options_(options) {}

MainWindowLogic::~MainWindowLogic() = default;

int MainWindowLogic::controlOf(Target t) {
    switch (t) {
        case Target::checkButton: return idCheck;
        case Target::correctButton: return idCorrect;
        case Target::optionsButton: return idOptions;
        case Target::statusLine: return idStatus;
        case Target::localClock: return idLocalClock;
        case Target::serverClock: return idServerClock;
        case Target::serverName: return idServerName;
    }
    return -1;
}

// --- start-up ---------------------------------------------------------------------

void MainWindowLogic::created() {
    // The local clock is there from the first paint; the monitor keeps it going.
    host_.setControlText(idLocalClock, e_.platform->formatTime(e_.platform->localTime()) + "\n" +
                                           e_.platform->formatLongDate(e_.platform->localTime()));
    host_.startTimer(lateStartTimerId, 500, false);
}

void MainWindowLogic::showAtStart() {
    if (!e_.settings.startMinimised) {
        host_.showWindow();
        return;
    }
    if (e_.settings.trayEnabled && (e_.noTrayIcon.load() || trayHostAvailable())) {
        hideToTray();
        return;
    }
    host_.showWindow();
    host_.iconise(true);
    minimised();
}

void MainWindowLogic::lateStartUp() {
    if (engineStarted_ || shutDown_) return;
    host_.setControlText(idComputerName, e_.platform->hostName());
    applyCaptionTable(e_, *this, captionTable);
    applyTooltipTable(e_, *this, tooltipTable);
    host_.stopTimer(lateStartTimerId);
    // What follows starts on a whole second, so the clocks tick together.
    FileTime now = e_.platform->localTime();
    uint32_t ms = static_cast<uint32_t>((now / 10000) % 1000);
    e_.platform->sleepMs(1000 - ms);
    engineStarted_ = true;
    startEngine(e_, this);
    otherSynchroniser_ = otherSynchroniserWarning(otherTimeSynchroniser(e_));
    showCorrectRight();
    if (sget(e_.settings.autoSyncEnabled) || sget(e_.settings.autoCheckEnabled)) armAutoTimer(e_, *this);
    host_.setOnTop(e_.settings.onTop == 1);
    holdStatus(e_, holdShowReady);
    // Said once; an operation that the start-up began shows its own steps instead.
    if (!otherSynchroniser_.empty() && operationIdle(e_))
        showHeldStatus(e_, otherSynchroniser_, holdAfterResult);
}

void MainWindowLogic::showCorrectRight() {
    std::string other = otherSynchroniser_.empty() ? std::string() : "\n" + otherSynchroniser_;
    if (e_.canSetTime.load()) {
        host_.setControlTooltip(idCorrect, e_.text(slot::correctTip) + other);
        return;
    }
    host_.setControlTooltip(idCorrect, e_.text(slot::elevateCorrectTip) + other);
    host_.showRightMark(idCorrect);
}

void MainWindowLogic::onTimer(int timer) {
    switch (timer) {
        case lateStartTimerId: lateStartUp(); break;
        case autoTimerId: onAutoTimer(e_, *this); break;
        case trayWatchTimerId: checkTrayHost(); break;
        case outcomeWatchTimerId: outcomeWatchTick(); break;
        default: break;
    }
}

// --- the engine's writes --------------------------------------------------------

void MainWindowLogic::schedule() {
    if (flushPosted_) return;
    flushPosted_ = true;
    host_.post([this] { flush(); });
}

void MainWindowLogic::setText(Target t, const std::string& text) {
    std::lock_guard<std::mutex> g(m_);
    texts_[t] = text;
    schedule();
}
void MainWindowLogic::setTooltip(Target t, const std::string& text) {
    std::lock_guard<std::mutex> g(m_);
    tips_[t] = text;
    schedule();
}
void MainWindowLogic::enableControl(Target t, bool enabled) {
    std::lock_guard<std::mutex> g(m_);
    enables_[t] = enabled;
    schedule();
}
void MainWindowLogic::setTitle(const std::string& title) {
    std::lock_guard<std::mutex> g(m_);
    title_ = title;
    schedule();
}
void MainWindowLogic::postCommand(int command) {
    std::lock_guard<std::mutex> g(m_);
    commands_.push_back(command);
    schedule();
}

void MainWindowLogic::flush() {
    std::map<Target, std::string> texts, tips;
    std::map<Target, bool> enables;
    std::optional<std::string> title;
    std::vector<int> commands;
    {
        std::lock_guard<std::mutex> g(m_);
        texts.swap(texts_);
        tips.swap(tips_);
        enables.swap(enables_);
        title.swap(title_);
        commands.swap(commands_);
        flushPosted_ = false;
    }
    if (shutDown_) return;
    for (auto& [t, text] : texts) host_.setControlText(controlOf(t), text);
    for (auto& [t, text] : tips) host_.setControlTooltip(controlOf(t), text);
    for (auto& [t, on] : enables) host_.enableControl(controlOf(t), on);
    if (title) host_.setWindowTitle(*title);
    if (measuring_ && enables.count(Target::correctButton) && enables[Target::correctButton]) measuredCheckEnded();
    for (int c : commands) onCommand(c);
}

void MainWindowLogic::setText(int id, const std::string& text) { host_.setControlText(id, text); }
void MainWindowLogic::setTooltip(int id, const std::string& text) { host_.setControlTooltip(id, text); }

void MainWindowLogic::setAutoTimer(uint32_t ms) {
    // The longest single wait of a window timer; a longer one fires early and starts the operation.
    host_.startTimer(autoTimerId, std::min<uint32_t>(std::max<uint32_t>(ms, 1), 0x7FFFFFFF), true);
}

void MainWindowLogic::killAutoTimer() { host_.stopTimer(autoTimerId); }

// --- commands -----------------------------------------------------------------------

void MainWindowLogic::onCommand(int command) {
    if (shutDown_) return;
    Engine& e = e_;
    // A Check or Sync Now before the late start (from the tray, say) starts the engine
    // first: an operation begun without its monitor would never end.
    if ((command == cmdCheck || command == cmdCorrect) && !engineStarted_) lateStartUp();
    // The scan drives the queries while its window is open: nothing else starts one.
    if ((command == cmdCheck || command == cmdCorrect) && scanOpen(e)) {
        showHeldStatus(e, scan::runningTitle, holdNotice);
        return;
    }
    switch (command) {
        case cmdCheck:
            if (operationIdle(e)) {
                requestCheck(e);
            } else {
                abortOperation(e);
                // A monitor cycle that ran while the worker stopped may have shown a stage.
                showStatus(e, e.text(slot::aborting));
            }
            break;
        case cmdCorrect:
            if (queryUnderWay(e)) return;
            if (e.canSetTime.load()) {
                requestCorrect(e);
            } else {
                correctWithoutRight();
            }
            // From the tray with the window hidden, the status line is nowhere to be seen.
            if (windowState(e) == windowInTray) host_.startTimer(outcomeWatchTimerId, 250, false);
            break;
        case cmdAbout:
            if (!host_.openAbout()) return;
            break;
        case cmdHelp:
            openHelp();
            break;
        case cmdOptions:
            if (dialogOpen(e, Dialog::options)) return;
            host_.openOptions();
            break;
        case cmdTimeZone:
            checkTimeZone(e);
            host_.openTimeZone();
            break;
        case cmdExit:
            saveSettings(e);
            removeTrayIcon();
            shutDown();
            return;
        case cmdShowWindow:
            if (windowState(e) == windowInTray) restoreFromTray();
            else host_.raiseWindow();
            return;
        case cmdResetAutoTimers:
            if (!autoTimerArmed(e)) return;
            resetAutoTimers(e, *this);
            break;
        case closeCommand:
            shutDown();
            return;
        default:
            return;
    }
    wakeMonitor(e);
}

void MainWindowLogic::openHelp() {
    // One viewer at a time, however many requests come at once.
    if (helpOpening_) return;
    auto failed = [this](const char* why) {
        showHeldStatus(e_, std::string("Help could not be opened (") + why + ")", holdAfterResult);
        wakeMonitor(e_);
    };
    ChildProcess opener = e_.platform->openWithDesktop(Platform::joinPath(e_.programDir, "ReadMe.htm"));
    helpOpening_ = host_.spawn(std::move(opener), [this, failed](const ChildOutcome& outcome) {
        helpOpening_ = false;
        switch (e_.platform->desktopOpenResult(outcome)) {
            case Platform::DesktopOpen::opened: break;
            case Platform::DesktopOpen::missing: failed("ReadMe.htm is missing"); break;
            case Platform::DesktopOpen::noViewer: failed("no viewer for ReadMe.htm"); break;
        }
    });
    if (!helpOpening_) failed("no viewer for ReadMe.htm");
}

// --- the Correct without the right to set the clock -----------------------------------

void MainWindowLogic::correctWithoutRight() {
    if (stepRunning_ || measuring_) return;
    if (!e_.platform->canElevate()) {
        showHeldStatus(e_, e_.platform->clockRightHint(e_.programFile()), holdNotice);
        return;
    }
    if (!operationIdle(e_)) return;
    // A Check measures the offset; the one-shot then steps the clock by it.
    measuring_ = true;
    requestMeasuringCheck(e_);
    if (operationIdle(e_)) measuring_ = false;
}

void MainWindowLogic::measuredCheckEnded() {
    measuring_ = false;
    if (!serverClockKnown(e_)) return;  // no answer, or aborted: nothing to step
    std::string oldTime = e_.platform->formatTime(e_.platform->localTime());
    lastStepArgument_ = stepArgument(measuredStep(e_));
    ChildProcess step = e_.platform->startElevated(e_.programFile(), "--step-clock", {lastStepArgument_});
    stepRunning_ = host_.spawn(std::move(step), [this, oldTime](const ChildOutcome& outcome) {
        stepRunning_ = false;
        if (shutDown_) return;
        if (outcome.succeeded()) reportStepDone(e_, oldTime);
        else if (outcome.kind != ChildOutcome::Kind::declined) reportStepFailed(e_);
    });
    if (!stepRunning_) showHeldStatus(e_, e_.platform->clockRightHint(e_.programFile()), holdNotice);
}

void MainWindowLogic::outcomeWatchTick() {
    if (!operationIdle(e_) || stepRunning_ || measuring_) return;
    host_.stopTimer(outcomeWatchTimerId);
    if (windowState(e_) != windowInTray) return;  // back on screen: the status line says it
    host_.notify(programTitle, host_.controlText(idStatus));
}

// --- window states ------------------------------------------------------------------

void MainWindowLogic::minimised() {
    if (windowState(e_) == windowInTray) return;
    if (e_.settings.trayEnabled && (e_.noTrayIcon.load() || trayHostAvailable())) {
        hideToTray();
        return;
    }
    setWindowState(e_, windowMinimised);
}

void MainWindowLogic::minimiseClicked() {
    // Where the toolkit hears of the minimising too, that event does the same.
    if (e_.settings.trayEnabled && (e_.noTrayIcon.load() || trayHostAvailable())) host_.post([this] { minimised(); });
}

void MainWindowLogic::restored() { setWindowState(e_, windowShown); }

void MainWindowLogic::closeBox() {
    if (e_.settings.trayEnabled && e_.settings.resident) {
        if (e_.noTrayIcon.load() || trayHostAvailable()) {
            hideToTray();
        } else {
            // No tray host: a hidden window could never come back.
            host_.iconise(true);
            minimised();
        }
        return;
    }
    if (!monitorStarted(e_)) {
        shutDown();  // before the late start-up nobody would answer the request
        return;
    }
    askMonitorToEnd(e_);
}

void MainWindowLogic::hideToTray() {
    host_.hideWindow();
    if (!e_.noTrayIcon.load()) showTrayIcon();
    setWindowState(e_, windowInTray);
    trayWasAvailable_ = trayHostAvailable();
    host_.startTimer(trayWatchTimerId, options_.trayWatchMs, false);
}

void MainWindowLogic::restoreFromTray() {
    host_.stopTimer(trayWatchTimerId);
    setWindowState(e_, windowShown);
    removeTrayIcon();
    // Not iconic first: a window mapped while still iconic would go straight back to the tray.
    host_.iconise(false);
    host_.showWindow();
    host_.raiseWindow();
    restored();
}

void MainWindowLogic::trayClicked() {
    if (windowState(e_) != windowInTray) return;
    restoreFromTray();
}

void MainWindowLogic::trayHovered() {
    if (trayIconShown()) showTrayIcon();
}

void MainWindowLogic::trayRestarted() {
    // The new taskbar knows no icon; a window in the tray gets its own back, "/s" or not.
    if (windowState(e_) == windowInTray) showTrayIcon();
}

void MainWindowLogic::checkTrayHost() {
    if (windowState(e_) != windowInTray) {
        host_.stopTimer(trayWatchTimerId);
        return;
    }
    bool available = trayHostAvailable();
    if (!available && trayIconShown()) {
        // The tray went away: the window must stay reachable.
        host_.stopTimer(trayWatchTimerId);
        removeTrayIcon();
        host_.showWindow();
        host_.iconise(true);
        setWindowState(e_, windowMinimised);
    } else if ((available && !trayWasAvailable_) || trayIconShown()) {
        // A tray host came (back): the icon goes to it; else its tooltip keeps up with the countdown.
        showTrayIcon();
    }
    trayWasAvailable_ = available;
}

bool MainWindowLogic::trayHostAvailable() const { return tray_.available(); }
bool MainWindowLogic::trayIconShown() const { return tray_.shown(); }

void MainWindowLogic::showTrayIcon() { tray_.show(trayTooltip(), trayMenuEntries()); }
void MainWindowLogic::removeTrayIcon() { tray_.hide(); }

std::string MainWindowLogic::trayTooltip() {
    std::string tip = autoTimerArmed(e_) ? countdownText(e_) : std::string(programTitle);
    if (sget(e_.settings.timeServerEnabled)) tip += "\r\n" + timeServerStateText(e_);
    cutText(tip, trayTipLimit);
    return tip;
}

std::vector<TrayMenuEntry> MainWindowLogic::trayMenuEntries() {
    std::vector<TrayMenuEntry> m{{cmdAbout, "About"}, {cmdHelp, e_.text(slot::help)}, {0, ""}};
    if (autoTimerArmed(e_)) m.push_back({cmdResetAutoTimers, e_.text(slot::resetAutoTimers)});
    m.push_back({cmdCorrect, e_.text(slot::syncNow)});
    m.push_back({cmdExit, e_.text(slot::exit)});
    return m;
}

std::vector<TrayMenuEntry> MainWindowLogic::trayMenuHead() {
    std::vector<TrayMenuEntry> head;
    if (autoTimerArmed(e_)) {
        const std::string tip = trayTooltip();
        head.push_back({countdownLine, tip.substr(0, tip.find_first_of("\r\n")), false});
    }
    head.push_back({cmdShowWindow, showWindowLabel});
    return head;
}

// --- the end --------------------------------------------------------------------------

void MainWindowLogic::shutDown() {
    if (shutDown_) return;
    shutDown_ = true;
    for (int timer : {lateStartTimerId, autoTimerId, trayWatchTimerId, outcomeWatchTimerId}) host_.stopTimer(timer);
    host_.endDialogs();  // an open dialog must not keep the program alive
    host_.cancelSpawns();
    saveSettings(e_);
    // The engine's threads never wait for this thread, so waiting for them is safe.
    shutdownEngine(e_);
    detachWindow(e_);
    removeTrayIcon();
    host_.quit();
}

}  // namespace pendulark::ui
