// The window tests' own main: GoogleTest lists its tests without a display; a run
// needs one and fails loudly (exit 2) without it. wx starts only for a run.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include <wx/app.h>
#include <wx/log.h>

#include "support/toolkit_log.h"
#include "ui/app.h"

namespace {
// Starts wx by hand around the GoogleTest run, with an app object that sends wx logging to stderr
// and turns a wx assertion into a test failure in place of a dialog. Without a display or a
// working toolkit main returns 2; otherwise it returns the status of the run.
class TestApp : public wxApp {
public:
    bool OnInit() override {
        // SetActiveTarget hands back the previous target, which is the caller's to delete.
        delete wxLog::SetActiveTarget(new wxLogStderr);
        return true;
    }
    void OnAssertFailure(const wxChar* file, int line, const wxChar*, const wxChar* cond, const wxChar* msg) override {
        std::fprintf(stderr, "wx assertion %s:%d: %s %s\n", wxString(file).utf8_str().data(), line,
                     wxString(cond).utf8_str().data(), wxString(msg ? msg : wxT("")).utf8_str().data());
        ADD_FAILURE() << "wx assertion: " << wxString(cond).utf8_str().data();
    }
};

bool listing(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--gtest_list_tests") == 0) return true;
    return false;
}
}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (listing(argc, argv)) return RUN_ALL_TESTS();
    if (!pendulark::ui::displayReachable()) {
        std::fprintf(stderr, "ui_tests: no display (run under xvfb-run); the window tests cannot run\n");
        return 2;
    }
    // Must precede wxEntryStart, which uses this instance; wxEntryCleanup deletes it, so nothing
    // here does.
    wxApp::SetInstance(new TestApp);
    if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) {
        std::fprintf(stderr, "ui_tests: the toolkit did not start\n");
        return 2;
    }
    pendulark::test::failOnToolkitWarnings();
    int status = RUN_ALL_TESTS();
    wxTheApp->OnExit();
    wxEntryCleanup();
    return status;
}
