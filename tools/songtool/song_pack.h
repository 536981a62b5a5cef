// Packing a song stream for the players: an optimally parsed LZ77 stream under an adaptive model.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pack/pack_model.h"

namespace songtool {

// How hard the packer looks: how many parse settings it tries and how many passes each gets (a
// pass prices its parse by what the one before learned). The smallest result is kept. The song
// packs in one to two seconds when thorough; quick is for tests that pack many inputs.
struct PackEffort {
    uint32_t settings; // 1 to 6
    uint32_t passes;   // 1 or more
};
constexpr PackEffort kPackThorough = {6, 5};
constexpr PackEffort kPackQuick = {1, 1};

// Packs bytes (any bytes, not only song streams, fewer than 4 GiB) so that unpackBytes gives them back.
std::vector<uint8_t> packStream(const std::vector<uint8_t>& bytes, PackEffort effort = kPackThorough);

// Codes the given tokens as they stand, under a header that claims `size` bytes, for tests that need
// streams the packer never makes (a match before the start, a length past the end). Tokens after
// the first that cannot be followed are coded with the history as it stood.
std::vector<uint8_t> packTokens(uint32_t size, const std::vector<PackedToken>& tokens);

// unpackBytes over vectors; false for bytes it refuses. `limit` bounds the unpacked size.
bool unpackStream(const std::vector<uint8_t>& packed, std::vector<uint8_t>& bytes, uint32_t limit = 1u << 26);

// A .cpp that defines kPackedSong, kPackedSongSize and kUnpackedSongSize.
std::string writePackedCArray(const std::vector<uint8_t>& packed, uint32_t unpackedSize, std::string_view sourceName);

} // namespace songtool
