// The spectral pad generator: a 65536-sample table from a smeared harmonic spectrum.
#include "sources/pad_generator.h"

#include <cmath>
#include <cstring>

#include "core/compact_render.h"
#include "core/constants.h"
#include "core/math_functions.h"
#include "core/numeric.h"
#include "core/shared_tables.h"
#include "core/table_read.h"
#include "params/mod_state.h"
#include "params/parameters.h"
#include "platform/platform.h"
#include "sources/oscillator_bank.h"

#include "core/simd.h"

namespace {

constexpr uint32_t kPadBins = kPadPeriod;
constexpr float kBinWidth = 0x1p-17f; // bin j stands for j * fs / 131072
constexpr float kInvSqrt2Scale = 1.41419995f;
constexpr float kPeakFloor = 0.00001f;
constexpr float kReadRate = 0.00384615385f; // 1/260 as a float
constexpr uint32_t kPadBaseNote = 29;
constexpr double kHalfPi = 1.57079632679489661923;
constexpr int32_t kTwoBands = static_cast<int32_t>(PadProfile::TwoBands);
constexpr int32_t kWide = static_cast<int32_t>(PadProfile::Wide);
constexpr int32_t kGaussian = static_cast<int32_t>(PadProfile::Gaussian);

// Scratch whose every cell is written before it is read: filling it first would only cost time.
float* allocateUnfilled(uint32_t count)
{
    return static_cast<float*>(heapAlloc(count * static_cast<uint32_t>(sizeof(float))));
}

float* allocateFloats(uint32_t count)
{
    float* block = allocateUnfilled(count);
    if (block != nullptr)
        zeroFill(block, count * static_cast<uint32_t>(sizeof(float)));
    return block;
}

// The Gaussian profile at distance a from the centre of a band of half-width b: e^(-c^2)/b for
// c = a/b while c^2 <= 14.71280603, else 0. The flat profiles are 1/b where lo <= a/b <= hi.
inline float gaussianValue(float a, float b)
{
    const float c = a / b;
    const float square = c * c;
    return square <= 14.71280603f ? exponential(-square) / b : 0.0f;
}

double clampDouble(double position)
{
    return position < -1.0e15 ? -1.0e15 : (position > 1.0e15 ? 1.0e15 : position);
}

struct BinRange {
    int64_t first;
    int64_t last;
};

// The bins whose distance from the centre lies between lo and hi half-widths, taken a little
// wide: the limits are widened by a ten-thousandth and two more bins are added on each side,
// which covers every rounding of a and of a / b.
BinRange binsBetween(PadBand band, double lo, double hi)
{
    const double centre = static_cast<double>(band.centre) * 131072.0;
    const double width = static_cast<double>(band.halfWidth) * 131072.0;
    const double low = lo < 0.0 ? lo * 1.0002 : lo * 0.9998;
    const double high = hi < 0.0 ? hi * 0.9998 : hi * 1.0002;
    BinRange range{static_cast<int64_t>(floorOf(clampDouble(centre + low * width - 2.0))),
                   static_cast<int64_t>(ceilingOf(clampDouble(centre + high * width + 2.0)))};
    if (range.first < 0)
        range.first = 0;
    if (range.last > static_cast<int64_t>(kPadBins) - 1)
        range.last = static_cast<int64_t>(kPadBins) - 1;
    return range;
}

void addGaussian(float* magnitude, PadBand band, float amplitude)
{
    const BinRange range = binsBetween(band, -3.83573, 3.83573); // sqrt(14.71280603)
    for (int64_t j = range.first; j <= range.last; ++j) {
        const float a = static_cast<float>(j) * kBinWidth - band.centre;
        magnitude[j] += gaussianValue(a, band.halfWidth) * amplitude;
    }
}

// A flat profile adds the same 1/b times the amplitude to every bin where lo <= a/b <= hi. Both a
// and a/b grow with the bin, so those bins are one run: only its ends need the exact test.
void addFlat(float* magnitude, PadBand band, float amplitude, float lo, float hi)
{
    BinRange range = binsBetween(band, lo, hi);
    auto within = [&](int64_t j) {
        const float c = (static_cast<float>(j) * kBinWidth - band.centre) / band.halfWidth;
        return lo <= c && c <= hi;
    };
    while (range.first <= range.last && !within(range.first))
        ++range.first;
    while (range.last >= range.first && !within(range.last))
        --range.last;
    const float value = (1.0f / band.halfWidth) * amplitude;
    for (int64_t j = range.first; j <= range.last; ++j)
        magnitude[j] += value;
}

void butterflyPassPlain(float* z, uint32_t size, uint32_t half, const float* twiddles)
{
    for (uint32_t start = 0; start < size; start += 2 * half) {
        for (uint32_t q = 0; q < half; ++q) {
            float* top = z + 2 * (start + q);
            float* bottom = z + 2 * (start + q + half);
            const float wr = twiddles[2 * q];
            const float wi = twiddles[2 * q + 1];
            const float tr = wr * bottom[0] - wi * bottom[1];
            const float ti = wr * bottom[1] + wi * bottom[0];
            bottom[0] = top[0] - tr;
            bottom[1] = top[1] - ti;
            top[0] = top[0] + tr;
            top[1] = top[1] + ti;
        }
    }
}

void butterflyPass(float* z, uint32_t size, uint32_t half, const float* twiddles)
{
#if VELTRANE_SSE2
    if (kCompactRender || half < 2) {
        butterflyPassPlain(z, size, half, twiddles);
        return;
    }
    // Two butterflies per register. The products are formed as in the scalar form and the sign
    // flip before the add is exact, so wr*br - wi*bi and wr*bi + wi*br keep their bits.
    const __m128 flip = _mm_setr_ps(-1.0f, 1.0f, -1.0f, 1.0f);
    for (uint32_t start = 0; start < size; start += 2 * half) {
        float* top = z + 2 * start;
        float* bottom = z + 2 * (start + half);
        for (uint32_t q = 0; q < half; q += 2) {
            const __m128 w = _mm_loadu_ps(twiddles + 2 * q);
            const __m128 wr = _mm_shuffle_ps(w, w, _MM_SHUFFLE(2, 2, 0, 0));
            const __m128 wi = _mm_shuffle_ps(w, w, _MM_SHUFFLE(3, 3, 1, 1));
            const __m128 b = _mm_loadu_ps(bottom + 2 * q);
            const __m128 swapped = _mm_shuffle_ps(b, b, _MM_SHUFFLE(2, 3, 0, 1));
            const __m128 t = _mm_add_ps(_mm_mul_ps(wr, b), _mm_mul_ps(_mm_mul_ps(wi, swapped), flip));
            const __m128 a = _mm_loadu_ps(top + 2 * q);
            _mm_storeu_ps(bottom + 2 * q, _mm_sub_ps(a, t));
            _mm_storeu_ps(top + 2 * q, _mm_add_ps(a, t));
        }
    }
#else
    butterflyPassPlain(z, size, half, twiddles);
#endif
}

uint32_t reverseBits(uint32_t value, uint32_t bits)
{
    value = ((value >> 1) & 0x55555555u) | ((value & 0x55555555u) << 1);
    value = ((value >> 2) & 0x33333333u) | ((value & 0x33333333u) << 2);
    value = ((value >> 4) & 0x0F0F0F0Fu) | ((value & 0x0F0F0F0Fu) << 4);
    value = ((value >> 8) & 0x00FF00FFu) | ((value & 0x00FF00FFu) << 8);
    value = (value >> 16) | (value << 16);
    return value >> (32 - bits);
}

} // namespace

void PadState::construct()
{
    table = nullptr;
    buildTable = nullptr;
    bandwidth = -1.0f;
    harmonicDecay = -1.0f;
    harmonicLimit = -1.0f;
    bandwidthGrowth = -1.0f;
    profile = 0;
    sampleRate = 0;
    dirty = false;
}

void PadState::destroy()
{
    if (table != nullptr)
        heapFree(table);
    if (buildTable != nullptr)
        heapFree(buildTable);
    table = nullptr;
    buildTable = nullptr;
}

bool updatePad(PadState& pad, const float* params, uint32_t sampleRate)
{
    if (params[Param::PadLevel] <= 0.0f)
        return true;
    notePadSettings(pad, params[Param::PadBandwidth], params[Param::PadBandwidthGrowth] * params[Param::PadBandwidthGrowth],
                    params[Param::PadHarmonicDecay], params[Param::PadHarmonicCount] * 0.25f,
                    roundToEven(params[Param::PadProfile] * 3.0f), sampleRate);
    return rebuildPad(pad);
}

void notePadSettings(PadState& pad, float bandwidth, float growth, float decay, float limit, int32_t profile,
                     uint32_t sampleRate)
{
    if (pad.table != nullptr && bandwidth == pad.bandwidth && growth == pad.bandwidthGrowth &&
        limit == pad.harmonicLimit && decay == pad.harmonicDecay && profile == pad.profile)
        return;
    pad.bandwidth = bandwidth;
    pad.bandwidthGrowth = growth;
    pad.harmonicDecay = decay;
    pad.harmonicLimit = limit;
    pad.profile = profile;
    pad.sampleRate = sampleRate;
    if (pad.table == nullptr)
        pad.table = allocateFloats(kPadTableSize);
    pad.dirty = true;
}

float padBaseFrequency()
{
    return noteFrequencyTable()[kPadBaseNote];
}

uint32_t padHarmonicCount(float harmonicLimit, uint32_t sampleRate, float f0)
{
    // Both counts are held to a sane range first: f0 of 0 would make the second one infinite.
    const float byLimit = clampFloat(harmonicLimit * 255.0f, 0.0f, 1.0e6f);
    const float byRate = clampFloat(static_cast<float>(sampleRate) / f0, 0.0f, 1.0e6f);
    const int32_t limitCount = roundToEven(byLimit);
    const int32_t rateCount = roundToEven(byRate);
    const int32_t smaller = limitCount < rateCount ? limitCount : rateCount;
    return static_cast<uint32_t>(smaller < 0 ? 0 : smaller) + 16;
}

void padAmplitudes(float* amplitudes, uint32_t harmonicCount, float harmonicDecay)
{
    if (harmonicCount == 0)
        return;
    amplitudes[0] = 0.0f;
    for (uint32_t i = 1; i < harmonicCount; ++i) {
        const float numerator = (i & 1u) != 0 ? 1.0f : 2.0f;
        const float amplitude = numerator / ((1.0f - harmonicDecay) * static_cast<float>(i) + 1.0f);
        // A decay above 1 can make a denominator exactly 0; that harmonic is left out.
        amplitudes[i] = std::isfinite(amplitude) ? amplitude : 0.0f;
    }
}

PadBand padHarmonicBand(const PadState& pad, float f0, uint32_t harmonic)
{
    const float fs = static_cast<float>(pad.sampleRate);
    const float inv = 1.0f / fs;
    const double octaves = static_cast<double>(pad.bandwidth * 256.0f * 0.000833333354f);
    const float bandwidthHz = static_cast<float>((powerExact(2.0, octaves) - 1.0) * static_cast<double>(f0));
    const float exponent = pad.bandwidthGrowth * 19.0f + 1.0f;
    PadBand band;
    band.halfWidth = static_cast<float>(powerExact(static_cast<double>(static_cast<float>(harmonic)), exponent) *
                                        static_cast<double>(bandwidthHz) * static_cast<double>(inv * 0.5f));
    band.centre = static_cast<float>(harmonic) * f0 * inv;
    return band;
}

void addHarmonic(float* magnitude, int32_t profile, PadBand band, float amplitude)
{
    // A zero or vanishing width (bandwidth 0) would divide by zero in the profile: such a band is
    // silent, and so is one so wide that its level 1/b is 0.
    const float level = 1.0f / band.halfWidth;
    if (!(band.halfWidth > 0.0f) || !std::isfinite(level) || level == 0.0f)
        return;
    // Outside its limits a profile is exactly 0, and adding 0 changes no bin, so only the bins
    // within reach are evaluated; the sum is the same bit for bit.
    switch (profile) {
    case kTwoBands:
        addFlat(magnitude, band, amplitude, -0.5f, -0.4f);
        addFlat(magnitude, band, amplitude, 0.4f, 0.5f);
        break;
    case kWide:
        addFlat(magnitude, band, amplitude, -5.0f, 5.0f);
        break;
    case kGaussian:
        addGaussian(magnitude, band, amplitude);
        break;
    default:
        addFlat(magnitude, band, amplitude, -0.1f, 0.1f);
        break;
    }
}

void padSpectrum(float* magnitude, const PadState& pad, float f0, const float* amplitudes, uint32_t harmonicCount)
{
    for (uint32_t i = 1; i < harmonicCount; ++i)
        addHarmonic(magnitude, pad.profile, padHarmonicBand(pad, f0, i), amplitudes[i]);
}

void inverseFftSized(float* z, uint32_t log2Size, float* twiddles)
{
    const uint32_t size = 1u << log2Size;
    for (uint32_t k = 1; k + 1 < size; ++k) {
        const uint32_t r = reverseBits(k, log2Size);
        if (k < r) {
            const float re = z[2 * k];
            const float im = z[2 * k + 1];
            z[2 * k] = z[2 * r];
            z[2 * k + 1] = z[2 * r + 1];
            z[2 * r] = re;
            z[2 * r + 1] = im;
        }
    }
    for (uint32_t half = 1; half < size; half <<= 1) {
        // The twiddle advances by recurrence, offset after offset; it is collected first so that
        // the butterflies can run in memory order with exactly the same factors.
        const double angle = 3.14159265358979323846 / static_cast<double>(half);
        const float stepR = static_cast<float>(cosine(angle));
        const float stepI = static_cast<float>(sine(angle));
        float wr = 1.0f;
        float wi = 0.0f;
        for (uint32_t q = 0; q < half; ++q) {
            twiddles[2 * q] = wr;
            twiddles[2 * q + 1] = wi;
            const float nextR = wr * stepR - wi * stepI;
            const float nextI = wr * stepI + wi * stepR;
            wr = nextR;
            wi = nextI;
        }
        butterflyPass(z, size, half, twiddles);
    }
}

bool inverseFft(float* z)
{
    float* twiddles = allocateUnfilled(kPadBins);
    if (twiddles == nullptr)
        return false;
    inverseFftSized(z, 16, twiddles);
    heapFree(twiddles);
    return true;
}

bool spectrumToTable(const float* magnitude, const float* phase, float* out)
{
    float* z = allocateUnfilled(2 * kPadBins);
    if (z == nullptr)
        return false;
    for (uint32_t j = 0; j < kPadBins; ++j) {
        const double angle = phase[j];
        if (magnitude[j] == 0.0f && angle > 0.0 && angle <= 7.0) {
            // Most bins of a pad are empty. cos and sin times +0 only keep their signs, and on
            // (0, 7] those follow from the quadrant: no float lies between a quadrant boundary
            // and its double, so the comparisons decide exactly as the functions would. The phases
            // are random, so the signs are set without branches.
            const uint32_t cosineBelow = static_cast<uint32_t>(angle > kHalfPi) & static_cast<uint32_t>(angle < 3.0 * kHalfPi);
            const uint32_t sineBelow = static_cast<uint32_t>(angle > 2.0 * kHalfPi) & static_cast<uint32_t>(angle < 4.0 * kHalfPi);
            const uint32_t cosineBits = cosineBelow << 31;
            const uint32_t sineBits = sineBelow << 31;
            std::memcpy(&z[2 * j], &cosineBits, sizeof(float));
            std::memcpy(&z[2 * j + 1], &sineBits, sizeof(float));
            continue;
        }
        z[2 * j] = static_cast<float>(cosine(angle)) * magnitude[j];
        z[2 * j + 1] = static_cast<float>(sine(angle)) * magnitude[j];
    }
    const bool done = inverseFft(z);
    if (done) {
        for (uint32_t n = 0; n < kPadBins; ++n)
            out[n] = z[2 * n];
    }
    heapFree(z);
    return done;
}

bool synthesizePad(PadState& pad, const float* amplitudes, uint32_t harmonicCount, float f0)
{
    float* magnitude = allocateFloats(kPadBins);
    if (magnitude == nullptr)
        return false;
    padSpectrum(magnitude, pad, f0, amplitudes, harmonicCount);
    // The phases are the shared random ones, read in place.
    const bool done = spectrumToTable(magnitude, randomPhaseTable(), pad.buildTable);
    heapFree(magnitude);
    if (!done)
        return false;
    float peak = 0.0f;
    for (uint32_t n = 0; n < kPadBins; ++n) {
        const float size = absoluteOf(pad.buildTable[n]);
        if (size > peak)
            peak = size;
    }
    if (peak < kPeakFloor)
        peak = kPeakFloor;
    const float scale = 1.0f / (peak * kInvSqrt2Scale);
    for (uint32_t n = 0; n < kPadTableSize; ++n)
        pad.buildTable[n] *= scale;
    return true;
}

bool rebuildPad(PadState& pad)
{
    return rebuildPadAt(pad, padBaseFrequency());
}

bool rebuildPadAt(PadState& pad, float f0)
{
    if (!pad.dirty)
        return pad.table != nullptr;
    pad.dirty = false;
    if (pad.table == nullptr)
        return false;
    if (pad.buildTable == nullptr) {
        pad.buildTable = allocateFloats(kPadTableSize);
        if (pad.buildTable == nullptr)
            return false;
    }
    const uint32_t harmonicCount = padHarmonicCount(pad.harmonicLimit, pad.sampleRate, f0);
    float* amplitudes = allocateFloats(harmonicCount);
    if (amplitudes == nullptr)
        return false;
    padAmplitudes(amplitudes, harmonicCount, pad.harmonicDecay);
    // The phases come from the shared table; a rebuild before any instrument exists builds it here.
    buildSharedTables();
    const bool done = synthesizePad(pad, amplitudes, harmonicCount, f0);
    heapFree(amplitudes);
    // A build that could not get its scratch memory leaves the previous table in place.
    if (done)
        copyBytes(pad.table, pad.buildTable, kPadTableSize * static_cast<uint32_t>(sizeof(float)));
    return done;
}

bool renderPad(const float* params, PadVoiceState& voice, const PadState& pad, const ModState& mod,
               StereoBuffer buffer, float pitch)
{
    if (params[Param::PadLevel] <= 0.0f || pad.table == nullptr)
        return false;
    const bool fixed = params[Param::OscFixedRate] >= 0.00001f;

    const float level = params[Param::PadLevel] * modProduct(mod, ModTarget::Volume);
    const float stereoDetuneParam = params[Param::OscStereoDetune] * modProduct(mod, ModTarget::StereoDetune);
    const float driveParam = params[Param::PadDrive] * modProduct(mod, ModTarget::Drive);
    const float fixedRateParam = params[Param::OscFixedRate] * modProduct(mod, ModTarget::Pitch);
    if (level < 0.01f)
        return false;

    const float detune = stereoDetune(stereoDetuneParam);
    const float drive = driveParam * 32.0f + 1.0f;
    const float rate = fixedRate(fixedRateParam);
    const float base = octaveMultiplier(params[Param::PadOctave]) * pitch;

    float incL = fixed ? rate : base + detune;
    float incR = fixed ? rate : base - detune;
    // The table holds about 129.7 periods of the fundamental, hence the slow read.
    incL *= kReadRate;
    incR *= kReadRate;
    voice.incL = incL;
    voice.incR = incR;

    addPadFrames(pad.table, voice, buffer, drive, level);
    return true;
}

namespace {

template <typename Lanes>
void addPadFramesWith(const float* table, PadVoiceState& voice, StereoBuffer buffer, float drive, float level)
{
    const Lanes driveLanes = Lanes::splat(drive);
    const Lanes levelLanes = Lanes::splat(level);
    addTableFrames<Lanes>(table, 65536.0f, voice.phaseL, voice.phaseR, voice.incL, voice.incR, buffer,
                          [=](Lanes value) { return clampUnit(value * driveLanes) * levelLanes; });
}

} // namespace

void addPadFramesPlain(const float* table, PadVoiceState& voice, StereoBuffer buffer, float drive, float level)
{
    addPadFramesWith<ScalarLanes>(table, voice, buffer, drive, level);
}

void addPadFrames(const float* table, PadVoiceState& voice, StereoBuffer buffer, float drive, float level)
{
    if constexpr (kCompactRender)
        return addPadFramesPlain(table, voice, buffer, drive, level);
    addPadFramesWith<FastLanes>(table, voice, buffer, drive, level);
}
