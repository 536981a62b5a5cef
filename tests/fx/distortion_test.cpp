// The distortion effect, driven block by block as an instrument drives its slots.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>

#include "core/math_functions.h"
#include "core/numeric.h"
#include "fx/distortion_effect.h"
#include "tests/fx/effect_test_support.h"


TEST(Distortion, FullScaleAndBeyondGiveTheTopEntryWithTheSign)
{
    // Amount 1.0 gives exponent 0, so its top entry is exactly 1; the others leave the top just
    // under 1.
    const float amounts[] = {0.0f, 0.3f, parameterFromByte(99), 1.0f};
    for (float amount : amounts) {
        ParameterBlock params{};
        params[Param::DistortionAmount] = amount;
        auto effect = makeEffect<DistortionEffect>(EffectType::Distortion);
        Signal s(kBlockFrames);
        // 1e30 checks that inputs far past full scale land on the top entry rather than beyond the
        // table.
        const float inputs[] = {1.0f, 5.0f, -1.0f, -3.0f, 1e30f};
        for (size_t i = 0; i < 5; ++i)
            s.left[i] = s.right[i] = inputs[i];
        runBlocks(*effect, params.data(), s);
        // The top entry is index 32767 over 32768 raised to 1 - amount: at amount 0.3 that is
        // (32767/32768)^0.7, about 0.99998.
        const double top = std::pow(32767.0 / 32768.0, 1.0 - static_cast<double>(amount));
        for (size_t i = 0; i < 5; ++i) {
            EXPECT_NEAR(s.left[i], std::copysign(top, inputs[i]), 1e-7) << "amount " << amount << " input " << inputs[i];
            // Both channels go through the same table, so equal inputs must give equal outputs.
            EXPECT_EQ(s.left[i], s.right[i]);
        }
    }
}

TEST(Distortion, QuantisesOnto32768LevelsAndSilencesTinyInputs)
{
    // The index is |x| times 32767 rounded to nearest, and the output is index/32768 raised to 1 -
    // amount, given the input's sign; index 0 gives 0 even when the exponent is 0.
    struct Case {
        float amount, input, expected;
    };
    const Case cases[] = {
        {0.0f, 0.25f, 0.25f},                     // 8191.75 rounds to 8192 = 0.25 * 32768
        {0.0f, -0.1f, -3277.0f / 32768.0f},       // 3276.7 rounds to 3277
        {0.0f, 0.5f / 32767.0f * 0.999f, 0.0f},   // index 0 whatever the exponent
        {1.0f, 0.5f / 32767.0f * 0.999f, 0.0f},
        {1.0f, 0.6f / 32767.0f, 1.0f},            // exponent 0: anything past index 0 is full
        {1.0f, -0.01f, -1.0f},
        {0.5f, 0.0f, 0.0f},
        {0.5f, -0.0f, 0.0f},
        {0.5f, 0.25f, 0.5f},                      // (8192 / 32768) ^ 0.5
    };
    for (const Case& c : cases) {
        ParameterBlock params{};
        params[Param::DistortionAmount] = c.amount;
        auto effect = makeEffect<DistortionEffect>(EffectType::Distortion);
        Signal s(kBlockFrames);
        // The two channels carry the input at different frames, so each channel is checked at its
        // own position.
        s.left[7] = s.right[9] = c.input;
        runBlocks(*effect, params.data(), s);
        // Bits are compared, so -0.0 must come back as +0.0 and table values must match exactly.
        EXPECT_EQ(bitsOf(s.left[7]), bitsOf(c.expected)) << "amount " << c.amount << " input " << c.input;
        EXPECT_EQ(bitsOf(s.right[9]), bitsOf(c.expected)) << "amount " << c.amount << " input " << c.input;
    }
}

TEST(Distortion, TableIsRebuiltOnlyWhenTheExponentChanges)
{
    ParameterBlock params{};
    params[Param::DistortionAmount] = 1.0f; // exponent 0, which also is the idle field value
    auto effect = makeEffect<DistortionEffect>(EffectType::Distortion);
    // The first prepare builds the table, whatever the exponent.
    effect->prepare(params.data(), kSampleRate);
    EXPECT_EQ(effect->table[1], 1.0f) << "the first block builds a table even for exponent 0";
    // Overwriting entry 1 marks the table: had the next prepare rebuilt it, entry 1 would be 1
    // again.
    effect->table[1] = 0.125f;
    effect->prepare(params.data(), kSampleRate);
    EXPECT_EQ(effect->table[1], 0.125f) << "an unchanged exponent keeps the table";
    params[Param::DistortionAmount] = 0.0f;
    effect->prepare(params.data(), kSampleRate);
    // Amount 0 gives exponent 1, so entry 1 becomes 1/32768.
    EXPECT_EQ(effect->table[1], 1.0f / 32768.0f);
}

TEST(Distortion, NotANumberStaysInsideTheTable)
{
    ParameterBlock params{};
    params[Param::DistortionAmount] = 0.5f;
    auto effect = makeEffect<DistortionEffect>(EffectType::Distortion);
    Signal s(kBlockFrames);
    s.left[0] = std::nanf("");
    s.right[0] = -std::numeric_limits<float>::infinity();
    runBlocks(*effect, params.data(), s);
    // A NaN must pick some entry of the table and come out finite.
    EXPECT_TRUE(std::isfinite(s.left[0]));
    // Negative infinity lands on the top entry with its sign.
    EXPECT_EQ(s.right[0], -effect->table[kDistortionTableSize - 1]);
}

// Four samples at a time against one at a time: every edge of the index (0, the ties, full scale),
// zeros of both signs, NaNs of both signs, infinities and denormal-size inputs, at every amount.
TEST(Distortion, SimdMatchesThePlainFormBitForBit)
{
    std::vector<float> inputs = {0.0f, -0.0f, 1.0f, -1.0f, 0.99999994f, 1.0000001f, 0.5f / 32767.0f,
        1.5f / 32767.0f, -2.5f / 32767.0f, 1e-41f, -1e-41f, 3.4e38f, INFINITY, -INFINITY, NAN, -NAN, 0.25f};
    // Even draws span ±1.2, past full scale; odd draws span ±1e-3, the lowest indices.
    uint32_t seed = 31;
    for (int i = 0; i < 4000; ++i)
        inputs.push_back((randomFloat(seed) * 2.0f - 1.0f) * (i % 2 == 0 ? 1.2f : 1e-3f));
    // 4017 values make 2008 frames; with offsets 0, 1 and 3 the counts are 2008, 2007 and 2005,
    // leaving 0, 3 and 1 frames after the groups of four.
    const uint32_t frames = static_cast<uint32_t>(inputs.size() / 2);
    // Amount 2.55 makes the exponent -1.55.
    for (float amount : {0.0f, 0.2f, 0.5f, 1.0f, 2.55f}) {
        ParameterBlock params{};
        params[Param::DistortionAmount] = amount;
        auto effect = makeEffect<DistortionEffect>(EffectType::Distortion);
        // Prepared once, so both forms read the same table.
        effect->prepare(params.data(), kSampleRate);
        for (uint32_t offset : {0u, 1u, 3u}) {
            Signal a(frames);
            for (uint32_t i = 0; i < frames; ++i) {
                // The offset shifts which values share a frame and which channel each value lands
                // in.
                a.left[i] = inputs[(2 * i + offset) % inputs.size()];
                a.right[i] = inputs[(2 * i + 1 + offset) % inputs.size()];
            }
            Signal b = a;
            effect->process(a.at(0), frames - offset);
            effect->processPlain(b.at(0), frames - offset);
            ASSERT_TRUE(sameSignal(a, b)) << "amount " << amount << " offset " << offset;
        }
    }
}
