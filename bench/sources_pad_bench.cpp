// Pad table builds: the bin-range spectrum against the plain build that evaluates every bin.
#include <benchmark/benchmark.h>

#include <vector>

#include "core/numeric.h"
#include "core/shared_tables.h"
#include "params/parameters.h"
#include "platform/platform.h"
#include "song/embedded_song.h"
#include "sources/pad_generator.h"
#include "tests/sources/plain_pad_reference.h"

namespace {

// The five values notePadSettings takes for a pad, besides the state and the sample rate.
struct PadSettings {
    float bandwidth, growth, decay, limit;
    int32_t profile;
};

// The pad settings of every instrument in the embedded stream whose pad level is above 0.
std::vector<PadSettings> embeddedPads()
{
    const uint8_t* bytes = kEmbeddedSong;
    uint32_t present = 0;
    // Each nonzero byte among the first 32 counts one instrument present in the stream.
    for (uint32_t s = 0; s < 32; ++s)
        present += bytes[s] != 0 ? 1u : 0u;
    // Parameters follow by parameter, then instrument, one byte each read as hundredths: with 3
    // instruments present, parameter 5 of instrument 1 lies at 32 + 5 × 3 + 1 = 48.
    auto param = [&](uint32_t n, uint32_t j) { return static_cast<float>(bytes[32 + n * present + j]) * 0.01f; };
    std::vector<PadSettings> pads;
    for (uint32_t j = 0; j < present; ++j) {
        if (param(Param::PadLevel, j) <= 0.0f)
            continue;
        const float growth = param(Param::PadBandwidthGrowth, j);
        // Growth is squared, and the count byte becomes the harmonic limit at a quarter of its
        // value; the profile is the value times 3 rounded to even, so a byte of 50 gives 1.5 and
        // then 2.
        pads.push_back(PadSettings{param(Param::PadBandwidth, j), growth * growth, param(Param::PadHarmonicDecay, j),
                                   param(Param::PadHarmonicCount, j) * 0.25f,
                                   roundToEven(param(Param::PadProfile, j) * 3.0f)});
    }
    return pads;
}

// Gaussian bands at the largest harmonic count a stored byte can ask for (178 harmonics).
std::vector<PadSettings> manyHarmonics()
{
    // The same derivation as embeddedPads applied to a count byte of 255, with growth 0 and
    // profile 3.
    return {PadSettings{0.5f, 0.0f, 0.5f, 2.55f * 0.25f, 3}};
}

float baseFrequency()
{
    // Run before the timed loop, so building the shared tables never counts toward a pad figure.
    buildSharedTables();
    return padBaseFrequency();
}

// A fresh pad holding the settings at 44100 Hz; the caller destroys it.
PadState noted(const PadSettings& s)
{
    PadState pad;
    pad.construct();
    notePadSettings(pad, s.bandwidth, s.growth, s.decay, s.limit, s.profile, 44100);
    return pad;
}

void buildTables(benchmark::State& state, std::vector<PadSettings> (*settings)(), bool plain)
{
    const std::vector<PadSettings> pads = settings();
    const float f0 = baseFrequency();
    for (auto _ : state) {
        for (const PadSettings& s : pads) {
            // A new pad for every table, so its construction and destruction are timed with the
            // build.
            PadState pad = noted(s);
            if (plain) {
                const std::vector<float> table = plainPadTable(pad, f0);
                benchmark::DoNotOptimize(table[1000]);
            } else {
                rebuildPadAt(pad, f0);
                benchmark::DoNotOptimize(pad.table[1000]);
            }
            pad.destroy();
        }
    }
    // The number of tables built per pass, so a figure divided by it gives the time for one table.
    state.counters["tables"] = static_cast<double>(pads.size());
}

void buildSpectra(benchmark::State& state, std::vector<PadSettings> (*settings)(), bool plain)
{
    const std::vector<PadSettings> pads = settings();
    const float f0 = baseFrequency();
    std::vector<float> magnitude(kPadPeriod);
    for (auto _ : state) {
        for (const PadSettings& s : pads) {
            PadState pad = noted(s);
            // The harmonic count and amplitudes are worked out inside the loop, so both variants
            // pay for them.
            std::vector<float> amplitudes(padHarmonicCount(pad.harmonicLimit, 44100, f0));
            padAmplitudes(amplitudes.data(), static_cast<uint32_t>(amplitudes.size()), pad.harmonicDecay);
            if (plain) {
                benchmark::DoNotOptimize(plainPadSpectrum(pad, f0, amplitudes)[1000]);
            } else {
                // Reused across pads and cleared before each build, so each spectrum starts from
                // zeros.
                std::fill(magnitude.begin(), magnitude.end(), 0.0f);
                padSpectrum(magnitude.data(), pad, f0, amplitudes.data(), static_cast<uint32_t>(amplitudes.size()));
                benchmark::DoNotOptimize(magnitude[1000]);
            }
            pad.destroy();
        }
    }
    state.counters["tables"] = static_cast<double>(pads.size());
}

void BM_PadTablesOfTheSong(benchmark::State& state) { buildTables(state, embeddedPads, false); }
void BM_PadTablesOfTheSongPlain(benchmark::State& state) { buildTables(state, embeddedPads, true); }
void BM_PadSpectraOfTheSong(benchmark::State& state) { buildSpectra(state, embeddedPads, false); }
void BM_PadSpectraOfTheSongPlain(benchmark::State& state) { buildSpectra(state, embeddedPads, true); }
void BM_PadTableManyHarmonics(benchmark::State& state) { buildTables(state, manyHarmonics, false); }
void BM_PadTableManyHarmonicsPlain(benchmark::State& state) { buildTables(state, manyHarmonics, true); }

void BM_PadInverseTransform(benchmark::State& state)
{
    std::vector<float> z(2 * kPadPeriod);
    for (auto _ : state) {
        // Refilled each pass because the transform works in place; the refill is timed along with
        // it.
        for (uint32_t j = 0; j < z.size(); ++j)
            z[j] = static_cast<float>(j % 7) * 0.125f;
        inverseFft(z.data());
        benchmark::DoNotOptimize(z[5]);
    }
}

} // namespace

BENCHMARK(BM_PadTablesOfTheSong)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PadTablesOfTheSongPlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PadSpectraOfTheSong)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PadSpectraOfTheSongPlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PadTableManyHarmonics)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PadTableManyHarmonicsPlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PadInverseTransform)->Unit(benchmark::kMillisecond);
