// Construction, shared tables, voice allocation with stealing and the note operations.
#include <cmath>
#include <cstring>

#include "core/numeric.h"
#include "core/shared_tables.h"
#include "tests/support/instrument_fixture.h"

TEST_F(InstrumentTest, ConstructionLeavesAQuietInstrument)
{
    EXPECT_EQ(instrument->sampleRate, 44100u);
    // The test requires the stored reciprocal to equal this single-precision quotient bit for bit,
    // not merely to be close to it.
    EXPECT_EQ(instrument->invSampleRate, 1.0f / 44100.0f);
    EXPECT_EQ(instrument->lfo1Memory, 0.0f);
    EXPECT_EQ(instrument->lfo2Memory, 0.0f);
    EXPECT_EQ(instrument->scratchFrames, 0u);
    EXPECT_EQ(instrument->scratch.left, nullptr);
    EXPECT_EQ(instrument->scratch.right, nullptr);
    // Every one of the kParameterCount parameters starts at zero; the streamed index names the
    // parameter that fails.
    for (uint32_t i = 0; i < kParameterCount; ++i)
        EXPECT_EQ(instrument->params[i], 0.0f) << i;
    for (Effect* slot : instrument->effectSlots)
        EXPECT_EQ(slot, nullptr);
    // Every voice starts neither active nor sounding, with both envelopes Off and its modulation
    // state, oscillator entries and modulation slots zeroed.
    for (const Voice& v : instrument->voices) {
        EXPECT_FALSE(v.active);
        EXPECT_FALSE(v.sounding);
        EXPECT_EQ(v.pitch, 0.0f);
        EXPECT_EQ(v.age, 0u);
        EXPECT_EQ(v.mod.env1.stage, EnvelopeStage::Off);
        EXPECT_EQ(v.mod.env2.stage, EnvelopeStage::Off);
        EXPECT_EQ(v.mod.env1.level, 0.0f);
        EXPECT_EQ(v.mod.lfo1.phase, 0.0f);
        EXPECT_EQ(v.mod.lfo2.rate, 0.0f);
        // Entries beyond the note-on reset start at zero too.
        for (uint32_t e = 30; e < 40; ++e) {
            EXPECT_EQ(v.oscState.entries[e].phaseL, 0.0f);
            EXPECT_EQ(v.oscState.entries[e].incR, 0.0f);
        }
        for (const ModSlot& slot : v.mod.slots) {
            EXPECT_EQ(slot.target, 0);
            EXPECT_EQ(slot.value, 0.0f);
        }
    }
}

// The usable count is parameter * 15 + 1, rounded to nearest with ties to even and held within 1
// to 16. For example, 0.5 gives 8.5, which becomes 8, and 1.0 gives 16. Negative values and NaN
// give 1.
TEST(UsableVoices, RoundsTiesToEvenAndStaysInThePool)
{
    struct Case {
        float parameter;
        uint32_t expected;
    };
    // parameterFromByte is checked only through the counts it must produce, and 255 must still
    // stay inside the 16-voice pool.
    const Case cases[] = {
        {0.0f, 1},
        {parameterFromByte(7), 2},
        {parameterFromByte(33), 6},
        {0.5f, 8}, // 8.5 goes to the even 8
        // Computed in single precision: 0.7 * 15 + 1 lands on 11.5 exactly, which goes to 12.
        {parameterFromByte(70), 12},
        {1.0f, 16},
        {parameterFromByte(255), 16},
        {-0.3f, 1},
        {-100.0f, 1},
        {NAN, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(usableVoiceCount(c.parameter), c.expected) << "parameter " << c.parameter;
}

// allocateVoice looks only at the first usableVoiceCount voices. It returns the lowest-indexed one
// that is neither active nor sounding. If none is free, it steals the voice with the largest
// unsigned age, and ties go to the lower index. For example, with 3/15 there are 4 usable voices,
// ages {4, 7, 7, 2} pick voice 1, and 0x80000000 beats 1..3 because it is read unsigned.
TEST_F(InstrumentTest, AllocationTakesTheFirstFreeVoiceElseTheOldest)
{
    enum State { Free, Held, Released };
    struct Case {
        const char* what;
        float voiceCount;
        State states[4];
        uint32_t ages[4];
        uint32_t expected;
    };
    // Case two shows that a released voice that still sounds is busy, so free voice 2 wins. The
    // last case has 1/15, which gives 2 usable voices, so held voice 1 (age 8) is taken even
    // though voices 2 and 3 are free.
    const Case cases[] = {
        {"first free voice", 1.0f, {Held, Free, Held, Free}, {5, 0, 9, 0}, 1},
        {"a released voice that sounds is busy", 1.0f, {Released, Released, Free, Held}, {50, 60, 0, 1}, 2},
        {"equal largest ages go to the lower index", 3.0f / 15.0f, {Held, Held, Held, Held}, {4, 7, 7, 2}, 1},
        {"the released voice is stolen when it is oldest", 3.0f / 15.0f, {Held, Released, Held, Held}, {4, 9, 7, 2}, 1},
        {"ages compare unsigned", 3.0f / 15.0f, {Held, Held, Held, Held}, {0x80000000u, 1, 2, 3}, 0},
        {"one usable voice is always voice 0", 0.0f, {Held, Free, Free, Free}, {1, 0, 0, 0}, 0},
        {"voices beyond the usable count are never taken", 1.0f / 15.0f, {Held, Held, Free, Free}, {3, 8, 0, 0}, 1},
    };
    for (const Case& c : cases) {
        set(Param::VoiceCount, c.voiceCount);
        // Voices past the four listed ones are held with age 0, so they never count as free and an
        // older listed voice always outranks them.
        for (uint32_t v = 0; v < kVoicesPerInstrument; ++v) {
            const State state = v < 4 ? c.states[v] : Held;
            // Held means active, Released means sounding but not active, and Free means neither.
            voice(v).active = state == Held;
            voice(v).sounding = state == Released;
            voice(v).age = v < 4 ? c.ages[v] : 0;
        }
        EXPECT_EQ(instrument->allocateVoice(), c.expected) << c.what;
    }
}

// VoiceCount 0 leaves one usable voice, so the second note-on takes over voice 0. It replaces note
// and velocity, zeroes age and returns both envelopes to Attack. The envelopes keep their levels
// (0.7 and 0.2), so the restart rises from where the sound was.
TEST_F(InstrumentTest, SingleVoiceRestartsWithEnvelopesRisingFromTheirLevels)
{
    set(Param::VoiceCount, 0.0f);
    instrument->noteOn(60, 100);
    voice(0).mod.env1 = Envelope{0.7f, EnvelopeStage::Sustain};
    voice(0).mod.env2 = Envelope{0.2f, EnvelopeStage::Release};
    voice(0).age = 12;
    instrument->noteOn(64, 90);
    EXPECT_EQ(voice(0).note, 64);
    EXPECT_EQ(voice(0).velocity, 90);
    EXPECT_EQ(voice(0).age, 0u);
    EXPECT_TRUE(voice(0).active);
    EXPECT_EQ(voice(0).mod.env1.stage, EnvelopeStage::Attack);
    EXPECT_EQ(voice(0).mod.env1.level, 0.7f);
    EXPECT_EQ(voice(0).mod.env2.stage, EnvelopeStage::Attack);
    EXPECT_EQ(voice(0).mod.env2.level, 0.2f);
    // Restarting voice 0 must not wake any other voice.
    for (uint32_t v = 1; v < kVoicesPerInstrument; ++v)
        EXPECT_FALSE(voice(v).active);
}

// VoiceCount 1 gives 16 usable voices, so the four note-ons fill voices 0 to 3 with notes 60, 62,
// 60 and 60. Releasing 60 must hit voices 0, 2 and 3 and leave voice 1 in Attack.
TEST_F(InstrumentTest, NoteOffReleasesEveryActiveVoiceOfTheNote)
{
    set(Param::VoiceCount, 1.0f);
    instrument->noteOn(60, 100);
    instrument->noteOn(62, 100);
    instrument->noteOn(60, 100);
    instrument->noteOn(60, 100);
    instrument->noteOff(61);
    for (uint32_t v = 0; v < 4; ++v)
        EXPECT_TRUE(voice(v).active) << "an unplayed note changes nothing";

    instrument->noteOff(60);
    const bool expectActive[4] = {false, true, false, false};
    for (uint32_t v = 0; v < 4; ++v) {
        EXPECT_EQ(voice(v).active, expectActive[v]) << v;
        const EnvelopeStage expected = expectActive[v] ? EnvelopeStage::Attack : EnvelopeStage::Release;
        EXPECT_EQ(voice(v).mod.env1.stage, expected) << v;
        EXPECT_EQ(voice(v).mod.env2.stage, expected) << v;
    }

    // A voice already released is not released again: its finished envelope stays finished.
    voice(0).mod.env1.stage = EnvelopeStage::Off;
    instrument->noteOff(60);
    EXPECT_EQ(voice(0).mod.env1.stage, EnvelopeStage::Off);

    // allNotesOff clears active everywhere. Voice 1, still held, moves to Release, while voice 0,
    // already released, keeps the Off stage set above.
    instrument->allNotesOff();
    for (const Voice& v : instrument->voices)
        EXPECT_FALSE(v.active);
    EXPECT_EQ(voice(1).mod.env1.stage, EnvelopeStage::Release);
    EXPECT_EQ(voice(0).mod.env1.stage, EnvelopeStage::Off);
}

// releaseVoice clears active and moves the envelope to Release. It leaves envelope level, LFO
// phase and sounding as they were, so the tail carries on from the current sound.
TEST_F(InstrumentTest, ReleaseKeepsLevelsLfosAndSounding)
{
    instrument->noteOn(60, 100);
    voice(0).mod.env1.level = 0.6f;
    voice(0).mod.lfo1.phase = 1.25f;
    voice(0).sounding = true;
    voice(0).releaseVoice();
    EXPECT_FALSE(voice(0).active);
    EXPECT_TRUE(voice(0).sounding);
    EXPECT_EQ(voice(0).mod.env1.level, 0.6f);
    EXPECT_EQ(voice(0).mod.lfo1.phase, 1.25f);
    EXPECT_EQ(voice(0).mod.env1.stage, EnvelopeStage::Release);
}

// With the tick count pinned, every note-on seeds its random draws from the same tick, so two
// voices started in that tick get identical detune and start phases.
TEST_F(InstrumentTest, SameTickGivesSameDetuneAndPhases)
{
    set(Param::VoiceCount, 1.0f);
    constexpr uint32_t kTick = 123456789;
    pinTickCount(kTick);
    instrument->noteOn(60, 100);
    instrument->noteOn(67, 80);

    // This replays the instrument's draws: the same seed and the same two randomFloat calls in
    // order.
    uint32_t seed = kTick;
    const float first = randomFloat(seed);
    const float second = randomFloat(seed);
    for (uint32_t v = 0; v < 2; ++v) {
        const Voice& started = voice(v);
        // Detune is the first draw mapped by 2x - 1.
        EXPECT_EQ(started.detune, 2.0f * first - 1.0f);
        // Entry 0 starts at phase zero; only entries 1 to 29 take the drawn phases.
        EXPECT_EQ(started.oscState.entries[0].phaseL, 0.0f);
        EXPECT_EQ(started.oscState.entries[0].phaseR, 0.0f);
        // Each entry is seeded afresh from the tick, so all of them share the first two draws.
        for (uint32_t e = 1; e < 30; ++e) {
            EXPECT_EQ(started.oscState.entries[e].phaseL, first) << e;
            EXPECT_EQ(started.oscState.entries[e].phaseR, second) << e;
        }
        EXPECT_EQ(started.padVoiceState.phaseL, first);
        EXPECT_EQ(started.padVoiceState.phaseR, second);
        // Both output gains start at zero on note-on.
        EXPECT_EQ(started.oscState.gainL, 0.0f);
        EXPECT_EQ(started.oscState.gainR, 0.0f);
    }

    // The next tick seeds differently, so the third voice's detune differs from the first one's.
    pinTickCount(kTick + 1);
    instrument->noteOn(60, 100);
    EXPECT_NE(voice(2).detune, voice(0).detune);
}

// noteOn zeroes the increments of entries 0 to 29 only. Entries 30 to 39 keep exactly what was in
// them, here the 0.25/0.75/0.01/0.02 fill.
TEST_F(InstrumentTest, NoteOnResetsOnlyTheFirstThirtyOscillatorEntries)
{
    pinTickCount(777);
    for (uint32_t e = 0; e < 40; ++e)
        voice(0).oscState.entries[e] = OscEntry{0.25f, 0.75f, 0.01f, 0.02f};
    instrument->noteOn(60, 100);
    for (uint32_t e = 0; e < 30; ++e) {
        EXPECT_EQ(voice(0).oscState.entries[e].incL, 0.0f) << e;
        EXPECT_EQ(voice(0).oscState.entries[e].incR, 0.0f) << e;
    }
    for (uint32_t e = 30; e < 40; ++e) {
        const OscEntry& kept = voice(0).oscState.entries[e];
        EXPECT_EQ(kept.phaseL, 0.25f) << e;
        EXPECT_EQ(kept.phaseR, 0.75f) << e;
        EXPECT_EQ(kept.incL, 0.01f) << e;
        EXPECT_EQ(kept.incR, 0.02f) << e;
    }
}

// Each LFO's start phase on note-on follows its own retrigger parameter. In the 0 and
// parameterFromByte(49) cases it continues from the instrument's remembered phase (1.5 or 2.5). In
// the 0.5 and 1 cases it restarts at zero.
TEST_F(InstrumentTest, LfoStartPhaseFollowsTheRetriggerParameters)
{
    struct Case {
        float retrigger1;
        float retrigger2;
        float expected1;
        float expected2;
    };
    const Case cases[] = {
        {0.0f, 0.0f, 1.5f, 2.5f},
        {parameterFromByte(49), 0.5f, 1.5f, 0.0f},
        {0.5f, parameterFromByte(49), 0.0f, 2.5f},
        {1.0f, 1.0f, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        set(Param::Lfo1Retrigger, c.retrigger1);
        set(Param::Lfo2Retrigger, c.retrigger2);
        // The memories are set again before every note, so each case starts from the same
        // remembered phases.
        instrument->lfo1Memory = 1.5f;
        instrument->lfo2Memory = 2.5f;
        set(Param::VoiceCount, 0.0f);
        instrument->noteOn(60, 100);
        EXPECT_EQ(voice(0).mod.lfo1.phase, c.expected1) << c.retrigger1;
        EXPECT_EQ(voice(0).mod.lfo2.phase, c.expected2) << c.retrigger2;
    }
}

// Indices at or past kParameterCount, up to the largest uint32, are ignored. Neither the parameter
// block nor sampleRate changes, while a valid index still writes.
TEST_F(InstrumentTest, SetParameterIgnoresIndicesOutsideTheBlock)
{
    const float before = instrument->params[Param::EqHighGain];
    const uint32_t rateBefore = instrument->sampleRate;
    instrument->setParameter(kParameterCount, 7.0f);
    instrument->setParameter(0xFFFFFFFFu, 7.0f);
    EXPECT_EQ(instrument->params[Param::EqHighGain], before);
    EXPECT_EQ(instrument->sampleRate, rateBefore);
    instrument->setParameter(Param::EqHighGain, 0.42f);
    EXPECT_EQ(instrument->params[Param::EqHighGain], 0.42f);
}
