// The window module's entry point, which the program finds by name when it opens
// the window. Everything else of the engine is the program's own.
#include <cstdio>
#include <type_traits>

#include "app/cli.h"
#include "engine/engine.h"
#include "ui/app.h"

// The one name the program looks up: exported whatever the build hides by default.
#if defined(_WIN32)
#define PENDULARK_WINDOW_ENTRY extern "C" __declspec(dllexport)
#elif defined(__GNUC__)
#define PENDULARK_WINDOW_ENTRY extern "C" __attribute__((visibility("default")))
#else
#define PENDULARK_WINDOW_ENTRY extern "C"
#endif

PENDULARK_WINDOW_ENTRY int pendularkWindowMain(pendulark::Engine* e, size_t engineSize, int argc, char** argv) {
    if (engineSize != sizeof(pendulark::Engine)) {
        std::fprintf(stderr, "pendulark: the window module belongs to another build of the program\n");
        return 2;
    }
    return pendulark::ui::runWindow(*e, argc, argv);
}
static_assert(std::is_same_v<decltype(&pendularkWindowMain), pendulark::WindowEntry>);
