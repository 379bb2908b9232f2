/*
 * Turns a template table into the dialog manager's extended template, held as a vector of WORDs.
 * The constructor writes the header, the font and then one aligned record per control, with
 * controlClass choosing its window class and styles. The dialog manager reads the fields purely by
 * position, so their order and widths must not change.
 */
#include "ui/win32/dialog_template.h"

#include <windows.h>
#include <commctrl.h>

#include "platform/win32/wide.h"

namespace pendulark::ui::win32 {

namespace {
// The dialog font. Its size fixes what a dialog unit is.
constexpr wchar_t fontName[] = L"MS Sans Serif";
// Changing the size or the font rescales every dialog, since positions and sizes are in dialog
// units.
constexpr WORD fontPoints = 8;

DWORD textAlign(uint32_t style) {
    // Right wins when both alignment flags are set.
    if (style & styleRight) return SS_RIGHT;
    if (style & styleCentre) return SS_CENTER;
    return SS_LEFT;
}

std::wstring captionOf(const ControlSpec& c, const CaptionFn& caption) {
    if (c.captionSlot == noSlot || !caption) return {};
    return pendulark::win32::widen(caption(c.captionSlot));
}
}  // namespace

ControlClass controlClass(const ControlSpec& c) {
    DWORD base = WS_CHILD;
    if (!(c.style & styleHidden)) base |= WS_VISIBLE;
    if (c.style & styleDisabled) base |= WS_DISABLED;
    // Every control but a radio button after the first of its group starts a group,
    // so the arrow keys stay inside a group of radio buttons.
    if (c.kind != Kind::radioButton || (c.style & styleGroup)) base |= WS_GROUP;
    const DWORD tab = base | WS_TABSTOP;
    switch (c.kind) {
        case Kind::pushButton: return {L"Button", tab | BS_PUSHBUTTON, 0};
        case Kind::defaultButton: return {L"Button", tab | BS_DEFPUSHBUTTON, 0};
        // Labels and status texts come from Strings.txt: an "&" there is a character.
        case Kind::staticText: return {L"Static", base | textAlign(c.style) | SS_NOPREFIX, 0};
        case Kind::sunkenText: return {L"Static", base | textAlign(c.style) | SS_NOPREFIX, WS_EX_STATICEDGE};
        case Kind::staticIcon: return {L"Static", base | SS_ICON, 0};
        case Kind::checkBox: return {L"Button", tab | BS_AUTOCHECKBOX, 0};
        case Kind::radioButton:
            // Only the radio button that starts a group is a tab stop here; the arrow keys reach
            // the others.
            return {L"Button", ((c.style & styleGroup) ? tab : base) | BS_AUTORADIOBUTTON, 0};
        case Kind::choice: return {WC_COMBOBOXW, tab | CBS_DROPDOWNLIST | WS_VSCROLL, 0};
        case Kind::numberEdit: return {WC_EDITW, tab | ES_NUMBER | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE};
        // UDS_AUTOBUDDY pairs it with the control created just before it, so its entry must
        // directly follow its number field in the table. It starts no group and is no tab stop.
        case Kind::upDown:
            return {UPDOWN_CLASSW, (base & ~WS_GROUP) | UDS_ALIGNRIGHT | UDS_AUTOBUDDY | UDS_SETBUDDYINT |
                                       UDS_ARROWKEYS | UDS_NOTHOUSANDS,
                    0};
        case Kind::ipAddress: return {WC_IPADDRESSW, tab, 0};
        case Kind::datePicker: return {DATETIMEPICK_CLASSW, tab | DTS_SHORTDATEFORMAT, 0};
        case Kind::groupBox: return {L"Button", base | BS_GROUPBOX, 0};
        case Kind::listView:
            return {WC_LISTVIEWW, tab | LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS, WS_EX_CLIENTEDGE};
        case Kind::edit: {
            DWORD s = tab | ES_AUTOHSCROLL;
            // Without ES_AUTOHSCROLL the lines wrap at the edge of a multiline field.
            if (c.style & styleMultiline) s = (s & ~ES_AUTOHSCROLL) | ES_MULTILINE | ES_AUTOVSCROLL | WS_VSCROLL;
            if (c.style & styleReadOnly) s |= ES_READONLY;
            return {WC_EDITW, s, WS_EX_CLIENTEDGE};
        }
    }
    // Reached only by a kind the switch does not name.
    return {L"Static", base, 0};
}

void DialogTemplate::dword(DWORD d) {
    // Low word first, as a DWORD lies in memory on Windows.
    word(LOWORD(d));
    word(HIWORD(d));
}

void DialogTemplate::text(const std::wstring& s) {
    for (wchar_t ch : s) word(static_cast<WORD>(ch));
    // The terminator is written for an empty text too, and that single zero word is how the
    // template says "no class name" or "no title".
    word(0);
}

void DialogTemplate::alignDword() {
    // The vector counts WORDs, so an odd size is off a DWORD boundary: 27 words are padded to 28.
    if (words_.size() % 2) word(0);
}

DialogTemplate::DialogTemplate(const TemplateSpec& t, const DialogFrame& frame, const CaptionFn& caption) {
    word(1);       // version
    word(0xFFFF);  // the extended template
    dword(0);      // help id
    dword(frame.exStyle);
    // The flag announces the font fields written below; without it they would be read as the first
    // control.
    dword(frame.style | DS_SETFONT);
    word(static_cast<WORD>(t.count));
    // Position 0, 0; the size follows.
    word(0);
    word(0);
    word(static_cast<WORD>(t.width));
    word(static_cast<WORD>(t.height));
    word(0);  // no menu
    text(frame.className);
    text(frame.caption);
    word(fontPoints);
    word(FW_NORMAL);
    word(0);  // not italic, default character set
    text(fontName);
    for (size_t i = 0; i < t.count; ++i) {
        const ControlSpec& c = t.controls[i];
        ControlClass cls = controlClass(c);
        // Each record must start on a DWORD boundary, and the texts before it can end on either
        // word.
        alignDword();
        dword(0);  // help id
        dword(cls.exStyle);
        dword(cls.style);
        word(static_cast<WORD>(c.x));
        word(static_cast<WORD>(c.y));
        word(static_cast<WORD>(c.width));
        // A drop-down list's height is that of its opened list.
        int height = c.kind == Kind::choice && c.height < 40 ? c.height + 80 : c.height;
        // A list given as 12 units high gets 92, leaving room to open; one of 40 or more keeps its
        // height.
        word(static_cast<WORD>(height));
        dword(static_cast<DWORD>(c.id));
        text(cls.className);
        if (c.kind == Kind::staticIcon) {
            // 0xFFFF says that a resource number follows in place of a title string.
            word(0xFFFF);
            word(static_cast<WORD>(iconResource));
        } else {
            text(captionOf(c, caption));
        }
        word(0);  // no creation data
    }
}

}  // namespace pendulark::ui::win32
