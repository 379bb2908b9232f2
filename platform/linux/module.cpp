#include "platform/module.h"

#include <dlfcn.h>

namespace pendulark {

void* loadModuleSymbol(const std::string& path, const char* symbol, std::string& why) {
    if (path.empty() || path[0] != '/') {
        why = path + ": not an absolute path";
        return nullptr;
    }
    // Functions bound on first call: binding all of them now would bind every
    // library the module pulls in (the toolkit) as well, at a cost of milliseconds.
    void* module = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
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
