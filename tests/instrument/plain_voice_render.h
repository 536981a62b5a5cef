// The instrument render as first written, one voice after another through every step and filter:
// the plain form that the render with the filters of two voices side by side must match.
#pragma once

#include <vector>

#include "core/block_mix.h"
#include "core/numeric.h"
#include "core/shared_tables.h"
#include "fx/effect_factory.h"
#include "instrument/instrument.h"
#include "instrument/modulation.h"

namespace plain_voice_render {

// Renders one voice's block into the shared scratch pair and adds it into out. Modulation is
// stepped first, so the noise, the oscillators, the pad and the filter stages below all read this
// block's slot products.
inline void renderVoice(Instrument& in, Voice& voice, StereoBuffer scratch, StereoBuffer out)
{
    // The age counts the blocks in which this voice was rendered.
    voice.age += 1;
    // The value is taken before the envelopes step. A block whose envelope finishes its release
    // still counts as running, and only the next block sees the envelope off.
    const bool envRunning = updateModulation(voice.mod, in.sampleRate, in.params);
    // The instrument keeps the LFO phases of whichever voice was rendered last, and a later note
    // can continue from there.
    in.lfo1Memory = voice.mod.lfo1.phase;
    in.lfo2Memory = voice.mod.lfo2.phase;
    // The one scratch pair is reused by every voice in turn, so it must start at zero each time.
    for (uint32_t i = 0; i < kBlockFrames; ++i)
        scratch.left[i] = scratch.right[i] = 0.0f;
    // The factor is velocity / 128: velocity 128 gives 1.0 and velocity 100 gives 0.78125.
    float gain = static_cast<float>(voice.velocity) * 0.0078125f;
    // A released voice with no running envelope renders at gain 0, so its sources report silence
    // and it stops sounding.
    if (!envRunning && !voice.active)
        gain = 0.0f;
    setupNoiseFilters(voice.noiseState, in.params, in.sampleRate);
    const bool noiseOn = renderNoise(voice.noiseState, voice.mod, in.params, scratch, gain);
    // The detune parameter is cubed, then scaled by the voice's own detune and by 8 Hz. For
    // example, 0.5 and -1 give 0.125 * -1 * 8 = -1 Hz, and 1 and 0.5 give +4 Hz.
    const float detuneHz = power(in.params[Param::Detune], 3.0f) * voice.detune * 8.0f;
    // Masking to seven bits keeps the table index in 0..127, so note 129 reads entry 1.
    // Multiplying by the inverse sample rate turns hertz into cycles per sample.
    const float target = (noteFrequencyTable()[voice.note & 127] + detuneHz) * in.invSampleRate;
    const float glide = in.params[Param::Glide];
    // Each block closes 1 / (glide * 10 + 1) of the gap, for example 1/11 at glide 1. A pitch of 0
    // means the voice has no pitch yet, so it jumps straight to the target.
    if (glide > 0.0f && voice.pitch > 0.0f)
        voice.pitch = voice.pitch + (target - voice.pitch) / (glide * 10.0f + 1.0f);
    else
        voice.pitch = target;
    const bool oscOn = renderOscillators(in.params, voice.oscState, in.waveState, voice.mod, scratch, voice.pitch, gain);
    updatePad(in.padState, in.params, in.sampleRate);
    const bool padOn = renderPad(in.params, voice.padVoiceState, in.padState, voice.mod, scratch, voice.pitch);
    // Render uses this flag to keep a released voice in the loop while any source still reports
    // output.
    voice.sounding = noiseOn || oscOn || padOn;
    struct Stage {
        FilterKind kind;
        VoiceFilter* state;
        uint32_t on, cutoff, resonance;
        int32_t cutoffTarget, resonanceTarget;
    };
    const Stage stages[] = {
        {FilterKind::LowPass, &voice.lowPassState, Param::LowPassOn, Param::LowPassCutoff, Param::LowPassResonance,
         ModTarget::LowPassCutoff, ModTarget::LowPassResonance},
        {FilterKind::HighPass, &voice.highPassState, Param::HighPassOn, Param::HighPassCutoff, Param::HighPassResonance,
         ModTarget::HighPassCutoff, ModTarget::HighPassResonance},
        {FilterKind::BandPass, &voice.bandPassState, Param::BandPassOn, Param::BandPassCenter, Param::BandPassWidth,
         ModTarget::BandPassCenter, ModTarget::BandPassWidth},
    };
    for (const Stage& stage : stages) {
        // The switch is strictly greater than 0.5, so a value of exactly 0.5 leaves the stage off.
        if (!(in.params[stage.on] > 0.5f))
            continue;
        // The slot product scales the parameter before setupFilter receives it, so modulation can
        // push the value outside the parameter's own range.
        const float cutoff = in.params[stage.cutoff] * modProduct(voice.mod, stage.cutoffTarget);
        const float resonance = in.params[stage.resonance] * modProduct(voice.mod, stage.resonanceTarget);
        setupFilter(*stage.state, stage.kind, cutoff, resonance, in.sampleRate);
        processFilter(*stage.state, scratch);
    }
    mixAdd(scratch, out, kBlockFrames, in.params[Param::VoiceGain]);
}

// Instrument::render with the scratch block its own.
inline void render(Instrument& in, StereoBuffer out)
{
    // A single allocation of 2 * kBlockFrames floats per thread holds the left block and then the
    // right block.
    static thread_local std::vector<float> scratch(2 * kBlockFrames);
    enableFlushToZero();
    for (Voice& voice : in.voices)
        if (voice.active || voice.sounding)
            renderVoice(in, voice, StereoBuffer{scratch.data(), scratch.data() + kBlockFrames}, out);
    // The effect chain runs every block, even when no voice is rendered. createEffect receives the
    // slot's current effect and the type parameter, and its result replaces the slot; a null slot
    // is skipped.
    for (uint32_t k = 0; k < kEffectSlots; ++k) {
        in.effectSlots[k] = createEffect(in.effectSlots[k], in.params[Param::EffectSlot0Type + k]);
        if (in.effectSlots[k] == nullptr)
            continue;
        in.effectSlots[k]->prepare(in.params, in.sampleRate);
        in.effectSlots[k]->process(out, kBlockFrames);
    }
}

} // namespace plain_voice_render
