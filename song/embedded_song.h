// The song the programs carry, compiled from the song source at build time.
#pragma once

#include <cstdint>

extern const uint8_t kEmbeddedSong[];
extern const uint32_t kEmbeddedSongSize;
