// Window templates as data: every control's number, kind, rectangle in dialog
// units, style and caption slot. The builder places them; window code holds none.
// The registry (templates.cpp) holds every template of the program, the tables
// themselves in resources/ui/*.inc; a port builds its windows from these only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

namespace pendulark::ui {

enum class Kind {
    pushButton,
    defaultButton,
    staticText,
    sunkenText,   // a sunken panel around a static text
    staticIcon,   // the program's icon
    checkBox,
    radioButton,  // styleGroup on the first of a group
    choice,       // drop-down list
    numberEdit,   // digits only; pairs with the upDown that follows it
    upDown,       // range 0 to 99
    ipAddress,    // a dotted quad only
    datePicker,
    groupBox,
    listView,     // report view, single selection
    edit,
};

// Style bits (any mix that the kind understands).
enum : uint32_t {
    styleGroup = 1u << 0,      // first radio button of a group
    styleRight = 1u << 1,      // text aligned right
    styleCentre = 1u << 2,     // text centred
    styleReadOnly = 1u << 3,
    styleDisabled = 1u << 4,
    styleHidden = 1u << 5,
    styleMultiline = 1u << 6,
};

inline constexpr int noSlot = -1;
inline constexpr int noId = -1;

// What a screen reader says of a control whose own text does not name it.
enum class Role { none, label, panel, statusBar, clock };

struct ControlSpec {
    int id;
    Kind kind;
    int x, y, width, height;  // dialog units
    uint32_t style;
    int captionSlot;             // text table slot, or noSlot
    const char* accessibleName;  // nullptr: the caption names it
    Role role;
};

struct TemplateSpec {
    const char* name;
    int width, height;  // dialog units
    const ControlSpec* controls;
    size_t count;
};

// The templates the program knows, by name (ui/ids.h, templateName); nullptr when
// there is none.
const TemplateSpec* findTemplate(const char* name);
// The Options sheet's page number (an options::Page, 0 to 3).
const TemplateSpec& optionsPageTemplate(int number);
// Every template, for the checks that walk them all.
std::span<const TemplateSpec> allTemplates();

}  // namespace pendulark::ui
