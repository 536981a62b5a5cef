// Writing a song as source text in the one canonical layout.
#include "tools/songtool/song_source.h"

#include <algorithm>
#include <cstdio>

#include "params/parameters.h"
#include "tools/songtool/song_source_notes.h"

namespace songtool {

namespace {

// Wider playlists are still accepted; beyond this the canonical layout switches to entry lines.
constexpr uint32_t kCanonicalTrackColumns = 16;

// Appends spaces up to width; text already at or past width comes back unchanged, never cut.
std::string padRight(std::string text, size_t width)
{
    if (text.size() < width) text.append(width - text.size(), ' ');
    return text;
}

// Right-aligns by prepending spaces, so "t3" at width 5 becomes "   t3"; longer text is returned
// as is.
std::string padLeft(const std::string& text, size_t width)
{
    return text.size() < width ? std::string(width - text.size(), ' ') + text : text;
}

std::string twoDigits(uint32_t v)
{
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "%02u", v);
    return buffer;
}

// Each cell form has its own text: "..." for empty, "OFF" for note-off, a note name and a
// two-digit instrument for note-on. Anything else falls through to a bracketed list of all five
// fields, in the order note, instrument, velocity, value, controller.
std::string cellText(const Cell& cell)
{
    switch (cellForm(cell)) {
    case CellForm::Empty: return "...";
    case CellForm::NoteOff: return "OFF";
    // The note byte is one above the note number, so byte 61 gives noteName(60): the first entry
    // of kNoteNames with octave 4. Instrument 3 is written "03".
    case CellForm::NoteOn: return noteName(cell.note - 1u) + " " + twoDigits(cell.instrument);
    case CellForm::Raw: break;
    }
    return std::string("[") + std::to_string(cell.note) + " " + std::to_string(cell.instrument) + " " +
           std::to_string(cell.velocity) + " " + std::to_string(cell.value) + " " + std::to_string(cell.controller) +
           "]";
}

// Writes a header line, then one line per row, then "end" and a blank line; a pattern with no
// channels writes only the header and "end".
void writePattern(const PatternData& pattern, std::string& out)
{
    out += "pattern " + std::to_string(pattern.id) + " rows " + std::to_string(pattern.rows) + " channels " +
           std::to_string(pattern.channels) + "\n";
    if (pattern.channels > 0) {
        // Every column is at least 6 wide and widens to its longest cell, so all rows of a channel
        // line up even when a raw cell is long.
        std::vector<size_t> widths(pattern.channels, 6);
        for (uint32_t c = 0; c < pattern.channels; ++c) {
            for (uint32_t r = 0; r < pattern.rows; ++r) {
                widths[c] = std::max(widths[c], cellText(pattern.at(c, r)).size());
            }
        }
        // Rows are numbered from 0, so 100 rows end at 99 and fit in two digits; 101 rows reach
        // 100 and switch every row number to three digits.
        const int rowDigits = pattern.rows > 100 ? 3 : 2;
        for (uint32_t r = 0; r < pattern.rows; ++r) {
            char number[16];
            std::snprintf(number, sizeof number, "%0*u", rowDigits, r);
            std::string line = std::string("  ") + number;
            for (uint32_t c = 0; c < pattern.channels; ++c) {
                // Two spaces come between the row number and the first cell, and three between
                // cells.
                line += c == 0 ? "  " : "   ";
                line += padRight(cellText(pattern.at(c, r)), widths[c]);
            }
            while (line.back() == ' ') line.pop_back();
            out += line + "\n";
        }
    }
    out += "end\n\n";
}

// Entries go into grid lines while the stream order allows it: each line's start row above the
// previous line's, tracks ascending within a line. Every other entry becomes an entry line in place.
void writePlaylist(const SongData& song, std::string& out)
{
    // Only tracks below kCanonicalTrackColumns count toward the grid, so tracks 0, 2 and 20 give
    // three columns, and every entry on track 20 becomes an entry line.
    uint32_t columns = 0;
    for (const EntryData& entry : song.entries) {
        if (entry.track < kCanonicalTrackColumns) columns = std::max(columns, entry.track + 1);
    }
    out += "playlist\n";
    if (columns > 0) {
        std::string header = "#  row";
        for (uint32_t t = 0; t < columns; ++t) header += padLeft(std::string("t") + std::to_string(t), 5);
        out += header + "\n";
    }
    std::vector<int> line; // pattern id per column, -1 for none
    bool lineOpen = false, anyGridLine = false;
    uint32_t lineRow = 0, lastTrack = 0;
    // Writes the open grid line, if any: the start row right-aligned in 6 characters, then each
    // column's pattern id in 5, with "-" where the line has no entry on that track.
    auto flush = [&]() {
        if (!lineOpen) return;
        std::string text = padLeft(std::to_string(lineRow), 6);
        for (int id : line) text += padLeft(id < 0 ? "-" : std::to_string(id), 5);
        out += text + "\n";
        lineOpen = false;
    };
    for (const EntryData& entry : song.entries) {
        bool gridTrack = entry.track < columns;
        // Trace for entries (row, track, id) = (0,0,1), (0,1,2), (16,0,3), (8,1,4): the first
        // opens row 0, the second joins it, the third opens row 16, and the fourth, below 16, is
        // written as "entry 8 1 4".
        if (lineOpen && gridTrack && entry.startRow == lineRow && entry.track > lastTrack) {
            line[entry.track] = static_cast<int>(entry.patternId);
            lastTrack = entry.track;
            continue;
        }
        // The first grid entry opens a line at any start row, including 0, which the row
        // comparison alone would refuse.
        if (gridTrack && (!anyGridLine || entry.startRow > lineRow)) {
            flush();
            line.assign(columns, -1);
            line[entry.track] = static_cast<int>(entry.patternId);
            lineOpen = anyGridLine = true;
            lineRow = entry.startRow;
            lastTrack = entry.track;
            continue;
        }
        // Flushing first keeps the text in the same order as the entries, so an entry line never
        // jumps ahead of an open grid line.
        flush();
        out += "entry " + std::to_string(entry.startRow) + " " + std::to_string(entry.track) + " " +
               std::to_string(entry.patternId) + "\n";
    }
    flush();
    out += "end\n";
}

} // namespace

// The octave is note / 12 minus one, so note 0 is octave -1 and note 60 is octave 4.
std::string noteName(uint32_t note)
{
    return kNoteNames[note % 12] + std::to_string(static_cast<int>(note / 12) - 1);
}

// Quote and backslash get a backslash in front, printable ASCII is copied, and every other byte
// becomes an uppercase hex escape, so byte 0x0A is written "\x0A".
std::string quoteString(std::string_view bytes)
{
    std::string out = "\"";
    for (char c : bytes) {
        unsigned char b = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (b >= 0x20 && b <= 0x7e) {
            out += c;
        } else {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\x%02X", b);
            out += buffer;
        }
    }
    return out + "\"";
}

// A presence of 1 is left unwritten, and so is every parameter that is 0; parameter names are
// padded to 20 characters.
std::string writeInstrumentSource(uint32_t slotNumber, const InstrumentSlot& slot)
{
    std::string out = "instrument " + std::to_string(slotNumber) + " " + quoteString(slot.name);
    if (slot.presence != 1) out += " presence " + std::to_string(slot.presence);
    out += "\n";
    for (uint32_t n = 0; n < kParameterBytes; ++n) {
        if (slot.parameters[n] == 0) continue;
        out += "  " + padRight(kParameterInfo[n].name, 20) + std::to_string(slot.parameters[n]) + "\n";
    }
    return out + "end\n";
}

std::string writeSource(const SongData& song)
{
    std::string out = "# Instrument names are kept only in this source; the compiled stream holds slot numbers.\n";
    out += "song " + quoteString(song.name) + "\n";
    out += "id " + std::to_string(song.id) + "\n";
    out += "tempo " + std::to_string(song.tempo) + "\n";
    // Artist and group are written only together with a nonempty title.
    if (!song.title.empty()) {
        out += "title " + quoteString(song.title) + "\n";
        out += "artist " + quoteString(song.artist) + "\n";
        out += "group " + quoteString(song.group) + "\n";
    }
    if (song.timedMilliseconds != 0) out += "timed " + std::to_string(song.timedMilliseconds) + "\n";
    out += "\n";
    // Slots with presence 0 are skipped entirely, name included.
    for (uint32_t s = 0; s < kSlotCount; ++s) {
        const InstrumentSlot& slot = song.slots[s];
        if (slot.presence == 0) continue;
        out += writeInstrumentSource(s, slot) + "\n";
    }
    for (const PatternData& pattern : song.patterns) {
        writePattern(pattern, out);
    }
    writePlaylist(song, out);
    // A trailer of exactly one 0 byte is left out. An empty trailer still writes a bare "trailer"
    // line; any other trailer is split 16 bytes to a line, so 20 bytes give lines of 16 and 4.
    if (song.trailer.size() != 1 || song.trailer[0] != 0) {
        if (song.trailer.empty()) out += "trailer\n";
        for (size_t k = 0; k < song.trailer.size(); k += 16) {
            std::string line = "trailer";
            for (size_t j = k; j < std::min(k + 16, song.trailer.size()); ++j) {
                line += ' ';
                line += std::to_string(song.trailer[j]);
            }
            out += line + "\n";
        }
    }
    return out;
}

} // namespace songtool
