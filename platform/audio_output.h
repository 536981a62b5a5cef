// The sound device: a looping ring of 16-bit stereo PCM written ahead of the play position.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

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
    // How often the device found less sound queued than it needed and played silence instead;
    // 0 where the device cannot tell.
    virtual uint32_t underrunCount() { return 0; }

    // Keeping a lost device going, from a thread other than the render thread (platform/device_watch.h).
    // Whether the device still plays the ring; true where the device cannot tell, and for an output
    // that never opened.
    virtual bool deviceWorking() { return true; }
    // Drops the lost device, if not done yet, and opens the default device again. Until then the
    // queue counts as filled, so the engine renders nothing and the song waits where it was; the
    // sound still queued plays first once the device is back. False while there is none to open.
    virtual bool reopenDevice() { return false; }

    // Outputs live on the process heap: new takes them from there (null when it is exhausted, and
    // then nothing is constructed) and delete gives them back.
    static void* operator new(size_t bytes) noexcept { return heapAlloc(static_cast<uint32_t>(bytes)); }
    static void* operator new(size_t, void* place) noexcept { return place; }
    static void operator delete(void* pointer) { heapFree(pointer); }
};

// The platform's default device, already opened for 512 ms at 44100 Hz (a failed open is reported
// by the output itself and leaves an object that writes nothing and reports its queue as filled).
// Null only when the memory for the object is not there.
AudioOutput* createDefaultOutput();
