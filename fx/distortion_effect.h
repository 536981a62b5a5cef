// Power-law waveshaper over a lookup table that is rebuilt only when the amount changes.
#pragma once

#include "fx/effect.h"

constexpr uint32_t kDistortionTableSize = 32768;

class DistortionEffect final : public Effect {
public:
    int32_t getType() const override { return static_cast<int32_t>(EffectType::Distortion); }
    void setup(const Instrument& instrument) override;
    void setSampleRate(uint32_t sampleRate) override;
    bool process(StereoBuffer buffer, uint32_t frames) override;

    float amount = 0.0f;
    float tableExponent = 0.0f;
    bool tableBuilt = false;
    float table[kDistortionTableSize];
};
