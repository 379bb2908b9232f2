/*
 * Trims glibc's free heap and defaults G_SLICE without overriding the environment.
 */
#include <malloc.h>
#include <cstdlib>

#include "platform/memory.h"

namespace pendulark {

void returnFreeMemory() { ::malloc_trim(0); }

void prepareToolkitHeap() { ::setenv("G_SLICE", "always-malloc", 0); }

}  // namespace pendulark
