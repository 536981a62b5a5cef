// The slot player at a host's own sample rate: notes moved to the engine's frames, its 44,100 Hz
// output converted with libsamplerate.
#pragma once

#include <cstdint>

#include "plugin/slot_player.h"

typedef struct SRC_STATE_tag SRC_STATE;

class RateBridge {
public:
    // Frames of the host's rate ahead of the converter's output, so that no call finds it short.
    static constexpr uint32_t kPrimeFrames = 256;

    // Off the audio thread: the converter and its buffers for calls of at most maxFrames. False,
    // with nothing kept, when they could not be had.
    bool start(double hostRate, uint32_t maxFrames);
    void stop();
    bool running() const { return converter_ != nullptr; }
    // What a host should compensate: the player's block and the primed frames, at the host's rate.
    uint32_t latencyFrames() const;
    // As SlotPlayer::process, at the host's rate.
    void process(SlotPlayer& player, float* left, float* right, uint32_t frames, const SlotEvent* events,
                 uint32_t count);

private:
    SRC_STATE* converter_ = nullptr;
    double hostRate_ = 0.0;
    double ratio_ = 1.0; // host frames per engine frame
    uint64_t hostPosition_ = 0;
    uint64_t enginePosition_ = 0;
    uint32_t engineCapacity_ = 0;
    float* engineLeft_ = nullptr;
    float* engineRight_ = nullptr;
    float* interleaved_ = nullptr;
    SlotEvent* engineEvents_ = nullptr;
    uint32_t eventCapacity_ = 0;
    // Converted frames waiting for the host, interleaved, from read_ to write_.
    float* fifo_ = nullptr;
    uint32_t fifoCapacity_ = 0;
    uint32_t read_ = 0;
    uint32_t write_ = 0;
};
