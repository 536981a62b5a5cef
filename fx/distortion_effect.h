// Power-law waveshaper over a lookup table that is rebuilt only when the amount changes.
#pragma once

#include "fx/effect.h"

constexpr uint32_t kDistortionTableSize = 32768;

class DistortionEffect final : public Effect {
public:
    EffectType type() const override { return EffectType::Distortion; }
    void prepare(const float* params, uint32_t sampleRate) override;
    void process(StereoBuffer buffer, uint32_t frames) override;
    // The same arithmetic a sample at a time; gives the bits of process on every machine.
    void processPlain(StereoBuffer buffer, uint32_t frames);

    float amount = 0.0f;
    float tableExponent = 0.0f;
    bool tableBuilt = false;
    float table[kDistortionTableSize];
};
