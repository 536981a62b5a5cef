// The noise source: a fixed table of white noise read at two positions per voice.
#pragma once

#include <cstdint>

#include "core/stereo_buffer.h"
#include "fx/voice_filter.h"

struct Instrument;
struct ModState;

constexpr uint32_t kNoiseTableSize = 65536;

struct NoiseVoiceState {
    uint32_t posL;
    uint32_t posR;
    bool noiseFilterOn;
    VoiceFilter noiseHighPassState;
    VoiceFilter noiseLowPassState;
};

void buildNoiseTable();
const float* noiseTable();
void startNoise(NoiseVoiceState& noise);
bool renderNoise(NoiseVoiceState& noise, const ModState& mod, const Instrument& instrument, StereoBuffer voice, float gain);
