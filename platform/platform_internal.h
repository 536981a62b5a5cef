// Hooks that each operating-system body gives the platform-neutral part of the layer.
#pragma once

#include <cstdint>

// The system's millisecond tick, before any pin is applied.
uint32_t systemTickCount();
// Whether heapAlloc must fail this call (see failHeapAfter); counts the call down otherwise.
bool heapFailureDue();
