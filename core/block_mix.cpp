// Adding one block into another at a gain from the mix curve.
#include "core/block_mix.h"

#include "core/constants.h"
#include "core/math_functions.h"
#include "core/simd.h"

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
#if VELTRANE_SSE2
    // maxps gives its second operand where either is a NaN, so a NaN sample leaves the peak alone
    // as the comparison below does; the largest of the rest does not depend on the order.
    const __m128 signless = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    __m128 peaks = _mm_setzero_ps();
    for (uint32_t i = 0; i < kBlockFrames; i += 4) {
        peaks = _mm_max_ps(_mm_and_ps(_mm_loadu_ps(block.left + i), signless), peaks);
        peaks = _mm_max_ps(_mm_and_ps(_mm_loadu_ps(block.right + i), signless), peaks);
    }
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, peaks);
    float peak = 0.0f;
    for (float lane : lanes)
        peak = lane > peak ? lane : peak;
    return peak;
#else
    float peak = 0.0f;
    for (uint32_t i = 0; i < kBlockFrames; ++i) {
        const float left = absoluteOf(block.left[i]);
        const float right = absoluteOf(block.right[i]);
        peak = left > peak ? left : peak;
        peak = right > peak ? right : peak;
    }
    return peak;
#endif
}
