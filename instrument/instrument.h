// An instrument slot: 129 parameters, a pool of 16 voices, shared source state and 10 effect slots.
#pragma once

#include <cstdint>

#include "core/constants.h"
#include "core/stereo_buffer.h"
#include "fx/effect.h"
#include "filters/voice_filter.h"
#include "instrument/modulation.h"
#include "params/parameters.h"
#include "sources/noise_source.h"
#include "sources/oscillator_bank.h"
#include "sources/pad_generator.h"
#include "sources/wave_shape.h"

struct Voice {
    PadVoiceState padVoiceState;
    OscVoiceState oscState;
    VoiceFilter highPassState;
    VoiceFilter lowPassState;
    VoiceFilter bandPassState;
    NoiseVoiceState noiseState;
    ModState mod;
    int32_t note;
    int32_t velocity;
    float detune;
    float pitch; // cycles per sample; the glide state
    bool active;
    bool sounding;
    uint32_t age;

    void construct();
    void startVoice(int32_t note, int32_t velocity, float lfo1Start, float lfo2Start);
    void releaseVoice();
};

struct Instrument {
    float params[kParameterCount];
    uint32_t sampleRate;
    float invSampleRate;
    float lfo1Memory;
    float lfo2Memory;
    PadState padState;
    WaveShape waveState;
    Effect* effectSlots[kEffectSlots];
    Voice voices[kVoicesPerInstrument];
    // One block of a kBlockFrames-frame stereo block per voice; scratch is voice 0's.
    StereoBuffer scratch;
    uint32_t scratchFrames;

    // Construction in place on storage the owner allocated; every field not set here is zero.
    void construct();
    void setParameter(uint32_t index, float value);
    // Makes everything the render needs for the loaded parameters: the pad table, the voices'
    // scratch blocks, and each effect with its lines, so that no block allocates. False when the
    // memory for any of it was not there. Loading, song swaps and the web module all call it.
    bool prepare();
    // Playback starts: every effect's clocks begin again (Effect::restart).
    void restartEffects();
    uint32_t allocateVoice();
    void noteOn(int32_t note, int32_t velocity);
    void noteOff(int32_t note);
    void allNotesOff();
    void render(StereoBuffer out);
    void destroy();

    // Allocates the voices' scratch blocks once; false when they could not be had this block.
    bool ensureScratch();
    StereoBuffer voiceBlock(uint32_t voice) const;
    // Renders the listed voices (in voice order) and adds them into the output.
    void renderVoices(const uint32_t* list, uint32_t count, StereoBuffer out);
    // The plain form: one voice alone through every step and filter, in the given block, added
    // into the output. The compact build renders so; renderVoices gives the same bits.
    void renderVoicePlain(Voice& voice, StereoBuffer block, StereoBuffer out);
};

// Voices a note may take: nearest(15p + 1) in single precision, kept within 1..16.
uint32_t usableVoiceCount(float voiceCountParameter);
