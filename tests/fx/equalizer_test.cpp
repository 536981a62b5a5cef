// The equalizer effect, driven block by block as an instrument drives its slots.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>

#include "core/math_functions.h"
#include "core/numeric.h"
#include "fx/equalizer_effect.h"
#include "tests/fx/effect_test_support.h"


// The cases are compared with EXPECT_EQ, so the curve must give these values exactly: 0, 0.5 and 1
// up to the middle, then 3.5 at 0.75 and 11 at the top.
TEST(Equalizer, GainCurveIsUnityAtHalfAndElevenAtFull)
{
    struct Case {
        float v, gain;
    };
    const Case cases[] = {{0.0f, 0.0f}, {0.25f, 0.5f}, {0.5f, 1.0f}, {0.75f, 3.5f}, {1.0f, 11.0f}};
    for (const Case& c : cases)
        EXPECT_EQ(equalizerGain(c.v), c.gain) << c.v;
    // Just above the middle, the upper branch must start within 1e-6 of 1, so the two halves meet
    // without a jump.
    EXPECT_NEAR(equalizerGain(0.5001f), 1.0f, 1e-6f) << "continuous at 0.5";
}

// Mid is what remains of z^-3 after low and high, so with equal gains the three bands sum to a
// pure three-frame delay.
TEST(Equalizer, UnityGainsGiveTheInputThreeFramesLate)
{
    ParameterBlock params{};
    params[Param::EqLowGain] = params[Param::EqMidGain] = params[Param::EqHighGain] =
        parameterFromByte(50);
    auto effect = makeEffect<EqualizerEffect>(EffectType::Equalizer);
    uint32_t seed = 5;
    Signal s(8 * kBlockFrames);
    fillRandom(s, seed, 1.0f);
    const Signal input = s;
    runBlocks(*effect, params.data(), s);
    for (size_t i = 0; i < s.frames(); ++i) {
        // The first three frames come from the effect's empty history, so they must be zero.
        const float expectedL = i >= 3 ? input.left[i - 3] : 0.0f;
        const float expectedR = i >= 3 ? input.right[i - 3] : 0.0f;
        ASSERT_NEAR(s.left[i], expectedL, 1e-6f) << i;
        ASSERT_NEAR(s.right[i], expectedR, 1e-6f) << i;
    }
}

// Gain of the whole equalizer at w radians per frame, from the transfer functions of its parts:
// a one-pole section y += c (x - y) is c / (1 - (1 - c) z^-1); high = z^-3 - highCascade; mid = the rest.
double equalizerResponse(double w, double lowGain, double midGain, double highGain)
{
    using Complex = std::complex<double>;
    const Complex z1 = std::exp(Complex(0.0, -w));
    // Four equal one-pole sections in series, hence the fourth power of one section's response.
    auto cascade = [&z1](double c) { return std::pow(c / (1.0 - (1.0 - c) * z1), 4); };
    const Complex low = cascade(2.0 * std::sin(double(0.06268938f)));
    // The high band is the delayed input minus a second cascade. Because mid is taken as the
    // remainder, the three bands always add up to z^-3.
    const Complex high = z1 * z1 * z1 - cascade(2.0 * std::sin(double(0.35618964f)));
    const Complex mid = z1 * z1 * z1 - (high + low);
    return std::abs(mid * midGain + low * lowGain + high * highGain);
}

TEST(Equalizer, SteadySinesMatchTheBandResponses)
{
    struct Case {
        uint8_t low, mid, high;
        double hertz;
    };
    const Case cases[] = {
        {50, 0, 0, 0.0},     {0, 50, 0, 0.0},     {0, 0, 50, 0.0},    {100, 0, 0, 0.0},   {50, 0, 0, 300.0},
        {0, 50, 0, 2000.0},  {0, 0, 50, 15000.0}, {50, 0, 0, 15000.0}, {75, 25, 100, 5000.0}, {50, 50, 50, 9000.0},
    };
    for (const Case& c : cases) {
        ParameterBlock params{};
        params[Param::EqLowGain] = parameterFromByte(c.low);
        params[Param::EqMidGain] = parameterFromByte(c.mid);
        params[Param::EqHighGain] = parameterFromByte(c.high);
        auto effect = makeEffect<EqualizerEffect>(EffectType::Equalizer);
        Signal s(40 * kBlockFrames);
        const double w = 2.0 * 3.14159265358979 * c.hertz / 44100.0;
        for (size_t i = 0; i < s.frames(); ++i)
            s.left[i] = s.right[i] = static_cast<float>(std::cos(w * static_cast<double>(i)));
        runBlocks(*effect, params.data(), s);
        // The first 20 blocks are left for the filters to settle, and the level is measured over
        // the last 20.
        const size_t tail = 20 * kBlockFrames;
        // A constant input has no phase to project on: amplitudeAt at w = 0 returns twice the
        // mean. The DC cases therefore read the settled last sample instead.
        const double level = c.hertz == 0.0 ? s.left[s.frames() - 1] : amplitudeAt(s.left.data() + tail, s.frames() - tail, w);
        const double expected = equalizerResponse(w, equalizerGain(parameterFromByte(c.low)),
                                                  equalizerGain(parameterFromByte(c.mid)), equalizerGain(parameterFromByte(c.high)));
        EXPECT_NEAR(level, expected, 2e-3 * std::max(1.0, expected)) << int(c.low) << " " << int(c.mid) << " " << int(c.high) << " at " << c.hertz;
    }
    // The band split itself: DC is all low band, and the low band alone at full gain gives 11.
    EXPECT_NEAR(equalizerResponse(0.0, 1.0, 0.0, 0.0), 1.0, 1e-12);
    // At w = 0 each section is c / c = 1, so low = 1, high = 1 - 1 = 0 and mid = 1 - (0 + 1) = 0,
    // leaving only the low gain.
    EXPECT_NEAR(equalizerResponse(0.0, 11.0, 0.0, 0.0), 11.0, 1e-12);
}

TEST(Equalizer, StateIsAlignedAndSimdMatchesScalar)
{
    ParameterBlock params{};
    params[Param::EqLowGain] = 0.8f;
    params[Param::EqMidGain] = 0.2f;
    params[Param::EqHighGain] = 0.65f;
    auto simd = makeEffect<EqualizerEffect>(EffectType::Equalizer);
    auto scalar = makeEffect<EqualizerEffect>(EffectType::Equalizer);
    ASSERT_NE(simd->state, nullptr);
    // The SIMD state is checked to start on a 16-byte boundary.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(simd->state) % 16, 0u);
    uint32_t seed = 99;
    for (int block = 0; block < 12; ++block) {
        Signal a(kBlockFrames);
        // Six loud blocks come first, then six at 1e-4, so the two paths are also compared on
        // small values that follow a loud history.
        fillRandom(a, seed, block < 6 ? 2.0f : 1e-4f);
        Signal b = a;
        simd->prepare(params.data(), kSampleRate);
        scalar->prepare(params.data(), kSampleRate);
        simd->process(a.at(0), kBlockFrames);
        // Both instances get the same parameters and input every block, so their states stay in
        // step and any divergence of the SIMD path shows as a bit mismatch.
        scalar->processPlain(b.at(0), kBlockFrames);
        ASSERT_TRUE(sameSignal(a, b)) << "block " << block;
    }
}
