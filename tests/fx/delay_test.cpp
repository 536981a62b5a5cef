// The delay effect, driven block by block as an instrument drives its slots.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>

#include "core/math_functions.h"
#include "core/numeric.h"
#include "fx/delay_effect.h"
#include "tests/fx/effect_test_support.h"


// Four frames at a time against frame by frame: lines of every length from none to a whole second,
// feedback from 0 past 1, positions placed anywhere (beyond the length, the read just ahead of the
// write), calls of any size, and inputs with NaN, infinities and denormal-size values.
TEST(Delay, SimdMatchesThePlainFormBitForBit)
{
    struct Case {
        float time, feedback;
        uint32_t read, write; // placed before the first call; the lines start at read 0, write 1
    };
    const Case cases[] = {
        {0.01f, 0.5f, 0, 1},
        {0.29f, 0.55f, 0, 1},
        {1.0f, 0.75f, 0, 1},
        {0.0f, 0.5f, 0, 1},
        {1.0f / 44100.0f, 0.5f, 0, 1},
        {5.0f / 44100.0f, 0.9f, 0, 1},
        {8.0f / 44100.0f, 1.0f, 0, 1},
        {0.01f, 2.55f, 0, 1},
        {0.01f, -1.0f, 0, 1},
        {NAN, 0.5f, 0, 1},
        {0.01f, 0.5f, 5, 3},     // the read two cells ahead of the write
        {0.01f, 0.5f, 10, 7},    // three ahead
        {0.01f, 0.5f, 4, 3},     // one ahead
        {0.01f, 0.5f, 100, 100}, // the same cell
        {0.01f, 0.5f, 500, 600}, // both beyond the 441-frame line
    };
    enableFlushToZero();
    uint32_t seed = 41;
    const uint32_t counts[] = {384, 1, 2, 3, 5, 383, 1000, 384};
    for (const Case& c : cases) {
        ParameterBlock params{};
        params[Param::DelayTimeLeft] = c.time;
        params[Param::DelayTimeRight] = c.time * 0.5f;
        params[Param::DelayFeedback] = c.feedback;
        auto fast = makeEffect<DelayEffect>(EffectType::Delay);
        auto plain = makeEffect<DelayEffect>(EffectType::Delay);
        fast->prepare(params.data(), kSampleRate);
        plain->prepare(params.data(), kSampleRate);
        fast->readLeft = plain->readLeft = c.read;
        fast->writeLeft = plain->writeLeft = c.write;
        for (int round = 0; round < 3; ++round) {
            for (uint32_t n : counts) {
                Signal a(n);
                fillRandom(a, seed, round == 1 ? 1e-38f : 1.0f);
                if (n > 8) {
                    a.left[3] = NAN;
                    a.right[4] = INFINITY;
                    a.left[5] = 1e-41f;
                    a.right[6] = -0.0f;
                }
                Signal b = a;
                fast->prepare(params.data(), kSampleRate);
                plain->prepare(params.data(), kSampleRate);
                fast->process(a.at(0), n);
                plain->processPlain(b.at(0), n);
                ASSERT_TRUE(sameSignal(a, b)) << "time " << c.time << " read " << c.read << " count " << n;
                ASSERT_EQ(fast->readLeft, plain->readLeft);
                ASSERT_EQ(fast->writeLeft, plain->writeLeft);
                ASSERT_EQ(fast->readRight, plain->readRight);
                ASSERT_EQ(fast->writeRight, plain->writeRight);
            }
        }
        EXPECT_EQ(std::memcmp(fast->lineLeft, plain->lineLeft, kSampleRate * sizeof(float)), 0) << "time " << c.time;
        EXPECT_EQ(std::memcmp(fast->lineRight, plain->lineRight, kSampleRate * sizeof(float)), 0) << "time " << c.time;
    }
}

TEST(Delay, EchoesAtOneThenEveryLengthWithRisingPowersOfTheFeedback)
{
    struct Case {
        float timeLeft, timeRight, feedback;
        size_t lengthLeft, lengthRight;
    };
    const Case cases[] = {
        {0.01f, 0.02f, 0.5f, 441, 882},
        {parameterFromByte(100), 1.5f, 0.75f, 44100, 44100}, // one second is the longest
        {0.01f, 0.01f, 1.0f, 441, 441},                      // full feedback repeats without loss
    };
    for (const Case& c : cases) {
        ParameterBlock params{};
        params[Param::DelayTimeLeft] = c.timeLeft;
        params[Param::DelayTimeRight] = c.timeRight;
        params[Param::DelayFeedback] = c.feedback;
        auto effect = makeEffect<DelayEffect>(EffectType::Delay);
        const size_t longest = std::max(c.lengthLeft, c.lengthRight);
        Signal s = impulse((2 * longest + 2) / kBlockFrames + 1, 1.0f, -1.0f);
        runBlocks(*effect, params.data(), s);
        // The dry impulse, then g at frame 1, g^2 at L + 1, g^3 at 2L + 1, ... to the end of the signal.
        auto echoes = [&s, &c](size_t length, float sign) {
            std::vector<Tap> taps = {{0, sign}};
            float gain = sign * c.feedback;
            for (size_t at = 1; at < s.frames(); at += length) {
                taps.push_back({at, gain});
                gain *= c.feedback;
            }
            return taps;
        };
        ASSERT_GE(s.frames(), 2 * longest + 2);
        expectTaps(s.left, echoes(c.lengthLeft, 1.0f), "left");
        expectTaps(s.right, echoes(c.lengthRight, -1.0f), "right");
    }
}

// A time reaches the effect unchecked (a song may store any byte, and setParameter takes any
// float): whatever it is, the length stays within the one-second line, and a NaN takes all of it.
TEST(Delay, TimesOutsideTheRangeKeepTheLengthInsideTheLine)
{
    struct Case {
        float time;
        uint32_t length;
    };
    const Case cases[] = {
        {std::nanf(""), 44100}, {INFINITY, 44100}, {2.55f, 44100}, {-INFINITY, 0}, {-0.5f, 0}, {0.5f, 22050},
    };
    for (const Case& c : cases) {
        ParameterBlock params{};
        params[Param::DelayTimeLeft] = c.time;
        params[Param::DelayTimeRight] = c.time;
        params[Param::DelayFeedback] = 0.5f;
        auto effect = makeEffect<DelayEffect>(EffectType::Delay);
        Signal s(120 * kBlockFrames); // longer than the line, so the positions wrap
        uint32_t seed = 3;
        fillRandom(s, seed, 1.0f);
        runBlocks(*effect, params.data(), s);
        EXPECT_EQ(effect->lengthLeft, c.length) << c.time;
        EXPECT_EQ(effect->lengthRight, c.length) << c.time;
        EXPECT_LE(effect->writeLeft, 44100u) << c.time;
        EXPECT_LE(effect->readRight, 44100u) << c.time;
    }
}

TEST(Delay, ZeroTimeIsAOnePoleRecursion)
{
    ParameterBlock params{};
    params[Param::DelayFeedback] = 0.5f;
    auto effect = makeEffect<DelayEffect>(EffectType::Delay);
    // From the second frame on both positions rest on cell 0: s = g (x + s), out = x + s.
    Signal s = impulse(1, 1.0f, 0.0f, 1);
    runBlocks(*effect, params.data(), s);
    EXPECT_EQ(s.left[0], 0.0f);
    EXPECT_EQ(s.left[1], 1.5f);
    EXPECT_EQ(s.left[2], 0.25f);
    EXPECT_EQ(s.left[3], 0.125f);
    EXPECT_EQ(s.left[10], 1.0f / 1024.0f);
}

TEST(Delay, NoFeedbackLeavesTheInput)
{
    ParameterBlock params{};
    params[Param::DelayTimeLeft] = 0.3f;
    params[Param::DelayTimeRight] = 0.0f;
    auto effect = makeEffect<DelayEffect>(EffectType::Delay);
    uint32_t seed = 8;
    Signal s(40 * kBlockFrames);
    fillRandom(s, seed, 1.0f);
    const Signal input = s;
    runBlocks(*effect, params.data(), s);
    EXPECT_TRUE(sameSignal(s, input));
}

TEST(Delay, DenormalLineCellsAreFlushedButTheOutputIsNot)
{
    withDenormals([] {
        ParameterBlock params{};
        params[Param::DelayTimeLeft] = 0.01f;
        params[Param::DelayFeedback] = 1e-30f;
        auto effect = makeEffect<DelayEffect>(EffectType::Delay);
        const float tiny = 1e-39f; // itself a denormal
        Signal s = impulse(1, 1e-10f, tiny);
        runBlocks(*effect, params.data(), s);
        EXPECT_EQ(s.left[0], 1e-10f);
        EXPECT_EQ(bitsOf(s.left[1]), 0u) << "1e-40 in the line becomes 0";
        EXPECT_EQ(s.right[0], tiny) << "the output sample keeps its denormal";
    });
}

TEST(Delay, PositionsStayInsideLinesMadeForAnotherRate)
{
    ParameterBlock params{};
    params[Param::DelayTimeLeft] = 1.0f;
    params[Param::DelayTimeRight] = 0.9f;
    params[Param::DelayFeedback] = 0.5f;
    auto effect = makeEffect<DelayEffect>(EffectType::Delay);
    Signal s(100 * kBlockFrames);
    runBlocks(*effect, params.data(), s);
    ASSERT_GT(effect->writeLeft, 1000u);
    runBlocks(*effect, params.data(), s, 1000);
    EXPECT_LT(effect->writeLeft, 1000u);
    EXPECT_LT(effect->readLeft, 1000u);
    EXPECT_LT(effect->writeRight, 1000u);
    EXPECT_LT(effect->readRight, 1000u);
}

TEST(Delay, RateTooLargeForALineLeavesTheSignalAlone)
{
    ParameterBlock params{};
    params[Param::DelayTimeLeft] = 0.5f;
    params[Param::DelayFeedback] = 0.9f;
    auto effect = makeEffect<DelayEffect>(EffectType::Delay);
    uint32_t seed = 21;
    Signal s(kBlockFrames);
    fillRandom(s, seed, 1.0f);
    const Signal input = s;
    // 2^30 frames of four bytes do not fit a 32-bit size; nothing may be allocated short.
    runBlocks(*effect, params.data(), s, 0x40000000u);
    EXPECT_EQ(effect->lineLeft, nullptr);
    EXPECT_TRUE(sameSignal(s, input));
}
