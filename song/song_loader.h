// Loading of the song section; the instrument section is read by the engine.
#pragma once

#include <cstdint>

struct Song;
struct SongStream;

struct LoadResult {
    bool ok;
    uint32_t failedAt; // byte offset of the first missing byte when not ok
};

// Reads the song section into a freshly constructed song. A stream that ends early leaves the
// song empty and reports the offset.
LoadResult loadSong(Song& song, SongStream& stream);
