// The layout without a display: controls grow to what their content wants, the
// template's rows and columns stretch with them, and nothing shrinks back but the
// status line.
#include <gtest/gtest.h>

#include <map>

#include "ui/core/layout.h"

namespace pendulark {
namespace {

using ui::Kind;
using ui::PxRect;
using ui::PxSize;
using ui::Role;

enum { btnA, btnB, textC, editD, status, choiceE };

const ui::ControlSpec controls[] = {
    {1, Kind::pushButton, 10, 10, 40, 14, 0, ui::noSlot, nullptr, Role::none},
    {2, Kind::pushButton, 60, 10, 40, 14, 0, ui::noSlot, nullptr, Role::none},
    {3, Kind::staticText, 10, 30, 40, 8, 0, ui::noSlot, nullptr, Role::none},  // lined up under A
    {4, Kind::edit, 10, 45, 90, 12, 0, ui::noSlot, nullptr, Role::none},
    {5, Kind::sunkenText, 0, 60, 110, 10, 0, ui::noSlot, "Status", Role::statusBar},
    {6, Kind::choice, 60, 30, 40, 60, 0, ui::noSlot, nullptr, Role::none},  // its open list reaches past the end
};
const ui::TemplateSpec tmpl{"TEST", 110, 80, controls, std::size(controls)};

// Two pixels a dialog unit each way; each control wants what the case says.
struct Fixture {
    std::map<size_t, PxSize> wants;
    int statusHeight = 0;  // what the status line's text wants at any width
    int statusWidthSeen = -1;
    ui::Layout layout;
    ui::LayoutMetrics metrics() {
        ui::LayoutMetrics m;
        m.dluToPx = [](ui::Axis, int units) { return units * 2; };
        m.measure = [this](size_t i, int width) {
            if (i == status) {
                statusWidthSeen = width;
                return PxSize{0, statusHeight};
            }
            auto it = wants.find(i);
            return it == wants.end() ? PxSize{} : it->second;
        };
        return m;
    }
    Fixture() { layout.present.assign(tmpl.count, true); }
    PxSize fit() { return ui::fitLayout(tmpl, metrics(), layout); }
    bool outgrown() { return ui::outgrown(tmpl, metrics(), layout); }
    const PxRect& at(size_t i) const { return layout.rects[i]; }
};

TEST(Layout, ControlsGrowToTheirContentAndTheTemplateStretchesWithThem) {
    struct Case {
        const char* what;
        std::map<size_t, PxSize> wants;
        int statusHeight;
        PxSize client;
        std::map<size_t, PxRect> rects;
    } cases[] = {
        {"nothing asks for more: the template in pixels", {}, 0, {220, 160},
         {{btnA, {20, 20, 80, 28}}, {btnB, {120, 20, 80, 28}}, {editD, {20, 90, 180, 24}},
          {status, {0, 120, 220, 20}}, {choiceE, {120, 60, 80, 28}}}},
        {"a kind that does not grow has no say", {{editD, {500, 500}}}, 0, {220, 160},
         {{editD, {20, 90, 180, 24}}}},
        {"a wider button pushes its row on and widens what lines up with it", {{btnA, {110, 10}}}, 0, {250, 160},
         {{btnA, {20, 20, 110, 28}}, {btnB, {150, 20, 80, 28}}, {textC, {20, 60, 110, 16}},
          {editD, {20, 90, 210, 24}}, {status, {0, 120, 250, 20}}}},
        {"a taller text pushes the rows below it down", {{textC, {0, 30}}}, 0, {220, 174},
         {{textC, {20, 60, 80, 30}}, {editD, {20, 104, 180, 24}}, {status, {0, 134, 220, 20}}}},
        {"the status line takes the height of its wrapped text", {}, 40, {220, 180},
         {{status, {0, 120, 220, 40}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        f.wants = c.wants;
        f.statusHeight = c.statusHeight;
        EXPECT_EQ(f.fit(), c.client);
        EXPECT_EQ(f.layout.client, c.client);
        for (const auto& [i, r] : c.rects) EXPECT_EQ(f.at(i), r) << "control " << i;
        EXPECT_EQ(f.statusWidthSeen, f.at(status).width);  // wrapped at the width it was given
        EXPECT_FALSE(f.outgrown());
    }
}

TEST(Layout, OnlyTheStatusLineGivesRoomBack) {
    Fixture f;
    EXPECT_TRUE(f.outgrown());  // never fitted
    f.wants[btnA] = {110, 0};
    f.statusHeight = 40;
    f.fit();
    f.wants.clear();
    f.statusHeight = 0;
    EXPECT_TRUE(f.outgrown());  // the status line wants less now; the button does not count
    f.fit();
    EXPECT_EQ(f.at(btnA).width, 110);
    EXPECT_EQ(f.at(status).height, 20);
    EXPECT_EQ(f.layout.client, (PxSize{250, 160}));
    EXPECT_FALSE(f.outgrown());
    f.wants[btnB] = {81, 0};
    EXPECT_TRUE(f.outgrown());
    f.wants[btnB] = {80, 28};
    EXPECT_FALSE(f.outgrown());
}

TEST(Layout, AControlThePortDidNotPlaceIsLeftOut) {
    Fixture f;
    f.layout.present[btnA] = false;
    f.wants[btnA] = {500, 500};
    EXPECT_EQ(f.fit(), (PxSize{220, 160}));
    EXPECT_EQ(f.at(btnA), PxRect{});
    EXPECT_FALSE(f.outgrown());
}

TEST(Layout, StretchKeepsTheGapsAndMeetsEverySpan) {
    auto px = [](int units) { return units * 2; };
    std::map<int, int> at = ui::stretch(px, {{10, 20, 50}, {20, 30, 0}, {10, 30, 100}}, 40);
    EXPECT_EQ(at[0], 0);
    EXPECT_EQ(at[10], 20);
    EXPECT_EQ(at[20], 70);   // 10..20 needs 50
    EXPECT_EQ(at[30], 120);  // the gap of 20 kept, and 10..30's 100 met
    EXPECT_EQ(at[40], 140);
}

}  // namespace
}  // namespace pendulark
