// One instrument slot played from a host's notes: the engine's 384-frame blocks, one block late.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/constants.h"
#include "core/stereo_buffer.h"
#include "params/parameters.h"

struct Instrument;

enum class SlotEventKind : uint8_t { NoteOn, NoteOff, AllNotesOff };

struct SlotEvent {
    uint32_t frame; // within the call to process
    SlotEventKind kind;
    uint8_t note;     // MIDI note 0..127, as the engine numbers them
    uint8_t velocity; // 1..127
};

// A host's frames go in and come out kBlockFrames later: the block that holds a frame is rendered
// once its last frame has arrived, and every note of it starts at the block's start, as a song's
// row does. So whatever sizes the host's calls have, the same notes at the same frames give the
// same samples, and at 44,100 Hz those of the offline render of a song with the notes on the
// rows of those blocks.
class SlotPlayer {
public:
    static constexpr uint32_t kLatencyFrames = kBlockFrames;
    // Notes a block can hold; further ones in the same block are dropped.
    static constexpr uint32_t kEventCapacity = 512;

    // The instrument built for the bytes, as the loader builds one. False when memory ran out.
    bool construct(const uint8_t* bytes);
    void destroy();

    // Any thread: the stored byte (value = byte x 0.01) the next block plays with.
    void setByte(uint32_t index, uint8_t value);
    uint8_t byte(uint32_t index) const;
    // Any thread: all 129 at once; a block sees either none or all of them.
    void setBytes(const uint8_t* bytes);
    void bytes(uint8_t* out) const;

    // The audio thread, from here on. Silence, no notes, the effects' clocks from the start, as
    // when a song starts playing.
    void reset();
    // Frames of output; events in frame order, each frame below frames.
    void process(float* left, float* right, uint32_t frames, const SlotEvent* events, uint32_t count);

private:
    void renderBlock();
    void applyBytes();

    Instrument* instrument_ = nullptr;
    StereoBuffer block_{nullptr, nullptr};
    // The block on its way out, already at the host's scale, and how much of it has gone.
    float* outLeft_ = nullptr;
    float* outRight_ = nullptr;
    uint32_t position_ = 0;
    SlotEvent pending_[kEventCapacity];
    uint32_t pendingCount_ = 0;

    std::atomic<uint8_t> wanted_[kParameterCount];
    uint8_t applied_[kParameterCount];
    // Whole-block writes: writers at work, and writes finished; a block that saw either move
    // keeps its bytes and takes them at the next.
    std::atomic<uint32_t> writers_{0};
    std::atomic<uint32_t> version_{0};
};

// The engine's gain from a slot's block to 16-bit samples (masterVolume 0.4 x 5000), and what a host
// hears: that sample over full scale, unrounded and unclipped, so instances add up as slots do.
constexpr float kSlotPcmGain = 0.4f * 5000.0f;
constexpr float kHostScale = 1.0f / 32768.0f;
