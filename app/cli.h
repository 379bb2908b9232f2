// The command line: switches, options and everything the program prints there.
#pragma once
#include <string>

namespace pendulark {

struct Engine;

int runProgram(int argc, char** argv);
// The line --check prints for the last accepted reply.
std::string checkLine(Engine& e);
// Why the last query failed, as the command line says it.
std::string failureText(const Engine& e);
// The fatal failure of an unusable string table: "String File Error!" on stderr
// (and a message box where a window layer registered one); the caller ends the process.
void reportStringFileError();
extern void (*stringErrorBox)(const char* text, const char* caption);
// The interactive program, when the window is part of the build (set by main).
extern int (*windowProgram)(Engine& e, int argc, char** argv);

}  // namespace pendulark
