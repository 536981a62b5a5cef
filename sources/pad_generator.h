// The spectral pad generator: a 65536-sample table from a smeared harmonic spectrum.
#pragma once

#include <cstdint>

#include "core/stereo_buffer.h"

struct ModState;

enum class PadProfile : int32_t { Narrow = 0, TwoBands = 1, Wide = 2, Gaussian = 3 };

constexpr uint32_t kPadTableSize = 131072;
constexpr uint32_t kPadPeriod = 65536;

struct PadState {
    float* table;      // one period in entries 0..65535, zeros above; none until the first build
    float* buildTable; // where a rebuild writes before the copy into table
    float bandwidth;
    float harmonicDecay;
    float harmonicLimit;
    float bandwidthGrowth;
    int32_t profile;
    uint32_t sampleRate;
    bool dirty;

    // Construction in place: no table yet, and settings that match no real ones.
    void construct();
    // Frees the tables; construct() again before reuse.
    void destroy();
};

struct PadVoiceState {
    float phaseL, phaseR;
    float incL, incR;
};

// One harmonic's band as fractions of the sample rate.
struct PadBand {
    float centre;
    float halfWidth;
};

// Does nothing while the pad level is 0; otherwise notes the settings and rebuilds on a change.
// False when the memory for the table or its rebuild was not there.
bool updatePad(PadState& pad, const float* params, uint32_t sampleRate);
void notePadSettings(PadState& pad, float bandwidth, float growth, float decay, float limit, int32_t profile,
                     uint32_t sampleRate);
bool rebuildPad(PadState& pad);
// The rebuild with the base frequency given, which rebuildPad takes from the note table (note 29).
// False when it could not get its memory; a table built before is then kept.
bool rebuildPadAt(PadState& pad, float f0);
// Adds the voice's pad into the block; false without a table or when too quiet to be heard.
bool renderPad(const float* params, PadVoiceState& voice, const PadState& pad, const ModState& mod,
               StereoBuffer buffer, float pitch);

// The frames of renderPad: each side's table entry at its phase, driven, clamped to [-1, 1] and
// scaled by the level, added into the block; the phases advance by voice.incL and voice.incR.
void addPadFrames(const float* table, PadVoiceState& voice, StereoBuffer buffer, float drive, float level);
// The same arithmetic one side at a time; gives the bits of addPadFrames on every machine.
void addPadFramesPlain(const float* table, PadVoiceState& voice, StereoBuffer buffer, float drive, float level);

// The steps of a rebuild. Those that need scratch memory report false when they could not get it.
float padBaseFrequency();
uint32_t padHarmonicCount(float harmonicLimit, uint32_t sampleRate, float f0);
void padAmplitudes(float* amplitudes, uint32_t harmonicCount, float harmonicDecay);
PadBand padHarmonicBand(const PadState& pad, float f0, uint32_t harmonic);
// Adds one harmonic's profile into the 65536 magnitudes, evaluating only the bins it can reach.
void addHarmonic(float* magnitude, int32_t profile, PadBand band, float amplitude);
void padSpectrum(float* magnitude, const PadState& pad, float f0, const float* amplitudes, uint32_t harmonicCount);
bool synthesizePad(PadState& pad, const float* amplitudes, uint32_t harmonicCount, float f0);
bool spectrumToTable(const float* magnitude, const float* phase, float* out);
// z[n] <- sum over k of z[k] e^(2 pi i k n / N), in place on N interleaved (re, im) pairs, unscaled.
bool inverseFft(float* z);
// The same transform for N = 2^log2Size, with N floats of scratch for the twiddle factors.
void inverseFftSized(float* z, uint32_t log2Size, float* twiddles);
