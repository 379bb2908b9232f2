// The one builder: places a template's controls in pixels converted from dialog
// units, with their captions, and gives each a name a screen reader can speak.
#pragma once
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <wx/bitmap.h>
#include <wx/bmpbndl.h>
#include <wx/window.h>

#include "ui/core/layout.h"
#include "ui/template.h"

namespace pendulark::ui {

struct Built {
    std::map<int, wxWindow*> controls;  // by id; a sunken text is the text inside its panel
    std::map<int, wxWindow*> frames;    // by id: the panel around a sunken text
    std::vector<wxWindow*> placed;      // in template order: what the builder put there (a sunken text's panel)
    std::vector<wxSize> granted;        // in template order: the size each was given by the last fit
    wxWindow* at(int id) const;
};

using CaptionFn = std::function<std::string(int slot)>;

// Client size of the template on parent, in pixels.
wxSize templateSize(wxWindow* parent, const TemplateSpec& t);
// Creates every control of t as a child of parent. icon serves the static icons.
Built buildTemplate(wxWindow* parent, const TemplateSpec& t, const CaptionFn& caption, const wxBitmapBundle& icon);
// Places t's controls again so that each is at least its template rectangle and as
// large as its text wants (a control never shrinks below what an earlier fit gave
// it). The template's columns and rows stretch with them, so controls that lined up
// still do. Returns the client size that the parent needs.
wxSize fitTemplate(wxWindow* parent, const TemplateSpec& t, Built& built);
// True when a control's text no longer fits the room the last fit gave it.
bool outgrown(const TemplateSpec& t, const Built& built);
// Tells a screen reader that the label names the control (target nullptr: nothing).
void labelFor(wxWindow* label, wxWindow* target);
// The accessible name (and role) of a control, for a screen reader.
void setAccessibleName(wxWindow* w, const std::string& name, Role role = Role::none);
// The toolkit's side of TemplateHost, one control at a time (nullptr, or a control
// of another kind: nothing, false, -1).
bool isChecked(wxWindow* w);
void setCheckedState(wxWindow* w, bool on);  // a radio button is only ever set
int choiceSelection(wxWindow* w);
void selectChoice(wxWindow* w, int pos);       // out of range: none selected
bool clearChoice(wxWindow* w);
bool insertChoiceItems(wxWindow* w, int pos, const std::vector<std::string>& items);  // pos clamped
// Texts of the table arrive with CR LF; the toolkit wants LF.
wxString toWx(const std::string& text);

}  // namespace pendulark::ui
