// Packing a song stream for the players: an optimally parsed LZ77 stream under an adaptive model.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace songtool {

// How many parse settings are tried (the smallest result is kept): each costs about as much time
// as the first and may win a few bytes. kPackEffortFull tries them all.
constexpr uint32_t kPackEffortFull = 6;

// The largest input the format takes (its size is stored plus 1).
constexpr uint64_t kPackMaxBytes = 0xFFFFFFFEu;

// Packs bytes (any bytes, not only song streams) so that unpackSong gives them back.
std::vector<uint8_t> packStream(const std::vector<uint8_t>& bytes, uint32_t effort = kPackEffortFull);

// unpackSong over vectors; false for bytes it refuses. `limit` bounds the unpacked size.
bool unpackStream(const std::vector<uint8_t>& packed, std::vector<uint8_t>& bytes, uint32_t limit = 1u << 26);

// A .cpp that defines kPackedSong, kPackedSongSize and kUnpackedSongSize.
std::string writePackedCArray(const std::vector<uint8_t>& packed, uint32_t unpackedSize, std::string_view sourceName);

} // namespace songtool
