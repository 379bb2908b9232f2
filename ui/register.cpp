// The window module's entry point, which the program finds by name when it opens
// the window. Everything else of the engine is the program's own.
#include <cstdio>
#include <type_traits>

#include "app/cli.h"
#include "build_identity.h"
#include "engine/engine.h"
#include "ui/app.h"

// What the program looks up by name: exported whatever the build hides by default.
#if defined(_WIN32)
#define PENDULARK_EXPORT extern "C" __declspec(dllexport)
#elif defined(__GNUC__)
#define PENDULARK_EXPORT extern "C" __attribute__((visibility("default")))
#else
#define PENDULARK_EXPORT extern "C"
#endif

// Compared with the program's own before anything of the module is called.
PENDULARK_EXPORT const char pendularkWindowBuild[] = PENDULARK_BUILD_IDENTITY;

PENDULARK_EXPORT int pendularkWindowMain(pendulark::Engine* e, size_t engineSize, int argc, char** argv) {
    if (engineSize != sizeof(pendulark::Engine)) {
        std::fprintf(stderr, "pendulark: the window module belongs to another build of the program\n");
        return 2;
    }
    return pendulark::ui::runWindow(*e, argc, argv);
}
static_assert(std::is_same_v<decltype(&pendularkWindowMain), pendulark::WindowEntry>);
