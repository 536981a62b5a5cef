// Power-law waveshaper: sign(x) * (round(min(|x|, 1) * 32767) / 32768) ^ (1 - amount).
#include "fx/distortion_effect.h"

#include <cmath>

#include "core/compact_render.h"
#include "core/math_functions.h"
#include "core/numeric.h"
#include "core/simd.h"
#include "params/parameters.h"

namespace {

void shapeScalar(float* samples, uint32_t frames, const float* table)
{
    for (uint32_t i = 0; i < frames; ++i) {
        float x = samples[i];
        float sign = x == 0.0f ? 0.0f : (std::signbit(x) ? -1.0f : 1.0f);
        float magnitude = absoluteOf(x);
        // Written so that a NaN also lands on the last entry instead of outside the table.
        if (!(magnitude < 1.0f))
            magnitude = 1.0f;
        // The index is scaled by 32767 but the table by 32768, so full scale lands a shade below 1.
        int32_t index = roundToEven(static_cast<float>(static_cast<double>(magnitude) * 32767.0));
        samples[i] = table[index] * sign;
    }
}

void shape(float* samples, uint32_t frames, const float* table)
{
#if VELTRANE_SSE2
    // Hand-written: the index is scaled in double and rounded to float, a step the lane types lack.
    // Four samples at a time with the scalar form's steps: the magnitude held below 1 (a NaN
    // fails the test and takes 1), scaled in double and rounded to a float, then to the nearest
    // index; the sign is 0 for a zero of either sign and follows the sign bit otherwise, NaN included.
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 signBit = _mm_set1_ps(-0.0f);
    const __m128d scale = _mm_set1_pd(32767.0);
    alignas(16) int32_t index[4];
    uint32_t i = 0;
    for (; i + 4 <= frames; i += 4) {
        const __m128 x = _mm_loadu_ps(samples + i);
        __m128 magnitude = _mm_andnot_ps(signBit, x);
        const __m128 below = _mm_cmplt_ps(magnitude, one);
        magnitude = _mm_or_ps(_mm_and_ps(below, magnitude), _mm_andnot_ps(below, one));
        const __m128 low = _mm_cvtpd_ps(_mm_mul_pd(_mm_cvtps_pd(magnitude), scale));
        const __m128 high = _mm_cvtpd_ps(_mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(magnitude, magnitude)), scale));
        _mm_store_si128(reinterpret_cast<__m128i*>(index), _mm_cvtps_epi32(_mm_movelh_ps(low, high)));
        const __m128 entries = _mm_setr_ps(table[index[0]], table[index[1]], table[index[2]], table[index[3]]);
        const __m128 sign = _mm_and_ps(_mm_cmpneq_ps(x, _mm_setzero_ps()), _mm_or_ps(_mm_and_ps(x, signBit), one));
        _mm_storeu_ps(samples + i, _mm_mul_ps(entries, sign));
    }
    shapeScalar(samples + i, frames - i, table);
#else
    shapeScalar(samples, frames, table);
#endif
}

} // namespace

void DistortionEffect::prepare(const float* params, uint32_t)
{
    amount = params[Param::DistortionAmount];
    float exponent = 1.0f - amount;
    if (tableBuilt && tableExponent == exponent)
        return;
    tableExponent = exponent;
    tableBuilt = true;
    for (uint32_t i = 0; i < kDistortionTableSize; ++i)
        table[i] = power(static_cast<float>(i) * (1.0f / 32768.0f), exponent);
}

void DistortionEffect::process(StereoBuffer buffer, uint32_t frames)
{
    if constexpr (kCompactRender)
        return processPlain(buffer, frames);
    if (!tableBuilt)
        return;
    shape(buffer.left, frames, table);
    shape(buffer.right, frames, table);
}

void DistortionEffect::processPlain(StereoBuffer buffer, uint32_t frames)
{
    if (!tableBuilt)
        return;
    shapeScalar(buffer.left, frames, table);
    shapeScalar(buffer.right, frames, table);
}
