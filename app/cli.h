#pragma once
namespace pendulark {
struct Engine;
int runProgram(int argc, char** argv);
// The interactive program, when the window is part of the build (set by main).
extern int (*windowProgram)(Engine& e, int argc, char** argv);
}
