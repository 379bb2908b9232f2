/*
 * Shows the options as a modal property sheet and links its pages to the shared options logic. A
 * Page wraps one dialog page and offers its controls by id; the Sheet owns the pages, the logic
 * and the scan window, and carries out what the logic asks of its host. A page is filled when it
 * is first activated and read back whenever it is left, so pages never opened are never read.
 * runOptions() claims the dialog, runs the sheet, then saves the settings and releases the claim.
 */
#include "ui/win32/options_sheet.h"

#include <windows.h>
#include <commctrl.h>
#include <prsht.h>

#include <array>
#include <memory>
#include <set>
#include <vector>

#include "config/settings.h"
#include "config/slots.h"
#include "config/strings.h"
#include "engine/engine.h"
#include "platform/win32/wide.h"
#include "sync/autotimer.h"
#include "ui/core/options_logic.h"
#include "ui/ids.h"
#include "ui/template.h"
#include "ui/win32/controls.h"
#include "ui/win32/dialog_template.h"
#include "ui/win32/prompt.h"
#include "ui/win32/scan_window.h"

namespace pendulark::ui::win32 {

namespace {
constexpr UINT serviceDoneMessage = WM_APP + 2;
constexpr UINT_PTR serviceTimer = 1;
// This array and the title slots below are both indexed by page number, so their orders must
// match.
const char* const pageTemplateNames[options::pageCount] = {templateName::serversPage, templateName::autoPage,
                                                             templateName::systemPage, templateName::miscPage};
const int pageTitleSlots[options::pageCount] = {slot::servers, slot::autoWord, slot::system, slot::misc};

class Sheet;

// One page of the sheet, seen by the options logic as a set of controls addressed by id. Its
// window exists only once the sheet has created it; until then item() gives null and has() is
// false.
class Page : public options::OptionsPage {
public:
    Page(Sheet& sheet, int number, const TemplateSpec& t);
    int number() const override { return number_; }
    bool has(int id) const override { return item(id) != nullptr; }
    std::string text(int id) const override { return controlText(hwnd_, id); }
    bool checked(int id) const override { return IsDlgButtonChecked(hwnd_, id) == BST_CHECKED; }
    void setChecked(int id, bool on) override;
    int selection(int id) const override { return comboSelection(item(id)); }
    void enable(int id, bool on) override { EnableWindow(item(id), on); }
    void setLockMark(int id, bool on) override { SendMessageW(item(id), BCM_SETSHIELD, 0, on); }
    void setInvalid(int id, bool invalid) override;
    SystemTime date(int id) const override;
    void setDate(int id, const SystemTime& st) override;
    void startServiceTimer() override { SetTimer(hwnd_, serviceTimer, 1000, nullptr); }
    // ControlHost
    void setText(int id, const std::string& text) override;
    void setTooltip(int id, const std::string& text) override { tips_.set(item(id), text); }
    void clearList(int id) override { SendMessageW(item(id), CB_RESETCONTENT, 0, 0); }
    void insertListItem(int id, int pos, const std::string& text) override { insertComboItem(item(id), pos, text); }
    void selectListItem(int id, int pos) override { SendMessageW(item(id), CB_SETCURSEL, static_cast<WPARAM>(pos), 0); }

    PROPSHEETPAGEW record();
    bool filled() const { return filled_; }
    HWND hwnd() const { return hwnd_; }

private:
    static INT_PTR CALLBACK proc(HWND h, UINT msg, WPARAM wp, LPARAM lp);
    INT_PTR handle(UINT msg, WPARAM wp, LPARAM lp);
    HWND item(int id) const { return hwnd_ ? GetDlgItem(hwnd_, id) : nullptr; }
    void init();
    void fillOnce();

    Sheet& sheet_;
    int number_;
    // The order of these members matters: spec_ points into controls_ and template_ is built from
    // spec_, and members are initialised in the order they are declared.
    std::vector<ControlSpec> controls_;
    TemplateSpec spec_;
    DialogTemplate template_;
    std::wstring title_;
    HWND hwnd_ = nullptr;
    Tooltips tips_;
    // filled_ says the page has been given its values; filling_ is on while the program itself
    // writes to the controls, so that their notifications are not taken for the user's.
    bool filled_ = false, filling_ = false;
    std::set<int> invalid_;
    std::array<SystemTime, 2> kept_{};  // the times of day of the two pickers
};

// Owner of everything that lives as long as the open options: pages, logic and scan window.
// Timers, help and questions go through the environment it was given, and a missing timer or help
// entry makes that request do nothing.
class Sheet : public options::OptionsHost {
public:
    Sheet(Engine& e, const OptionsEnv& env) : e_(e), env_(env), logic_(e, *this) {}
    int run();
    Engine& engine() { return e_; }
    options::OptionsLogic& logic() { return logic_; }
    Page& page(int n) { return *pages_[static_cast<size_t>(n)]; }
    HWND hwnd() const { return hwnd_; }
    void setHwnd(HWND h) { hwnd_ = h; }

    // OptionsHost
    void armAutoTimer() override {
        if (env_.timers) pendulark::armAutoTimer(e_, *env_.timers);
    }
    void killAutoTimer() override {
        if (env_.timers) env_.timers->killAutoTimer();
    }
    void clearAutoSyncBase() override { restartAutoSyncInterval(e_); }
    void clearAutoCheckBase() override { restartAutoCheckInterval(e_); }
    void openDocument(const std::string& path) override { e_.platform->openWithDesktop(path); }
    void openHelp() override {
        if (env_.openHelp) env_.openHelp();
    }
    int askUser(const std::string& message, const std::string& first, const std::string& second) override {
        if (env_.ask) return env_.ask(message, first, second);
        // Before a page has reported the sheet's window, the question belongs to the owner of the
        // options.
        return win32::askUser(e_, hwnd_ ? hwnd_ : env_.owner, message, first, second);
    }
    void openScan() override {
        // One scan window at a time: an open one is left alone, a closed one is replaced, and one
        // that fails to open is dropped again.
        if (scan_ && scan_->isOpen()) return;
        scan_ = std::make_unique<ScanWindow>(e_, hwnd_);
        if (!scan_->open()) scan_.reset();
    }
    void serviceActionDone() override {
        // On the action's thread: the rest happens on the page's.
        PostMessageW(page(options::systemPageNo).hwnd(), serviceDoneMessage, 0, 0);
    }
    void closeScan() { scan_.reset(); }

private:
    Engine& e_;
    OptionsEnv env_;
    options::OptionsLogic logic_;
    // Held by pointer because each page's address is handed to Windows in its record and must not
    // change when the vector grows.
    std::vector<std::unique_ptr<Page>> pages_;
    std::unique_ptr<ScanWindow> scan_;
    HWND hwnd_ = nullptr;
};

// The manual addresses take host names, IPv6 literals and nts:// entries too, which
// the IP address control cannot hold: they are edits, as wide as the template's.
std::vector<ControlSpec> pageControls(const TemplateSpec& t) {
    // Works on a copy, as the template's own table is constant.
    std::vector<ControlSpec> out(t.controls, t.controls + t.count);
    for (ControlSpec& c : out)
        if (c.kind == Kind::ipAddress) c.kind = Kind::edit;
    return out;
}

Page::Page(Sheet& sheet, int number, const TemplateSpec& t)
    : sheet_(sheet),
      number_(number),
      controls_(pageControls(t)),
      spec_{t.name, t.width, t.height, controls_.data(), controls_.size()},
      template_(spec_, DialogFrame{L"", L"", WS_CHILD | WS_CAPTION | DS_CONTROL, 0}, nullptr),
      title_(pendulark::win32::widen(sheet.engine().text(pageTitleSlots[number]))) {}

// The record only points at the page's template and title, so the page must outlive the property
// sheet. lParam carries the object to WM_INITDIALOG.
PROPSHEETPAGEW Page::record() {
    PROPSHEETPAGEW p{};
    p.dwSize = sizeof p;
    p.dwFlags = PSP_DLGINDIRECT | PSP_USETITLE;
    p.hInstance = GetModuleHandleW(nullptr);
    p.pResource = template_.get();
    p.pszTitle = title_.c_str();
    p.pfnDlgProc = &Page::proc;
    p.lParam = reinterpret_cast<LPARAM>(this);
    return p;
}

INT_PTR CALLBACK Page::proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_INITDIALOG) {
        // For a property page, lp is the address of its PROPSHEETPAGEW and not the value itself,
        // so the object is one step further, in lParam.
        auto* self = reinterpret_cast<Page*>(reinterpret_cast<PROPSHEETPAGEW*>(lp)->lParam);
        SetWindowLongPtrW(h, DWLP_USER, reinterpret_cast<LONG_PTR>(self));
        self->hwnd_ = h;
        // A page's parent is the sheet, whose handle is learnt here because PropertySheetW returns
        // only after the sheet has closed.
        self->sheet_.setHwnd(GetParent(h));
        self->init();
        return TRUE;
    }
    auto* self = reinterpret_cast<Page*>(GetWindowLongPtrW(h, DWLP_USER));
    // Messages that arrive before WM_INITDIALOG find no object and are left to the default
    // handling.
    return self ? self->handle(msg, wp, lp) : FALSE;
}

void Page::init() {
    // The tooltips need their window first, since applying the captions may set some.
    tips_.attach(hwnd_);
    filling_ = true;
    applyCaptionTable(sheet_.engine(), *this, options::captionTable);
    filling_ = false;
    // Up to 99: two digits; each up-down steps the edit before it from 0 to 99.
    for (const ControlSpec& c : controls_) {
        if (c.kind == Kind::numberEdit) SendMessageW(item(c.id), EM_LIMITTEXT, 2, 0);
        if (c.kind == Kind::upDown) SendMessageW(item(c.id), UDM_SETRANGE32, 0, 99);
    }
}

// Fills on the first activation only. Coming back to a page must not overwrite what the user has
// typed there meanwhile.
void Page::fillOnce() {
    if (filled_) return;
    filled_ = true;
    filling_ = true;
    sheet_.logic().fillPage(*this);
    filling_ = false;
}

INT_PTR Page::handle(UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_NOTIFY: {
            auto* n = reinterpret_cast<NMHDR*>(lp);
            if (n->code == PSN_SETACTIVE) {
                fillOnce();
                // A dialog procedure returns only whether it handled the message; the answer
                // itself goes into DWLP_MSGRESULT. Zero accepts the activation.
                SetWindowLongPtrW(hwnd_, DWLP_MSGRESULT, 0);
                return TRUE;
            }
            if (n->code == PSN_KILLACTIVE) {
                // Sent when another tab is chosen and also before OK is carried out, so the
                // visible page is read in time for both. FALSE lets the page go.
                if (filled_) sheet_.logic().readPage(*this);
                SetWindowLongPtrW(hwnd_, DWLP_MSGRESULT, FALSE);
                return TRUE;
            }
            if (n->code == PSN_APPLY && number_ == options::serversPageNo && filled_) {
                // A manual address too long for its field is refused aloud.
                for (auto [id, name] : {std::pair<int, const char*>{options::addressA, "Manual A"},
                                        {options::addressB, "Manual B"}}) {
                    const std::string question = options::addressTooLongQuestion(name, text(id));
                    if (question.empty()) continue;
                    // The first answer brings the user back to the field and keeps the sheet open.
                    // With any other answer the text stays and the next address is looked at, so
                    // two long addresses can lead to two questions.
                    if (sheet_.askUser(question, options::addressTooLongShorten, options::addressTooLongKeep) !=
                        idPromptFirst)
                        continue;
                    PropSheet_SetCurSel(sheet_.hwnd(), nullptr, options::serversPageNo);
                    SetFocus(item(id));
                    SetWindowLongPtrW(hwnd_, DWLP_MSGRESULT, PSNRET_INVALID_NOCHANGEPAGE);
                    return TRUE;
                }
            }
            return FALSE;
        }
        case WM_COMMAND:
            // Setting a text or a check from the program can raise the same notifications as the
            // user, so they are ignored until the page is filled.
            if (!filled_ || filling_) return FALSE;
            if (HIWORD(wp) == BN_CLICKED) {
                sheet_.logic().onPageCommand(*this, LOWORD(wp));
                return TRUE;
            }
            if (HIWORD(wp) == EN_CHANGE && (LOWORD(wp) == options::addressA || LOWORD(wp) == options::addressB)) {
                setInvalid(LOWORD(wp), !options::acceptableManualAddress(text(LOWORD(wp))));
                return TRUE;
            }
            return FALSE;
        case WM_CTLCOLOREDIT: {
            int id = GetDlgCtrlID(reinterpret_cast<HWND>(lp));
            // Only marked edits get the red text; for the others FALSE leaves the default colours.
            // The brush returned belongs to the system and is not to be deleted.
            if (!invalid_.count(id)) return FALSE;
            SetTextColor(reinterpret_cast<HDC>(wp), RGB(200, 0, 0));
            SetBkColor(reinterpret_cast<HDC>(wp), GetSysColor(COLOR_WINDOW));
            return reinterpret_cast<INT_PTR>(GetSysColorBrush(COLOR_WINDOW));
        }
        case WM_TIMER:
            if (wp != serviceTimer) return FALSE;
            // A window timer repeats until it is killed, so this makes each start lead to one
            // call.
            KillTimer(hwnd_, serviceTimer);
            sheet_.logic().onServiceTimer(*this);
            return TRUE;
        case serviceDoneMessage:
            sheet_.logic().serviceActionEnded(*this);
            return TRUE;
        default:
            return FALSE;
    }
}

void Page::setChecked(int id, bool on) {
    HWND c = item(id);
    if (!c) return;
    // A radio button is only ever turned on; its group turns the others off.
    if ((GetWindowLongW(c, GWL_STYLE) & BS_TYPEMASK) == BS_AUTORADIOBUTTON) {
        if (!on) return;
        // BM_SETCHECK changes only the button it is sent to, so the rest of the group is cleared
        // by hand. The walk wraps round: for the group A, B, C, turning on B visits C, then A, and
        // stops on reaching B.
        for (HWND other = c;;) {
            other = GetNextDlgGroupItem(hwnd_, other, FALSE);
            if (!other || other == c) break;
            if ((GetWindowLongW(other, GWL_STYLE) & BS_TYPEMASK) == BS_AUTORADIOBUTTON)
                SendMessageW(other, BM_SETCHECK, BST_UNCHECKED, 0);
        }
    }
    SendMessageW(c, BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED, 0);
}

void Page::setInvalid(int id, bool invalid) {
    // No change means no repaint, which spares the field a flicker at each keystroke.
    if (invalid == static_cast<bool>(invalid_.count(id))) return;
    if (invalid) invalid_.insert(id);
    else invalid_.erase(id);
    // The repaint makes the edit ask for its colours again through WM_CTLCOLOREDIT.
    InvalidateRect(item(id), nullptr, TRUE);
}

// Joins the day shown in the picker with the time of day kept by setDate(): a kept 5 March 14:30
// and a picked 9 March give 9 March 14:30. If the picker has no valid date, the kept value comes
// back whole.
SystemTime Page::date(int id) const {
    SystemTime st = kept_[id == options::rangeHighPicker ? 1 : 0];
    SYSTEMTIME picked{};
    if (SendMessageW(item(id), DTM_GETSYSTEMTIME, 0, reinterpret_cast<LPARAM>(&picked)) != GDT_VALID) return st;
    st.year = picked.wYear;
    st.month = picked.wMonth;
    st.dayOfWeek = picked.wDayOfWeek;
    st.day = picked.wDay;
    return st;
}

void Page::setDate(int id, const SystemTime& st) {
    // Stored before the range test, so the time of day is remembered even when the picker is not
    // given the date.
    kept_[id == options::rangeHighPicker ? 1 : 0] = st;
    // The picker takes a date it can show; any other stays as it is.
    if (st.month < 1 || st.month > 12 || st.day < 1 || st.day > 31 || st.year < 1601) return;
    SYSTEMTIME s{st.year, st.month, st.dayOfWeek, st.day, st.hour, st.minute, st.second, st.milliseconds};
    SendMessageW(item(id), DTM_SETSYSTEMTIME, GDT_VALID, reinterpret_cast<LPARAM>(&s));
}

void Page::setText(int id, const std::string& text) {
    HWND c = item(id);
    if (!c) return;
    SetWindowTextW(c, windowText(text).c_str());
}

// Makes all pages first and their records afterwards, in page order, which is also the order of
// the tabs. A template that is not found gives -1 and no sheet is shown.
int Sheet::run() {
    std::vector<PROPSHEETPAGEW> records;
    for (int n = 0; n < options::pageCount; ++n) {
        const TemplateSpec* t = findTemplate(pageTemplateNames[n]);
        if (!t) return -1;
        pages_.push_back(std::make_unique<Page>(*this, n, *t));
    }
    for (auto& p : pages_) records.push_back(p->record());
    std::wstring caption = pendulark::win32::widen("Pendulark 1.4");
    PROPSHEETHEADERW h{};
    h.dwSize = sizeof h;
    h.dwFlags = PSH_PROPSHEETPAGE | PSH_NOAPPLYNOW | PSH_NOCONTEXTHELP;
    h.hwndParent = env_.owner;
    h.hInstance = GetModuleHandleW(nullptr);
    h.pszCaption = caption.c_str();
    h.nPages = static_cast<UINT>(records.size());
    h.nStartPage = 0;
    h.ppsp = records.data();
    // Runs the sheet's own message loop until it is closed; records, caption and pages have to
    // live that long.
    INT_PTR result = PropertySheetW(&h);
    scan_.reset();  // closing the sheet closes its scan window
    return static_cast<int>(result);
}

}  // namespace

// Returns false, with nothing changed, when the claim is refused.
bool runOptions(Engine& e, const OptionsEnv& env) {
    if (!claimDialog(e, Dialog::options)) return false;
    {
        // The block ends the sheet, its pages and its scan window before the settings are saved
        // and the claim is given back.
        Sheet sheet(e, env);
        // The result is not used: what follows happens however the sheet was closed.
        sheet.run();
    }
    if (env.owner)
        SetWindowPos(env.owner, sget(e.settings.onTop) == 1 ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                     SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    saveSettings(e);
    releaseDialog(e, Dialog::options);
    return true;
}

}  // namespace pendulark::ui::win32
