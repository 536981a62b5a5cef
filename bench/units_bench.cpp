// Each unit of the render next to its plain form, per frame: scripts/bench prints them side by side.
//
// Names are "unit:<unit>/<form>": "fast" is what the engine runs, "plain" the form it must match
// bit for bit (for the reverb and the chorus, the forms the engine ran before their rewrites). A
// block is one call on 384 frames of both channels; the oscillator entry counts entry frames.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "core/constants.h"
#include "core/numeric.h"
#include "core/shared_tables.h"
#include "fx/chorus_effect.h"
#include "fx/delay_effect.h"
#include "fx/distortion_effect.h"
#include "fx/effect_factory.h"
#include "fx/equalizer_effect.h"
#include "fx/reverb_effect.h"
#include "fx/reverb_plain.h"
#include "filters/voice_filter.h"
#include "params/parameters.h"
#include "sources/noise_source.h"
#include "sources/oscillator_bank.h"
#include "sources/pad_generator.h"

namespace {

// Holds a fixed stereo source made once and the two output buffers the units work on in place. A
// unit therefore writes over left and right, never over the source, so refill can restore the same
// input.
struct Block {
    std::vector<float> left = std::vector<float>(kBlockFrames);
    std::vector<float> right = std::vector<float>(kBlockFrames);
    std::vector<float> sourceLeft = std::vector<float>(kBlockFrames);
    std::vector<float> sourceRight = std::vector<float>(kBlockFrames);
    Block()
    {
        // The fixed seed gives every run and both forms of a unit the same input. Each value r
        // becomes (2r - 1) / 2, so r = 0.75 gives 0.25.
        uint32_t seed = 1;
        for (uint32_t i = 0; i < kBlockFrames; ++i) {
            sourceLeft[i] = (randomFloat(seed) * 2.0f - 1.0f) * 0.5f;
            sourceRight[i] = (randomFloat(seed) * 2.0f - 1.0f) * 0.5f;
        }
        refill();
    }
    // A fresh input each block, so that effects with state keep seeing sound.
    void refill()
    {
        // Copies 384 floats, or 1536 bytes, per side. It runs at the top of each timed iteration
        // that calls it, so its cost is part of the time.
        std::memcpy(left.data(), sourceLeft.data(), kBlockFrames * sizeof(float));
        std::memcpy(right.data(), sourceRight.data(), kBlockFrames * sizeof(float));
    }
    // Points at left and right, the buffers refill overwrites, so the source is never touched.
    StereoBuffer view() { return {left.data(), right.data()}; }
};

// The frames one iteration covers, for scripts/bench's ns per frame, and the rate for the console.
void perFrame(benchmark::State& state, double framesPerIteration)
{
    // The iteration count times the frames gives the items. For example, 1000 iterations of a
    // 384-frame effect report 384000 items.
    state.counters["frames"] = framesPerIteration;
    state.SetItemsProcessed(static_cast<int64_t>(static_cast<double>(state.iterations()) * framesPerIteration));
}

// Lets unique_ptr release an effect through destroyEffect, the counterpart of createEffect,
// instead of delete.
struct EffectDeleter {
    void operator()(Effect* effect) const { destroyEffect(effect); }
};

// The settings of the embedded song's instruments: its reverbs and its chorus sweeps.
template <class E>
std::unique_ptr<E, EffectDeleter> songEffect(EffectType type, float* params)
{
    // Sets the same values whatever type is asked for, so one helper serves every effect unit.
    params[Param::ReverbRoomSize] = 0.75f;
    params[Param::ReverbDamping] = 0.5f;
    params[Param::ReverbMix] = 0.25f;
    params[Param::ReverbWidth] = 1.0f;
    params[Param::ChorusRate] = 0.4f;
    params[Param::ChorusDepth] = 0.3f;
    params[Param::ChorusWet] = 0.5f;
    params[Param::DelayTimeLeft] = 0.29f;
    params[Param::DelayTimeRight] = 0.39f;
    params[Param::DelayFeedback] = 0.55f;
    params[Param::DistortionAmount] = 0.2f;
    params[Param::EqLowGain] = 0.6f;
    params[Param::EqMidGain] = 0.45f;
    params[Param::EqHighGain] = 0.4f;
    // The static_cast is not checked. The caller must pass the EffectType whose effect really is
    // an E.
    return std::unique_ptr<E, EffectDeleter>(static_cast<E*>(createEffect(nullptr, static_cast<float>(type) * 0.1f)));
}

// Process is a template argument, so each form gets its own instantiation. The fast and plain runs
// of one effect then differ only in that call.
template <class E, void (*Process)(E&, StereoBuffer)>
void effectUnit(benchmark::State& state, EffectType type)
{
    enableFlushToZero();
    float params[kParameterCount] = {};
    auto effect = songEffect<E>(type, params);
    Block block;
    for (auto _ : state) {
        block.refill();
        // prepare runs inside the timed loop on every block, so its cost is counted along with the
        // process call.
        effect->prepare(params, kSampleRate);
        Process(*effect, block.view());
        // Keeps the output counted as used, so the optimizer cannot drop the call that wrote it.
        benchmark::DoNotOptimize(block.left.data());
    }
    perFrame(state, kBlockFrames);
}

// Thin wrappers turn each member function into a plain function whose address can be a template
// argument.
void reverbFast(ReverbEffect& e, StereoBuffer b) { e.process(b, kBlockFrames); }
void reverbPlain(ReverbEffect& e, StereoBuffer b) { e.processPlain(b, kBlockFrames); }
void chorusFast(ChorusEffect& e, StereoBuffer b) { e.process(b, kBlockFrames); }
void chorusPlain(ChorusEffect& e, StereoBuffer b) { e.processPlain(b, kBlockFrames); }
void delayFast(DelayEffect& e, StereoBuffer b) { e.process(b, kBlockFrames); }
void delayPlain(DelayEffect& e, StereoBuffer b) { e.processPlain(b, kBlockFrames); }
void equalizerFast(EqualizerEffect& e, StereoBuffer b) { e.process(b, kBlockFrames); }
void equalizerPlain(EqualizerEffect& e, StereoBuffer b) { e.processPlain(b, kBlockFrames); }
void distortionFast(DistortionEffect& e, StereoBuffer b) { e.process(b, kBlockFrames); }
void distortionPlain(DistortionEffect& e, StereoBuffer b) { e.processPlain(b, kBlockFrames); }

// Both forms of an effect share its EffectType and settings, so only the process call differs
// between them.
void reverbFastUnit(benchmark::State& s) { effectUnit<ReverbEffect, reverbFast>(s, EffectType::Reverb); }
void reverbPlainUnit(benchmark::State& s) { effectUnit<ReverbEffect, reverbPlain>(s, EffectType::Reverb); }
void chorusFastUnit(benchmark::State& s) { effectUnit<ChorusEffect, chorusFast>(s, EffectType::Chorus); }
void chorusPlainUnit(benchmark::State& s) { effectUnit<ChorusEffect, chorusPlain>(s, EffectType::Chorus); }
void delayFastUnit(benchmark::State& s) { effectUnit<DelayEffect, delayFast>(s, EffectType::Delay); }
void delayPlainUnit(benchmark::State& s) { effectUnit<DelayEffect, delayPlain>(s, EffectType::Delay); }
void equalizerFastUnit(benchmark::State& s) { effectUnit<EqualizerEffect, equalizerFast>(s, EffectType::Equalizer); }
void equalizerPlainUnit(benchmark::State& s) { effectUnit<EqualizerEffect, equalizerPlain>(s, EffectType::Equalizer); }
void distortionFastUnit(benchmark::State& s) { effectUnit<DistortionEffect, distortionFast>(s, EffectType::Distortion); }
void distortionPlainUnit(benchmark::State& s)
{
    effectUnit<DistortionEffect, distortionPlain>(s, EffectType::Distortion);
}

// Set-up included, as the render runs it every block.
template <void (*Process)(VoiceFilter&, StereoBuffer)>
void filterUnit(benchmark::State& state, FilterKind kind, float cutoff, float resonance)
{
    enableFlushToZero();
    VoiceFilter filter{};
    // Reset once, outside the loop, so the filter state carries from one block to the next just as
    // setupFilter leaves it.
    resetFilter(filter);
    Block block;
    for (auto _ : state) {
        block.refill();
        setupFilter(filter, kind, cutoff, resonance, kSampleRate);
        Process(filter, block.view());
        benchmark::DoNotOptimize(block.left.data());
    }
    perFrame(state, kBlockFrames);
}

// Both pairs time the same processFilter and processFilterPlain. They differ only in FilterKind,
// cutoff and resonance.
void ladderFastUnit(benchmark::State& s) { filterUnit<processFilter>(s, FilterKind::LowPass, 0.4f, 0.5f); }
void ladderPlainUnit(benchmark::State& s) { filterUnit<processFilterPlain>(s, FilterKind::LowPass, 0.4f, 0.5f); }
void biquadFastUnit(benchmark::State& s) { filterUnit<processFilter>(s, FilterKind::HighPass, 0.3f, 0.5f); }
void biquadPlainUnit(benchmark::State& s) { filterUnit<processFilterPlain>(s, FilterKind::HighPass, 0.3f, 0.5f); }

// Two entries of a unison stack, side by side or one after the other, into one block.
template <bool Paired>
void oscillatorEntryUnit(benchmark::State& state)
{
    std::vector<float> table(258);
    uint32_t seed = 3;
    for (float& entry : table)
        entry = randomFloat(seed) * 2.0f - 1.0f;
    OscEntry first{0.1f, 0.6f, 0.0123f, 0.0119f};
    OscEntry second{0.3f, 0.2f, 0.0125f, 0.0117f};
    Block block;
    for (auto _ : state) {
        // Paired is fixed at compile time. Either branch renders both entries into the same block,
        // so both forms do the same work.
        if (Paired) {
            renderOscEntryPair(first, second, table.data(), block.view(), 0.5f);
        } else {
            renderOscEntryPlain(first, table.data(), block.view(), 0.5f);
            renderOscEntryPlain(second, table.data(), block.view(), 0.5f);
        }
        benchmark::DoNotOptimize(block.left.data());
    }
    // Two entries of 384 frames each count as 768 entry frames.
    perFrame(state, 2.0 * kBlockFrames);
}

void oscillatorEntryFastUnit(benchmark::State& s) { oscillatorEntryUnit<true>(s); }
void oscillatorEntryPlainUnit(benchmark::State& s) { oscillatorEntryUnit<false>(s); }

template <void (*Add)(const float*, PadVoiceState&, StereoBuffer, float, float)>
void padUnit(benchmark::State& state)
{
    // Only the first kPadPeriod entries get values. The vector leaves the rest at zero.
    std::vector<float> table(kPadTableSize);
    uint32_t seed = 5;
    for (uint32_t i = 0; i < kPadPeriod; ++i)
        table[i] = randomFloat(seed) * 2.0f - 1.0f;
    PadVoiceState voice{0.25f, 0.75f, 0.0000321f, 0.0000319f};
    Block block;
    for (auto _ : state) {
        // voice is passed by reference, so its state moves on across iterations. The block is not
        // refilled here.
        Add(table.data(), voice, block.view(), 1.5f, 0.8f);
        benchmark::DoNotOptimize(block.left.data());
    }
    perFrame(state, kBlockFrames);
}

void padFastUnit(benchmark::State& s) { padUnit<addPadFrames>(s); }
void padPlainUnit(benchmark::State& s) { padUnit<addPadFramesPlain>(s); }

template <void (*Add)(NoiseVoiceState&, StereoBuffer, float)>
void noiseUnit(benchmark::State& state)
{
    // Runs once per benchmark, before the timed loop.
    buildSharedTables();
    NoiseVoiceState noise{};
    noise.posL = 1234;
    noise.posR = 30000;
    Block block;
    for (auto _ : state) {
        Add(noise, block.view(), 0.3f);
        benchmark::DoNotOptimize(block.left.data());
    }
    perFrame(state, kBlockFrames);
}

void noiseFastUnit(benchmark::State& s) { noiseUnit<addNoiseFrames>(s); }
void noisePlainUnit(benchmark::State& s) { noiseUnit<addNoiseFramesPlain>(s); }

} // namespace

BENCHMARK(reverbFastUnit)->Name("unit:reverb/fast");
BENCHMARK(reverbPlainUnit)->Name("unit:reverb/plain");
BENCHMARK(chorusFastUnit)->Name("unit:chorus/fast");
BENCHMARK(chorusPlainUnit)->Name("unit:chorus/plain");
BENCHMARK(delayFastUnit)->Name("unit:delay/fast");
BENCHMARK(delayPlainUnit)->Name("unit:delay/plain");
BENCHMARK(equalizerFastUnit)->Name("unit:equalizer/fast");
BENCHMARK(equalizerPlainUnit)->Name("unit:equalizer/plain");
BENCHMARK(distortionFastUnit)->Name("unit:distortion/fast");
BENCHMARK(distortionPlainUnit)->Name("unit:distortion/plain");
BENCHMARK(ladderFastUnit)->Name("unit:ladder/fast");
BENCHMARK(ladderPlainUnit)->Name("unit:ladder/plain");
BENCHMARK(biquadFastUnit)->Name("unit:biquad/fast");
BENCHMARK(biquadPlainUnit)->Name("unit:biquad/plain");
BENCHMARK(oscillatorEntryFastUnit)->Name("unit:oscillator entry/fast");
BENCHMARK(oscillatorEntryPlainUnit)->Name("unit:oscillator entry/plain");
BENCHMARK(padFastUnit)->Name("unit:pad/fast");
BENCHMARK(padPlainUnit)->Name("unit:pad/plain");
BENCHMARK(noiseFastUnit)->Name("unit:noise/fast");
BENCHMARK(noisePlainUnit)->Name("unit:noise/plain");
