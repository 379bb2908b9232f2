// Dialog templates in memory: the template tables turned into the dialog manager's
// own extended template, in dialog units, so that the system places and scales the
// controls as it does for any dialog resource.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include <windows.h>

#include "ui/template.h"

namespace pendulark::ui::win32 {

// The program's icon resource.
inline constexpr int iconResource = 500;

struct DialogFrame {
    std::wstring caption;
    std::wstring className;  // empty: the dialog manager's own class
    DWORD style = 0;         // besides DS_SETFONT, which is always set
    DWORD exStyle = 0;
};

using CaptionFn = std::function<std::string(int slot)>;

// The window class and styles a control of this kind is created with.
struct ControlClass {
    const wchar_t* className;
    DWORD style;    // WS_CHILD and WS_VISIBLE included
    DWORD exStyle;
};
ControlClass controlClass(const ControlSpec& c);

// A template aligned as the dialog manager wants it (DWORD per item).
class DialogTemplate {
public:
    DialogTemplate(const TemplateSpec& t, const DialogFrame& frame, const CaptionFn& caption);
    const DLGTEMPLATE* get() const { return reinterpret_cast<const DLGTEMPLATE*>(words_.data()); }
    size_t bytes() const { return words_.size() * sizeof(WORD); }

private:
    void word(WORD w) { words_.push_back(w); }
    void dword(DWORD d);
    void text(const std::wstring& s);
    void alignDword();
    std::vector<WORD> words_;
};

}  // namespace pendulark::ui::win32
