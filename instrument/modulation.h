// Per-voice modulation state: two envelopes, two LFOs and ten source-to-target slots.
#pragma once

#include <cstdint>

enum class EnvelopeStage : int32_t { Attack = 0, Decay = 1, Sustain = 2, Release = 3, Off = 4 };
enum class ModSource : int32_t { None = 0, Lfo1 = 1, Lfo2 = 2, Envelope1 = 3, Envelope2 = 4 };

struct Envelope {
    float level;
    EnvelopeStage stage;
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
    ModSlot slots[10];
};

// Rebuilds the slots from the parameters and steps each named source once; returns envRunning.
bool updateModulation(ModState& mod, uint32_t sampleRate, const float* params);
// Product of the values of every slot aimed at the target; 1 when none is.
float modProduct(const ModState& mod, int32_t target);

float stepEnvelope(Envelope& envelope, uint32_t sampleRate, float attack, float decay, float sustain, float release, float curve);
void lfoRate(Lfo& lfo, float ratePar, uint32_t sampleRate);
float stepLfo(Lfo& lfo, float depth, float shape);
