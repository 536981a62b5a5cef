// The wavetable oscillator bank: unison copies, sub-octave layers and the voice output stage.
#pragma once

#include <cstdint>

#include "core/stereo_buffer.h"

struct ModState;
struct WaveShape;

constexpr int32_t kOctaveCount = 9;
constexpr uint32_t kOscEntries = 40;

struct OscEntry {
    float phaseL, phaseR;
    float incL, incR;
};

struct OscVoiceState {
    float gainL, gainR;
    // Unison copy j of layer o plays entry 3j + o.
    OscEntry entries[kOscEntries];
};

// Pitch multipliers from 16 down to 1/16; index 4 leaves the pitch unchanged.
extern const float kOctaveTable[kOctaveCount];

// kOctaveTable at nearest(parameter * 8), the index held inside the table for parameters above 1.
float octaveMultiplier(float parameter);
// Stereo detune S = 0.0002 * p^3 and fixed rate 0.01 * p^2 cycles per frame, shared with the pad.
float stereoDetune(float modulatedParameter);
float fixedRate(float modulatedParameter);

// The voice's output stage: drive, clip to [-1, 1] and a gain gliding from start by step per frame.
struct OutputStage {
    float drive;
    float startL, stepL;
    float startR, stepR;
};

// Adds the voice's oscillators into the block and sets the output stage the block then goes
// through (the gain ramp moves on by a block); false, with the stage untouched, when they are too
// quiet to be heard.
bool addOscillators(const float* params, OscVoiceState& state, WaveShape& shape, const ModState& mod,
                    StereoBuffer voice, float pitch, float gain, OutputStage& stage);
// Adds one entry: both sides' table values at their phases times the gain; the phases advance.
void renderOscEntry(OscEntry& entry, const float* table, StereoBuffer voice, float gain);
// The same arithmetic one side and one frame at a time; gives the bits of renderOscEntry on every machine.
void renderOscEntryPlain(OscEntry& entry, const float* table, StereoBuffer voice, float gain);
// Two entries at once, with the bits of rendering the first and then the second, each at its gain.
void renderOscEntryPair(OscEntry& first, OscEntry& second, const float* table, StereoBuffer voice, float gain);
void renderOscEntryPair(OscEntry& first, OscEntry& second, const float* table, StereoBuffer voice, float firstGain,
                        float secondGain);

// The output stage over one whole block.
void applyOutputStage(StereoBuffer voice, const OutputStage& stage);
// The same stage one sample at a time; the vector form must match it bit for bit.
void applyOutputStagePlain(StereoBuffer voice, const OutputStage& stage);
