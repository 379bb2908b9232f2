// The registry: every template by name, the pages in their order, and tables a dialog
// can be built from (a port gives each numbered control one window).
#include <set>

#include <gtest/gtest.h>

#include "ui/core/layout.h"
#include "ui/core/main_window_logic.h"
#include "ui/core/template.h"
#include "ui/core/template_host.h"
#include "ui/core/tray.h"
#include "ui/ids.h"

namespace pendulark {
namespace {

// Checks the dialog template tables as data, with no window built. The first test looks templates
// up by name and compares their sizes and page order, the second walks the controls of all of them
// for clashing numbers and bounds, and the last pins the set of numbers in the prompt.
TEST(TemplateRegistry, FindsEveryTemplateByNameAndThePagesInTheirOrder) {
    struct Case {
        const char* name;
        int width, height;
    };
    const Case cases[] = {
        {ui::templateName::mainDialog, 267, 79},  {ui::templateName::aboutDialog, 200, 226},
        {ui::templateName::timeZoneDialog, 173, 206}, {ui::templateName::prompt, 250, 122},
        {ui::templateName::serversPage, 250, 149}, {ui::templateName::autoPage, 250, 150},
        {ui::templateName::systemPage, 250, 150},  {ui::templateName::miscPage, 250, 150},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ui::TemplateSpec* t = ui::findTemplate(c.name);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->width, c.width);
        EXPECT_EQ(t->height, c.height);
        EXPECT_GT(t->count, 0u);
    }
    // Ties the table above to the registry: a template added there needs a row here.
    EXPECT_EQ(ui::allTemplates().size(), std::size(cases));
    EXPECT_EQ(ui::findTemplate("NOSUCH"), nullptr);
    const char* pages[] = {ui::templateName::serversPage, ui::templateName::autoPage, ui::templateName::systemPage,
                           ui::templateName::miscPage};
    // Compares addresses, so a page must be the registry's own entry and not an equal copy.
    for (int n = 0; n < options::pageCount; ++n) EXPECT_EQ(&ui::optionsPageTemplate(n), ui::findTemplate(pages[n]));
}

TEST(TemplateRegistry, EveryControlIsInsideItsTemplateWithANumberOfItsOwn) {
    for (const ui::TemplateSpec& t : ui::allTemplates()) {
        SCOPED_TRACE(t.name);
        std::set<int> ids;
        for (size_t i = 0; i < t.count; ++i) {
            const ui::ControlSpec& c = t.controls[i];
            SCOPED_TRACE(c.id);
            // noId may repeat and is kept out of the set; for other numbers insert reports false
            // on a duplicate.
            EXPECT_TRUE(c.id == ui::noId || ids.insert(c.id).second);
            EXPECT_GE(c.x, 0);
            EXPECT_GE(c.y, 0);
            EXPECT_GT(c.width, 0);
            EXPECT_GT(c.height, 0);
            EXPECT_LE(c.x + c.width, t.width);
            EXPECT_LE(c.y + ui::verticalExtent(c), t.height);
        }
    }
}

TEST(TemplateRegistry, ThePromptComesFromItsTable) {
    const ui::TemplateSpec& t = *ui::findTemplate(ui::templateName::prompt);
    std::set<int> ids;
    for (size_t i = 0; i < t.count; ++i) ids.insert(t.controls[i].id);
    // A set holds noId once however many controls carry it, so this fixes which numbers occur, not
    // how many controls there are.
    EXPECT_EQ(ids, (std::set<int>{ui::noId, ui::idPromptFirst, ui::idPromptSecond, ui::idPromptText}));
}

}  // namespace
}  // namespace pendulark
