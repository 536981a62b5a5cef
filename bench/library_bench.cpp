// The C library's cost over the engine it wraps: the song's first 20 s rendered through the engine's
// block loop directly, and through veltrane_render in calls of several sizes, in the same run.
#include <benchmark/benchmark.h>
#include <cstdint>
#include <vector>

#include "core/constants.h"
#include "engine/offline_render.h"
#include "include/veltrane.h"
#include "platform/platform.h"
#include "song/embedded_song.h"

namespace {
// Whole blocks only: the division drops any part block, and kFrames is that block count times
// kBlockFrames, so the engine and the library render the same frames.
constexpr uint32_t kBlocks = 20 * kSampleRate / kBlockFrames;
constexpr size_t kFrames = size_t(kBlocks) * kBlockFrames;

// The context points at a write cursor; each call copies two values per frame and moves the cursor
// on, so successive blocks land end to end in pcm.
void copyBlock(void* context, const int16_t* pcm, uint32_t frames)
{
    auto* out = static_cast<int16_t**>(context);
    for (uint32_t i = 0; i < 2 * frames; ++i)
        (*out)[i] = pcm[i];
    *out += 2 * frames;
}

void engineDirect(benchmark::State& state)
{
    std::vector<int16_t> pcm(2 * kFrames);
    pinTickCount(1);
    for (auto _ : state) {
        state.PauseTiming();
        OfflineRender job{};
        job.load(kEmbeddedSong, kEmbeddedSongSize);
        int16_t* at = pcm.data();
        job.output.handler = copyBlock;
        // The cursor lives only for this pass; the job is closed before it goes out of scope.
        job.output.context = &at;
        job.start();
        state.ResumeTiming();
        job.renderBlocks(kBlocks);
        state.PauseTiming();
        job.close();
        state.ResumeTiming();
    }
    unpinTickCount();
    state.SetItemsProcessed(state.iterations() * kFrames);
}

template <bool Float>
void library(benchmark::State& state)
{
    const size_t call = static_cast<size_t>(state.range(0));
    std::vector<int16_t> pcm(2 * kFrames);
    // Only the float variant needs this buffer; the int16 one leaves it empty.
    std::vector<float> floats(Float ? 2 * kFrames : 0);
    const veltrane_settings settings{1, 1, 0};
    for (auto _ : state) {
        state.PauseTiming();
        veltrane_song* song = veltrane_open(kEmbeddedSong, kEmbeddedSongSize, &settings, nullptr, 0);
        state.ResumeTiming();
        // Splits the frames into calls of the benchmark's size, the last one shorter: 10000 frames
        // at 4096 per call would go as 4096, 4096 and 1808.
        for (size_t done = 0; done < kFrames; done += call) {
            const size_t size = call < kFrames - done ? call : kFrames - done;
            if (Float)
                veltrane_render_float(song, floats.data() + 2 * done, size);
            else
                veltrane_render_int16(song, pcm.data() + 2 * done, size);
        }
        state.PauseTiming();
        veltrane_close(song);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}
}

// Five fixed iterations each, since every pass renders the full 20 seconds.
BENCHMARK(engineDirect)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_TEMPLATE(library, false)->Name("libraryInt16")->Arg(1)->Arg(383)->Arg(4096)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_TEMPLATE(library, true)->Name("libraryFloat")->Arg(4096)->Unit(benchmark::kMillisecond)->Iterations(5);
