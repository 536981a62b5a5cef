// Unpacking the song the players carry packed: the song stream back from its packed bytes.
#pragma once

#include <cstdint>

#include "song/packed_song_model.h"

// The unpacker's working memory, about 74 KiB: a static object or the caller's, never allocated.
struct UnpackState {
    uint16_t probs[kPackedProbCount];
};

// Unpacks `packed` (made by `songtool pack`) into out[0 .. size). False, with `size` untouched and
// the content of `out` undefined, when the bytes are cut, damaged, or unpack to more than
// `capacity`; nothing is ever read or written outside the two buffers. No allocation, no library
// call: the players run it before anything else exists.
bool unpackSong(const uint8_t* packed, uint32_t packedSize, uint8_t* out, uint32_t capacity, uint32_t& size,
                UnpackState& state);
