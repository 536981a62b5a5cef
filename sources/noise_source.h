// The noise source: the shared table of white noise read at two positions per voice.
#pragma once

#include <cstdint>

#include "core/stereo_buffer.h"
#include "filters/voice_filter.h"

struct ModState;

struct NoiseVoiceState {
    uint32_t posL;
    uint32_t posR;
    bool noiseFilterOn;
    VoiceFilter noiseHighPassState;
    VoiceFilter noiseLowPassState;
};

void startNoise(NoiseVoiceState& noise);
// The noise's own band: a high-pass at centre - width and a ladder low-pass at centre + width,
// switched on while the width is below 0.99.
void setupNoiseFilters(NoiseVoiceState& noise, const float* params, uint32_t sampleRate);
// Adds the voice's noise into the block (then filters the whole block when the band is on);
// false when it is too quiet to be heard.
// The frames of renderNoise before its filters: each side's table run from its position, times
// the amount, added into the block; the positions move on by a block.
void addNoiseFrames(NoiseVoiceState& noise, StereoBuffer voice, float amount);
// The same arithmetic frame by frame; gives the bits of addNoiseFrames on every machine.
void addNoiseFramesPlain(NoiseVoiceState& noise, StereoBuffer voice, float amount);
// renderNoise without the band filters, which the caller then runs (low-pass, then high-pass) when
// noiseFilterOn is set and this returned true.
bool addNoise(NoiseVoiceState& noise, const ModState& mod, const float* params, StereoBuffer voice, float gain);
bool renderNoise(NoiseVoiceState& noise, const ModState& mod, const float* params, StereoBuffer voice, float gain);
