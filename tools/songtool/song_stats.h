// Statistics of a song: what is in it, counted the way a composer checks a song.
#pragma once

#include <cstddef>
#include <string>

#include "tools/songtool/song_data.h"

namespace songtool {

// Length in rows as the players count it: the furthest end of an entry whose pattern exists.
uint32_t songLengthInRows(const SongData& song);

// How long the timed player plays: the header's time, or the song's length and its tail rounded up
// to the millisecond.
uint32_t timedPlayMilliseconds(const SongData& song);

// Several lines, each ending in a newline; streamBytes is the size of the compiled stream.
std::string writeStatistics(const SongData& song, size_t streamBytes);

} // namespace songtool
