#include <clocale>

#include "app/cli.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
    // Dates and times in the user's locale; numbers stay "C" so that output parses.
    pendulark::Platform::startProcess();
    std::setlocale(LC_TIME, "");
    std::setlocale(LC_CTYPE, "");
    return pendulark::runProgram(argc, argv);
}
