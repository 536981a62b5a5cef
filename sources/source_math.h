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
