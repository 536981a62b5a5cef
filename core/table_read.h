// Reading a wavetable at a left and a right phase: index rounding, phase wrapping, one frame loop.
#pragma once

#include <cmath>
#include <cstdint>

#include "core/constants.h"
#include "core/math_functions.h"
#include "core/numeric.h"
#include "core/simd.h"
#include "core/stereo_buffer.h"
#include "core/stereo_lanes.h"

// Nearest integer, ties to even, for a value already known to lie well inside the int32 range.
// The conversion follows the rounding mode, which the process leaves at round-to-nearest-even.
inline int32_t nearestIndex(float x)
{
#if VELTRANE_SSE2
    return _mm_cvtss_si32(_mm_set_ss(x));
#else
    return static_cast<int32_t>(nearestEvenOf(x));
#endif
}

// The rare case of a phase pushed outside [0, 1] by an increment of one or more, or below zero.
// Anything not finite restarts at 0 so that a table index can never leave the table.
inline float wrapPhaseFully(float phase)
{
    if (!std::isfinite(phase))
        return 0.0f;
    float wrapped = phase - floorOf(phase);
    return wrapped;
}

// Advances a phase by one frame. One subtraction handles every increment below 1 and keeps a
// phase of exactly 1 at 1, so the guard entry at the end of a table stays reachable.
inline float advancePhase(float phase, float increment)
{
    phase += increment;
    if (phase > 1.0f)
        phase -= 1.0f;
    if (phase >= 0.0f && phase <= 1.0f)
        return phase;
    return wrapPhaseFully(phase);
}

#if VELTRANE_SSE2
// wrapPhaseFully on every lane outside [0, 1]; lanes inside keep their bits.
inline __m128 phasesInside(__m128 phase)
{
    const __m128 inside = _mm_and_ps(_mm_cmpge_ps(phase, _mm_setzero_ps()), _mm_cmple_ps(phase, _mm_set1_ps(1.0f)));
    if (_mm_movemask_ps(inside) == 0xF)
        return phase;
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, phase);
    for (float& lane : lanes)
        if (!(lane >= 0.0f && lane <= 1.0f))
            lane = wrapPhaseFully(lane);
    return _mm_load_ps(lanes);
}

// advancePhase on four lanes, each with the one-phase steps.
inline __m128 advancePhases(__m128 phase, __m128 increment)
{
    const __m128 one = _mm_set1_ps(1.0f);
    phase = _mm_add_ps(phase, increment);
    phase = _mm_sub_ps(phase, _mm_and_ps(_mm_cmpgt_ps(phase, one), one));
    return phasesInside(phase);
}
#endif

// The per-lane steps of the frame loop below, one overload per lane type with the same bits.
inline ScalarLanes phasesInside(ScalarLanes phase)
{
    if (!(phase.l >= 0.0f && phase.l <= 1.0f))
        phase.l = wrapPhaseFully(phase.l);
    if (!(phase.r >= 0.0f && phase.r <= 1.0f))
        phase.r = wrapPhaseFully(phase.r);
    return phase;
}
inline ScalarLanes advancePhases(ScalarLanes phase, ScalarLanes increment)
{
    return {advancePhase(phase.l, increment.l), advancePhase(phase.r, increment.r)};
}
inline ScalarLanes readTable(const float* table, ScalarLanes position)
{
    return {table[nearestIndex(position.l)], table[nearestIndex(position.r)]};
}
inline ScalarLanes clampUnit(ScalarLanes x) { return {clampFloat(x.l, -1.0f, 1.0f), clampFloat(x.r, -1.0f, 1.0f)}; }

#if VELTRANE_SSE2
inline SseLanes phasesInside(SseLanes phase) { return {phasesInside(phase.v)}; }
inline SseLanes advancePhases(SseLanes phase, SseLanes increment) { return {advancePhases(phase.v, increment.v)}; }
inline SseLanes readTable(const float* table, SseLanes position)
{
    const __m128i index = _mm_cvtps_epi32(position.v);
    const int32_t indexL = _mm_cvtsi128_si32(index);
    const int32_t indexR = _mm_cvtsi128_si32(_mm_shuffle_epi32(index, _MM_SHUFFLE(1, 1, 1, 1)));
    return {_mm_unpacklo_ps(_mm_load_ss(table + indexL), _mm_load_ss(table + indexR))};
}
// The constant goes first so that a NaN passes through as in clampFloat.
inline SseLanes clampUnit(SseLanes x)
{
    return {_mm_min_ps(_mm_set1_ps(1.0f), _mm_max_ps(_mm_set1_ps(-1.0f), x.v))};
}
#endif

// Adds shape(table value at phase times size) for a block of frames, left and right at their own
// phase and increment; the phases advance and are stored back.
template <typename Lanes, typename Shape>
inline void addTableFrames(const float* table, float size, float& phaseL, float& phaseR, float incL, float incR,
                           StereoBuffer out, Shape shape)
{
    // A phase left outside [0, 1] by earlier state is brought back before its first read.
    Lanes phase = phasesInside(Lanes::load(&phaseL, &phaseR));
    const Lanes increment = Lanes::load(&incL, &incR);
    const Lanes scale = Lanes::splat(size);
    float* left = out.left;
    float* right = out.right;
    for (uint32_t i = 0; i < kBlockFrames; ++i) {
        const Lanes value = shape(readTable(table, phase * scale));
        (Lanes::load(left + i, right + i) + value).store(left + i, right + i);
        phase = advancePhases(phase, increment);
    }
    phase.store(&phaseL, &phaseR);
}
