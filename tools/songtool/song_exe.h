// A Windows player for any song: the song packed as the players carry it, joined to a template (a
// player linked without a song) by rewriting the file's last section, with no compiler.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/songtool/song_data.h"

namespace songtool {

// Executable music is handed in at most this large at most compos.
constexpr uint64_t kCompoExeLimit = 32768;

// The bytes a player unpacks into its room for the song (song/song_place.h): the stream's size,
// the timed player's time, the caption, the stream. False with one line in error when the song has
// no header or does not fit the room.
bool playerSongBytes(const SongData& song, std::vector<uint8_t>& bytes, std::string& error);

// Where a player's bytes go.
struct ExeParts {
    uint64_t headers = 0;  // the file's headers
    uint64_t program = 0;  // the unpacker, the packed program and the imports
    uint64_t song = 0;     // the packed song and its size
    uint64_t padding = 0;  // the zeros that round the last section up to the file's alignment
};

// Puts the packed song at the end of the template's last section; false with one line in error
// when the template is not one (not a 64-bit Windows program, or one already carrying a song).
bool joinSong(const std::vector<uint8_t>& templateBytes, const std::vector<uint8_t>& packedSong,
              std::vector<uint8_t>& exe, ExeParts& parts, std::string& error);

// "program 23514, song 4120 (42364 bytes of stream), headers 512, padding 14".
std::string describeParts(const ExeParts& parts, uint64_t streamBytes);

} // namespace songtool
