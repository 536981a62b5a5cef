// Small fixtures shared by the source tests: parameter blocks, modulation slots and buffers.
#pragma once

#include <cstring>
#include <vector>

#include "core/constants.h"
#include "core/stereo_buffer.h"
#include "instrument/modulation.h"
#include "instrument/parameters.h"

// A parameter as the loader stores it: the stream byte times 0.01 in single precision.
inline float stored(int byte)
{
    return static_cast<float>(byte) * 0.01f;
}

// Every slot aimed at target 0, so each target a source reads has factor 1.
inline ModState neutralModulation()
{
    ModState mod;
    std::memset(&mod, 0, sizeof(mod));
    for (ModSlot& slot : mod.slots) {
        slot.source = 0;
        slot.target = 0;
        slot.value = 1.0f;
    }
    return mod;
}

inline void aimSlot(ModState& mod, int slot, int target, float value)
{
    mod.slots[slot].source = 1;
    mod.slots[slot].target = target;
    mod.slots[slot].value = value;
}

struct TestBuffer {
    std::vector<float> left = std::vector<float>(kBlockFrames, 0.0f);
    std::vector<float> right = std::vector<float>(kBlockFrames, 0.0f);
    StereoBuffer view() { return StereoBuffer{left.data(), right.data()}; }
    void fill(float value)
    {
        left.assign(kBlockFrames, value);
        right.assign(kBlockFrames, value);
    }
};
