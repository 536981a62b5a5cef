// The slot player at a host's own sample rate, converted with libsamplerate.
#include "plugin/rate_bridge.h"

#include <samplerate.h>

#include <cmath>
#include <cstring>

#include "platform/platform.h"

namespace {
constexpr uint32_t kEventCapacity = 1024;

float* floats(uint32_t count)
{
    return static_cast<float*>(alignedAlloc(count * sizeof(float)));
}
}

bool RateBridge::start(double hostRate, uint32_t maxFrames)
{
    stop();
    if (!(hostRate > 0.0))
        return false;
    int error = 0;
    converter_ = src_new(SRC_SINC_MEDIUM_QUALITY, 2, &error);
    hostRate_ = hostRate;
    ratio_ = hostRate / static_cast<double>(kSampleRate);
    // A call's frames at the engine's rate, with room for the rounding on either side.
    engineCapacity_ = static_cast<uint32_t>(std::ceil(maxFrames / ratio_)) + 4;
    fifoCapacity_ = 2 * (maxFrames + kPrimeFrames) + static_cast<uint32_t>(std::ceil(engineCapacity_ * ratio_)) + 64;
    eventCapacity_ = kEventCapacity;
    engineLeft_ = floats(engineCapacity_);
    engineRight_ = floats(engineCapacity_);
    interleaved_ = floats(2 * engineCapacity_);
    fifo_ = floats(2 * fifoCapacity_);
    engineEvents_ = static_cast<SlotEvent*>(heapAlloc(eventCapacity_ * sizeof(SlotEvent)));
    if (converter_ == nullptr || engineLeft_ == nullptr || engineRight_ == nullptr || interleaved_ == nullptr ||
        fifo_ == nullptr || engineEvents_ == nullptr) {
        stop();
        return false;
    }
    hostPosition_ = 0;
    enginePosition_ = 0;
    read_ = 0;
    write_ = 2 * kPrimeFrames; // silence the host hears while the first converted frames come
    return true;
}

void RateBridge::stop()
{
    if (converter_ != nullptr)
        src_delete(converter_);
    converter_ = nullptr;
    alignedFree(engineLeft_);
    alignedFree(engineRight_);
    alignedFree(interleaved_);
    alignedFree(fifo_);
    heapFree(engineEvents_);
    engineLeft_ = engineRight_ = interleaved_ = fifo_ = nullptr;
    engineEvents_ = nullptr;
}

uint32_t RateBridge::latencyFrames() const
{
    return kPrimeFrames + static_cast<uint32_t>(std::lround(SlotPlayer::kLatencyFrames * ratio_));
}

void RateBridge::process(SlotPlayer& player, float* left, float* right, uint32_t frames, const SlotEvent* events,
                         uint32_t count)
{
    // The engine's frames whose notes are all known once this call's frames are: a note at host
    // frame h plays in the engine's block holding frame floor(h / ratio).
    const uint64_t hostEnd = hostPosition_ + frames;
    uint64_t engineEnd = static_cast<uint64_t>(std::floor(static_cast<double>(hostEnd) / ratio_));
    if (engineEnd - enginePosition_ > engineCapacity_)
        engineEnd = enginePosition_ + engineCapacity_;
    const uint32_t engineFrames = static_cast<uint32_t>(engineEnd - enginePosition_);
    uint32_t moved = 0;
    for (uint32_t e = 0; e < count && moved < eventCapacity_; ++e) {
        const uint64_t at = static_cast<uint64_t>(std::floor(static_cast<double>(hostPosition_ + events[e].frame) / ratio_));
        engineEvents_[moved] = events[e];
        engineEvents_[moved].frame = at > enginePosition_ ? static_cast<uint32_t>(at - enginePosition_) : 0;
        ++moved;
    }
    player.process(engineLeft_, engineRight_, engineFrames, engineEvents_, moved);
    enginePosition_ = engineEnd;
    hostPosition_ = hostEnd;

    for (uint32_t i = 0; i < engineFrames; ++i) {
        interleaved_[2 * i] = engineLeft_[i];
        interleaved_[2 * i + 1] = engineRight_[i];
    }
    // Room at the end of the queue: what waits moves to its start first.
    if (read_ != 0) {
        std::memmove(fifo_, fifo_ + read_, (write_ - read_) * sizeof(float));
        write_ -= read_;
        read_ = 0;
    }
    SRC_DATA data{};
    data.data_in = interleaved_;
    data.data_out = fifo_ + write_;
    data.input_frames = engineFrames;
    data.output_frames = static_cast<long>(fifoCapacity_ - write_ / 2);
    data.end_of_input = 0;
    data.src_ratio = ratio_;
    if (src_process(converter_, &data) == 0)
        write_ += static_cast<uint32_t>(2 * data.output_frames_gen);

    const uint32_t available = (write_ - read_) / 2;
    const uint32_t missing = frames > available ? frames - available : 0;
    for (uint32_t i = 0; i < missing; ++i)
        left[i] = right[i] = 0.0f;
    for (uint32_t i = missing; i < frames; ++i) {
        left[i] = fifo_[read_];
        right[i] = fifo_[read_ + 1];
        read_ += 2;
    }
}
