// Small per-frame helpers shared by the table-reading sources: index rounding and phase wrapping.
#pragma once

#include <cmath>
#include <cstdint>

#include "core/math_functions.h"
#include "core/simd.h"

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
