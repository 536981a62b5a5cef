// The modulation matrix: rebuilding the slots and stepping the envelopes and LFOs once per block.
#pragma once

#include <cstdint>

#include "params/mod_state.h"

// Rebuilds the slots from the parameters and steps each named source once; returns envRunning.
bool updateModulation(ModState& mod, uint32_t sampleRate, const float* params);

// Slot settings from their parameters: amount ((p - 0.5) * 20)^2, source nearest(9p), target nearest(25p).
float modAmount(float parameter);
int32_t modSourceFromParameter(float parameter);
int32_t modTargetFromParameter(float parameter);

// Advances one block and returns the new level; times above 1 play as 1.
// With kept, the steps of the times are taken from there while the times and the rate stay the
// same, and stored there when they change; without, they are computed every call.
float stepEnvelope(Envelope& envelope, uint32_t sampleRate, float attack, float decay, float sustain, float release,
                   float curve, EnvelopeSteps* kept = nullptr);
void lfoRate(Lfo& lfo, float ratePar, uint32_t sampleRate);
// Returns the output at the current phase, then advances the phase by one block.
float stepLfo(Lfo& lfo, float depth, float shape);
