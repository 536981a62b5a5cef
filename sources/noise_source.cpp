// The noise source: a fixed table of white noise read at two positions per voice.
#include "sources/noise_source.h"

#include "core/constants.h"
#include "core/numeric.h"
#include "instrument/instrument.h"
#include "instrument/modulation.h"
#include "platform/platform.h"

namespace {

constexpr uint32_t kPositionMask = kNoiseTableSize - 1;

float table[kNoiseTableSize];
bool tableBuilt = false;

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

void buildNoiseTable()
{
    if (tableBuilt)
        return;
    resetGlobalSeed();
    for (uint32_t i = 0; i < kNoiseTableSize; ++i)
        table[i] = noiseTableEntry(globalRandom());
    tableBuilt = true;
}

const float* noiseTable()
{
    return table;
}

void startNoise(NoiseVoiceState& noise)
{
    uint32_t seed = tickCount();
    noise.posL = randomNext(seed) & 0x7fffu;
    noise.posR = randomNext(seed) & 0x7fffu;
    noise.noiseFilterOn = false;
    resetFilter(noise.noiseHighPassState);
    resetFilter(noise.noiseLowPassState);
}

bool renderNoise(NoiseVoiceState& noise, const ModState& mod, const Instrument& instrument, StereoBuffer voice, float gain)
{
    const float amount = modProduct(mod, ModTarget::NoiseVolume) * (instrument.params[Param::NoiseLevel] * gain);
    if (!(amount > 0.01f))
        return false;

    uint32_t posL = noise.posL & kPositionMask;
    uint32_t posR = noise.posR & kPositionMask;
    for (uint32_t i = 0; i < kBlockFrames; ++i) {
        voice.left[i] += table[posL] * amount;
        posL = (posL + 1) & kPositionMask;
        voice.right[i] += table[posR] * amount;
        posR = (posR + 1) & kPositionMask;
    }
    noise.posL = posL;
    noise.posR = posR;

    if (noise.noiseFilterOn) {
        processFilter(noise.noiseLowPassState, voice);
        processFilter(noise.noiseHighPassState, voice);
    }
    return true;
}
