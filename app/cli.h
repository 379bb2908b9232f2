// The command line: switches, options and everything the program prints there.
#pragma once
#include <string>

namespace pendulark {

struct Engine;

int runProgram(int argc, char** argv);
// "--check [SERVER]": one line on stdout for the answer, one on stderr for each
// server that failed; 0 answered, 1 none did.
int runCheck(Engine& e, const std::string* server);
// The line --check prints for the last accepted reply.
std::string checkLine(Engine& e);
// Why the last query failed, as the command line says it.
std::string failureText(const Engine& e);

}  // namespace pendulark
