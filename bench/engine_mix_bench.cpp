// Cost of the master mix per block: adding one instrument's block and converting to 16-bit PCM.
#include <benchmark/benchmark.h>
#include <cstdint>
#include <vector>

#include "core/constants.h"
#include "core/numeric.h"
#include "core/block_mix.h"
#include "engine/mix.h"

namespace {
// Two channels of kBlockFrames samples drawn from the seed's random sequence and centred on zero,
// roughly -0.5 to 0.5; src and dst take different seeds so they differ.
struct BenchBlock {
    std::vector<float> left = std::vector<float>(kBlockFrames);
    std::vector<float> right = std::vector<float>(kBlockFrames);
    explicit BenchBlock(uint32_t seed)
    {
        for (uint32_t i = 0; i < kBlockFrames; ++i) {
            left[i] = randomFloat(seed) - 0.5f;
            right[i] = randomFloat(seed) - 0.5f;
        }
    }
    // A view over the two vectors, not a copy, so it stays valid only while this BenchBlock lives.
    StereoBuffer buffer() { return StereoBuffer{left.data(), right.data()}; }
};

void mixAddBlock(benchmark::State& state)
{
    BenchBlock src(1), dst(2);
    for (auto _ : state) {
        mixAdd(src.buffer(), dst.buffer(), kBlockFrames, 0.01f);
        // With ClobberMemory below, keeps the writes into dst from being dropped as unused.
        benchmark::DoNotOptimize(dst.left.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBlockFrames);
}

void convertBlock(benchmark::State& state)
{
    BenchBlock src(3);
    std::vector<int16_t> pcm(2 * kBlockFrames);
    for (auto _ : state) {
        convertToPcm16(src.buffer(), pcm.data(), 2000.0f);
        benchmark::DoNotOptimize(pcm.data());
        benchmark::ClobberMemory();
    }
    // Counted in frames, so the rate reads as frames converted per second.
    state.SetItemsProcessed(state.iterations() * kBlockFrames);
}
}

BENCHMARK(mixAddBlock);
BENCHMARK(convertBlock);
