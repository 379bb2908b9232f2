#include <clocale>

#include "app/cli.h"

int main(int argc, char** argv) {
    // Dates and times in the user's locale; numbers stay "C" so that output parses.
    std::setlocale(LC_TIME, "");
    std::setlocale(LC_CTYPE, "");
    return pendulark::runProgram(argc, argv);
}
