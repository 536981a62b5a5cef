// Envelope steps and LFO shapes with their exact constants.
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>

#include "core/numeric.h"
#include "core/shared_tables.h"
#include "instrument/instrument.h"
#include "instrument/modulation.h"
#include "params/parameters.h"
#include "platform/platform.h"

namespace {

// Steps an envelope that is held until it leaves the stage it starts in; returns the blocks taken.
uint32_t blocksInStage(Envelope& envelope, float attack, float decay, float sustain, float release, float curve)
{
    const EnvelopeStage start = envelope.stage;
    for (uint32_t blocks = 1; blocks < 100000; ++blocks) {
        stepEnvelope(envelope, 44100, attack, decay, sustain, release, curve);
        if (envelope.stage != start)
            return blocks;
    }
    return 0;
}

} // namespace

TEST(Envelope, AttackStepAndBlocksToFullLevel)
{
    struct Case {
        float attack;
        float step; // the level after one block from 0, when it stays below 1
        uint32_t blocks;
    };
    const Case cases[] = {
        {0.0f, 1.0f, 1}, // a = 1.733, so one block reaches the top
        {0.5f, 0x1.6dad0ep-3f, 6},
        {1.0f, 0x1.52213ep-8f, 194},
        // Longer than the longest designed attack plays as the longest instead of never arriving.
        {parameterFromByte(255), 0x1.52213ep-8f, 194},
    };
    for (const Case& c : cases) {
        Envelope probe{0.0f, EnvelopeStage::Attack};
        EXPECT_EQ(stepEnvelope(probe, 44100, c.attack, 0.5f, 0.5f, 0.5f, 1.0f), c.step) << c.attack;
        Envelope envelope{0.0f, EnvelopeStage::Attack};
        EXPECT_EQ(blocksInStage(envelope, c.attack, 0.5f, 0.5f, 0.5f, 1.0f), c.blocks) << c.attack;
        EXPECT_EQ(envelope.level, 1.0f);
        EXPECT_EQ(envelope.stage, EnvelopeStage::Decay);
    }
    // The step itself, seen from below so that the clamp at 1 does not hide it.
    Envelope low{-1.0f, EnvelopeStage::Attack};
    EXPECT_EQ(stepEnvelope(low, 44100, 0.0f, 0.5f, 0.5f, 0.5f, 1.0f), -1.0f + 0x1.bbb056p+0f);
}

TEST(Envelope, ReachingTheTopDoesNotDecayInTheSameBlock)
{
    Envelope envelope{0.9f, EnvelopeStage::Attack};
    EXPECT_EQ(stepEnvelope(envelope, 44100, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f), 1.0f);
    EXPECT_EQ(envelope.stage, EnvelopeStage::Decay);
    // Decay 0 lands on the sustain level at the first decay step.
    EXPECT_EQ(stepEnvelope(envelope, 44100, 0.0f, 0.0f, 0.25f, 0.0f, 0.0f), 0.25f);
    EXPECT_EQ(envelope.stage, EnvelopeStage::Sustain);
}

TEST(Envelope, DecayEdges)
{
    struct Case {
        const char* what;
        float decay;
        float sustain;
        float curve;
        float level;     // after the first decay step from 1
        EnvelopeStage stage;
    };
    const Case cases[] = {
        {"decay 0 lands on sustain", 0.0f, 0.5f, 1.0f, 0.5f, EnvelopeStage::Sustain},
        {"negative modulated decay lands on sustain", -0.4f, 0.3f, 0.0f, 0.3f, EnvelopeStage::Sustain},
        {"sustain 1 divides by zero and holds", 0.7f, 1.0f, 1.0f, 1.0f, EnvelopeStage::Sustain},
        {"negative sustain counts as 0", 0.0f, -2.0f, 0.0f, 0.0f, EnvelopeStage::Sustain},
    };
    for (const Case& c : cases) {
        Envelope envelope{1.0f, EnvelopeStage::Decay};
        EXPECT_EQ(stepEnvelope(envelope, 44100, 0.0f, c.decay, c.sustain, 0.0f, c.curve), c.level) << c.what;
        EXPECT_EQ(envelope.stage, c.stage) << c.what;
    }
}

TEST(Envelope, DecayCurveShapesTheStep)
{
    // d for decay 1 is log10(0.94) * 0.25 * 0.192, about -0.00129 per block.
    const double d = std::log2(0.94) / std::log2(10.0) * 0.25 * static_cast<double>(0x1.89374cp-3f);
    Envelope linear{1.0f, EnvelopeStage::Decay};
    stepEnvelope(linear, 44100, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f);
    EXPECT_EQ(linear.level, static_cast<float>(1.0 + static_cast<float>(d)));

    // Curve 1 scales the step by (x - s + 0.01) / (1 - s): at x = 0.76, s = 0.5 that is 0.54.
    Envelope shaped{0.76f, EnvelopeStage::Decay};
    stepEnvelope(shaped, 44100, 0.0f, 1.0f, 0.5f, 0.0f, 1.0f);
    EXPECT_NEAR(shaped.level, 0.76 + 0.54 * d, 1e-7);
    EXPECT_EQ(shaped.stage, EnvelopeStage::Decay);

    // A modulated decay far above 1 plays as decay 1 instead of rising without bound.
    for (float decay : {parameterFromByte(255), 100.0f}) {
        Envelope stretched{1.0f, EnvelopeStage::Decay};
        stepEnvelope(stretched, 44100, 0.0f, decay, 0.0f, 0.0f, 0.0f);
        EXPECT_EQ(stretched.level, linear.level) << decay;
    }

    // Stored 101 and 102 still decay the right way, only more slowly than decay 1; from 103 on
    // the step would rise, so those play as decay 1.
    struct Case {
        uint8_t stored;
        bool slowerThanOne;
    };
    const Case cases[] = {{101, true}, {102, true}, {103, false}, {120, false}};
    for (const Case& c : cases) {
        Envelope slow{1.0f, EnvelopeStage::Decay};
        stepEnvelope(slow, 44100, 0.0f, parameterFromByte(c.stored), 0.0f, 0.0f, 0.0f);
        EXPECT_LT(slow.level, 1.0f) << int(c.stored);
        if (c.slowerThanOne)
            EXPECT_GT(slow.level, linear.level) << int(c.stored);
        else
            EXPECT_EQ(slow.level, linear.level) << int(c.stored);
    }
}

TEST(Envelope, SustainFollowsAChangedLevelByTheDecayStep)
{
    struct Case {
        float level;
        float sustain;
        float expected;
    };
    // Decay 0 gives d = -1, so the level moves up to a whole unit per block but never past s.
    const Case cases[] = {
        {0.2f, 0.6f, 0.6f},
        {0.9f, 0.6f, 0.6f},
        {0.6f, 0.6f, 0.6f},
        {-2.0f, 0.5f, -1.0f},
        {2.5f, 0.0f, 1.5f},
    };
    for (const Case& c : cases) {
        Envelope envelope{c.level, EnvelopeStage::Sustain};
        EXPECT_EQ(stepEnvelope(envelope, 44100, 0.0f, 0.0f, c.sustain, 0.0f, 0.0f), c.expected) << c.level;
        EXPECT_EQ(envelope.stage, EnvelopeStage::Sustain);
    }
}

TEST(Envelope, ReleaseEdges)
{
    // Release 0, curve 0: -0.433 per block, so a full level ends within three blocks.
    Envelope fast{1.0f, EnvelopeStage::Release};
    EXPECT_EQ(blocksInStage(fast, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f), 3u);
    EXPECT_EQ(fast.level, 0.0f);
    EXPECT_EQ(fast.stage, EnvelopeStage::Off);

    Envelope first{1.0f, EnvelopeStage::Release};
    EXPECT_NEAR(stepEnvelope(first, 44100, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f), 1.0 - 0.43329, 1e-5);

    // Release 1 with curve 1 is proportional to the level: an exponential fall.
    Envelope slow{0.5f, EnvelopeStage::Release};
    const double r = std::log2(0.94) / std::log2(10.0) * 0.25 * static_cast<double>(0x1.89374cp-3f);
    stepEnvelope(slow, 44100, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f);
    EXPECT_NEAR(slow.level, 0.5 + 0.5 * r, 1e-7);

    // A release longer than designed still ends rather than rising for ever.
    Envelope stretched{1.0f, EnvelopeStage::Release};
    Envelope designed{1.0f, EnvelopeStage::Release};
    const uint32_t blocks = blocksInStage(designed, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f);
    EXPECT_GT(blocks, 0u);
    EXPECT_EQ(blocksInStage(stretched, 0.0f, 0.0f, 0.0f, parameterFromByte(200), 0.0f), blocks);

    // From level 0 (released before the attack moved) the envelope is off at once.
    Envelope silent{0.0f, EnvelopeStage::Release};
    stepEnvelope(silent, 44100, 0.0f, 0.0f, 0.0f, 1.0f, 0.5f);
    EXPECT_EQ(silent.stage, EnvelopeStage::Off);

    Envelope off{0.3f, EnvelopeStage::Off};
    EXPECT_EQ(stepEnvelope(off, 44100, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f), 0.3f);
    EXPECT_EQ(off.stage, EnvelopeStage::Off);
}

// The steps of the last times are kept between blocks; stepping must give what computing them
// afresh every block gives, however the times, the sustain, the curve and the rate come and change.
TEST(Envelope, KeptStepsMatchStepsComputedEveryBlock)
{
    const float times[] = {0.0f, 0.01f, 0.3f, 0.5f, 1.0f, 1.05f, 2.55f, -0.2f, 1e-30f, NAN, INFINITY};
    uint32_t seed = 11;
    auto pick = [&seed](const float* values, uint32_t count) { return values[randomNext(seed) % count]; };
    for (int run = 0; run < 300; ++run) {
        Envelope kept{0.0f, EnvelopeStage::Attack};
        Envelope fresh = kept;
        EnvelopeSteps steps{};
        float attack = pick(times, 11), decay = pick(times, 11), release = pick(times, 11);
        float sustain = pick(times, 7), curve = pick(times, 7);
        uint32_t rate = 44100;
        for (int block = 0; block < 400; ++block) {
            // Now and then a time, the level or the rate changes, as modulation or a new song would.
            switch (randomNext(seed) % 16) {
            case 0: attack = pick(times, 11); break;
            case 1: decay = pick(times, 11); break;
            case 2: release = pick(times, 11); break;
            case 3: rate = (randomNext(seed) % 2) != 0 ? 48000 : 44100; break;
            case 4: kept.stage = fresh.stage = EnvelopeStage::Release; break;
            case 5: sustain = pick(times, 7); break;
            default: break;
            }
            const float a = stepEnvelope(kept, rate, attack, decay, sustain, release, curve, &steps);
            const float b = stepEnvelope(fresh, rate, attack, decay, sustain, release, curve);
            ASSERT_EQ(std::memcmp(&a, &b, sizeof a), 0) << "run " << run << " block " << block;
            ASSERT_EQ(kept.stage, fresh.stage) << "run " << run << " block " << block;
        }
    }
}

TEST(Lfo, RateIsRadiansPerBlock)
{
    Lfo lfo{0.0f, 0.0f};
    lfoRate(lfo, 1.0f, 44100);
    EXPECT_FLOAT_EQ(lfo.rate, 384.0f * 50.0f / 44100.0f);
    // In hertz: radians per block over 2 pi, times blocks per second.
    EXPECT_NEAR(lfo.rate / (2.0 * M_PI) * 44100.0 / 384.0, 7.96, 0.01);
    lfoRate(lfo, 0.5f, 44100);
    EXPECT_NEAR(lfo.rate / (2.0 * M_PI) * 44100.0 / 384.0, 1.99, 0.01);
}

TEST(Lfo, ShapesSelectedByStoredBytes)
{
    buildSharedTables();
    const float phase = 1.0f;
    const float table41 = lfoRandomTable()[41]; // 1 / (2 pi) * 256 = 40.74
    struct Case {
        uint8_t stored;
        float expected;
    };
    const Case cases[] = {
        {0, static_cast<float>(std::sin(1.0)) + 0.5f},
        {20, static_cast<float>(std::sin(1.0)) + 0.5f}, // loads as 0.19999999
        {21, 0.31830987f},                               // rising ramp: phase / pi
        {40, 0.31830987f},
        {41, 1.0f - 0.31830987f},                        // falling ramp
        {60, 1.0f - 0.31830987f},
        {61, 1.0f},                                      // square, phase below pi
        {80, 1.0f},
        {81, table41},
        {255, table41},
    };
    for (const Case& c : cases) {
        Lfo lfo{0.0f, phase};
        EXPECT_EQ(stepLfo(lfo, 1.0f, parameterFromByte(c.stored)), c.expected) << "stored " << int(c.stored);
        EXPECT_EQ(lfo.phase, phase) << "rate 0 leaves the phase";
    }
    for (uint8_t stored : {20, 40, 60, 80})
        EXPECT_LT(parameterFromByte(stored), stored / 100.0f) << "loads just below the threshold";
}

TEST(Lfo, RampsAndSquareAcrossTheCycle)
{
    constexpr float kPi = 3.14159265358979323846f;
    constexpr float kTwoPi = 6.28318530717958647692f;
    struct Case {
        float shape;
        float phase;
        float expected;
    };
    const Case cases[] = {
        {0.3f, 0.0f, 0.0f},
        {0.3f, kTwoPi, 0.0f}, // 2 pi mod 2 pi
        {0.5f, 0.0f, 1.0f},
        {0.5f, kTwoPi, 1.0f},
        {0.7f, kPi, 0.0f},    // the square falls at pi
        {0.7f, 3.14159f, 1.0f},
        {0.7f, kTwoPi, 0.0f},
    };
    for (const Case& c : cases) {
        Lfo lfo{0.0f, c.phase};
        EXPECT_EQ(stepLfo(lfo, 1.0f, c.shape), c.expected) << c.shape << " at " << c.phase;
    }
}

TEST(Lfo, RandomIndexWrapsAtTheEndOfTheCycle)
{
    buildSharedTables();
    const float* table = lfoRandomTable();
    ASSERT_NE(table[0], table[255]);
    struct Case {
        float phase;
        uint32_t entry;
    };
    const Case cases[] = {
        {0.0f, 0},
        {6.27f, 255},                     // 255.46
        {6.28f, 0},                       // 255.87 rounds to 256, the next cycle's first entry
        {6.28318530717958647692f, 0},     // exactly 2 pi
        {0x1.921fb6p-7f, 0},              // index exactly 0.5 goes to the even 0
        {0x1.2d97c8p-5f, 2},              // index exactly 1.5 goes to 2
    };
    for (const Case& c : cases) {
        Lfo lfo{0.0f, c.phase};
        EXPECT_EQ(stepLfo(lfo, 1.0f, 0.9f), table[c.entry]) << c.phase;
    }
}

TEST(Lfo, DepthBlendsTowardsOne)
{
    struct Case {
        float depth;
        float phase;
        float expected;
    };
    const Case cases[] = {
        {0.5f, 0.0f, 1.0f},  // square w = 1
        {0.5f, 4.0f, 0.75f}, // square w = 0: 0.25 w + 0.75
        {0.0f, 4.0f, 1.0f},
        {1.0f, 4.0f, 0.0f},
    };
    for (const Case& c : cases) {
        Lfo lfo{0.0f, c.phase};
        EXPECT_EQ(stepLfo(lfo, c.depth, 0.7f), c.expected) << c.depth;
    }
}

TEST(Lfo, OutputComesBeforeTheAdvanceAndWrapsOnce)
{
    constexpr float kTwoPi = 6.28318530717958647692f;
    Lfo lfo{0.0f, 6.0f};
    lfoRate(lfo, 1.0f, 44100);
    const float rate = lfo.rate;
    EXPECT_EQ(stepLfo(lfo, 1.0f, 0.7f), 0.0f);
    EXPECT_EQ(lfo.phase, 6.0f + rate - kTwoPi);
    EXPECT_EQ(stepLfo(lfo, 1.0f, 0.7f), 1.0f);
    EXPECT_EQ(lfo.phase, (6.0f + rate - kTwoPi) + rate);
}
