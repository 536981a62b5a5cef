// The effect slot interface: the protocol every effect of an instrument's chain follows.
#pragma once

#include <cstdint>

#include "core/stereo_buffer.h"

enum class EffectType : int32_t { Distortion = 1, Delay = 2, Chorus = 3, Reverb = 5, Equalizer = 7 };

// A slot's effect is built and prepared when its instrument is (Instrument::prepare), and then kept
// for the whole song, because parameters do not change after loading: its lines and tails run on
// across notes. Every block the instrument calls prepare (map the parameters, derive what depends
// on them and on the rate; lines are allocated only by the first call or a new rate) and then
// process (the block in place).
// Unlike the other units' construct(), effects have constructors: a memset-and-construct would wipe the vtable.
class Effect {
public:
    virtual EffectType type() const = 0;
    virtual void prepare(const float* params, uint32_t sampleRate) = 0;
    virtual void process(StereoBuffer buffer, uint32_t frames) = 0;
    // False when the memory for its lines or state could not be had: the signal then passes through.
    virtual bool hasMemory() const { return true; }
    // Playback starts: a clock that runs whether or not anything sounds (an LFO's phase) begins again,
    // so the song sounds the same however many blocks were rendered before. Allocates nothing.
    virtual void restart() {}
    virtual ~Effect() = default;
};
