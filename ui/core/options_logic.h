// The Options sheet's behaviour without the toolkit: what each page shows, how its
// controls are read back into the settings, which controls are enabled, and what each
// command does at once. The wx pages implement OptionsPage; tests use a fake one.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "config/settings.h"
#include "config/strings.h"
#include "engine/view.h"
#include "timeproto/timescale.h"
#include "ui/core/template_host.h"
#include "ui/ids.h"

namespace pendulark {

struct Engine;

namespace options {

// Caption and tooltip tables (slot -> control), ended by 9999.
extern const SlotControl captionTable[];
extern const SlotControl tooltipTable[];

// Read-backs of the number edits. Out of range is clamped, never refused.
uint32_t readCount(const std::string& text);    // 1..99; empty or 0 -> 1
uint32_t readTimeout(const std::string& text);  // 5..99; empty -> 5
uint32_t readOffset(const std::string& text);   // 0..99; negative or above -> 99; empty -> 0

// What the manual address fields take: a dotted quad, an IPv6 literal, or a host
// name; all of at most 31 characters (the field's size).
bool acceptableManualAddress(const std::string& text);
// What to ask when a manual address is longer than its field's 31 characters
// (empty when it fits): such a name is refused, never stored cut.
std::string addressTooLongQuestion(const std::string& field, const std::string& text);
inline constexpr char addressTooLongShorten[] = "Shorten it";
inline constexpr char addressTooLongKeep[] = "Keep the stored one";
// Added to the manual fields' tooltip: what they accept.
inline constexpr char manualAddressHint[] =
    ": a host name, an IPv4 or IPv6 address, or nts://HOST[:PORT] for authenticated time (NTS);"
    " at most 31 characters";

// The check boxes bound to a settings field: one row each, used both to show the box
// and to read it back. A box is ticked when its field is not 0 (onlyOne: when it is 1).
enum class BoxRead {
    flag,        // the field takes the box
    timeServer,  // the TIME server starts or stops with it
    autoTimer,   // the automatic timers are armed or stopped with it
};
struct BoundBox {
    int id;
    uint32_t Settings::*field;
    BoxRead read = BoxRead::flag;
    bool onlyOne = false;
};
// In the order each page reads them back. Tables of constants, not objects built at
// start: the program and the window module each hold a copy of this code.
extern const std::span<const BoundBox> boundBoxes;
// The boxes the No Log box greys.
extern const std::span<const int> logBoxes;

// The enabling rules, from the settings values (not from the controls).
struct Enabled {
    int id;
    bool on;
};
std::vector<Enabled> enableRules(const Settings& s);

// Captions and tooltips of the two service buttons (slots; 0 = leave as it is).
struct ServiceButtons {
    int installCaption, installTooltip;
    int runCaption, runTooltip;
    bool runEnabled;
    bool lockMark;  // the action will ask for a password
};
// mayManage: this process may change the service itself (else the system asks for the right).
ServiceButtons serviceButtons(uint32_t installed, uint32_t running, uint32_t mayManage);

// The one-shot a service button runs without the right to change the system.
enum class ServiceAction { install, remove, start, stop };
const char* serviceOneShot(ServiceAction a);
// The action done by this process, or by the elevated one-shot: empty when it was
// done (or the password was declined), else the reason it failed.
std::string directServiceChange(Engine& e, ServiceAction a);
std::string elevatedServiceChange(Engine& e, ServiceAction a);

// One page of the sheet as the code above the toolkit sees it. Controls the page does
// not have are ignored.
class OptionsPage : public ui::TemplateHost {
public:
    virtual int number() const = 0;  // a Page
    virtual void setLockMark(int id, bool on) = 0;
    virtual void setInvalid(int id, bool invalid) = 0;  // the text shown in red
    virtual SystemTime date(int id) const = 0;
    virtual void setDate(int id, const SystemTime& st) = 0;
    // Starts the page's one-second timer; it calls OptionsLogic::onServiceTimer.
    virtual void startServiceTimer() = 0;
};

// What the sheet needs from the rest of the program.
class OptionsHost {
public:
    virtual ~OptionsHost() = default;
    // The automatic timers (timer 10 on the main window).
    virtual void armAutoTimer() = 0;
    virtual void killAutoTimer() = 0;
    virtual void clearAutoSyncBase() = 0;
    virtual void clearAutoCheckBase() = 0;
    virtual void openDocument(const std::string& path) = 0;  // the desktop's default application, failures silent
    virtual void openHelp() = 0;
    virtual int askUser(const std::string& message, const std::string& first, const std::string& second) = 0;
    virtual void openScan() = 0;
    // Called on an engine thread when a service action has ended; the host brings
    // it back to the UI thread and calls OptionsLogic::serviceActionEnded.
    virtual void serviceActionDone() = 0;
};

// The sheet's behaviour. One per open sheet, on the UI thread.
class OptionsLogic {
public:
    OptionsLogic(Engine& e, OptionsHost& host);
    ~OptionsLogic();
    OptionsLogic(const OptionsLogic&) = delete;
    OptionsLogic& operator=(const OptionsLogic&) = delete;

    void fillPage(OptionsPage& p);
    void showSettings(OptionsPage& p);
    void showDateRange(OptionsPage& p);
    void readServersPage(OptionsPage& p);
    void readAutoPage(OptionsPage& p);
    void readSystemPage(OptionsPage& p);
    void readMiscPage(OptionsPage& p);
    void readBoxes(OptionsPage& p);  // the page's bound boxes, in table order
    void readPage(OptionsPage& p);  // by its number: what leaving the page does
    void applyEnableRules(OptionsPage& p);
    void onPageCommand(OptionsPage& p, int command);
    // The one-second timer after a service action.
    void onServiceTimer(OptionsPage& p);
    // The service action's thread has ended (UI thread).
    void serviceActionEnded(OptionsPage& p);
    bool serviceActionRunning() const;

private:
    void serviceCommand(OptionsPage& p, int command);

    Engine& e_;
    OptionsHost& host_;
    struct Worker;
    std::shared_ptr<Worker> worker_;
};

}  // namespace options
}  // namespace pendulark
