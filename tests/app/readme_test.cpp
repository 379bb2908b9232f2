/*
 * Checks the shipped help document against the built program and against itself. One test takes
 * each switch and option from the --help output and looks for its explanation in the document; the
 * other makes sure that links within the document lead to an existing id.
 */
#include <gtest/gtest.h>

#include <set>

#include "support/test_support.h"

namespace pendulark {
namespace {

std::string readme() { return test::readFile(PENDULARK_SOURCE_DIR "/resources/ReadMe.htm"); }

// The values of every attribute="..." in the text.
std::vector<std::string> attributes(const std::string& doc, const std::string& name) {
    std::vector<std::string> out;
    // The leading blank keeps "id" from matching the end of a longer attribute name.
    const std::string open = " " + name + "=\"";
    for (size_t at = doc.find(open); at != std::string::npos; at = doc.find(open, at + 1)) {
        size_t from = at + open.size(), to = doc.find('"', from);
        if (to == std::string::npos) break;
        out.push_back(doc.substr(from, to - from));
    }
    return out;
}

// Every switch and option of the built program's usage text is explained in the
// help document, outside its quotation of that text.
TEST(ReadMe, ExplainsEverySwitchAndOptionOfTheProgram) {
    std::string doc = readme();
    const std::string intro = "This is what <code>pendulark --help</code> prints:</p>\n<pre>\n";
    size_t at = doc.find(intro);
    ASSERT_NE(at, std::string::npos);
    size_t end = doc.find("</pre>", at);
    ASSERT_NE(end, std::string::npos);
    // The quoted usage text is cut out, so a name that appears only there does not count as
    // explained.
    std::string explained = doc.substr(0, at) + doc.substr(end);

    std::string usage;
    ASSERT_EQ(realPlatform().runProgram({PENDULARK_BINARY, "--help"}, &usage), 0);
    int count = 0;
    // Lines of the form "  /q ..." or "  --check ...".
    for (size_t line = usage.find("\n  "); line != std::string::npos; line = usage.find("\n  ", line + 1)) {
        // line is the position of the newline, so 3 skips it and the two blanks.
        size_t from = line + 3;
        bool isSwitch = usage.compare(from, 1, "/") == 0, isOption = usage.compare(from, 2, "--") == 0;
        if (!isSwitch && !isOption) continue;
        size_t to = usage.find_first_of(" \n", from);
        std::string name = usage.substr(from, to - from);
        ++count;
        EXPECT_NE(explained.find("pendulark " + name), std::string::npos) << name << " is not explained";
    }
    // Without a lower bound, a changed usage layout that matches no line would pass unnoticed.
    EXPECT_GE(count, 7) << usage;
}

TEST(ReadMe, EveryLinkHasItsTarget) {
    std::string doc = readme();
    std::vector<std::string> idList = attributes(doc, "id"), links = attributes(doc, "href");
    std::set<std::string> ids(idList.begin(), idList.end());
    EXPECT_FALSE(links.empty());
    for (const std::string& l : links) {
        ASSERT_FALSE(l.empty());
        // Links that do not start with "#" lead out of the document and are not checked.
        if (l[0] != '#') continue;
        EXPECT_TRUE(ids.count(l.substr(1))) << l;
    }
}

}  // namespace
}  // namespace pendulark
