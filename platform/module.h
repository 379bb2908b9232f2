// A part of the program kept in a file of its own (the window), loaded on demand.
#pragma once
#include <string>

namespace pendulark {

// The address of symbol in the shared object at path (an absolute path: no search).
// The object stays loaded until the process ends. Null when it cannot be loaded or
// lacks the symbol; then why holds the loader's reason.
void* loadModuleSymbol(const std::string& path, const char* symbol, std::string& why);
// The file name of a module of ours (the system's suffix after stem).
std::string moduleFileName(const std::string& stem);

}  // namespace pendulark
