// The song stream in bytes: writing it, reading it back, and wrapping it as a C++ source.
#include "tools/songtool/song_binary.h"

#include <cstdio>

namespace songtool {

namespace {

// Keeps only the low byte of v.
void putU8(std::vector<uint8_t>& out, uint32_t v) { out.push_back(static_cast<uint8_t>(v)); }

// Little-endian: 0x1234 goes out as 0x34, then 0x12.
void putU16(std::vector<uint8_t>& out, uint32_t v)
{
    putU8(out, v & 0xff);
    putU8(out, (v >> 8) & 0xff);
}

// The low half goes first, so 0x12345678 becomes 78 56 34 12.
void putU32(std::vector<uint8_t>& out, uint32_t v)
{
    putU16(out, v & 0xffff);
    putU16(out, v >> 16);
}

// Reads little-endian values with no bounds check of its own, so every read must follow a need
// covering it. After the first shortfall, every later need fails, and what keeps the first field
// that ran short.
struct ByteReader {
    const std::vector<uint8_t>& bytes;
    size_t position = 0;
    bool failed = false;
    std::string what; // the field that ran past the end

    bool need(size_t n, const std::string& field)
    {
        if (failed) {
            return false;
        }
        // Written as a subtraction so that a huge n cannot overflow position + n. position stays
        // within size while reads are guarded.
        if (bytes.size() - position < n) {
            failed = true;
            what = field;
            return false;
        }
        return true;
    }
    uint32_t u8() { return bytes[position++]; }
    uint32_t u16()
    {
        // Separate statements fix the order of the two reads; within one expression, which u8 ran
        // first would be unspecified.
        uint32_t low = u8();
        return low | (u8() << 8);
    }
    uint32_t u32()
    {
        uint32_t low = u16();
        return low | (u16() << 16);
    }
};

} // namespace

// Layout: one presence byte per slot, then the parameters by parameter index, one byte per present
// slot. With slots 0 and 3 present that is p0[0] p3[0] p0[1] p3[1] and so on. Then come the id,
// tempo, name, patterns, playlist entries and the trailer.
std::vector<uint8_t> encodeStream(const SongData& song)
{
    std::vector<uint8_t> out;
    for (const InstrumentSlot& slot : song.slots) {
        putU8(out, slot.presence);
    }
    for (uint32_t n = 0; n < kParameterBytes; ++n) {
        for (const InstrumentSlot& slot : song.slots) {
            if (slot.presence != 0) {
                putU8(out, slot.parameters[n]);
            }
        }
    }
    putU32(out, song.id);
    putU16(out, song.tempo);
    putU16(out, static_cast<uint32_t>(song.name.size()));
    out.insert(out.end(), song.name.begin(), song.name.end());
    putU16(out, static_cast<uint32_t>(song.patterns.size()));
    for (const PatternData& pattern : song.patterns) {
        putU8(out, pattern.rows);
        putU8(out, pattern.channels);
        putU16(out, pattern.id);
        // decodeStream reads back rows * channels cells, so each pattern's cells must number
        // exactly that for the stream to read back.
        for (const Cell& cell : pattern.cells) {
            putU8(out, cell.note);
            putU8(out, cell.instrument);
            putU8(out, cell.velocity);
            putU8(out, cell.value);
            putU8(out, cell.controller);
        }
    }
    putU16(out, static_cast<uint32_t>(song.entries.size()));
    for (const EntryData& entry : song.entries) {
        putU16(out, entry.startRow);
        putU8(out, entry.track);
        putU8(out, entry.patternId);
    }
    // The trailer bytes go out unchanged, so a decode followed by an encode gives the same bytes.
    out.insert(out.end(), song.trailer.begin(), song.trailer.end());
    return out;
}

// Reads the fields in encodeStream's order. The stream holds no instrument names, so each present
// slot is named "slot" plus its index. On any shortfall the song is cleared and the error names
// the stream's length and the field it ended in.
bool decodeStream(const std::vector<uint8_t>& bytes, std::string_view fileName, SongData& song,
                  std::string& error)
{
    song = SongData{};
    ByteReader in{bytes, 0, false, {}};
    uint32_t present = 0;
    if (in.need(kSlotCount, "the 32 presence bytes")) {
        for (InstrumentSlot& slot : song.slots) {
            slot.presence = static_cast<uint8_t>(in.u8());
            if (slot.presence != 0) {
                // The slot's index is taken from its distance to the start of the array.
                slot.name = "slot" + std::to_string(&slot - song.slots.data());
                ++present;
            }
        }
    }
    // Computed in size_t so that the product cannot overflow 32 bits.
    if (in.need(size_t{kParameterBytes} * present, "the instrument parameters")) {
        for (uint32_t n = 0; n < kParameterBytes; ++n) {
            for (InstrumentSlot& slot : song.slots) {
                if (slot.presence != 0) {
                    slot.parameters[n] = static_cast<uint8_t>(in.u8());
                }
            }
        }
    }
    // 4 bytes of id, 2 of tempo and 2 of name length.
    if (in.need(8, "the song id, tempo and name length")) {
        song.id = in.u32();
        song.tempo = in.u16();
        uint32_t nameLength = in.u16();
        if (in.need(nameLength, "the song name")) {
            song.name.assign(bytes.begin() + static_cast<long>(in.position),
                             bytes.begin() + static_cast<long>(in.position + nameLength));
            in.position += nameLength;
        }
    }
    uint32_t patternCount = 0;
    if (in.need(2, "the pattern count")) {
        patternCount = in.u16();
    }
    for (uint32_t p = 0; p < patternCount && !in.failed; ++p) {
        std::string where = "pattern record " + std::to_string(p) + " of " + std::to_string(patternCount);
        // Reading stops at the first pattern whose header or cells run short; where names its
        // index and the count.
        if (!in.need(4, where)) {
            break;
        }
        PatternData pattern;
        pattern.rows = in.u8();
        pattern.channels = in.u8();
        pattern.id = in.u16();
        // Five bytes per cell, and the product of two bytes' worth fits easily in size_t.
        size_t cellCount = size_t{pattern.rows} * pattern.channels;
        if (!in.need(cellCount * 5, where)) {
            break;
        }
        pattern.cells.resize(cellCount);
        for (Cell& cell : pattern.cells) {
            cell.note = static_cast<uint8_t>(in.u8());
            cell.instrument = static_cast<uint8_t>(in.u8());
            cell.velocity = static_cast<uint8_t>(in.u8());
            cell.value = static_cast<uint8_t>(in.u8());
            cell.controller = static_cast<uint8_t>(in.u8());
        }
        song.patterns.push_back(std::move(pattern));
    }
    uint32_t entryCount = 0;
    if (in.need(2, "the playlist entry count")) {
        entryCount = in.u16();
    }
    // If the count itself could not be read, failed is already set and this need fails too.
    if (in.need(size_t{entryCount} * 4, "the " + std::to_string(entryCount) + " playlist entries")) {
        song.entries.resize(entryCount);
        for (EntryData& entry : song.entries) {
            entry.startRow = in.u16();
            entry.track = in.u8();
            entry.patternId = in.u8();
        }
    }
    if (in.failed) {
        error = std::string(fileName) + ": the stream ends after " + std::to_string(bytes.size()) +
                " bytes, inside " + in.what;
        song = SongData{};
        return false;
    }
    // Whatever follows the entries is kept as the trailer, possibly empty.
    song.trailer.assign(bytes.begin() + static_cast<long>(in.position), bytes.end());
    return true;
}

// Sixteen values per row, each row indented four spaces and every value followed by a comma. An
// empty vector appends nothing.
void appendCArrayRows(std::string& out, const std::vector<uint8_t>& bytes)
{
    char number[8];
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(number, sizeof number, "%u,", static_cast<unsigned>(bytes[i]));
        out += (i % 16 == 0) ? "    " : " ";
        out += number;
        if (i % 16 == 15 || i + 1 == bytes.size()) {
            out += '\n';
        }
    }
}

std::string writeCArray(const std::vector<uint8_t>& bytes, std::string_view sourceName, std::string_view caption,
                        uint32_t timedMilliseconds)
{
    std::string out = "// Generated by songtool from " + std::string(sourceName) +
                      "; edit the song source, not this file.\n"
                      "#include \"song/embedded_song.h\"\n\n"
                      "const uint8_t kEmbeddedSong[] = {\n";
    appendCArrayRows(out, bytes);
    out += "};\nconst uint32_t kEmbeddedSongSize = sizeof(kEmbeddedSong);\n";
    // The caption holds printable ASCII only (the source's header is checked), but a song without a
    // header gives its name, which may hold anything: every byte goes out as an octal escape.
    out += "const char kEmbeddedSongCaption[] = \"";
    char escape[8];
    for (char c : caption) {
        const auto b = static_cast<unsigned char>(c);
        // The question mark is escaped so that no trigraph can form. Every escape uses exactly
        // three octal digits, so a digit that follows it is never read as part of the escape.
        if (b >= 0x20 && b < 0x7f && c != '"' && c != '\\' && c != '?') {
            out += c;
        } else {
            std::snprintf(escape, sizeof escape, "\\%03o", b);
            out += escape;
        }
    }
    out += "\";\nconst uint32_t kEmbeddedSongTimedMs = " + std::to_string(timedMilliseconds) + ";\n";
    return out;
}

std::string writeCHeader(const std::vector<uint8_t>& packed, const SongData& song, std::string_view sourceName,
                         const std::string& name)
{
    // Only ASCII lower-case letters are raised. The name is used as given for every identifier, so
    // it must already be a valid C identifier.
    std::string guard = name;
    for (char& c : guard)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    std::string out = "/* Generated by songtool from " + std::string(sourceName) +
                      ": the packed song for veltrane_open (include/veltrane.h); edit the song source, not this "
                      "file. */\n#ifndef " + guard + "_VELTRANE_SONG_H\n#define " + guard +
                      "_VELTRANE_SONG_H\n\n#include <stddef.h>\n\nstatic const unsigned char " + name +
                      "_data[] = {\n";
    appendCArrayRows(out, packed);
    out += "};\nstatic const size_t " + name + "_size = sizeof " + name + "_data;\n\n";
    out += "/* For veltrane_set_instrument_names: the name of each slot, NULL where it holds none. */\n";
    out += "static const char* const " + name + "_instrument_names[" + std::to_string(kSlotCount) + "] = {\n";
    // One entry per slot: NULL where the slot is empty or has no name.
    for (const InstrumentSlot& slot : song.slots) {
        out += "    ";
        if (slot.presence == 0 || slot.name.empty()) {
            out += "NULL,\n";
            continue;
        }
        out += '"';
        for (char c : slot.name) {
            // Names are plain in practice; anything a C string would not take is escaped.
            if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) > 126) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\%03o", static_cast<unsigned>(static_cast<unsigned char>(c)));
                out += escaped;
            } else {
                out += c;
            }
        }
        out += "\",\n";
    }
    out += "};\n\n#endif\n";
    return out;
}

} // namespace songtool
