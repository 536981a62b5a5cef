// The song stream: the song's bytes read back as bits, least significant first.
#include "song/song_stream.h"

bool SongStream::open(const uint8_t* data, uint32_t size)
{
    bytes.init(1, 0);
    readPosition = 0;
    // Starting at 8 makes the first readBit load a byte before taking any bit.
    bitIndex = 8;
    currentByte = 0;
    overrun = false;
    overrunOffset = 0;
    if (!bytes.reserve(size))
        return false;
    for (uint32_t i = 0; i < size; ++i)
        bytes.data[i] = data[i];
    bytes.count = size;
    return true;
}

uint32_t SongStream::readBit()
{
    if (bitIndex == 8) {
        if (readPosition < bytes.count) {
            currentByte = bytes.data[readPosition];
            readPosition += 1;
        } else {
            // Past the end every bit is zero; the first missing offset is what a loader reports.
            if (!overrun) {
                overrun = true;
                overrunOffset = readPosition;
            }
            currentByte = 0;
        }
        bitIndex = 0;
    }
    uint32_t bit = (currentByte >> bitIndex) & 1u;
    bitIndex += 1;
    return bit;
}

uint32_t SongStream::readBits(uint32_t n)
{
    uint32_t value = 0;
    // The first bit read becomes bit 0, so bits 0, 1, 1 give 6.
    for (uint32_t i = 0; i < n; ++i)
        value |= readBit() << i;
    return value;
}

uint8_t SongStream::readU8() { return static_cast<uint8_t>(readBits(8)); }
uint16_t SongStream::readU16() { return static_cast<uint16_t>(readBits(16)); }
uint32_t SongStream::readU32() { return readBits(32); }

bool SongStream::readString(GrowArray& target)
{
    uint32_t length = readU16();
    if (!target.initString())
        return false;
    // Once a read runs past the end, the loop stops appending. The string then holds only the
    // characters that were really there.
    for (uint32_t i = 0; i < length && !overrun; ++i) {
        uint8_t byte = readU8();
        // The overrun is checked again after the read, because this byte's own read may be the one
        // that set it.
        if (!overrun && !target.insertBeforeLast(&byte))
            return false;
    }
    return true;
}

uint32_t SongStream::remaining() const
{
    // Counts only bytes not yet loaded. A byte whose bits are partly read already counts as used.
    return readPosition < bytes.count ? bytes.count - readPosition : 0;
}
