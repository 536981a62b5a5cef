// The sound device of the page: a small PCM ring that the engine fills block by block and the
// AudioWorklet drains one 128-frame quantum at a time.
#pragma once

#include <cstdint>

#include "platform/audio_output.h"
#include "platform/pcm_ring.h"

class WorkletOutput final : public AudioOutput {
public:
    bool open(uint32_t milliseconds, uint32_t sampleRate) override;
    void close() override;
    void play() override;
    void stop() override {}
    void clear() override;
    void write(const void* data, uint32_t bytes) override;
    bool hasEnoughQueued() override { return ring.hasEnoughQueued(); }
    uint32_t sampleRate() override { return rate; }
    uint32_t underrunCount() override { return ring.underruns.load(); }

    // Takes frames from the ring as floats in [-1, 1); what is not there plays as silence and
    // counts as an underrun. At most kMaxPullFrames.
    void pull(float* left, float* right, uint32_t frames);
    uint32_t blocksWritten() const { return blocks; }

    static constexpr uint32_t kMaxPullFrames = 128;

private:
    PcmRing ring;
    uint32_t rate = 0;
    uint32_t blocks = 0;
    int16_t pulled[2 * kMaxPullFrames];
};
