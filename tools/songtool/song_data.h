// The song as the song tool holds it: every byte of a stream, plus the names that live only in the source.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/constants.h"
#include "params/parameters.h"

namespace songtool {

constexpr uint32_t kSlotCount = kInstrumentSlots;
constexpr uint32_t kParameterBytes = kParameterCount;
constexpr uint8_t kNoteOffByte = 128;
constexpr uint8_t kNoByte = 255; // instrument "none" and velocity "128" as stored

struct InstrumentSlot {
    // Stream presence byte; any value but 0 means present, and the value is kept as it was.
    uint8_t presence = 0;
    std::string name; // source only
    std::array<uint8_t, kParameterBytes> parameters{};
};

struct Cell {
    uint8_t note = 0;
    uint8_t instrument = kNoByte;
    uint8_t velocity = kNoByte;
    uint8_t value = 0;
    uint8_t controller = 0;

    bool operator==(const Cell&) const = default;
};

enum class CellForm { Empty, NoteOn, NoteOff, Raw };

// Which written form reproduces the cell's five bytes; anything unusual is written raw.
inline CellForm cellForm(const Cell& cell)
{
    if (cell.velocity != kNoByte || cell.value != 0 || cell.controller != 0) {
        return CellForm::Raw;
    }
    if (cell.note == 0 && cell.instrument == kNoByte) {
        return CellForm::Empty;
    }
    if (cell.note == kNoteOffByte && cell.instrument == kNoByte) {
        return CellForm::NoteOff;
    }
    // Byte 128 is the note-off, so the highest writable note is byte 127.
    if (cell.note >= 1 && cell.note <= 127 && cell.instrument < kSlotCount) {
        return CellForm::NoteOn;
    }
    return CellForm::Raw;
}

struct PatternData {
    uint32_t id = 0;       // 0..65535
    uint32_t rows = 0;     // 0..255
    uint32_t channels = 0; // 0..255
    std::vector<Cell> cells; // channel-major: cells[channel * rows + row]

    Cell& at(uint32_t channel, uint32_t row) { return cells[channel * rows + row]; }
    const Cell& at(uint32_t channel, uint32_t row) const { return cells[channel * rows + row]; }
};

struct EntryData {
    uint32_t startRow = 0;  // 0..65535
    uint32_t track = 0;     // 0..255
    uint32_t patternId = 0; // 0..255
};

struct SongData {
    std::array<InstrumentSlot, kSlotCount> slots{};
    uint32_t id = 0;
    uint32_t tempo = 0;
    std::string name; // raw bytes, any values
    // The song header, source only: who made it, for the player's box, the page and a release.
    std::string title;
    std::string artist;
    std::string group;
    // How long the timed player plays, in milliseconds; 0 for the song's length and its tail.
    uint32_t timedMilliseconds = 0;
    std::vector<PatternData> patterns; // stream order
    std::vector<EntryData> entries;    // stream order
    // Bytes after the last entry; a normal stream has exactly one 0 there.
    std::vector<uint8_t> trailer{0};
    // False for a song read from a stream, whose instruments carry made-up names.
    bool namesFromSource = false;
};

// The first pattern with the id, as the players look it up; null when there is none.
inline const PatternData* findPattern(const SongData& song, uint32_t id)
{
    for (const PatternData& pattern : song.patterns) {
        if (pattern.id == id) {
            return &pattern;
        }
    }
    return nullptr;
}

} // namespace songtool
