// Cost of one block through a voice filter stage and through the reverb, both channels.
#include <benchmark/benchmark.h>

#include <vector>

#include "core/constants.h"
#include "core/numeric.h"
#include "fx/effect_factory.h"
#include "fx/reverb_effect.h"
#include "filters/voice_filter.h"
#include "params/parameters.h"

namespace {

// Both channels are filled with values from -1 to 1, and the fixed seed gives every benchmark here
// the same starting block.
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

// Taking the process function as a template argument lets each instantiation call it directly, so
// the vector and plain versions are measured the same way.
template <void (*Process)(VoiceFilter&, StereoBuffer)>
void filterBlock(benchmark::State& state, FilterKind kind, float cutoff, float resonance)
{
    enableFlushToZero();
    VoiceFilter filter{};
    resetFilter(filter);
    Block block;
    for (auto _ : state) {
        // The set-up runs every block in the render, so it belongs in the figure.
        setupFilter(filter, kind, cutoff, resonance, kSampleRate);
        // No separate output is passed, so the block is processed where it lies and each pass
        // starts from the previous pass's result.
        Process(filter, block.view());
        benchmark::DoNotOptimize(block.left.data());
    }
    state.SetItemsProcessed(state.iterations() * kBlockFrames);
}

// Ladder means the low-pass kind and biquad the high-pass kind here; each pair runs the same kind
// and settings through both process functions so the two figures compare.
void ladderBlock(benchmark::State& state) { filterBlock<processFilter>(state, FilterKind::LowPass, 0.4f, 0.5f); }
void ladderBlockScalar(benchmark::State& state)
{
    filterBlock<processFilterPlain>(state, FilterKind::LowPass, 0.4f, 0.5f);
}
void biquadBlock(benchmark::State& state) { filterBlock<processFilter>(state, FilterKind::HighPass, 0.3f, 0.5f); }
void biquadBlockScalar(benchmark::State& state)
{
    filterBlock<processFilterPlain>(state, FilterKind::HighPass, 0.3f, 0.5f);
}

template <bool Simd>
void reverbBlock(benchmark::State& state)
{
    enableFlushToZero();
    // Every parameter but the four reverb settings below stays at zero.
    float params[kParameterCount] = {};
    params[Param::ReverbRoomSize] = 0.8f;
    params[Param::ReverbDamping] = 0.3f;
    params[Param::ReverbMix] = 0.3f;
    params[Param::ReverbWidth] = 0.8f;
    Effect* effect = createEffect(nullptr, 0.5f);
    // The cast assumes that createEffect with these arguments returns a ReverbEffect.
    auto* reverb = static_cast<ReverbEffect*>(effect);
    Block block;
    for (auto _ : state) {
        // Prepared inside the loop, so its cost is counted with every block, like the filter
        // set-up above.
        reverb->prepare(params, kSampleRate);
        if (Simd)
            reverb->process(block.view(), kBlockFrames);
        else
            reverb->processWith(ReverbLanes::Scalar, block.view(), kBlockFrames);
        benchmark::DoNotOptimize(block.left.data());
    }
    state.SetItemsProcessed(state.iterations() * kBlockFrames);
    destroyEffect(effect);
}

} // namespace

BENCHMARK(ladderBlock);
BENCHMARK(ladderBlockScalar);
BENCHMARK(biquadBlock);
BENCHMARK(biquadBlockScalar);
BENCHMARK(reverbBlock<true>);
BENCHMARK(reverbBlock<false>);
