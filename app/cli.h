// The command line: switches, options and everything the program prints there.
#pragma once
#include <cstddef>
#include <string>

namespace pendulark {

struct Engine;

using WindowEntry = int (*)(Engine* e, size_t engineSize, int argc, char** argv);
// linkedWindow: a window linked into the program itself, run instead of the module.
int runProgram(int argc, char** argv, WindowEntry linkedWindow = nullptr);
// The line --check prints for the last accepted reply.
std::string checkLine(Engine& e);
// The fatal failure of an unusable string table: "String File Error!" on stderr
// (and a message box where a window layer registered one); the caller ends the process.
void reportStringFileError();
extern void (*stringErrorBox)(const char* text, const char* caption);
// The window lives in a module beside the program, opened only for the interactive
// program; its entry point has this name and type and returns the exit status.
// windowBuildName names the identity of the headers it was built from, which must be
// this program's (build_identity.h); engineSize is a second guard for its entry.
inline constexpr char windowEntryName[] = "pendularkWindowMain";
inline constexpr char windowBuildName[] = "pendularkWindowBuild";

}  // namespace pendulark
