// The filter stage of voices and of the noise source: a ladder low-pass or a biquad.
#pragma once

#include <cstdint>

#include "core/stereo_buffer.h"

struct Instrument;
struct ModState;
struct NoiseVoiceState;

enum class FilterKind : int32_t { LowPass, HighPass, BandPass, NoiseLowPass, NoiseHighPass };

struct BiquadHistory {
    float x1, x2, y1, y2;
};

struct LadderHistory {
    float in1, in2, s1, in3, s2, in4, s3, s4;
};

struct VoiceFilter {
    float a1, a2;
    float b0, b1, b2;
    BiquadHistory right;
    BiquadHistory left;
    bool isLadder;
    float k, p, r;
    LadderHistory ladderLeft;
    LadderHistory ladderRight;
};

void resetFilter(VoiceFilter& filter);
// mod is the modulation voice whose slots scale cutoff and resonance; null for the noise pair.
void setupFilter(VoiceFilter& filter, const Instrument& instrument, FilterKind kind, uint32_t sampleRate, const ModState* mod);
void processFilter(VoiceFilter& filter, StereoBuffer buffer);
void setupNoiseFilters(NoiseVoiceState& noise, const Instrument& instrument, uint32_t sampleRate);
