// The filter stage of voices and of the noise source: a ladder low-pass or a biquad.
#pragma once

#include <cstdint>

#include "core/stereo_buffer.h"
#include "fx/stereo_lanes.h"

struct Instrument;
struct ModState;
struct NoiseVoiceState;

enum class FilterKind : int32_t { LowPass, HighPass, BandPass, NoiseLowPass, NoiseHighPass };

// Histories are kept as left/right pairs so that one 64-bit load fills a SIMD register.
// Between frames the previous input of ladder stages 2 to 4 always equals the output of the
// stage before, so only the first stage's previous input needs a field of its own.
struct VoiceFilter {
    float a1, a2;
    float b0, b1, b2;
    StereoPair x1, x2, y1, y2;
    bool isLadder;
    float k, p, r;
    StereoPair ladderIn, s1, s2, s3, s4;
};

void resetFilter(VoiceFilter& filter);
// mod is the modulation voice whose slots scale cutoff and resonance; null for the noise pair.
void setupFilter(VoiceFilter& filter, const Instrument& instrument, FilterKind kind, uint32_t sampleRate, const ModState* mod);
// Filters kBlockFrames frames of both channels in place.
void processFilter(VoiceFilter& filter, StereoBuffer buffer);
// The same arithmetic one channel at a time; gives the bits of processFilter on every machine.
void processFilterScalar(VoiceFilter& filter, StereoBuffer buffer);
void setupNoiseFilters(NoiseVoiceState& noise, const Instrument& instrument, uint32_t sampleRate);
