// The per-block render: which voices run, glide and detune, LFO memory, scratch blocks.
#include <cstring>
#include <utility>

#include "core/numeric.h"
#include "core/shared_tables.h"
#include "fx/effect_factory.h"
#include "instrument/modulation.h"
#include "tests/support/instrument_fixture.h"

namespace {

// Reports whether one channel of a block holds any non-zero sample, which the tests use to tell
// sound from silence.
bool anyNonZero(const float* samples)
{
    for (uint32_t i = 0; i < kBlockFrames; ++i)
        if (samples[i] != 0.0f)
            return true;
    return false;
}

} // namespace

TEST_F(InstrumentTest, NoVoiceLeavesSilenceAndAllocatesNothing)
{
    // With no voice in play, the render must leave out at zero and must not allocate scratch.
    renderBlock();
    for (uint32_t i = 0; i < kBlockFrames; ++i) {
        ASSERT_EQ(left[i], 0.0f);
        ASSERT_EQ(right[i], 0.0f);
    }
    EXPECT_EQ(instrument->scratchFrames, 0u);
    EXPECT_EQ(instrument->scratch.left, nullptr);
}

TEST_F(InstrumentTest, ScratchBlocksAreAllocatedOnceAtTheFirstVoice)
{
    // The first rendered voice allocates kBlockFrames frames of scratch. Later blocks must keep
    // the same pointers rather than allocating again.
    instrument->noteOn(60, 100);
    renderBlock();
    ASSERT_EQ(instrument->scratchFrames, kBlockFrames);
    float* const firstLeft = instrument->scratch.left;
    float* const firstRight = instrument->scratch.right;
    ASSERT_NE(firstLeft, nullptr);
    ASSERT_NE(firstRight, nullptr);
    renderBlock();
    EXPECT_EQ(instrument->scratch.left, firstLeft);
    EXPECT_EQ(instrument->scratch.right, firstRight);

    // After destroy the blocks are gone and a later render must not reuse them.
    instrument->destroy();
    // destroy clears the pointers and the size, so the next render has to allocate fresh blocks
    // instead of writing into freed memory.
    EXPECT_EQ(instrument->scratch.left, nullptr);
    EXPECT_EQ(instrument->scratchFrames, 0u);
    renderBlock();
    EXPECT_EQ(instrument->scratchFrames, kBlockFrames);
    EXPECT_NE(instrument->scratch.left, nullptr);
}

TEST_F(InstrumentTest, OnlyHeldOrSoundingVoicesAgeAndStep)
{
    set(Param::VoiceCount, 1.0f);
    set(Param::ModSlot0Source, 1.0f / 9.0f); // LFO 1, so a rendered voice's phase moves
    set(Param::ModSlot0Amount, 0.6f);
    set(Param::Lfo1Rate, 1.0f);
    set(Param::Lfo1Retrigger, 1.0f);
    // Two notes start voices 0 and 1. Voice 2 is never started, so it must keep age 0 and LFO
    // phase 0, which shows it was not stepped.
    instrument->noteOn(60, 100);
    instrument->noteOn(62, 100);
    // Voice 5 is not active, but its sounding flag alone gets it rendered at least once.
    voice(5).sounding = true; // released but still sounding
    voice(5).age = 40;
    renderBlock();
    renderBlock();
    EXPECT_EQ(voice(0).age, 2u);
    EXPECT_EQ(voice(1).age, 2u);
    EXPECT_EQ(voice(2).age, 0u);
    EXPECT_EQ(voice(2).mod.lfo1.phase, 0.0f);
    EXPECT_GT(voice(0).mod.lfo1.phase, 0.0f);
    // The check is at least 41 rather than exactly 42, because after its first block the voice's
    // sounding flag is recomputed from its own output.
    EXPECT_GE(voice(5).age, 41u);
}

TEST_F(InstrumentTest, LfoMemoryHoldsTheLastRenderedVoice)
{
    set(Param::ModSlot0Source, 1.0f / 9.0f);
    set(Param::ModSlot0Amount, 0.6f);
    set(Param::ModSlot1Source, 2.0f / 9.0f);
    set(Param::ModSlot1Amount, 0.6f);
    set(Param::Lfo1Rate, 1.0f);
    set(Param::Lfo2Rate, 0.5f);
    // The voices are rendered in index order, so voice 7, started after voice 3, is the last one
    // rendered and its phases end up in the memory.
    voice(3).startVoice(60, 100, 1.0f, 2.0f);
    voice(7).startVoice(64, 100, 3.0f, 4.0f);
    renderBlock();
    EXPECT_EQ(instrument->lfo1Memory, voice(7).mod.lfo1.phase);
    EXPECT_EQ(instrument->lfo2Memory, voice(7).mod.lfo2.phase);
    // The phase started at 3, so a value above 3 shows that rendering advanced it.
    EXPECT_GT(voice(7).mod.lfo1.phase, 3.0f);

    // The next note continues from there when its LFOs do not restart.
    set(Param::VoiceCount, 1.0f);
    // The new note takes voice 0 and starts from the remembered phases.
    instrument->noteOn(67, 100);
    EXPECT_EQ(voice(0).mod.lfo1.phase, voice(7).mod.lfo1.phase);
    EXPECT_EQ(voice(0).mod.lfo2.phase, voice(7).mod.lfo2.phase);
}

TEST_F(InstrumentTest, TargetPitchFromNoteAndDetune)
{
    const float* notes = noteFrequencyTable();
    struct Case {
        const char* what;
        int32_t note;
        float detuneParameter;
        float detune;
        float expected;
    };
    // Worked cases. With no detune, 440 Hz becomes 440/44100 cycles per sample. A detune parameter
    // of 0.5 cubed is 0.125, and times -1 times 8 that is -1 Hz. Note 129 masks to note 1.
    const Case cases[] = {
        {"no detune", 69, 0.0f, 0.75f, 440.0f * (1.0f / 44100.0f)},
        {"0.5 and -1 lower by 1 Hz", 69, 0.5f, -1.0f, (440.0f - 1.0f) * (1.0f / 44100.0f)},
        {"full detune adds up to 8 Hz", 60, 1.0f, 0.5f, (notes[60] + 4.0f) * (1.0f / 44100.0f)},
        {"only the low seven bits pick the note", 129, 0.0f, 0.0f, notes[1] * (1.0f / 44100.0f)},
    };
    for (const Case& c : cases) {
        set(Param::Detune, c.detuneParameter);
        voice(0).startVoice(c.note, 100, 0.0f, 0.0f);
        voice(0).detune = c.detune;
        // Clearing the pitch makes the render jump straight to the target, so glide plays no part
        // here.
        voice(0).pitch = 0.0f;
        renderBlock();
        EXPECT_EQ(voice(0).pitch, c.expected) << c.what;
    }
}

TEST_F(InstrumentTest, GlideClosesTheDistanceEachBlock)
{
    const float inv = 1.0f / 44100.0f;
    const float from = noteFrequencyTable()[60] * inv;
    const float to = noteFrequencyTable()[72] * inv;
    struct Case {
        float glide;
        float afterOne;
    };
    // The divisor is glide * 10 + 1, so 9.2 corresponds to a glide of 0.82 and 11 to a glide of 1.
    const Case cases[] = {
        {0.0f, to},
        {parameterFromByte(82), from + (to - from) / 9.2f},
        {1.0f, from + (to - from) / 11.0f},
    };
    for (const Case& c : cases) {
        set(Param::Glide, c.glide);
        set(Param::VoiceCount, 0.0f);
        voice(0).pitch = 0.0f;
        instrument->noteOn(60, 100);
        renderBlock();
        // A voice with no pitch yet jumps to its first target whatever the glide.
        ASSERT_EQ(voice(0).pitch, from) << c.glide;
        instrument->noteOn(72, 100);
        renderBlock();
        EXPECT_EQ(voice(0).pitch, c.afterOne) << c.glide;
        // The second block closes the same fraction of what gap remains. At glide 0 the pitch is
        // already at the target.
        const float second = c.afterOne + (to - c.afterOne) / (c.glide * 10.0f + 1.0f);
        renderBlock();
        EXPECT_EQ(voice(0).pitch, c.glide > 0.0f ? second : to) << c.glide;
    }
}

TEST_F(InstrumentTest, RenderingIsRepeatableWithAPinnedTick)
{
    auto renderNotes = [this](float* outLeft, float* outRight) {
        // Each run rebuilds the instrument and pins the tick count, so whatever the render reads
        // from the tick is the same in both runs.
        instrument->destroy();
        instrument->construct();
        set(Param::OscVolume, 0.8f);
        set(Param::NoiseLevel, 0.3f);
        set(Param::NoiseFilterWidth, 1.0f);
        set(Param::Detune, 0.7f);
        set(Param::VoiceGain, 0.5f);
        set(Param::VoiceCount, 1.0f);
        instrument->prepare();
        pinTickCount(4242);
        instrument->noteOn(57, 100);
        instrument->noteOn(64, 70);
        for (int block = 0; block < 4; ++block)
            renderBlock();
        std::memcpy(outLeft, left, sizeof(left));
        std::memcpy(outRight, right, sizeof(right));
    };
    float firstLeft[kBlockFrames], firstRight[kBlockFrames];
    float secondLeft[kBlockFrames], secondRight[kBlockFrames];
    renderNotes(firstLeft, firstRight);
    renderNotes(secondLeft, secondRight);
    // Checking for non-zero output makes sure the equality below compares real sound and not two
    // silent blocks.
    EXPECT_TRUE(anyNonZero(firstLeft));
    EXPECT_EQ(std::memcmp(firstLeft, secondLeft, sizeof(firstLeft)), 0);
    EXPECT_EQ(std::memcmp(firstRight, secondRight, sizeof(firstRight)), 0);
}

TEST_F(InstrumentTest, FilterStagesRunOnlyAboveHalf)
{
    struct Case {
        uint32_t onParameter;
        float value;
        VoiceFilter Voice::*state;
        bool runs;
    };
    // parameterFromByte(51) sits just above 0.5, so it shows where the strict comparison switches
    // the stage on.
    const Case cases[] = {
        {Param::LowPassOn, 0.5f, &Voice::lowPassState, false}, // the test is strictly greater
        {Param::LowPassOn, parameterFromByte(51), &Voice::lowPassState, true},
        {Param::HighPassOn, 0.5f, &Voice::highPassState, false},
        {Param::HighPassOn, 1.0f, &Voice::highPassState, true},
        {Param::BandPassOn, 0.5f, &Voice::bandPassState, false},
        {Param::BandPassOn, parameterFromByte(51), &Voice::bandPassState, true},
    };
    for (const Case& c : cases) {
        set(Param::LowPassOn, 0.0f);
        set(Param::HighPassOn, 0.0f);
        set(Param::BandPassOn, 0.0f);
        set(Param::LowPassCutoff, 0.5f);
        set(Param::HighPassCutoff, 0.5f);
        set(Param::BandPassCenter, 0.5f);
        set(c.onParameter, c.value);
        set(Param::VoiceCount, 0.0f);
        instrument->noteOn(60, 100);
        VoiceFilter before;
        // The snapshot is taken after noteOn, so the comparison sees only what the render changed.
        // If the bytes are unchanged, the stage was skipped.
        std::memcpy(&before, &(voice(0).*c.state), sizeof(VoiceFilter));
        renderBlock();
        const bool changed = std::memcmp(&before, &(voice(0).*c.state), sizeof(VoiceFilter)) != 0;
        EXPECT_EQ(changed, c.runs) << c.onParameter << " at " << c.value;
    }
}

// Each stage's cutoff and resonance are scaled by the slots aimed at their targets, and only then
// held to the filter's range: a factor that pushes the cutoff past 1 gives the filter at 1.
TEST_F(InstrumentTest, ModulationScalesFilterCutoffAndResonanceBeforeTheClamp)
{
    struct Case {
        FilterKind kind;
        VoiceFilter Voice::*state;
        uint32_t onParameter, cutoffParameter, resonanceParameter;
        int32_t cutoffTarget, resonanceTarget;
    };
    const Case cases[] = {
        {FilterKind::LowPass, &Voice::lowPassState, Param::LowPassOn, Param::LowPassCutoff, Param::LowPassResonance,
         ModTarget::LowPassCutoff, ModTarget::LowPassResonance},
        {FilterKind::HighPass, &Voice::highPassState, Param::HighPassOn, Param::HighPassCutoff,
         Param::HighPassResonance, ModTarget::HighPassCutoff, ModTarget::HighPassResonance},
        {FilterKind::BandPass, &Voice::bandPassState, Param::BandPassOn, Param::BandPassCenter, Param::BandPassWidth,
         ModTarget::BandPassCenter, ModTarget::BandPassWidth},
    };
    // LFO 1 at depth 0 puts out exactly 1, so each slot's value is its amount.
    const float cutoffAmount = modAmount(0.6f);    // about 4
    const float resonanceAmount = modAmount(0.52f); // about 0.16
    for (const Case& c : cases) {
        for (const float cutoff : {0.2f, 0.3f}) {
            // Running TearDown and then SetUp gives each kind and cutoff a fresh instrument, so no
            // earlier case's filter state carries over.
            TearDown();
            SetUp();
            set(Param::VoiceCount, 0.0f);
            set(c.onParameter, 1.0f);
            set(c.cutoffParameter, cutoff);
            set(c.resonanceParameter, 0.5f);
            set(Param::ModSlot2Source, 1.0f / 9.0f);
            set(Param::ModSlot2Amount, 0.6f);
            set(Param::ModSlot2Target, static_cast<float>(c.cutoffTarget) / 25.0f);
            set(Param::ModSlot5Source, 1.0f / 9.0f);
            set(Param::ModSlot5Amount, 0.52f);
            set(Param::ModSlot5Target, static_cast<float>(c.resonanceTarget) / 25.0f);
            instrument->noteOn(60, 100);
            renderBlock();
            // These checks confirm the slots gave the intended factors before the coefficients are
            // compared.
            ASSERT_EQ(modProduct(voice(0).mod, c.cutoffTarget), cutoffAmount) << int(c.kind);
            ASSERT_EQ(modProduct(voice(0).mod, c.resonanceTarget), resonanceAmount) << int(c.kind);

            VoiceFilter expected;
            // Zeroing before resetFilter gives the expected struct defined contents in every
            // field.
            std::memset(&expected, 0, sizeof expected);
            resetFilter(expected);
            // With the cutoff factor of about 4, 0.2 becomes about 0.8 and 0.3 becomes about 1.2.
            const float scaled = cutoff * cutoffAmount;
            // 0.2 stays inside the range after scaling; 0.3 is pushed past 1.
            setupFilter(expected, c.kind, scaled < 1.0f ? scaled : 1.0f, 0.5f * resonanceAmount, kSampleRate);
            const VoiceFilter& actual = voice(0).*c.state;
            const float want[] = {expected.a1, expected.a2, expected.b0, expected.b1, expected.b2,
                                  expected.k,  expected.p,  expected.r};
            // Only these fields are compared, so the rest of the filter struct plays no part in
            // the match.
            const float got[] = {actual.a1, actual.a2, actual.b0, actual.b1, actual.b2, actual.k, actual.p, actual.r};
            EXPECT_EQ(std::memcmp(want, got, sizeof want), 0) << int(c.kind) << " cutoff " << cutoff;
        }
    }
}

TEST_F(InstrumentTest, EffectSlotsRunEveryBlockInTheirOwnSlot)
{
    // A distortion at amount 1 turns every audible sample into plus or minus 1.
    set(Param::DistortionAmount, 1.0f);
    set(Param::EffectSlot3Type, parameterFromByte(10));
    auto renderOver = [this](float value) {
        for (uint32_t i = 0; i < kBlockFrames; ++i) {
            // Out is prefilled rather than cleared, so the distortion has input to work on even
            // with no voice.
            left[i] = value;
            right[i] = -value;
        }
        instrument->render(StereoBuffer{left, right});
    };

    renderOver(0.25f); // no voice is rendered, yet the chain runs
    for (uint32_t k = 0; k < kEffectSlots; ++k) {
        if (k == 3) {
            ASSERT_NE(instrument->effectSlots[k], nullptr);
            EXPECT_EQ(instrument->effectSlots[k]->type(), EffectType::Distortion);
        } else {
            EXPECT_EQ(instrument->effectSlots[k], nullptr) << k;
        }
    }
    // Inputs of 0.25 and -0.25 come out as 1 and -1, which shows the effect ran over the whole
    // block.
    EXPECT_EQ(left[0], 1.0f);
    EXPECT_EQ(right[kBlockFrames - 1], -1.0f);

    // The pointer is kept to check that the next block reuses the same effect rather than creating
    // a new one.
    Effect* const kept = instrument->effectSlots[3];
    renderOver(0.25f);
    EXPECT_EQ(instrument->effectSlots[3], kept) << "the same effect serves every block";

    // A selector that names no effect empties the slot and the block passes unchanged.
    set(Param::EffectSlot3Type, parameterFromByte(45));
    // When the slot is empty, out keeps its prefilled 0.25.
    renderOver(0.25f);
    EXPECT_EQ(instrument->effectSlots[3], nullptr);
    EXPECT_EQ(left[0], 0.25f);
}

// A patch whose only sound is unfiltered noise, so a voice sounds exactly while its gain is up.
class NoiseVoiceTest : public InstrumentTest {
protected:
    void SetUp() override
    {
        InstrumentTest::SetUp();
        noisePatch(0.5f);
    }

    void noisePatch(float voiceGain)
    {
        set(Param::NoiseLevel, 1.0f);
        set(Param::NoiseFilterWidth, 1.0f);
        set(Param::VoiceGain, voiceGain);
        set(Param::VoiceCount, 1.0f);
        // Pinning the tick makes each noise case render the same samples, so blocks from different
        // cases can be compared sample by sample.
        pinTickCount(99);
    }
};

TEST_F(NoiseVoiceTest, ReleasedVoiceWithoutEnvelopeFallsSilentAtOnce)
{
    set(Param::LowPassOn, 1.0f); // a ringing filter must not keep the voice alive
    set(Param::LowPassCutoff, 0.3f);
    // Velocity 128 gives a gain of exactly 1.
    instrument->noteOn(60, 128);
    renderBlock();
    EXPECT_TRUE(voice(0).sounding);
    EXPECT_TRUE(anyNonZero(left));
    instrument->noteOff(60);
    // After the release there is no envelope running and the voice is not active, so its gain is
    // 0. The noise goes silent and the voice stops sounding, even with a low-pass filter in the
    // chain.
    renderBlock();
    EXPECT_FALSE(voice(0).sounding);
    EXPECT_EQ(voice(0).age, 2u);
    renderBlock();
    EXPECT_EQ(voice(0).age, 2u) << "a free voice is no longer rendered";
    EXPECT_FALSE(anyNonZero(left));
    EXPECT_FALSE(anyNonZero(right));
}

// Envelope 1 is named by slot 0, so it is stepped and reported as running until its release
// reaches off.
TEST_F(NoiseVoiceTest, ARunningEnvelopeKeepsTheGainThroughTheRelease)
{
    // Envelope 1 on target 0 shapes nothing, but its release keeps the voice at full gain.
    set(Param::ModSlot0Source, 3.0f / 9.0f);
    set(Param::ModSlot0Amount, 0.55f);
    set(Param::Env1Release, 0.5f);
    instrument->noteOn(60, 128);
    renderBlock();
    instrument->noteOff(60);
    uint32_t released = 0;
    // The cap of 1000 blocks ends the loop if the release never finishes.
    while (voice(0).mod.env1.stage != EnvelopeStage::Off && released < 1000) {
        renderBlock();
        ++released;
        // Each of these blocks read the envelope as running before it stepped, so the voice keeps
        // its gain.
        EXPECT_TRUE(voice(0).sounding) << released;
    }
    EXPECT_GT(released, 1u);
    // The block that saw the envelope already off renders at gain 0 and frees the voice.
    renderBlock();
    EXPECT_FALSE(voice(0).sounding);
}

TEST_F(NoiseVoiceTest, VelocityScalesAndZeroVelocityIsSilent)
{
    // Velocity 0 gives a gain of 0, so the voice never sounds.
    instrument->noteOn(60, 0);
    renderBlock();
    EXPECT_FALSE(voice(0).sounding);
    EXPECT_FALSE(anyNonZero(left));
}

TEST_F(NoiseVoiceTest, VoicesMixAtTheGainCurveOfTheVoiceGain)
{
    struct Case {
        float voiceGain;
        float curve;
    };
    // The 0.5 case must come first, because that block is recorded as the unity reference for the
    // other cases. The curve maps a voice gain of 0.5 to 1, 1 to 11, and 0.25 to 0.25.
    const Case cases[] = {{0.5f, 1.0f}, {1.0f, 11.0f}, {0.25f, 0.25f}};
    float unity[kBlockFrames];
    for (const Case& c : cases) {
        instrument->destroy();
        instrument->construct();
        noisePatch(c.voiceGain);
        instrument->noteOn(60, 128);
        renderBlock();
        if (c.voiceGain == 0.5f) {
            ASSERT_TRUE(anyNonZero(left));
            std::memcpy(unity, left, sizeof(unity));
        }
        for (uint32_t i = 0; i < kBlockFrames; ++i)
            ASSERT_EQ(left[i], c.curve * unity[i]) << c.voiceGain << " frame " << i;
    }
}

namespace {

// Instrument::render with every voice through the plain form, in a scratch block of its own.
void renderPlain(Instrument& in, StereoBuffer out)
{
    // These static arrays are separate from the instrument's own scratch, so the twin never shares
    // memory with the instrument under test.
    static float scratch[2][kBlockFrames];
    enableFlushToZero();
    for (Voice& voice : in.voices)
        if (voice.active || voice.sounding)
            in.renderVoicePlain(voice, StereoBuffer{scratch[0], scratch[1]}, out);
    for (uint32_t k = 0; k < kEffectSlots; ++k) {
        in.effectSlots[k] = createEffect(in.effectSlots[k], in.params[Param::EffectSlot0Type + k]);
        if (in.effectSlots[k] == nullptr)
            continue;
        in.effectSlots[k]->prepare(in.params, in.sampleRate);
        in.effectSlots[k]->process(out, kBlockFrames);
    }
}

} // namespace

// The voices' filters run two at a time; the instrument must sound as when every voice went through
// every step alone: a chord of nine voices coming and going, with the noise band, all three filter
// stages, modulated cutoffs and an effect, against the plain form on a twin instrument.
TEST_F(InstrumentTest, VoicesRenderAsEachOneAloneWouldToTheBit)
{
    // The twin is raw heap memory set up by construct, and it is released at the end by destroy
    // and then heapFree. It receives the same settings, the same tick and the same notes as the
    // fixture's instrument.
    auto* twin = static_cast<Instrument*>(heapAlloc(sizeof(Instrument)));
    twin->construct();
    const std::pair<uint32_t, float> settings[] = {
        {Param::WavePointCount, 0.5f}, {Param::WavePoint1Spacing, 0.3f}, {Param::WavePoint1Level, 0.9f},
        {Param::WavePoint1Curve, 1.0f}, {Param::WaveEndCurve, 0.5f}, {Param::OscVolume, 0.7f},
        {Param::OscPan, 0.5f}, {Param::OscUnisonCount, 0.3f}, {Param::OscUnisonSpread, 0.4f},
        {Param::VoiceCount, 1.0f}, {Param::OscOctave, 0.5f}, {Param::NoiseLevel, 0.4f},
        {Param::NoiseFilterCenter, 0.5f}, {Param::NoiseFilterWidth, 0.2f}, {Param::LowPassOn, 1.0f},
        {Param::LowPassCutoff, 0.6f}, {Param::LowPassResonance, 0.7f}, {Param::HighPassOn, 1.0f},
        {Param::HighPassCutoff, 0.1f}, {Param::HighPassResonance, 0.3f}, {Param::BandPassOn, 1.0f},
        {Param::BandPassCenter, 0.4f}, {Param::BandPassWidth, 0.8f}, {Param::Env1Attack, 0.1f},
        {Param::Env1Decay, 0.4f}, {Param::Env1Sustain, 0.5f}, {Param::Env1Release, 0.3f},
        {Param::Lfo1Rate, 0.4f}, {Param::Lfo1Depth, 0.5f}, {Param::ModSlot0Source, 3.0f / 9.0f},
        {Param::ModSlot0Amount, 0.6f}, {Param::ModSlot0Target, 16.0f / 25.0f},
        {Param::ModSlot1Source, 1.0f / 9.0f}, {Param::ModSlot1Amount, 0.55f},
        {Param::ModSlot1Target, 20.0f / 25.0f}, {Param::EffectSlot0Type, 0.5f}, {Param::ReverbMix, 0.3f},
        {Param::VoiceGain, 0.5f},
    };
    for (const auto& [index, value] : settings) {
        set(index, value);
        twin->setParameter(index, value);
    }
    pinTickCount(77);
    float twinLeft[kBlockFrames], twinRight[kBlockFrames];
    bool sounded = false;
    uint32_t mostVoices = 0;
    // Notes start on blocks 0, 6, ..., 54, taking 1 + block % 4 notes at a time, which gives 1 and
    // 3 in turn. Block 6, for example, starts notes 51, 54 and 57, and block 9 releases 51. After
    // block 80 only release tails are left.
    for (int block = 0; block < 120; ++block) {
        // Notes start, pile up to nine and are released, so the voice count is odd and even.
        if (block % 6 == 0 && block < 60) {
            for (int n = 0; n < 1 + block % 4; ++n) {
                instrument->noteOn(48 + block / 2 + 3 * n, 100 - n);
                twin->noteOn(48 + block / 2 + 3 * n, 100 - n);
            }
        }
        if (block % 10 == 9) {
            instrument->noteOff(48 + block / 3);
            twin->noteOff(48 + block / 3);
        }
        if (block == 80) {
            instrument->allNotesOff();
            twin->allNotesOff();
        }
        renderBlock();
        std::memset(twinLeft, 0, sizeof twinLeft);
        std::memset(twinRight, 0, sizeof twinRight);
        renderPlain(*twin, StereoBuffer{twinLeft, twinRight});
        // The compare is to the bit, and ASSERT stops at the first block that differs, naming that
        // block.
        ASSERT_EQ(std::memcmp(left, twinLeft, sizeof twinLeft), 0) << "block " << block;
        ASSERT_EQ(std::memcmp(right, twinRight, sizeof twinRight), 0) << "block " << block;
        for (float x : left)
            sounded = sounded || x != 0.0f;
        uint32_t voices = 0;
        for (const Voice& v : instrument->voices)
            voices += (v.active || v.sounding) ? 1 : 0;
        mostVoices = voices > mostVoices ? voices : mostVoices;
    }
    EXPECT_TRUE(sounded);
    // At least five voices at once shows that the pairing was exercised with more than one pair in
    // play.
    EXPECT_GE(mostVoices, 5u);
    twin->destroy();
    heapFree(twin);
}
