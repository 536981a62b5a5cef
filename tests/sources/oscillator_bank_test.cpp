// The oscillator bank: early exits, increments, unison and layers, pan, the output stage, table reads.
#include "sources/oscillator_bank.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <gtest/gtest.h>

#include "core/numeric.h"
#include "source_fixtures.h"
#include "sources/wave_shape.h"

namespace {

// About 1/384: the step per frame of a gain ramp that goes from 0 to 1 across one 384-frame block.
constexpr float kStep = 0.0026041667f;

struct OscFixture {
    std::array<float, kParameterCount> params{};
    OscVoiceState state{};
    WaveShape shape{};
    ModState mod = neutralModulation();
    TestBuffer buffer;

    OscFixture()
    {
        shape.construct();
        float* p = params.data();
        // Volume 1, pan centred and the octave byte 50, which gives multiplier 1 (see the octave
        // test). The wave points give the waveform that PlaysTheNoteFrequency treats as a
        // triangle.
        p[Param::OscVolume] = 1.0f;
        p[Param::OscPan] = stored(50);
        p[Param::OscOctave] = stored(50);
        p[Param::WavePoint1Spacing] = stored(50);
        p[Param::WavePoint1Level] = stored(100);
        p[Param::WavePoint1Curve] = stored(50);
        p[Param::WaveEndCurve] = stored(50);
    }

    // Builds the waveform once and then replaces its table; the bank's own update finds nothing
    // changed (no cubic segment) and plays the replaced table.
    void useConstantTable(float value)
    {
        // Builds the table once from the fixture parameters before it is overwritten.
        updateWaveShape(shape, params.data(), true, mod);
        for (float& v : shape.table)
            v = value;
    }

    // The bank and then its output stage, as a voice runs them.
    bool render(float pitch, float gain)
    {
        // addOscillators fills the stage and applyOutputStage consumes it. On a false return the
        // stage is never applied, so the buffer keeps what it held.
        OutputStage stage;
        if (!addOscillators(params.data(), state, shape, mod, buffer.view(), pitch, gain, stage))
            return false;
        applyOutputStage(buffer.view(), stage);
        return true;
    }
};

} // namespace

TEST(OscillatorBank, SilentVolumeLeavesTheBufferUntouched)
{
    struct Case {
        float volume;
        float gain;
        float previousGain;
        bool renders;
    };
    // A block renders when volume times gain is above 0.01, or when the earlier gain is above 0.01
    // and still has to glide down. 0.02 at gain 0.5 is 0.01 and stays silent.
    const Case cases[] = {
        {0.0f, 1.0f, 0.0f, false},
        {1.0f, 0.0f, 0.0f, false},    // released and finished voice
        {0.01f, 1.0f, 0.0f, false},   // exactly 0.01 is still silent
        {0.02f, 0.5f, 0.0f, false},
        {0.02f, 1.0f, 0.0f, true},
        {0.0f, 1.0f, 0.5f, true},     // the glide down from an earlier gain still runs
        {0.0f, 1.0f, 0.01f, false},
    };
    for (const Case& c : cases) {
        OscFixture f;
        f.params[Param::OscVolume] = c.volume;
        f.state.gainL = c.previousGain;
        f.state.gainR = c.previousGain;
        f.buffer.fill(0.375f); // stands for noise already in the voice buffer
        EXPECT_EQ(f.render(0.01f, c.gain), c.renders) << "volume " << c.volume << " gain " << c.gain;
        if (!c.renders) {
            for (uint32_t i = 0; i < kBlockFrames; ++i) {
                ASSERT_EQ(f.buffer.left[i], 0.375f);
                ASSERT_EQ(f.buffer.right[i], 0.375f);
            }
            // A silent block leaves the stored gains where they were. A rendered one stores volume
            // times gain as the new aim, which is the same on both sides at centre pan.
            EXPECT_EQ(f.state.gainL, c.previousGain);
        } else {
            EXPECT_EQ(f.state.gainL, c.volume * c.gain);
        }
    }
}

TEST(OscillatorBank, OctaveIndexFromTheParameter)
{
    struct Case {
        int byte;
        float multiplier;
    };
    // 44 gives 3.52, which rounds to index 4; bytes above 100 stay on the last entry.
    const Case cases[] = {{0, 16.0f}, {13, 8.0f}, {44, 1.0f}, {50, 1.0f}, {75, 0.25f}, {100, 0.0625f}, {255, 0.0625f}};
    for (const Case& c : cases) {
        EXPECT_EQ(octaveMultiplier(stored(c.byte)), c.multiplier) << "byte " << c.byte;
        OscFixture f;
        f.params[Param::OscOctave] = stored(c.byte);
        f.render(0.001f, 1.0f);
        // With no detune, entry 0's left increment is the pitch times the octave multiplier.
        EXPECT_EQ(f.state.entries[0].incL, c.multiplier * 0.001f) << "byte " << c.byte;
    }
}

TEST(OscillatorBank, DerivedRates)
{
    // S = 0.0002 p^3 and the fixed rate 0.01 p^2, both from the widened power and rounded once.
    struct Case {
        float parameter;
        float detune;
        float rate;
    };
    // At p = 0.5, 0.0002 * 0.125 = 0.000025 and 0.01 * 0.25 = 0.0025. At p = 2, 0.0002 * 8 =
    // 0.0016 and 0.01 * 4 = 0.04.
    const Case cases[] = {
        {0.0f, 0.0f, 0.0f},
        {0.5f, 0.000025f, 0.0025f},
        {1.0f, 0.0002f, 0.01f},
        {2.0f, 0.0016f, 0.04f},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(stereoDetune(c.parameter), c.detune) << c.parameter;
        EXPECT_EQ(fixedRate(c.parameter), c.rate) << c.parameter;
    }
    // Fixed rate 0.24 plays at about 25.4 Hz whatever the note.
    EXPECT_NEAR(fixedRate(stored(24)) * 44100.0f, 25.4016f, 1e-3f);
}

TEST(OscillatorBank, IncrementsOfCopiesAndLayers)
{
    struct Case {
        const char* name;
        int fixedRate;
        int detune;
        int spread;
    };
    const Case cases[] = {
        {"pitched", 0, 0, 0},
        {"pitched with detune and spread", 0, 100, 100},
        {"fixed rate", 24, 50, 50},
    };
    // The pitch is given in cycles per frame.
    const float pitch = 440.0f / 44100.0f;
    for (const Case& c : cases) {
        OscFixture f;
        float* p = f.params.data();
        p[Param::OscFixedRate] = stored(c.fixedRate);
        p[Param::OscStereoDetune] = stored(c.detune);
        p[Param::OscUnisonSpread] = stored(c.spread);
        p[Param::OscUnisonCount] = stored(20); // three copies
        // Byte 100 gives two layers, as in the count test.
        p[Param::OscLayerCount] = stored(100);
        ASSERT_TRUE(f.render(pitch, 1.0f));

        const float s = stereoDetune(stored(c.detune));
        // The per-copy spread for bytes 50 and 100.
        const float spread = c.spread == 0 ? 0.0f : (c.spread == 50 ? 0.00000625f : 0.0001f);
        // A pitched entry adds S on the left and subtracts it on the right. A fixed rate replaces
        // the pitch on both sides and takes no S.
        float incL = c.fixedRate != 0 ? fixedRate(stored(c.fixedRate)) : pitch + s;
        float incR = c.fixedRate != 0 ? fixedRate(stored(c.fixedRate)) : pitch - s;
        for (int o = 0; o < 2; ++o) {
            for (int j = 0; j < 3; ++j) {
                // Copy j of layer o sits at index 3j + o.
                const OscEntry& e = f.state.entries[3 * j + o];
                // Each further copy moves the left increment up by the spread and the right one
                // down by the same amount.
                EXPECT_EQ(e.incL, incL + static_cast<float>(j) * spread) << c.name << " layer " << o << " copy " << j;
                EXPECT_EQ(e.incR, incR - static_cast<float>(j) * spread) << c.name << " layer " << o << " copy " << j;
            }
            // The lower layer sounds an octave down with the channels pulled apart by S.
            incL *= 0.5f - s;
            incR *= 0.5f + s;
        }
    }
}

TEST(OscillatorBank, CopyAndLayerCounts)
{
    struct Case {
        int copiesByte;
        int layersByte;
        int copies;
        int layers;
    };
    // 5 gives 0.5 copies above one, which rounds to 0; 50 gives nearest(0.5) = 0, one layer.
    const Case cases[] = {
        {33, 0, 4, 1}, {5, 0, 1, 1}, {100, 0, 11, 1}, {255, 0, 11, 1},
        {0, 33, 1, 1}, {0, 50, 1, 1}, {0, 51, 1, 2}, {0, 100, 1, 2}, {100, 255, 11, 2},
    };
    for (const Case& c : cases) {
        OscFixture f;
        f.params[Param::OscUnisonCount] = stored(c.copiesByte);
        f.params[Param::OscLayerCount] = stored(c.layersByte);
        // Every entry is marked first, so only the entries the bank writes lose the marker.
        for (OscEntry& e : f.state.entries)
            e.incL = -7.0f;
        ASSERT_TRUE(f.render(0.001f, 1.0f));
        for (int j = 0; j < 13; ++j) {
            for (int o = 0; o < 3; ++o) {
                const uint32_t index = static_cast<uint32_t>(3 * j + o);
                // Pairs whose index falls past the entry array are skipped.
                if (index >= kOscEntries)
                    continue;
                const bool used = j < c.copies && o < c.layers;
                EXPECT_EQ(f.state.entries[index].incL != -7.0f, used)
                    << "bytes " << c.copiesByte << "/" << c.layersByte << " copy " << j << " layer " << o;
            }
        }
    }
}

TEST(OscillatorBank, PanGains)
{
    struct Case {
        int byte;
        float left;
        float right;
    };
    // The centre gives full gain on both sides. Moving towards one side lowers the other side
    // linearly, so byte 25 leaves the right at 0.5.
    const Case cases[] = {{50, 1.0f, 1.0f}, {0, 1.0f, 0.0f}, {100, 0.0f, 1.0f}, {25, 1.0f, 0.5f}, {75, 0.5f, 1.0f}};
    for (const Case& c : cases) {
        OscFixture f;
        f.params[Param::OscPan] = stored(c.byte);
        ASSERT_TRUE(f.render(0.001f, 1.0f));
        EXPECT_EQ(f.state.gainL, c.left) << "pan byte " << c.byte;
        EXPECT_EQ(f.state.gainR, c.right) << "pan byte " << c.byte;
    }
}

TEST(OscillatorBank, LayersAddAtFallingGainAndTheGainRampsFromZero)
{
    OscFixture f;
    f.params[Param::OscUnisonCount] = stored(20);
    f.params[Param::OscLayerCount] = stored(100);
    // With a constant table every copy reads 1/16 whatever its phase.
    f.useConstantTable(0.0625f);
    ASSERT_TRUE(f.render(0.003f, 1.0f));
    // Three copies at gain 1, then three at gain 1/2, all reading 1/16: 9/32 before the stage.
    const float sum = 0.28125f;
    for (uint32_t i = 0; i < kBlockFrames; ++i) {
        // The state starts at gain 0, so the first block ramps from 0 towards 1 by kStep per
        // frame.
        const float ramp = 0.0f + static_cast<float>(i) * kStep;
        ASSERT_EQ(f.buffer.left[i], sum * ramp) << i;
        ASSERT_EQ(f.buffer.right[i], sum * ramp) << i;
    }
    // The next block starts where this one aimed: at gain 1.
    f.buffer.fill(0.0f);
    // Starting and aiming at 1, the second block is flat at the sum.
    ASSERT_TRUE(f.render(0.003f, 1.0f));
    EXPECT_EQ(f.buffer.left[0], sum);
    EXPECT_EQ(f.buffer.left[383], sum);
}

TEST(OscillatorBank, DriveClipsNoiseAndWaveIntoTheGainRamp)
{
    // The drive example: constant 0.5 with U = 33 clips to 1, leaving the gain ramp itself.
    TestBuffer buffer;
    buffer.fill(0.5f);
    // The stage fields are drive U, then the start and per-frame step of the left and right gain
    // ramps.
    applyOutputStage(buffer.view(), OutputStage{33.0f, 0.25f, kStep, 1.0f, -kStep});
    for (uint32_t i = 0; i < kBlockFrames; ++i) {
        // 0.5 driven by 33 clips to 1, so each channel is just its ramp.
        ASSERT_EQ(buffer.left[i], 0.25f + static_cast<float>(i) * kStep) << i;
        ASSERT_EQ(buffer.right[i], 1.0f + static_cast<float>(i) * -kStep) << i;
    }

    // Through the bank: full drive turns noise and wave alike into the ramp from 0 to the volume.
    OscFixture f;
    f.params[Param::OscDrive] = 1.0f;
    // With a silent table only the buffer's existing contents reach the drive. Alternating signs
    // on the right show that clipping keeps the sign: -0.5 becomes -1.
    f.useConstantTable(0.0f);
    f.buffer.fill(0.5f);
    for (uint32_t i = 0; i < kBlockFrames; i += 2)
        f.buffer.right[i] = -0.5f;
    ASSERT_TRUE(f.render(0.003f, 1.0f));
    for (uint32_t i = 0; i < kBlockFrames; ++i) {
        const float ramp = static_cast<float>(i) * kStep;
        ASSERT_EQ(f.buffer.left[i], ramp) << i;
        ASSERT_EQ(f.buffer.right[i], (i % 2 == 0 ? -1.0f : 1.0f) * ramp) << i;
    }
}

TEST(OscillatorBank, VectorOutputStageMatchesScalar)
{
    struct Case {
        float drive;
        float startL, stepL, startR, stepR;
    };
    // Drive from 1 up to 1e30, with ramps that rise, fall or stay flat.
    const Case cases[] = {
        {1.0f, 0.0f, kStep, 1.0f, -kStep},
        {33.0f, 0.3f, 0.001f, 0.7f, -0.0005f},
        {4.2f, 1.0f, 0.0f, 0.5f, 0.0f},
        {1e30f, -0.1f, 1e-6f, 2.0f, 3e-3f},
    };
    const float specials[] = {0.0f, -0.0f, 1.0f, -1.0f, 1e-40f, -1e-40f, std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()};
    for (const Case& c : cases) {
        TestBuffer a;
        uint32_t seed = 99;
        for (uint32_t i = 0; i < kBlockFrames; ++i) {
            a.left[i] = (randomFloat(seed) - 0.5f) * 3.0f;
            a.right[i] = (randomFloat(seed) - 0.5f) * 0.2f;
        }
        for (uint32_t k = 0; k < sizeof(specials) / sizeof(specials[0]); ++k) {
            // The special values go at fixed frames in each channel, among the random ones.
            a.left[10 + k] = specials[k];
            a.right[200 + k] = specials[k];
        }
        TestBuffer b = a;
        const OutputStage stage{c.drive, c.startL, c.stepL, c.startR, c.stepR};
        applyOutputStage(a.view(), stage);
        applyOutputStagePlain(b.view(), stage);
        EXPECT_EQ(std::memcmp(a.left.data(), b.left.data(), kBlockFrames * sizeof(float)), 0) << "drive " << c.drive;
        EXPECT_EQ(std::memcmp(a.right.data(), b.right.data(), kBlockFrames * sizeof(float)), 0) << "drive " << c.drive;
    }
}

TEST(OscillatorBank, EntryReadsNearestEntryAndWrapsIntoTheTable)
{
    // Each entry holds its own index, so the output names the entry read. Phase 1 reads index 256,
    // the guard.
    float table[kWaveTableSize];
    for (uint32_t k = 0; k < kWaveTableSize; ++k)
        table[k] = static_cast<float>(k);
    struct Case {
        const char* name;
        float phase;
        float increment;
        float reads[4]; // table index read in the first four frames
    };
    // The read is the nearest of phase times 256, taken before the phase advances. With ties going
    // to even, 0.5, 1.5, 2.5 and 3.5 give 0, 2, 2 and 4. A phase that reaches 1 exactly is kept,
    // and only values above 1 lose 1. A negative phase gains 1, so -0.125 becomes 0.875 and reads
    // 224. A NaN phase restarts at 0 and then stays there.
    const Case cases[] = {
        {"exactly 1 stays and reads the guard", 1.0f, 0.0f, {256, 256, 256, 256}},
        {"reaches 1 exactly", 0.5f, 0.25f, {128, 192, 256, 64}},
        {"ties round to even", 0.5f / 256.0f, 1.0f / 256.0f, {0, 2, 2, 4}},
        {"single subtraction above 1", 0.75f, 0.5f, {192, 64, 192, 64}},
        {"negative increment wraps up", 0.125f, -0.25f, {32, 224, 160, 96}},
        {"increment above 1 wraps fully", 0.25f, 2.5f, {64, 192, 64, 192}},
        {"phase outside the table from before", 3.25f, 0.0f, {64, 64, 64, 64}},
        {"not a number restarts at 0", 0.25f, std::numeric_limits<float>::quiet_NaN(), {64, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        TestBuffer buffer;
        OscEntry entry{c.phase, c.phase, c.increment, c.increment};
        // The gain of 0.5 halves each index read into the zeroed buffer.
        renderOscEntry(entry, table, buffer.view(), 0.5f);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(buffer.left[i], c.reads[i] * 0.5f) << c.name << " frame " << i;
            EXPECT_EQ(buffer.right[i], c.reads[i] * 0.5f) << c.name << " frame " << i;
        }
        // Whatever the case, the phase ends the block within 0 to 1.
        EXPECT_GE(entry.phaseL, 0.0f) << c.name;
        EXPECT_LE(entry.phaseL, 1.0f) << c.name;
    }
}

TEST(OscillatorBank, PlaysTheNoteFrequency)
{
    // A triangle at 441 Hz: 441/44100 = 1/100 cycles per frame, so the left channel repeats every
    // 100 frames once the gain has settled.
    OscFixture f;
    // The first block ramps up from gain 0. The buffer is then cleared, because the bank adds into
    // it, and the second block plays at the settled gain.
    f.render(0.01f, 1.0f);
    f.buffer.fill(0.0f);
    f.render(0.01f, 1.0f);
    int crossings = 0;
    for (uint32_t i = 1; i < kBlockFrames; ++i)
        if ((f.buffer.left[i - 1] < 0.0f) != (f.buffer.left[i] < 0.0f))
            ++crossings;
    // 3.84 periods in a block: seven or eight sign changes.
    EXPECT_GE(crossings, 7);
    EXPECT_LE(crossings, 8);
    // Each frame is compared with the one a full 100-frame period earlier.
    for (uint32_t i = 100; i < kBlockFrames; ++i)
        EXPECT_NEAR(f.buffer.left[i], f.buffer.left[i - 100], 0.008f) << i;
}

TEST(OscillatorBank, ModulationScalesItsTargets)
{
    struct Case {
        const char* name;
        int target;
        float value;
        bool renders;
        float incL;  // entry 0 of layer 0
        float gainL; // the gain aimed at
        float gainR;
    };
    const float pitch = 0.01f;
    const float s = 0.000025f; // detune byte 50
    // Volume 1, pan 0.5, detune 0.5, no fixed rate.
    const Case cases[] = {
        {"volume silenced after the first exit", ModTarget::Volume, 0.0f, false, 0.0f, 0.0f, 0.0f},
        {"volume halved", ModTarget::Volume, 0.5f, true, pitch + s, 0.5f, 0.5f},
        {"pitch doubles the pitched increments", ModTarget::Pitch, 2.0f, true, (pitch + s) * 2.0f, 1.0f, 1.0f},
        {"pan to the left", ModTarget::OscPan, 0.0f, true, pitch + s, 1.0f, 0.0f},
        {"detune doubled", ModTarget::StereoDetune, 2.0f, true, pitch + 0.0002f, 1.0f, 1.0f},
    };
    for (const Case& c : cases) {
        OscFixture f;
        f.params[Param::OscStereoDetune] = stored(50);
        aimSlot(f.mod, 3, c.target, c.value);
        f.buffer.fill(0.125f);
        EXPECT_EQ(f.render(pitch, 1.0f), c.renders) << c.name;
        if (!c.renders) {
            // A silent block is checked at one frame, which must keep the fill value.
            EXPECT_EQ(f.buffer.left[200], 0.125f) << c.name;
            continue;
        }
        EXPECT_EQ(f.state.entries[0].incL, c.incL) << c.name;
        EXPECT_EQ(f.state.gainL, c.gainL) << c.name;
        EXPECT_EQ(f.state.gainR, c.gainR) << c.name;
    }
}

TEST(OscillatorBank, ModulationOfFixedRateSpreadAndDrive)
{
    OscFixture f;
    f.params[Param::OscFixedRate] = stored(24);
    f.params[Param::OscUnisonSpread] = stored(50);
    // Byte 10 gives 1 + nearest(1.0) = two copies, so entry 3 is the second copy of layer 0.
    f.params[Param::OscUnisonCount] = stored(10);
    f.params[Param::OscDrive] = stored(50);
    aimSlot(f.mod, 0, ModTarget::Pitch, 0.5f);
    aimSlot(f.mod, 1, ModTarget::UnisonSpread, 2.0f);
    aimSlot(f.mod, 2, ModTarget::Drive, 0.0f);
    f.useConstantTable(0.5f);
    ASSERT_TRUE(f.render(0.01f, 1.0f));
    // The fixed rate is taken from the modulated parameter: 0.01 * (0.24 * 0.5)^2.
    const float rate = fixedRate(stored(24) * 0.5f);
    EXPECT_EQ(f.state.entries[0].incL, rate);
    // Spread byte 50 doubled is 1: 0.0001 per copy.
    EXPECT_EQ(f.state.entries[3].incL, rate + 0.0001f);
    EXPECT_EQ(f.state.entries[3].incR, rate - 0.0001f);
    // Drive modulated to 0 leaves U = 1: two copies of 0.5 sum to 1 and pass unclipped.
    EXPECT_EQ(f.buffer.left[383], 1.0f * (383.0f * kStep));
}

// Entries in one register (a side per lane, or two entries' sides at their own gains) against the
// plain form, one side and one frame at a time.
TEST(OscillatorBank, EntryFormsMatchThePlainEntryBitForBit)
{
    float table[kWaveTableSize];
    uint32_t seed = 5;
    for (float& v : table)
        v = randomFloat(seed) - 0.5f;
    table[7] = std::numeric_limits<float>::quiet_NaN();
    table[100] = 1e-41f;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The entries include phases outside 0 to 1, a NaN phase and a NaN increment, a denormal
    // phase, and increments above 1 and below 0.
    const OscEntry entries[] = {
        {0.1f, 0.7f, 0.0123f, 0.0119f}, {1.0f, 0.0f, 0.0f, 0.25f},  {0.3f, 0.3f, -0.01f, 1.5f},
        {0.6f, 0.1f, 3.25f, -2.0f},     {2.5f, -0.25f, 0.001f, 0.002f}, {0.2f, 0.4f, nan, 0.01f},
        {nan, 1e-40f, 0.5f, 0.999f},
    };
    // The gains include a huge value and negative zero.
    const float gains[] = {1.0f, 0.5f, 1e30f, -0.0f};
    for (const OscEntry& e : entries) {
        for (const OscEntry& other : entries) {
            for (float gain : gains) {
                TestBuffer plain, fast, pair;
                for (uint32_t i = 0; i < kBlockFrames; ++i) {
                    plain.left[i] = fast.left[i] = pair.left[i] = 0.001f * static_cast<float>(i);
                    plain.right[i] = fast.right[i] = pair.right[i] = -0.002f * static_cast<float>(i);
                }
                // Each form starts from its own copy of the same entries, so their end states can
                // be compared byte for byte.
                OscEntry a = e, b = e, c = e, d = other, f = other;
                renderOscEntryPlain(a, table, plain.view(), gain);
                renderOscEntry(b, table, fast.view(), gain);
                ASSERT_EQ(std::memcmp(plain.left.data(), fast.left.data(), kBlockFrames * sizeof(float)), 0);
                ASSERT_EQ(std::memcmp(plain.right.data(), fast.right.data(), kBlockFrames * sizeof(float)), 0);
                // The fast form must leave the entry state exactly as the plain form does.
                ASSERT_EQ(std::memcmp(&a, &b, sizeof(OscEntry)), 0);
                // The second entry at half the gain, as the next layer would be.
                renderOscEntryPlain(d, table, plain.view(), gain * 0.5f);
                // The plain buffer already holds e at the full gain. The pair must add both
                // entries in one pass and match it, each entry at its own gain.
                renderOscEntryPair(c, f, table, pair.view(), gain, gain * 0.5f);
                ASSERT_EQ(std::memcmp(plain.left.data(), pair.left.data(), kBlockFrames * sizeof(float)), 0);
                ASSERT_EQ(std::memcmp(plain.right.data(), pair.right.data(), kBlockFrames * sizeof(float)), 0);
                ASSERT_EQ(std::memcmp(&a, &c, sizeof(OscEntry)), 0);
                ASSERT_EQ(std::memcmp(&d, &f, sizeof(OscEntry)), 0);
            }
        }
    }
}

TEST(OscillatorBank, EntryPairMatchesTwoEntriesInTurn)
{
    float table[kWaveTableSize];
    uint32_t seed = 3;
    for (float& v : table)
        v = randomFloat(seed) - 0.5f;
    struct Case {
        OscEntry first;
        OscEntry second;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {{0.1f, 0.7f, 0.0123f, 0.0119f}, {0.9f, 0.2f, 0.0125f, 0.0117f}},
        {{1.0f, 0.0f, 0.0f, 0.25f}, {0.5f, 0.5f, 0.25f, 0.5f}},            // exactly 1 and the guard entry
        {{0.3f, 0.3f, -0.01f, 1.5f}, {0.6f, 0.1f, 3.25f, -2.0f}},          // outside the designed range
        {{2.5f, -0.25f, 0.001f, 0.002f}, {0.2f, 0.4f, nan, 0.01f}},        // phases from outside, NaN
    };
    for (const Case& c : cases) {
        TestBuffer single;
        TestBuffer pair;
        for (uint32_t i = 0; i < kBlockFrames; ++i) {
            single.left[i] = pair.left[i] = 0.001f * static_cast<float>(i);
            single.right[i] = pair.right[i] = -0.002f * static_cast<float>(i);
        }
        OscEntry a1 = c.first, b1 = c.second, a2 = c.first, b2 = c.second;
        renderOscEntryPlain(a1, table, single.view(), 0.5f);
        renderOscEntryPlain(b1, table, single.view(), 0.5f);
        // Called without a second gain, the pair must match two plain renders at 0.5 each, in
        // buffer and in both entry states.
        renderOscEntryPair(a2, b2, table, pair.view(), 0.5f);
        EXPECT_EQ(std::memcmp(single.left.data(), pair.left.data(), kBlockFrames * sizeof(float)), 0);
        EXPECT_EQ(std::memcmp(single.right.data(), pair.right.data(), kBlockFrames * sizeof(float)), 0);
        EXPECT_EQ(std::memcmp(&a1, &a2, sizeof(OscEntry)), 0);
        EXPECT_EQ(std::memcmp(&b1, &b2, sizeof(OscEntry)), 0);
    }
}
