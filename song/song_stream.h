// The song stream: the song's bytes read back as bits, least significant first.
#pragma once

#include <cstdint>

#include "core/grow_array.h"

struct SongStream {
    GrowArray bytes;
    uint32_t readPosition;
    uint32_t bitIndex;
    uint8_t currentByte;
    // Set by the first read past the last byte; such reads yield zero bits.
    bool overrun;
    // Offset of the first byte that was asked for but not there.
    uint32_t overrunOffset;

    // Copies the bytes; false when there was no memory for them (the stream is then empty).
    bool open(const uint8_t* data, uint32_t size);
    uint32_t readBit();
    uint32_t readBits(uint32_t n);
    uint8_t readU8();
    uint16_t readU16();
    uint32_t readU32();
    // A length-prefixed string into a fresh zero-terminated array; false when the memory for it ran
    // out (what was read stays in target, which the caller releases).
    bool readString(GrowArray& target);
    uint32_t remaining() const;
};
