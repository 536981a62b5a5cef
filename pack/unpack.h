// The unpacker of what songtool packs: the song stream the players carry, and the Windows players' own
// program image, back from their packed bytes.
#pragma once

#include <cstdint>

#include "pack/pack_model.h"

// The unpacker's working memory, about 74 KiB: a static object or the caller's, never allocated.
struct UnpackState {
    uint16_t probs[kPackedProbCount];
};

// Unpacks `packed` (made by `songtool pack`) into out[0 .. size). False, with `size` untouched and
// the content of `out` undefined, when the bytes are cut, damaged, or unpack to more than
// `capacity`; nothing is ever read or written outside the two buffers. No allocation, no library
// call: the players run it before anything else exists.
bool unpackBytes(const uint8_t* packed, uint32_t packedSize, uint8_t* out, uint32_t capacity, uint32_t& size,
                UnpackState& state);
