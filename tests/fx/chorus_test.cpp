// The chorus effect, driven block by block as an instrument drives its slots.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>

#include "core/math_functions.h"
#include "core/numeric.h"
#include "fx/chorus_effect.h"
#include "tests/fx/effect_test_support.h"


TEST(Chorus, OneEchoAtTheDelayTheSweepGives)
{
    struct Case {
        float rate, depth, wet;
        size_t echoAt;
    };
    const Case cases[] = {
        {0.3f, 0.0f, 0.5f, 44},     // depth 0: 1 ms, 44.1 frames, rounds to 44
        {1.0f, 0.0f, 0.25f, 44},
        {0.0f, 0.6f, 0.5f, 441},    // a still LFO sits mid-sweep: 1 + 18 / 2 ms
        {0.0f, 2.0f, 0.5f, 4409},   // 101 ms would overrun the 4410-frame ring: held one frame short
        {0.3f, 0.5f, 0.0f, 0},      // no wet gain: unchanged
    };
    for (const Case& c : cases) {
        ParameterBlock params{};
        params[Param::ChorusRate] = c.rate;
        params[Param::ChorusDepth] = c.depth;
        params[Param::ChorusWet] = c.wet;
        auto effect = makeEffect<ChorusEffect>(EffectType::Chorus);
        Signal s = impulse(20, 1.0f, -1.0f);
        runBlocks(*effect, params.data(), s);
        if (c.echoAt == 0) {
            expectTaps(s.left, {{0, 1.0f}}, "left");
            expectTaps(s.right, {{0, -1.0f}}, "right");
        } else {
            expectTaps(s.left, {{0, 1.0f}, {c.echoAt, c.wet}}, "left");
            expectTaps(s.right, {{0, -1.0f}, {c.echoAt, -c.wet}}, "right");
        }
    }
}

TEST(Chorus, SweepStaysBetweenOneMillisecondAndOnePlusDepth)
{
    ParameterBlock params{};
    params[Param::ChorusRate] = 1.0f;  // 0.5 Hz
    params[Param::ChorusDepth] = 1.0f; // up to 51 ms
    params[Param::ChorusWet] = 0.5f;
    auto effect = makeEffect<ChorusEffect>(EffectType::Chorus);
    const size_t spacing = 3001, count = 30;
    Signal s(((spacing * count) / kBlockFrames + 1) * kBlockFrames);
    for (size_t k = 0; k < count; ++k)
        s.left[k * spacing] = 1.0f;
    runBlocks(*effect, params.data(), s);
    size_t shortest = spacing, longest = 0;
    for (size_t k = 0; k < count; ++k) {
        size_t found = 0, lag = 0;
        for (size_t i = k * spacing + 1; i < (k + 1) * spacing && i < s.frames(); ++i) {
            if (s.left[i] != 0.0f) {
                EXPECT_EQ(s.left[i], 0.5f);
                ++found;
                lag = i - k * spacing;
                // The delay read at output frame i: the LFO has counted i + 1 frames at 0.5 Hz.
                const double sweep = (std::sin(static_cast<double>(i + 1) * 3.14159265358979 / 44100.0) + 1.0) * 0.5 * 50.0;
                EXPECT_NEAR(static_cast<double>(lag), std::nearbyint((sweep + 1.0) * 44.1), 1.0) << "echo at " << i;
            }
        }
        if (found == 0 && (k + 1) * spacing >= s.frames())
            continue;
        EXPECT_LE(found, 1u) << "impulse " << k;
        if (found == 1) {
            shortest = std::min(shortest, lag);
            longest = std::max(longest, lag);
        }
    }
    EXPECT_GE(shortest, 44u);
    EXPECT_LE(longest, 2249u);
    EXPECT_GT(longest - shortest, 1000u) << "the delay must sweep";
}

TEST(Chorus, WithoutARingTheSignalPasses)
{
    ParameterBlock params{};
    params[Param::ChorusWet] = 1.0f;
    auto effect = makeEffect<ChorusEffect>(EffectType::Chorus);
    uint32_t seed = 3;
    Signal s(2 * kBlockFrames);
    fillRandom(s, seed, 1.0f);
    const Signal input = s;
    runBlocks(*effect, params.data(), s, 9); // under ten frames per second there is no ring
    EXPECT_TRUE(sameSignal(s, input));
}

// The sweep fills runs of equal delays without a sine; every frame must still come out as the
// plain form (one sine per frame and channel) gives it, across turning points of the LFO, at
// phases where the angle leaves the range the runs are taken in, and for settings beyond the ring.
TEST(Chorus, SweepMatchesThePlainFormBitForBit)
{
    struct Case {
        float rate, depth, wet;
        uint32_t sampleRate;
        double startPhase; // 0, or the phase where the angle reaches the given turn minus 500 frames
        double turnAngle;
    };
    const double halfPi = 1.5707963267948966;
    const Case cases[] = {
        {0.4f, 0.3f, 0.5f, 44100, 0.0, 0.0},
        {0.3f, 0.4f, 0.6f, 44100, 0.0, halfPi},
        {0.25f, 0.5f, 0.7f, 44100, 0.0, 3.0 * halfPi},
        {0.5f, 0.2f, 0.5f, 44100, 0.0, 201.0 * halfPi},
        {2.55f, 2.55f, 2.55f, 44100, 0.0, 5.0 * halfPi},   // largest stored values: the delay clamps
        {2.55f, 1.0f, 1.0f, 48000, 0.0, 7.0 * halfPi},
        {0.01f, 1.0f, 0.5f, 22050, 0.0, 0.0},
        {1.0f, 1.42f, 0.5f, 44100, 0.0, halfPi},           // a sweep that runs past the ring
        {0.0f, 0.6f, 0.5f, 44100, 0.0, 0.0},               // a still LFO
        {0.3f, 0.0f, 0.5f, 44100, 0.0, 0.0},               // no depth
        {0.5f, 0.5f, 0.5f, 10, 0.0, 0.0},                  // a one-frame ring
        {2.0f, 0.3f, 0.5f, 2000, 0.0, 0.0},                // delays of two frames and more in a short ring
        {0.5f, 0.5f, 0.5f, 44100, 0.0, 0x1p24},            // angles past 2^24, where no run is taken
        {0.4f, 0.3f, 0.5f, 44100, 0.0, 10681415.0 * halfPi},
    };
    enableFlushToZero();
    uint32_t seed = 77;
    for (const Case& c : cases) {
        ParameterBlock params{};
        params[Param::ChorusRate] = c.rate;
        params[Param::ChorusDepth] = c.depth;
        params[Param::ChorusWet] = c.wet;
        auto fast = makeEffect<ChorusEffect>(EffectType::Chorus);
        auto plain = makeEffect<ChorusEffect>(EffectType::Chorus);
        fast->prepare(params.data(), c.sampleRate);
        plain->prepare(params.data(), c.sampleRate);
        if (c.turnAngle != 0.0) {
            const double w = static_cast<double>((3.1415927f / static_cast<float>(c.sampleRate)) * c.rate);
            fast->lfoPhase = plain->lfoPhase = std::floor(c.turnAngle / w) - 500.0;
        }
        const uint32_t counts[] = {384, 384, 1, 2, 383, 1000, 384, 7, 384, 384};
        for (int round = 0; round < 3; ++round) {
            for (uint32_t n : counts) {
                Signal a(n);
                fillRandom(a, seed, 1.0f);
                if (n > 8) {
                    a.left[1] = NAN;
                    a.right[2] = 1e-40f;
                    a.left[3] = -0.0f;
                    a.right[4] = 3.4e38f;
                    a.left[5] = -INFINITY;
                }
                Signal b = a;
                fast->prepare(params.data(), c.sampleRate);
                plain->prepare(params.data(), c.sampleRate);
                fast->process(a.at(0), n);
                plain->processPlain(b.at(0), n);
                ASSERT_TRUE(sameSignal(a, b)) << "rate " << c.rate << " depth " << c.depth << " rate "
                                              << c.sampleRate << " turn " << c.turnAngle << " count " << n;
                ASSERT_EQ(fast->lfoPhase, plain->lfoPhase);
                ASSERT_EQ(fast->writeLeft, plain->writeLeft);
                ASSERT_EQ(fast->writeRight, plain->writeRight);
            }
        }
        if (fast->ringLength > 0) {
            EXPECT_EQ(std::memcmp(fast->ringLeft, plain->ringLeft, fast->ringLength * sizeof(float)), 0);
            EXPECT_EQ(std::memcmp(fast->ringRight, plain->ringRight, fast->ringLength * sizeof(float)), 0);
        }
    }
}

// Whole LFO periods at fast rates: the delay rises and falls by a frame or two around every turn,
// which a run taken across the turn would flatten.
TEST(Chorus, SweepMatchesThePlainFormOverWholePeriods)
{
    const float rates[] = {2.55f, 2.0f, 1.7f};
    const float depths[] = {1.0f, 0.7f, 0.35f};
    enableFlushToZero();
    uint32_t seed = 99;
    for (float rate : rates) {
        for (float depth : depths) {
            ParameterBlock params{};
            params[Param::ChorusRate] = rate;
            params[Param::ChorusDepth] = depth;
            params[Param::ChorusWet] = 0.5f;
            auto fast = makeEffect<ChorusEffect>(EffectType::Chorus);
            auto plain = makeEffect<ChorusEffect>(EffectType::Chorus);
            Signal a(kBlockFrames);
            for (int block = 0; block < 200; ++block) {
                fillRandom(a, seed, 1.0f);
                Signal b = a;
                fast->prepare(params.data(), kSampleRate);
                plain->prepare(params.data(), kSampleRate);
                fast->process(a.at(0), kBlockFrames);
                plain->processPlain(b.at(0), kBlockFrames);
                ASSERT_TRUE(sameSignal(a, b)) << "rate " << rate << " depth " << depth << " block " << block;
            }
        }
    }
}

// The sweep fills runs of equal delays on one premise: between two turning points of the LFO the
// engine's sine, rounded to a float, never steps back as its float argument grows (true of any
// correctly rounded sine, and checked here for this one). Runs are only taken between angles below
// 2^24 (an angle reaches that after 2^24 / (2.55 pi / 44100) frames, some 66 years of playing at
// the fastest rate; beyond it every frame takes its own sine), and the angles never fall below 0,
// so the premise is needed for every float in [0, 2^24): checked here on neighbouring floats, the
// stretches decided as the sweep decides them.
struct Stretches {
    // The stretch of an angle: n for angles between (n + 1/2) pi and (n + 3/2) pi; the sine falls
    // in even stretches and rises in odd ones. Both neighbours must be placed in the same one with
    // the sweep's margin, else the pair is skipped as the sweep would skip it.
    static bool same(float a, float b, double& stretch)
    {
        constexpr double kInvPi = 0.318309886183790671538;
        const double lo = std::floor(static_cast<double>(a) * kInvPi - 0.5 - 0x1p-20);
        const double hi = std::floor(static_cast<double>(b) * kInvPi - 0.5 + 0x1p-20);
        stretch = lo;
        return lo == hi;
    }
    // Counts the neighbouring pairs (x, the next float up) for which the premise fails.
    static uint64_t failures(float x)
    {
        const float next = std::nextafter(x, INFINITY);
        double stretch = 0.0;
        if (!same(x, next, stretch))
            return 0;
        const float a = static_cast<float>(sine(static_cast<double>(x)));
        const float b = static_cast<float>(sine(static_cast<double>(next)));
        const bool rising = std::fmod(std::fabs(stretch), 2.0) == 1.0;
        return (rising ? a <= b : a >= b) ? 0 : 1;
    }
};

TEST(Chorus, SineNeverStepsBackWithinAStretchOnASampleOfFloats)
{
    uint64_t failed = 0;
    // Every 4099th float below 2^24, and every float near the first thousand turning points.
    for (uint32_t bits = 0; bits < ieee::bitCast<uint32_t>(0x1p24f); bits += 4099)
        failed += Stretches::failures(ieee::bitCast<float>(bits));
    for (int k = 0; k < 1000; ++k) {
        const uint32_t turn = ieee::bitCast<uint32_t>(static_cast<float>((k + 0.5) * 3.14159265358979323846));
        for (uint32_t bits = turn - 64; bits < turn + 64; ++bits)
            failed += Stretches::failures(ieee::bitCast<float>(bits));
    }
    EXPECT_EQ(failed, 0u);
}

// Every float in [0, 2^24), about 1.27e9 sines (a minute or two): run by hand with
// --gtest_also_run_disabled_tests --gtest_filter='*EveryReachableFloat*'.
TEST(Chorus, DISABLED_SineNeverStepsBackWithinAStretchForEveryReachableFloat)
{
    uint64_t failed = 0;
    for (uint32_t bits = 0; bits < ieee::bitCast<uint32_t>(0x1p24f); ++bits)
        failed += Stretches::failures(ieee::bitCast<float>(bits));
    EXPECT_EQ(failed, 0u);
}
