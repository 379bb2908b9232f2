#include <clocale>

#include "app/cli.h"
#include "platform/files.h"

int main(int argc, char** argv) {
    // Dates and times in the user's locale; numbers stay "C" so that output parses.
    pendulark::ignoreFileSizeSignal();  // a write past the file-size limit fails instead
    std::setlocale(LC_TIME, "");
    std::setlocale(LC_CTYPE, "");
    return pendulark::runProgram(argc, argv);
}
