#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <set>

#include "support/test_support.h"

namespace pendulark {
namespace {

std::string readme() { return test::readFile(PENDULARK_SOURCE_DIR "/resources/ReadMe.htm"); }

std::string unescapeHtml(std::string s) {
    for (auto [from, to] : {std::pair{"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&amp;", "&"}})
        for (size_t at; (at = s.find(from)) != std::string::npos;) s.replace(at, std::strlen(from), to);
    return s;
}

// The help document quotes the program's own usage text; the two must not drift apart.
TEST(ReadMe, QuotesTheUsageTextOfTheBuiltProgram) {
    std::string doc = readme();
    const std::string intro = "This is what <code>pendulark --help</code> prints:</p>\n<pre>\n";
    size_t at = doc.find(intro);
    ASSERT_NE(at, std::string::npos);
    at += intro.size();
    size_t end = doc.find("</pre>", at);
    ASSERT_NE(end, std::string::npos);
    std::string out;
    ASSERT_EQ(realPlatform().runProgram({PENDULARK_BINARY, "--help"}, &out), 0);
    EXPECT_EQ(unescapeHtml(doc.substr(at, end - at)), out);
}

TEST(ReadMe, EveryLinkHasItsTarget) {
    std::string doc = readme();
    std::set<std::string> ids;
    std::regex id(R"re(id="([^"]+)")re"), href(R"re(href="#([^"]+)")re");
    for (std::sregex_iterator it(doc.begin(), doc.end(), id), e; it != e; ++it) ids.insert((*it)[1]);
    int links = 0;
    for (std::sregex_iterator it(doc.begin(), doc.end(), href), e; it != e; ++it, ++links)
        EXPECT_TRUE(ids.count((*it)[1])) << (*it)[1];
    EXPECT_GT(links, 0);
}

}  // namespace
}  // namespace pendulark
