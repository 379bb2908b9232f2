// A modal dialog built from a template, as the shared dialog logic sees it
// (ui/core/template_host.h): its controls by number. The About and time-zone
// dialogs run on it.
#pragma once
#include <functional>
#include <string>

#include <windows.h>

#include "ui/core/template.h"
#include "ui/core/template_host.h"
#include "ui/win32/controls.h"
#include "ui/win32/fit.h"

namespace pendulark {
struct Engine;
}

namespace pendulark::ui::win32 {

class TemplateDialog : public TemplateHost {
public:
    TemplateDialog(const TemplateSpec& t, const std::string& caption);

    // What the dialog does, set before run().
    std::function<void()> onInit;
    std::function<void(int id, int code)> onCommand;  // every command but the cancel of Escape

    // Runs the dialog modally, owned by owner; the result given to endDialog.
    int run(HWND owner);
    HWND hwnd() const { return hwnd_; }
    // Grows the dialog to its texts (once they are in).
    void fitToTexts() { fit_.refit(); }

    // TemplateHost
    bool has(int id) const override { return item(id) != nullptr; }
    std::string text(int id) const override { return controlText(hwnd_, id); }
    bool checked(int id) const override { return IsDlgButtonChecked(hwnd_, id) == BST_CHECKED; }
    void setChecked(int id, bool on) override { CheckDlgButton(hwnd_, id, on ? BST_CHECKED : BST_UNCHECKED); }
    int selection(int id) const override { return comboSelection(item(id)); }
    void enable(int id, bool on) override { EnableWindow(item(id), on); }
    void endDialog(int result) override;
    // ControlHost
    void setText(int id, const std::string& text) override;
    void setTooltip(int id, const std::string& text) override { tips_.set(item(id), text); }
    void clearList(int id) override;
    void insertListItem(int id, int pos, const std::string& text) override { insertComboItem(item(id), pos, text); }
    void selectListItem(int id, int pos) override;

private:
    static INT_PTR CALLBACK proc(HWND h, UINT msg, WPARAM wp, LPARAM lp);
    HWND item(int id) const { return hwnd_ ? GetDlgItem(hwnd_, id) : nullptr; }

    const TemplateSpec& t_;
    std::wstring caption_;
    HWND hwnd_ = nullptr;
    Tooltips tips_;
    WindowFit fit_;
};

// The About dialog (false while one is open) and the time-zone dialog, owned by owner.
bool runAbout(Engine& e, HWND owner);
void runTimeZone(Engine& e, HWND owner, const std::function<void()>& openHelp);

}  // namespace pendulark::ui::win32
