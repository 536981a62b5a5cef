// Three-band equalizer: two four-stage one-pole cascades split low and high off a three-frame-late input.
#include "fx/equalizer_effect.h"

#include "core/math_functions.h"
#include "params/parameters.h"
#include "platform/platform.h"

namespace {

// Each V holds the left and right sample as a pair, so both channels run the same filters
// together. The filter state is loaded from eq.state into locals, updated frame by frame and
// stored back at the end, so the next block continues where this one stopped. Callers must check
// that state is not null.
template <class V>
void runEqualizer(EqualizerEffect& eq, StereoBuffer buffer, uint32_t frames)
{
    EqualizerState& s = *eq.state;
    const V lowCoefficient = V::splat(eq.lowCoefficient), highCoefficient = V::splat(eq.highCoefficient);
    const V lowGain = V::splat(eq.lowGain), midGain = V::splat(eq.midGain), highGain = V::splat(eq.highGain);
    V l1 = V::load(s.low[0].pair), l2 = V::load(s.low[1].pair), l3 = V::load(s.low[2].pair), l4 = V::load(s.low[3].pair);
    V h1 = V::load(s.high[0].pair), h2 = V::load(s.high[1].pair), h3 = V::load(s.high[2].pair), h4 = V::load(s.high[3].pair);
    V x1 = V::load(s.history[0].pair), x2 = V::load(s.history[1].pair), x3 = V::load(s.history[2].pair);
    for (uint32_t i = 0; i < frames; ++i) {
        V x = V::load(buffer.left + i, buffer.right + i);
        // Each stage is a one-pole lowpass, y += (in - y) * c. Four stages in cascade give l4, the
        // low band. The h chain is the same with the higher coefficient, so delayed - h4 keeps
        // what lies above the upper crossover.
        l1 = (x - l1) * lowCoefficient + l1;
        l2 = (l1 - l2) * lowCoefficient + l2;
        l3 = (l2 - l3) * lowCoefficient + l3;
        l4 = (l3 - l4) * lowCoefficient + l4;
        h1 = (x - h1) * highCoefficient + h1;
        h2 = (h1 - h2) * highCoefficient + h2;
        h3 = (h2 - h3) * highCoefficient + h3;
        h4 = (h3 - h4) * highCoefficient + h4;
        // The low band is not delayed; mid and high come from the input three frames back.
        V delayed = x3;
        V high = delayed - h4;
        x3 = x2;
        x2 = x1;
        x1 = x;
        // mid + l4 + high equals delayed, so with all three gains at 1 the output is the input
        // three frames late, up to float rounding.
        V mid = delayed - (high + l4);
        V y = mid * midGain + l4 * lowGain + high * highGain;
        y.store(buffer.left + i, buffer.right + i);
    }
    l1.store(s.low[0].pair);
    l2.store(s.low[1].pair);
    l3.store(s.low[2].pair);
    l4.store(s.low[3].pair);
    h1.store(s.high[0].pair);
    h2.store(s.high[1].pair);
    h3.store(s.high[2].pair);
    h4.store(s.high[3].pair);
    x1.store(s.history[0].pair);
    x2.store(s.history[1].pair);
    x3.store(s.history[2].pair);
}

} // namespace

// Maps the parameter to a gain that rises linearly from 0 at v = 0 to 1 at v = 0.5, then
// quadratically to 11 at v = 1. For example, v = 0.75 gives d = 0.5 and a gain of 1 + 10 * 0.25 =
// 3.5.
float equalizerGain(float v)
{
    if (v <= 0.5f)
        return 2.0f * v;
    float d = 2.0f * (v - 0.5f);
    return 1.0f + 10.0f * (d * d);
}

// The state is allocated once per effect. If the allocation fails, state stays null and both
// process forms leave the buffer unchanged.
EqualizerEffect::EqualizerEffect() : state(static_cast<EqualizerState*>(alignedAlloc(sizeof(EqualizerState)))) {}

EqualizerEffect::~EqualizerEffect()
{
    alignedFree(state);
}

void EqualizerEffect::prepare(const float* params, uint32_t)
{
    lowGain = equalizerGain(params[Param::EqLowGain]);
    midGain = equalizerGain(params[Param::EqMidGain]);
    highGain = equalizerGain(params[Param::EqHighGain]);
    // pi * 880 / 44100 and pi * 5000 / 44100 as single-precision constants: the crossovers do not
    // follow the sample rate.
    lowCoefficient = static_cast<float>(2.0 * sine(static_cast<double>(0.06268938f)));
    highCoefficient = static_cast<float>(2.0 * sine(static_cast<double>(0.35618964f)));
}

void EqualizerEffect::process(StereoBuffer buffer, uint32_t frames)
{
    // process and processPlain run the same template loop and differ only in their lane type.
    if (state != nullptr)
        runEqualizer<FastLanes>(*this, buffer, frames);
}

void EqualizerEffect::processPlain(StereoBuffer buffer, uint32_t frames)
{
    if (state != nullptr)
        runEqualizer<ScalarLanes>(*this, buffer, frames);
}
