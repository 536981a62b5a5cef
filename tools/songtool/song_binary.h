// The song stream in bytes: writing it, reading it back, and wrapping it as a C++ source.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/songtool/song_data.h"

namespace songtool {

std::vector<uint8_t> encodeStream(const SongData& song);

// Reads every byte of the stream into song, the trailing bytes included. A stream that ends
// early gives false and one line "FILE: ..." in error.
bool decodeStream(const std::vector<uint8_t>& bytes, std::string_view fileName, SongData& song,
                  std::string& error);

// The bytes as the rows of a C array initializer, 16 to a line.
void appendCArrayRows(std::string& out, const std::vector<uint8_t>& bytes);

// A .cpp that defines kEmbeddedSong and kEmbeddedSongSize with the bytes, and the player's caption
// and the timed player's time as kEmbeddedSongCaption and kEmbeddedSongTimedMs.
std::string writeCArray(const std::vector<uint8_t>& bytes, std::string_view sourceName, std::string_view caption,
                        uint32_t timedMilliseconds);
// A C header (C99 and C++) for programs that link the C library: the packed stream as NAME_data and
// NAME_size, and the instrument names of the source by slot as NAME_instrument_names.
std::string writeCHeader(const std::vector<uint8_t>& packed, const SongData& song, std::string_view sourceName,
                         const std::string& name);

} // namespace songtool
