// The command line: switches, options and everything the program prints there.
#pragma once
#include <cstddef>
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
// The window lives in a module beside the program, opened only for the interactive
// program; its entry point has this name and type and returns the exit status.
// engineSize guards against a module built from other sources than this program.
inline constexpr char windowEntryName[] = "pendularkWindowMain";
using WindowEntry = int (*)(Engine* e, size_t engineSize, int argc, char** argv);

}  // namespace pendulark
