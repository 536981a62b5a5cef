// The song the players carry, packed at build time by `songtool compile --packed --c-array`.
#pragma once

#include <cstdint>

extern const uint8_t kPackedSong[];
extern const uint32_t kPackedSongSize;
// The size of the song stream that unpackBytes makes of it.
extern const uint32_t kUnpackedSongSize;
