// Cost of one block through a voice filter stage and through the reverb, both channels.
#include <benchmark/benchmark.h>

#include <vector>

#include "core/constants.h"
#include "core/numeric.h"
#include "fx/effect.h"
#include "fx/reverb_effect.h"
#include "fx/voice_filter.h"
#include "instrument/instrument.h"
#include "platform/platform.h"

namespace {

struct Block {
    std::vector<float> left = std::vector<float>(kBlockFrames);
    std::vector<float> right = std::vector<float>(kBlockFrames);
    Block()
    {
        uint32_t seed = 1;
        for (uint32_t i = 0; i < kBlockFrames; ++i) {
            left[i] = randomFloat(seed) * 2.0f - 1.0f;
            right[i] = randomFloat(seed) * 2.0f - 1.0f;
        }
    }
    StereoBuffer view() { return {left.data(), right.data()}; }
};

Instrument* makeInstrument()
{
    auto* instrument = static_cast<Instrument*>(heapAlloc(sizeof(Instrument)));
    instrument->construct();
    instrument->params[Param::LowPassCutoff] = 0.4f;
    instrument->params[Param::LowPassResonance] = 0.5f;
    instrument->params[Param::HighPassCutoff] = 0.3f;
    instrument->params[Param::HighPassResonance] = 0.5f;
    instrument->params[Param::ReverbRoomSize] = 0.8f;
    instrument->params[Param::ReverbDamping] = 0.3f;
    instrument->params[Param::ReverbMix] = 0.3f;
    instrument->params[Param::ReverbWidth] = 0.8f;
    return instrument;
}

void releaseInstrument(Instrument* instrument)
{
    instrument->destroy();
    heapFree(instrument);
}

template <void (*Process)(VoiceFilter&, StereoBuffer)>
void filterBlock(benchmark::State& state, FilterKind kind)
{
    enableFlushToZero();
    Instrument* instrument = makeInstrument();
    VoiceFilter filter{};
    resetFilter(filter);
    Block block;
    for (auto _ : state) {
        // The set-up runs every block in the render, so it belongs in the figure.
        setupFilter(filter, *instrument, kind, kSampleRate, nullptr);
        Process(filter, block.view());
        benchmark::DoNotOptimize(block.left.data());
    }
    state.SetItemsProcessed(state.iterations() * kBlockFrames);
    releaseInstrument(instrument);
}

void ladderBlock(benchmark::State& state) { filterBlock<processFilter>(state, FilterKind::LowPass); }
void ladderBlockScalar(benchmark::State& state) { filterBlock<processFilterScalar>(state, FilterKind::LowPass); }
void biquadBlock(benchmark::State& state) { filterBlock<processFilter>(state, FilterKind::HighPass); }
void biquadBlockScalar(benchmark::State& state) { filterBlock<processFilterScalar>(state, FilterKind::HighPass); }

template <bool Simd>
void reverbBlock(benchmark::State& state)
{
    enableFlushToZero();
    Instrument* instrument = makeInstrument();
    Effect* effect = createEffect(nullptr, 0.5f);
    auto* reverb = static_cast<ReverbEffect*>(effect);
    Block block;
    for (auto _ : state) {
        reverb->setup(*instrument);
        reverb->setSampleRate(kSampleRate);
        if (Simd)
            reverb->process(block.view(), kBlockFrames);
        else
            reverb->processScalar(block.view(), kBlockFrames);
        benchmark::DoNotOptimize(block.left.data());
    }
    state.SetItemsProcessed(state.iterations() * kBlockFrames);
    destroyEffect(effect);
    releaseInstrument(instrument);
}

} // namespace

BENCHMARK(ladderBlock);
BENCHMARK(ladderBlockScalar);
BENCHMARK(biquadBlock);
BENCHMARK(biquadBlockScalar);
BENCHMARK(reverbBlock<true>);
BENCHMARK(reverbBlock<false>);
