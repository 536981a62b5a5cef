// A Windows player for any song: the packed song joined to a template by rewriting its last section.
#include "tools/songtool/song_exe.h"

#include <cstring>

#include "song/song_place.h"
#include "tools/songtool/song_binary.h"
#include "tools/songtool/song_header.h"
#include "tools/songtool/song_stats.h"

namespace songtool {

namespace {

// Reads four bytes little-endian; the top byte is widened first so the shift by 24 works on an
// unsigned value. Callers must check that at + 3 lies inside the buffer.
uint32_t get32(const std::vector<uint8_t>& b, size_t at)
{
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t(b[at + 3]) << 24);
}
uint32_t get16(const std::vector<uint8_t>& b, size_t at) { return b[at] | (b[at + 1] << 8); }
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    for (int k = 0; k < 4; ++k) b[at + k] = static_cast<uint8_t>(v >> (8 * k));
}
// Rounds up to a multiple of a nonzero alignment, for example alignUp(5121, 512) = 5632; joinSong
// refuses zero alignments before calling it.
uint64_t alignUp(uint64_t v, uint64_t alignment) { return (v + alignment - 1) / alignment * alignment; }

// The PE32+ fields this needs (offsets from the optional header).
constexpr size_t kInitializedData = 8;
constexpr size_t kSectionAlignment = 32;
constexpr size_t kFileAlignment = 36;
constexpr size_t kImageSize = 56;
constexpr size_t kCheckSum = 64;
// The import directory is the second eight-byte data directory entry from offset 112; its size is
// the four bytes after its address.
constexpr size_t kImportDirectorySize = 112 + 8 + 4;
constexpr size_t kSectionHeaderBytes = 40;

// The image checksum: the file's 16-bit words summed with their carries folded back in, the
// checksum field itself left out, plus the file's length.
uint32_t peCheckSum(const std::vector<uint8_t>& file, size_t field)
{
    // Folding after each word keeps the sum within 17 bits; a final odd byte is summed as a word
    // with a zero high byte.
    uint64_t sum = 0;
    for (size_t at = 0; at < file.size(); at += 2) {
        if (at == field || at == field + 2) continue;
        sum += file[at] | (at + 1 < file.size() ? file[at + 1] << 8 : 0);
        sum = (sum & 0xffff) + (sum >> 16);
    }
    sum = (sum & 0xffff) + (sum >> 16);
    return static_cast<uint32_t>(sum + file.size());
}

} // namespace

// The first four header bytes hold the stream size, the next four the timed milliseconds, and the
// caption starts at 8; the rest of the header stays zero.
bool playerSongBytes(const SongData& song, std::vector<uint8_t>& bytes, std::string& error)
{
    if (!hasHeader(song)) {
        error = "the song has no header: add title, artist and group to its source (the player's box shows them)";
        return false;
    }
    const std::string caption = songCaption(song);
    // A caption of kSongPlaceCaptionBytes or more is refused, so it always leaves at least one
    // zero byte in its room.
    if (caption.size() >= kSongPlaceCaptionBytes) {
        error = "the caption is longer than the " + std::to_string(kSongPlaceCaptionBytes - 1) + " bytes a player holds";
        return false;
    }
    const std::vector<uint8_t> stream = encodeStream(song);
    if (stream.size() > kSongPlaceStreamBytes) {
        error = "the song stream is " + std::to_string(stream.size()) + " bytes; a player has room for " +
                std::to_string(kSongPlaceStreamBytes);
        return false;
    }
    bytes.assign(kSongPlaceHeaderBytes, 0);
    put32(bytes, 0, static_cast<uint32_t>(stream.size()));
    put32(bytes, 4, timedPlayMilliseconds(song));
    std::memcpy(bytes.data() + 8, caption.data(), caption.size());
    bytes.insert(bytes.end(), stream.begin(), stream.end());
    return true;
}

bool joinSong(const std::vector<uint8_t>& templateBytes, const std::vector<uint8_t>& packedSong,
              std::vector<uint8_t>& exe, ExeParts& parts, std::string& error)
{
    const std::vector<uint8_t>& t = templateBytes;
    auto refuse = [&](const std::string& why) {
        error = "not a player template: " + why;
        return false;
    };
    // Offset 0x3c holds the file offset of the PE signature.
    if (t.size() < 0x40 || t[0] != 'M' || t[1] != 'Z') return refuse("no MZ header");
    const size_t pe = get32(t, 0x3c);
    if (pe + 24 > t.size() || std::memcmp(t.data() + pe, "PE\0\0", 4) != 0) return refuse("no PE header");
    // The section count is at pe + 6 and the optional header size at pe + 20; the section table
    // follows the optional header, whose magic 0x20b marks PE32+.
    const uint32_t sectionCount = get16(t, pe + 6);
    const size_t optional = pe + 24;
    const size_t table = optional + get16(t, pe + 20);
    if (optional + 64 > t.size() || get16(t, optional) != 0x20b || sectionCount == 0 ||
        table + sectionCount * kSectionHeaderBytes > t.size())
        return refuse("not a 64-bit Windows program");
    // The song goes at the end of the section that lies last, in memory and in the file.
    const size_t last = table + (sectionCount - 1) * kSectionHeaderBytes;
    const uint32_t virtualSize = get32(t, last + 8), address = get32(t, last + 12);
    const uint32_t rawSize = get32(t, last + 16), rawAt = get32(t, last + 20);
    // Every other section must start earlier both in memory and in the file, so growing the last
    // one overlaps nothing.
    for (uint32_t s = 0; s + 1 < sectionCount; ++s) {
        const size_t h = table + s * kSectionHeaderBytes;
        if (get32(t, h + 12) >= address || get32(t, h + 20) >= rawAt) return refuse("its last section is not last");
    }
    if (std::memcmp(t.data() + last, ".idata\0", 7) != 0) return refuse("its last section is not the imports");
    // The section needs its own last four bytes as the song-size slot, and its raw data must end
    // the file so nothing lies after the appended song.
    if (virtualSize < 4 || virtualSize > rawSize || uint64_t{rawAt} + rawSize != t.size())
        return refuse("its last section does not end the file");
    // The slot is the last four bytes of the section's used part; a nonzero value means a song was
    // joined already.
    const size_t block = rawAt + virtualSize - 4;
    if (get32(t, block) != 0) return refuse("it carries a song already");

    const uint64_t fileAlignment = get32(t, optional + kFileAlignment);
    const uint64_t sectionAlignment = get32(t, optional + kSectionAlignment);
    if (fileAlignment == 0 || sectionAlignment == 0) return refuse("no alignment");
    // The linker rounds the section up to its input's four-byte alignment, and counts all of it
    // as the import directory.
    const uint64_t newVirtual = alignUp(uint64_t{virtualSize} + packedSong.size(), 4);
    const uint64_t newRaw = alignUp(newVirtual, fileAlignment);
    if (address + newVirtual > 0x7fffffff) {
        error = "the packed song is too large for a program";
        return false;
    }
    // The template is copied up to the slot only; its old padding is dropped, then the size, the
    // song and fresh zero padding up to the new raw size follow.
    exe.assign(t.begin(), t.begin() + static_cast<long>(block));
    exe.insert(exe.end(), 4, 0);
    put32(exe, block, static_cast<uint32_t>(packedSong.size()));
    exe.insert(exe.end(), packedSong.begin(), packedSong.end());
    exe.resize(rawAt + newRaw, 0);
    // The directory size is grown only when it spans the whole section, matching the linker's
    // layout.
    if (get32(t, optional + kImportDirectorySize) == virtualSize)
        put32(exe, optional + kImportDirectorySize, static_cast<uint32_t>(newVirtual));
    put32(exe, last + 8, static_cast<uint32_t>(newVirtual));
    put32(exe, last + 16, static_cast<uint32_t>(newRaw));
    put32(exe, optional + kInitializedData,
          static_cast<uint32_t>(get32(t, optional + kInitializedData) + newRaw - rawSize));
    put32(exe, optional + kImageSize, static_cast<uint32_t>(alignUp(address + newVirtual, sectionAlignment)));
    // The checksum is written last, since it covers every other byte of the finished file.
    put32(exe, optional + kCheckSum, peCheckSum(exe, optional + kCheckSum));

    // The first section's file offset is the header size; program is what remains, the template's
    // section bytes up to the slot, since the slot is counted in song.
    parts.headers = get32(t, table + 20);
    parts.song = 4 + packedSong.size();
    // Padding covers both the four-byte rounding and the file alignment.
    parts.padding = newRaw - (uint64_t{virtualSize} + packedSong.size());
    parts.program = exe.size() - parts.headers - parts.song - parts.padding;
    return true;
}

std::string describeParts(const ExeParts& parts, uint64_t streamBytes)
{
    return "program " + std::to_string(parts.program) + " (the unpacker, the packed program, the imports), song " +
           std::to_string(parts.song) + " (packed from " + std::to_string(streamBytes) + " bytes), headers " +
           std::to_string(parts.headers) + ", padding " + std::to_string(parts.padding);
}

} // namespace songtool
