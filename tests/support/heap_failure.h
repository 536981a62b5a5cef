// Out-of-memory walks: an operation tried with the heap failing after 0, 1, 2, ... allocations.
#pragma once

#include <cstdint>
#include <gtest/gtest.h>
#include <vector>

#include "platform/platform.h"

// Puts the heap back to never failing when a test ends, also through a failed assertion.
struct HeapRestored {
    ~HeapRestored() { failHeapAfter(kHeapNeverFails); }
};

// Calls attempt(allowed) for allowed = 0, 1, 2, ... until it returns true, and returns how many
// attempts failed. Each attempt builds what it needs, calls failHeapAfter(allowed) just before the
// operation under test, checks what the operation left and says whether it succeeded; the heap
// works normally again between attempts.
template <class Attempt>
uint32_t failEachAllocationInTurn(int32_t limit, Attempt attempt)
{
    HeapRestored restored;
    for (int32_t allowed = 0; allowed < limit; ++allowed) {
        const bool succeeded = attempt(allowed);
        failHeapAfter(kHeapNeverFails);
        if (succeeded)
            return static_cast<uint32_t>(allowed);
    }
    ADD_FAILURE() << "the operation still fails with " << limit << " allocations allowed";
    return static_cast<uint32_t>(limit);
}

// How many heap blocks the operation took, counted through the failure hook: the heap is allowed
// `budget` blocks, and afterwards what is left of them is taken until it refuses. Counts every
// thread's allocations, so nothing else may allocate meanwhile.
template <class Operation>
uint32_t heapAllocationsOf(Operation operation, uint32_t budget = 1000)
{
    HeapRestored restored;
    failHeapAfter(static_cast<int32_t>(budget));
    operation();
    std::vector<void*> left;
    left.reserve(budget);
    // The hook refuses once the budget is spent, which ends the loop.
    while (void* block = heapAlloc(1))
        left.push_back(block);
    failHeapAfter(kHeapNeverFails);
    for (void* block : left)
        heapFree(block);
    return budget - static_cast<uint32_t>(left.size());
}
