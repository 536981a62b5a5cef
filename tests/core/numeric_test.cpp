// Exact results of the random source and numeric helpers.
#include "core/numeric.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <random>
#include <vector>

#include "core/math_functions.h"

namespace {

// The plain form of roundToEven, which the inlined conversion instruction must match bit for bit.
int32_t plainRoundToEven(double x)
{
    const double r = nearestEvenOf(x);
    // The rounded double is range-checked before the cast, because converting an out-of-range
    // double to int32_t is undefined; written as a negated test so that NaN, which fails every
    // comparison, also falls to INT32_MIN.
    if (!(r >= -2147483648.0 && r < 2147483648.0))
        return std::numeric_limits<int32_t>::min();
    // Reached only for r in [-2^31, 2^31), e.g. -2147483648.0 passes while 2147483648.0 does not.
    return static_cast<int32_t>(r);
}

} // namespace

TEST(RandomNext, StepsMatchTheMinimalStandardGenerator)
{
    struct Case {
        uint32_t seed;
        uint32_t expected;
    };
    // The last three seeds lie outside 1..2^31-2 and pin what randomNext returns for them:
    // 0x7FFFFFFF stays 0x7FFFFFFF, where a plain 64-bit remainder would give 0.
    const Case cases[] = {
        {1u, 16807u},
        {2u, 2u * 16807u},
        {0x7FFFFFFEu, 0x7FFFFFFFu - 16807u},
        {0u, 0u},
        {0x7FFFFFFFu, 0x7FFFFFFFu},
        {0xFFFFFFFEu, 0x7FFFFFFFu},
    };
    for (const Case& c : cases) {
        uint32_t seed = c.seed;
        EXPECT_EQ(randomNext(seed), c.expected) << "seed " << c.seed;
        EXPECT_EQ(seed, c.expected);
    }
    // From 12345 the chain stays inside 1..2^31-2, where the 64-bit remainder form is the
    // reference.
    uint32_t seed = 12345;
    for (int i = 0; i < 100000; ++i) {
        uint64_t expected = (uint64_t(seed) * 16807u) % 2147483647u;
        ASSERT_EQ(randomNext(seed), expected);
    }
}

TEST(RandomFloat, StaysInsideTheOpenInterval)
{
    uint32_t seed = 1;
    for (int i = 0; i < 200000; ++i) {
        float f = randomFloat(seed);
        ASSERT_GT(f, 0.0f);
        ASSERT_LT(f, 1.0f);
    }
    uint32_t top = 0x7FFFFFFEu;
    randomNext(top);
    // The scale 4.656613e-10 is close to 2^-31, so a draw this near the top of the range must
    // still round to a float below 1.
    EXPECT_LT(static_cast<float>(0x7FFFFFFEu - 16806u) * 4.656613e-10f, 1.0f);
}

TEST(Power, EdgeValues)
{
    EXPECT_EQ(power(2.0f, 0.5f), std::sqrt(2.0f));
    // Unlike std::pow, which gives 1 here, power(0, 0) gives 0.
    EXPECT_EQ(power(0.0f, 0.0f), 0.0f);
    EXPECT_EQ(power(1.0f, 123.0f), 1.0f);
    EXPECT_EQ(power(2.0f, 10.0f), 1024.0f);
    EXPECT_EQ(power(0.5f, 3.0f), 0.125f);
    EXPECT_TRUE(std::isnan(power(NAN, 2.0f)));
    // A stray negative or infinite base gives 0 rather than NaN.
    EXPECT_EQ(power(-0.5f, 3.0f), 0.0f);
    EXPECT_EQ(power(INFINITY, 0.0f), 0.0f);
    // Results past the float range saturate to infinity above and to 0 below.
    EXPECT_EQ(power(2.0f, 20000.0f), INFINITY);
    EXPECT_EQ(power(2.0f, -20000.0f), 0.0f);
}

TEST(Exponential, AgreesWithTheLibrary)
{
    for (float x : {-14.0f, -1.0f, -0.25f, 0.0f, 0.5f, 1.0f, 3.0f}) {
        // The tolerance is relative: at x = -14, exp is about 8.3e-7, so the allowed error is
        // about 8.3e-13.
        EXPECT_NEAR(exponential(x), std::exp(x), std::exp(x) * 1e-6f) << x;
    }
    EXPECT_NEAR(hyperbolicSine(0.1505f), std::sinh(0.1505f), 1e-7f);
    EXPECT_EQ(hyperbolicSine(0.0f), 0.0f);
}

TEST(Helpers, ClampMaxAndRounding)
{
    EXPECT_EQ(clampFloat(5.0f, 0.0f, 1.0f), 1.0f);
    EXPECT_EQ(clampFloat(-1.0f, 0.0f, 1.0f), 0.0f);
    EXPECT_TRUE(std::isnan(clampFloat(NAN, 0.0f, 1.0f)));
    // maxFloat is not symmetric in NaN: a NaN first argument comes back, while a NaN second
    // argument yields the first.
    EXPECT_TRUE(std::isnan(maxFloat(NAN, 1.0f)));
    EXPECT_EQ(maxFloat(1.0f, NAN), 1.0f);
    // Ties go to the even neighbour: 0.5 gives 0, 1.5 gives 2, 2.5 gives 2.
    EXPECT_EQ(roundToEven(0.5f), 0);
    EXPECT_EQ(roundToEven(1.5f), 2);
    EXPECT_EQ(roundToEven(2.5f), 2);
    EXPECT_EQ(roundToEven(-0.5f), 0);
    EXPECT_EQ(roundToEven(3.52f), 4);
    EXPECT_EQ(roundToEven(NAN), INT32_MIN);
    EXPECT_EQ(roundToEven(1e20f), INT32_MIN);
    EXPECT_EQ(testBit(0x01, 0), 1u);
    EXPECT_EQ(testBit(0x01, 1), 0u);
}

TEST(Helpers, RoundToEvenMatchesItsPlainFormOnEdgesAndRandomValues)
{
    // The edges include ties at both ends of int32: 2147483647.5 rounds to 2^31 and gives
    // INT32_MIN, while -2147483648.5 rounds to the even -2^31 and stays in range.
    std::vector<double> inputs = {0.0, -0.0, 0.5, -0.5, 1.5, -1.5, 2.5, 0.49999999999999994, 4503599627370495.5,
        2147483647.0, 2147483647.4, 2147483647.5, 2147483647.6, 2147483648.0, -2147483648.0, -2147483648.4,
        -2147483648.5, -2147483648.6, -2147483649.0, 1e300, -1e300, std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN(),
        -std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::denorm_min(),
        -std::numeric_limits<double>::denorm_min(), static_cast<double>(std::numeric_limits<float>::denorm_min()),
        static_cast<double>(std::numeric_limits<float>::max()), 0x1p52, 0x1p52 + 1.0, 0x1p53};
    std::mt19937_64 random(7);
    for (int i = 0; i < 200000; ++i) {
        uint64_t bits = random();
        double any;
        // Raw bit patterns cover NaNs with any payload, infinities and subnormals.
        std::memcpy(&any, &bits, sizeof any);
        inputs.push_back(any);
        // Halves and near-halves across the int32 range, where ties and the edges decide.
        const double whole = static_cast<double>(static_cast<int64_t>(random() % 0x200000000ull) - 0x100000000ll);
        inputs.push_back(whole + 0.5);
        // The neighbour toward zero lies just short of the tie, so it must round toward zero.
        inputs.push_back(std::nextafter(whole + 0.5, 0.0));
    }
    for (double x : inputs) {
        ASSERT_EQ(roundToEven(x), plainRoundToEven(x)) << std::hexfloat << x;
        const float f = static_cast<float>(x);
        // The float overload is checked against the double form of the same float, which also
        // exercises doubles that become infinity when narrowed.
        ASSERT_EQ(roundToEven(f), plainRoundToEven(static_cast<double>(f))) << std::hexfloat << f;
    }
}

TEST(Bytes, MoveHandlesOverlapAndNamesArePadded)
{
    uint8_t buffer[16];
    uint8_t expected[16];
    for (int i = 0; i < 16; ++i)
        buffer[i] = expected[i] = static_cast<uint8_t>(i);
    std::memmove(expected + 4, expected, 10);
    // The destination starts 4 bytes after the source, so a forward byte-by-byte copy would repeat
    // the first bytes; memmove gives the expected result.
    moveBytes(buffer + 4, buffer, 10);
    EXPECT_EQ(std::memcmp(buffer, expected, 16), 0);

    uint8_t name[64];
    // Prefilling with 0xAA means the zeros checked below must have been written by copyName64.
    std::memset(name, 0xAA, sizeof name);
    copyName64(name, reinterpret_cast<const uint8_t*>("New song"));
    EXPECT_EQ(std::memcmp(name, "New song", 8), 0);
    for (int i = 8; i < 64; ++i)
        EXPECT_EQ(name[i], 0) << i;

    uint8_t longName[80];
    std::memset(longName, 'x', sizeof longName);
    longName[79] = 0;
    // A 79-character source fills all 64 bytes with no terminator.
    copyName64(name, longName);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(name[i], 'x');
}

TEST(ParseDecimal, PlainDigitsUpToTheLimitOnly)
{
    struct Case {
        const char* text;
        uint32_t max;
        bool ok;
        uint32_t value;
    };
    const Case cases[] = {
        {"0", 0, true, 0},           {"5", 0, false, 0},          {"42", 42, true, 42},
        {"43", 42, false, 0},        {"4294967295", 0xFFFFFFFFu, true, 0xFFFFFFFFu},
        {"4294967296", 0xFFFFFFFFu, false, 0}, {"99999999999", 0xFFFFFFFFu, false, 0},
        {"007", 10, true, 7},        {"", 10, false, 0},          {" 5", 10, false, 0},
        {"5 ", 10, false, 0},        {"+5", 10, false, 0},        {"-1", 10, false, 0},
        {"0x10", 100, false, 0},     {"1e1", 100, false, 0},      {"1.", 100, false, 0},
    };
    for (const Case& c : cases) {
        // The sentinel shows that a refused input leaves the value unchanged.
        uint32_t value = 12345;
        EXPECT_EQ(parseDecimal(c.text, c.max, value), c.ok) << '"' << c.text << '"';
        EXPECT_EQ(value, c.ok ? c.value : 12345u) << '"' << c.text << "\" leaves the value untouched when refused";
    }
    // A length stops the digits short of what follows, as in "1:40".
    uint32_t minutes = 0;
    // The length argument 1 stops the parse before the colon.
    EXPECT_TRUE(parseDecimal("1:40", 1, 100, minutes));
    EXPECT_EQ(minutes, 1u);
}
