// The effect factory: keeps a slot's effect while its type is asked for, else replaces or empties it.
#include "fx/effect_factory.h"

#include <new>

#include "core/numeric.h"
#include "fx/chorus_effect.h"
#include "fx/delay_effect.h"
#include "fx/distortion_effect.h"
#include "fx/equalizer_effect.h"
#include "fx/reverb_effect.h"
#include "platform/platform.h"

namespace {

// Allocates a raw heap block of sizeof(T) and constructs T in it with placement new, so the object
// must be released through destroyEffect, never delete. A failed allocation returns null and
// leaves the slot empty.
template <class T>
Effect* buildEffect()
{
    static_assert(alignof(T) <= 16, "heap blocks are 16-byte aligned");
    void* memory = heapAlloc(sizeof(T));
    if (memory == nullptr)
        return nullptr;
    return new (memory) T();
}

} // namespace

// For example, a selector of 0.3 becomes 3 (chorus), and 0.7 becomes 7 (equalizer).
int32_t effectTypeFor(float selector)
{
    // Ties go to even, so a stored 25 (2.5) builds a delay and a stored 35 (3.5) builds nothing.
    return roundToEven(static_cast<float>(static_cast<double>(selector) * 10.0));
}

bool namesEffect(float selector)
{
    switch (effectTypeFor(selector)) {
    case static_cast<int32_t>(EffectType::Distortion):
    case static_cast<int32_t>(EffectType::Delay):
    case static_cast<int32_t>(EffectType::Chorus):
    case static_cast<int32_t>(EffectType::Reverb):
    case static_cast<int32_t>(EffectType::Equalizer):
        return true;
    default:
        return false;
    }
}

// A matching type returns current untouched, so its lines and LFO phase run on. Otherwise current
// is destroyed first, even when the new type names nothing. The caller must therefore replace its
// pointer with the result, because current may already be freed.
Effect* createEffect(Effect* current, float selector)
{
    int32_t type = effectTypeFor(selector);
    if (current != nullptr && static_cast<int32_t>(current->type()) == type)
        return current;
    destroyEffect(current);
    switch (type) {
    case static_cast<int32_t>(EffectType::Distortion):
        return buildEffect<DistortionEffect>();
    case static_cast<int32_t>(EffectType::Delay):
        return buildEffect<DelayEffect>();
    case static_cast<int32_t>(EffectType::Chorus):
        return buildEffect<ChorusEffect>();
    case static_cast<int32_t>(EffectType::Reverb):
        return buildEffect<ReverbEffect>();
    case static_cast<int32_t>(EffectType::Equalizer):
        return buildEffect<EqualizerEffect>();
    default:
        return nullptr;
    }
}

void destroyEffect(Effect* effect)
{
    if (effect == nullptr)
        return;
    // The destructor is called by hand because the block came from heapAlloc and placement new.
    // The virtual destructor releases the effect's own lines before its block is freed.
    effect->~Effect();
    heapFree(effect);
}
