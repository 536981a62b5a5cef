// Loading a whole song stream into the engine: the instrument section, then the song section.
#pragma once

#include <cstdint>

#include "song/song_loader.h"

struct Song;
struct SongStream;
struct Synth;

struct SongSetup {
    LoadResult result;
    bool failedInInstruments; // which section a failed load stopped in
};

// Opens the stream over the bytes, loads the instruments into the engine and the song section into
// a new song, and attaches that song once it is whole. On failure (a short stream, or memory that
// ran out) no song is attached, the new one is freed and *song stays null.
SongSetup setUpSong(Synth& synth, SongStream& stream, const uint8_t* bytes, uint32_t size, Song** song);
// The other end: shuts the engine down (its thread and instruments), then frees the song it played;
// *song is null afterwards.
void tearDownSong(Synth& synth, Song** song);
