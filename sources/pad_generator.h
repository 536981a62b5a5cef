// The spectral pad generator: a 65536-sample table from a smeared harmonic spectrum.
#pragma once

#include <cstdint>

#include "core/stereo_buffer.h"

struct Instrument;
struct ModState;

enum class PadProfile : int32_t { Narrow = 0, TwoBands = 1, Wide = 2, Gaussian = 3 };

constexpr uint32_t kPadTableSize = 131072;
constexpr uint32_t kPadPeriod = 65536;

struct PadState {
    float* table;
    float* buildTable;
    float bandwidth;
    float harmonicDecay;
    float harmonicLimit;
    float bandwidthGrowth;
    int32_t profile;
    uint32_t sampleRate;
    bool dirty;
};

struct PadVoiceState {
    float phaseL, phaseR;
    float incL, incR;
};

void initPadState(PadState& pad);
void releasePadState(PadState& pad);
void updatePad(PadState& pad, const Instrument& instrument, uint32_t sampleRate);
bool renderPad(const Instrument& instrument, PadVoiceState& voice, const PadState& pad, const ModState& mod,
               StereoBuffer buffer, float pitch);
