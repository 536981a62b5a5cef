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

// Builds the shared table once, from the shared random source reset to seed 2.
void buildNoiseTable();
// The 65536 entries; zero until the first build.
const float* noiseTable();
// One entry from one draw of the shared random source.
float noiseTableEntry(uint32_t draw);
void startNoise(NoiseVoiceState& noise);
bool renderNoise(NoiseVoiceState& noise, const ModState& mod, const Instrument& instrument, StereoBuffer voice, float gain);
