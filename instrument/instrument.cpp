// The instrument: construction, shared tables, voice pool, note operations and the per-block render.
#include "instrument/instrument.h"

#include <cstring>

#include "core/block_mix.h"
#include "core/compact_render.h"
#include "core/numeric.h"
#include "core/shared_tables.h"
#include "fx/effect_factory.h"
#include "platform/platform.h"

namespace {

// Every tick-seeded step starts again from the tick, so within one millisecond all agree.
uint32_t tickSeed()
{
    return tickCount();
}

void resetOscillators(OscVoiceState& osc)
{
    osc.entries[0].phaseL = 0.0f;
    osc.entries[0].phaseR = 0.0f;
    for (uint32_t i = 1; i < 30; ++i) {
        uint32_t seed = tickSeed();
        osc.entries[i].phaseL = randomFloat(seed);
        osc.entries[i].phaseR = randomFloat(seed);
    }
    for (uint32_t i = 0; i < 30; ++i) {
        osc.entries[i].incL = 0.0f;
        osc.entries[i].incR = 0.0f;
    }
    osc.gainL = 0.0f;
    osc.gainR = 0.0f;
}

void resetPadVoice(PadVoiceState& pad)
{
    uint32_t seed = tickSeed();
    pad.phaseL = randomFloat(seed);
    pad.phaseR = randomFloat(seed);
    pad.incL = 0.0f;
    pad.incR = 0.0f;
}

bool stageOn(float onParameter)
{
    return onParameter > 0.5f;
}

// The voice's filter stages, in the order they run.
struct FilterStage {
    FilterKind kind;
    VoiceFilter Voice::*state;
    uint32_t onParameter, cutoffParameter, resonanceParameter;
    int32_t cutoffTarget, resonanceTarget;
};
constexpr FilterStage kFilterStages[] = {
    {FilterKind::LowPass, &Voice::lowPassState, Param::LowPassOn, Param::LowPassCutoff, Param::LowPassResonance,
     ModTarget::LowPassCutoff, ModTarget::LowPassResonance},
    {FilterKind::HighPass, &Voice::highPassState, Param::HighPassOn, Param::HighPassCutoff, Param::HighPassResonance,
     ModTarget::HighPassCutoff, ModTarget::HighPassResonance},
    {FilterKind::BandPass, &Voice::bandPassState, Param::BandPassOn, Param::BandPassCenter, Param::BandPassWidth,
     ModTarget::BandPassCenter, ModTarget::BandPassWidth},
};

} // namespace

uint32_t usableVoiceCount(float voiceCountParameter)
{
    const int32_t n = roundToEven(voiceCountParameter * 15.0f + 1.0f);
    if (n < 1)
        return 1;
    if (n > static_cast<int32_t>(kVoicesPerInstrument))
        return kVoicesPerInstrument;
    return static_cast<uint32_t>(n);
}

void Voice::construct()
{
    resetPadVoice(padVoiceState);
    for (OscEntry& entry : oscState.entries)
        entry = OscEntry{0.0f, 0.0f, 0.0f, 0.0f};
    resetOscillators(oscState);
    mod.env1 = Envelope{0.0f, EnvelopeStage::Off};
    mod.env2 = Envelope{0.0f, EnvelopeStage::Off};
    mod.lfo1 = Lfo{0.0f, 0.0f};
    mod.lfo2 = Lfo{0.0f, 0.0f};
    pitch = 0.0f;
    active = false;
    sounding = false;
}

void Voice::startVoice(int32_t newNote, int32_t newVelocity, float lfo1Start, float lfo2Start)
{
    uint32_t seed = tickSeed();
    const float r = randomFloat(seed);
    note = newNote;
    velocity = newVelocity;
    detune = 2.0f * r - 1.0f;
    age = 0;
    active = true;
    resetOscillators(oscState);
    resetPadVoice(padVoiceState);
    startNoise(noiseState);
    resetFilter(highPassState);
    resetFilter(lowPassState);
    resetFilter(bandPassState);
    // Levels stay, so a stolen voice's envelopes rise from where they were.
    mod.env1.stage = EnvelopeStage::Attack;
    mod.env2.stage = EnvelopeStage::Attack;
    mod.lfo1.phase = lfo1Start;
    mod.lfo2.phase = lfo2Start;
}

void Voice::releaseVoice()
{
    active = false;
    mod.env1.stage = EnvelopeStage::Release;
    mod.env2.stage = EnvelopeStage::Release;
}

void Instrument::construct()
{
    std::memset(static_cast<void*>(this), 0, sizeof(*this));
    padState.construct();
    waveState.construct();
    buildSharedTables();
    for (Voice& voice : voices)
        voice.construct();
    sampleRate = kSampleRate;
    invSampleRate = 1.0f / 44100.0f;
}

void Instrument::setParameter(uint32_t index, float value)
{
    if (index < kParameterCount)
        params[index] = value;
}

bool Instrument::prepare()
{
    if (!updatePad(padState, params, sampleRate) || !ensureScratch())
        return false;
    for (uint32_t k = 0; k < kEffectSlots; ++k) {
        const float selector = params[Param::EffectSlot0Type + k];
        Effect* effect = createEffect(effectSlots[k], selector);
        effectSlots[k] = effect;
        if (effect == nullptr) {
            if (namesEffect(selector))
                return false;
            continue;
        }
        // The render's own prepare then finds the lines in place for the same rate.
        effect->prepare(params, sampleRate);
        if (!effect->hasMemory())
            return false;
    }
    return true;
}

void Instrument::restartEffects()
{
    for (Effect* effect : effectSlots) {
        if (effect != nullptr)
            effect->restart();
    }
}

uint32_t Instrument::allocateVoice()
{
    const uint32_t n = usableVoiceCount(params[Param::VoiceCount]);
    for (uint32_t v = 0; v < n; ++v)
        if (!voices[v].active && !voices[v].sounding)
            return v;
    uint32_t oldest = 0;
    for (uint32_t v = 1; v < n; ++v)
        if (voices[v].age > voices[oldest].age)
            oldest = v;
    return oldest;
}

void Instrument::noteOn(int32_t note, int32_t velocity)
{
    const uint32_t v = allocateVoice();
    const float lfo1Start = params[Param::Lfo1Retrigger] < 0.5f ? lfo1Memory : 0.0f;
    const float lfo2Start = params[Param::Lfo2Retrigger] < 0.5f ? lfo2Memory : 0.0f;
    voices[v].startVoice(note, velocity, lfo1Start, lfo2Start);
}

void Instrument::noteOff(int32_t note)
{
    for (Voice& voice : voices)
        if (voice.active && voice.note == note)
            voice.releaseVoice();
}

void Instrument::allNotesOff()
{
    for (Voice& voice : voices)
        if (voice.active)
            voice.releaseVoice();
}

bool Instrument::ensureScratch()
{
    if (scratchFrames == kBlockFrames)
        return true;
    // Without the blocks there is nowhere to render; try again next block.
    if (scratch.left != nullptr)
        heapFree(scratch.left);
    scratch.left = static_cast<float*>(heapAlloc(2 * kVoicesPerInstrument * kBlockFrames * sizeof(float)));
    scratch.right = scratch.left != nullptr ? scratch.left + kBlockFrames : nullptr;
    scratchFrames = scratch.left != nullptr ? kBlockFrames : 0;
    return scratch.left != nullptr;
}

StereoBuffer Instrument::voiceBlock(uint32_t voice) const
{
    float* left = scratch.left + 2 * voice * kBlockFrames;
    return StereoBuffer{left, left + kBlockFrames};
}

namespace {

// Runs a filter over each listed voice's block, two voices at a time, which costs about as much
// as one: the filters are recursions that leave the processor waiting on each step.
template <class Pick>
void filterVoices(const Instrument& instrument, const uint32_t* list, uint32_t count, Pick pick)
{
    uint32_t i = 0;
    for (; i + 1 < count; i += 2)
        processFilterPair(pick(list[i]), instrument.voiceBlock(list[i]), pick(list[i + 1]),
                          instrument.voiceBlock(list[i + 1]));
    if (i < count)
        processFilter(pick(list[i]), instrument.voiceBlock(list[i]));
}

// A voice's block goes through these steps, in this order; renderVoicePlain takes one voice
// through them alone, renderVoices takes the listed voices through each step in turn (with the
// same bits, the filters of different voices side by side). Before the voices, once per block,
// the pad table follows its parameters.
//   1. begin: the modulation steps, the LFO memory follows the voice, the block is cleared;
//   2. noise: added, then its band filtered (low-pass, then high-pass) when the band is on;
//   3. oscillators: the pitch glides toward the note, the bank is added;
//   4. output stage: drive, clip and gain ramp over the whole block, noise included, when the
//      oscillators sounded;
//   5. pad: added after the stage, with its own drive;
//   6. filters: low-pass, high-pass and band-pass, each when switched on;
//   7. mix: the block times the voice gain into the instrument's output.
// The voice sounds on while any source sounded, decided before step 6: a ringing filter never
// keeps a voice alive.

// Step 1. Returns the gain of the voice's sources.
float beginVoiceBlock(Instrument& in, Voice& voice, StereoBuffer block)
{
    voice.age += 1;
    const bool envRunning = updateModulation(voice.mod, in.sampleRate, in.params);
    in.lfo1Memory = voice.mod.lfo1.phase;
    in.lfo2Memory = voice.mod.lfo2.phase;
    zeroFill(block.left, kBlockFrames * sizeof(float));
    zeroFill(block.right, kBlockFrames * sizeof(float));
    return !envRunning && !voice.active ? 0.0f : static_cast<float>(voice.velocity) * 0.0078125f;
}

// Steps 3 to 5; true when the oscillators or the pad sounded.
bool addPitchedSources(Instrument& in, Voice& voice, StereoBuffer block, float gain, float detuneCube)
{
    const float detuneHz = detuneCube * voice.detune * 8.0f;
    const float target = (noteFrequencyTable()[voice.note & 127] + detuneHz) * in.invSampleRate;
    const float glide = in.params[Param::Glide];
    if (glide > 0.0f && voice.pitch > 0.0f)
        voice.pitch = voice.pitch + (target - voice.pitch) / (glide * 10.0f + 1.0f);
    else
        voice.pitch = target;
    OutputStage stage;
    const bool oscOn = addOscillators(in.params, voice.oscState, in.waveState, voice.mod, block, voice.pitch, gain, stage);
    if (oscOn)
        applyOutputStage(block, stage);
    const bool padOn = renderPad(in.params, voice.padVoiceState, in.padState, voice.mod, block, voice.pitch);
    return oscOn || padOn;
}

// Step 6's set-up of one stage for one voice.
void setupStage(const Instrument& in, Voice& voice, const FilterStage& stage)
{
    const float cutoff = in.params[stage.cutoffParameter] * modProduct(voice.mod, stage.cutoffTarget);
    const float resonance = in.params[stage.resonanceParameter] * modProduct(voice.mod, stage.resonanceTarget);
    setupFilter(voice.*stage.state, stage.kind, cutoff, resonance, in.sampleRate);
}

} // namespace

// The shared wave shape is still stepped voice after voice (step 3), and the voices are mixed in
// voice order.
void Instrument::renderVoices(const uint32_t* list, uint32_t count, StereoBuffer out)
{
    float gains[kVoicesPerInstrument];
    bool noiseOn[kVoicesPerInstrument];
    uint32_t banded[kVoicesPerInstrument];
    uint32_t bandedCount = 0;
    for (uint32_t i = 0; i < count; ++i) {
        Voice& voice = voices[list[i]];
        const StereoBuffer block = voiceBlock(list[i]);
        // 1. Begin.
        gains[i] = beginVoiceBlock(*this, voice, block);
        // 2. Noise, its band after the loop.
        setupNoiseFilters(voice.noiseState, params, sampleRate);
        noiseOn[i] = addNoise(voice.noiseState, voice.mod, params, block, gains[i]);
        if (noiseOn[i] && voice.noiseState.noiseFilterOn)
            banded[bandedCount++] = list[i];
    }
    filterVoices(*this, banded, bandedCount, [this](uint32_t v) -> VoiceFilter& { return voices[v].noiseState.noiseLowPassState; });
    filterVoices(*this, banded, bandedCount, [this](uint32_t v) -> VoiceFilter& { return voices[v].noiseState.noiseHighPassState; });

    // 3. Oscillators, 4. output stage, 5. pad.
    const float detuneCube = power(params[Param::Detune], 3.0f);
    for (uint32_t i = 0; i < count; ++i) {
        Voice& voice = voices[list[i]];
        const bool pitchedOn = addPitchedSources(*this, voice, voiceBlock(list[i]), gains[i], detuneCube);
        voice.sounding = noiseOn[i] || pitchedOn;
    }

    // 6. Filters.
    for (const FilterStage& stage : kFilterStages) {
        if (!stageOn(params[stage.onParameter]))
            continue;
        for (uint32_t i = 0; i < count; ++i)
            setupStage(*this, voices[list[i]], stage);
        filterVoices(*this, list, count, [this, &stage](uint32_t v) -> VoiceFilter& { return voices[v].*stage.state; });
    }

    // 7. Mix.
    for (uint32_t i = 0; i < count; ++i)
        mixAdd(voiceBlock(list[i]), out, scratchFrames, params[Param::VoiceGain]);
}

void Instrument::renderVoicePlain(Voice& voice, StereoBuffer block, StereoBuffer out)
{
    // 1. Begin.
    const float gain = beginVoiceBlock(*this, voice, block);
    // 2. Noise and its band.
    setupNoiseFilters(voice.noiseState, params, sampleRate);
    const bool noiseOn = renderNoise(voice.noiseState, voice.mod, params, block, gain);
    // 3. Oscillators, 4. output stage, 5. pad.
    const bool pitchedOn = addPitchedSources(*this, voice, block, gain, power(params[Param::Detune], 3.0f));
    voice.sounding = noiseOn || pitchedOn;
    // 6. Filters.
    for (const FilterStage& stage : kFilterStages) {
        if (!stageOn(params[stage.onParameter]))
            continue;
        setupStage(*this, voice, stage);
        processFilter(voice.*stage.state, block);
    }
    // 7. Mix.
    mixAdd(block, out, kBlockFrames, params[Param::VoiceGain]);
}

void Instrument::render(StereoBuffer out)
{
    uint32_t list[kVoicesPerInstrument];
    uint32_t count = 0;
    for (uint32_t v = 0; v < kVoicesPerInstrument; ++v)
        if (voices[v].active || voices[v].sounding)
            list[count++] = v;
    // The scratch blocks come before the first voice is touched, so a failed allocation leaves
    // every voice as it was (held notes wait for the next block) instead of half-stepped.
    if (count > 0 && ensureScratch()) {
        // Once per block, before the voices: a rebuild that failed is tried again next block.
        updatePad(padState, params, sampleRate);
        if constexpr (kCompactRender) {
            for (uint32_t i = 0; i < count; ++i)
                renderVoicePlain(voices[list[i]], scratch, out);
        } else {
            renderVoices(list, count, out);
        }
    }
    for (uint32_t k = 0; k < kEffectSlots; ++k) {
        Effect* effect = createEffect(effectSlots[k], params[Param::EffectSlot0Type + k]);
        effectSlots[k] = effect;
        if (effect == nullptr)
            continue;
        effect->prepare(params, sampleRate);
        effect->process(out, kBlockFrames);
    }
}

void Instrument::destroy()
{
    // Both scratch pointers lie in one block.
    if (scratch.left != nullptr)
        heapFree(scratch.left);
    scratch = StereoBuffer{nullptr, nullptr};
    // A later render must allocate afresh rather than write into the released blocks.
    scratchFrames = 0;
    for (Effect*& slot : effectSlots) {
        if (slot != nullptr)
            destroyEffect(slot);
        slot = nullptr;
    }
    padState.destroy();
}
