// The engine's own maths functions against the C library, which serves here as the reference only.
#include "core/math_functions.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

#include "core/numeric.h"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr float kInfF = std::numeric_limits<float>::infinity();
constexpr float kNaNF = std::numeric_limits<float>::quiet_NaN();

uint64_t bits(double x) { return std::bit_cast<uint64_t>(x); }
uint32_t bits(float x) { return std::bit_cast<uint32_t>(x); }

// Same bits, or both NaN (a NaN's sign and payload are not part of any result we rely on).
::testing::AssertionResult sameBits(double expected, double actual, double argument)
{
    if (bits(expected) == bits(actual) || (std::isnan(expected) && std::isnan(actual)))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << std::hexfloat << "argument " << argument << ": expected " << expected
                                         << ", got " << actual;
}

::testing::AssertionResult sameBits(float expected, float actual, float argument)
{
    if (bits(expected) == bits(actual) || (std::isnan(expected) && std::isnan(actual)))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << std::hexfloat << "argument " << argument << ": expected " << expected
                                         << ", got " << actual;
}

// Distance in units in the last place between two finite doubles of the same sign.
uint64_t ulpsApart(double a, double b)
{
    const int64_t ia = static_cast<int64_t>(bits(a) & 0x7FFFFFFFFFFFFFFFull) * (std::signbit(a) ? -1 : 1);
    const int64_t ib = static_cast<int64_t>(bits(b) & 0x7FFFFFFFFFFFFFFFull) * (std::signbit(b) ? -1 : 1);
    return ia > ib ? static_cast<uint64_t>(ia - ib) : static_cast<uint64_t>(ib - ia);
}

// Deterministic random bits for the tables of arguments.
struct Bits64 {
    uint64_t state;
    uint64_t next()
    {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        uint64_t x = state;
        x ^= x >> 33;
        x *= 0xff51afd7ed558ccdull;
        return x ^ (x >> 33);
    }
    double unit() { return static_cast<double>(next() >> 11) * 0x1p-53; }
};

// Doubles and floats that stress exact rounding: zeros, subnormals, the edges of the integers,
// halves, huge values, infinities and NaN, with both signs.
std::vector<double> edgeDoubles()
{
    std::vector<double> values = {0.0, 0x1p-1074, 0x1p-1022, 0x1.fffffffffffffp-1023, 0x1p-60, 0.25, 0.5,
                                  0x1.fffffffffffffp-2, 0x1.0000000000001p-1, 1.0, 1.5, 2.5, 3.5, 0x1.fffffffffffffp0,
                                  4503599627370495.5, 4503599627370496.0, 4503599627370497.0, 9007199254740991.0,
                                  9007199254740993.0, 0x1p60, 0x1.fffffffffffffp1023, kInf, kNaN, 1e15, 123456.75};
    const size_t n = values.size();
    for (size_t i = 0; i < n; ++i)
        values.push_back(-values[i]);
    return values;
}

std::vector<float> edgeFloats()
{
    std::vector<float> values = {0.0f, 0x1p-149f, 0x1p-126f, 0x1.fffffcp-127f, 0.25f, 0.5f, 0x1.fffffep-2f,
                                 0x1.000002p-1f, 1.0f, 1.5f, 2.5f, 3.5f, 4194303.5f, 8388607.5f, 8388608.0f,
                                 8388609.0f, 16777215.0f, 0x1p100f, 0x1.fffffep127f, kInfF, kNaNF,
                                 6.2831855f, 6.2831850f, 3.1415927f};
    const size_t n = values.size();
    for (size_t i = 0; i < n; ++i)
        values.push_back(-values[i]);
    return values;
}

// Random bit patterns cover every exponent; the edge lists cover the corners.
std::vector<double> testDoubles()
{
    std::vector<double> values = edgeDoubles();
    Bits64 random{1};
    for (int i = 0; i < 200000; ++i)
        values.push_back(std::bit_cast<double>(random.next()));
    for (int i = 0; i < 200000; ++i)
        values.push_back((random.unit() - 0.5) * 4096.0);
    return values;
}

std::vector<float> testFloats()
{
    std::vector<float> values = edgeFloats();
    Bits64 random{2};
    for (int i = 0; i < 200000; ++i)
        values.push_back(std::bit_cast<float>(static_cast<uint32_t>(random.next())));
    for (int i = 0; i < 200000; ++i)
        values.push_back(static_cast<float>((random.unit() - 0.5) * 4096.0));
    return values;
}

TEST(ExactOperations, MatchTheLibraryBitForBitOnEveryKindOfValue)
{
    for (double x : testDoubles()) {
        ASSERT_TRUE(sameBits(std::floor(x), floorOf(x), x));
        ASSERT_TRUE(sameBits(std::ceil(x), ceilingOf(x), x));
        ASSERT_TRUE(sameBits(std::trunc(x), integerPartOf(x), x));
        ASSERT_TRUE(sameBits(std::nearbyint(x), nearestEvenOf(x), x));
        ASSERT_TRUE(sameBits(std::fabs(x), absoluteOf(x), x));
        ASSERT_TRUE(sameBits(std::sqrt(x), squareRootOf(x), x));
    }
    for (float x : testFloats()) {
        ASSERT_TRUE(sameBits(std::floor(x), floorOf(x), x));
        ASSERT_TRUE(sameBits(std::nearbyint(x), nearestEvenOf(x), x));
        ASSERT_TRUE(sameBits(std::fabs(x), absoluteOf(x), x));
        ASSERT_TRUE(sameBits(std::sqrt(x), squareRootOf(x), x));
    }
}

TEST(ExactOperations, RoundingKeepsTheSignOfZeroAndSendsHalvesToEven)
{
    struct Case {
        double x;
        double floor, ceiling, integerPart, nearestEven;
    };
    const Case cases[] = {
        {-0.5, -1.0, -0.0, -0.0, -0.0},
        {0.5, 0.0, 1.0, 0.0, 0.0},
        {1.5, 1.0, 2.0, 1.0, 2.0},
        {2.5, 2.0, 3.0, 2.0, 2.0},
        {-2.5, -3.0, -2.0, -2.0, -2.0},
        {-0.0, -0.0, -0.0, -0.0, -0.0},
        {0x1p-1074, 0.0, 1.0, 0.0, 0.0},
        {-0x1p-1074, -1.0, -0.0, -0.0, -0.0},
        {4503599627370495.5, 4503599627370495.0, 4503599627370496.0, 4503599627370495.0, 4503599627370496.0},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(sameBits(c.floor, floorOf(c.x), c.x));
        EXPECT_TRUE(sameBits(c.ceiling, ceilingOf(c.x), c.x));
        EXPECT_TRUE(sameBits(c.integerPart, integerPartOf(c.x), c.x));
        EXPECT_TRUE(sameBits(c.nearestEven, nearestEvenOf(c.x), c.x));
    }
}

TEST(RemainderOf, IsExactForEveryPairOfValues)
{
    std::vector<float> xs = edgeFloats();
    std::vector<float> ys = edgeFloats();
    Bits64 random{3};
    for (int i = 0; i < 300; ++i) {
        xs.push_back(std::bit_cast<float>(static_cast<uint32_t>(random.next())));
        ys.push_back(std::bit_cast<float>(static_cast<uint32_t>(random.next())));
    }
    for (float x : xs)
        for (float y : ys)
            ASSERT_TRUE(sameBits(std::fmod(x, y), remainderOf(x, y), x)) << "y " << y;
    // The LFO's use: phases on [0, 2 pi] and a little beyond, modulo the float 2 pi.
    for (float phase = 0.0f; phase < 7.0f; phase = std::nextafter(phase, 8.0f) + 1e-5f)
        ASSERT_TRUE(sameBits(std::fmod(phase, 6.2831855f), remainderOf(phase, 6.2831855f), phase));

    std::vector<double> dxs = edgeDoubles();
    std::vector<double> dys = edgeDoubles();
    for (int i = 0; i < 300; ++i) {
        dxs.push_back(std::bit_cast<double>(random.next()));
        dys.push_back(std::bit_cast<double>(random.next()));
    }
    for (double x : dxs)
        for (double y : dys)
            ASSERT_TRUE(sameBits(std::fmod(x, y), remainderOf(x, y), x)) << "y " << y;
}

// ---- The transcendental functions ----

struct Comparison {
    uint64_t arguments = 0;
    uint64_t doublesDiffering = 0;
    uint64_t floatsDiffering = 0;
    uint64_t worstUlps = 0;
};

// Ours is correctly rounded and the library errs by just over half a unit at most, so the two may
// differ in the last bit of a double now and then, never by more. Rounded to a float (as every
// engine caller does) they must agree.
template <typename Argument>
void compare(Comparison& c, Argument argument, double ours, double library)
{
    ++c.arguments;
    if (bits(ours) == bits(library) || (std::isnan(ours) && std::isnan(library)))
        return;
    ++c.doublesDiffering;
    const uint64_t ulps = ulpsApart(ours, library);
    if (ulps > c.worstUlps)
        c.worstUlps = ulps;
    ASSERT_LE(ulps, 1u) << std::hexfloat << "argument " << static_cast<double>(argument) << " ours " << ours
                        << " library " << library;
    if (bits(static_cast<float>(ours)) != bits(static_cast<float>(library))) {
        ++c.floatsDiffering;
        ADD_FAILURE() << std::hexfloat << "rounded to float they differ at " << static_cast<double>(argument);
    }
}

void report(const char* what, const Comparison& c)
{
    std::printf("%-44s %10llu arguments, %6llu doubles differ by 1 ulp (%.4f%%), %llu floats differ\n", what,
                static_cast<unsigned long long>(c.arguments), static_cast<unsigned long long>(c.doublesDiffering),
                100.0 * static_cast<double>(c.doublesDiffering) / static_cast<double>(c.arguments),
                static_cast<unsigned long long>(c.floatsDiffering));
}

// Every stride-th float from lo up to hi, through sin and cos.
Comparison sineCosineOverFloats(float lo, float hi, uint32_t stride)
{
    Comparison c;
    for (uint32_t b = bits(lo); b <= bits(hi); b += stride) {
        const double x = std::bit_cast<float>(b);
        compare(c, x, sine(x), std::sin(x));
        compare(c, x, cosine(x), std::cos(x));
        if (::testing::Test::HasFailure())
            break;
    }
    return c;
}

TEST(SineCosine, AgreeWithTheLibraryOnTheEngineArguments)
{
    // LFO, pad and biquad angles lie in [0, 2 pi]; every 997th float of [0, 8] (also negative).
    report("sin, cos: every 997th float in [0, 8]", sineCosineOverFloats(0.0f, 8.0f, 997));
    report("sin, cos: every 997th float in [-8, -0]", sineCosineOverFloats(-0.0f, -8.0f, 997));
    // The chorus sweep angle: floats up to a few thousand radians.
    report("sin, cos: every 97th float in [8, 4096]", sineCosineOverFloats(8.0f, 4096.0f, 97));

    Comparison structured;
    // The FFT twiddles, pi / half, and multiples of simple fractions of pi.
    for (uint32_t half = 1; half <= (1u << 20); half <<= 1) {
        const double angle = 3.14159265358979323846 / static_cast<double>(half);
        compare(structured, angle, sine(angle), std::sin(angle));
        compare(structured, angle, cosine(angle), std::cos(angle));
    }
    for (int k = -4000; k <= 4000; ++k) {
        for (double d : {1.0, 2.0, 3.0, 4.0, 6.0, 12.0, 64.0}) {
            const double x = k * 3.14159265358979323846 / d;
            compare(structured, x, sine(x), std::sin(x));
            compare(structured, x, cosine(x), std::cos(x));
        }
    }
    report("sin, cos: multiples of pi/d and pi/2^n", structured);
}

TEST(SineCosine, AgreeWithTheLibraryOnRandomDoublesOfEverySize)
{
    Comparison c;
    Bits64 random{4};
    for (int i = 0; i < 1000000; ++i) {
        // Every binade from 2^-30 to 2^1023, through the short and the long reduction.
        const int exponent = static_cast<int>(random.next() % 1054) - 30;
        const double x = std::ldexp(0.5 + 0.5 * random.unit(), exponent) * (i % 2 ? -1.0 : 1.0);
        compare(c, x, sine(x), std::sin(x));
        compare(c, x, cosine(x), std::cos(x));
        if (HasFailure())
            break;
    }
    report("sin, cos: random doubles 2^-30 to 2^1023", c);
}

TEST(SineCosine, EdgeValues)
{
    struct Case {
        double x;
        double sine, cosine;
    };
    const Case cases[] = {
        {0.0, 0.0, 1.0},
        {-0.0, -0.0, 1.0},
        {0x1p-1074, 0x1p-1074, 1.0},
        {-0x1p-1074, -0x1p-1074, 1.0},
        {0x1p-1022, 0x1p-1022, 1.0},
        {0x1p-27, 0x1p-27, 1.0},
        {kInf, kNaN, kNaN},
        {-kInf, kNaN, kNaN},
        {kNaN, kNaN, kNaN},
        // The closest double to a multiple of pi/2, and the largest double.
        {0x1.6ac5b262ca1ffp+849, std::sin(0x1.6ac5b262ca1ffp+849), std::cos(0x1.6ac5b262ca1ffp+849)},
        {0x1.fffffffffffffp1023, std::sin(0x1.fffffffffffffp1023), std::cos(0x1.fffffffffffffp1023)},
        {0x1p19, std::sin(0x1p19), std::cos(0x1p19)},
        {0x1.fffffffffffffp18, std::sin(0x1.fffffffffffffp18), std::cos(0x1.fffffffffffffp18)},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(sameBits(c.sine, sine(c.x), c.x));
        EXPECT_TRUE(sameBits(c.cosine, cosine(c.x), c.x));
    }
}

// The arguments of twoToThe and binaryLog inside powerExact, exponentialExact and hyperbolicSine:
// every stored parameter value (byte times 0.01) and the other bases the engine raises.
std::vector<double> engineBases()
{
    std::vector<double> bases;
    for (int byte = 0; byte <= 255; ++byte)
        bases.push_back(static_cast<float>(byte) * 0.01f);
    for (int harmonic = 1; harmonic <= 512; ++harmonic)
        bases.push_back(harmonic);
    bases.push_back(2.7182817f);
    bases.push_back(10.0);
    return bases;
}

TEST(TwoToThe, AgreesWithTheLibraryOnTheEngineArguments)
{
    Comparison c;
    const std::vector<double> bases = engineBases();
    for (double a : bases) {
        if (a <= 0.0)
            continue;
        for (int byte = 0; byte <= 255; ++byte) {
            // Exponents as the engine forms them: parameters, their small multiples, up to ~20.
            for (double scale : {1.0, 3.0, 4.0, 8.0}) {
                const double b = static_cast<float>(byte) * 0.01f * scale;
                const double y = b * std::log2(a);
                const double i = std::nearbyint(y);
                compare(c, y, twoToThe(y - i), std::exp2(y - i));
                compare(c, y, twoToThe(i), std::exp2(i));
            }
        }
    }
    Bits64 random{5};
    for (int i = 0; i < 1000000; ++i) {
        const double x = (random.unit() - 0.5) * 2.0 * (i % 3 == 0 ? 1.0 : i % 3 == 1 ? 40.0 : 2200.0);
        compare(c, x, twoToThe(x), std::exp2(x));
        // exponentialExact's fractions, x log2(e) less its integer part.
        const double e = x * 1.4426950408889634;
        compare(c, e, twoToThe(e - std::trunc(e)), std::exp2(e - std::trunc(e)));
        if (HasFailure())
            break;
    }
    report("exp2: engine exponents and random in +-1100", c);
}

TEST(TwoToThe, EdgeValues)
{
    struct Case {
        double x;
        double expected;
    };
    const Case cases[] = {
        {0.0, 1.0},
        {-0.0, 1.0},
        {0x1p-1074, 1.0},
        {1.0, 2.0},
        {-1.0, 0.5},
        {1023.0, 0x1p1023},
        {0x1.fffffffffffffp9, std::exp2(0x1.fffffffffffffp9)},
        {1024.0, kInf},
        {16384.0, kInf},
        {-1022.0, 0x1p-1022},
        {-1023.5, std::exp2(-1023.5)},
        {-1074.0, 0x1p-1074},
        {-1074.5, std::exp2(-1074.5)},
        {-1075.0, 0.0},
        {-16382.0, 0.0},
        {kInf, kInf},
        {-kInf, 0.0},
        {kNaN, kNaN},
        {0.5, std::exp2(0.5)},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(sameBits(c.expected, twoToThe(c.x), c.x));
    // Results below the normal range are rounded once, on the subnormal grid.
    Comparison subnormal;
    for (double x = -1080.0; x < -1020.0; x += 0.000977)
        compare(subnormal, x, twoToThe(x), std::exp2(x));
    EXPECT_EQ(subnormal.floatsDiffering, 0u);
}

TEST(BinaryLog, AgreesWithTheLibraryOnTheEngineArguments)
{
    Comparison c;
    for (double a : engineBases()) {
        compare(c, a, binaryLog(a), std::log2(a));
        // The envelope's log10 of cubed times.
        const double cube = a * a * a * 0.94;
        compare(c, cube, binaryLog(cube), std::log2(cube));
    }
    // Every float from 2^-20 to 2^12, in strides.
    for (uint32_t b = bits(0x1p-20f); b <= bits(0x1p12f); b += 61) {
        const double x = std::bit_cast<float>(b);
        compare(c, x, binaryLog(x), std::log2(x));
    }
    Bits64 random{6};
    for (int i = 0; i < 1000000; ++i) {
        const double x = std::bit_cast<double>(random.next() & 0x7FFFFFFFFFFFFFFFull);
        if (std::isnan(x))
            continue;
        compare(c, x, binaryLog(x), std::log2(x));
        const double near1 = 1.0 + (random.unit() - 0.5) / 64.0;
        compare(c, near1, binaryLog(near1), std::log2(near1));
        if (HasFailure())
            break;
    }
    report("log2: engine bases, float strides, random", c);
}

TEST(BinaryLog, EdgeValues)
{
    struct Case {
        double x;
        double expected;
    };
    const Case cases[] = {
        {1.0, 0.0},
        {2.0, 1.0},
        {0.5, -1.0},
        {0x1p-1074, -1074.0},
        {0x1p-1022, -1022.0},
        {0x1.8p-1070, std::log2(0x1.8p-1070)},
        {0x1p1023, 1023.0},
        {0x1.fffffffffffffp1023, std::log2(0x1.fffffffffffffp1023)},
        {10.0, std::log2(10.0)},
        // The biquad set-up takes log2(10) as this literal, which must be binaryLog(10) exactly.
        {10.0, 3.32192809488736234787},
        {0.0, -kInf},
        {-0.0, -kInf},
        {kInf, kInf},
        {-1.0, kNaN},
        {-kInf, kNaN},
        {kNaN, kNaN},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(sameBits(c.expected, binaryLog(c.x), c.x));
}

// The plain forms of the numeric helpers, on the C library: the engine's results must not move.
double plainPowerExact(double a, double b)
{
    if (a == 0.0 || std::isnan(a))
        return a;
    if (a < 0.0 || std::isinf(a))
        return 0.0;
    double y = b * std::log2(a);
    double i = std::nearbyint(y);
    if (i < -16382.0)
        return 0.0;
    if (i >= 16385.0)
        return std::numeric_limits<double>::infinity();
    return std::exp2(y - i) * std::exp2(i);
}

double plainExponentialExact(double x)
{
    double y = x * 1.4426950408889634;
    double whole = std::trunc(y);
    return std::exp2(y - whole) * std::exp2(whole);
}

TEST(NumericHelpers, FloatResultsAreThoseOfTheLibraryBasedForms)
{
    for (double a : engineBases()) {
        for (int byte = 0; byte <= 255; ++byte) {
            const float b = static_cast<float>(byte) * 0.01f;
            for (float exponent : {b, b * 3.0f, b * 19.0f + 1.0f, 2.0f, 3.0f, 4.0f}) {
                ASSERT_EQ(bits(static_cast<float>(plainPowerExact(a, exponent))),
                          bits(power(static_cast<float>(a), exponent)))
                    << a << " ^ " << exponent;
            }
            const float x = (b - 1.27f) * 16.0f;
            ASSERT_EQ(bits(static_cast<float>(plainExponentialExact(x))), bits(exponential(x))) << x;
            const float negative = static_cast<float>(plainExponentialExact(-static_cast<double>(x)));
            ASSERT_EQ(bits(static_cast<float>((plainExponentialExact(x) - negative) / 2.0)), bits(hyperbolicSine(x)))
                << x;
        }
    }
}

// Every float in [0, 8] through sin and cos (about 1.1e9 arguments, a few minutes): run by hand with
// --gtest_also_run_disabled_tests --gtest_filter='*Exhaustive*'.
TEST(SineCosine, DISABLED_ExhaustiveOverEveryFloatFrom0To8)
{
    const Comparison c = sineCosineOverFloats(0.0f, 8.0f, 1);
    report("sin, cos: every float in [0, 8]", c);
    EXPECT_EQ(c.floatsDiffering, 0u);
}

} // namespace
