// A part of the program kept in a file of its own (the window), loaded on demand.
#pragma once
#include <string>

namespace pendulark {

// The address of symbol in the shared object at path (an absolute path: no search).
// Only a regular file whose segments all lie inside it is loaded; under an effective
// uid of 0 the file and every folder above it must also belong to root and be
// writable by root alone. The file checked is the file loaded. With stampSymbol,
// the object must hold under that name a text equal to stamp (the build it belongs
// to). The object stays loaded until the process ends. Null when it cannot be
// loaded, is refused or lacks the symbol; then why holds the reason.
void* loadModuleSymbol(const std::string& path, const char* symbol, std::string& why,
                       const char* stampSymbol = nullptr, const char* stamp = nullptr);
// The file name of a module of ours (the system's suffix after stem).
std::string moduleFileName(const std::string& stem);

}  // namespace pendulark
