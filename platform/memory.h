// The process's heap as the operating system sees it.
#pragma once

namespace pendulark {

// Hands the heap's free pages back to the system, so that a burst of work that is
// over (a flood of bus calls) does not keep its peak resident for good.
void returnFreeMemory();
// Before the toolkit loads: its small blocks come from the heap, not from caches of
// its own that never shrink, so that returnFreeMemory reaches them. A user's own
// choice in the environment stands.
void prepareToolkitHeap();

}  // namespace pendulark
