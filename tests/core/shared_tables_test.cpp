// The process-wide tables: how each is computed, and that each is built once and then kept.
#include "core/shared_tables.h"

#include <cstdint>
#include <gtest/gtest.h>

#include "core/numeric.h"
#include "platform/platform.h"

namespace {

uint32_t parkMiller(uint32_t seed)
{
    return static_cast<uint32_t>((static_cast<uint64_t>(seed) * 16807u) % 2147483647u);
}

} // namespace

TEST(SharedTables, NoteFrequenciesFollowTheRunningProduct)
{
    buildSharedTables();
    const float* table = noteFrequencyTable();
    EXPECT_EQ(table[0], static_cast<float>(8.175798915636872));
    EXPECT_EQ(table[69], 440.0f);
    double product = 8.175798915636872;
    for (int i = 0; i < 128; ++i) {
        EXPECT_EQ(table[i], static_cast<float>(product)) << "note " << i;
        product *= 1.059463094359;
    }
}

TEST(SharedTables, LfoRandomValuesComeFromSeedTwo)
{
    buildSharedTables();
    const float* table = lfoRandomTable();
    EXPECT_EQ(table[0], static_cast<float>(2u * 16807u) * 0x1p-31f);
    uint32_t seed = 2;
    for (int i = 0; i < 256; ++i) {
        const float expected = static_cast<float>(randomNext(seed)) * 0x1p-31f;
        EXPECT_EQ(table[i], expected) << "entry " << i;
        EXPECT_GE(table[i], 0.0f);
        EXPECT_LT(table[i], 1.0f);
    }
    // A later build finds the table built and leaves it alone, whatever the shared seed did.
    globalRandom();
    buildSharedTables();
    seed = 2;
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(table[i], static_cast<float>(randomNext(seed)) * 0x1p-31f);
}

TEST(SharedTables, NoiseFollowsTheGeneratorFromSeedTwo)
{
    buildSharedTables();
    const float* table = noiseTable();
    uint32_t seed = 2;
    double sum = 0.0;
    for (uint32_t i = 0; i < kNoiseTableSize; ++i) {
        seed = parkMiller(seed);
        const double x = static_cast<double>(seed) / 2147483648.0;
        const float expected = static_cast<float>((6.0 * 10923.0 * x - 3.0 * 10922.0) * double(3.05185094e-05f));
        ASSERT_EQ(table[i], expected) << "entry " << i;
        ASSERT_GT(table[i], -1.0f);
        ASSERT_LE(table[i], 32772.0f / 32767.0f); // x below 1 keeps it under 32772/32767
        sum += table[i];
    }
    // The first draw from seed 2 is 33614, just above 0, so entry 0 lies just above -1.
    EXPECT_NEAR(table[0], (65538.0 * 33614.0 / 2147483648.0 - 32766.0) / 32767.0, 1e-6);
    EXPECT_NEAR(sum / kNoiseTableSize, 3.0 / 32767.0, 0.01);

    // A second build request changes nothing, even after the shared source moved on.
    const float first = table[0];
    globalRandom();
    buildSharedTables();
    EXPECT_EQ(noiseTable()[0], first);
}

TEST(SharedTables, RandomPhasesComeFromTheTickOnce)
{
    buildSharedTables();
    const float* phases = randomPhaseTable();
    const float first = phases[0];
    // A draw near the top of the generator's range gives a float of exactly 1, so a phase may be 2π
    // itself (the same angle as 0); which draws come depends on the tick of this run.
    for (uint32_t i = 0; i < kRandomPhaseCount; ++i) {
        ASSERT_GE(phases[i], 0.0f);
        ASSERT_LE(phases[i], 6.28318548f);
    }
    pinTickCount(777);
    buildSharedTables();
    unpinTickCount();
    EXPECT_EQ(randomPhaseTable()[0], first);
    EXPECT_NE(phases[0], phases[1]);
}
