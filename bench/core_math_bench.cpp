// Cost per call of the engine's own maths functions next to the C library's, on the engine's arguments.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "core/math_functions.h"
#include "core/numeric.h"

namespace {

constexpr int kArguments = 4096;

// Float values spread over [lo, hi), as the engine passes them (widened to double).
std::vector<double> floatArguments(double lo, double hi)
{
    std::vector<double> values(kArguments);
    uint32_t seed = 7;
    for (double& v : values)
        v = static_cast<float>(lo + (hi - lo) * static_cast<double>(randomFloat(seed)));
    return values;
}

// Both sides are called through a pointer, so neither is inlined into the loop.
void perCall(benchmark::State& state, double (*function)(double), double lo, double hi)
{
    const std::vector<double> values = floatArguments(lo, hi);
    for (auto _ : state) {
        double sum = 0.0;
        for (double v : values)
            sum += function(v);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kArguments);
}

double librarySine(double x) { return std::sin(x); }
double libraryCosine(double x) { return std::cos(x); }
double libraryTwoToThe(double x) { return std::exp2(x); }
double libraryBinaryLog(double x) { return std::log2(x); }
double libraryFloor(double x) { return std::floor(x); }
double libraryNearest(double x) { return std::nearbyint(x); }
double ourFloor(double x) { return floorOf(x); }
double ourNearest(double x) { return nearestEvenOf(x); }

// The chorus sweep angle grows to several hundred radians over a song.
BENCHMARK_CAPTURE(perCall, sin_ours_chorus_0_700, &sine, 0.0, 700.0);
BENCHMARK_CAPTURE(perCall, sin_libm_chorus_0_700, &librarySine, 0.0, 700.0);
// LFO phases and pad phases.
BENCHMARK_CAPTURE(perCall, sin_ours_0_2pi, &sine, 0.0, 6.2831853);
BENCHMARK_CAPTURE(perCall, sin_libm_0_2pi, &librarySine, 0.0, 6.2831853);
BENCHMARK_CAPTURE(perCall, cos_ours_0_2pi, &cosine, 0.0, 6.2831853);
BENCHMARK_CAPTURE(perCall, cos_libm_0_2pi, &libraryCosine, 0.0, 6.2831853);
// Huge arguments take the long reduction.
BENCHMARK_CAPTURE(perCall, sin_ours_huge, &sine, 1e6, 1e22);
BENCHMARK_CAPTURE(perCall, sin_libm_huge, &librarySine, 1e6, 1e22);
// The fractional and whole exponents of powerExact, and its logarithms.
BENCHMARK_CAPTURE(perCall, exp2_ours_minus1_1, &twoToThe, -1.0, 1.0);
BENCHMARK_CAPTURE(perCall, exp2_libm_minus1_1, &libraryTwoToThe, -1.0, 1.0);
BENCHMARK_CAPTURE(perCall, exp2_ours_minus20_20, &twoToThe, -20.0, 20.0);
BENCHMARK_CAPTURE(perCall, exp2_libm_minus20_20, &libraryTwoToThe, -20.0, 20.0);
BENCHMARK_CAPTURE(perCall, log2_ours_0_3, &binaryLog, 0.0001, 2.55);
BENCHMARK_CAPTURE(perCall, log2_libm_0_3, &libraryBinaryLog, 0.0001, 2.55);
BENCHMARK_CAPTURE(perCall, log2_ours_1_1000, &binaryLog, 1.0, 1000.0);
BENCHMARK_CAPTURE(perCall, log2_libm_1_1000, &libraryBinaryLog, 1.0, 1000.0);
BENCHMARK_CAPTURE(perCall, floor_ours, &ourFloor, -1000.0, 1000.0);
BENCHMARK_CAPTURE(perCall, floor_libm, &libraryFloor, -1000.0, 1000.0);
BENCHMARK_CAPTURE(perCall, nearbyint_ours, &ourNearest, -1000.0, 1000.0);
BENCHMARK_CAPTURE(perCall, nearbyint_libm, &libraryNearest, -1000.0, 1000.0);

} // namespace
