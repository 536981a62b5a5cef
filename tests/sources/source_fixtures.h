// Small fixtures shared by the source tests: parameter blocks, modulation slots and buffers.
#pragma once

#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/constants.h"
#include "core/shared_tables.h"
#include "core/stereo_buffer.h"
#include "params/mod_state.h"
#include "params/parameters.h"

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

// A signal under a Hann window, for measuring the frequencies in it.
inline std::vector<double> hannWindowed(const std::vector<double>& signal)
{
    const double n = static_cast<double>(signal.size());
    std::vector<double> windowed(signal.size());
    for (size_t i = 0; i < signal.size(); ++i)
        windowed[i] = signal[i] * (0.5 - 0.5 * std::cos(2.0 * M_PI * static_cast<double>(i) / n));
    return windowed;
}

// The power of a windowed signal at one frequency (Goertzel's recurrence).
inline double linePower(const std::vector<double>& windowed, double hertz)
{
    const double coeff = 2.0 * std::cos(2.0 * M_PI * hertz / static_cast<double>(kSampleRate));
    double s1 = 0.0;
    double s2 = 0.0;
    for (double x : windowed) {
        const double s0 = x + coeff * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - coeff * s1 * s2;
}
