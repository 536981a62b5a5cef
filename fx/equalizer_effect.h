// Three-band equalizer with fixed crossovers at 880 Hz and 5000 Hz.
#pragma once

#include "fx/effect.h"
#include "core/stereo_lanes.h"

// One SIMD register's worth: left and right in the lower lanes, zeros above.
struct alignas(16) EqualizerVector {
    StereoPair pair;
    float unused[2];
};

struct EqualizerState {
    EqualizerVector low[4];
    EqualizerVector high[4];
    EqualizerVector history[3]; // the input one, two and three frames back
};

class EqualizerEffect final : public Effect {
public:
    EqualizerEffect();
    ~EqualizerEffect() override;
    EffectType type() const override { return EffectType::Equalizer; }
    void prepare(const float* params, uint32_t sampleRate) override;
    void process(StereoBuffer buffer, uint32_t frames) override;
    bool hasMemory() const override { return state != nullptr; }
    // The same arithmetic one channel at a time; gives the bits of process on every machine.
    void processPlain(StereoBuffer buffer, uint32_t frames);

    EqualizerState* state; // null when the block could not be allocated: the signal passes unchanged
    float lowCoefficient = 0.0f;
    float highCoefficient = 0.0f;
    float lowGain = 0.0f;
    float midGain = 0.0f;
    float highGain = 0.0f;
};

// Band gain from its parameter: 2v up to 0.5, then 1 + 10 (2 (v - 0.5))^2, so 0.5 is unity and 1 is 11.
float equalizerGain(float v);
