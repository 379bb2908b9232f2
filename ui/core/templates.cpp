// The registry: every template of the program, from the tables in resources/ui/.
#include <cstring>

#include "config/slots.h"
#include "ui/core/template.h"
#include "ui/ids.h"

namespace pendulark::ui {

namespace {
const ControlSpec mainDialog[] = {
#include "resources/ui/maindialog.inc"
};
const ControlSpec aboutDialog[] = {
#include "resources/ui/aboutdialog.inc"
};
const ControlSpec timeZoneDialog[] = {
#include "resources/ui/timezonedialog.inc"
};
const ControlSpec prompt[] = {
#include "resources/ui/prompt.inc"
};
const ControlSpec serversPage[] = {
#include "resources/ui/options_servers.inc"
};
const ControlSpec autoPage[] = {
#include "resources/ui/options_auto.inc"
};
const ControlSpec systemPage[] = {
#include "resources/ui/options_system.inc"
};
const ControlSpec miscPage[] = {
#include "resources/ui/options_misc.inc"
};

// The length N is deduced from the array itself, so the count stored in a TemplateSpec follows the
// included table when rows are added or removed.
template <size_t N>
constexpr TemplateSpec entry(const char* name, int w, int h, const ControlSpec (&c)[N]) {
    return {name, w, h, c, N};
}

// The four pages first, in their order: optionsPageTemplate indexes them.
const TemplateSpec templates[] = {
    entry(templateName::serversPage, 250, 149, serversPage),
    entry(templateName::autoPage, 250, 150, autoPage),
    entry(templateName::systemPage, 250, 150, systemPage),
    entry(templateName::miscPage, 250, 150, miscPage),
    entry(templateName::mainDialog, 267, 79, mainDialog),
    entry(templateName::aboutDialog, 200, 226, aboutDialog),
    entry(templateName::timeZoneDialog, 173, 206, timeZoneDialog),
    entry(templateName::prompt, 250, 122, prompt),
};
// Ties the page numbers to rows 0 to 3 above. It cannot see the rows, so their order must be kept
// by hand.
static_assert(options::serversPageNo == 0 && options::miscPageNo == 3 && options::pageCount == 4);
}  // namespace

// Compares names by content and case, and returns null for an unknown one. The main window
// dereferences the result for its own template unchecked, so that row must stay.
const TemplateSpec* findTemplate(const char* name) {
    for (const TemplateSpec& t : templates)
        if (std::strcmp(t.name, name) == 0) return &t;
    return nullptr;
}

// A number outside 0 to 3 gives the Servers page: without the check, 4 would yield the main
// dialog's row.
const TemplateSpec& optionsPageTemplate(int number) {
    return templates[number >= 0 && number < options::pageCount ? number : 0];
}

// The span views the static table, so it stays valid while the program runs.
std::span<const TemplateSpec> allTemplates() { return templates; }

}  // namespace pendulark::ui
