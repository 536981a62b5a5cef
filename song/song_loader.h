// Loading of the song section; the instrument section is read by the engine.
#pragma once

#include <cstdint>

struct Song;
struct SongStream;

struct LoadResult {
    bool ok;
    uint32_t failedAt;        // byte offset of the first missing byte when the stream ended early
    bool outOfMemory = false; // the memory to hold what was read was not there
};

// Reads the song section into a freshly constructed song. A stream that ends early, or memory that
// runs out, leaves the song empty and says which it was.
LoadResult loadSong(Song& song, SongStream& stream);
