// The Options sheet: four pages built from their templates, OK and Cancel only.
// The behaviour lives in ui/core/options_logic; this is its toolkit side.
#pragma once
#include <functional>
#include <string>

#include <wx/panel.h>
#include <wx/propdlg.h>
#include <wx/timer.h>
#include <wx/weakref.h>

#include "ui/builder.h"
#include "ui/core/options_logic.h"

namespace pendulark {
struct Engine;
class AutoTimerHost;
}  // namespace pendulark

namespace pendulark::ui {

class OptionsSheet;
class ScanWindow;

inline constexpr int serviceTimerId = 1;

// What the sheet needs of the window that opens it.
struct OptionsEnv {
    wxWindow* owner = nullptr;           // the main window
    AutoTimerHost* timers = nullptr;     // its timer 10
    std::function<void()> openHelp;      // the ReadMe
    // The question of the defaults button; the prompt when not given.
    std::function<int(const std::string&, const std::string&, const std::string&)> ask;
    bool scanTicksByHand = false;  // tests step the scan themselves
};

class OptionsPageWindow : public wxPanel, public options::OptionsPage {
public:
    OptionsPageWindow(OptionsSheet& sheet, wxWindow* parent, int number);

    bool filled() const { return filled_; }
    void fillOnce();
    wxWindow* control(int id) const { return built_.at(id); }
    const Built& built() const { return built_; }

    // OptionsPage
    int number() const override { return number_; }
    bool has(int id) const override { return built_.at(id) != nullptr; }
    void setText(int id, const std::string& text) override;
    void setTooltip(int id, const std::string& text) override;
    void clearList(int id) override;
    void insertListItem(int id, int pos, const std::string& text) override;
    void insertListItems(int id, int pos, const std::vector<std::string>& items) override;
    void selectListItem(int id, int pos) override;
    std::string text(int id) const override;
    bool checked(int id) const override;
    void setChecked(int id, bool on) override;
    int selection(int id) const override;
    void enable(int id, bool on) override;
    void setLockMark(int id, bool on) override;
    void setInvalid(int id, bool invalid) override;
    SystemTime date(int id) const override;
    void setDate(int id, const SystemTime& st) override;
    void startServiceTimer() override;

    // The page grows with its texts; the sheet with it.
    void refit();

private:
    void giveKeys();  // access keys from the current captions
    void attachUpDowns();
    void placeUpDowns();
    void onSpin(int spinId, int editId, int delta);

    OptionsSheet& sheet_;
    int number_;
    Built built_;
    bool filled_ = false;
    bool filling_ = false;  // one fit after the whole fill
    wxTimer serviceTimer_;
    std::map<int, SystemTime> pickerTimes_;  // the time of day each picker keeps
    std::map<int, int> spinEdit_;            // up-down -> its edit
};

class OptionsSheet : public wxPropertySheetDialog, public options::OptionsHost {
public:
    OptionsSheet(Engine& e, OptionsEnv env);
    ~OptionsSheet() override;

    // The whole of opening the sheet: modal run, then On Top and the save.
    int run();
    // Page switches and the two buttons, as the toolkit delivers them.
    void leavePage(int number);
    void showPage(int number);
    void ok();

    OptionsPageWindow* page(int number) const { return pages_[number]; }
    ScanWindow* scanWindow() const { return scan_.get(); }
    options::OptionsLogic& logic() { return logic_; }
    Engine& engine() { return e_; }
    // A page needs more room than the sheet gives it.
    void pageGrew();

    // OptionsHost
    void armAutoTimer() override;
    void killAutoTimer() override;
    void clearAutoSyncBase() override;
    void clearAutoCheckBase() override;
    void openDocument(const std::string& path) override;
    void openHelp() override;
    int askUser(const std::string& message, const std::string& first, const std::string& second) override;
    void openScan() override;
    void serviceActionDone() override;

private:
    Engine& e_;
    OptionsEnv env_;
    options::OptionsLogic logic_;
    OptionsPageWindow* pages_[options::pageCount] = {};
    wxWeakRef<ScanWindow> scan_;
    bool laidOut_ = false;
};

// Command 101 of the main window. Returns when the sheet has closed.
void openOptions(Engine& e, OptionsEnv env);
// The program is ending: ends an open prompt and Options sheet as Cancel would.
// True while one of them is still open (the caller lets their loops end first).
bool endOpenDialogs();

}  // namespace pendulark::ui
