// Chorus: each channel plus a copy of itself, delayed by a sine-swept time between 1 ms and 1 ms + depth.
#pragma once

#include "fx/effect.h"

class ChorusEffect final : public Effect {
public:
    ~ChorusEffect() override;
    EffectType type() const override { return EffectType::Chorus; }
    void prepare(const float* params, uint32_t sampleRate) override;
    void process(StereoBuffer buffer, uint32_t frames) override;
    bool hasMemory() const override { return ringLeft != nullptr; }
    void restart() override { lfoPhase = 0.0; }
    // The plain form, one sine per frame and channel: what the compact build runs, and the bits
    // the shared sweep must give.
    void processPlain(StereoBuffer buffer, uint32_t frames);

    float wetGain = 0.0f;
    float lfoRateLeft = 0.0f;
    float lfoRateRight = 0.0f;
    uint32_t minimumDelay = 1;  // milliseconds
    uint32_t maximumDelay = 1;  // milliseconds
    float* ringLeft = nullptr;
    float* ringRight = nullptr;
    uint32_t ringLength = 0;    // frames, shared by both rings
    uint32_t writeLeft = 0;
    uint32_t writeRight = 0;
    // A whole frame count. Held wider than single precision so that it keeps counting past 2^24
    // frames (about six minutes); below that every product with the rate is the same as in floats.
    double lfoPhase = 0.0;
    uint32_t sampleRate = 0;
    bool allocationFailed = false;
};
