// Cost of one instrument block with all 16 voices held, with and without the heavy sources.
#include <benchmark/benchmark.h>

#include <cstring>

#include "core/constants.h"
#include "instrument/instrument.h"
#include "params/parameters.h"
#include "platform/platform.h"

namespace {

// The six values that tell the three cases apart, given as normalized parameter values; every
// other parameter is fixed below.
struct Patch {
    float oscVolume;
    float unison;
    float layers;
    float noise;
    float pad;
    float filters;
};

void renderSixteenVoices(benchmark::State& state, Patch patch)
{
    // Raw memory from heapAlloc, built with construct(); destroy() and heapFree at the end undo it
    // in reverse order.
    auto* instrument = static_cast<Instrument*>(heapAlloc(sizeof(Instrument)));
    instrument->construct();
    // Shorthand for the long list of settings below, each passed to setParameter one by one.
    auto set = [instrument](uint32_t index, float value) { instrument->setParameter(index, value); };
    set(Param::WavePointCount, 0.5f);
    set(Param::WavePoint1Spacing, 0.3f);
    set(Param::WavePoint1Level, 0.9f);
    set(Param::WavePoint1Curve, 1.0f);
    set(Param::WaveEndCurve, 0.5f);
    set(Param::OscVolume, patch.oscVolume);
    set(Param::OscPan, 0.5f);
    set(Param::OscStereoDetune, 0.3f);
    set(Param::VoiceCount, 1.0f);
    set(Param::OscUnisonCount, patch.unison);
    set(Param::OscUnisonSpread, 0.4f);
    set(Param::OscLayerCount, patch.layers);
    set(Param::OscOctave, 0.5f);
    set(Param::NoiseLevel, patch.noise);
    set(Param::NoiseFilterCenter, 0.4f);
    set(Param::NoiseFilterWidth, 0.2f);
    set(Param::PadLevel, patch.pad);
    set(Param::PadOctave, 0.5f);
    set(Param::PadBandwidth, 0.5f);
    set(Param::PadHarmonicCount, 0.5f);
    set(Param::LowPassOn, patch.filters);
    set(Param::LowPassCutoff, 0.6f);
    set(Param::HighPassOn, patch.filters);
    set(Param::HighPassCutoff, 0.1f);
    set(Param::BandPassOn, patch.filters);
    set(Param::BandPassCenter, 0.5f);
    set(Param::ModSlot0Source, 3.0f / 9.0f);
    set(Param::ModSlot0Amount, 0.55f);
    set(Param::ModSlot0Target, 9.0f / 25.0f);
    set(Param::ModSlot1Source, 1.0f / 9.0f);
    set(Param::ModSlot1Amount, 0.55f);
    set(Param::ModSlot1Target, 16.0f / 25.0f);
    set(Param::Env1Attack, 0.2f);
    set(Param::Env1Decay, 0.5f);
    set(Param::Env1Sustain, 0.7f);
    set(Param::Env1Release, 0.5f);
    set(Param::Lfo1Rate, 0.5f);
    set(Param::Lfo1Depth, 0.5f);
    set(Param::VoiceGain, 0.25f);
    // Called after every parameter is set and before the first note.
    instrument->prepare();
    // Sixteen notes, 48 to 63, at velocity 100, never released, so all voices keep sounding
    // through every pass.
    for (int32_t v = 0; v < 16; ++v)
        instrument->noteOn(48 + v, 100);

    float left[kBlockFrames];
    float right[kBlockFrames];
    for (auto _ : state) {
        // Both channels are cleared each pass so every render starts from an empty block rather
        // than the previous one's output.
        std::memset(left, 0, sizeof(left));
        std::memset(right, 0, sizeof(right));
        instrument->render(StereoBuffer{left, right});
        benchmark::DoNotOptimize(left);
        benchmark::DoNotOptimize(right);
    }
    // One block is 384 frames of one instrument; real time allows 8.7 ms for it.
    state.counters["blocks/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    instrument->destroy();
    heapFree(instrument);
}

} // namespace

// The oscillator alone, with unison, layers, noise, pad and filters all at 0.
BENCHMARK_CAPTURE(renderSixteenVoices, oscillatorOnly, Patch{0.8f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f});
// Unison and layer counts at 1.0, still without noise, pad or filters.
BENCHMARK_CAPTURE(renderSixteenVoices, fullUnisonTwoLayers, Patch{0.8f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f});
// Adds noise at 0.3, pad at 0.5 and all three filters switched on.
BENCHMARK_CAPTURE(renderSixteenVoices, everySourceAndFilter, Patch{0.8f, 1.0f, 1.0f, 0.3f, 0.5f, 1.0f});
