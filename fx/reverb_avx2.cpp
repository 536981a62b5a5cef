// The reverb's lines in eight AVX2 lanes: this file alone is built for AVX2, and the reverb calls
// it only on processors that have it.
#include "fx/reverb_lines.h"

#if VELTRANE_REVERB_AVX2 && defined(__AVX2__)
#include "core/eight_lanes.h"
#include "fx/reverb_passes.h"

bool runReverbAvx2(ReverbLines& r, StereoBuffer buffer, uint32_t frames, bool track)
{
    return reverb_passes::runReverb<AvxOctet>(r, buffer, frames, track);
}
#endif
