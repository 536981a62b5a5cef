// The sound device as `songtool play` hands it to the engine: everything passes through, and the
// time the render thread spends rendering is counted for the status line.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/audio_output.h"

namespace songtool {

class MeteredOutput final : public AudioOutput {
public:
    explicit MeteredOutput(AudioOutput* device) : device_(device) {}

    bool open(uint32_t milliseconds, uint32_t rate) override { return device_->open(milliseconds, rate); }
    void close() override { device_->close(); }
    void play() override { device_->play(); }
    void stop() override { device_->stop(); }
    void clear() override { device_->clear(); }
    void write(const void* data, uint32_t bytes) override { device_->write(data, bytes); }
    bool hasEnoughQueued() override;
    uint32_t sampleRate() override { return device_->sampleRate(); }
    uint32_t underrunCount() override { return device_->underrunCount(); }
    bool deviceWorking() override { return device_->deviceWorking(); }
    bool reopenDevice() override { return device_->reopenDevice(); }

    // Microseconds spent rendering so far; any thread may read it.
    uint64_t busyMicros() const { return busy_.load(std::memory_order_relaxed); }

private:
    AudioOutput* device_;
    std::atomic<uint64_t> busy_{0};
    // Render thread only.
    uint64_t asked_ = 0;
    bool rendering_ = false;
};

// The share of the wall time between two readings that went to rendering, in percent.
uint32_t loadPercent(uint64_t busyBefore, uint64_t busyNow, uint64_t wallMicros);

} // namespace songtool
