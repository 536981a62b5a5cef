// Adding one block into another at a gain from the mix curve.
#include "core/block_mix.h"

#include "core/constants.h"
#include "core/four_lanes.h"

float mixGainCurve(float amount)
{
    double a = amount;
    // A NaN fails the first test and so takes the linear branch, staying NaN.
    double g = a <= 0.5 ? (2.0 * a) * (2.0 * a) : (a - 0.5) * 20.0 + 1.0;
    return static_cast<float>(g);
}

void mixAdd(StereoBuffer src, StereoBuffer dst, uint32_t frames, float amount)
{
    const float g = mixGainCurve(amount);
    for (uint32_t i = 0; i < frames; ++i) {
        dst.left[i] = dst.left[i] + g * src.left[i];
        dst.right[i] = dst.right[i] + g * src.right[i];
    }
}

void clearBlock(StereoBuffer block)
{
    for (uint32_t i = 0; i < kBlockFrames; ++i) {
        block.left[i] = 0.0f;
        block.right[i] = 0.0f;
    }
}

float peakMagnitude(StereoBuffer block)
{
    // The maximum gives its second operand where either is a NaN, so a NaN sample leaves the peak
    // alone; the largest of the rest does not depend on the order.
    FastQuad peaks = FastQuad::splat(0.0f);
    for (uint32_t i = 0; i < kBlockFrames; i += 4) {
        peaks = FastQuad::max(FastQuad::load(block.left + i).magnitude(), peaks);
        peaks = FastQuad::max(FastQuad::load(block.right + i).magnitude(), peaks);
    }
    float lanes[4];
    peaks.store(lanes);
    float peak = 0.0f;
    for (float lane : lanes)
        peak = lane > peak ? lane : peak;
    return peak;
}
