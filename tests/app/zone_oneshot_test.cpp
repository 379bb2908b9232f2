// --set-zone against the neutral fake: the zone database is whatever the back end
// names, the one-shot only asks it by name.
#include <gtest/gtest.h>

#include "app/oneshot.h"
#include "support/test_support.h"

namespace pendulark {
namespace {

TEST(SetZoneOnAnyBackEnd, AsksTheDatabaseByName) {
    test::FakeEngine t;
    TimeZoneInformation berlin;
    berlin.bias = -60;
    t.platform.zoneDatabase["Europe/Berlin"] = berlin;
    t.platform.zonesWithoutRule.insert("Factory");
    struct Case {
        std::string name;
        bool accept;
        int status;
        bool asked;  // the setter was given the name
    } cases[] = {
        {"Europe/Berlin", true, 0, true},
        {"Europe/Berlin", false, 1, true},  // refused by the system
        {"Mars/Olympus", true, 2, false},    // no such zone
        {"Factory", true, 1, false},         // a name without a rule that can be set
    };
    for (const Case& c : cases) {
        t.platform.acceptZone = c.accept;
        t.platform.zoneSets.clear();
        EXPECT_EQ(runOneShot(t.e, {"--set-zone", c.name}), c.status) << c.name;
        EXPECT_EQ(t.platform.zoneSets == std::vector<std::string>{c.name}, c.asked) << c.name;
    }
    EXPECT_EQ(t.platform.zone.bias, -60);
    EXPECT_EQ(t.platform.zoneNames(), (std::vector<std::string>{"Europe/Berlin", "Factory"}));
}

}  // namespace
}  // namespace pendulark
