// Whole-block helpers: adding one block into another at a gain from the mix curve (a voice into
// its instrument, an instrument into the master mix), clearing one and measuring its peak.
#pragma once

#include <cstdint>

#include "core/stereo_buffer.h"

// (2a)^2 up to 0.5, then a straight line from 1 at 0.5 rising 20 per unit.
float mixGainCurve(float amount);
void mixAdd(StereoBuffer src, StereoBuffer dst, uint32_t frames, float amount);
// Both sides of a block of kBlockFrames to +0.
void clearBlock(StereoBuffer block);
// The largest magnitude on either side of a block of kBlockFrames: what a level meter shows.
float peakMagnitude(StereoBuffer block);
