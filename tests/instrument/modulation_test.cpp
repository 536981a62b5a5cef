// The modulation matrix: slot settings, stepping each source once, the mid-loop decay lookup.
#include <cstring>
#include <gtest/gtest.h>

#include "instrument/modulation.h"
#include "params/parameters.h"

namespace {

// A parameter block and a voice state with nothing in the slots and both envelopes off.
struct Matrix {
    float params[kParameterCount] = {};
    ModState mod;

    Matrix()
    {
        std::memset(&mod, 0, sizeof(mod));
        mod.env1 = Envelope{0.0f, EnvelopeStage::Off};
        mod.env2 = Envelope{0.0f, EnvelopeStage::Off};
    }

    // Source ids map to the parameter k / 9, which rounds back to k; the same for targets over 25.
    void slot(uint32_t k, int32_t source, float amountParameter, int32_t target)
    {
        params[Param::ModSlot0Source + 3 * k] = static_cast<float>(source) / 9.0f;
        params[Param::ModSlot0Amount + 3 * k] = amountParameter;
        params[Param::ModSlot0Target + 3 * k] = static_cast<float>(target) / 25.0f;
    }

    bool update() { return updateModulation(mod, 44100, params); }
};

constexpr int32_t kLfo1 = 1, kLfo2 = 2, kEnv1 = 3, kEnv2 = 4;

} // namespace

TEST(ModSlotSettings, AmountIsSymmetricAroundHalf)
{
    struct Case {
        float parameter;
        float expected;
    };
    const Case cases[] = {
        {0.5f, 0.0f},
        {0.55f, 0x1.000008p+0f}, // single precision makes it a shade above 1
        {0.45f, 0x1.000008p+0f},
        {0.56f, 0x1.70a3d8p+0f}, // 1.44
        {0.0f, 100.0f},
        {1.0f, 100.0f},
    };
    for (const Case& c : cases)
        EXPECT_EQ(modAmount(c.parameter), c.expected) << c.parameter;
}

TEST(ModSlotSettings, SourceAndTargetRoundTiesToEven)
{
    struct Case {
        uint8_t stored;
        int32_t source;
        int32_t target;
    };
    const Case cases[] = {
        {0, 0, 0},
        {5, 0, 1},    // 0.45 and 1.25
        {6, 1, 2},    // 0.54 and 1.5, which goes to 2
        {11, 1, 3},   // 0.99 and 2.75
        {50, 4, 12},  // 4.5 goes to 4: envelope 2; 12.5 goes to 12
        {100, 9, 25}, // source 9 is no source; target 25 is envelope 2's decay
    };
    for (const Case& c : cases) {
        EXPECT_EQ(modSourceFromParameter(parameterFromByte(c.stored)), c.source) << int(c.stored);
        EXPECT_EQ(modTargetFromParameter(parameterFromByte(c.stored)), c.target) << int(c.stored);
    }
}

TEST(ModulationMatrix, EmptySlotsLeaveEveryTargetAtOne)
{
    Matrix m;
    m.mod.env1 = Envelope{0.5f, EnvelopeStage::Attack};
    EXPECT_FALSE(m.update());
    for (int32_t target = 0; target <= 25; ++target)
        EXPECT_EQ(modProduct(m.mod, target), 1.0f) << target;
    EXPECT_EQ(m.mod.env1.level, 0.5f) << "an unnamed envelope is not stepped";
    EXPECT_EQ(m.mod.env1.stage, EnvelopeStage::Attack);
}

TEST(ModulationMatrix, SlotValuesAndProducts)
{
    struct Case {
        const char* what;
        int32_t source;
        float amountParameter;
        int32_t target;
        int32_t probe;
        float expected;
    };
    // LFO 1 at depth 0 outputs exactly 1, so a slot's value is its amount.
    const Case cases[] = {
        {"amount 0.5 silences its target", kLfo1, 0.5f, 9, 9, 0.0f},
        {"amount 0 multiplies by 100", kLfo1, 0.0f, 16, 16, 100.0f},
        {"source 5 leaves the target alone", 5, 0.0f, 16, 16, 1.0f},
        {"source 9 leaves the target alone", 9, 1.0f, 16, 16, 1.0f},
        {"other targets are untouched", kLfo1, 0.0f, 16, 17, 1.0f},
    };
    for (const Case& c : cases) {
        Matrix m;
        m.slot(0, c.source, c.amountParameter, c.target);
        m.update();
        EXPECT_EQ(modProduct(m.mod, c.probe), c.expected) << c.what;
    }

    // Two slots on one target multiply: envelope 1 (level 1 after an instant attack) and LFO 1.
    Matrix m;
    m.mod.env1 = Envelope{0.0f, EnvelopeStage::Attack};
    m.params[Param::Lfo1Depth] = 1.0f;
    m.params[Param::Lfo1Shape] = 0.7f; // square: 1 at phase 0
    m.slot(0, kEnv1, 0.55f, 9);
    m.slot(1, kLfo1, parameterFromByte(60), 9);
    m.update();
    EXPECT_EQ(m.mod.env1Out, 1.0f);
    EXPECT_EQ(m.mod.slots[0].value, 0x1.000008p+0f);
    EXPECT_EQ(modProduct(m.mod, 9), m.mod.slots[0].value * modAmount(parameterFromByte(60)));
}

TEST(ModulationMatrix, ASourceIsSteppedOnceAtItsFirstSlot)
{
    Matrix m;
    m.mod.env1 = Envelope{0.0f, EnvelopeStage::Attack};
    m.params[Param::Env1Attack] = 1.0f;
    m.params[Param::Lfo1Rate] = 1.0f;
    m.params[Param::Lfo1Depth] = 1.0f;
    m.params[Param::Lfo1Shape] = 0.3f;
    m.slot(2, kEnv1, 0.6f, 9);
    m.slot(6, kEnv1, 0.0f, 16);
    m.slot(3, kLfo1, 0.6f, 11);
    m.slot(8, kLfo1, 0.0f, 12);
    m.mod.lfo1.phase = 1.0f;
    m.update();

    Envelope once{0.0f, EnvelopeStage::Attack};
    const float level = stepEnvelope(once, 44100, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f);
    EXPECT_EQ(m.mod.env1.level, level);
    EXPECT_EQ(m.mod.slots[2].value, level * modAmount(0.6f));
    EXPECT_EQ(m.mod.slots[6].value, level * 100.0f);

    Lfo lfo{0.0f, 1.0f};
    lfoRate(lfo, 1.0f, 44100);
    const float out = stepLfo(lfo, 1.0f, 0.3f);
    EXPECT_EQ(m.mod.lfo1.phase, lfo.phase);
    EXPECT_EQ(m.mod.slots[3].value, out * modAmount(0.6f));
    EXPECT_EQ(m.mod.slots[8].value, out * 100.0f);

    EXPECT_EQ(m.mod.lfo2.phase, 0.0f) << "an unnamed LFO does not advance";
    EXPECT_EQ(m.mod.env2.stage, EnvelopeStage::Off);
}

TEST(ModulationMatrix, DecayLookupIsTakenMidLoop)
{
    // Envelope 1 first named by slot 3; slots 1 and 5 aim at its decay (target 24). Slot 1 already
    // holds this block's value, slot 3 itself counts as 1, and slot 5 still holds last block's.
    Matrix m;
    m.params[Param::Lfo2Depth] = 0.0f; // LFO 2 outputs exactly 1
    m.params[Param::Env1Decay] = 0.3f;
    m.params[Param::Env1Sustain] = 0.0f;
    m.params[Param::Env1Curve] = 0.0f;
    m.slot(1, kLfo2, 0.6f, 24);
    m.slot(3, kEnv1, 1.0f, 24);
    m.slot(5, kLfo2, 1.0f, 24);
    m.mod.slots[5] = ModSlot{kLfo2, 24, 7.0f, 0.5f}; // what the previous block left
    m.mod.env1 = Envelope{1.0f, EnvelopeStage::Decay};
    m.update();

    const float decay = 0.3f * (modAmount(0.6f) * 1.0f * 0.5f);
    Envelope expected{1.0f, EnvelopeStage::Decay};
    stepEnvelope(expected, 44100, 0.0f, decay, 0.0f, 0.0f, 0.0f);
    EXPECT_EQ(m.mod.env1.level, expected.level);

    // Had the lookup seen this block's slot 5 (100) or slot 3's own value, the decay would differ.
    Envelope other{1.0f, EnvelopeStage::Decay};
    stepEnvelope(other, 44100, 0.0f, 0.3f * modAmount(0.6f), 0.0f, 0.0f, 0.0f);
    EXPECT_NE(m.mod.env1.level, other.level);
    EXPECT_EQ(m.mod.slots[5].value, 100.0f);
}

TEST(ModulationMatrix, EnvRunningComesFromTheEnvelopeEvaluatedLast)
{
    struct Case {
        const char* what;
        int32_t firstSource;
        int32_t secondSource;
        EnvelopeStage env1;
        EnvelopeStage env2;
        bool expected;
    };
    const Case cases[] = {
        {"no envelope named", kLfo1, kLfo2, EnvelopeStage::Release, EnvelopeStage::Release, false},
        {"envelope 1 releasing", kEnv1, kLfo2, EnvelopeStage::Release, EnvelopeStage::Off, true},
        {"envelope 1 off", kEnv1, kLfo2, EnvelopeStage::Off, EnvelopeStage::Release, false},
        {"envelope 2 later and off", kEnv1, kEnv2, EnvelopeStage::Release, EnvelopeStage::Off, false},
        {"envelope 1 later and running", kEnv2, kEnv1, EnvelopeStage::Release, EnvelopeStage::Off, true},
    };
    for (const Case& c : cases) {
        Matrix m;
        m.mod.env1 = Envelope{0.0005f, c.env1};
        m.mod.env2 = Envelope{0.0005f, c.env2};
        m.slot(4, c.firstSource, 0.6f, 9);
        m.slot(7, c.secondSource, 0.6f, 9);
        EXPECT_EQ(m.update(), c.expected) << c.what;
    }
    // Taken before the step: the block that finishes the release still reports running.
    Matrix m;
    m.mod.env1 = Envelope{0.0005f, EnvelopeStage::Release};
    m.slot(0, kEnv1, 0.6f, 9);
    EXPECT_TRUE(m.update());
    EXPECT_EQ(m.mod.env1.stage, EnvelopeStage::Off);
    EXPECT_FALSE(m.update());
}

TEST(ModulationMatrix, EachSourceReadsItsOwnParameters)
{
    Matrix m;
    const float block[] = {0.3f, 0.9f, 0.1f, 0.0f, 0.7f, 0.4f, 0.5f};
    for (uint32_t i = 0; i < 7; ++i)
        m.params[Param::Lfo1Rate + i] = block[i];
    const float envelopes[] = {0.2f, 0.5f, 0.4f, 0.3f, 1.0f, 0.6f, 0.8f, 0.1f, 0.7f, 0.5f};
    for (uint32_t i = 0; i < 10; ++i)
        m.params[Param::Env1Attack + i] = envelopes[i];
    m.mod.lfo1.phase = 1.0f;
    m.mod.lfo2.phase = 2.0f;
    m.mod.env1 = Envelope{0.0f, EnvelopeStage::Attack};
    m.mod.env2 = Envelope{1.0f, EnvelopeStage::Decay};
    // Slot 0 silences target 24 only: envelope 2's decay looks up target 25 and must not see it.
    m.slot(0, kLfo1, 0.5f, 24);
    m.slot(1, kLfo2, 0.6f, 9);
    m.slot(2, kEnv1, 0.6f, 9);
    m.slot(3, kEnv2, 0.6f, 9);
    m.update();

    Lfo lfo1{0.0f, 1.0f}, lfo2{0.0f, 2.0f};
    lfoRate(lfo1, 0.3f, 44100);
    lfoRate(lfo2, 0.7f, 44100);
    EXPECT_EQ(m.mod.lfo1Out, stepLfo(lfo1, 0.9f, 0.1f));
    EXPECT_EQ(m.mod.lfo2Out, stepLfo(lfo2, 0.4f, 0.5f));
    EXPECT_EQ(m.mod.lfo1.phase, lfo1.phase);
    EXPECT_EQ(m.mod.lfo2.phase, lfo2.phase);

    Envelope env1{0.0f, EnvelopeStage::Attack}, env2{1.0f, EnvelopeStage::Decay};
    EXPECT_EQ(m.mod.env1Out, stepEnvelope(env1, 44100, 0.2f, 0.0f, 0.4f, 0.3f, 1.0f));
    EXPECT_EQ(m.mod.env2Out, stepEnvelope(env2, 44100, 0.6f, 0.8f, 0.1f, 0.7f, 0.5f));
    EXPECT_EQ(m.mod.env2.stage, EnvelopeStage::Decay);
    EXPECT_EQ(m.mod.slots[3].value, m.mod.env2Out * modAmount(0.6f));
}
