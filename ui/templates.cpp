/*
 * Holds the control tables of three dialogs, compiled in from resources/ui, and finds a template
 * by its name.
 */
#include <cstring>

#include "config/slots.h"
#include "ui/ids.h"
#include "ui/template.h"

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

// The counts come from the arrays, so a control added to an .inc file needs no change here.
const TemplateSpec templates[] = {
    {templateName::mainDialog, 267, 79, mainDialog, sizeof mainDialog / sizeof mainDialog[0]},
    {templateName::aboutDialog, 200, 226, aboutDialog, sizeof aboutDialog / sizeof aboutDialog[0]},
    {templateName::timeZoneDialog, 173, 206, timeZoneDialog, sizeof timeZoneDialog / sizeof timeZoneDialog[0]},
};
}  // namespace

const TemplateSpec* findTemplate(const char* name) {
    for (const TemplateSpec& t : templates)
        if (std::strcmp(t.name, name) == 0) return &t;
    // Null means that no template has exactly this name, case included.
    return nullptr;
}

}  // namespace pendulark::ui
