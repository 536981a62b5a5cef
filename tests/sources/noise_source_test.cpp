// The noise source: the fixed table, the tick-seeded start positions and the block render.
#include "sources/noise_source.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <gtest/gtest.h>

#include "core/numeric.h"
#include "platform/platform.h"
#include "source_fixtures.h"

namespace {

// The minimal standard generator written out in 64-bit arithmetic, independent of the library's.
struct NoiseFixture {
    // All parameters start at zero, so the noise level and filter settings are 0 unless a test
    // sets them.
    std::array<float, kParameterCount> params{};
    NoiseVoiceState noise{};
    // The tests take this modulation to leave the amount as level times gain, which is the leading
    // 1.0 factor in their expected amounts.
    ModState mod = neutralModulation();
    TestBuffer buffer;

    // Builds the tables here because the tests read noiseTable() to form their expected samples.
    NoiseFixture() { buildSharedTables(); }
    // The return value tells whether anything was added, and the tests compare it with their
    // cases.
    bool render(float gain) { return renderNoise(noise, mod, params.data(), buffer.view(), gain); }
};

// A voice filter set up alone, for the coefficients the noise pair must share with it.
VoiceFilter filterFor(FilterKind kind, float c, float q)
{
    VoiceFilter filter;
    // Zeroing first gives every field that resetFilter and setupFilter leave alone a known value,
    // so bit-for-bit comparisons are not upset by leftover memory.
    std::memset(&filter, 0, sizeof filter);
    resetFilter(filter);
    setupFilter(filter, kind, c, q, kSampleRate);
    return filter;
}

// Comparing raw bits is stricter than ==. It separates 0.0 from -0.0, and a NaN matches only the
// same NaN bits.
uint32_t bitsOf(float x)
{
    uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
}

} // namespace

TEST(NoiseSource, StartPositionsComeFromTheTick)
{
    struct Case {
        uint32_t tick;
    };
    // The ticks range from small to near the top of the 32-bit range.
    const Case cases[] = {{1}, {123456}, {0x7FFFFFFEu}, {0xFFFFFFF0u}};
    for (const Case& c : cases) {
        // startNoise seeds from the tick count, so pinning it makes the start positions
        // predictable.
        pinTickCount(c.tick);
        NoiseVoiceState a{};
        NoiseVoiceState b{};
        // The filter flag is set beforehand so the test can show that startNoise clears it.
        a.noiseFilterOn = true;
        startNoise(a);
        startNoise(b);
        uint32_t seed = c.tick;
        // The expected positions are two successive draws from a generator seeded with the tick,
        // the first for the left side and the second for the right. Each draw is masked to 15
        // bits, so a start always falls in the lower half of the 65536-entry table.
        const uint32_t left = randomNext(seed) & 0x7fffu;
        const uint32_t right = randomNext(seed) & 0x7fffu;
        EXPECT_EQ(a.posL, left) << c.tick;
        EXPECT_EQ(a.posR, right) << c.tick;
        EXPECT_LT(a.posL, 32768u);
        EXPECT_FALSE(a.noiseFilterOn);
        // Two note-ons within one tick start at the same positions.
        EXPECT_EQ(b.posL, a.posL);
        EXPECT_EQ(b.posR, a.posR);
    }
    // Unpinning lets later tests see the real tick count again.
    unpinTickCount();
}

TEST(NoiseSource, AmountAtOrBelowOneHundredthAddsNothing)
{
    struct Case {
        int levelByte;
        float gain;
        bool renders;
    };
    // The amount is stored(level) times gain and must be above 0.01 to render; stored(n) is about
    // n/100. Level 1 at gain 1 and level 2 at gain 0.5 both give 0.01 and stay silent, while level
    // 2 at gain 1 gives 0.02 and renders. At level 100, gain 1/128 stays silent and gain 1/64
    // renders.
    const Case cases[] = {
        {0, 1.0f, false}, {100, 0.0f, false}, {1, 1.0f, false}, {2, 0.5f, false},
        {2, 1.0f, true},  {100, 0.0078125f, false}, {100, 0.015625f, true}, {255, 1.0f, true},
    };
    for (const Case& c : cases) {
        NoiseFixture f;
        f.params[Param::NoiseLevel] = stored(c.levelByte);
        // Nonzero positions and a filled buffer make any write or any advance visible.
        f.noise.posL = 100;
        f.noise.posR = 7000;
        f.buffer.fill(0.25f);
        EXPECT_EQ(f.render(c.gain), c.renders) << "level " << c.levelByte << " gain " << c.gain;
        if (!c.renders) {
            EXPECT_EQ(f.noise.posL, 100u);
            EXPECT_EQ(f.noise.posR, 7000u);
            for (uint32_t i = 0; i < kBlockFrames; ++i)
                ASSERT_EQ(f.buffer.left[i], 0.25f);
        } else {
            // A rendered block moves both positions on by exactly one block.
            EXPECT_EQ(f.noise.posL, 100u + kBlockFrames);
            EXPECT_EQ(f.noise.posR, 7000u + kBlockFrames);
        }
    }
}

TEST(NoiseSource, AddsScaledEntriesAndWrapsWithinTheBlock)
{
    struct Case {
        uint32_t posL;
        uint32_t posR;
    };
    // The positions sit at or near the end of the 65536-entry table so the reads wrap partway
    // through the block; 65535 wraps after one frame.
    const Case cases[] = {{65535, 0}, {65000, 65535}, {12, 40000}};
    for (const Case& c : cases) {
        NoiseFixture f;
        f.params[Param::NoiseLevel] = stored(60);
        f.noise.posL = c.posL;
        f.noise.posR = c.posR;
        f.buffer.fill(0.125f);
        ASSERT_TRUE(f.render(0.5f));
        // The amount is the modulation factor 1, times the stored level 60, times the gain 0.5.
        const float amount = 1.0f * (stored(60) * 0.5f);
        const float* table = noiseTable();
        for (uint32_t i = 0; i < kBlockFrames; ++i) {
            // Each side adds its own table entry, scaled by the amount, to what was already in the
            // buffer.
            ASSERT_EQ(f.buffer.left[i], 0.125f + table[(c.posL + i) % 65536] * amount) << i;
            ASSERT_EQ(f.buffer.right[i], 0.125f + table[(c.posR + i) % 65536] * amount) << i;
        }
        // Wrapped positions stay inside the table.
        EXPECT_EQ(f.noise.posL, (c.posL + kBlockFrames) % 65536);
        EXPECT_EQ(f.noise.posR, (c.posR + kBlockFrames) % 65536);
    }
}

// Four frames at a time against frame by frame, with the table wrapping at every offset in a step.
TEST(NoiseSource, FramesMatchThePlainLoopBitForBit)
{
    // Unlike the fixture-based tests, this one calls the frame adders directly, so it builds the
    // tables itself.
    buildSharedTables();
    // 65536 minus 1 to 5 puts the wrap on each lane of a four-frame step. With a 384-frame block,
    // 65536 - 384 ends exactly at the table end and 65536 - 383 wraps on the last frame.
    // 0xFFFFFFFF is a position beyond the table.
    const uint32_t positions[] = {0, 1, 65535, 65534, 65533, 65532, 65531, 65536 - 384, 65536 - 383, 12345, 0xFFFFFFFFu};
    // The amounts include a denormal, NaN, infinity and negative zero, because the results are
    // compared as raw bytes.
    const float amounts[] = {0.0101f, 0.5f, 1.0f, 2.55f, 1e-40f, NAN, INFINITY, -0.0f};
    uint32_t seed = 23;
    for (uint32_t position : positions) {
        for (float amount : amounts) {
            TestBuffer fast, plain;
            for (uint32_t i = 0; i < kBlockFrames; ++i) {
                fast.left[i] = plain.left[i] = randomFloat(seed) - 0.5f;
                // The right channel gets a NaN at frame 7 and a denormal at frame 8, and random
                // values elsewhere.
                fast.right[i] = plain.right[i] = i == 7 ? NAN : (i == 8 ? 1e-42f : randomFloat(seed) - 0.5f);
            }
            NoiseVoiceState a{};
            a.posL = position;
            a.posR = position + 1000;
            // b is a copy of a, so both forms start from the same positions.
            NoiseVoiceState b = a;
            addNoiseFrames(a, fast.view(), amount);
            addNoiseFramesPlain(b, plain.view(), amount);
            // memcmp compares bit patterns, so NaNs and signed zeros must come out identical in
            // both forms.
            ASSERT_EQ(std::memcmp(fast.left.data(), plain.left.data(), kBlockFrames * sizeof(float)), 0) << position;
            ASSERT_EQ(std::memcmp(fast.right.data(), plain.right.data(), kBlockFrames * sizeof(float)), 0) << position;
            ASSERT_EQ(a.posL, b.posL);
            ASSERT_EQ(a.posR, b.posR);
        }
    }
}

TEST(NoiseSource, ModulationScalesTheAmount)
{
    struct Case {
        float value;
        bool renders;
    };
    // With the level at 1, the modulated amount equals the slot value. At 0 and at 0.01 it is not
    // above the threshold, so nothing renders.
    const Case cases[] = {{0.0f, false}, {0.5f, true}, {2.0f, true}, {0.01f, false}};
    for (const Case& c : cases) {
        NoiseFixture f;
        f.params[Param::NoiseLevel] = 1.0f;
        aimSlot(f.mod, 9, ModTarget::NoiseVolume, c.value);
        f.noise.posL = 5;
        f.noise.posR = 6;
        EXPECT_EQ(f.render(1.0f), c.renders) << c.value;
        // The buffer is not filled beforehand, so frame 0 holds only the scaled table entry at
        // position 5, or stays 0 when nothing renders.
        const float expected = c.renders ? noiseTable()[5] * (c.value * (1.0f * 1.0f)) : 0.0f;
        EXPECT_EQ(f.buffer.left[0], expected) << c.value;
    }
}

TEST(NoiseSource, FilterPairRunsLowPassThenHighPassOverTheWholeBuffer)
{
    struct Case {
        int width;
        bool filtered;
    };
    // A stored 99 loads just below 0.99 and switches the pair on; 100 leaves the noise unfiltered.
    const Case cases[] = {{35, true}, {99, true}, {100, false}};
    for (const Case& c : cases) {
        NoiseFixture f;
        f.params[Param::NoiseLevel] = stored(80);
        f.params[Param::NoiseFilterCenter] = stored(40);
        f.params[Param::NoiseFilterWidth] = stored(c.width);
        // With a pinned tick the start positions are fixed. startNoise also switches the pair off
        // before setupNoiseFilters decides whether it is on.
        pinTickCount(31);
        startNoise(f.noise);
        unpinTickCount();
        setupNoiseFilters(f.noise, f.params.data(), kSampleRate);
        EXPECT_EQ(f.noise.noiseFilterOn, c.filtered) << c.width;

        // The expected block: what was in the buffer plus the raw noise, through copies of the pair.
        TestBuffer raw;
        raw.fill(0.0625f);
        const float* table = noiseTable();
        const float amount = stored(80);
        for (uint32_t i = 0; i < kBlockFrames; ++i) {
            // The 0xFFFF mask wraps the same way as the modulo 65536 used in the other tests.
            raw.left[i] += table[(f.noise.posL + i) & 0xFFFFu] * amount;
            raw.right[i] += table[(f.noise.posR + i) & 0xFFFFu] * amount;
        }
        TestBuffer expected = raw;
        TestBuffer reversed = raw;
        if (c.filtered) {
            // The filter states are copied so the fixture's own pair is still fresh when render
            // runs.
            VoiceFilter low = f.noise.noiseLowPassState;
            VoiceFilter high = f.noise.noiseHighPassState;
            processFilter(low, expected.view());
            processFilter(high, expected.view());
            VoiceFilter low2 = f.noise.noiseLowPassState;
            VoiceFilter high2 = f.noise.noiseHighPassState;
            processFilter(high2, reversed.view());
            processFilter(low2, reversed.view());
        }

        f.buffer.fill(0.0625f);
        ASSERT_TRUE(f.render(1.0f));
        EXPECT_EQ(std::memcmp(f.buffer.left.data(), expected.left.data(), kBlockFrames * sizeof(float)), 0) << c.width;
        EXPECT_EQ(std::memcmp(f.buffer.right.data(), expected.right.data(), kBlockFrames * sizeof(float)), 0) << c.width;
        if (c.filtered) {
            // Filtering must change the block, or matching the expected block would prove nothing.
            EXPECT_NE(std::memcmp(expected.left.data(), raw.left.data(), kBlockFrames * sizeof(float)), 0);
            EXPECT_NE(std::memcmp(expected.left.data(), reversed.left.data(), kBlockFrames * sizeof(float)), 0);
        }
    }
}

TEST(NoiseSource, FilterPairSwitchesOnBelowWidth099)
{
    struct Case {
        uint8_t storedWidth;
        bool on;
    };
    // Widths up to 99 switch the pair on; 100 and above leave it off.
    const Case cases[] = {{0, true}, {35, true}, {99, true}, {100, false}, {150, false}};
    for (const Case& c : cases) {
        std::array<float, kParameterCount> params{};
        params[Param::NoiseFilterCenter] = 0.5f;
        params[Param::NoiseFilterWidth] = parameterFromByte(c.storedWidth);
        NoiseVoiceState noise;
        std::memset(&noise, 0, sizeof noise);
        // Marker values in both states show whether setup overwrote them.
        noise.noiseHighPassState.b0 = 123.0f;
        noise.noiseLowPassState.k = 456.0f;
        setupNoiseFilters(noise, params.data(), kSampleRate);
        EXPECT_EQ(noise.noiseFilterOn, c.on) << int(c.storedWidth);
        if (c.on) {
            // The high-pass stage is set up as a non-ladder filter and the low-pass stage as a
            // ladder.
            EXPECT_FALSE(noise.noiseHighPassState.isLadder);
            EXPECT_TRUE(noise.noiseLowPassState.isLadder);
        } else {
            // A switched-off pair keeps whatever it held.
            EXPECT_EQ(noise.noiseHighPassState.b0, 123.0f);
            EXPECT_EQ(noise.noiseLowPassState.k, 456.0f);
        }
    }
}

TEST(NoiseSource, FilterPairIsAHighPassBelowAndALadderAboveTheBand)
{
    struct Case {
        float center, width;
        float highCutoff, lowCutoff;
    };
    // The high-pass cutoff is center minus width with a floor of 0, and the low-pass cutoff is
    // center plus width with a ceiling of 1. Width 0 with center 0 still switches the pair on,
    // because 0 is below the 0.99 width limit.
    const Case cases[] = {
        {0.5f, 0.2f, 0.5f - 0.2f, 0.5f + 0.2f},
        {0.2f, 0.4f, 0.0f, 0.2f + 0.4f},  // the high-pass bottoms out at 30 Hz
        {0.8f, 0.5f, 0.8f - 0.5f, 1.0f},  // the low-pass tops out at 20030 Hz
        {0.0f, 0.0f, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        std::array<float, kParameterCount> params{};
        params[Param::NoiseFilterCenter] = c.center;
        params[Param::NoiseFilterWidth] = c.width;
        NoiseVoiceState noise;
        std::memset(&noise, 0, sizeof noise);
        setupNoiseFilters(noise, params.data(), kSampleRate);
        ASSERT_TRUE(noise.noiseFilterOn);
        // Resonance 0.05 and no modulation: the same coefficients a voice stage would get.
        VoiceFilter high = filterFor(FilterKind::HighPass, c.highCutoff, 0.05f);
        VoiceFilter low = filterFor(FilterKind::LowPass, c.lowCutoff, 0.05f);
        // The pair's coefficients must equal those of a voice filter set up with the same kind,
        // cutoff and resonance, down to the bit.
        EXPECT_EQ(bitsOf(noise.noiseHighPassState.b0), bitsOf(high.b0)) << c.center << " " << c.width;
        EXPECT_EQ(bitsOf(noise.noiseHighPassState.b1), bitsOf(high.b1)) << c.center << " " << c.width;
        EXPECT_EQ(bitsOf(noise.noiseHighPassState.a1), bitsOf(high.a1)) << c.center << " " << c.width;
        EXPECT_EQ(bitsOf(noise.noiseHighPassState.a2), bitsOf(high.a2)) << c.center << " " << c.width;
        EXPECT_EQ(bitsOf(noise.noiseLowPassState.k), bitsOf(low.k)) << c.center << " " << c.width;
        EXPECT_EQ(bitsOf(noise.noiseLowPassState.p), bitsOf(low.p)) << c.center << " " << c.width;
        EXPECT_EQ(bitsOf(noise.noiseLowPassState.r), bitsOf(low.r)) << c.center << " " << c.width;
    }
}
