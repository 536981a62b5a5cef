// The effect slot interface: the protocol every effect of an instrument's chain follows.
#pragma once

#include <cstdint>

#include "core/stereo_buffer.h"

enum class EffectType : int32_t { Distortion = 1, Delay = 2, Chorus = 3, Reverb = 5, Equalizer = 7 };

// A slot's effect is built on the instrument's first rendered block and then kept for the whole
// song, because parameters do not change after loading: its lines and tails run on across notes.
// Every block the instrument calls prepare (map the parameters, derive what depends on them and on
// the rate, allocate or grow buffers) and then process (the block in place).
class Effect {
public:
    virtual EffectType type() const = 0;
    virtual void prepare(const float* params, uint32_t sampleRate) = 0;
    virtual void process(StereoBuffer buffer, uint32_t frames) = 0;
    virtual ~Effect() = default;
};
