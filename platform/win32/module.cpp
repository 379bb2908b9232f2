#include "platform/module.h"

#include <cstring>

#include "platform/platform.h"
#include "platform/win32/wide.h"

namespace pendulark {

std::string moduleFileName(const std::string& stem) { return stem + ".dll"; }

namespace {
bool runsAsLocalSystem() {
    HANDLE raw = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) return false;
    win32::Handle token(raw);
    alignas(TOKEN_USER) unsigned char buf[256];
    DWORD size = 0;
    if (!::GetTokenInformation(token.get(), TokenUser, buf, sizeof buf, &size)) return false;
    return ::IsWellKnownSid(reinterpret_cast<TOKEN_USER*>(buf)->User.Sid, WinLocalSystemSid) != 0;
}
}  // namespace

void* loadModuleSymbol(const std::string& path, const char* symbol, std::string& why, const char* stampSymbol,
                       const char* stamp) {
    const bool absolute = path.size() >= 3 && path[1] == ':' && (path[2] == '/' || path[2] == '\\');
    if (!absolute) {
        why = path + ": not an absolute path";
        return nullptr;
    }
    // The service runs as LocalSystem at every boot: it loads only a module that
    // nobody but the administrators may change, as it runs only such a program.
    if (runsAsLocalSystem()) {
        std::string risk = realPlatform().programFileRisk(path);
        if (!risk.empty()) {
            why = "will not load " + path + " as the service: " + risk;
            return nullptr;
        }
    }
    // The module's own folder first for the DLLs it takes with it, never the current
    // folder or the search path.
    HMODULE module = ::LoadLibraryExW(win32::widePath(path).c_str(), nullptr,
                                      LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!module) {
        why = path + ": " + win32::errorText(::GetLastError());
        return nullptr;
    }
    if (stampSymbol) {
        // The symbol is the text itself.
        const char* held = reinterpret_cast<const char*>(::GetProcAddress(module, stampSymbol));
        if (!held || !stamp || std::strcmp(held, stamp) != 0) {
            why = path + ": built for another version of the program";
            ::FreeLibrary(module);
            return nullptr;
        }
    }
    void* address = reinterpret_cast<void*>(::GetProcAddress(module, symbol));
    if (!address) {
        why = path + ": no " + symbol;
        ::FreeLibrary(module);
    }
    return address;
}

}  // namespace pendulark
