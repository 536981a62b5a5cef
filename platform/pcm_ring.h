// The looping ring of 16-bit stereo PCM behind an audio output, and the arithmetic of its queue.
#pragma once

#include <atomic>
#include <cstdint>

// Bytes of a ring holding the milliseconds of 16-bit stereo at the rate; 32-bit arithmetic,
// the division truncating (512 ms at 44100 Hz give 90316).
uint32_t ringBufferBytes(uint32_t milliseconds, uint32_t sampleRate);
// Bytes between the play cursor and the write offset, going forward around the ring.
uint32_t ringQueuedBytes(uint32_t writeOffset, uint32_t playCursor, uint32_t bufferBytes);
// The writer may rest once an eighth of the ring is queued ahead of the play cursor.
bool ringHasEnoughQueued(uint32_t writeOffset, uint32_t playCursor, uint32_t bufferBytes);

// One writer (the render thread) and one reader (the device callback); the two cursors are the only
// words they share, so neither side ever waits for the other.
struct PcmRing {
    uint8_t* bytes = nullptr;
    uint32_t bufferBytes = 0;
    std::atomic<uint32_t> writeOffset{0};
    std::atomic<uint32_t> playCursor{0};
    std::atomic<uint32_t> underruns{0};
    // Set once the reader has found data after a restart, so the empty queue at start is no underrun.
    bool flowing = false;

    // A zeroed ring of the given size; false when the size is 0 or the memory is not there.
    bool allocate(uint32_t size);
    void release();

    uint32_t queued() const;
    // A quarter of the ring (128 ms of the 512): the sound server's stream takes two callbacks of
    // the device at once (93 ms) when it starts or catches up, and the ring must still hold sound then.
    bool hasEnoughQueued() const;
    // Without allocated bytes, write and clear do nothing and read gives silence.
    // Copies n bytes in at the write offset, wrapping past the end, and advances the offset.
    void write(const void* data, uint32_t n);
    // Fills n bytes from the play cursor. What is not queued becomes silence and counts as an
    // underrun; the cursor then stops at the write offset instead of running into stale sound.
    void read(void* out, uint32_t n);

    // The following run only while the reader is held still.
    // Play cursor back to 0, as when a device starts playing the buffer from its beginning.
    void restart();
    // Zeros over the whole ring; the cursors stay.
    void clear();
};
