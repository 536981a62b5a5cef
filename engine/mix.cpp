// Conversion of the finished master mix to 16-bit PCM.
#include "engine/mix.h"

#include "core/constants.h"
#include "core/numeric.h"
#include "core/simd.h"

#if !VELTRANE_SSE2
namespace {
// Clamping with the lower bound first turns a NaN into the lower bound.
inline int16_t toPcm(float sample, float gain)
{
    float y = sample * gain;
    y = y >= -32768.0f ? y : -32768.0f;
    y = y <= 32767.0f ? y : 32767.0f;
    return static_cast<int16_t>(roundToEven(y));
}
}
#endif

void convertToPcm16(StereoBuffer src, int16_t* out, float gain)
{
#if VELTRANE_SSE2
    // Maximum returns its second operand for a NaN, and the conversion rounds ties to even under
    // the default rounding mode, so this gives the same samples as the scalar form.
    const __m128 g = _mm_set1_ps(gain);
    const __m128 lo = _mm_set1_ps(-32768.0f);
    const __m128 hi = _mm_set1_ps(32767.0f);
    for (uint32_t i = 0; i < kBlockFrames; i += 4) {
        __m128 l = _mm_mul_ps(_mm_loadu_ps(src.left + i), g);
        __m128 r = _mm_mul_ps(_mm_loadu_ps(src.right + i), g);
        l = _mm_min_ps(_mm_max_ps(l, lo), hi);
        r = _mm_min_ps(_mm_max_ps(r, lo), hi);
        __m128i li = _mm_cvtps_epi32(l);
        __m128i ri = _mm_cvtps_epi32(r);
        __m128i first = _mm_unpacklo_epi32(li, ri);
        __m128i second = _mm_unpackhi_epi32(li, ri);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), _mm_packs_epi32(first, second));
    }
#else
    for (uint32_t i = 0; i < kBlockFrames; ++i) {
        out[2 * i] = toPcm(src.left[i], gain);
        out[2 * i + 1] = toPcm(src.right[i], gain);
    }
#endif
}
