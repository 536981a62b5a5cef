// The oscillator bank per block: one voice of 11 unison copies and 2 layers, its entries and its output stage.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "core/constants.h"
#include "core/numeric.h"
#include "params/mod_state.h"
#include "params/parameters.h"
#include "platform/platform.h"
#include "sources/oscillator_bank.h"
#include "sources/wave_shape.h"

namespace {

// Twenty-two entries per block, the 11 unison copies times 2 layers of the voice below, each
// rendering a whole block.
constexpr double kEntryFramesPerBlock = 22.0 * kBlockFrames;

// Everything addOscillators needs for one voice, kept together so a pass only clears the buffers
// and renders.
struct Voice22 {
    float params[kParameterCount] = {};
    WaveShape shape{};
    OscVoiceState state{};
    ModState mod{};
    std::vector<float> left = std::vector<float>(kBlockFrames);
    std::vector<float> right = std::vector<float>(kBlockFrames);

    // The end curve comes in hundredths: 50 sets 0.5 and 100 sets 1.0.
    explicit Voice22(int endCurve)
    {
        shape.construct();
        float* p = params;
        p[Param::WavePointCount] = 0.5f;
        p[Param::WavePoint1Spacing] = 0.3f;
        p[Param::WavePoint1Level] = 0.9f;
        p[Param::WavePoint1Curve] = 0.5f;
        p[Param::WavePoint2Spacing] = 0.5f;
        p[Param::WavePoint2Level] = 0.2f;
        p[Param::WavePoint2Curve] = 0.5f;
        p[Param::WaveEndCurve] = static_cast<float>(endCurve) * 0.01f;
        p[Param::OscVolume] = 0.8f;
        p[Param::OscPan] = 0.4f;
        p[Param::OscStereoDetune] = 0.3f;
        // Unison and layer counts at 1.0, which give the 11 copies and 2 layers of the header.
        p[Param::OscUnisonCount] = 1.0f;
        p[Param::OscUnisonSpread] = 0.4f;
        p[Param::OscLayerCount] = 1.0f;
        p[Param::OscDrive] = 0.2f;
        p[Param::OscOctave] = 0.5f;
        // Random start phases so the entries do not run in step.
        uint32_t seed = 5;
        for (OscEntry& e : state.entries) {
            e.phaseL = randomFloat(seed);
            e.phaseR = randomFloat(seed);
        }
        for (ModSlot& slot : mod.slots)
            slot = ModSlot{0, 0, 0.0f, 1.0f};
    }
    // Clears both channels, lets addOscillators add the voice and fill the output stage, then
    // applies that stage; returns false where addOscillators fails, without applying it.
    bool render()
    {
        std::memset(left.data(), 0, kBlockFrames * sizeof(float));
        std::memset(right.data(), 0, kBlockFrames * sizeof(float));
        const StereoBuffer buffer{left.data(), right.data()};
        OutputStage stage;
        // Pitch as a fraction of the sample rate: 440 Hz at 44100 Hz is about 0.00998 of a cycle
        // per frame.
        if (!addOscillators(params, state, shape, mod, buffer, 440.0f / 44100.0f, 1.0f, stage))
            return false;
        applyOutputStage(buffer, stage);
        return true;
    }
};

// Reports time per entry frame: the rate counts entryFrames per iteration and kInvert turns it
// into seconds for each; a block of 84 µs over 22 entries of 384 frames gives about 10 ns.
void perEntryFrame(benchmark::State& state, double entryFrames)
{
    state.counters["per_entry_frame"] =
        benchmark::Counter(entryFrames, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The whole bank for one voice; a cubic end segment adds the waveform rebuild of every block.
void BM_OscillatorVoice22Entries(benchmark::State& state)
{
    Voice22 voice(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(voice.render());
        benchmark::DoNotOptimize(voice.left[100]);
    }
    perEntryFrame(state, kEntryFramesPerBlock);
}

void BM_OscillatorEntry(benchmark::State& state)
{
    Voice22 voice(50);
    // One render first, so shape.table holds a built waveform before the entry is timed alone.
    voice.render();
    OscEntry entry{0.1f, 0.6f, 0.0123f, 0.0119f};
    for (auto _ : state) {
        renderOscEntry(entry, voice.shape.table, StereoBuffer{voice.left.data(), voice.right.data()}, 0.5f);
        benchmark::DoNotOptimize(voice.left[100]);
    }
    perEntryFrame(state, kBlockFrames);
}

void outputStage(benchmark::State& state, bool vector)
{
    std::vector<float> left(kBlockFrames), right(kBlockFrames);
    uint32_t seed = 9;
    for (uint32_t i = 0; i < kBlockFrames; ++i) {
        left[i] = randomFloat(seed) - 0.5f;
        right[i] = randomFloat(seed) - 0.5f;
    }
    for (auto _ : state) {
        const StereoBuffer buffer{left.data(), right.data()};
        // Both variants get the same stage values, so their figures compare.
        if (vector)
            applyOutputStage(buffer, OutputStage{1.0001f, 0.5f, 1e-6f, 0.5f, -1e-6f});
        else
            applyOutputStagePlain(buffer, OutputStage{1.0001f, 0.5f, 1e-6f, 0.5f, -1e-6f});
        benchmark::DoNotOptimize(left[100]);
    }
    // Time per frame, worked out the same way as per_entry_frame but over one block's frames.
    state.counters["per_frame"] =
        benchmark::Counter(kBlockFrames, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_OscillatorOutputStage(benchmark::State& state) { outputStage(state, true); }
void BM_OscillatorOutputStageScalar(benchmark::State& state) { outputStage(state, false); }

} // namespace

BENCHMARK(BM_OscillatorVoice22Entries)->Arg(50)->Arg(100);
BENCHMARK(BM_OscillatorEntry);
BENCHMARK(BM_OscillatorOutputStage);
BENCHMARK(BM_OscillatorOutputStageScalar);
