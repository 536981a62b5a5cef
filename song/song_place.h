// The song as the Windows players carry it: where the unpacker in front of the program puts it,
// and the bytes it unpacks there (songtool's exe command and the build make them alike).
#pragma once

#include <cstdint>

// The unpacked bytes: the stream's size, the timed player's milliseconds and the caption (zero
// terminated) ahead of the stream itself, as the program reads them (kEmbeddedSongSize,
// kEmbeddedSongTimedMs, kEmbeddedSongCaption, kEmbeddedSong).
constexpr uint32_t kSongPlaceCaptionBytes = 128;
constexpr uint32_t kSongPlaceHeaderBytes = 8 + kSongPlaceCaptionBytes;
// Room for the stream in the program's zero-filled memory: only the pages a song uses are touched.
constexpr uint32_t kSongPlaceStreamBytes = 1u << 20;
