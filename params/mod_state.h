// The modulation a voice carries: envelopes, LFOs and slots, and the one read the sources make of it.
#pragma once

#include <cstdint>

#include "core/constants.h"

enum class EnvelopeStage : int32_t { Attack = 0, Decay = 1, Sustain = 2, Release = 3, Off = 4 };
enum class ModSource : int32_t { None = 0, Lfo1 = 1, Lfo2 = 2, Envelope1 = 3, Envelope2 = 4 };

// Modulation targets by number; each stage multiplies its parameter by modProduct of its target.
namespace ModTarget {
enum Id : int32_t {
    Nothing = 0,
    WavePoint1Spacing = 1,
    WavePoint1Level = 2,
    WavePoint2Spacing = 3,
    WavePoint2Level = 4,
    WavePoint3Spacing = 5,
    WavePoint3Level = 6,
    WavePoint4Spacing = 7,
    WavePoint4Level = 8,
    Volume = 9,
    Pitch = 10,
    OscPan = 11,
    StereoDetune = 12,
    UnisonSpread = 13,
    Drive = 14,
    NoiseVolume = 15,
    LowPassCutoff = 16,
    LowPassResonance = 17,
    HighPassCutoff = 18,
    HighPassResonance = 19,
    BandPassCenter = 20,
    BandPassWidth = 21,
    Env1Decay = 24,
    Env2Decay = 25,
};
}

struct Envelope {
    float level;
    EnvelopeStage stage;
};

// The per-block steps of an envelope's last attack, decay and release times at the last rate, kept
// because the times rarely change and each step costs a power and a logarithm. All zero: none kept.
struct EnvelopeSteps {
    uint32_t attackBits, decayBits, releaseBits, sampleRate;
    float attack, decay, release;
    bool known;
};

struct Lfo {
    float rate;  // radians per block
    float phase; // radians, kept in [0, 2 pi]
};

struct ModSlot {
    int32_t source;
    int32_t target;
    float amount;
    float value;
};

struct ModState {
    Envelope env1;
    Envelope env2;
    Lfo lfo1;
    Lfo lfo2;
    float lfo1Out;
    float lfo2Out;
    float env1Out;
    float env2Out;
    ModSlot slots[kModSlots];
    EnvelopeSteps env1Steps;
    EnvelopeSteps env2Steps;
};

// Product of the values of every slot aimed at the target; 1 when none is.
float modProduct(const ModState& mod, int32_t target);
