// The effect slot interface and the factory that keeps, replaces or empties a slot's effect.
#pragma once

#include <cstdint>

#include "core/stereo_buffer.h"

struct Instrument;

enum class EffectType : int32_t { Distortion = 1, Delay = 2, Chorus = 3, Reverb = 5, Equalizer = 7 };

class Effect {
public:
    virtual int32_t getType() const = 0;
    virtual void setup(const Instrument& instrument) = 0;
    virtual void setSampleRate(uint32_t sampleRate) = 0;
    virtual bool process(StereoBuffer buffer, uint32_t frames) = 0;
    virtual ~Effect() = default;
};

// The type id a selector asks for: selector x 10, rounded to nearest with ties to even.
int32_t effectTypeFor(float selector);
// Keeps current while the selector names its type, else replaces it with a new effect or none.
Effect* createEffect(Effect* current, float selector);
// Releases the effect and everything it owns; null is ignored.
void destroyEffect(Effect* effect);
