// Shared fixtures for the filter and effect tests: a parameter block and block buffers.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "core/constants.h"
#include "core/stereo_buffer.h"
#include "params/parameters.h"

// A parameter block with every value at 0, so each test sets only what it needs.
using ParameterBlock = std::array<float, kParameterCount>;

// Left and right channel storage of any length, with a StereoBuffer view at any frame.
struct Signal {
    std::vector<float> left;
    std::vector<float> right;

    explicit Signal(size_t frames) : left(frames, 0.0f), right(frames, 0.0f) {}
    StereoBuffer at(size_t frame) { return {left.data() + frame, right.data() + frame}; }
    size_t frames() const { return left.size(); }
};

inline uint32_t bitsOf(float x)
{
    uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
}

// Amplitude of the component at w radians per frame, by projection on sine and cosine.
inline double amplitudeAt(const float* samples, size_t count, double w)
{
    double s = 0.0, c = 0.0;
    for (size_t i = 0; i < count; ++i) {
        s += samples[i] * std::sin(w * static_cast<double>(i));
        c += samples[i] * std::cos(w * static_cast<double>(i));
    }
    return 2.0 * std::sqrt(s * s + c * c) / static_cast<double>(count);
}
