// The interactive start without a display: start-up has run before the window is
// looked for, so a first start leaves the default files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "config/resources.h"
#include "config/settings.h"
#include "e2e/harness.h"

namespace pendulark::test {
namespace {

// 2 where the build has the window (this copy finds no module beside it), else the
// "not part of this build" status.
constexpr int windowUnavailable = PENDULARK_WINDOW ? 2 : 1;
const std::map<std::string, std::string> noDisplay = {{"DISPLAY", unsetVariable}, {"WAYLAND_DISPLAY", unsetVariable}};

TEST(StartUp, FirstBareStartWithoutADisplayLeavesTheDefaultFiles) {
    for (std::string arg : {"", "/s"}) {
        SCOPED_TRACE(arg);
        ProgramFolder f;
        RunResult r = f.run(arg.empty() ? std::vector<std::string>{} : std::vector<std::string>{arg}, noDisplay);
        EXPECT_EQ(r.status, windowUnavailable) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(readFile(f.file("Strings.txt")), defaultStringsFile());
        EXPECT_EQ(readFile(f.file("ServFile.txt")), defaultServerListFile());
        std::string settings = readFile(f.file("zIdod.dat"));
        ASSERT_EQ(settings.size(), 508u);
        EXPECT_EQ(settings.substr(0, 8), "SYNC1400");
        Settings read{};
        std::memcpy(&read, settings.data() + 8, sizeof read);
        EXPECT_EQ(read.syncTimeoutSeconds, f.defaults().syncTimeoutSeconds);
        EXPECT_EQ(read.protocol, f.defaults().protocol);
        EXPECT_FALSE(exists(f.file("dLog.txt")));
    }
}

TEST(StartUp, SettingsThatExistAreNotRewrittenAtTheStart) {
    ProgramFolder f;
    f.settings([](Settings& s) { s.syncTimeoutSeconds = 7; });
    std::string before = readFile(f.file("zIdod.dat"));
    RunResult r = f.run({}, noDisplay);
    EXPECT_EQ(r.status, windowUnavailable) << r.err;
    if (PENDULARK_WINDOW) {
        EXPECT_EQ(readFile(f.file("zIdod.dat")), before);
    }
}

}  // namespace
}  // namespace pendulark::test
