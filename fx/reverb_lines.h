// The reverb's lines and the settings they run with, apart from the effect so that the passes that
// run them (reverb_passes.h, built once per lanes type) need nothing else of it.
#pragma once

#include <cstdint>

#include "core/stereo_buffer.h"

constexpr uint32_t kReverbCombs = 8;
constexpr uint32_t kReverbAllpasses = 4;
// The right side's lines are longer by this much, which decorrelates the two tails.
constexpr int32_t kReverbStereoSpread = 23;
constexpr int32_t kReverbCombLengths[kReverbCombs] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
constexpr int32_t kReverbAllpassLengths[kReverbAllpasses] = {556, 441, 341, 225};

struct CombFilter {
    float store; // the one-pole low-pass in the feedback path
    float* buffer;
    int32_t length;
    int32_t position;
};

struct AllpassFilter {
    float* buffer;
    int32_t length;
    int32_t position;
};

struct ReverbLines {
    float roomSize = 0.0f;
    float damping = 0.0f;
    float wetLevel = 0.0f;
    float dryLevel = 0.0f;
    float width = 0.0f;
    float combFeedback = 0.0f;
    float allpassFeedback = 0.5f;
    float inputGain = 0.0f;
    float damp1 = 0.0f;
    float damp2 = 0.0f;
    float wet1 = 0.0f;
    float wet2 = 0.0f;
    float dryGain = 0.0f;
    CombFilter leftCombs[kReverbCombs];
    CombFilter rightCombs[kReverbCombs];
    AllpassFilter leftAllpasses[kReverbAllpasses];
    AllpassFilter rightAllpasses[kReverbAllpasses];
    // Frames, up to the longest line, through which every value written into the lines was +0;
    // with that many, every line holds +0.
    uint32_t quietFrames = 0;
    // All 24 lines live in this one block; null when it could not be allocated (the signal then passes).
    float* lines = nullptr;
};

// Runs the lines over the frames; with track, returns whether every value written into them was +0.
using ReverbRunner = bool (*)(ReverbLines& r, StereoBuffer buffer, uint32_t frames, bool track);

#if VELTRANE_REVERB_AVX2
// The lines in eight AVX2 lanes (reverb_avx2.cpp); only for processors that have them. With track,
// returns whether every value written into the lines was +0.
bool runReverbAvx2(ReverbLines& r, StereoBuffer buffer, uint32_t frames, bool track);
#endif
