// The parts of the platform layer that are the same on every system: aligned blocks and the tick pin.
#include "platform/platform.h"
#include "platform/platform_internal.h"

#include <atomic>
#include <cstring>

namespace {
// Room in front of the aligned result for the block's own address, whatever the pointer size:
// the result is at least sizeof(void*) bytes past the block start and at least n bytes remain.
constexpr uint32_t kAlignSlack = 16 + sizeof(void*);

std::atomic<bool> tickPinned{false};
std::atomic<uint32_t> pinnedTick{0};
std::atomic<int32_t> heapAllocationsLeft{kHeapNeverFails};
#ifndef _WIN32
// A pin of the calling thread alone, before the process-wide one: songs rendered side by side on
// different threads keep their own ticks. The Windows programs carry no thread-local storage.
thread_local bool threadTickPinned = false;
thread_local uint32_t threadTick = 0;
#endif
}

void failHeapAfter(int32_t allocations)
{
    heapAllocationsLeft.store(allocations, std::memory_order_relaxed);
}

bool heapFailureDue()
{
    int32_t left = heapAllocationsLeft.load(std::memory_order_relaxed);
    while (left > 0 && !heapAllocationsLeft.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) {
    }
    return left == 0;
}

void* alignedAlloc(uint32_t bytes)
{
    // A size near 4 GiB would wrap around and hand out a block smaller than asked for.
    if (bytes > UINT32_MAX - kAlignSlack)
        return nullptr;
    const uint32_t total = bytes + kAlignSlack;
    auto* block = static_cast<uint8_t*>(heapAlloc(total));
    if (block == nullptr)
        return nullptr;
    std::memset(block, 0, total);
    const uintptr_t result = (reinterpret_cast<uintptr_t>(block) + kAlignSlack) & ~uintptr_t(15);
    std::memcpy(reinterpret_cast<void*>(result - sizeof(void*)), &block, sizeof(void*));
    return reinterpret_cast<void*>(result);
}

void alignedFree(void* pointer)
{
    if (pointer == nullptr)
        return;
    void* block;
    std::memcpy(&block, static_cast<uint8_t*>(pointer) - sizeof(void*), sizeof(void*));
    heapFree(block);
}

void zeroFill(void* pointer, uint32_t bytes)
{
    std::memset(pointer, 0, bytes);
}

uint32_t tickCount()
{
#ifndef _WIN32
    if (threadTickPinned)
        return threadTick;
#endif
    if (tickPinned.load(std::memory_order_relaxed))
        return pinnedTick.load(std::memory_order_relaxed);
    return systemTickCount();
}

void pinTickCount(uint32_t value)
{
    pinnedTick.store(value, std::memory_order_relaxed);
    tickPinned.store(true, std::memory_order_relaxed);
}

void unpinTickCount()
{
    tickPinned.store(false, std::memory_order_relaxed);
}

#ifndef _WIN32
void pinThreadTick(uint32_t value)
{
    threadTick = value;
    threadTickPinned = true;
}

void unpinThreadTick()
{
    threadTickPinned = false;
}
#else
void pinThreadTick(uint32_t value)
{
    pinTickCount(value);
}

void unpinThreadTick()
{
    unpinTickCount();
}
#endif
