// The filter stage of voices and of the noise source: a ladder low-pass or a biquad.
#pragma once

#include <cstdint>

#include "core/stereo_buffer.h"
#include "core/stereo_lanes.h"

// The low-pass is the four-stage ladder; the other two are biquads.
enum class FilterKind : int32_t { LowPass, HighPass, BandPass };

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
    // What the coefficients in place were set up from (kind, held cutoff and resonance, rate): a
    // set-up from the same gives the same coefficients, so it is skipped. Zero means none, as
    // after resetFilter, which clears the biquad coefficients.
    struct Setup {
        int32_t kind;
        uint32_t cutoffBits, resonanceBits, sampleRate;
        bool known;
    } setup;
};

void resetFilter(VoiceFilter& filter);
// Coefficients for one block. Cutoff (or centre) is held to [0, 1] and resonance (or width) to
// [0, 0.95]: 0 to 1 spans 30 Hz to 20030 Hz for the ladder and 30 Hz to 10030 Hz for the biquads.
void setupFilter(VoiceFilter& filter, FilterKind kind, float cutoff, float resonance, uint32_t sampleRate);
// Filters kBlockFrames frames of both channels in place.
void processFilter(VoiceFilter& filter, StereoBuffer buffer);
// The same arithmetic one channel at a time; gives the bits of processFilter on every machine.
void processFilterPlain(VoiceFilter& filter, StereoBuffer buffer);
// Two filters over their own blocks at once: the bits of processFilter on each, in about the time
// of one when both are of one kind (both ladders or both biquads).
void processFilterPair(VoiceFilter& first, StereoBuffer firstBuffer, VoiceFilter& second, StereoBuffer secondBuffer);
