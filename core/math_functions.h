// The engine's own rounding, remainder, square root, sine, cosine, base-2 exponential and logarithm:
// the same bits on every build, and no C runtime beneath them.
#pragma once

#include <cstdint>

#include "core/simd.h"

// Correctly rounded to nearest (ties to even), so they agree with any correctly rounded library.
// A NaN argument gives a NaN, as do sine and cosine of an infinity and binaryLog below zero;
// binaryLog(+-0) is -infinity, twoToThe overflows to +infinity and underflows to +0.
double sine(double x);
double cosine(double x);
double twoToThe(double x);
double binaryLog(double x);

// x - n y for the whole n nearest x / y towards zero, exactly, with the sign of x. A zero y, an
// infinite x or a NaN gives a NaN; an infinite y gives x.
float remainderOf(float x, float y);
double remainderOf(double x, double y);

namespace ieee {

// ieee::bitCast without <bit>, which older WebAssembly toolchains' libraries lack.
template <typename To, typename From>
constexpr To bitCast(From from)
{
    static_assert(sizeof(To) == sizeof(From));
    return __builtin_bit_cast(To, from);
}

template <typename T>
struct Format;

template <>
struct Format<float> {
    using Bits = uint32_t;
    static constexpr int kMantissaBits = 23;
    static constexpr int kBias = 127;
};

template <>
struct Format<double> {
    using Bits = uint64_t;
    static constexpr int kMantissaBits = 52;
    static constexpr int kBias = 1023;
};

template <typename T>
constexpr typename Format<T>::Bits kSignBit = typename Format<T>::Bits(1) << (8 * sizeof(T) - 1);

// The unbiased exponent; a NaN or an infinity gives kBias + 1.
template <typename T>
inline int exponentOf(typename Format<T>::Bits bits)
{
    const int field = static_cast<int>((bits & ~kSignBit<T>) >> Format<T>::kMantissaBits);
    return field - Format<T>::kBias;
}

// Clearing the fraction bits is exact for every input; a NaN comes back quiet, as from arithmetic.
template <typename T>
inline T integerPart(T x)
{
    using Bits = typename Format<T>::Bits;
    const Bits bits = ieee::bitCast<Bits>(x);
    const int exponent = exponentOf<T>(bits);
    if (exponent >= Format<T>::kMantissaBits)
        return exponent > Format<T>::kBias ? x + x : x;
    if (exponent < 0)
        return ieee::bitCast<T>(bits & kSignBit<T>);
    const Bits fraction = (Bits(1) << (Format<T>::kMantissaBits - exponent)) - 1;
    return ieee::bitCast<T>(bits & ~fraction);
}

// Adding and taking away 2^52 (2^23) leaves the magnitude rounded to a whole number in the
// default rounding mode, ties to even, which the engine never changes. The sign is put back so
// that -0.3 gives -0.
template <typename T>
inline T nearestEven(T x)
{
    using Bits = typename Format<T>::Bits;
    const Bits bits = ieee::bitCast<Bits>(x);
    const int exponent = exponentOf<T>(bits);
    if (exponent >= Format<T>::kMantissaBits)
        return exponent > Format<T>::kBias ? x + x : x;
    const T shift = static_cast<T>(Bits(1) << Format<T>::kMantissaBits);
    const T magnitude = ieee::bitCast<T>(bits & ~kSignBit<T>);
    const T rounded = (magnitude + shift) - shift;
    return ieee::bitCast<T>(ieee::bitCast<Bits>(rounded) | (bits & kSignBit<T>));
}

} // namespace ieee

// Whole numbers: the largest not above, the smallest not below, towards zero, and the nearest
// with ties to even. Exact for every input; signed zeros, infinities and NaNs come through.
inline float floorOf(float x)
{
    const float t = ieee::integerPart(x);
    return t > x ? t - 1.0f : t;
}

inline double floorOf(double x)
{
    const double t = ieee::integerPart(x);
    return t > x ? t - 1.0 : t;
}

inline double ceilingOf(double x)
{
    const double t = ieee::integerPart(x);
    return t < x ? t + 1.0 : t;
}

inline double integerPartOf(double x) { return ieee::integerPart(x); }
inline float nearestEvenOf(float x) { return ieee::nearestEven(x); }
inline double nearestEvenOf(double x) { return ieee::nearestEven(x); }

inline float absoluteOf(float x)
{
    return ieee::bitCast<float>(ieee::bitCast<uint32_t>(x) & 0x7FFFFFFFu);
}

inline double absoluteOf(double x)
{
    return ieee::bitCast<double>(ieee::bitCast<uint64_t>(x) & 0x7FFFFFFFFFFFFFFFull);
}

// IEEE square root is correctly rounded everywhere; the instruction is asked for directly so that
// no build reaches for the library's version (WebAssembly's f64.sqrt without errno handling).
inline float squareRootOf(float x)
{
#if VELTRANE_SSE2
    return _mm_cvtss_f32(_mm_sqrt_ss(_mm_set_ss(x)));
#else
    return __builtin_sqrtf(x);
#endif
}

inline double squareRootOf(double x)
{
#if VELTRANE_SSE2
    const __m128d v = _mm_set_sd(x);
    return _mm_cvtsd_f64(_mm_sqrt_sd(v, v));
#else
    return __builtin_sqrt(x);
#endif
}
