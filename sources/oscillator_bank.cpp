// The wavetable oscillator bank: unison copies, sub-octave layers and the voice output stage.
#include "sources/oscillator_bank.h"

#include "core/constants.h"
#include "core/four_lanes.h"
#include "core/numeric.h"
#include "core/table_read.h"
#include "params/mod_state.h"
#include "params/parameters.h"
#include "sources/wave_shape.h"

#include "core/simd.h"

const float kOctaveTable[kOctaveCount] = {16.0f, 8.0f, 4.0f, 2.0f, 1.0f, 0.5f, 0.25f, 0.125f, 0.0625f};

namespace {

constexpr float kGainRampStep = 0.0026041667f; // 1/384 as a float
constexpr float kSilence = 0.01f;
constexpr int32_t kMaxCopies = 11;
constexpr int32_t kMaxLayers = 2;

int32_t clampInt(int32_t value, int32_t lo, int32_t hi)
{
    return value < lo ? lo : (value > hi ? hi : value);
}

} // namespace

float octaveMultiplier(float parameter)
{
    return kOctaveTable[clampInt(roundToEven(parameter * 8.0f), 0, kOctaveCount - 1)];
}

float stereoDetune(float modulatedParameter)
{
    return static_cast<float>(powerExact(modulatedParameter, 3.0) * static_cast<double>(0.0002f));
}

float fixedRate(float modulatedParameter)
{
    return static_cast<float>(powerExact(modulatedParameter, 2.0) * static_cast<double>(0.01f));
}

namespace {

// One side of the output stage, four frames at a time in the machine's lanes. The gain is
// start + i * step for each frame i (exact small whole numbers), as in the plain form.
void outputStageSide(float* samples, float drive, float start, float step)
{
    const FastQuad driveLanes = FastQuad::splat(drive);
    const FastQuad upper = FastQuad::splat(1.0f);
    const FastQuad lower = FastQuad::splat(-1.0f);
    const FastQuad starts = FastQuad::splat(start);
    const FastQuad steps = FastQuad::splat(step);
    const float offsets[4] = {0.0f, 1.0f, 2.0f, 3.0f};
    const FastQuad offset = FastQuad::load(offsets);
    for (uint32_t i = 0; i < kBlockFrames; i += 4) {
        const FastQuad index = FastQuad::splat(static_cast<float>(i)) + offset;
        // Constant first: a NaN sample passes through like the plain clamp instead of becoming 1.
        FastQuad x = FastQuad::min(upper, FastQuad::load(samples + i) * driveLanes);
        x = FastQuad::max(lower, x);
        (x * (starts + index * steps)).store(samples + i);
    }
}

} // namespace

void applyOutputStage(StereoBuffer voice, const OutputStage& stage)
{
    outputStageSide(voice.left, stage.drive, stage.startL, stage.stepL);
    outputStageSide(voice.right, stage.drive, stage.startR, stage.stepR);
}

void applyOutputStagePlain(StereoBuffer voice, const OutputStage& stage)
{
    for (uint32_t i = 0; i < kBlockFrames; ++i) {
        const float index = static_cast<float>(i);
        voice.left[i] = clampFloat(voice.left[i] * stage.drive, -1.0f, 1.0f) * (stage.startL + index * stage.stepL);
        voice.right[i] = clampFloat(voice.right[i] * stage.drive, -1.0f, 1.0f) * (stage.startR + index * stage.stepR);
    }
}

bool addOscillators(const float* params, OscVoiceState& state, WaveShape& shape, const ModState& mod,
                    StereoBuffer voice, float pitch, float gain, OutputStage& stage)
{
    float amp = params[Param::OscVolume] * gain;
    if (amp <= kSilence && state.gainL <= kSilence && state.gainR <= kSilence)
        return false;

    float fixedRateParam = params[Param::OscFixedRate];
    float driveParam = params[Param::OscDrive];
    float pan = params[Param::OscPan];
    float stereoDetuneParam = params[Param::OscStereoDetune];
    float unisonSpread = params[Param::OscUnisonSpread];
    const float octave = params[Param::OscOctave];
    // Parameters above 1 would ask for more copies or layers than the state holds entries for.
    const int32_t layers = clampInt(roundToEven(params[Param::OscLayerCount]) + 1, 1, kMaxLayers);
    const int32_t copies = clampInt(roundToEven(params[Param::OscUnisonCount] * 10.0f) + 1, 1, kMaxCopies);
    const bool fixed = fixedRateParam >= 0.00001f;

    amp *= modProduct(mod, ModTarget::Volume);
    stereoDetuneParam *= modProduct(mod, ModTarget::StereoDetune);
    driveParam *= modProduct(mod, ModTarget::Drive);
    pan *= modProduct(mod, ModTarget::OscPan);
    unisonSpread *= modProduct(mod, ModTarget::UnisonSpread);
    const float pitchMod = modProduct(mod, ModTarget::Pitch);
    fixedRateParam *= pitchMod;

    if (amp <= kSilence && state.gainL <= kSilence && state.gainR <= kSilence)
        return false;

    const float detune = stereoDetune(stereoDetuneParam);
    const double driveWide = driveParam;
    const float drive = static_cast<float>(driveWide * driveWide * driveWide * 32.0 + 1.0);
    const float rate = fixedRate(fixedRateParam);
    const float spread = static_cast<float>(powerExact(unisonSpread, 4.0) * static_cast<double>(0.0001f));
    const float base = octaveMultiplier(octave) * pitch;

    float incL = (base + detune) * pitchMod;
    float incR = (base - detune) * pitchMod;
    if (fixed) {
        incL = rate;
        incR = rate;
    }

    updateWaveShape(shape, params, true, mod);

    const float panL = pan > 0.5f ? 2.0f * (1.0f - pan) : 1.0f;
    const float panR = pan < 0.5f ? 2.0f * pan : 1.0f;
    const float targetL = panL * amp;
    const float targetR = panR * amp;
    stage.drive = drive;
    stage.stepL = (targetL - state.gainL) * kGainRampStep;
    stage.stepR = (targetR - state.gainR) * kGainRampStep;
    stage.startL = state.gainL;
    stage.startR = state.gainR;
    state.gainL = targetL;
    state.gainR = targetR;

    // Every entry is added in the same order as layer after layer, copy after copy; two entries at
    // a time, across a layer's end too, since a pair adds the first one's value before the second's.
    OscEntry* order[kMaxLayers * kMaxCopies];
    float gains[kMaxLayers * kMaxCopies];
    int32_t count = 0;
    for (int32_t o = 0; o < layers; ++o) {
        const float layerGain = 1.0f / static_cast<float>(o + 1);
        for (int32_t j = 0; j < copies; ++j) {
            OscEntry& entry = state.entries[3 * j + o];
            const float offset = static_cast<float>(j) * spread;
            entry.incL = incL + offset;
            entry.incR = incR - offset;
            order[count] = &entry;
            gains[count++] = layerGain;
        }
        incL = incL * (0.5f - detune);
        incR = incR * (0.5f + detune);
    }
    int32_t k = 0;
    for (; k + 1 < count; k += 2)
        renderOscEntryPair(*order[k], *order[k + 1], shape.table, voice, gains[k], gains[k + 1]);
    if (k < count)
        renderOscEntry(*order[k], shape.table, voice, gains[k]);
    return true;
}

void renderOscEntryPlain(OscEntry& entry, const float* table, StereoBuffer voice, float gain)
{
    const ScalarLanes gains = ScalarLanes::splat(gain);
    addTableFrames<ScalarLanes>(table, 256.0f, entry.phaseL, entry.phaseR, entry.incL, entry.incR, voice,
                                [gains](ScalarLanes value) { return value * gains; });
}

void renderOscEntry(OscEntry& entry, const float* table, StereoBuffer voice, float gain)
{
    const FastLanes gains = FastLanes::splat(gain);
    addTableFrames<FastLanes>(table, 256.0f, entry.phaseL, entry.phaseR, entry.incL, entry.incR, voice,
                              [gains](FastLanes value) { return value * gains; });
}

void renderOscEntryPair(OscEntry& first, OscEntry& second, const float* table, StereoBuffer voice, float gain)
{
    renderOscEntryPair(first, second, table, voice, gain, gain);
}

void renderOscEntryPair(OscEntry& first, OscEntry& second, const float* table, StereoBuffer voice, float firstGain,
                        float secondGain)
{
#if VELTRANE_SSE2
    // The four phases (first left, first right, second left, second right) run side by side with
    // the scalar arithmetic lane by lane; each output sample still adds the first entry's value
    // before the second's, as two entries rendered one after the other would.
    __m128 phase = _mm_setr_ps(first.phaseL, first.phaseR, second.phaseL, second.phaseR);
    const __m128 increment = _mm_setr_ps(first.incL, first.incR, second.incL, second.incR);
    const __m128 scale = _mm_set1_ps(256.0f);
    alignas(16) float lanes[4];
    alignas(16) int32_t index[4];
    phase = phasesInside(phase);
    float* left = voice.left;
    float* right = voice.right;
    for (uint32_t i = 0; i < kBlockFrames; ++i) {
        _mm_store_si128(reinterpret_cast<__m128i*>(index), _mm_cvtps_epi32(_mm_mul_ps(phase, scale)));
        left[i] = (left[i] + table[index[0]] * firstGain) + table[index[2]] * secondGain;
        right[i] = (right[i] + table[index[1]] * firstGain) + table[index[3]] * secondGain;
        phase = advancePhases(phase, increment);
    }
    _mm_store_ps(lanes, phase);
    first.phaseL = lanes[0];
    first.phaseR = lanes[1];
    second.phaseL = lanes[2];
    second.phaseR = lanes[3];
#else
    renderOscEntryPlain(first, table, voice, firstGain);
    renderOscEntryPlain(second, table, voice, secondGain);
#endif
}
