// The time-zone and About dialogs' logic over a fake TemplateHost: what each port's
// dialog shows, reads back and ends with.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>

#include "config/slots.h"
#include "engine/engine.h"
#include "support/test_support.h"
#include "sync/zonelock.h"
#include "system/diagnostics.h"
#include "ui/core/template.h"
#include "ui/core/template_host.h"
#include "ui/ids.h"

namespace pendulark {
namespace {

// Checks the dialogs' logic without a window: FakeDialog records in maps and sets what the logic
// writes, and the tests read those or change them as a user would before sending a command. Its
// ids come from the real template, so text, tooltips, list items and ticks for a control the
// template lacks are dropped, and a wrong id shows up as an empty value. Enabling and label links
// are recorded unfiltered. An empty ended means that the dialog is still open.
class FakeDialog : public ui::TemplateHost {
public:
    explicit FakeDialog(const char* templateName) {
        const ui::TemplateSpec& t = *ui::findTemplate(templateName);
        for (size_t i = 0; i < t.count; ++i) ids.insert(t.controls[i].id);
    }
    void setText(int id, const std::string& text) override {
        if (has(id)) texts[id] = text;
    }
    void setTooltip(int id, const std::string& text) override {
        if (has(id)) tips[id] = text;
    }
    void insertListItem(int id, int pos, const std::string& item) override {
        if (has(id)) items[id].insert(items[id].begin() + pos, item);
    }
    void selectListItem(int id, int pos) override {
        if (has(id)) selected[id] = pos;
    }
    bool has(int id) const override { return ids.count(id) != 0; }
    std::string text(int id) const override {
        auto it = texts.find(id);
        return it == texts.end() ? std::string() : it->second;
    }
    bool checked(int id) const override { return boxes.count(id) != 0; }
    void setChecked(int id, bool on) override {
        if (!has(id)) return;
        if (on) boxes.insert(id);
        else boxes.erase(id);
    }
    int selection(int id) const override {
        auto it = selected.find(id);
        return it == selected.end() ? -1 : it->second;
    }
    void enable(int id, bool on) override { enabled[id] = on; }
    void linkLabel(int label, int target) override { links[label] = target; }
    void endDialog(int result) override { ended = result; }

    std::set<int> ids, boxes;
    std::map<int, std::string> texts, tips;
    std::map<int, std::vector<std::string>> items;
    std::map<int, int> selected, links;
    std::map<int, bool> enabled;
    std::optional<int> ended;
};

TEST(TimeZoneLogic, ShowsTheZoneAndStoresTheLockOnOkOnly) {
    test::FakeEngine t;
    Engine& e = t.e;
    // The lock starts out on, so the box has to come up ticked and a store of the cleared box can
    // be told from no store.
    e.settings.lockTimeZone = 1;
    FakeDialog d(ui::templateName::timeZoneDialog);
    int helps = 0;
    ui::TimeZoneLogic logic(e, d, [&] { ++helps; });
    logic.fill();
    EXPECT_EQ(d.text(ui::idZoneOk), e.text(slot::okButton));
    EXPECT_EQ(d.text(ui::idStandardGroup), e.text(slot::standard));
    EXPECT_EQ(d.text(ui::idZoneName), shownZoneName(e));
    EXPECT_EQ(d.text(ui::idZonePhase), e.text(zoneInDaylight(e) ? slot::daylightPhase : slot::standardPhase));
    EXPECT_TRUE(d.checked(ui::idZoneLock));
    EXPECT_EQ(d.tips[ui::idZoneLock], e.text(slot::zoneLockTip));
    EXPECT_EQ(d.links[ui::idZoneNameLabel], ui::idZoneName);
    EXPECT_EQ(d.links.size(), 9u);  // each caption names the value beside it

    // Clears the box as a user would. The setting must stay 1 through the box's own command, Help
    // and the close box, and turn 0 only with OK.
    d.setChecked(ui::idZoneLock, false);
    logic.onCommand(ui::idZoneLock);  // the box's own click: read on OK only
    logic.onCommand(ui::idZoneHelp);
    EXPECT_EQ(helps, 1);
    EXPECT_FALSE(d.ended);
    EXPECT_EQ(e.settings.lockTimeZone, 1u);
    logic.closeBox();
    EXPECT_EQ(d.ended, ui::dialogCancelled);
    EXPECT_EQ(e.settings.lockTimeZone, 1u);
    // The fake merely records the result, so the same logic can be ended a second time; OK
    // replaces the cancelled result and reads the box that is still clear.
    logic.onCommand(ui::idZoneOk);
    EXPECT_EQ(d.ended, ui::idZoneOk);
    EXPECT_EQ(e.settings.lockTimeZone, 0u);
}

TEST(AboutLogic, ItsTwoViewsTheFoldersAndOneDialogAtATime) {
    // The action button opens the program folder and the data folder. When both are the same path
    // a second window would show the same thing, so one is expected.
    struct Case {
        const char* what;
        bool dataBesideProgram;
        size_t folders;
    } cases[] = {
        {"data in a folder of its own: both open", false, 2},
        {"data beside the program: one window of that folder", true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::FakeEngine t;
        Engine& e = t.e;
        if (c.dataBesideProgram) e.dataDir = e.programDir;
        else e.dataDir = e.programDir + "data/";
        FakeDialog d(ui::templateName::aboutDialog);
        std::vector<std::string> opened;
        {
            // The logic claims the About dialog as it is built, so a second claim is refused while
            // it is open. The inner scope ends its life before the last check.
            ui::AboutLogic logic(e, d, [&](const std::string& path) { opened.push_back(path); });
            EXPECT_FALSE(claimDialog(e, Dialog::about));  // the open dialog holds it
            logic.fill();
            EXPECT_EQ(d.text(ui::idAboutProduct), "Pendulark 1.4");
            EXPECT_EQ(d.items[ui::idAboutView], (std::vector<std::string>{"Prog Dirs", "Diagnostics"}));
            logic.showView(ui::viewProgDirs);
            EXPECT_EQ(d.text(ui::idAboutText), programDirsText(e));
            EXPECT_TRUE(d.enabled[ui::idAboutAction]);
            logic.onCommand(ui::idAboutAction);
            // The count also serves as the baseline for the Diagnostics view, where the same
            // button must add nothing.
            EXPECT_EQ(opened.size(), c.folders);
            EXPECT_EQ(opened.front(), e.programDir);

            logic.showView(ui::viewDiagnostics);
            EXPECT_EQ(logic.view(), ui::viewDiagnostics);
            EXPECT_FALSE(d.enabled[ui::idAboutAction]);  // nothing for the button to do there
            // Only the first 20 characters are compared, so the test does not require two
            // separately made reports to agree beyond that.
            EXPECT_EQ(d.text(ui::idAboutText).substr(0, 20), diagnosticsText(e).substr(0, 20));
            logic.onCommand(ui::idAboutAction);
            EXPECT_EQ(opened.size(), c.folders);
            logic.showView(7);  // a view there is not: the first
            EXPECT_EQ(logic.view(), ui::viewProgDirs);

            logic.closeBox();
            // Unlike the time-zone dialog, closing the box ends this one with its Close button's
            // id, not with dialogCancelled.
            EXPECT_EQ(d.ended, ui::idAboutClose);
            EXPECT_TRUE(claimDialog(e, Dialog::about));  // Close gave it back
            // The successful claim above made the test the holder; it gives the dialog back so
            // that the claim after the scope starts from a free one.
            releaseDialog(e, Dialog::about);
        }
        // The dialog must still be free to claim once the logic has been destroyed.
        EXPECT_TRUE(claimDialog(e, Dialog::about));
    }
}

}  // namespace
}  // namespace pendulark
