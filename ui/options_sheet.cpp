#include "ui/options_sheet.h"

#include <gtk/gtk.h>
#include <wx/arrstr.h>
#include <wx/bookctrl.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/datectrl.h>
#include <wx/radiobut.h>
#include <wx/spinbutt.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/dcclient.h>
#include <wx/settings.h>
#include <wx/textctrl.h>

#include "config/settings.h"
#include "engine/engine.h"
#include "sync/autotimer.h"
#include "sync/scan.h"
#include "ui/access_keys.h"
#include "ui/icons.h"
#include "ui/mainwindow.h"
#include "ui/prompt.h"
#include "ui/scan_window.h"
#include "ui/spawn.h"
#include "config/slots.h"

namespace pendulark::ui {

namespace {

const int pageTitleSlots[options::pageCount] = {slot::servers, slot::autoWord, slot::system, slot::misc};

OptionsSheet* runningSheet = nullptr;  // UI thread only

// The up-down of a number edit: two arrows in a narrow box, as the toolkit's own
// spin control does not fit beside a two-digit edit.
class UpDown : public wxControl {
public:
    // It follows its edit: a greyed edit is not stepped (the up-down itself stays enabled).
    UpDown(wxWindow* parent, int id, const wxRect& r, wxWindow* edit, std::function<void(int)> step)
        : wxControl(parent, id, r.GetPosition(), r.GetSize(), wxBORDER_NONE), edit_(edit), step_(std::move(step)) {
        SetBackgroundStyle(wxBG_STYLE_PAINT);
        Bind(wxEVT_PAINT, [this](wxPaintEvent&) { paint(); });
        Bind(wxEVT_LEFT_DOWN, [this](wxMouseEvent& ev) {
            if (active() && step_) step_(ev.GetY() < GetClientSize().y / 2 ? +1 : -1);
        });
        Bind(wxEVT_LEFT_DCLICK, [this](wxMouseEvent& ev) {
            if (active() && step_) step_(ev.GetY() < GetClientSize().y / 2 ? +1 : -1);
        });
    }
    bool AcceptsFocus() const override { return false; }
    bool active() const { return IsEnabled() && (!edit_ || edit_->IsEnabled()); }

private:
    void paint() {
        wxPaintDC dc(this);
        wxSize sz = GetClientSize();
        dc.SetBackground(wxBrush(GetParent()->GetBackgroundColour()));
        dc.Clear();
        wxColour edge = wxSystemSettings::GetColour(wxSYS_COLOUR_BTNSHADOW);
        wxColour arrow = active() ? wxSystemSettings::GetColour(wxSYS_COLOUR_BTNTEXT)
                                     : wxSystemSettings::GetColour(wxSYS_COLOUR_GRAYTEXT);
        dc.SetPen(wxPen(edge));
        dc.SetBrush(wxBrush(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE)));
        dc.DrawRoundedRectangle(0, 0, sz.x, sz.y, 3);
        dc.DrawLine(1, sz.y / 2, sz.x - 1, sz.y / 2);
        dc.SetPen(wxPen(arrow));
        dc.SetBrush(wxBrush(arrow));
        int cx = sz.x / 2, half = std::max(2, std::min(sz.x / 4, sz.y / 6));
        int upY = sz.y / 4, downY = sz.y * 3 / 4;
        wxPoint up[3] = {{cx - half, upY + half / 2}, {cx + half, upY + half / 2}, {cx, upY - half / 2 - 1}};
        wxPoint down[3] = {{cx - half, downY - half / 2}, {cx + half, downY - half / 2}, {cx, downY + half / 2 + 1}};
        dc.DrawPolygon(3, up);
        dc.DrawPolygon(3, down);
    }
    wxWindow* edit_;
    std::function<void(int)> step_;
};

// A drop-down shown as a menu looks every row up among all of its items each time
// it measures one, so the server list, which may be long, takes the square of its
// length to fill and to measure. Shown as a list it takes time in proportion.
void dropDownAsList(wxWindow* w) {
    auto* widget = static_cast<GtkWidget*>(w->GetHandle());
    if (!widget || !GTK_IS_COMBO_BOX(widget)) return;
    static GtkCssProvider* css = [] {
        GtkCssProvider* p = gtk_css_provider_new();
        gtk_css_provider_load_from_data(p, "* { -GtkComboBox-appears-as-list: true; }", -1, nullptr);
        return p;
    }();
    gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_signal_emit_by_name(widget, "style-updated");  // now, before it is filled
    // Its size is the template's: the rows need not all be measured for it.
    GtkWidget* shown = gtk_bin_get_child(GTK_BIN(widget));
    if (shown && GTK_IS_CELL_VIEW(shown)) gtk_cell_view_set_fit_model(GTK_CELL_VIEW(shown), FALSE);
}

std::string fromWx(const wxString& s) {
    wxScopedCharBuffer b = s.utf8_str();
    return std::string(b.data(), b.length());
}

}  // namespace


// --- one page ---------------------------------------------------------------------------

OptionsPageWindow::OptionsPageWindow(OptionsSheet& sheet, wxWindow* parent, int number)
    : wxPanel(parent, wxID_ANY), sheet_(sheet), number_(number), serviceTimer_(this, serviceTimerId) {
    const TemplateSpec& t = optionsPageTemplate(number);
    SetMinSize(templateSize(this, t));
    built_ = buildTemplate(this, t, nullptr, wxBitmap());
    // The captions now, so that the sheet opens as large as its pages need.
    filling_ = true;
    applyCaptionTable(sheet_.engine(), *this, options::captionTable);
    filling_ = false;
    // The labels that name a control of their own.
    const int labels[][2] = {{options::protocolLabel, options::protocolBox},
                             {options::rangeLowLabel, options::rangeLowPicker},
                             {options::rangeHighLabel, options::rangeHighPicker},
                             {options::desktopStartLabel, options::desktopStartBox},
                             {options::programStartLabel, options::programStartBox}};
    for (const auto& pair : labels) labelFor(built_.at(pair[0]), built_.at(pair[1]));
    // The manual addresses take names too. Nothing typed is cut: a name longer than
    // the field's 31 characters shows red, and OK asks about it.
    for (int id : {options::addressA, options::addressB})
        if (auto* edit = dynamic_cast<wxTextCtrl*>(built_.at(id))) {
            edit->SetValidator(wxDefaultValidator);
            edit->SetMaxLength(0);
            edit->Bind(wxEVT_TEXT, [this, id](wxCommandEvent&) {
                setInvalid(id, !options::acceptableManualAddress(text(id)));
            });
        }
    // Up to 99: two digits.
    for (size_t i = 0; i < t.count; ++i)
        if (t.controls[i].kind == Kind::numberEdit)
            if (auto* edit = dynamic_cast<wxTextCtrl*>(built_.at(t.controls[i].id))) edit->SetMaxLength(2);
    attachUpDowns();
    if (wxWindow* servers = built_.at(options::serverBox)) dropDownAsList(servers);
    refit();
    // Group boxes are drawn behind the controls they frame.
    for (size_t i = 0; i < t.count; ++i)
        if (t.controls[i].kind == Kind::groupBox)
            if (wxWindow* w = built_.at(t.controls[i].id)) w->Lower();
    auto command = [this](wxCommandEvent& ev) {
        if (!filled_) return;
        int id = ev.GetId();
        // The prompt's loop runs from the event queue, not inside the click's delivery.
        if ((id & 0xFFFF) == options::defaultsButton) {
            CallAfter([this, id] { sheet_.logic().onPageCommand(*this, id); });
            return;
        }
        sheet_.logic().onPageCommand(*this, id);
    };
    Bind(wxEVT_CHECKBOX, command);
    Bind(wxEVT_RADIOBUTTON, command);
    Bind(wxEVT_BUTTON, command);
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
        serviceTimer_.Stop();
        sheet_.logic().onServiceTimer(*this);
    }, serviceTimerId);
}

// Every up-down belongs to the edit just before it in the template and sits inside
// that edit's right edge; it steps the edit's number from 0 to 99.
void OptionsPageWindow::attachUpDowns() {
    const TemplateSpec& t = optionsPageTemplate(number_);
    for (size_t i = 1; i < t.count; ++i) {
        if (t.controls[i].kind != Kind::upDown || t.controls[i - 1].kind != Kind::numberEdit) continue;
        int spinId = t.controls[i].id, editId = t.controls[i - 1].id;
        wxWindow* edit = built_.at(editId);
        if (!edit) continue;
        if (wxWindow* old = built_.at(spinId)) old->Destroy();
        spinEdit_[spinId] = editId;
        auto* updown = new UpDown(this, spinId, edit->GetRect(), edit,
                                  [this, spinId, editId](int delta) { onSpin(spinId, editId, delta); });
        const ControlSpec& spec = t.controls[i];
        if (spec.accessibleName) setAccessibleName(updown, spec.accessibleName);
        built_.controls[spinId] = updown;
        built_.placed[i] = updown;
        // The arrow keys in the edit step it as the up-down does.
        edit->Bind(wxEVT_KEY_DOWN, [this, spinId, editId](wxKeyEvent& ev) {
            if (ev.GetKeyCode() == WXK_UP) onSpin(spinId, editId, +1);
            else if (ev.GetKeyCode() == WXK_DOWN) onSpin(spinId, editId, -1);
            else ev.Skip();
        });
    }
}

// Each up-down sits inside the right edge of its edit, wherever the fit put the edit.
void OptionsPageWindow::placeUpDowns() {
    int w = std::max(14, ConvertDialogToPixels(wxSize(9, 0)).x);
    for (const auto& [spinId, editId] : spinEdit_) {
        wxWindow* edit = built_.at(editId);
        wxWindow* updown = built_.at(spinId);
        if (!edit || !updown) continue;
        wxRect r = edit->GetRect();
        updown->SetSize(r.x + r.width - w, r.y + 1, w, r.height - 2);
        edit->SetSize(r.x, r.y, r.width - w - 1, r.height);
    }
}

void OptionsPageWindow::refit() {
    wxSize need = fitTemplate(this, optionsPageTemplate(number_), built_);
    placeUpDowns();
    wxSize has = GetMinSize();
    if (need.x <= has.x && need.y <= has.y) return;
    SetMinSize(wxSize(std::max(need.x, has.x), std::max(need.y, has.y)));
    sheet_.pageGrew();
}

void OptionsPageWindow::onSpin(int, int editId, int delta) {
    bool ok = false;
    std::string t = text(editId);
    long v = 0;
    ok = !t.empty() && wxString(t).ToLong(&v);
    if (!ok) v = 0;
    v = std::clamp<long>(v + delta, 0, 99);
    setText(editId, std::to_string(v));
}

void OptionsPageWindow::fillOnce() {
    if (filled_) return;
    filled_ = true;
    filling_ = true;
    sheet_.logic().fillPage(*this);
    filling_ = false;
    giveKeys();
    refit();
}

void OptionsPageWindow::giveKeys() {
    std::vector<wxWindow*> controls;
    const TemplateSpec& t = optionsPageTemplate(number_);
    for (size_t i = 0; i < t.count; ++i)
        if (wxWindow* w = built_.at(t.controls[i].id))
            if (dynamic_cast<wxButton*>(w) || dynamic_cast<wxCheckBox*>(w) || dynamic_cast<wxRadioButton*>(w))
                controls.push_back(w);
    // The sheet's own buttons keep theirs; the keys are the page's and theirs.
    giveAccessKeys(controls, {sheet_.FindWindow(wxID_OK), sheet_.FindWindow(wxID_CANCEL)});
}

void OptionsPageWindow::setText(int id, const std::string& text) {
    wxWindow* w = built_.at(id);
    if (!w) return;
    if (auto* edit = dynamic_cast<wxTextCtrl*>(w)) {
        edit->ChangeValue(toWx(text));
    } else if (auto* box = dynamic_cast<wxStaticBox*>(w)) {
        box->SetLabel(toWx(text));
    } else if (auto* label = dynamic_cast<wxStaticText*>(w)) {
        label->SetLabel(toWx(text));
    } else if (auto* button = dynamic_cast<wxButton*>(w)) {
        button->SetLabel(toWx(text));
    } else {
        w->SetLabel(toWx(text));
    }
    // A slot text may end in the blank that runs it into the next; a screen reader
    // reads the words alone.
    const size_t first = text.find_first_not_of(' '), last = text.find_last_not_of(' ');
    if ((dynamic_cast<wxCheckBox*>(w) || dynamic_cast<wxRadioButton*>(w) || dynamic_cast<wxButton*>(w)) &&
        first != std::string::npos && (first > 0 || last + 1 < text.size()))
        setAccessibleName(w, text.substr(first, last - first + 1));
    if (!filling_ && (dynamic_cast<wxCheckBox*>(w) || dynamic_cast<wxRadioButton*>(w) || dynamic_cast<wxButton*>(w)))
        giveKeys();  // the new caption came without its key
    if (!filling_ && outgrown(optionsPageTemplate(number_), built_)) refit();
}

void OptionsPageWindow::setTooltip(int id, const std::string& text) {
    if (wxWindow* w = built_.at(id)) w->SetToolTip(toWx(text));
}

void OptionsPageWindow::clearList(int id) { clearChoice(built_.at(id)); }

void OptionsPageWindow::insertListItem(int id, int pos, const std::string& text) { insertListItems(id, pos, {text}); }

void OptionsPageWindow::insertListItems(int id, int pos, const std::vector<std::string>& items) {
    if (insertChoiceItems(built_.at(id), pos, items) && !filling_ && outgrown(optionsPageTemplate(number_), built_))
        refit();  // once for them all
}

void OptionsPageWindow::selectListItem(int id, int pos) { selectChoice(built_.at(id), pos); }

std::string OptionsPageWindow::text(int id) const {
    if (auto* edit = dynamic_cast<wxTextCtrl*>(built_.at(id))) return fromWx(edit->GetValue());
    if (wxWindow* w = built_.at(id)) return fromWx(w->GetLabel());
    return std::string();
}

bool OptionsPageWindow::checked(int id) const { return isChecked(built_.at(id)); }

void OptionsPageWindow::setChecked(int id, bool on) { setCheckedState(built_.at(id), on); }

int OptionsPageWindow::selection(int id) const { return choiceSelection(built_.at(id)); }

void OptionsPageWindow::enable(int id, bool on) {
    if (wxWindow* w = built_.at(id)) w->Enable(on);
    for (const auto& [spinId, editId] : spinEdit_)
        if (editId == id)
            if (wxWindow* updown = built_.at(spinId)) updown->Refresh();
}

void OptionsPageWindow::setLockMark(int id, bool on) {
    auto* b = dynamic_cast<wxButton*>(built_.at(id));
    if (!b) return;
    if (on) {
        b->SetBitmap(lockBundle(b->GetClientSize().y * 9 / 16), wxLEFT);
        b->SetBitmapMargins(2, 0);
    } else {
        b->SetBitmap(wxNullBitmap);
    }
    if (!filling_ && outgrown(optionsPageTemplate(number_), built_)) refit();
}

void OptionsPageWindow::setInvalid(int id, bool invalid) {
    wxWindow* w = built_.at(id);
    if (!w) return;
    w->SetForegroundColour(invalid ? wxColour(200, 0, 0) : wxNullColour);
    w->Refresh();
}

SystemTime OptionsPageWindow::date(int id) const {
    auto* p = dynamic_cast<wxDatePickerCtrl*>(built_.at(id));
    SystemTime st{};
    auto kept = pickerTimes_.find(id);
    if (kept != pickerTimes_.end()) st = kept->second;
    if (!p) return st;
    wxDateTime d = p->GetValue();
    if (!d.IsValid()) return st;
    st.year = static_cast<uint16_t>(d.GetYear());
    st.month = static_cast<uint16_t>(d.GetMonth() + 1);
    st.day = static_cast<uint16_t>(d.GetDay());
    st.dayOfWeek = static_cast<uint16_t>(d.GetWeekDay());
    return st;
}

void OptionsPageWindow::setDate(int id, const SystemTime& st) {
    auto* p = dynamic_cast<wxDatePickerCtrl*>(built_.at(id));
    if (!p) return;
    pickerTimes_[id] = st;
    if (st.month < 1 || st.month > 12 || st.day < 1 || st.day > 31 || st.year < 1601) return;
    wxDateTime d;
    d.Set(static_cast<wxDateTime::wxDateTime_t>(st.day), static_cast<wxDateTime::Month>(st.month - 1),
          static_cast<int>(st.year));
    if (d.IsValid()) p->SetValue(d);
}

void OptionsPageWindow::startServiceTimer() { serviceTimer_.StartOnce(1000); }

// --- the sheet ----------------------------------------------------------------------------

OptionsSheet::OptionsSheet(Engine& e, OptionsEnv env)
    : e_(e), env_(std::move(env)), logic_(e, *this) {
    // No icon, OK and Cancel only; the first page every time.
    Create(env_.owner, wxID_ANY, programTitle, wxDefaultPosition, wxDefaultSize,
           wxDEFAULT_DIALOG_STYLE);
    CreateButtons(wxOK | wxCANCEL);
    wxBookCtrlBase* book = GetBookCtrl();
    for (int n = 0; n < options::pageCount; ++n) {
        pages_[n] = new OptionsPageWindow(*this, book, n);
        book->AddPage(pages_[n], toWx(e_.text(pageTitleSlots[n])), n == 0);
    }
    LayoutDialog();
    laidOut_ = true;
    book->Bind(wxEVT_BOOKCTRL_PAGE_CHANGING, [this](wxBookCtrlEvent& ev) {
        if (ev.GetOldSelection() >= 0) leavePage(ev.GetOldSelection());
        ev.Skip();
    });
    book->Bind(wxEVT_BOOKCTRL_PAGE_CHANGED, [this](wxBookCtrlEvent& ev) {
        if (ev.GetSelection() >= 0) showPage(ev.GetSelection());
        ev.Skip();
    });
    // OK reads back the page in front; a validator never gets to refuse it.
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { ok(); }, wxID_OK);
    showPage(0);
    // Once shown (the toolkit focuses the first control then): keyboard focus starts
    // on the server source in use, where Space changes nothing.
    CallAfter([this] {
        OptionsPageWindow* servers = pages_[options::serversPageNo];
        for (int id : {options::useList, options::manualA, options::manualB})
            if (auto* r = dynamic_cast<wxRadioButton*>(servers->control(id)); r && r->GetValue()) r->SetFocus();
    });
}

OptionsSheet::~OptionsSheet() {
    if (scan_) scan_->Destroy();
    // The pages go with the sheet, and a screen reader then asks each going page for
    // its tab, which the toolkit no longer finds and complains about. Without tabs
    // it is not asked.
    auto* book = static_cast<GtkWidget*>(GetBookCtrl() ? GetBookCtrl()->GetHandle() : nullptr);
    if (book && GTK_IS_NOTEBOOK(book)) gtk_notebook_set_show_tabs(GTK_NOTEBOOK(book), FALSE);
}

void OptionsSheet::pageGrew() {
    if (!laidOut_) return;  // the first layout takes every page's size
    GetBookCtrl()->InvalidateBestSize();
    InvalidateBestSize();
    wxSize now = GetSize();
    Fit();
    wxSize fitted = GetSize();
    SetSize(std::max(now.x, fitted.x), std::max(now.y, fitted.y));
}

void OptionsSheet::leavePage(int number) {
    if (number < 0 || number >= options::pageCount || !pages_[number]->filled()) return;
    logic_.readPage(*pages_[number]);
}

void OptionsSheet::showPage(int number) {
    if (number < 0 || number >= options::pageCount) return;
    pages_[number]->fillOnce();
}

void OptionsSheet::ok() {
    // A manual address too long for its field is refused aloud, on whichever page.
    OptionsPageWindow* servers = pages_[options::serversPageNo];
    if (servers->filled())
        for (auto [id, name] : {std::pair<int, const char*>{options::addressA, "Manual A"}, {options::addressB, "Manual B"}}) {
            const std::string question = options::addressTooLongQuestion(name, servers->text(id));
            if (question.empty()) continue;
            if (askUser(question, options::addressTooLongShorten, options::addressTooLongKeep) != idPromptFirst) continue;
            GetBookCtrl()->SetSelection(options::serversPageNo);
            if (wxWindow* box = servers->control(id)) box->SetFocus();
            return;
        }
    leavePage(GetBookCtrl()->GetSelection());
    EndModal(wxID_OK);
}

int OptionsSheet::run() {
    claimDialog(e_, Dialog::options);
    OptionsSheet* outer = runningSheet;
    runningSheet = this;
    int result = ShowModal();
    runningSheet = outer;
    // Closing the sheet closes its scan window the same way as its close box does.
    if (scan_) scan_->Close(true);
    if (auto* top = env_.owner ? wxGetTopLevelParent(env_.owner) : nullptr) {
        long style = top->GetWindowStyleFlag();
        top->SetWindowStyleFlag(sget(e_.settings.onTop) == 1 ? style | wxSTAY_ON_TOP : style & ~wxSTAY_ON_TOP);
    }
    saveSettings(e_);
    releaseDialog(e_, Dialog::options);
    return result;
}

void OptionsSheet::armAutoTimer() {
    if (env_.timers) pendulark::armAutoTimer(e_, *env_.timers);
}

void OptionsSheet::killAutoTimer() {
    if (env_.timers) env_.timers->killAutoTimer();
}

void OptionsSheet::clearAutoSyncBase() { restartAutoSyncInterval(e_); }

void OptionsSheet::clearAutoCheckBase() { restartAutoCheckInterval(e_); }

void OptionsSheet::openDocument(const std::string& path) { watchChild(e_.platform->openWithDesktop(path), nullptr); }

void OptionsSheet::openHelp() {
    if (env_.openHelp) env_.openHelp();
    else watchChild(e_.platform->openWithDesktop(Platform::joinPath(e_.programDir, "ReadMe.htm")), nullptr);
}

int OptionsSheet::askUser(const std::string& message, const std::string& first, const std::string& second) {
    if (env_.ask) return env_.ask(message, first, second);
    // The main window owns the prompt, also when the sheet asks.
    return ui::askUser(env_.owner ? env_.owner : this, message, first, second);
}

void OptionsSheet::openScan() {
    if (scan_ || scanOpen(e_)) return;
    scan_ = new ScanWindow(e_, this, env_.scanTicksByHand);
}

void OptionsSheet::serviceActionDone() {
    // On the thread of the action: the rest happens on the UI thread.
    CallAfter([this] { logic_.serviceActionEnded(*pages_[options::systemPageNo]); });
}

bool endOpenDialogs() {
    bool open = false;
    if (wxDialog* prompt = openPrompt()) {
        if (prompt->IsModal()) prompt->EndModal(idPromptSecond);
        open = true;
    }
    if (runningSheet) {
        if (runningSheet->IsModal()) runningSheet->EndModal(wxID_CANCEL);
        open = true;
    }
    return open;
}

void openOptions(Engine& e, OptionsEnv env) {
    if (dialogOpen(e, Dialog::options)) return;
    OptionsSheet sheet(e, std::move(env));
    sheet.run();
}

}  // namespace pendulark::ui
