// Loading of the song section into the song model.
#include "song/song_loader.h"

#include "core/numeric.h"
#include "song/song.h"
#include "song/song_stream.h"

namespace {
// Bytes a record takes in the stream: a pattern header is rows u8, channels u8 and id u16; an
// event is three u8 and a u16; an entry is a u16 and two u8.
constexpr uint32_t kPatternHeaderBytes = 4;
constexpr uint32_t kEventBytes = 5;
constexpr uint32_t kEntryBytes = 4;

// Puts back the id and tempo from before the load, empties both lists and zeroes the name.
void forget(Song& song, uint32_t oldId, uint32_t oldTempo)
{
    song.clearContent();
    song.id = oldId;
    song.tempo = oldTempo;
    for (uint8_t& b : song.name)
        b = 0;
}

// failedAt is the first byte the stream lacked; a count that fails its size check points at the
// stream's end.
LoadResult truncated(Song& song, const SongStream& stream, uint32_t oldId, uint32_t oldTempo)
{
    forget(song, oldId, oldTempo);
    // Every early stop means the stream lacks the byte at its end.
    return LoadResult{false, stream.overrun ? stream.overrunOffset : stream.bytes.count};
}

// failedAt is 0 here; outOfMemory tells the two failures apart.
LoadResult outOfMemory(Song& song, uint32_t oldId, uint32_t oldTempo)
{
    forget(song, oldId, oldTempo);
    return LoadResult{false, 0, true};
}
}

// The song's fields change only once the header has read whole, and every failure after that
// restores the old id and tempo.
LoadResult loadSong(Song& song, SongStream& stream)
{
    const uint32_t oldId = song.id;
    const uint32_t oldTempo = song.tempo;

    uint32_t id = stream.readU32();
    uint32_t tempo = stream.readU16();
    GrowArray name;
    // A false return means the string's memory was not there; the name is released on every path
    // out.
    if (!stream.readString(name)) {
        name.release();
        return outOfMemory(song, oldId, oldTempo);
    }
    if (stream.overrun) {
        name.release();
        return truncated(song, stream, oldId, oldTempo);
    }
    song.id = id;
    song.tempo = tempo;
    // The temporary string holds at least 32 zeroed bytes, so a short name is read within it.
    uint8_t padded[64] = {};
    copyBytes(padded, name.data, minUnsigned(name.count, 64));
    copyName64(song.name, padded);
    name.release();

    // Even 65535 patterns × 4 bytes, or 255 rows × 255 channels × 5 bytes, fits in 32 bits, so
    // these checks cannot overflow.
    uint32_t patternCount = stream.readU16();
    // Counts are checked against what is left before anything is allocated for them.
    if (stream.overrun || patternCount * kPatternHeaderBytes > stream.remaining())
        return truncated(song, stream, oldId, oldTempo);
    for (uint32_t p = 0; p < patternCount; ++p) {
        uint32_t rows = stream.readU8();
        uint32_t channels = stream.readU8();
        uint32_t patternId = stream.readU16();
        // For example, 64 rows on 4 channels need 1280 bytes left before the pattern is allocated.
        if (stream.overrun || rows * channels * kEventBytes > stream.remaining())
            return truncated(song, stream, oldId, oldTempo);
        Pattern* pattern = song.addPattern(rows, channels, static_cast<int32_t>(patternId));
        if (pattern == nullptr)
            return outOfMemory(song, oldId, oldTempo);
        for (uint32_t c = 0; c < channels; ++c) {
            PatternEvent* events = pattern->events(c);
            for (uint32_t r = 0; r < rows; ++r) {
                PatternEvent& event = events[r];
                event.note = stream.readU8();
                event.instrument = static_cast<int8_t>(stream.readU8());
                event.velocity = static_cast<int8_t>(stream.readU8());
                // The low byte is the value and the high byte the controller.
                uint32_t tail = stream.readU16();
                event.value = static_cast<uint8_t>(tail & 0xFF);
                event.controller = static_cast<uint8_t>(tail >> 8);
            }
        }
    }

    uint32_t entryCount = stream.readU16();
    if (stream.overrun || entryCount * kEntryBytes > stream.remaining())
        return truncated(song, stream, oldId, oldTempo);
    for (uint32_t e = 0; e < entryCount; ++e) {
        uint32_t startRow = stream.readU16();
        uint32_t track = stream.readU8();
        // An entry names its pattern in one byte, so it can only match patterns whose ids are
        // below 256.
        uint32_t patternId = stream.readU8();
        Pattern* pattern = nullptr;
        // Linear search; when ids repeat, the earliest pattern with that id is used.
        for (uint32_t i = 0; i < song.patterns.count && pattern == nullptr; ++i) {
            if (song.patternAt(i)->id == static_cast<int32_t>(patternId))
                pattern = song.patternAt(i);
        }
        // An entry naming no pattern is skipped: the model never holds one without a pattern.
        if (pattern != nullptr && song.addPlaylistEntry(pattern, startRow, track) == nullptr)
            return outOfMemory(song, oldId, oldTempo);
    }
    // The count check already bounds the entry reads; this catches any overrun they still flagged.
    if (stream.overrun)
        return truncated(song, stream, oldId, oldTempo);
    return LoadResult{true, 0};
}
