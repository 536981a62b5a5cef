// The song header: title, artist and group, and the player's caption made of them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "tools/songtool/song_data.h"

namespace songtool {

// The longest title, artist or group name: the caption "[GROUP] ARTIST - TITLE" stays on one line of the box.
constexpr size_t kHeaderNameBytes = 40;
// After the last row the effects ring out this long, as the web page lets them.
constexpr uint32_t kTailMilliseconds = 3000;

// Empty when the name can be shown in the box (printable ASCII, 1 to kHeaderNameBytes bytes, no
// space at either end), else what is wrong with it.
std::string headerNameProblem(std::string_view name);

bool hasHeader(const SongData& song);

// "[GROUP] ARTIST - TITLE"; the song name when the source has no header.
std::string songCaption(const SongData& song);

} // namespace songtool
