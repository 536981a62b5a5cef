// Instruments a song swap took out of their slots, rendered on with their voices released until
// they fall silent, so that a swap never cuts a sound off.
#pragma once

#include <cstdint>

#include "core/constants.h"
#include "core/stereo_buffer.h"

struct Instrument;

// More than a composer's saves can leave ringing at once; when full, the longest retired is dropped.
constexpr uint32_t kRetiredCapacity = 32;
// An instrument leaves once its output has stayed below half a step of the 16-bit output this long:
// longer than the longest echo of the delay, so a quiet gap between echoes does not end it.
constexpr uint32_t kRetiredSilentBlocks = (kSampleRate * 3 / 2 + kBlockFrames - 1) / kBlockFrames;

struct RetiredInstruments {
    Instrument* instruments[kRetiredCapacity];
    uint32_t slots[kRetiredCapacity];
    // Blocks in a row each has stayed silent; written by the render thread under the engine lock.
    uint32_t silentBlocks[kRetiredCapacity];
    uint32_t count;

    void construct();
    // Under the engine lock, after the slots: each one into the scratch block and, when its slot is
    // heard (renderMask), on into the mix. pcmGain is the mix's gain to 16-bit samples.
    void render(StereoBuffer mix, StereoBuffer scratch, uint32_t renderMask, float pcmGain);
    // Under the engine lock. Returns the instrument the caller must free: the longest retired when
    // the set was full, else null.
    Instrument* add(Instrument* instrument, uint32_t slot);
    // Under the engine lock: moves those silent for kRetiredSilentBlocks to out, which holds
    // kRetiredCapacity, for the caller to free outside the lock; returns how many.
    uint32_t takeSilent(Instrument** out);
    // The same for every one, silent or not (the engine is shutting down).
    uint32_t takeAll(Instrument** out);
};

// Destroys an instrument the engine built and gives its memory back.
void freeInstrument(Instrument* instrument);
