#include <clocale>

#include "app/cli.h"
#ifdef PENDULARK_GUI
#include "ui/app.h"
#endif

int main(int argc, char** argv) {
    // Dates and times in the user's locale; numbers stay "C" so that output parses.
    std::setlocale(LC_TIME, "");
    std::setlocale(LC_CTYPE, "");
#ifdef PENDULARK_GUI
    pendulark::windowProgram = pendulark::ui::runWindow;
#endif
    return pendulark::runProgram(argc, argv);
}
