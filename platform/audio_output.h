// The sound device: a looping ring of 16-bit stereo PCM written ahead of the play position.
#pragma once

#include <cstdint>

class AudioOutput {
public:
    virtual bool open(uint32_t milliseconds, uint32_t sampleRate) = 0;
    virtual void close() = 0;
    virtual void play() = 0;
    virtual void stop() = 0;
    virtual void clear() = 0;
    virtual void write(const void* data, uint32_t bytes) = 0;
    virtual bool hasEnoughQueued() = 0;
    virtual uint32_t sampleRate() = 0;
    virtual ~AudioOutput() = default;
};

// The platform's default device, already opened for 512 ms at 44100 Hz (a failed open is reported
// by the output itself and leaves an object that writes nothing).
AudioOutput* createDefaultOutput();
