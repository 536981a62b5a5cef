// The looping PCM ring: wrapped copies in and out and the measure of what is queued.
#include "platform/pcm_ring.h"

#include "platform/platform.h"

#include <cstring>

uint32_t ringBufferBytes(uint32_t milliseconds, uint32_t sampleRate)
{
    // The multiplication comes before the division so that rates not divisible by 1000 keep their
    // share: 20 ms at 22050 Hz give 1764000 / 1000 = 1764 bytes.
    return milliseconds * sampleRate * 4u / 1000u;
}

uint32_t ringQueuedBytes(uint32_t writeOffset, uint32_t playCursor, uint32_t bufferBytes)
{
    // Unsigned subtraction wraps once the writer has looped past the end, and adding the ring size
    // undoes it: write 100, play 90000, ring 90316 give 416. Equal offsets mean an empty queue, so
    // the count stays below bufferBytes.
    uint32_t queued = writeOffset - playCursor;
    if (writeOffset < playCursor)
        queued += bufferBytes;
    return queued;
}

bool ringHasEnoughQueued(uint32_t writeOffset, uint32_t playCursor, uint32_t bufferBytes)
{
    return ringQueuedBytes(writeOffset, playCursor, bufferBytes) >= bufferBytes / 8u;
}

bool PcmRing::allocate(uint32_t size)
{
    release();
    if (size == 0)
        return false;
    bytes = static_cast<uint8_t*>(heapAlloc(size));
    if (bytes == nullptr)
        return false;
    std::memset(bytes, 0, size);
    bufferBytes = size;
    // The cursors restart with the block, since offsets kept from a larger ring could lie past the
    // new end.
    writeOffset.store(0, std::memory_order_relaxed);
    playCursor.store(0, std::memory_order_relaxed);
    underruns.store(0, std::memory_order_relaxed);
    flowing = false;
    return true;
}

void PcmRing::release()
{
    if (bytes != nullptr)
        heapFree(bytes);
    bytes = nullptr;
    bufferBytes = 0;
}

uint32_t PcmRing::queued() const
{
    // The acquire load pairs with read's release store of the cursor.
    return ringQueuedBytes(writeOffset.load(std::memory_order_relaxed), playCursor.load(std::memory_order_acquire),
        bufferBytes);
}

bool PcmRing::hasEnoughQueued() const
{
    return queued() >= bufferBytes / 4u;
}

void PcmRing::write(const void* data, uint32_t n)
{
    if (bytes == nullptr)
        return;
    const auto* source = static_cast<const uint8_t*>(data);
    uint32_t offset = writeOffset.load(std::memory_order_relaxed);
    // Computed in 64 bits from the full n, before any trimming: 100000 bytes at offset 500 in a
    // ring of 90316 end at 10184.
    const uint32_t end = static_cast<uint32_t>((uint64_t(offset) + n) % bufferBytes);
    // More than the ring holds: only the last bufferBytes bytes survive, at the places they would
    // have reached anyway.
    if (n > bufferBytes) {
        const uint32_t skipped = n - bufferBytes;
        source += skipped;
        // Continuing the example, 9684 bytes are skipped and the copy starts at 10184, so it ends
        // exactly where end says.
        offset = static_cast<uint32_t>((uint64_t(offset) + skipped) % bufferBytes);
        n = bufferBytes;
    }
    const uint32_t first = n < bufferBytes - offset ? n : bufferBytes - offset;
    std::memcpy(bytes + offset, source, first);
    std::memcpy(bytes, source + first, n - first);
    // Released only after both copies, so a reader that acquires the new offset also sees the
    // bytes.
    writeOffset.store(end, std::memory_order_release);
}

void PcmRing::read(void* out, uint32_t n)
{
    auto* target = static_cast<uint8_t*>(out);
    if (bytes == nullptr) {
        std::memset(target, 0, n);
        return;
    }
    const uint32_t cursor = playCursor.load(std::memory_order_relaxed);
    const uint32_t available = ringQueuedBytes(writeOffset.load(std::memory_order_acquire), cursor, bufferBytes);
    const uint32_t take = n < available ? n : available;
    const uint32_t first = take < bufferBytes - cursor ? take : bufferBytes - cursor;
    std::memcpy(target, bytes + cursor, first);
    std::memcpy(target + first, bytes, take - first);
    std::memset(target + take, 0, n - take);
    // A short read counts only after some read since the last restart found data.
    if (take < n && flowing)
        underruns.fetch_add(1, std::memory_order_relaxed);
    if (take > 0)
        flowing = true;
    // The release store tells the writer that the bytes before the new cursor may be overwritten.
    playCursor.store(static_cast<uint32_t>((uint64_t(cursor) + take) % bufferBytes), std::memory_order_release);
}

void PcmRing::restart()
{
    playCursor.store(0, std::memory_order_release);
    flowing = false;
}

void PcmRing::clear()
{
    if (bytes == nullptr)
        return;
    std::memset(bytes, 0, bufferBytes);
}
