#include "platform/module.h"

#include "platform/win32/wide.h"

namespace pendulark {

void* loadModuleSymbol(const std::string& path, const char* symbol, std::string& why) {
    const bool absolute = path.size() >= 3 && path[1] == ':' && (path[2] == '/' || path[2] == '\\');
    if (!absolute) {
        why = path + ": not an absolute path";
        return nullptr;
    }
    // The module's own folder first for what it links, never the current folder.
    HMODULE module = ::LoadLibraryExW(win32::widePath(path).c_str(), nullptr,
                                      LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    if (!module) {
        why = path + ": " + win32::errorText(::GetLastError());
        return nullptr;
    }
    void* address = reinterpret_cast<void*>(::GetProcAddress(module, symbol));
    if (!address) {
        why = path + ": no " + symbol;
        ::FreeLibrary(module);
    }
    return address;
}

}  // namespace pendulark
