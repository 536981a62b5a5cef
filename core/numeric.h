// Numeric helpers and the Park-Miller random source whose exact results the sound depends on.
#pragma once

#include <cstdint>

#include "core/math_functions.h"
#include "core/simd.h"

uint32_t randomNext(uint32_t& seed);
float randomFloat(uint32_t& seed);
uint32_t globalRandom();
void resetGlobalSeed();

float power(float a, float b);
double powerExact(double a, double b);
float exponential(float x);
double exponentialExact(double x);
float hyperbolicSine(float x);

// The small helpers live here so that the per-frame loops that call them inline them.
inline uint32_t minUnsigned(uint32_t a, uint32_t b) { return a < b ? a : b; }
inline uint32_t maxUnsigned(uint32_t a, uint32_t b) { return a > b ? a : b; }
inline float maxFloat(float a, float b) { return a < b ? b : a; }

inline float clampFloat(float x, float lo, float hi)
{
    if (x < lo)
        return lo;
    if (x > hi)
        return hi;
    return x;
}

inline float lerp(float a, float b, float t) { return a + (b - a) * t; }
inline uint32_t testBit(uint8_t byte, uint32_t bit) { return (byte >> bit) & 1u; }

// Nearest integer with an exact half going to the even neighbour; a NaN or a value outside the
// int32 range gives INT32_MIN.
inline int32_t roundToEven(double x)
{
#if VELTRANE_SSE2
    // The conversion rounds ties to even under the default rounding mode, which the engine never
    // changes, and answers INT32_MIN (the "integer indefinite") for a NaN or a value out of range.
    return _mm_cvtsd_si32(_mm_set_sd(x));
#else
    const double r = nearestEvenOf(x);
    if (!(r >= -2147483648.0 && r < 2147483648.0))
        return INT32_MIN;
    return static_cast<int32_t>(r);
#endif
}

inline int32_t roundToEven(float x)
{
    return roundToEven(static_cast<double>(x));
}

// Plain decimal digits (no sign, space or prefix) into a value no larger than max; false, with value
// untouched, for anything else. No library call: the Windows players carry no C runtime.
bool parseDecimal(const char* text, uint32_t length, uint32_t max, uint32_t& value);
bool parseDecimal(const char* text, uint32_t max, uint32_t& value);

void enableFlushToZero();
// The calling thread's floating-point control word, and setting it back: a library that renders on
// its caller's thread flushes denormals only while it renders (and loads with the default mode).
uint64_t floatControl();
void setFloatControl(uint64_t control);
void disableFlushToZero();

void copyBytes(void* destination, const void* source, uint32_t n);
void moveBytes(void* destination, const void* source, uint32_t n);
void copyName64(uint8_t* destination, const uint8_t* source);
