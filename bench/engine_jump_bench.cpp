// The silent jump of `songtool play --from`: the embedded song rendered from row 0 up to a time,
// through the engine's block loop with the output set aside.
#include <benchmark/benchmark.h>

#include "core/constants.h"
#include "engine/offline_render.h"
#include "engine/song_position.h"
#include "platform/platform.h"
#include "song/embedded_song.h"

namespace {

void silentJump(benchmark::State& state)
{
    const uint32_t seconds = static_cast<uint32_t>(state.range(0));
    const uint32_t blocks = seconds * kSampleRate / kBlockFrames;
    pinTickCount(1);
    for (auto _ : state) {
        // Loading (the pad tables above all) is the same for every start; only the jump is timed.
        state.PauseTiming();
        OfflineRender job{};
        job.load(kEmbeddedSong, kEmbeddedSongSize);
        job.start();
        state.ResumeTiming();
        renderSilently(job.synth, blocks);
        state.PauseTiming();
        job.close();
        state.ResumeTiming();
    }
    unpinTickCount();
    // Seconds of the song skipped per second of jumping.
    state.counters["x_real_time"] =
        benchmark::Counter(double(seconds) * double(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(silentJump)->Arg(30)->Arg(100)->Arg(180)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
