// Statistics of a song: what is in it, counted the way a composer checks a song.
#include "tools/songtool/song_stats.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "tools/songtool/song_header.h"
#include "tools/songtool/song_source.h"

namespace songtool {

namespace {

std::string joinNumbers(const std::vector<uint32_t>& values)
{
    std::string out;
    for (uint32_t v : values) {
        if (!out.empty()) out += ' ';
        out += std::to_string(v);
    }
    return out;
}

// Only a count of exactly 1 takes the singular; 0 takes the plural.
std::string counted(size_t n, const char* one, const char* many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Equal ends print one number, so range(3, 3) is "3" and range(3, 7) is "3..7".
std::string range(uint32_t low, uint32_t high)
{
    return low == high ? std::to_string(low) : std::to_string(low) + ".." + std::to_string(high);
}

// std::map iterates keys in ascending order, so the output is sorted by key, as in "4: 2, 8: 1".
std::string countMap(const std::map<uint32_t, uint32_t>& counts)
{
    std::string out;
    for (const auto& [key, n] : counts) {
        if (!out.empty()) out += ", ";
        out += std::to_string(key) + ": " + std::to_string(n);
    }
    return out;
}

// Lists the slots with a nonzero presence and counts each one's nonzero parameter bytes. Names are
// shown only when namesFromSource is set.
void instrumentLines(const SongData& song, std::string& out)
{
    std::vector<uint32_t> present;
    for (uint32_t s = 0; s < kSlotCount; ++s) {
        if (song.slots[s].presence != 0) present.push_back(s);
    }
    out += "instruments: " + std::to_string(present.size()) + " present\n";
    for (uint32_t s : present) {
        const InstrumentSlot& slot = song.slots[s];
        auto set = std::count_if(slot.parameters.begin(), slot.parameters.end(), [](uint8_t b) { return b != 0; });
        char head[16];
        // %2u right-aligns slot numbers below 10 under the two-digit ones.
        std::snprintf(head, sizeof head, "  slot %2u  ", s);
        out += head + (song.namesFromSource ? quoteString(slot.name) : std::string("(no name)")) + ", " +
               counted(static_cast<size_t>(set), "parameter", "parameters") + " not 0\n";
    }
    out += song.namesFromSource ? "  (names are kept only in the song source; the stream holds slot numbers)\n"
                                : "  (the stream holds no names; they are kept only in the song source)\n";
}

// Tallies patterns by channel count, by row count and by id. It then reports ids shared by several
// patterns, ids above 255 and ids that no playlist entry names.
void patternLines(const SongData& song, std::string& out)
{
    std::map<uint32_t, uint32_t> byChannels, byRows, idUses;
    for (const PatternData& p : song.patterns) {
        ++byChannels[p.channels];
        ++byRows[p.rows];
        ++idUses[p.id];
    }
    out += "patterns: " + std::to_string(song.patterns.size());
    if (!song.patterns.empty()) {
        out += "; by channels " + countMap(byChannels) + "; by rows " + countMap(byRows);
    }
    out += "\n";
    // Returning here keeps the begin() and rbegin() reads below on a nonempty map.
    if (song.patterns.empty()) return;
    std::vector<uint32_t> duplicates, unplayable, unused;
    for (const auto& [id, uses] : idUses) {
        if (uses > 1) duplicates.push_back(id);
        if (id > 255) unplayable.push_back(id);
        bool named = std::any_of(song.entries.begin(), song.entries.end(),
                                 [id = id](const EntryData& e) { return e.patternId == id; });
        // Ids above 255 are already listed as unplayable, so they are kept out of the unused list.
        if (!named && id <= 255) unused.push_back(id);
    }
    out += "  ids " + range(idUses.begin()->first, idUses.rbegin()->first) +
           (duplicates.empty() ? ", all different\n"
                               : "; used twice or more (entries take the first): " + joinNumbers(duplicates) + "\n");
    if (!unplayable.empty()) out += "  ids above 255, which no entry can name: " + joinNumbers(unplayable) + "\n";
    if (!unused.empty()) out += "  ids no entry names: " + joinNumbers(unused) + "\n";
}

// Classifies each cell by its note byte: 0 is empty, kNoteOffByte is note-off, anything above it
// is "other", and the rest are note-ons. The raw count is kept apart, so a cell can count both as
// raw and under its note byte.
void cellLines(const SongData& song, std::string& out)
{
    size_t total = 0, noteOn = 0, noteOff = 0, empty = 0, other = 0, raw = 0, absentSlot = 0;
    // The lows start at 255 and the highs at 0, so the first note-on sets both ends. lowSlot stays
    // above highSlot unless some note-on names a slot below kSlotCount.
    uint32_t lowNote = 255, highNote = 0, lowSlot = 255, highSlot = 0;
    std::array<bool, kSlotCount> played{};
    for (const PatternData& p : song.patterns) {
        for (const Cell& cell : p.cells) {
            ++total;
            if (cellForm(cell) == CellForm::Raw) ++raw;
            if (cell.note == 0) {
                ++empty;
            } else if (cell.note == kNoteOffByte) {
                ++noteOff;
            } else if (cell.note > kNoteOffByte) {
                ++other;
            } else {
                ++noteOn;
                // Subtracting one makes the note number match what noteName and the source writer
                // use.
                lowNote = std::min<uint32_t>(lowNote, cell.note - 1u);
                highNote = std::max<uint32_t>(highNote, cell.note - 1u);
                // A note-on whose instrument is kSlotCount or more still counts as a note-on, but
                // not toward slots, played or absent.
                if (cell.instrument < kSlotCount) {
                    lowSlot = std::min<uint32_t>(lowSlot, cell.instrument);
                    highSlot = std::max<uint32_t>(highSlot, cell.instrument);
                    played[cell.instrument] = true;
                    if (song.slots[cell.instrument].presence == 0) ++absentSlot;
                }
            }
        }
    }
    out += "cells: " + std::to_string(total) + "; note-on " + std::to_string(noteOn) + ", note-off " +
           std::to_string(noteOff) + ", empty " + std::to_string(empty);
    if (other) out += ", note bytes above 128 " + std::to_string(other);
    out += "; written raw " + std::to_string(raw) + "\n";
    if (noteOn == 0) return;
    out += "  notes " + range(lowNote, highNote) + " (" + noteName(lowNote) + ".." + noteName(highNote) +
           ", note bytes " + range(lowNote + 1, highNote + 1) + ")";
    if (lowSlot <= highSlot) out += ", instrument slots " + range(lowSlot, highSlot);
    out += "\n";
    std::vector<uint32_t> silent;
    for (uint32_t s = 0; s < kSlotCount; ++s) {
        if (song.slots[s].presence != 0 && !played[s]) silent.push_back(s);
    }
    if (!silent.empty()) out += "  present slots no note plays: " + joinNumbers(silent) + "\n";
    if (absentSlot) out += "  note-ons on absent slots: " + std::to_string(absentSlot) + "\n";
}

// Groups pointers to the entries by track, keeping stream order within each track. For each track
// it reports the start-row span, whether the rows ever go down and the pattern ids in order.
void playlistLines(const SongData& song, std::string& out)
{
    std::map<uint32_t, std::vector<const EntryData*>> byTrack;
    size_t missing = 0;
    for (const EntryData& e : song.entries) {
        byTrack[e.track].push_back(&e);
        // An entry whose pattern id findPattern cannot resolve counts as missing.
        if (findPattern(song, e.patternId) == nullptr) ++missing;
    }
    out += "playlist: " + counted(song.entries.size(), "entry", "entries");
    if (!byTrack.empty()) {
        out += " on " + counted(byTrack.size(), "track", "tracks") + " (" +
               range(byTrack.begin()->first, byTrack.rbegin()->first) + ")";
    }
    out += "\n";
    for (const auto& [track, entries] : byTrack) {
        uint32_t low = 0xffff, high = 0;
        bool ascending = true;
        std::vector<uint32_t> ids;
        for (size_t k = 0; k < entries.size(); ++k) {
            low = std::min(low, entries[k]->startRow);
            high = std::max(high, entries[k]->startRow);
            if (k > 0 && entries[k]->startRow < entries[k - 1]->startRow) ascending = false;
            ids.push_back(entries[k]->patternId);
        }
        out += "  track " + std::to_string(track) + ": " + counted(entries.size(), "entry", "entries") +
               ", start rows " +
               range(low, high) + (ascending ? "" : " (not in row order)") + "; patterns " + joinNumbers(ids) + "\n";
    }
    if (missing) out += "  entries naming a missing pattern (the players skip them): " + std::to_string(missing) + "\n";
}

} // namespace

// Entries whose pattern is missing add nothing, and an empty playlist gives 0. An entry at row 64
// with a 64-row pattern gives 128.
uint32_t songLengthInRows(const SongData& song)
{
    uint32_t length = 0;
    for (const EntryData& e : song.entries) {
        if (const PatternData* p = findPattern(song, e.patternId)) length = std::max(length, e.startRow + p->rows);
    }
    return length;
}

// The header's time is returned as is when nonzero; tempo 0 gives only the tail.
uint32_t timedPlayMilliseconds(const SongData& song)
{
    if (song.timedMilliseconds != 0) return song.timedMilliseconds;
    if (song.tempo == 0) return kTailMilliseconds;
    // A row lasts 15 / tempo seconds.
    const uint64_t rows = songLengthInRows(song);
    // 64-bit rows keep rows * 15000 from overflowing, and adding tempo - 1 rounds up. 128 rows at
    // tempo 7 give 1,920,000 / 7 = 274285.7, so 274286 ms plus the tail.
    return static_cast<uint32_t>((rows * 15000 + song.tempo - 1) / song.tempo) + kTailMilliseconds;
}

// Writes the name line, the header, the stream size, then instruments, patterns, cells, playlist
// and length, in that order.
std::string writeStatistics(const SongData& song, size_t streamBytes)
{
    std::string out = "song " + quoteString(song.name) + ", id " + std::to_string(song.id) + ", tempo " +
                      std::to_string(song.tempo);
    // The song model has a 64-byte name field.
    if (song.name.size() > 64) {
        out += " (the players keep the first 64 of " + std::to_string(song.name.size()) + " name bytes)";
    }
    out += "\n";
    if (hasHeader(song)) {
        out += "title " + quoteString(song.title) + ", artist " + quoteString(song.artist) + ", group " +
               quoteString(song.group) + "\n";
        out += "caption: " + songCaption(song) + "\n";
    }
    out += "stream: " + std::to_string(streamBytes) + " bytes";
    // Uses the same test as the source writer: any trailer other than a single 0 byte is reported.
    if (song.trailer.size() != 1 || song.trailer[0] != 0) {
        out += " (" + std::to_string(song.trailer.size()) + " bytes after the playlist instead of one 0)";
    }
    out += "\n";
    instrumentLines(song, out);
    patternLines(song, out);
    cellLines(song, out);
    playlistLines(song, out);
    uint32_t rows = songLengthInRows(song);
    out += "length: " + std::to_string(rows) + " rows";
    // Tempo 0 is reported in words, which also keeps the division below from dividing by zero.
    if (song.tempo == 0) {
        out += " (tempo 0: the song never leaves its first row)\n";
    } else {
        char seconds[32];
        // A row lasts 15 / tempo seconds: four rows to the beat.
        std::snprintf(seconds, sizeof seconds, "%.2f", rows * 15.0 / song.tempo);
        out += ", " + std::string(seconds) + " s at " + std::to_string(song.tempo) + " BPM\n";
    }
    return out;
}

} // namespace songtool
