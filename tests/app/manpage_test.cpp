/*
 * Checks that the man page and the program's --help output name exactly the same switches and
 * options. The help text comes from running the built program, the man page from the source tree.
 * Each is reduced to a set of names, so order and repeats do not matter, and one comparison
 * catches an entry absent from either side.
 */
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "platform/platform.h"
#include "support/test_support.h"

namespace pendulark {
namespace {

// The switches and options that --help lists: an entry starts two blanks in.
std::set<std::string> helpOptions(const std::string& help) {
    std::set<std::string> out;
    std::istringstream in(help);
    for (std::string line; std::getline(in, line);) {
        if (line.size() < 3 || line.compare(0, 2, "  ") != 0 || (line[2] != '-' && line[2] != '/')) continue;
        // For "  /q text" the next blank is at index 4, so two characters are taken. With no
        // further blank the count is huge and substr stops at the line's end.
        out.insert(line.substr(2, line.find(' ', 2) - 2));
    }
    return out;
}

// The tags of the .TP entries in the man page's SWITCHES and OPTIONS sections.
std::set<std::string> manOptions(const std::string& roff) {
    std::set<std::string> out;
    std::istringstream in(roff);
    bool inList = false, tagNext = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(".SH ", 0) == 0) inList = line == ".SH SWITCHES" || line == ".SH OPTIONS";
        if (!inList) continue;
        if (line == ".TP") {
            tagNext = true;
            continue;
        }
        if (!tagNext) continue;
        tagNext = false;
        std::istringstream words(line);
        std::string macro, tag;
        words >> macro >> tag;
        // Drops roff's backslash before each hyphen: "\-\-check" becomes "--check".
        for (size_t p; (p = tag.find("\\-")) != std::string::npos;) tag.erase(p, 1);
        out.insert(tag);
    }
    return out;
}

TEST(ManPage, ListsTheOptionsOfHelp) {
    std::string help;
    ASSERT_EQ(realPlatform().runProgram({PENDULARK_BINARY, "--help"}, &help), 0);
    std::set<std::string> fromHelp = helpOptions(help);
    std::set<std::string> fromMan = manOptions(test::readFile(PENDULARK_SOURCE_DIR "/resources/pendulark.1"));
    EXPECT_EQ(fromMan, fromHelp);
    // Equal sets could both lack an entry, or both be empty, so these names are required outright.
    for (const char* must : {"/q", "/s", "/x", "/z", "--check", "--step-clock", "--set-zone", "--install-service",
                             "--start-service", "--stop-service", "--help", "--version"})
        EXPECT_TRUE(fromHelp.count(must)) << must;
}

}  // namespace
}  // namespace pendulark
