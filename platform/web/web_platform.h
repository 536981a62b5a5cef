// What the web body of the platform layer tells beyond the common interface.
#pragma once

#include <cstdint>

// heapAlloc calls that handed out memory so far: the page checks that playing takes none.
uint32_t heapAllocationCount();
