// The process-wide tables, built together once and never released.
#include "core/shared_tables.h"

#include "core/numeric.h"
#include "platform/platform.h"

namespace {

constexpr float kTwoPi = 6.28318548f;

float noteFrequencies[kNoteCount];
float lfoRandomValues[kLfoRandomEntries];
float noise[kNoiseTableSize];
float randomPhases[kRandomPhaseCount];
bool built = false;

void buildNoteFrequencies()
{
    double frequency = 8.175798915636872;
    for (float& entry : noteFrequencies) {
        entry = static_cast<float>(frequency);
        frequency *= 1.059463094359;
    }
}

void buildLfoRandomValues()
{
    resetGlobalSeed();
    for (float& entry : lfoRandomValues)
        entry = static_cast<float>(globalRandom()) * 0x1p-31f;
}

void buildNoise()
{
    resetGlobalSeed();
    for (float& entry : noise)
        entry = noiseTableEntry(globalRandom());
}

void buildRandomPhases()
{
    uint32_t seed = tickCount();
    for (float& entry : randomPhases)
        entry = randomFloat(seed) * kTwoPi;
}

} // namespace

float noiseTableEntry(uint32_t draw)
{
    // k1 is the nearest integer to 32767/3 plus one; k2 is 1/32767 as a float. The draw is scaled
    // exactly and the whole expression kept wide, so the entry is rounded to a float once.
    constexpr double k1 = 10923.0;
    constexpr double k2 = static_cast<double>(3.05185094e-05f);
    const double x = static_cast<double>(draw) * 0x1p-31;
    return static_cast<float>((6.0 * k1 * x - 3.0 * (k1 - 1.0)) * k2);
}

void buildSharedTables()
{
    if (built)
        return;
    buildNoteFrequencies();
    buildLfoRandomValues();
    buildNoise();
    buildRandomPhases();
    built = true;
}

const float* noteFrequencyTable()
{
    return noteFrequencies;
}

const float* lfoRandomTable()
{
    return lfoRandomValues;
}

const float* noiseTable()
{
    return noise;
}

const float* randomPhaseTable()
{
    return randomPhases;
}
