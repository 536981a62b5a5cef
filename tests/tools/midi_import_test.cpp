// songtool import over MIDI files written with libsmf: the source it writes, what it drops, its errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "tests/tools/midi_writer.h"
#include "tools/songtool/midi_file.h"
#include "tools/songtool/song_binary.h"
#include "tools/songtool/song_source.h"
#include "tests/support/songtool_fixture.h"
#include "tools/songtool/songtool_cli.h"

namespace {

namespace fs = std::filesystem;
using miditest::Track;

// 96 ticks a quarter note and four rows a quarter: a row is 24 ticks.
constexpr uint32_t kRow = 24;

// Fixture over SongtoolTest, whose run, path, read, write, out_ and err_ these helpers and tests
// use: run's result is compared with songtool's exit codes, and the tests read out_ and err_ right
// after each run, before the next run is made.
class MidiImport : public SongtoolTest {
protected:
    // Writes the tracks under the test directory with the given ticks a quarter, 96 by default so
    // that kRow is one row. A failed write only fails an expectation and the path is still
    // returned, so the import that follows reports what it makes of the file.
    std::string midi(const std::string& name, const std::vector<Track>& tracks, uint32_t ticksPerQuarter = 96)
    {
        EXPECT_TRUE(miditest::writeMidi(path(name), ticksPerQuarter, tracks)) << name;
        return path(name);
    }

    // Imports to standard output and reads the result back as a song.
    songtool::SongData import(const std::string& file, std::vector<std::string> options = {})
    {
        // Output "-" sends the source to standard output, where out_ holds it for parsing; a
        // test's options are appended after the file and output, so callers never repeat those.
        std::vector<std::string> args{"import", file, "-o", "-"};
        args.insert(args.end(), options.begin(), options.end());
        songtool::SongData song;
        // EXPECT rather than ASSERT, because a fatal gtest assertion cannot be used in a function
        // that returns a value; on failure the song comes back empty or partial, and callers'
        // ASSERT_EQ on the pattern count stops the test there.
        EXPECT_EQ(run(args), songtool::kExitOk) << err_;
        std::vector<std::string> errors;
        // Parsing the printed text proves the import wrote valid source; only the first parse
        // error is shown, or nothing when the parser gave none.
        EXPECT_TRUE(songtool::parseSource(out_, "imported", song, errors)) << (errors.empty() ? "" : errors[0]);
        return song;
    }

    // Each line of standard error after the file name.
    std::vector<std::string> reported(const std::string& file) const
    {
        // Splits err_ on newlines and strips each line's "file: " prefix: with file "f", err_ "f:
        // a\nf: b\n" gives {"a", "b"}.
        std::vector<std::string> lines;
        size_t from = 0;
        while (from < err_.size()) {
            // Without a final newline, end is npos, substr takes the rest and from jumps to the
            // end; a final newline leaves no empty last entry.
            const size_t end = err_.find('\n', from);
            std::string line = err_.substr(from, end - from);
            // rfind from position 0 tests only for a prefix: every reported line has to start with
            // the file name and ": ".
            EXPECT_EQ(line.rfind(file + ": ", 0), 0u) << line;
            // min keeps substr in range for a line shorter than the prefix, which has already
            // failed the check above and then adds an empty entry.
            lines.push_back(line.substr(std::min(line.size(), file.size() + 2)));
            from = end == std::string::npos ? err_.size() : end + 1;
        }
        return lines;
    }

};

// Chunks of a MIDI file written by hand, for what the writer library will not write.
std::string chunk(const std::string& type, const std::string& body)
{
    // The length follows the type as four big-endian bytes, each char keeping the low eight bits
    // of its shift: the 11-byte body "vendor data" gets 0, 0, 0, 11.
    const size_t n = body.size();
    return type + char(n >> 24) + char(n >> 16) + char(n >> 8) + char(n) + body;
}

std::string header(uint32_t tracks, uint32_t format = 1)
{
    // Six body bytes: the format over two bytes whose high byte is always zero, the track count
    // over two big-endian bytes, and the division '\x60', 96 ticks a quarter as kRow assumes.
    return chunk("MThd", {'\0', char(format), char(tracks >> 8), char(tracks), '\0', '\x60'});
}

std::string quantity(uint32_t value) // a variable-length quantity
{
    // Seven bits a byte, most significant group first, with 0x80 set on every byte but the last:
    // 200 is 1 * 128 + 72, so it becomes 0x81 then 0x48; 0 stays a single zero byte.
    std::string bytes(1, char(value & 0x7f));
    while (value >>= 7) bytes.insert(bytes.begin(), char(0x80 | (value & 0x7f)));
    return bytes;
}

// A zero delta then the end-of-track meta event; the explicit length 4 is needed because the
// literal starts with a NUL, at which a plain char-pointer construction would stop.
const std::string kEndOfTrack("\0\xff\x2f\0", 4);

// The canonical text of a 64-row pattern: every cell empty but those given, channel by channel.
std::string patternText(uint32_t id, const std::vector<std::map<uint32_t, std::string>>& channels)
{
    std::string text = "pattern " + std::to_string(id) + " rows 64 channels " + std::to_string(channels.size()) + "\n";
    // Each column is as wide as its widest given cell, but at least 6.
    std::vector<size_t> widths;
    for (const auto& cells : channels) {
        size_t width = 6;
        for (const auto& [row, cell] : cells) width = std::max(width, cell.size());
        widths.push_back(width);
    }
    for (uint32_t row = 0; row < 64; ++row) {
        // Row label: two spaces, the row with a leading zero below 10, two spaces.
        std::string line = std::string("  ") + (row < 10 ? "0" : "") + std::to_string(row) + "  ";
        for (size_t c = 0; c < channels.size(); ++c) {
            auto found = channels[c].find(row);
            std::string cell = found == channels[c].end() ? "..." : found->second;
            // Every column but the last is padded to its width plus three spaces, so no line ends
            // in spaces: in pattern 1 below both columns are 14 wide, so an empty "..." in the
            // first is followed by 14 spaces.
            if (c + 1 < channels.size()) cell += std::string(widths[c] - cell.size() + 3, ' ');
            line += cell;
        }
        text += line + "\n";
    }
    // Every pattern closes with "end" and a blank line, as the blocks of the expected source do.
    return text + "end\n\n";
}

// Two bars of bass played twice and a lead that plays once, with a note no cell can hold.
std::vector<Track> twoRepeats()
{
    Track conductor;
    // Name and tempo 120 at tick 0, which the import takes as the song's name and tempo.
    conductor.name("Test riff").tempo(0, 120);
    Track bass;
    bass.name("Bass");
    // Key 40 at row r and key 48 at row r + 16, four rows each, for r = 0 and 64: rows 64 to 127
    // repeat rows 0 to 63.
    for (uint32_t row : {0u, 64u}) bass.note(1, 40, row * kRow, 4 * kRow).note(1, 48, (row + 16) * kRow, 4 * kRow);
    Track lead;
    lead.name("Lead");
    // Key 64 at row 8 for 8 rows, 67 and 71 together at row 32, and 127 at row 40, all at velocity
    // 90: eight notes with the bass, of which key 127 is the one dropped.
    lead.note(2, 64, 8 * kRow, 8 * kRow, 90)
        .note(2, 67, 32 * kRow, 8 * kRow, 90)
        .note(2, 71, 32 * kRow, 8 * kRow, 90)
        .note(2, 127, 40 * kRow, 2 * kRow, 90);
    return {conductor, bass, lead};
}

TEST_F(MidiImport, WritesTheExpectedSourceSharingRepeatedPatterns)
{
    const std::string file = midi("riff.mid", twoRepeats());
    // Written to a file, so standard output stays empty (checked below) and standard error carries
    // only the reports.
    ASSERT_EQ(run({"import", file, "-o", path("riff.song")}), songtool::kExitOk) << err_;
    // Cell notes are the key plus one, 40 becoming 41 and 48 becoming 49, and each off lands four
    // rows after its note. The 16.00 s of the summary is 128 rows at 4 rows a quarter, 32 quarters
    // at 120 a minute.
    const std::string expected =
        "# Imported from \"riff.mid\": 4 rows a quarter note, 16 a bar of 4/4, at 120 quarter notes a minute.\n"
        "# MIDI channel 1 \"Bass\": track 0, instrument slot 0\n"
        "# MIDI channel 2 \"Lead\": track 1, instrument slot 1\n"
        "# Instrument names are kept only in this source; the compiled stream holds slot numbers.\n"
        "song \"Test riff\"\nid 1\ntempo 120\n\n"
        "instrument 0 \"Bass\"\nend\n\n"
        "instrument 1 \"Lead\"\nend\n\n" +
        // The bass's second two bars are the first two again: one pattern, placed twice.
        patternText(0, {{{0, "[41 0 100 0 0]"}, {4, "OFF"}, {16, "[49 0 100 0 0]"}, {20, "OFF"}}}) +
        // Two notes at once take two channels; G-9 at row 40 cannot be held, so its row keeps the offs.
        patternText(1, {{{8, "[65 1 90 0 0]"}, {16, "OFF"}, {32, "[68 1 90 0 0]"}, {40, "OFF"}},
                        {{32, "[72 1 90 0 0]"}, {40, "OFF"}}}) +
        "playlist\n"
        "#  row   t0   t1\n"
        "     0    0    1\n"
        "    64    0    -\n"
        "end\n";
    EXPECT_EQ(read(path("riff.song")), expected);
    EXPECT_EQ(out_, "");
    // The drop line comes before the summary, whose 8 notes are the four bass and four lead notes.
    EXPECT_EQ(reported(file), (std::vector<std::string>{
                                  "dropped 1 note: G-9 (127), above F#9, the highest note a song holds",
                                  "imported 7 of 8 notes (1 dropped) onto 2 tracks: 3 entries of 2 patterns, 128 rows "
                                  "at 120 BPM (16.00 s)",
                              }));
    // The source compiles as it is, empty instruments and all.
    ASSERT_EQ(run({"compile", path("riff.song"), "-o", path("riff.bin")}), songtool::kExitOk) << err_;
}

TEST_F(MidiImport, FullVelocityWritesNoteNames)
{
    // With --full-velocity the cell carries no velocity byte (kNoByte) and the source names the
    // note, so key 40, cell note 41, shows as E-2 on row 00.
    const songtool::SongData song = import(midi("riff.mid", twoRepeats()), {"--full-velocity"});
    ASSERT_EQ(song.patterns.size(), 2u);
    const songtool::Cell& cell = song.patterns[0].at(0, 0);
    EXPECT_EQ(songtool::cellForm(cell), songtool::CellForm::NoteOn);
    EXPECT_EQ(cell.note, 41);
    EXPECT_EQ(cell.velocity, songtool::kNoByte);
    EXPECT_NE(out_.find("  00  E-2 00\n"), std::string::npos) << out_;
}

// A chord whose next chord keeps one of its notes: the kept note restarts in its own channel,
// because a note-off in a higher channel of the same row would release the new note too.
TEST_F(MidiImport, ANoteThatStartsWhereTheSameNoteEndsTakesItsChannel)
{
    Track pad;
    // C (48) and E (52) sound from row 0 to 16, then E and G (55) from row 16 to 32; the cells
    // hold the keys plus one, 49, 53 and 56.
    pad.note(1, 48, 0, 16 * kRow).note(1, 52, 0, 16 * kRow);
    pad.note(1, 52, 16 * kRow, 16 * kRow).note(1, 55, 16 * kRow, 16 * kRow);
    const songtool::SongData song = import(midi("pad.mid", {pad}), {"--full-velocity"});
    ASSERT_EQ(song.patterns.size(), 1u);
    const songtool::PatternData& p = song.patterns[0];
    ASSERT_EQ(p.channels, 2u);
    EXPECT_EQ(p.at(0, 0).note, 49);
    EXPECT_EQ(p.at(1, 0).note, 53);
    EXPECT_EQ(p.at(0, 16).note, 56) << "G takes the channel C leaves";
    EXPECT_EQ(p.at(1, 16).note, 53) << "E restarts where E was";
    // Both channels are released on row 32, where the second chord ends.
    EXPECT_EQ(p.at(0, 32).note, songtool::kNoteOffByte);
    EXPECT_EQ(p.at(1, 32).note, songtool::kNoteOffByte);
}

// A note that ends with the song is released on row 0, where the song comes round again; but not
// where row 0 starts the same note in a lower channel, which that off would release at once.
TEST_F(MidiImport, ANoteThatEndsWithTheSongIsReleasedWhereItComesRound)
{
    struct Case {
        const char* name;
        uint32_t firstKey; // played on rows 0 to 4; then 64 and 67 from row 32 to the end
        // What channel 1 must hold on row 0: an off when the first key differs from 67, nothing
        // when row 0 starts 67 itself in channel 0.
        uint8_t channel1Row0;
    };
    const Case cases[] = {
        {"other note", 60, songtool::kNoteOffByte},
        {"same note", 67, 0},
    };
    for (const Case& c : cases) {
        Track lead;
        // 64 and 67 start on row 32 and last 32 rows, to row 64, the end of this one-pattern song,
        // so their offs can only go to row 0.
        lead.note(1, c.firstKey, 0, 4 * kRow).note(1, 64, 32 * kRow, 32 * kRow).note(1, 67, 32 * kRow, 32 * kRow);
        const songtool::SongData song = import(midi("loop.mid", {lead}), {"--full-velocity"});
        ASSERT_EQ(song.patterns.size(), 1u) << c.name;
        const songtool::PatternData& p = song.patterns[0];
        ASSERT_EQ(p.channels, 2u) << c.name;
        EXPECT_EQ(p.at(0, 0).note, c.firstKey + 1) << c.name;
        EXPECT_EQ(p.at(0, 32).note, 65) << c.name;
        EXPECT_EQ(p.at(1, 32).note, 68) << c.name;
        EXPECT_EQ(p.at(1, 0).note, c.channel1Row0) << c.name;
        // No cell from row 33 to the end holds a note or an off in either channel.
        for (uint32_t row = 33; row < 64; ++row) {
            EXPECT_EQ(p.at(0, row).note + p.at(1, row).note, 0) << c.name << " row " << row;
        }
    }
}

// Writers differ in whether a tick's note-off comes before its note-on. An off in the tick where
// a key is struck again ends the note that was sounding, not the one just struck.
TEST_F(MidiImport, ARestruckKeyKeepsBothNotesWhateverTheOrderInItsTick)
{
    // Raw status bytes: 0x90 is a note-on and 0x80 a note-off on MIDI channel 1, both for key 60.
    const std::vector<uint8_t> on{0x90, 60, 100}, off{0x80, 60, 0};
    struct Case {
        const char* name;
        std::vector<std::vector<uint8_t>> atRow4;
    };
    const Case cases[] = {{"off first", {off, on}}, {"on first", {on, off}}};
    for (const Case& c : cases) {
        Track track;
        track.message(0, on);
        // Key 60 struck at row 0, struck again at row 4 with an off in that same tick in the
        // case's order, and released at row 8.
        for (const auto& bytes : c.atRow4) track.message(4 * kRow, bytes);
        track.message(8 * kRow, off);
        const songtool::SongData song = import(midi("restrike.mid", {track}), {"--full-velocity"});
        ASSERT_EQ(song.patterns.size(), 1u) << c.name;
        const songtool::PatternData& p = song.patterns[0];
        EXPECT_EQ(p.channels, 1u) << c.name;
        // Either order yields two four-row notes in one channel: row 5 empty and the off on row 8.
        EXPECT_EQ(p.at(0, 0).note, 61) << c.name;
        EXPECT_EQ(p.at(0, 4).note, 61) << c.name;
        EXPECT_EQ(p.at(0, 5).note, 0) << c.name;
        EXPECT_EQ(p.at(0, 8).note, songtool::kNoteOffByte) << c.name;
        // Pairing the row-4 off with the row-4 on would leave a zero-length note, which is
        // reported as lengthened, as the blips case below shows.
        EXPECT_EQ(err_.find("lengthened"), std::string::npos) << c.name << ": " << err_;
    }
}

TEST_F(MidiImport, ListsWhatCannotBeKept)
{
    struct Case {
        const char* name;
        std::vector<Track> tracks;
        std::vector<std::string> options;
        std::string line;
    };
    Track crowd;
    // Keys 40 to 72 at once: 33 notes for the 32 channels a pattern holds.
    for (uint32_t k = 0; k < 33; ++k) crowd.note(1, 40 + k, 0, 4 * kRow);
    Track tempoChange;
    tempoChange.tempo(0, 120).note(1, 60, 0, 4 * kRow).tempo(8 * kRow, 140).note(1, 62, 16 * kRow, 4 * kRow);
    Track meterChange;
    meterChange.timeSignature(0, 4, 4).note(1, 60, 0, 4 * kRow).timeSignature(16 * kRow, 3, 4).note(1, 62, 20 * kRow, kRow);
    Track blips;
    // Notes of 0 and 5 ticks, both shorter than the 24-tick row.
    blips.note(1, 60, 0, 0).note(1, 62, 4 * kRow, 5);
    Track hanging;
    // The note-on for key 64 at tick 0 has no note-off anywhere in the track.
    hanging.note(1, 60, 4 * kRow, kRow).message(0, {0x90, 64, 100});
    Track twoChannels;
    // Key 60 on channels 1 and 2, three ticks apart, so both fall on row 0; the second lasts twice
    // as long.
    twoChannels.note(1, 60, 0, 4 * kRow).note(2, 60, 3, 8 * kRow);
    Track controls;
    // Two controller changes (0xB0), a program change (0xC0), a pitch bend (0xE0) and channel
    // aftertouch (0xD0), the counts the expected line gives.
    controls.message(0, {0xB0, 7, 100}).message(0, {0xB0, 10, 64}).message(0, {0xC0, 5}).message(0, {0xE0, 0, 64})
        .message(0, {0xD0, 30}).note(1, 60, 0, kRow);
    Track slow;
    // 117.19 is not a whole number, so it is written as 117.
    slow.tempo(0, 117.19).note(1, 60, 0, kRow);
    const Case cases[] = {
        {"crowd", {crowd}, {}, "dropped 1 note: more than 32 at once on track 0, the channels a pattern can hold"},
        {"tempo", {tempoChange}, {}, "dropped 1 tempo change: the song keeps one tempo, 120 BPM"},
        {"meter", {meterChange}, {},
         "ignored 1 time signature change: rows keep their length, so later bars do not start on multiples of 16 rows"},
        {"blips", {blips}, {}, "lengthened 2 notes shorter than a row to one row"},
        {"hanging", {hanging}, {}, "held 1 note without a note-off to the end of the file"},
        {"merged", {twoChannels}, {"--map", "1=0:0,2=0:0"},
         "dropped 1 note: on the row of the same note and instrument on their track (the longer is kept)"},
        {"unmapped", {twoChannels}, {"--map", "2=1:4"}, "dropped 1 note: --map leaves out channel 1 (1)"},
        {"controls", {controls}, {},
         "ignored, as a song holds only notes: 2 controller changes, 1 program change, 1 pitch bend, 1 aftertouch"},
        {"rounded", {slow}, {}, "tempo 117.19 BPM written as 117: a song's tempo is a whole number from 1 to 65535"},
    };
    for (const Case& c : cases) {
        // Each case writes its own file name, which every report line starts with.
        const std::string file = midi(std::string(c.name) + ".mid", c.tracks);
        import(file, c.options);
        const std::vector<std::string> lines = reported(file);
        // The import still has to succeed; the case's line must be among the reports and the
        // summary beginning "imported " must come last.
        EXPECT_NE(std::find(lines.begin(), lines.end(), c.line), lines.end()) << c.name << ":\n" << err_;
        EXPECT_EQ(lines.back().rfind("imported ", 0), 0u) << c.name;
    }
}

TEST_F(MidiImport, CrowdedAndMergedNotesLeaveTheRightCells)
{
    Track crowd;
    for (uint32_t k = 0; k < 33; ++k) crowd.note(1, 40 + k, 0, 4 * kRow);
    songtool::SongData song = import(midi("crowd.mid", {crowd}), {"--full-velocity"});
    ASSERT_EQ(song.patterns.size(), 1u);
    // One note a channel: channel 31 holds key 71 (40 + 31, cell note 72), so key 72, the highest,
    // is the one left out.
    ASSERT_EQ(song.patterns[0].channels, 32u);
    EXPECT_EQ(song.patterns[0].at(31, 0).note, 40 + 31 + 1) << "the highest note is the one left out";

    // The later of two equal notes on one row is merged into the first, which lasts as long as the longer.
    Track twoChannels;
    // Both channels map to track 0, slot 0 and both notes fall on row 0, so one channel remains:
    // the four-row note's off at row 4 is gone and the longer note's off sits at row 8.
    twoChannels.note(1, 60, 0, 4 * kRow).note(2, 60, 3, 8 * kRow);
    song = import(midi("merged.mid", {twoChannels}), {"--map", "1=0:0,2=0:0"});
    ASSERT_EQ(song.patterns.size(), 1u);
    EXPECT_EQ(song.patterns[0].channels, 1u);
    EXPECT_EQ(song.patterns[0].at(0, 4).note, 0);
    EXPECT_EQ(song.patterns[0].at(0, 8).note, songtool::kNoteOffByte);
}

TEST_F(MidiImport, MapChoosesTracksAndSlots)
{
    Track band;
    // Channel 1 plays key 40, channel 2 key 60, and channel 10 key 36 at row 8.
    band.note(1, 40, 0, 4 * kRow).note(2, 60, 0, 4 * kRow).note(10, 36, 8 * kRow, kRow);
    const std::string file = midi("band.mid", {band});
    struct Case {
        std::vector<std::string> options;
        // (track, slot) of the note-on of each played channel, by MIDI channel; -1 where left out.
        std::map<uint32_t, std::pair<int, int>> expected;
    };
    // Without --map each played channel, in channel order, takes the next track and the
    // same-numbered slot; "2=5" gives track 5 and slot 5; any channel --map does not name is left
    // out.
    const Case cases[] = {
        {{}, {{1, {0, 0}}, {2, {1, 1}}, {10, {2, 2}}}},
        {{"--map", "1=0:3,10=2:7"}, {{1, {0, 3}}, {2, {-1, -1}}, {10, {2, 7}}}},
        {{"--map", "2=5"}, {{1, {-1, -1}}, {2, {5, 5}}, {10, {-1, -1}}}},
        {{"--map", "1=4:1,2=4:2,10=15:31"}, {{1, {4, 1}}, {2, {4, 2}}, {10, {15, 31}}}},
    };
    // The cell note of each channel's key, indexed by MIDI channel: 41, 61 and 37 at indexes 1, 2
    // and 10; the other entries are never read.
    const uint8_t noteOf[] = {0, 41, 61, 0, 0, 0, 0, 0, 0, 0, 37};
    for (const Case& c : cases) {
        const songtool::SongData song = import(file, c.options);
        // Every cell holding the channel's note, in any entry's pattern, must sit on that entry's
        // track with the mapped slot, and that slot must be present; found then has to match
        // whether the channel was mapped at all.
        for (const auto& [channel, place] : c.expected) {
            bool found = false;
            for (const songtool::EntryData& e : song.entries) {
                const songtool::PatternData* p = songtool::findPattern(song, e.patternId);
                ASSERT_NE(p, nullptr);
                for (const songtool::Cell& cell : p->cells) {
                    if (cell.note != noteOf[channel]) continue;
                    found = true;
                    EXPECT_EQ(int(e.track), place.first) << "channel " << channel;
                    EXPECT_EQ(int(cell.instrument), place.second) << "channel " << channel;
                    EXPECT_EQ(song.slots[cell.instrument].presence, 1) << "channel " << channel;
                }
            }
            EXPECT_EQ(found, place.first >= 0) << "channel " << channel << " " << err_;
        }
    }
}

TEST_F(MidiImport, GridAndTempoSetRowsAndTheSongsTempo)
{
    // A quarter, then a note one bar in (at 96 ticks a quarter).
    Track common;
    // Tick 384 is four quarters, one bar of 4/4; the waltz's 288 is three quarters, one bar of
    // 3/4.
    common.tempo(0, 120).note(1, 60, 0, 96).note(1, 62, 384, 96);
    Track waltz;
    waltz.tempo(0, 120).timeSignature(0, 3, 4).note(1, 60, 0, 96).note(1, 62, 288, 96);
    struct Case {
        const char* name;
        Track track;
        std::vector<std::string> options;
        uint32_t tempo;
        uint32_t quarterEnd; // row of the first note's off
        uint32_t secondNote; // row of the note a bar in
    };
    // The song's tempo keeps real time: the quarter tempo times rows a quarter over 4. --grid 32
    // gives 8 rows a quarter and 120 * 8 / 4 = 240, or 280 at --tempo 140; for 3/4 at --grid 16,
    // 120 * (16 / 3) / 4 = 160.
    const Case cases[] = {
        {"default", common, {}, 120, 4, 16},
        {"grid 8", common, {"--grid", "8"}, 60, 2, 8},
        {"grid 32", common, {"--grid", "32"}, 240, 8, 32},
        {"tempo", common, {"--tempo", "140"}, 140, 4, 16},
        {"tempo and grid", common, {"--tempo", "140", "--grid", "32"}, 280, 8, 32},
        {"3/4", waltz, {}, 120, 4, 12},
        {"3/4 grid 24", waltz, {"--grid", "24"}, 240, 8, 24},
        // 16 rows a bar of three quarters: 16/3 rows a quarter, 5.33 rounds to 5.
        {"3/4 grid 16", waltz, {"--grid", "16"}, 160, 5, 16},
    };
    for (const Case& c : cases) {
        const songtool::SongData song = import(midi("grid.mid", {c.track}), c.options);
        EXPECT_EQ(song.tempo, c.tempo) << c.name;
        ASSERT_EQ(song.patterns.size(), 1u) << c.name;
        const songtool::PatternData& p = song.patterns[0];
        EXPECT_EQ(p.at(0, 0).note, 61) << c.name;
        EXPECT_EQ(p.at(0, c.quarterEnd).note, songtool::kNoteOffByte) << c.name;
        EXPECT_EQ(p.at(0, c.secondNote).note, 63) << c.name;
    }
}

TEST_F(MidiImport, CopiesTheTemplatesInstruments)
{
    // The template's instruments sit in slots 3 and 9; the map sends channel 1 to track 0, slot 3
    // and channel 2 to track 1, slot 5.
    const std::string templateSource = write("template.song",
                                             "song \"t\"\nid 1\ntempo 100\n"
                                             "instrument 3 \"bass\"\n  OscVolume 100\n  Env1Decay 40\nend\n"
                                             "instrument 9 \"bell\"\n  OscVolume 80\nend\n");
    Track two;
    two.note(1, 40, 0, kRow).note(2, 72, 0, kRow);
    const std::string file = midi("two.mid", {two});
    songtool::SongData song = import(file, {"--instruments", templateSource, "--map", "1=0:3,2=1:5"});
    songtool::SongData expected;
    std::vector<std::string> errors;
    // The template is parsed on its own so its names and parameters can be compared with what the
    // import copied.
    ASSERT_TRUE(songtool::parseSource(read(templateSource), "template", expected, errors));
    // Slot 9 is copied even though no channel is mapped to it.
    for (uint32_t s : {3u, 9u}) {
        EXPECT_EQ(song.slots[s].presence, 1) << s;
        EXPECT_EQ(song.slots[s].name, expected.slots[s].name) << s;
        EXPECT_EQ(song.slots[s].parameters, expected.slots[s].parameters) << s;
    }
    // A slot the template leaves empty is written without parameters, and said so.
    EXPECT_EQ(song.slots[5].presence, 1);
    EXPECT_EQ(song.slots[5].name, "channel 2");
    EXPECT_EQ(song.slots[5].parameters, (std::array<uint8_t, songtool::kParameterBytes>{}));
    // front() is this warning, so it comes before any other report.
    EXPECT_EQ(reported(file).front(),
              "slot 5 (channel 2) is empty in " + templateSource + ": written as an instrument without parameters");

    // A compiled stream serves as a template too.
    ASSERT_EQ(run({"compile", templateSource, "-o", path("template.bin")}), songtool::kExitOk);
    // Only channel 1 is mapped now; slot 3 is compared by parameters alone, and slot 9 is still
    // present.
    song = import(file, {"--instruments", path("template.bin"), "--map", "1=0:3"});
    EXPECT_EQ(song.slots[3].parameters, expected.slots[3].parameters);
    EXPECT_EQ(song.slots[9].presence, 1);
}

// A folder of instrument files, one per MIDI track by the track's name, as the plugin writes them.
TEST_F(MidiImport, TakesEachTracksInstrumentFromAFolderByItsName)
{
    const std::string folder = path("sounds");
    fs::create_directories(folder);
    // This file declares slot 7, which the import ignores in favour of its track's slot.
    write("sounds/Bass.instrument", "instrument 7 \"whatever\"\n  OscVolume 100\n  Env1Decay 40\nend\n");
    // Beside the folder, where the track named "../Evil" would lead.
    write("Evil.instrument", "instrument 0 \"evil\"\n  OscVolume 1\nend\n");
    // Four tracks on channels 1 to 4: one with a file, one without, one whose name would lead out
    // of the folder, and one unnamed.
    Track bass, lead, evil, unnamed;
    bass.name("Bass").note(1, 40, 0, kRow);
    lead.name("Lead").note(2, 64, 0, kRow);
    evil.name("../Evil").note(3, 50, 0, kRow);
    unnamed.note(4, 52, 0, kRow);
    const std::string file = midi("four.mid", {bass, lead, evil, unnamed});
    // Slots follow track order, 0 to 3.
    const songtool::SongData song = import(file, {"--instruments", folder});
    const std::array<uint8_t, songtool::kParameterBytes> none{};
    songtool::SongData expected;
    std::vector<std::string> errors;
    uint32_t slot = 0;
    // The Bass file parsed on its own for its parameters; the slot it declares goes into slot and
    // is not used.
    ASSERT_TRUE(songtool::parseInstrumentSource(read(folder + "/Bass.instrument"), "bass", slot, expected.slots[0],
                                                errors));
    EXPECT_EQ(song.slots[0].name, "Bass");
    EXPECT_EQ(song.slots[0].parameters, expected.slots[0].parameters);
    EXPECT_EQ(song.slots[1].name, "Lead");
    // The slot keeps the track's name even though no file is read for it.
    EXPECT_EQ(song.slots[2].name, "../Evil");
    EXPECT_EQ(song.slots[3].name, "channel 4");
    for (uint32_t s : {1u, 2u, 3u}) {
        EXPECT_EQ(song.slots[s].presence, 1) << s;
        EXPECT_EQ(song.slots[s].parameters, none) << s;
    }
    EXPECT_FALSE(song.slots[7].presence) << "the file's slot number is not the song's";
    // The first four report lines are one per slot, in slot order.
    const std::vector<std::string> lines = reported(file);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "slot 0 (channel 1): instrument from " + folder + "/Bass.instrument");
    EXPECT_EQ(lines[1], "slot 1 (channel 2): no " + folder + "/Lead.instrument: written as an instrument without parameters");
    EXPECT_EQ(lines[2], "slot 2 (channel 3): the track name \"../Evil\" cannot name a file in " + folder +
                            ": written as an instrument without parameters");
    EXPECT_EQ(lines[3], "slot 3 (channel 4): its MIDI track has no name to find an instrument file by: written as an "
                        "instrument without parameters");

    // A file that cannot be read or parsed stops the import with one line, and nothing is written.
    const std::string out = path("out.song");
    struct Case {
        std::string bassFile; // "" for a folder in its place
        std::string line;
    };
    const Case cases[] = {
        {"instrument 0 \"b\"\n  OscVolume 100\n  NoSuchKnob 3\nend\n", folder + "/Bass.instrument:3: "},
        {"instrument 0 \"b\"\n  OscVolume 300\nend\n", folder + "/Bass.instrument:2: "},
        {"song \"s\"\n", folder + "/Bass.instrument:1: "},
        {"", folder + "/Bass.instrument: cannot "},
    };
    for (const Case& c : cases) {
        // Clears whatever the previous case left, file or directory.
        fs::remove_all(folder + "/Bass.instrument");
        if (c.bassFile.empty()) {
            fs::create_directories(folder + "/Bass.instrument");
        } else {
            write("sounds/Bass.instrument", c.bassFile);
        }
        // Each must exit with the error code, print exactly one line starting with the case's
        // prefix, and create no output file.
        EXPECT_EQ(run({"import", file, "-o", out, "--instruments", folder}), songtool::kExitError) << c.line;
        EXPECT_EQ(err_.rfind(c.line, 0), 0u) << err_;
        EXPECT_EQ(std::count(err_.begin(), err_.end(), '\n'), 1) << err_;
        EXPECT_FALSE(fs::exists(out)) << c.line;
    }
}

// Every error is one line and exit code 2, and nothing is written.
TEST_F(MidiImport, BadArgumentsGiveOneLine)
{
    const std::string file = midi("ok.mid", twoRepeats());
    const std::string out = path("out.song");
    struct Case {
        std::vector<std::string> args;
        std::string line;
    };
    // Covers a missing -o, too few or too many MIDI files, a bad or missing --grid, a zero,
    // negative or nan --tempo, --map entries out of range, empty (the trailing comma) or repeated,
    // an unknown option, output equal to input, a map that keeps no played channel (all 8 notes of
    // twoRepeats dropped), a missing input or template, and a directory as output.
    const Case cases[] = {
        {{"import", file}, "songtool: import needs -o OUTPUT (see songtool --help)"},
        {{"import", "-o", out}, "songtool: import takes exactly one MIDI file (see songtool --help)"},
        {{"import", file, file, "-o", out}, "songtool: import takes exactly one MIDI file (see songtool --help)"},
        {{"import", file, "-o", out, "--grid"}, "songtool: --grid needs a value (see songtool --help)"},
        {{"import", file, "-o", out, "--grid", "0"}, "songtool: --grid takes the rows of a bar, 1 to 256, not '0'"},
        {{"import", file, "-o", out, "--grid", "16x"}, "songtool: --grid takes the rows of a bar, 1 to 256, not '16x'"},
        {{"import", file, "-o", out, "--tempo", "0"}, "songtool: --tempo takes quarter notes a minute, 1 to 10000, not '0'"},
        {{"import", file, "-o", out, "--tempo", "-5"}, "songtool: --tempo takes quarter notes a minute, 1 to 10000, not '-5'"},
        {{"import", file, "-o", out, "--tempo", "nan"},
         "songtool: --tempo takes quarter notes a minute, 1 to 10000, not 'nan'"},
        {{"import", file, "-o", out, "--map", "0=0:0"},
         "songtool: --map: '0=0:0' is not CHANNEL=TRACK:SLOT (channel 1..16, track 0..15, slot 0..31)"},
        {{"import", file, "-o", out, "--map", "1=16:0"},
         "songtool: --map: '1=16:0' is not CHANNEL=TRACK:SLOT (channel 1..16, track 0..15, slot 0..31)"},
        {{"import", file, "-o", out, "--map", "1=0:32"},
         "songtool: --map: '1=0:32' is not CHANNEL=TRACK:SLOT (channel 1..16, track 0..15, slot 0..31)"},
        {{"import", file, "-o", out, "--map", "1=0:1,"},
         "songtool: --map: '' is not CHANNEL=TRACK:SLOT (channel 1..16, track 0..15, slot 0..31)"},
        {{"import", file, "-o", out, "--map", "1=0:1,1=2:3"}, "songtool: --map: channel 1 is mapped twice"},
        {{"import", file, "-o", out, "--velocity"}, "songtool: unknown option '--velocity' for import (see songtool --help)"},
        {{"import", file, "-o", file}, "songtool: -o " + file + " would overwrite the file it reads"},
        {{"import", file, "-o", out, "--map", "3=0:0"}, file + ": no notes to import (8 dropped; see --map)"},
        {{"import", path("missing.mid"), "-o", out}, path("missing.mid") + ": cannot open: " + std::strerror(ENOENT)},
        {{"import", file, "-o", out, "--instruments", path("missing.song")},
         path("missing.song") + ": cannot open: " + std::strerror(ENOENT)},
        {{"import", file, "-o", directory_.string()}, directory_.string() + ": cannot write: is not a regular file"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run(c.args), songtool::kExitError) << c.line;
        // Exact equality: one line and nothing more on standard error.
        EXPECT_EQ(err_, c.line + "\n");
        EXPECT_EQ(out_, "");
        EXPECT_FALSE(fs::exists(out)) << c.line;
    }
    // Writing the same tracks again must give the same bytes, so every run left the input file as
    // it was.
    EXPECT_EQ(read(file), read(midi("again.mid", twoRepeats()))) << "the input was left alone";
    EXPECT_EQ(run({"--help"}), songtool::kExitOk);
    EXPECT_NE(out_.find("songtool import MIDIFILE -o SOURCE"), std::string::npos);
}

TEST_F(MidiImport, TruncatedOrCorruptFilesGiveOneLineAndExitTwo)
{
    const std::string whole = read(midi("whole.mid", twoRepeats()));
    const std::string out = path("out.song");
    write(out, "an earlier song");
    // Cuts inside the header, at and around every chunk's start and end, and inside each track.
    std::vector<size_t> cuts{0, 4, 13, 14, whole.size() - 1};
    for (size_t at = whole.find("MTrk"); at != std::string::npos; at = whole.find("MTrk", at + 1)) {
        // Only length bytes 6 and 7, the low two, are read, since these tracks are shorter than
        // 65536 bytes; end is one past the track's last byte.
        const size_t end = at + 8 + (size_t(uint8_t(whole[at + 6])) << 8 | uint8_t(whole[at + 7]));
        // Cuts inside the type, inside the length, at the first event, one byte into it, halfway,
        // and near and at the end; a cut at the file's full size is skipped, as it would leave the
        // file whole.
        for (size_t cut : {at + 2, at + 7, at + 8, at + 9, (at + end) / 2, end - 2, end - 1, end}) {
            if (cut < whole.size()) cuts.push_back(cut);
        }
    }
    for (size_t size : cuts) {
        const std::string file = write("cut.mid", whole.substr(0, size));
        ASSERT_EQ(run({"import", file, "-o", out}), songtool::kExitError) << size;
        EXPECT_EQ(std::count(err_.begin(), err_.end(), '\n'), 1) << size << ": " << err_;
        EXPECT_EQ(err_.rfind(file + ": cannot read the MIDI file: ", 0), 0u) << size << ": " << err_;
    }
    // The failed imports leave the earlier output untouched.
    EXPECT_EQ(read(out), "an earlier song");

    // The same 14 bytes header(1, 0) builds: format 0, one track, 96 ticks a quarter.
    const std::string header = std::string("MThd\0\0\0\6\0\0\0\1\0\x60", 14);
    // Builds the same bytes as chunk("MTrk", events).
    auto track = [](const std::string& events) {
        const size_t n = events.size();
        return std::string("MTrk") + char(n >> 24) + char(n >> 16) + char(n >> 8) + char(n) + events;
    };
    struct Case {
        const char* name;
        std::string bytes;
        std::string line;
    };
    // After the prefix come the reader's own messages: for text, an unknown 0xF4 status, a data
    // byte with no status before it, a track with no end, and a header timed in frames.
    const Case cases[] = {
        {"text", "song \"not MIDI\"\n", "MThd signature not found, is that a MIDI file?"},
        {"status", header + track(std::string("\0\x90\x3c\x64\0\xf4\0\xff\x2f\0", 10)),
         "unknown 0xFx-type status byte '0xf4'."},
        {"data first", header + track(std::string("\0\x3c\x64\0\xff\x2f\0", 7)), "bad status byte (MSB is zero)."},
        // The library asserts on these two: the reader's process ends, the tool's goes on.
        {"no end of track", header + track(std::string("\0\x90\x3c\x64\x60\x80\x3c\0", 8)),
         "the reader gave up on it (truncated or corrupt)"},
        {"escape first", header + track(std::string("\0\xf7\x01\0\0\xff\x2f\0", 8)),
         "the reader gave up on it (truncated or corrupt)"},
        {"frames", std::string("MThd\0\0\0\6\0\0\0\1\xe7\x28", 14) + track(std::string("\0\xff\x2f\0", 4)),
         "SMF file uses FPS timing instead of PPQN, no support for that yet."},
    };
    for (const Case& c : cases) {
        const std::string file = write(std::string(c.name) + ".mid", c.bytes);
        EXPECT_EQ(run({"import", file, "-o", out}), songtool::kExitError) << c.name;
        EXPECT_EQ(err_, file + ": cannot read the MIDI file: " + c.line + "\n") << c.name;
    }
    EXPECT_EQ(read(out), "an earlier song");
}

// Chunks of other types are skipped wherever they stand, and a longer header is read for its first six bytes.
TEST_F(MidiImport, UnknownChunksAreSkipped)
{
    const std::string plain = read(midi("plain.mid", twoRepeats()));
    const std::string file = path("chunks.mid");
    // One import of the unchanged file under the same path; out_ and err_ are kept together, and
    // since report lines start with that path they must match byte for byte.
    const std::string expected = [&] {
        write("chunks.mid", plain);
        EXPECT_EQ(run({"import", file, "-o", "-"}), songtool::kExitOk) << err_;
        return out_ + err_;
    }();
    const size_t firstTrack = plain.find("MTrk");
    const size_t secondTrack = plain.find("MTrk", firstTrack + 1);
    const std::string vendor = chunk("XFIH", "vendor data");
    // Two zero bytes after the 14-byte header, and byte 7, the low byte of the header's length,
    // set to 8: the header chunk now claims 8 bytes.
    std::string longerHeader = plain.substr(0, 14) + std::string("\0\0", 2) + plain.substr(14);
    longerHeader[7] = 8;
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"before the tracks", plain.substr(0, firstTrack) + vendor + plain.substr(firstTrack)},
        {"between tracks", plain.substr(0, secondTrack) + vendor + chunk("XFKM", "") + plain.substr(secondTrack)},
        // A chunk whose body holds what looks like a track must not be read as one.
        {"holding a track's signature", plain.substr(0, firstTrack) + chunk("JUNK", chunk("MTrk", kEndOfTrack)) +
                                            plain.substr(firstTrack)},
        {"after the tracks", plain + vendor},
        {"a longer header", longerHeader},
    };
    for (const Case& c : cases) {
        write("chunks.mid", c.bytes);
        // A failed run is recorded and the case skipped, since out_ and err_ then hold an error
        // and not a source.
        if (run({"import", file, "-o", "-"}) != songtool::kExitOk) {
            ADD_FAILURE() << c.name << ": " << err_;
            continue;
        }
        EXPECT_EQ(out_ + err_, expected) << c.name;
    }
}

// The library drops a tempo of 0 with a complaint of its own; the import names it and where it is.
TEST_F(MidiImport, ATempoOfZeroIsNamedWithItsTick)
{
    // It spans 48 ticks (delta 0x30) before its note-off.
    const std::string note("\0\x90\x3c\x64\x30\x3c\0", 7); // running status for the note-off
    // A tempo meta event whose three value bytes are all zero.
    const std::string zero("\xff\x51\x03\0\0\0", 6);
    // A nonzero tempo, so the later-track case holds a valid tempo before the zero one.
    const std::string tempo("\xff\x51\x03\x07\xa1\x20", 6);
    const std::string out = path("out.song");
    write(out, "an earlier song");
    struct Case {
        const char* name;
        std::string bytes;
        std::string line;
    };
    // The note's 48 ticks plus a delta of 48 put the zero tempo at tick 96; in the last case the
    // first track's 300 is earlier than 48 + 1000 = 1048 in the second, so 300 is named.
    const Case cases[] = {
        {"first track", header(1, 0) + chunk("MTrk", note + quantity(48) + zero + kEndOfTrack), "tick 96"},
        {"later track", header(2) + chunk("MTrk", std::string(1, '\0') + tempo + note + kEndOfTrack) +
                            chunk("MTrk", quantity(200) + zero + kEndOfTrack),
         "tick 200"},
        {"earliest of two", header(2) + chunk("MTrk", quantity(300) + zero + kEndOfTrack) +
                                chunk("MTrk", note + quantity(1000) + zero + kEndOfTrack),
         "tick 300"},
    };
    for (const Case& c : cases) {
        const std::string file = write("zero.mid", c.bytes);
        EXPECT_EQ(run({"import", file, "-o", out}), songtool::kExitError) << c.name;
        EXPECT_EQ(err_, file + ": tempo 0 at " + c.line + " is not a tempo\n") << c.name;
    }
    // The failed imports leave the earlier output untouched.
    EXPECT_EQ(read(out), "an earlier song");
}

// Two tracks, the second full of tempo changes: the library's time grows with their square.
std::vector<uint8_t> slowMidi()
{
    std::string changes;
    // 40000 tempo events, the first at tick 0 and each next one tick later.
    for (uint32_t k = 0; k < 40000; ++k) changes += quantity(k == 0 ? 0 : 1) + "\xff\x51\x03\x07\xa1\x20";
    // The first track's single note lasts 1000000 ticks.
    const std::string bytes = header(2) + chunk("MTrk", std::string("\0\x90\x3c\x64", 4) + quantity(1000000) +
                                                            std::string("\x80\x3c\0", 3) + kEndOfTrack) +
                              chunk("MTrk", changes + kEndOfTrack);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

TEST_F(MidiImport, TooManyTracksGiveOneLine)
{
    auto tracks = [](uint32_t count) {
        // The first track holds one note so there is something to import; every other track holds
        // only its end.
        std::string bytes = header(count) + chunk("MTrk", std::string("\0\x90\x3c\x64\x60\x80\x3c\0", 8) + kEndOfTrack);
        for (uint32_t k = 1; k < count; ++k) bytes += chunk("MTrk", kEndOfTrack);
        return bytes;
    };
    const std::string most = write("most.mid", tracks(songtool::kMidiTrackLimit));
    EXPECT_EQ(run({"import", most, "-o", "-"}), songtool::kExitOk) << err_;
    const std::string more = write("more.mid", tracks(songtool::kMidiTrackLimit + 1));
    EXPECT_EQ(run({"import", more, "-o", "-"}), songtool::kExitError);
    // The message names 257 and 256, so this expects kMidiTrackLimit to be 256.
    EXPECT_EQ(err_, more + ": cannot read the MIDI file: it has 257 tracks, and the import reads at most 256\n");
}

TEST_F(MidiImport, TheReaderStopsAfterItsProcessorTime)
{
    songtool::MidiFile file;
    std::string error;
    // The last argument is a processor-time limit in seconds, as the error states; the returned
    // error already carries the file name and the read-error prefix.
    EXPECT_FALSE(songtool::readMidiFile(slowMidi(), "slow.mid", file, error, 1));
    EXPECT_EQ(error, "slow.mid: cannot read the MIDI file: the reader took more than 1 s of processor time over it");
}

// The state letter of a process, or 0 once it is gone.
char processState(pid_t pid)
{
    // A stat line is the pid, the name in parentheses, then the state letter; rfind(')') finds the
    // name's end even if the name holds a ')', and +2 skips ") ". A gone process's file cannot be
    // read, giving 0.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) return 0;
    return line[line.rfind(')') + 2];
}

TEST_F(MidiImport, TheReaderEndsWithTheTool)
{
    const std::vector<uint8_t> slow = slowMidi();
    // The forked child stands in for the tool: it reads slowMidi with the default limit, which
    // starts the reader, then leaves with _exit so the parent's test framework does not run again
    // in it.
    const pid_t tool = ::fork();
    ASSERT_GE(tool, 0);
    if (tool == 0) {
        songtool::MidiFile file;
        std::string error;
        songtool::readMidiFile(slow, "slow.mid", file, error);
        ::_exit(0);
    }
    // The reader is the tool's one child.
    pid_t reader = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (reader == 0 && std::chrono::steady_clock::now() < deadline) {
        // The children file of the tool's main thread lists its child pids; the first pid read is
        // the reader, and an empty file is tried again 10 ms later.
        std::ifstream children("/proc/" + std::to_string(tool) + "/task/" + std::to_string(tool) + "/children");
        if (!(children >> reader)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(tool, SIGKILL);
    ::waitpid(tool, nullptr, 0);
    // Checked only after the tool was killed and reaped, so a failure here leaves no tool process
    // behind.
    ASSERT_NE(reader, 0) << "the tool started no reader within 10 s (a heavily loaded machine?)";
    // A dead reader may stay a zombie where the process that adopts orphans does not reap them.
    const auto killed = std::chrono::steady_clock::now();
    // Waits up to 5 s for the reader to vanish or become a zombie; either means it ended with the
    // tool.
    while (processState(reader) != 0 && processState(reader) != 'Z' &&
           std::chrono::steady_clock::now() < killed + std::chrono::seconds(5)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const char state = processState(reader);
    EXPECT_TRUE(state == 0 || state == 'Z') << "the reader still runs 5 s after its tool was killed (state " << state
                                            << "; on a heavily loaded machine?)";
    // A reader that still runs is killed so the test leaves no process behind.
    if (state != 0 && state != 'Z') ::kill(reader, SIGKILL);
}

// The example riff, imported with the embedded song's instruments, compiles and sounds.
TEST_F(MidiImport, TheExampleRiffPlaysWithTheSongsInstruments)
{
    // The example riff is written with its own ticks a quarter.
    const std::string file = midi("riff.mid", miditest::exampleRiff(), miditest::kExampleTicksPerQuarter);
    const std::string songFile = std::string(VELTRANE_SOURCE_DIR) + "/song/veltrane3.song";
    // The repository song supplies the instruments for slots 8, 10 and 13.
    ASSERT_EQ(run({"import", file, "-o", path("riff.song"), "--instruments", songFile, "--map", "1=0:8,2=1:10,3=2:13"}),
              songtool::kExitOk)
        << err_;
    // Only the summary: nothing dropped and no empty slot. 128 rows at 155, four rows a beat, is
    // 128 * 60 / (155 * 4) = 12.387 s, by the same rule that gives 16.00 s for 128 rows at 120.
    EXPECT_EQ(reported(file), (std::vector<std::string>{"imported 114 of 114 notes onto 3 tracks: 6 entries of 3 "
                                                        "patterns, 128 rows at 155 BPM (12.39 s)"}));
    ASSERT_EQ(run({"compile", path("riff.song"), "-o", path("riff.bin")}), songtool::kExitOk) << err_;
#ifdef SONGRENDER_PATH
    // Renders 4 s of the compiled stream; the stats go to stats.txt, the renderer's standard error
    // is discarded, and every path is single-quoted for the shell.
    const std::string command = std::string("'" SONGRENDER_PATH "' --song '") + path("riff.bin") +
                                "' --tick 1 --seconds 4 --print-stats --out '" + path("riff.wav") + "' >'" +
                                path("stats.txt") + "' 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string stats = read(path("stats.txt"));
    // The stats must start with a peak that is neither 0 nor -inf, so the render is not silent.
    EXPECT_EQ(stats.rfind("peak ", 0), 0u) << stats;
    EXPECT_EQ(stats.find("peak 0 "), std::string::npos) << stats;
    EXPECT_EQ(stats.find("-inf"), std::string::npos) << stats;
#endif
}

} // namespace
