// The pad generator: settings, harmonic series, profiles, the fast spectrum, the transform, the render.
#include "sources/pad_generator.h"

#include <cmath>
#include <complex>
#include <cstring>
#include <memory>
#include <vector>
#include <gtest/gtest.h>

#include "core/numeric.h"
#include "platform/platform.h"
#include "plain_pad_reference.h"
#include "source_fixtures.h"
#include "sources/oscillator_bank.h"

namespace {

// Note 29 of the note table: 8.1758 Hz times the semitone ratio 29 times, kept in double.
float baseFrequency()
{
    // The frequency is multiplied in double and cast once at the end, so only one float rounding
    // enters the result; every test that needs f0 calls this, so they all agree on the same float.
    double f = 8.175798915636872;
    for (int n = 1; n <= 29; ++n)
        f *= 1.059463094359;
    return static_cast<float>(f);
}

// Settings as parameter bytes; padFor turns them into pad values through stored() exactly as
// PadFixture::build does with stored parameters.
struct PadSettings {
    int profile;
    int bandwidth;
    int growth;
    int decay;
    int count;
};

// Notes the settings in a fresh pad without building its table, at a fixed 44100 sample rate; the
// caller owns the result and must call destroy, as each loop below does.
PadState padFor(const PadSettings& s)
{
    PadState pad;
    pad.construct();
    // Growth is squared before it is noted; the same squaring appears in build and in the
    // bandwidthGrowth expectation of the rebuild test.
    const float growth = stored(s.growth) * stored(s.growth);
    // The count byte is scaled by 0.25 into a harmonic limit, and the profile byte times 3 rounded
    // to even picks the profile index: byte 100 gives profile 3, as the rebuild test checks.
    notePadSettings(pad, stored(s.bandwidth), growth, stored(s.decay), stored(s.count) * 0.25f,
                    roundToEven(stored(s.profile) * 3.0f), 44100);
    return pad;
}

// Sizes the array with padHarmonicCount and fills it with padAmplitudes, the same two steps
// plainPadTable takes, so the fast and plain spectra weigh identical amplitude arrays.
std::vector<float> amplitudesFor(const PadState& pad, float f0)
{
    std::vector<float> a(padHarmonicCount(pad.harmonicLimit, pad.sampleRate, f0));
    padAmplitudes(a.data(), static_cast<uint32_t>(a.size()), pad.harmonicDecay);
    return a;
}

// One pad voice with its parameters, modulation and output buffer; the destructor frees the pad's
// table, so fixture tests never call destroy themselves.
struct PadFixture {
    std::array<float, kParameterCount> params{};
    PadState pad{};
    PadVoiceState voice{};
    ModState mod = neutralModulation();
    TestBuffer buffer;

    // The constructor sets level 1, octave, profile, bandwidth, harmonic decay and harmonic count
    // as stored bytes; every other parameter stays 0, so drive, growth, fixed rate and detune
    // start off.
    PadFixture()
    {
        float* p = params.data();
        p[Param::PadLevel] = 1.0f;
        p[Param::PadOctave] = stored(50);
        p[Param::PadProfile] = stored(100);
        p[Param::PadBandwidth] = stored(50);
        p[Param::PadHarmonicDecay] = stored(50);
        p[Param::PadHarmonicCount] = stored(10);
    }
    ~PadFixture() { pad.destroy(); }

    void build()
    {
        const float* p = params.data();
        notePadSettings(pad, p[Param::PadBandwidth], p[Param::PadBandwidthGrowth] * p[Param::PadBandwidthGrowth],
                        p[Param::PadHarmonicDecay], p[Param::PadHarmonicCount] * 0.25f,
                        roundToEven(p[Param::PadProfile] * 3.0f), 44100);
        // The table is built here at the note-29 frequency, so build must run before render or any
        // read of pad.table.
        rebuildPadAt(pad, baseFrequency());
    }

    // Returns what renderPad reports; a false return leaves the buffer as it was, which the level
    // tests check against a pre-filled value.
    bool render(float pitch)
    {
        return renderPad(params.data(), voice, pad, mod, buffer.view(), pitch);
    }
};

} // namespace

TEST(PadGenerator, HarmonicCountFromTheLimit)
{
    struct Case {
        int byte;
        uint32_t count;
    };
    // 10 gives 6.375, which rounds to 6; 82 gives 52.275, which rounds to 52.
    const Case cases[] = {{0, 16}, {10, 22}, {82, 68}, {100, 80}, {255, 179}};
    const float f0 = baseFrequency();
    for (const Case& c : cases)
        EXPECT_EQ(padHarmonicCount(stored(c.byte) * 0.25f, 44100, f0), c.count) << "byte " << c.byte;
    // The sample rate caps the series at 1010 + 16, just below the base frequency's 1010.2 multiples.
    EXPECT_EQ(padHarmonicCount(10.0f, 44100, f0), 1026u);
    // A base frequency of 0 leaves only the limit.
    EXPECT_EQ(padHarmonicCount(stored(10) * 0.25f, 44100, 0.0f), 22u);
}

// Every row fits a numerator of 1 for odd and 2 for even harmonics over i + 1 - i * decay; entry 0
// is always 0, which is why the plain spectrum loop starts at harmonic 1.
TEST(PadGenerator, HarmonicAmplitudes)
{
    struct Case {
        float decay;
        float expected[6];
    };
    const Case cases[] = {
        {1.0f, {0.0f, 1.0f, 2.0f, 1.0f, 2.0f, 1.0f}},
        {0.0f, {0.0f, 0.5f, 2.0f / 3.0f, 0.25f, 2.0f / 5.0f, 1.0f / 6.0f}},
        // A decay of 1.5 zeroes the denominator of harmonic 2; that harmonic is left out.
        {1.5f, {0.0f, 2.0f, 0.0f, -2.0f, 2.0f / -1.0f, 1.0f / -1.5f}},
    };
    for (const Case& c : cases) {
        float a[6];
        padAmplitudes(a, 6, c.decay);
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(a[i], c.expected[i]) << "decay " << c.decay << " harmonic " << i;
    }
}

// Each case passes a = c * b with b, so the function sees c again as a / b; the cases sit on and
// just past each inclusive edge, for example narrow at 0.1 gives 1 and at 0.1001 gives 0.
TEST(PadGenerator, ProfileShapesAndInclusiveLimits)
{
    struct Case {
        int profile;
        float c;
        float b;
        float expected;
    };
    // The expected value repeats the cutoff comparison on the same float square, so the case holds
    // whichever side of the cutoff the rounded square lands on.
    const float gaussianEdge = std::sqrt(14.71280603f);
    const Case cases[] = {
        {0, 0.0f, 1.0f, 1.0f},     {0, 0.1f, 1.0f, 1.0f},       {0, -0.1f, 1.0f, 1.0f},
        {0, 0.1001f, 1.0f, 0.0f},  {0, 0.05f, 2.0f, 0.5f},      {7, 0.05f, 1.0f, 1.0f}, // unknown acts as narrow
        {-1, 0.3f, 1.0f, 0.0f},    {1, 0.0f, 1.0f, 0.0f},       {1, 0.4f, 1.0f, 1.0f},
        {1, -0.45f, 1.0f, 1.0f},   {1, 0.5f, 1.0f, 1.0f},       {1, 0.39f, 1.0f, 0.0f},
        {1, -0.51f, 1.0f, 0.0f},   {2, 5.0f, 1.0f, 1.0f},       {2, -5.0f, 4.0f, 0.25f},
        {2, 5.001f, 1.0f, 0.0f},   {3, 0.0f, 1.0f, 1.0f},       {3, 1.0f, 1.0f, exponential(-1.0f)},
        {3, 2.0f, 0.5f, exponential(-4.0f) / 0.5f}, {3, 3.9f, 1.0f, 0.0f},
        {3, gaussianEdge, 1.0f, gaussianEdge * gaussianEdge <= 14.71280603f ? exponential(-gaussianEdge * gaussianEdge) : 0.0f},
    };
    for (const Case& c : cases)
        EXPECT_EQ(padProfileValue(c.profile, c.c * c.b, c.b), c.expected) << "profile " << c.profile << " c " << c.c;
    // A bandwidth of 0 gives no value and no NaN, whatever the distance.
    for (int profile = 0; profile < 4; ++profile)
        for (float a : {0.0f, 1e-6f, -0.25f})
            EXPECT_EQ(padProfileValue(profile, a, 0.0f), 0.0f) << profile << " " << a;
}

// memcmp makes the check bitwise, so even a different sign of zero fails; the rows cover every
// profile byte, wide and zero bandwidths and harmonic counts up to byte 255.
TEST(PadGenerator, FastSpectrumIsBitIdenticalToEveryBinEvaluated)
{
    const PadSettings cases[] = {
        {0, 50, 0, 50, 10},    {17, 50, 0, 50, 10},   {50, 50, 0, 50, 10},   {100, 50, 0, 50, 10},
        {0, 100, 30, 100, 82}, {17, 80, 50, 0, 82},   {50, 100, 40, 20, 82}, {100, 100, 30, 70, 82},
        {100, 1, 0, 50, 255},  {50, 100, 100, 50, 255}, {17, 255, 70, 100, 150}, {0, 0, 0, 50, 82},
        {100, 0, 100, 50, 10},
    };
    const float f0 = baseFrequency();
    for (const PadSettings& s : cases) {
        PadState pad = padFor(s);
        const std::vector<float> amplitudes = amplitudesFor(pad, f0);
        // The reference evaluates the profile at every bin for every harmonic from 1, the cost the
        // fast spectrum avoids while having to give the same bits.
        const std::vector<float> reference = plainPadSpectrum(pad, f0, amplitudes);
        std::vector<float> fast(kPadPeriod, 0.0f);
        padSpectrum(fast.data(), pad, f0, amplitudes.data(), static_cast<uint32_t>(amplitudes.size()));
        EXPECT_EQ(std::memcmp(fast.data(), reference.data(), kPadPeriod * sizeof(float)), 0)
            << "profile " << s.profile << " bandwidth " << s.bandwidth << " growth " << s.growth << " count " << s.count;
        double energy = 0.0;
        for (float m : fast)
            energy += m;
        // Zero-bandwidth rows are exempt because their spectrum is all zeros, as the profile test
        // shows.
        if (s.bandwidth != 0) {
            EXPECT_GT(energy, 0.0) << "profile " << s.profile << " count " << s.count;
        }
        pad.destroy();
    }
}

TEST(PadGenerator, FastTableIsBitIdenticalToThePlainBuild)
{
    const PadSettings cases[] = {
        {0, 50, 0, 50, 10}, {17, 60, 30, 80, 16}, {50, 15, 10, 60, 16}, {100, 25, 20, 20, 12},
        {100, 100, 30, 70, 82}, {50, 100, 100, 50, 255}, {0, 0, 0, 50, 10},
    };
    const float f0 = baseFrequency();
    for (const PadSettings& s : cases) {
        PadState pad = padFor(s);
        // The plain table calls buildSharedTables and reads randomPhaseTable, so both builds use
        // the same process-wide phases and can be compared byte for byte.
        rebuildPadAt(pad, f0);
        ASSERT_NE(pad.table, nullptr);
        const std::vector<float> reference = plainPadTable(pad, f0);
        EXPECT_EQ(std::memcmp(pad.table, reference.data(), kPadTableSize * sizeof(float)), 0)
            << "profile " << s.profile << " bandwidth " << s.bandwidth << " growth " << s.growth << " count " << s.count;
        pad.destroy();
    }
}

// Sizes from 2 to 128 are checked against a direct double-precision sum with a positive exponent
// and no scaling; the tolerance grows with n because rounding error accumulates over more stages.
TEST(PadGenerator, InverseTransformMatchesAPlainSum)
{
    for (uint32_t log2Size = 1; log2Size <= 7; ++log2Size) {
        const uint32_t n = 1u << log2Size;
        // Data is interleaved, real part at 2j and imaginary part at 2j + 1, and the transform
        // works in place.
        std::vector<float> z(2 * n);
        uint32_t seed = 7 + log2Size;
        for (float& v : z)
            v = randomFloat(seed) * 2.0f - 1.0f;
        std::vector<std::complex<double>> expected(n);
        for (uint32_t k = 0; k < n; ++k)
            for (uint32_t j = 0; j < n; ++j)
                expected[k] += std::complex<double>(z[2 * j], z[2 * j + 1]) *
                               std::polar(1.0, 2.0 * M_PI * double(j) * double(k) / double(n));
        // The caller supplies n floats of scratch for twiddle factors.
        std::vector<float> twiddles(n);
        inverseFftSized(z.data(), log2Size, twiddles.data());
        for (uint32_t k = 0; k < n; ++k) {
            EXPECT_NEAR(z[2 * k], expected[k].real(), 2e-5 * n) << "size " << n << " output " << k;
            EXPECT_NEAR(z[2 * k + 1], expected[k].imag(), 2e-5 * n) << "size " << n << " output " << k;
        }
    }
}

TEST(PadGenerator, TableOfOneBinIsACosine)
{
    struct Case {
        uint32_t bin;
        float magnitude;
        float phase;
    };
    // Bin 32768 alternates sign on every sample at phase 0, so it checks the highest bin as well
    // as a low bin and one with a phase.
    const Case cases[] = {{1, 1.0f, 0.0f}, {130, 0.5f, 1.0f}, {32768, 2.0f, 0.0f}};
    for (const Case& c : cases) {
        std::vector<float> magnitude(kPadPeriod, 0.0f);
        std::vector<float> phase(kPadPeriod, 0.0f);
        std::vector<float> out(kPadPeriod);
        magnitude[c.bin] = c.magnitude;
        phase[c.bin] = c.phase;
        ASSERT_TRUE(spectrumToTable(magnitude.data(), phase.data(), out.data()));
        for (uint32_t n = 0; n < kPadPeriod; n += 97) {
            // The expected output is magnitude * cos(phase + 2 pi bin n / 65536), with no 1/N
            // factor; only every 97th sample is checked.
            const double angle = c.phase + 2.0 * M_PI * double(c.bin) * double(n) / 65536.0;
            ASSERT_NEAR(out[n], c.magnitude * std::cos(angle), 2e-3) << "bin " << c.bin << " sample " << n;
        }
    }
}

TEST(PadGenerator, SettingsDecideWhetherToRebuild)
{
    PadFixture f;
    PadState& pad = f.pad;
    // A pad at level 0 gets no table and no build buffer, so a silent pad allocates nothing.
    f.params[Param::PadLevel] = 0.0f;
    updatePad(pad, f.params.data(), 44100);
    EXPECT_EQ(pad.table, nullptr);
    EXPECT_EQ(pad.buildTable, nullptr);

    f.params[Param::PadLevel] = stored(40);
    f.params[Param::PadBandwidthGrowth] = stored(30);
    f.params[Param::PadHarmonicCount] = stored(82);
    updatePad(pad, f.params.data(), 44100);
    ASSERT_NE(pad.table, nullptr);
    EXPECT_FALSE(pad.dirty);
    EXPECT_EQ(pad.bandwidth, stored(50));
    EXPECT_EQ(pad.bandwidthGrowth, stored(30) * stored(30));
    EXPECT_EQ(pad.harmonicDecay, stored(50));
    EXPECT_EQ(pad.harmonicLimit, stored(82) * 0.25f);
    EXPECT_EQ(pad.profile, 3);
    EXPECT_EQ(pad.sampleRate, 44100u);

    struct Case {
        const char* name;
        Param::Index index;
        int byte;
        uint32_t sampleRate;
        bool rebuilds;
    };
    // The cases run in order on one pad, each changing one value from the state the previous case
    // left behind.
    const Case cases[] = {
        {"nothing changed", Param::PadLevel, 40, 44100, false},
        {"level only", Param::PadLevel, 90, 44100, false},
        {"sample rate only", Param::PadLevel, 90, 48000, false},
        {"octave only", Param::PadOctave, 0, 44100, false},
        {"bandwidth", Param::PadBandwidth, 51, 44100, true},
        {"growth", Param::PadBandwidthGrowth, 31, 44100, true},
        {"decay", Param::PadHarmonicDecay, 10, 44100, true},
        {"count", Param::PadHarmonicCount, 83, 44100, true},
        {"profile", Param::PadProfile, 50, 44100, true},
        {"profile byte with the same index", Param::PadProfile, 51, 44100, false},
    };
    for (const Case& c : cases) {
        f.params[c.index] = stored(c.byte);
        // Entry 5 is poisoned before each update, so only a rebuild can overwrite it.
        pad.table[5] = 1234.0f;
        updatePad(pad, f.params.data(), c.sampleRate);
        EXPECT_EQ(pad.table[5] != 1234.0f, c.rebuilds) << c.name;
    }
}

TEST(PadGenerator, NormalisedPeakAndSilentUpperHalf)
{
    struct Case {
        int profile;
        int bandwidth;
    };
    const Case cases[] = {{100, 50}, {0, 100}, {17, 30}, {50, 70}};
    for (const Case& c : cases) {
        PadFixture f;
        f.params[Param::PadProfile] = stored(c.profile);
        f.params[Param::PadBandwidth] = stored(c.bandwidth);
        f.build();
        const float* table = f.pad.table;
        float peak = 0.0f;
        for (uint32_t n = 0; n < kPadPeriod; ++n)
            peak = std::fmax(peak, std::fabs(table[n]));
        // The build divides by the peak times 1.41419995, as plainPadTable shows, so every profile
        // ends with the same peak.
        EXPECT_NEAR(peak, 1.0f / 1.41419995f, 1e-7f) << "profile " << c.profile;
        for (uint32_t n = kPadPeriod; n < kPadTableSize; ++n)
            ASSERT_EQ(table[n], 0.0f);
        // A second build with the same settings reads the same shared phases.
        std::vector<float> first(table, table + kPadPeriod);
        // The pad is marked dirty so the second build runs with unchanged settings, and the result
        // must match the first bit for bit.
        f.pad.dirty = true;
        rebuildPadAt(f.pad, baseFrequency());
        EXPECT_EQ(std::memcmp(first.data(), f.pad.table, kPadPeriod * sizeof(float)), 0);
    }
}

TEST(PadGenerator, ZeroBandwidthGivesASilentTable)
{
    for (int profile : {0, 17, 50, 100}) {
        PadFixture f;
        f.params[Param::PadProfile] = stored(profile);
        // A zero bandwidth gives an all-zero spectrum; in the plain build the peak floor of
        // 0.00001 keeps the scale finite, so the zeros stay zeros rather than turning into NaN.
        f.params[Param::PadBandwidth] = 0.0f;
        f.build();
        const float* table = f.pad.table;
        for (uint32_t n = 0; n < kPadTableSize; ++n)
            ASSERT_EQ(table[n], 0.0f) << "profile " << profile << " entry " << n;
        // Render still reports output at level 1, but every frame written is 0.
        EXPECT_TRUE(f.render(0.01f));
        for (uint32_t i = 0; i < kBlockFrames; ++i)
            ASSERT_EQ(f.buffer.left[i], 0.0f);
    }
}

TEST(PadGenerator, RenderLevelsAndIncrements)
{
    struct Case {
        const char* name;
        int level;
        int fixedRate;
        int detune;
        int octave;
        bool renders;
    };
    const Case cases[] = {
        {"off", 0, 0, 0, 50, false},
        {"level exactly 0.01 renders", 1, 0, 0, 50, true},
        {"pitched", 40, 0, 0, 50, true},
        {"pitched with detune, an octave up", 40, 0, 100, 38, true},
        {"fixed rate", 40, 24, 100, 50, true},
    };
    // The pitch is in cycles per sample: 440 Hz at 44100.
    const float pitch = 440.0f / 44100.0f;
    for (const Case& c : cases) {
        PadFixture f;
        float* p = f.params.data();
        f.build();
        p[Param::PadLevel] = stored(c.level);
        p[Param::OscFixedRate] = stored(c.fixedRate);
        p[Param::OscStereoDetune] = stored(c.detune);
        p[Param::PadOctave] = stored(c.octave);
        // The buffer is pre-filled with 0.25, so a render that writes nothing is visible at any
        // frame.
        f.buffer.fill(0.25f);
        EXPECT_EQ(f.render(pitch), c.renders) << c.name;
        if (!c.renders) {
            EXPECT_EQ(f.buffer.left[100], 0.25f);
            continue;
        }
        // Detune byte 100 adds 0.0002 to the left increment and subtracts it from the right;
        // octave byte 38 doubles the pitch; a nonzero fixed rate replaces pitch and detune on both
        // sides.
        const float s = c.detune == 100 ? 0.0002f : 0.0f;
        const float base = (c.octave == 38 ? 2.0f : 1.0f) * pitch;
        const float rate = c.fixedRate != 0 ? static_cast<float>(double(stored(24)) * double(stored(24)) * double(0.01f)) : 0.0f;
        EXPECT_EQ(f.voice.incL, (c.fixedRate != 0 ? rate : base + s) * 0.00384615385f) << c.name;
        EXPECT_EQ(f.voice.incR, (c.fixedRate != 0 ? rate : base - s) * 0.00384615385f) << c.name;
    }
}

TEST(PadGenerator, RenderReadsNearestEntryWithDriveAndClip)
{
    PadFixture f;
    f.build();
    float* table = f.pad.table;
    // A ramp of k / 65536 makes every read show which entry it took.
    for (uint32_t k = 0; k < kPadPeriod; ++k)
        table[k] = static_cast<float>(k) / 65536.0f;
    struct Case {
        const char* name;
        int drive;
        float phase;
        float increment; // per frame, after the 1/260 factor
        float expected[3];
    };
    // Level 0.5. Drive byte 50 gives U = 17; phase 1 reads entry 65536, which holds 0.
    const Case cases[] = {
        {"plain", 0, 0.25f, 0.25f, {0.125f, 0.25f, 0.375f}},
        {"phase 1 reads the zero entry", 0, 0.75f, 0.25f, {0.375f, 0.0f, 0.125f}},
        {"drive clips", 50, 0.03125f, 0.03125f, {0.265625f, 0.5f, 0.5f}},
        {"backwards", 0, 0.25f, -0.5f, {0.125f, 0.375f, 0.125f}},
    };
    for (const Case& c : cases) {
        f.params[Param::PadLevel] = 0.5f;
        f.params[Param::PadDrive] = stored(c.drive);
        f.voice.phaseL = c.phase;
        f.voice.phaseR = c.phase;
        f.buffer.fill(0.0f);
        // A pitch that lands exactly on the wanted increment after the 1/260 factor.
        float pitch = c.increment / 0.00384615385f;
        // nextafter nudges the pitch one float at a time, toward larger products when the product
        // is too small and the pitch is positive, until pitch * (1/260) equals the wanted
        // increment exactly.
        for (int tries = 0; tries < 8 && pitch * 0.00384615385f != c.increment; ++tries)
            pitch = std::nextafter(pitch, (pitch * 0.00384615385f < c.increment) == (pitch > 0.0f) ? 1e9f : -1e9f);
        ASSERT_TRUE(f.render(pitch));
        ASSERT_EQ(f.voice.incL, c.increment) << c.name;
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(f.buffer.left[i], c.expected[i]) << c.name << " frame " << i;
            EXPECT_EQ(f.buffer.right[i], c.expected[i]) << c.name << " frame " << i;
        }
        // Backwards and forwards steps both wrap the phase back into [0, 1].
        EXPECT_GE(f.voice.phaseL, 0.0f);
        EXPECT_LE(f.voice.phaseL, 1.0f);
    }
}

// The frames of the pad with left and right side by side against the plain loop, one side at a
// time: ordinary reads, phases and increments outside [0, 1] or not numbers, table entries that are
// NaN, infinite or denormal-size, and the largest drive and level.
TEST(PadGenerator, FramesMatchThePlainLoopBitForBit)
{
    std::vector<float> table(kPadTableSize);
    uint32_t seed = 17;
    for (float& entry : table)
        entry = randomFloat(seed) * 2.0f - 1.0f;
    // Special entries at 0, 65536, 32768 and 100 put NaN, infinity, a denormal and negative zero
    // where the cases' phases can reach them.
    table[0] = NAN;
    table[65536] = INFINITY;
    table[32768] = 1e-41f;
    table[100] = -0.0f;
    struct Case {
        float phaseL, phaseR, incL, incR, drive, level;
    };
    const Case cases[] = {
        {0.1f, 0.7f, 0.0031f, 0.0029f, 1.0f, 0.5f},
        {0.0f, 1.0f, 0.5f, 0.25f, 82.6f, 2.55f},
        {0.99f, 0.999f, 0.01f, 0.0f, 33.0f, 1.0f},
        {1.5f, -0.25f, 1.0f, 1.75f, 1.0f, 1.0f},   // phases outside and steps of a whole period or more
        {0.3f, 0.3f, -0.01f, -1.5f, 1.0f, 1.0f},   // negative steps
        {NAN, INFINITY, 0.001f, NAN, 1.0f, 1.0f},
        {0.5f, 0.25f, 1e-40f, 0.0f, 1e30f, 1e-30f},
        {0.0f, 0.0f, 0.00001f, 0.00002f, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        TestBuffer fast, plain;
        for (uint32_t i = 0; i < kBlockFrames; ++i) {
            // Both buffers start with the same random values because frames are added to what is
            // already there.
            fast.left[i] = plain.left[i] = randomFloat(seed) - 0.5f;
            fast.right[i] = plain.right[i] = randomFloat(seed) - 0.5f;
        }
        PadVoiceState a{c.phaseL, c.phaseR, c.incL, c.incR};
        PadVoiceState b = a;
        for (int block = 0; block < 4; ++block) {
            addPadFrames(table.data(), a, fast.view(), c.drive, c.level);
            addPadFramesPlain(table.data(), b, plain.view(), c.drive, c.level);
            ASSERT_EQ(std::memcmp(fast.left.data(), plain.left.data(), kBlockFrames * sizeof(float)), 0)
                << "phase " << c.phaseL << " block " << block;
            ASSERT_EQ(std::memcmp(fast.right.data(), plain.right.data(), kBlockFrames * sizeof(float)), 0)
                << "phase " << c.phaseR << " block " << block;
            // The voice state is compared after each of four blocks, so phases carried between
            // blocks must match bit for bit too.
            ASSERT_EQ(std::memcmp(&a, &b, sizeof a), 0) << "phase " << c.phaseL << " block " << block;
        }
    }
}

TEST(PadGenerator, FundamentalSoundsJustBelowHalfTheNote)
{
    // Gaussian bands about five bins wide: the fundamental's band is centred on 129.745 table
    // cycles, which the 1/260 read turns into 440 * 129.745 / 260 = 219.57 Hz.
    PadFixture f;
    // A count byte of 0 still leaves 16 harmonics, as the harmonic count test shows.
    f.params[Param::PadHarmonicCount] = 0.0f;
    f.build();
    f.voice.phaseL = 0.3f;
    f.voice.phaseR = 0.6f;
    // Roughly 2 seconds of audio gives bins a fraction of a hertz apart, fine enough to locate the
    // centroid within 0.4 Hz.
    const uint32_t blocks = 345;
    std::vector<double> signal;
    signal.reserve(blocks * kBlockFrames);
    for (uint32_t b = 0; b < blocks; ++b) {
        f.buffer.fill(0.0f);
        ASSERT_TRUE(f.render(440.0f / 44100.0f));
        signal.insert(signal.end(), f.buffer.left.begin(), f.buffer.left.end());
    }
    const std::vector<double> windowed = hannWindowed(signal);
    const double n = static_cast<double>(signal.size());
    double weighted = 0.0;
    double total = 0.0;
    // The power-weighted centre of the DFT bins from 190 to 250 Hz.
    for (int k = static_cast<int>(190.0 * n / 44100.0); k <= static_cast<int>(250.0 * n / 44100.0); ++k) {
        const double hertz = k * 44100.0 / n;
        const double power = linePower(windowed, hertz);
        weighted += power * hertz;
        total += power;
    }
    ASSERT_GT(total, 0.0);
    EXPECT_NEAR(weighted / total, 219.57, 0.4);
}

TEST(PadGenerator, ModulationOfLevelRateDetuneAndDrive)
{
    struct Case {
        const char* name;
        int target;
        float value;
        int fixedRate;
        bool renders;
        float incL;
    };
    const float pitch = 440.0f / 44100.0f;
    const float c260 = 0.00384615385f;
    // The Volume cases sit on either side of the 0.01 level threshold.
    const Case cases[] = {
        {"level below 0.01", ModTarget::Volume, 0.02f, 0, false, 0.0f},
        {"level at 0.01", ModTarget::Volume, 0.025f, 0, true, pitch * c260},
        // Unlike the oscillator bank, the pitched increments ignore the pitch target.
        {"pitch target ignored while pitched", ModTarget::Pitch, 2.0f, 0, true, pitch * c260},
        {"pitch target scales the fixed rate", ModTarget::Pitch, 2.0f, 24, true, fixedRate(stored(24) * 2.0f) * c260},
        {"detune", ModTarget::StereoDetune, 1.0f, 0, true, (pitch + 0.0002f) * c260},
    };
    for (const Case& c : cases) {
        PadFixture f;
        f.build();
        f.params[Param::PadLevel] = stored(40);
        f.params[Param::OscFixedRate] = stored(c.fixedRate);
        // The detune parameter is 1 only in the detune case, so that case expects the same 0.0002
        // offset as detune byte 100.
        f.params[Param::OscStereoDetune] = c.target == ModTarget::StereoDetune ? 1.0f : 0.0f;
        aimSlot(f.mod, 6, c.target, c.value);
        EXPECT_EQ(f.render(pitch), c.renders) << c.name;
        if (c.renders) {
            EXPECT_EQ(f.voice.incL, c.incL) << c.name;
        }
    }

    // Drive modulated up to U = 33 pushes every sample of a loud table to the clip.
    PadFixture f;
    f.build();
    float* table = f.pad.table;
    for (uint32_t k = 0; k < kPadPeriod; ++k)
        table[k] = 0.25f;
    f.params[Param::PadDrive] = 0.5f;
    aimSlot(f.mod, 0, ModTarget::Drive, 2.0f);
    ASSERT_TRUE(f.render(pitch));
    EXPECT_EQ(f.buffer.left[10], 1.0f);
}
