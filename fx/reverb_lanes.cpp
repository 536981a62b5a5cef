// The reverb in lanes of the caller's choosing, for the tests and the benchmarks; the players only
// ever run the widest (reverb_effect.cpp) and leave this file out.
#include "fx/reverb_effect.h"

#include "core/simd.h"
#include "core/four_lanes.h"
#include "fx/reverb_passes.h"

namespace {

ReverbRunner runnerFor(ReverbLanes lanes)
{
    switch (lanes) {
#if VELTRANE_REVERB_AVX2
    case ReverbLanes::Avx2:
        return runReverbAvx2;
#endif
#if VELTRANE_SSE2
    case ReverbLanes::Sse:
        return reverb_passes::runReverb<SseQuad>;
#endif
    default:
        return reverb_passes::runReverb<ScalarQuad>;
    }
}

} // namespace

bool ReverbEffect::lanesAvailable(ReverbLanes lanes)
{
    return lanes == ReverbLanes::Scalar || (lanes == ReverbLanes::Sse && VELTRANE_SSE2) ||
           (lanes == ReverbLanes::Avx2 && widestLanes() == ReverbLanes::Avx2);
}

void ReverbEffect::processWith(ReverbLanes lanes, StereoBuffer buffer, uint32_t frames)
{
    if (lines != nullptr && lanesAvailable(lanes))
        runLines(runnerFor(lanes), buffer, frames);
}
