// Gain curve, block mixing and conversion of the mix to 16-bit PCM.
#include "core/block_mix.h"
#include "engine/mix.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

#include "core/constants.h"
#include "core/numeric.h"

namespace {
// Both channels start at zero; buffer() points into the vectors, so it is valid only while the
// Block lives.
struct Block {
    std::vector<float> left = std::vector<float>(kBlockFrames, 0.0f);
    std::vector<float> right = std::vector<float>(kBlockFrames, 0.0f);
    StereoBuffer buffer() { return StereoBuffer{left.data(), right.data()}; }
};

// The plain form of one conversion: product in float, lower clamp first (a NaN fails it), then
// the upper one, then the nearest integer with ties to even.
int16_t plainPcm(float sample, float gain)
{
    float y = sample * gain;
    if (!(y >= -32768.0f))
        y = -32768.0f;
    if (y > 32767.0f)
        y = 32767.0f;
    // After the clamps y lies in [-32768, 32767], so the cast cannot overflow; nearbyint's default
    // rounding turns 2.5 into 2 and 3.5 into 4.
    return static_cast<int16_t>(std::nearbyint(y));
}

// Copying out the bits lets a test tell -0 from +0 and see last-bit differences.
uint32_t bitsOf(float x)
{
    uint32_t b;
    std::memcpy(&b, &x, 4);
    return b;
}
}

TEST(Mix, GainCurveIsQuadraticToUnityThenLinearToEleven)
{
    struct Case {
        float amount;
        uint32_t gainBits;
    };
    // Checked bit for bit: up to 0.5 the gain is (2a)^2, e.g. 0.25 gives 0.25; past it 0.5→1,
    // 0.75→6 and 1→11 lie on a line of slope 20.
    const Case cases[] = {
        {0.0f, bitsOf(0.0f)},
        {0.25f, bitsOf(0.25f)},
        {0.5f, bitsOf(1.0f)},
        {0.75f, bitsOf(6.0f)},
        {1.0f, bitsOf(11.0f)},
        {0.1f, 0x3d23d70bu},  // (2a)^2 formed in double from the float 0.1
        {0.3f, 0x3eb851ecu},
        {0.55f, 0x40000001u}, // the float 0.55 is a shade above, so the gain is a shade above 2
        {0.6f, 0x40400002u},
    };
    for (const Case& c : cases)
        EXPECT_EQ(bitsOf(mixGainCurve(c.amount)), c.gainBits) << c.amount;
    EXPECT_TRUE(std::isnan(mixGainCurve(std::numeric_limits<float>::quiet_NaN())));
}

TEST(Mix, AddScalesTheSourceAndTouchesOnlyTheGivenFrames)
{
    // dst.left starts at -0 everywhere, so its sign bit shows whether a frame was written: adding
    // +0 or a positive value clears it.
    Block src, dst;
    for (uint32_t i = 0; i < kBlockFrames; ++i) {
        src.left[i] = 0.1f;
        src.right[i] = -0.1f;
        dst.left[i] = -0.0f;
        dst.right[i] = 2.0f;
    }
    mixAdd(src.buffer(), dst.buffer(), 0, 1.0f);
    EXPECT_TRUE(std::signbit(dst.left[0]));

    mixAdd(src.buffer(), dst.buffer(), 10, 0.0f);
    // Adding a zero product turns -0 into +0 and changes nothing else.
    EXPECT_FALSE(std::signbit(dst.left[0]));
    // -0.1 times 0 is -0, and 2 plus -0 is exactly 2.
    EXPECT_EQ(dst.right[0], 2.0f);

    mixAdd(src.buffer(), dst.buffer(), 10, 1.0f);
    for (uint32_t i = 0; i < kBlockFrames; ++i) {
        if (i < 10) {
            EXPECT_EQ(bitsOf(dst.left[i]), bitsOf(1.1f)) << i;
            EXPECT_EQ(bitsOf(dst.right[i]), bitsOf(2.0f - 1.1f)) << i;
        } else {
            // Frames from 10 on keep -0 and 2.0 through all three calls, so no call wrote past its
            // frame count.
            EXPECT_TRUE(std::signbit(dst.left[i])) << i;
            EXPECT_EQ(dst.right[i], 2.0f) << i;
        }
    }
}

TEST(Mix, ConversionRoundsTiesToEvenAndSaturates)
{
    struct Case {
        float sample;
        float gain;
        int16_t expected;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // 16.38375 × 2000 is near 32767.5; the upper clamp holds it at 32767 where rounding alone
    // could give 32768, outside int16. NaN and -inf products reach -32768 through the lower clamp.
    const Case cases[] = {
        {0.5f, 2000.0f, 1000},
        {20.0f, 2000.0f, 32767},
        {-20.0f, 2000.0f, -32768},
        {0.00025f, 2000.0f, 0},  // the product is exactly 0.5
        {0.00075f, 2000.0f, 2},  // exactly 1.5
        {0.00125f, 2000.0f, 2},  // just below 2.5
        {-0.00025f, 2000.0f, 0},
        {-0.00075f, 2000.0f, -2},
        {16.3835f, 2000.0f, 32767},
        {16.38375f, 2000.0f, 32767},
        {nan, 2000.0f, -32768},
        {inf, 2000.0f, 32767},
        {-inf, 2000.0f, -32768},
        {1.0f, nan, -32768},
        {2.5f, 1.0f, 2},
        {3.5f, 1.0f, 4},
        {-2.5f, 1.0f, -2},
    };
    for (const Case& c : cases) {
        Block b;
        // Frame 5 of the interleaved output is out[10] for the left channel and out[11] for the
        // right.
        b.left[5] = c.sample;
        b.right[5] = -c.sample;
        std::vector<int16_t> out(2 * kBlockFrames, 7);
        convertToPcm16(b.buffer(), out.data(), c.gain);
        EXPECT_EQ(out[10], c.expected) << c.sample << " x " << c.gain;
        // The right channel carries the negated sample, so each case is also tried on the other
        // side of zero, where saturation is asymmetric: -20 × 2000 gives -32768, 20 × 2000 gives
        // 32767.
        EXPECT_EQ(out[11], plainPcm(-c.sample, c.gain)) << c.sample;
    }
}

TEST(Mix, BlockConversionMatchesTheSampleByTheSampleForm)
{
    uint32_t seed = 12345;
    const float special[] = {0.0f, -0.0f, 0.5f, -0.5f, 1.5f, 16.38375f, -16.384f, 1e30f, -1e30f,
        std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::denorm_min()};
    for (float gain : {2000.0f, 1.0f, 0.37f, 32768.0f}) {
        Block b;
        for (uint32_t i = 0; i < kBlockFrames; ++i) {
            b.left[i] = (randomFloat(seed) - 0.5f) * 40.0f;
            // The first right frames are special values divided by the gain, so their products
            // come back near those values: signed zeros, ties, saturating magnitudes, a NaN and a
            // denormal.
            b.right[i] = i < sizeof(special) / sizeof(special[0]) ? special[i] / gain : randomFloat(seed) - 0.5f;
        }
        std::vector<int16_t> out(2 * kBlockFrames);
        convertToPcm16(b.buffer(), out.data(), gain);
        for (uint32_t i = 0; i < kBlockFrames; ++i) {
            ASSERT_EQ(out[2 * i], plainPcm(b.left[i], gain)) << gain << " left " << i;
            ASSERT_EQ(out[2 * i + 1], plainPcm(b.right[i], gain)) << gain << " right " << i;
        }
    }
}

namespace {
// The meter peak as first written, sample by sample: a NaN fails the comparison and is passed over.
float plainPeakMagnitude(StereoBuffer block)
{
    // Starting at 0 gives +0 for a silent or all-NaN block; fabs maps -0 to +0 and -inf to inf,
    // which beats every finite value.
    float peak = 0.0f;
    for (uint32_t i = 0; i < kBlockFrames; ++i) {
        const float left = std::fabs(block.left[i]);
        const float right = std::fabs(block.right[i]);
        peak = left > peak ? left : peak;
        peak = right > peak ? right : peak;
    }
    return peak;
}
} // namespace

TEST(Mix, PeakMagnitudeMatchesTheSampleBySampleForm)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float tiny = std::numeric_limits<float>::denorm_min();
    struct Case {
        const char* name;
        uint32_t frame;
        float left, right;
    };
    const Case cases[] = {
        {"silence", 0, 0.0f, 0.0f},
        {"negative zero", 7, -0.0f, -0.0f},
        {"denormal", 200, -tiny, tiny * 3.0f},
        {"NaN in the first frame", 0, nan, -nan},
        {"NaN in the last frame", kBlockFrames - 1, 0.5f, nan},
        {"negative infinity", 129, -inf, 1.0f},
        {"largest finite", 383, -std::numeric_limits<float>::max(), 0.0f},
    };
    uint32_t seed = 12345;
    // One linear congruential step; reading the seed as int32 and scaling by 2^-31 gives values in
    // about [-1, 1], so the noise stays within 0.25 in magnitude.
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<float>(static_cast<int32_t>(seed)) * (1.0f / 2147483648.0f);
    };
    for (const Case& c : cases) {
        for (bool noisy : {false, true}) {
            Block block;
            for (uint32_t i = 0; noisy && i < kBlockFrames; ++i) {
                block.left[i] = next() * 0.25f;
                block.right[i] = next() * 0.25f;
            }
            block.left[c.frame] = c.left;
            block.right[c.frame] = c.right;
            const float expected = plainPeakMagnitude(block.buffer());
            const float got = peakMagnitude(block.buffer());
            // memcmp compares bits, so a -0 where the plain form gives +0, or a NaN where it gives
            // a number, fails.
            EXPECT_EQ(std::memcmp(&expected, &got, sizeof(float)), 0)
                << c.name << (noisy ? " among noise" : "") << ": " << got << ", expected " << expected;
        }
    }
}
