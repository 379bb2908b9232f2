/*
 * Loads copies of a small test module through loadModuleSymbol and checks which files are refused,
 * and with what words. Each test makes a ModuleDir, which creates a fresh folder, fills it with
 * whole or cut copies and names a mark file in the environment; that file exists once a copy's own
 * code has run. A result is judged by the returned address, by the text in why and, where a
 * refusal must come before loading, by loaded().
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/module.h"
#include "support/test_support.h"

namespace pendulark {
namespace {

constexpr char entry[] = "pendularkWindowMain";
constexpr char stampName[] = "pendularkWindowBuild";

// Below the build folder, not /tmp: as root the loader takes only what root alone could write.
class ModuleDir {
public:
    ModuleDir() {
        std::string pattern = std::string(PENDULARK_TEST_BUILD_DIR) + "/module.XXXXXX";
        // mkdtemp writes the final name into the pattern itself. On failure the path stays empty,
        // which each test asserts against before it uses the folder.
        path_ = ::mkdtemp(pattern.data()) ? pattern : "";
        mark_ = path_ + "/loaded";
        ::setenv("PENDULARK_STAND_IN_MARK", mark_.c_str(), 1);
    }
    ~ModuleDir() {
        ::unsetenv("PENDULARK_STAND_IN_MARK");
        // With an error code remove_all reports instead of throwing, which a destructor must not
        // do.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    // A copy would remove the same folder a second time and unset the variable while the other
    // still needs it.
    ModuleDir(const ModuleDir&) = delete;
    ModuleDir& operator=(const ModuleDir&) = delete;
    const std::string& path() const { return path_; }
    // A copy of the stand-in (its first size bytes when size is given), under a name of its own:
    // the loader would hand back an object it already holds under the same file.
    std::string copy(const std::string& name, size_t size = 0) const {
        std::string bytes = test::readFile(PENDULARK_STAND_IN);
        if (size) bytes.resize(size);
        // The name may contain a folder, as in "sub/window.so"; that folder must exist already.
        std::string to = path_ + "/" + name;
        test::writeFile(to, bytes);
        ::chmod(to.c_str(), 0755);
        return to;
    }
    // The mark is not removed between loads, so this tells whether any copy has loaded since the
    // folder was made.
    bool loaded() const { return test::exists(mark_); }

private:
    std::string path_, mark_;
};

// Inside a user namespace the effective id can be 0 while "/" belongs to an unmapped user; the
// tests below need chown to work for any id.
bool realRoot() {
    struct stat st {};
    return ::geteuid() == 0 && ::stat("/", &st) == 0 && st.st_uid == 0;
}

TEST(ModuleLoad, TheStampMustMatchExactly) {
    ModuleDir dir;
    ASSERT_FALSE(dir.path().empty());
    std::string why;
    // Without a stamp name and value no stamp is compared, and the same module loads.
    EXPECT_NE(loadModuleSymbol(dir.copy("plain.so"), entry, why), nullptr) << why;
    EXPECT_TRUE(dir.loaded());
    // The module's stamp is "another build". One letter less and one more are both refused, so a
    // comparison by prefix in either direction would fail here.
    struct Case {
        const char* stamp;
        bool accepted;
    } cases[] = {{"another build", true}, {"another buil", false}, {"another build2", false}, {"", false}};
    int n = 0;
    for (const Case& c : cases) {
        std::string path = dir.copy("stamped" + std::to_string(n++) + ".so");
        why.clear();
        void* address = loadModuleSymbol(path, entry, why, stampName, c.stamp);
        EXPECT_EQ(address != nullptr, c.accepted) << c.stamp;
        if (!c.accepted) {
            EXPECT_EQ(why, path + ": belongs to another build of the program");
        }
    }
    // A module without a stamp belongs to no build of this program.
    std::string path = dir.copy("unstamped.so");
    // A symbol that is not there gives the same words as a stamp that differs.
    EXPECT_EQ(loadModuleSymbol(path, entry, why, "noSuchStamp", "another build"), nullptr);
    EXPECT_EQ(why, path + ": belongs to another build of the program");
}

TEST(ModuleLoad, ACutCopyIsRefusedBeforeItLoads) {
    ModuleDir dir;
    ASSERT_FALSE(dir.path().empty());
    const size_t whole = test::readFile(PENDULARK_STAND_IN).size();
    // The largest cut is 262144 bytes. For a smaller module, resize would add zeros instead of
    // cutting, and the case would test something else.
    ASSERT_GT(whole, 262144u);
    struct Case {
        size_t size;
        const char* reason;
    } cases[] = {{1, "not a shared object"},   {63, "not a shared object"}, {1000, "cut short"},
                 {4096, "cut short"},          {65536, "cut short"},        {262144, "cut short"}};
    for (const Case& c : cases) {
        std::string path = dir.copy("cut" + std::to_string(c.size) + ".so", c.size);
        std::string why;
        EXPECT_EQ(loadModuleSymbol(path, entry, why), nullptr) << c.size;
        EXPECT_EQ(why, path + ": " + c.reason) << c.size;
    }
    // All six copies share one mark, so this covers each of them.
    EXPECT_FALSE(dir.loaded());
}

TEST(ModuleLoad, WhatIsNoRegularFileIsRefusedAtOnce) {
    ModuleDir dir;
    ASSERT_FALSE(dir.path().empty());
    // A plain open for reading would wait on this FIFO for a writer, and the test has none.
    const std::string fifo = dir.path() + "/fifo.so";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const std::string folder = dir.path() + "/folder.so";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    for (const std::string& path : {fifo, folder, std::string("/dev/null")}) {
        std::string why;
        EXPECT_EQ(loadModuleSymbol(path, entry, why), nullptr) << path;
        EXPECT_EQ(why, path + ": not a regular file");
    }
    std::string why;
    // A missing file is reported with the system's own error text, not as an irregular one.
    EXPECT_EQ(loadModuleSymbol(dir.path() + "/missing.so", entry, why), nullptr);
    EXPECT_EQ(why, dir.path() + "/missing.so: No such file or directory");
}

TEST(ModuleLoad, AsRootWhatOthersMayWriteNeverLoads) {
    // Giving files to user 4321 takes real root rights, and the rule tested applies to root.
    if (!realRoot()) GTEST_SKIP() << "needs the system's root";
    struct Case {
        const char* name;
        bool onFolder;
        mode_t mode;
        uid_t owner;
        const char* reason;
    } cases[] = {
        {"group-writable file", false, 0775, 0, "may be written by others than root"},
        {"world-writable file", false, 0757, 0, "may be written by others than root"},
        {"another user's file", false, 0755, 4321, "belongs to user 4321, not root"},
        {"group-writable folder", true, 0775, 0, "may be written by others than root"},
        {"another user's folder", true, 0755, 4321, "belongs to user 4321, not root"},
        {"world-writable folder", true, 0777, 0, "may be written by others than root"},
    };
    for (const Case& c : cases) {
        ModuleDir dir;
        ASSERT_FALSE(dir.path().empty());
        const std::string folder = dir.path() + "/sub";
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
        const std::string path = dir.copy("sub/window.so");
        // Only one of the two is changed in each case; the other keeps mode 0755 and its owner.
        const std::string& target = c.onFolder ? folder : path;
        ASSERT_EQ(::chmod(target.c_str(), c.mode), 0);
        ASSERT_EQ(::chown(target.c_str(), c.owner, 0), 0);
        std::string why;
        EXPECT_EQ(loadModuleSymbol(path, entry, why), nullptr) << c.name;
        // The message names the entry at fault: the folder's path when the folder is the problem,
        // although the module was asked for.
        EXPECT_EQ(why, target + " " + c.reason) << c.name;
        EXPECT_FALSE(dir.loaded()) << c.name << ": its constructor ran";
    }
    // Sticky, like /tmp: no one else may rename or remove root's entries there.
    ModuleDir dir;
    const std::string folder = dir.path() + "/sticky";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    // The mode differs from the refused 0777 case only by the sticky bit, and this time the module
    // must load.
    ASSERT_EQ(::chmod(folder.c_str(), 01777), 0);
    std::string why;
    EXPECT_NE(loadModuleSymbol(dir.copy("sticky/window.so"), entry, why), nullptr) << why;
    EXPECT_TRUE(dir.loaded());
}

}  // namespace
}  // namespace pendulark
