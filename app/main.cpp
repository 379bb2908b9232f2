#include "app/cli.h"

int main(int argc, char** argv) { return pendulark::runProgram(argc, argv); }
