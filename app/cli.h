#pragma once
namespace pendulark {
int runProgram(int argc, char** argv);
}
