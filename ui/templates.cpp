#include <cstring>

#include "ui/template.h"

namespace pendulark::ui {

namespace {
const ControlSpec mainDialog[] = {
#include "resources/ui/maindialog.inc"
};

const TemplateSpec templates[] = {
    {"MAINDIALOG", 267, 79, mainDialog, sizeof mainDialog / sizeof mainDialog[0]},
};
}  // namespace

const TemplateSpec* findTemplate(const char* name) {
    for (const TemplateSpec& t : templates)
        if (std::strcmp(t.name, name) == 0) return &t;
    return nullptr;
}

}  // namespace pendulark::ui
