// Numeric helpers and the Park-Miller random source.
#include "core/numeric.h"

#include <cmath>
#include <limits>

#include "core/math_functions.h"
#include "core/simd.h"

namespace {
uint32_t globalSeed = 1;
}

// Computes seed times 16807 modulo 2^31 - 1 using 16-bit halves so that no product passes 32 bits;
// bits of hi from 15 up stand for multiples of 2^31, which is 1 modulo 2^31 - 1, so they are added
// back low. Seed 1 gives 16807, and a zero seed stays zero.
uint32_t randomNext(uint32_t& seed)
{
    uint32_t hi = (seed >> 16) * 16807u;
    uint32_t lo = (seed & 0xFFFFu) * 16807u;
    lo += (hi & 0x7FFFu) << 16;
    lo += hi >> 15;
    lo = (lo >> 31) + (lo & 0x7FFFFFFFu);
    seed = lo;
    return lo;
}

float randomFloat(uint32_t& seed)
{
    // The factor is about 2^-31, so the 31-bit result maps to roughly 0 up to 1.
    return static_cast<float>(randomNext(seed)) * 4.656613e-10f;
}

uint32_t globalRandom()
{
    return randomNext(globalSeed);
}

void resetGlobalSeed()
{
    globalSeed = 2;
}

double powerExact(double a, double b)
{
    // A zero base comes back with its sign even for b = 0 or b below zero.
    if (a == 0.0 || std::isnan(a))
        return a;
    // Below zero the logarithm has no value and an infinite base has no finite power: both give 0
    // so that a stray sign from modulation silences a term instead of poisoning it with NaN.
    if (a < 0.0 || std::isinf(a))
        return 0.0;
    // a^b = 2^y is split as 2^(y - i) times 2^i, with i the whole number nearest y. For example, a
    // = 8 and b = 1/3 give y = 1 and i = 1, so the result is 2^0 times 2^1 = 2. A NaN b fails both
    // limit tests and gives NaN.
    double y = b * binaryLog(a);
    double i = nearestEvenOf(y);
    if (i < -16382.0)
        return 0.0;
    if (i >= 16385.0)
        return std::numeric_limits<double>::infinity();
    return twoToThe(y - i) * twoToThe(i);
}

float power(float a, float b)
{
    return static_cast<float>(powerExact(a, b));
}

double exponentialExact(double x)
{
    // The constant is log2(e); truncating y towards zero leaves y - whole strictly between -1 and
    // 1. For example, x = 1 gives 2^0.4427 times 2, about 2.718.
    double y = x * 1.4426950408889634;
    double whole = integerPartOf(y);
    return twoToThe(y - whole) * twoToThe(whole);
}

float exponential(float x)
{
    return static_cast<float>(exponentialExact(x));
}

float hyperbolicSine(float x)
{
    float negative = static_cast<float>(exponentialExact(-static_cast<double>(x)));
    double positive = exponentialExact(x);
    return static_cast<float>((positive - negative) / 2.0);
}

void enableFlushToZero()
{
#if VELTRANE_SSE2
    // Sets MXCSR flush-to-zero; disabling clears both it and denormals-are-zero (0x40). On
    // AArch64, FPCR bit 24 is FZ.
    _mm_setcsr(_mm_getcsr() | 0x8000u);
#elif defined(__aarch64__)
    uint64_t fpcr;
    __asm__ volatile("mrs %0, fpcr" : "=r"(fpcr));
    __asm__ volatile("msr fpcr, %0" : : "r"(fpcr | (1ull << 24)));
#endif
}

void disableFlushToZero()
{
#if VELTRANE_SSE2
    _mm_setcsr(_mm_getcsr() & ~0x8040u);
#elif defined(__aarch64__)
    uint64_t fpcr;
    __asm__ volatile("mrs %0, fpcr" : "=r"(fpcr));
    __asm__ volatile("msr fpcr, %0" : : "r"(fpcr & ~(1ull << 24)));
#endif
}

// Returns the raw register so that setFloatControl can restore it later; other targets give 0 and
// ignore restores.
uint64_t floatControl()
{
#if VELTRANE_SSE2
    return _mm_getcsr();
#elif defined(__aarch64__)
    uint64_t fpcr;
    __asm__ volatile("mrs %0, fpcr" : "=r"(fpcr));
    return fpcr;
#else
    return 0;
#endif
}

void setFloatControl(uint64_t control)
{
#if VELTRANE_SSE2
    _mm_setcsr(static_cast<uint32_t>(control));
#elif defined(__aarch64__)
    __asm__ volatile("msr fpcr, %0" : : "r"(control));
#else
    (void)control;
#endif
}

void copyBytes(void* destination, const void* source, uint32_t n)
{
    auto* d = static_cast<uint8_t*>(destination);
    auto* s = static_cast<const uint8_t*>(source);
    for (uint32_t i = 0; i < n; ++i)
        d[i] = s[i];
}

void moveBytes(void* destination, const void* source, uint32_t n)
{
    auto* d = static_cast<uint8_t*>(destination);
    auto* s = static_cast<const uint8_t*>(source);
    // When the destination starts inside the source, copying from the end reads each byte before
    // it is overwritten, as with d = s + 1.
    if (d > s && d < s + n) {
        for (uint32_t i = n; i > 0; --i)
            d[i - 1] = s[i - 1];
    } else {
        for (uint32_t i = 0; i < n; ++i)
            d[i] = s[i];
    }
}

// Copies up to and including the terminator and zero-fills the rest; a name with no zero in 64
// bytes is copied whole, unterminated.
void copyName64(uint8_t* destination, const uint8_t* source)
{
    uint32_t i = 0;
    for (; i < 64; ++i) {
        destination[i] = source[i];
        if (source[i] == 0) {
            ++i;
            break;
        }
    }
    for (; i < 64; ++i)
        destination[i] = 0;
}

bool parseDecimal(const char* text, uint32_t length, uint32_t max, uint32_t& value)
{
    // Only ASCII digits are accepted, with no sign or spaces; on failure value is left untouched.
    if (length == 0)
        return false;
    uint32_t parsed = 0;
    for (uint32_t i = 0; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        const uint32_t digit = static_cast<uint32_t>(text[i] - '0');
        // Keeps parsed * 10 + digit at or below max without overflow. With max 255 and parsed 25,
        // digit 6 fails because 249 / 10 = 24, and digit 5 passes to give 255. The digit > max
        // test keeps max - digit from wrapping.
        if (digit > max || parsed > (max - digit) / 10)
            return false;
        parsed = parsed * 10 + digit;
    }
    value = parsed;
    return true;
}

bool parseDecimal(const char* text, uint32_t max, uint32_t& value)
{
    uint32_t length = 0;
    while (text[length] != '\0')
        ++length;
    return parseDecimal(text, length, max, value);
}
