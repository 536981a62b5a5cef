// The song the programs carry, compiled from the song source at build time.
#pragma once

#include <cstdint>

extern const uint8_t kEmbeddedSong[];
extern const uint32_t kEmbeddedSongSize;
// The player's caption, "[GROUP] ARTIST - TITLE" from the song's header.
extern const char kEmbeddedSongCaption[];
// How long the timed player plays the song.
extern const uint32_t kEmbeddedSongTimedMs;
