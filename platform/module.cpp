#include "platform/module.h"

#include <dlfcn.h>

namespace pendulark {

void* loadModuleSymbol(const std::string& path, const char* symbol, std::string& why) {
    if (path.empty() || path[0] != '/') {
        why = path + ": not an absolute path";
        return nullptr;
    }
    // Every symbol bound now: a module that does not fit this program fails here,
    // with the loader's reason, and not later in the middle of a window.
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        const char* reason = ::dlerror();
        why = reason ? reason : path + ": cannot be loaded";
        return nullptr;
    }
    ::dlerror();
    void* address = ::dlsym(module, symbol);
    if (!address) {
        const char* reason = ::dlerror();
        why = reason ? reason : path + ": no " + symbol;
        ::dlclose(module);
    }
    return address;
}

}  // namespace pendulark
