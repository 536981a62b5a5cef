// Cost of unpacking the packed song at start, and of packing it at build time.
#include <benchmark/benchmark.h>
#include <cstdint>
#include <memory>
#include <vector>

#include "song/embedded_song.h"
#include "pack/unpack.h"
#include "tools/songtool/song_pack.h"

namespace {
// Copied once on first use and shared by both benchmarks.
const std::vector<uint8_t>& embeddedSong()
{
    static const std::vector<uint8_t> song(kEmbeddedSong, kEmbeddedSong + kEmbeddedSongSize);
    return song;
}

void unpackEmbeddedSong(benchmark::State& state)
{
    // Packed once before the loop with the default effort, so only unpacking is timed.
    const std::vector<uint8_t> packed = songtool::packStream(embeddedSong());
    // Kept on the heap and reused by every pass.
    auto unpackState = std::make_unique<UnpackState>();
    // Sized exactly to the song, the most the unpack may write.
    std::vector<uint8_t> out(kEmbeddedSongSize);
    for (auto _ : state) {
        uint32_t size = 0;
        const bool ok = unpackBytes(packed.data(), static_cast<uint32_t>(packed.size()), out.data(),
                                   static_cast<uint32_t>(out.size()), size, *unpackState);
        benchmark::DoNotOptimize(ok);
        benchmark::ClobberMemory();
    }
    // Bytes processed are the unpacked song's bytes, so the rate reads as song bytes restored per
    // second.
    state.SetBytesProcessed(state.iterations() * kEmbeddedSongSize);
}

void packEmbeddedSong(benchmark::State& state)
{
    // The two benchmark arguments, {1, 1} and {6, 5} below, become the pack effort.
    const songtool::PackEffort effort = {static_cast<uint32_t>(state.range(0)), static_cast<uint32_t>(state.range(1))};
    size_t packedSize = 0;
    for (auto _ : state)
        packedSize = songtool::packStream(embeddedSong(), effort).size();
    // Size of the packed stream from the last pass.
    state.counters["packed_bytes"] = static_cast<double>(packedSize);
    state.SetBytesProcessed(state.iterations() * kEmbeddedSongSize);
}
}

BENCHMARK(unpackEmbeddedSong);
BENCHMARK(packEmbeddedSong)->Args({1, 1})->Args({6, 5})->Unit(benchmark::kMillisecond);
