// Stereo feedback delay: one second of line per channel, each channel with its own delay time.
#pragma once

#include "fx/effect.h"

class DelayEffect final : public Effect {
public:
    ~DelayEffect() override;
    EffectType type() const override { return EffectType::Delay; }
    void prepare(const float* params, uint32_t sampleRate) override;
    void process(StereoBuffer buffer, uint32_t frames) override;
    bool hasMemory() const override { return lineLeft != nullptr; }
    // The same arithmetic frame by frame; gives the bits of process on every machine.
    void processPlain(StereoBuffer buffer, uint32_t frames);

    float timeLeft = 0.0f;  // seconds
    float timeRight = 0.0f; // seconds
    uint32_t lengthLeft = 0;  // frames
    uint32_t lengthRight = 0; // frames
    float feedback = 0.0f;
    float* lineLeft = nullptr;
    float* lineRight = nullptr;
    uint32_t readLeft = 0;
    uint32_t readRight = 0;
    uint32_t writeLeft = 1;
    uint32_t writeRight = 1;
    uint32_t lineRate = 0; // the rate the lines were made for; 0 before the first
};
