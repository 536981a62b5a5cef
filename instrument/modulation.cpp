// The ten-slot modulation matrix with the envelopes and LFOs it steps once per block.
#include "instrument/modulation.h"

#include "core/math_functions.h"
#include "core/numeric.h"
#include "core/shared_tables.h"
#include "params/parameters.h"

namespace {

constexpr float kTwoPi = 6.28318530717958647692f;
constexpr float kPi = 3.14159265358979323846f;
constexpr float kInvPi = 0.31830988618379067154f;
constexpr float kInvTwoPi = 0.15915494309189533577f;
// Dividing a base-2 logarithm by this gives the base-10 one: log10Of(100) is about 6.644 / 3.322 =
// 2.
constexpr double kLog2Of10 = 3.32192809488736234787;

double log10Of(double x)
{
    return binaryLog(x) / kLog2Of10;
}

// Once cube x 0.94 reaches 1 the step stops or flips its sign and the level stalls or runs away
// without bound; such times count as the longest designed one (parameter 1). Slightly longer
// times that still step the right way keep their slow stages.
double cubeOfTime(float time)
{
    // Worked numbers: time 1.02 gives a cube of 1.0612 and 0.9975 after the 0.94, so it is kept;
    // time 1.03 gives 1.0927 and 1.027, so it becomes 1.
    double cube = power(time, 3.0f);
    return cube * 0.94 >= 1.0 ? 1.0 : cube;
}

// Member pointers name one LFO and its output field in ModState, so one step function serves both
// LFOs through the table below.
struct LfoSource {
    Lfo ModState::*lfo;
    float ModState::*out;
    uint32_t rate, depth, shape;
};

// The same for an envelope; steps is its cached step set and decayTarget is the modulation target
// that scales its decay.
struct EnvelopeSource {
    Envelope ModState::*envelope;
    EnvelopeSteps ModState::*steps;
    float ModState::*out;
    uint32_t attack, decay, sustain, release, curve;
    int32_t decayTarget;
};

constexpr LfoSource kLfoSources[2] = {
    {&ModState::lfo1, &ModState::lfo1Out, Param::Lfo1Rate, Param::Lfo1Depth, Param::Lfo1Shape},
    {&ModState::lfo2, &ModState::lfo2Out, Param::Lfo2Rate, Param::Lfo2Depth, Param::Lfo2Shape},
};

constexpr EnvelopeSource kEnvelopeSources[2] = {
    {&ModState::env1, &ModState::env1Steps, &ModState::env1Out, Param::Env1Attack, Param::Env1Decay, Param::Env1Sustain,
     Param::Env1Release, Param::Env1Curve, ModTarget::Env1Decay},
    {&ModState::env2, &ModState::env2Steps, &ModState::env2Out, Param::Env2Attack, Param::Env2Decay, Param::Env2Sustain,
     Param::Env2Release, Param::Env2Curve, ModTarget::Env2Decay},
};

// The rate follows its parameter every time the LFO steps, and the output is stored so later slots
// naming this LFO read it without stepping again.
float stepLfoSource(ModState& mod, const LfoSource& source, uint32_t sampleRate, const float* params)
{
    Lfo& lfo = mod.*source.lfo;
    lfoRate(lfo, params[source.rate], sampleRate);
    return mod.*source.out = stepLfo(lfo, params[source.depth], params[source.shape]);
}

float stepEnvelopeSource(ModState& mod, const EnvelopeSource& source, uint32_t sampleRate, const float* params,
                         bool& envRunning)
{
    Envelope& envelope = mod.*source.envelope;
    // Read mid-loop on purpose: earlier slots already hold this block's values, later ones last block's.
    const float decay = params[source.decay] * modProduct(mod, source.decayTarget);
    // Taken before the step, so an envelope that reaches Off in this block still reports running
    // for it.
    envRunning = envelope.stage != EnvelopeStage::Off;
    return mod.*source.out = stepEnvelope(envelope, sampleRate, params[source.attack], decay,
                                          params[source.sustain], params[source.release], params[source.curve],
                                          &(mod.*source.steps));
}

// The output of a slot's source, stepping the source only at the first slot that names it.
float sourceOutput(ModState& mod, int32_t source, uint32_t sampleRate, const float* params, uint32_t& evaluated,
                   bool& envRunning)
{
    // The bit marks the source as stepped in this block; the caller only passes Lfo1 to Envelope2,
    // so the shift stays small.
    const uint32_t bit = 1u << source;
    const bool first = (evaluated & bit) == 0;
    evaluated |= bit;
    switch (static_cast<ModSource>(source)) {
    case ModSource::Lfo1:
    case ModSource::Lfo2: {
        const LfoSource& lfo = kLfoSources[source - static_cast<int32_t>(ModSource::Lfo1)];
        return first ? stepLfoSource(mod, lfo, sampleRate, params) : mod.*lfo.out;
    }
    case ModSource::Envelope1:
    case ModSource::Envelope2: {
        const EnvelopeSource& envelope = kEnvelopeSources[source - static_cast<int32_t>(ModSource::Envelope1)];
        return first ? stepEnvelopeSource(mod, envelope, sampleRate, params, envRunning) : mod.*envelope.out;
    }
    default:
        return 1.0f;
    }
}

} // namespace

// The sign of the offset is lost: 0.5 gives 0, 0.75 and 0.25 both give 25, 0 and 1 give 100.
float modAmount(float parameter)
{
    const float offset = (parameter - 0.5f) * 20.0f;
    return offset * offset;
}

// Rounds to even, so 0.5 gives 4.5 and then 4; the range 0..1 maps to 0..9.
int32_t modSourceFromParameter(float parameter)
{
    return roundToEven(parameter * 9.0f);
}

int32_t modTargetFromParameter(float parameter)
{
    return roundToEven(parameter * 25.0f);
}

bool updateModulation(ModState& mod, uint32_t sampleRate, const float* params)
{
    // Cleared on each call, so each source steps at most once per block, and a source no slot
    // names does not step in that block.
    uint32_t evaluated = 0;
    bool envRunning = false;
    for (uint32_t k = 0; k < kModSlots; ++k) {
        // Each slot has three parameters in a row: source, amount, target.
        const float* slotParams = params + Param::ModSlot0Source + 3 * k;
        ModSlot& slot = mod.slots[k];
        slot.source = modSourceFromParameter(slotParams[0]);
        slot.target = modTargetFromParameter(slotParams[2]);
        slot.amount = modAmount(slotParams[1]);
        // Slots whose source is none of the four LFOs and envelopes keep the value 1.
        slot.value = 1.0f;
        if (slot.source >= static_cast<int32_t>(ModSource::Lfo1) &&
            slot.source <= static_cast<int32_t>(ModSource::Envelope2))
            slot.value = sourceOutput(mod, slot.source, sampleRate, params, evaluated, envRunning) * slot.amount;
    }
    return envRunning;
}

namespace {

void envelopeSteps(EnvelopeSteps& steps, uint32_t sampleRate, float attack, float decay, float release)
{
    // At 44100 Hz this is 0.0005 x 384 = 0.192; it scales the attack and decay steps, and the
    // release step later, with the rate.
    const float e = static_cast<float>(static_cast<double>(sampleRate) * static_cast<double>(1.0f / 44100.0f) *
                                       0.0005 * 384.0);
    const double attackCube = cubeOfTime(attack);
    // The cube is held at 1e-9 or more so the logarithm stays finite. Time 1 gives -log10(0.94) x
    // 0.192 = 0.00516 a block, about 194 blocks from 0 to 1; time 0 gives about 1.73, one block.
    steps.attack = static_cast<float>(-log10Of((attackCube > 1e-9f ? attackCube : 1e-9f) * 0.94) * e);
    const double decayCube = cubeOfTime(decay);
    // A zero cube gives -1, which takes the level down to sustain in one block; any other cube
    // gives a negative log, so the step falls.
    steps.decay = decayCube <= 0.0 ? -1.0f : static_cast<float>(log10Of(decayCube * 0.94) * 0.25 * e);
    const double releaseCube = cubeOfTime(release);
    // Left without e; the release branch of stepEnvelope multiplies it by 0.25 and e.
    steps.release = static_cast<float>(log10Of((releaseCube > 1e-9f ? releaseCube : 1e-9f) * 0.94));
}

} // namespace

float stepEnvelope(Envelope& envelope, uint32_t sampleRate, float attack, float decay, float sustain,
                   float release, float curve, EnvelopeSteps* kept)
{
    const float e = static_cast<float>(static_cast<double>(sampleRate) * static_cast<double>(1.0f / 44100.0f) *
                                       0.0005 * 384.0);
    // The steps are a function of their inputs alone; the same bits give the same steps.
    EnvelopeSteps fresh{};
    EnvelopeSteps& steps = kept != nullptr ? *kept : fresh;
    const uint32_t attackBits = ieee::bitCast<uint32_t>(attack);
    const uint32_t decayBits = ieee::bitCast<uint32_t>(decay);
    const uint32_t releaseBits = ieee::bitCast<uint32_t>(release);
    // The inputs are compared as bits, so a change of rate or of any time rebuilds the steps, and
    // unchanged ones skip the logarithms.
    if (!steps.known || steps.attackBits != attackBits || steps.decayBits != decayBits ||
        steps.releaseBits != releaseBits || steps.sampleRate != sampleRate) {
        envelopeSteps(steps, sampleRate, attack, decay, release);
        steps.attackBits = attackBits;
        steps.decayBits = decayBits;
        steps.releaseBits = releaseBits;
        steps.sampleRate = sampleRate;
        steps.known = true;
    }
    const float a = steps.attack;
    const float d = steps.decay;
    // A negative sustain counts as 0.
    const float s = sustain > 0.0f ? sustain : 0.0f;
    const float r = steps.release;

    float x = envelope.level;
    switch (envelope.stage) {
    case EnvelopeStage::Attack:
        // The attack rises by a fixed step per block and ends exactly at 1.
        x = x + a;
        if (x >= 1.0f) {
            x = 1.0f;
            envelope.stage = EnvelopeStage::Decay;
        }
        break;
    case EnvelopeStage::Decay: {
        // With sustain 1 the base divides by zero; power gives 0 for the infinite result.
        const float base = static_cast<float>((static_cast<double>(x) - s + 0.01) / (1.0 - s));
        x = static_cast<float>(x + static_cast<double>(power(base, curve)) * d);
        if (x <= s) {
            x = s;
            envelope.stage = EnvelopeStage::Sustain;
        }
        break;
    }
    case EnvelopeStage::Sustain:
        // A sustain that moves while held is followed at the decay step, with d negative, and
        // clamped so it never passes the new value.
        if (x < s) {
            x = x - d;
            if (x > s)
                x = s;
        } else if (x > s) {
            x = x + d;
            if (x < s)
                x = s;
        }
        break;
    case EnvelopeStage::Release:
        // The release step is negative and scaled by the level to the power of the curve; below
        // 0.001 the level snaps to 0 and the envelope stops.
        x = static_cast<float>(x + static_cast<double>(power(x, curve)) * r * 0.25 * e);
        if (x <= 0.001f) {
            x = 0.0f;
            envelope.stage = EnvelopeStage::Off;
        }
        break;
    case EnvelopeStage::Off:
        break;
    }
    envelope.level = x;
    return x;
}

void lfoRate(Lfo& lfo, float ratePar, uint32_t sampleRate)
{
    // The phase step per block: rate parameter 1 at 44100 Hz gives 19200 / 44100, about 0.435
    // radians.
    lfo.rate = ratePar * ratePar / static_cast<float>(sampleRate) * 384.0f * 50.0f;
}

float stepLfo(Lfo& lfo, float depth, float shape)
{
    const float phase = lfo.phase;
    float w;
    // The shape parameter picks one of five waves by steps of 0.2.
    if (shape < 0.2f) {
        w = static_cast<float>(sine(static_cast<double>(phase))) + 0.5f;
    } else if (shape < 0.4f) {
        w = remainderOf(phase, kTwoPi) * kInvPi;
    } else if (shape < 0.6f) {
        w = 1.0f - remainderOf(phase, kTwoPi) * kInvPi;
    } else if (shape < 0.8f) {
        w = phase < kPi ? 1.0f : 0.0f;
    } else {
        // Within half a step below 2 pi the index rounds to 256, which is entry 0 of the next cycle.
        const int32_t index = roundToEven(phase * kInvTwoPi * 256.0f);
        w = lfoRandomTable()[static_cast<uint32_t>(index) & 255u];
    }
    const float depth2 = depth * depth;
    // Depth is squared, and the wave is mixed with 1: depth 0 gives 1, depth 1 gives w, depth 0.5
    // gives 0.25 w + 0.75.
    const float output = w * depth2 + (1.0f - depth2);
    float next = phase + lfo.rate;
    // One wrap only, and a phase of exactly 2 pi is kept; the random shape then reads entry 0
    // through the index mask.
    if (next > kTwoPi)
        next = next - kTwoPi;
    lfo.phase = next;
    return output;
}
