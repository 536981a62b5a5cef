// The noise source: a fixed table of white noise read at two positions per voice.
#include "sources/noise_source.h"

#include "core/constants.h"
#include "core/four_lanes.h"
#include "core/numeric.h"
#include "core/shared_tables.h"
#include "params/mod_state.h"
#include "params/parameters.h"
#include "platform/platform.h"

namespace {

constexpr uint32_t kPositionMask = kNoiseTableSize - 1;
// The noise band's filters always resonate this little.
constexpr float kNoiseBandResonance = 0.05f;

} // namespace

void startNoise(NoiseVoiceState& noise)
{
    uint32_t seed = tickCount();
    noise.posL = randomNext(seed) & 0x7fffu;
    noise.posR = randomNext(seed) & 0x7fffu;
    noise.noiseFilterOn = false;
    resetFilter(noise.noiseHighPassState);
    resetFilter(noise.noiseLowPassState);
}

void setupNoiseFilters(NoiseVoiceState& noise, const float* params, uint32_t sampleRate)
{
    // A stored 99 loads as 0.98999995 and still switches the pair on.
    noise.noiseFilterOn = params[Param::NoiseFilterWidth] < 0.99f;
    if (!noise.noiseFilterOn)
        return;
    const float centre = params[Param::NoiseFilterCenter];
    const float width = params[Param::NoiseFilterWidth];
    setupFilter(noise.noiseHighPassState, FilterKind::HighPass, centre - width, kNoiseBandResonance, sampleRate);
    setupFilter(noise.noiseLowPassState, FilterKind::LowPass, centre + width, kNoiseBandResonance, sampleRate);
}

namespace {

// One side: the table read on from the position, wrapping at its end. The frames before each wrap
// go four at a time in the machine's lanes (each lane the plain form's operations), the rest alone.
void addNoiseSide(float* samples, uint32_t& position, float amount)
{
    const float* table = noiseTable();
    uint32_t pos = position & kPositionMask;
    const FastQuad gain = FastQuad::splat(amount);
    for (uint32_t i = 0; i < kBlockFrames;) {
        const uint32_t run = minUnsigned(kBlockFrames - i, kNoiseTableSize - pos);
        uint32_t k = 0;
        for (; k + 4 <= run; k += 4)
            (FastQuad::load(samples + i + k) + FastQuad::load(table + pos + k) * gain).store(samples + i + k);
        for (; k < run; ++k)
            samples[i + k] += table[pos + k] * amount;
        i += run;
        pos = (pos + run) & kPositionMask;
    }
    position = pos;
}

} // namespace

void addNoiseFrames(NoiseVoiceState& noise, StereoBuffer voice, float amount)
{
    addNoiseSide(voice.left, noise.posL, amount);
    addNoiseSide(voice.right, noise.posR, amount);
}

void addNoiseFramesPlain(NoiseVoiceState& noise, StereoBuffer voice, float amount)
{
    const float* table = noiseTable();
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
}

bool addNoise(NoiseVoiceState& noise, const ModState& mod, const float* params, StereoBuffer voice, float gain)
{
    const float amount = modProduct(mod, ModTarget::NoiseVolume) * (params[Param::NoiseLevel] * gain);
    if (!(amount > 0.01f))
        return false;
    addNoiseFrames(noise, voice, amount);
    return true;
}

bool renderNoise(NoiseVoiceState& noise, const ModState& mod, const float* params, StereoBuffer voice, float gain)
{
    if (!addNoise(noise, mod, params, voice, gain))
        return false;
    if (noise.noiseFilterOn) {
        processFilter(noise.noiseLowPassState, voice);
        processFilter(noise.noiseHighPassState, voice);
    }
    return true;
}
