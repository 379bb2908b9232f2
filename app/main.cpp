#include <clocale>

#include "app/cli.h"
#include "platform/platform.h"

#ifdef PENDULARK_LINKED_WINDOW
// Pendulark.exe on Windows carries its window (ui/win32/); nothing of it runs before
// the interactive program calls it. The console twin has none.
extern "C" int pendularkLinkedWindow(pendulark::Engine* e, size_t engineSize, int argc, char** argv);
#endif

int main(int argc, char** argv) {
    // Dates and times in the user's locale; numbers stay "C" so that output parses.
    pendulark::Platform::startProcess();
    std::setlocale(LC_TIME, "");
    std::setlocale(LC_CTYPE, "");
#ifdef PENDULARK_LINKED_WINDOW
    return pendulark::runProgram(argc, argv, &pendularkLinkedWindow);
#else
    return pendulark::runProgram(argc, argv);
#endif
}
