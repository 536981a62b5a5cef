// The song source text: reading it into a song and writing a song in the one canonical layout.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/songtool/song_data.h"

namespace songtool {

// Parses the text; on failure gives false and one line "FILE:LINE: what is wrong" per error,
// in the order found (checks that need the whole file come last).
bool parseSource(std::string_view text, std::string_view fileName, SongData& song,
                 std::vector<std::string>& errors);

// Writes the canonical source of the song. Parsing it gives the same bytes back, whatever the song.
std::string writeSource(const SongData& song);

// One instrument block alone, as a plugin keeps its sound and `decompile` writes it: the header
// line, the non-zero parameters in index order, `end`. Parsing takes exactly one such block and
// nothing else; on failure the slot and instrument are left as they were.
std::string writeInstrumentSource(uint32_t slotNumber, const InstrumentSlot& instrument);
bool parseInstrumentSource(std::string_view text, std::string_view fileName, uint32_t& slotNumber,
                           InstrumentSlot& instrument, std::vector<std::string>& errors);

// "C-4" for note 60; notes 0 (C--1) to 131 (B-9).
std::string noteName(uint32_t note);
bool parseNoteName(std::string_view text, uint32_t& note);

// The bytes in double quotes, with \" \\ and \xNN for everything outside printable ASCII.
std::string quoteString(std::string_view bytes);

} // namespace songtool
