// Helper threads that render the instruments of each block side by side, for offline rendering.
#pragma once

#include <cstdint>

struct RenderPool;
struct Synth;

// Starts threads - 1 helpers which, with the thread that calls renderBlock, render the playing
// instruments of every block, each into a block of its own; the blocks are then added into the
// mix in slot order, so the sound is the same for any number of threads. The helpers live until
// stopRenderPool and nothing is allocated, locked or started per block. Null (the synth then
// renders alone) when threads is below 2 or the helpers or their blocks could not be had.
// The most threads a pool runs; more asked for are held to it.
constexpr uint32_t kMaxRenderThreads = 64;

RenderPool* startRenderPool(Synth& synth, uint32_t threads);
// Ends the helpers and frees the pool; the synth renders alone again.
void stopRenderPool(RenderPool* pool);
