// The wavetable oscillator bank: unison copies, sub-octave layers and the voice output stage.
#pragma once

#include <cstdint>

#include "core/stereo_buffer.h"

struct Instrument;
struct ModState;
struct WaveShape;

struct OscEntry {
    float phaseL, phaseR;
    float incL, incR;
};

struct OscVoiceState {
    float gainL, gainR;
    OscEntry entries[40];
};

extern const float OctaveTable[9];

bool renderOscillators(const Instrument& instrument, OscVoiceState& state, WaveShape& shape, const ModState& mod,
                       StereoBuffer voice, float pitch, float gain);
void renderOscEntry(OscEntry& entry, const float* table, StereoBuffer voice, float gain);
