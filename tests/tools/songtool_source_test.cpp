// The song source format: exact compiled bytes, round trips both ways and file:line errors.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tools/songtool/song_binary.h"
#include "tools/songtool/song_source.h"

namespace {

using songtool::SongData;

// Builds an expected stream by hand, field by field.
struct Bytes {
    // The stream built so far. Every helper appends to it and returns *this, so calls can be
    // chained.
    std::vector<uint8_t> v;
    Bytes& u8(uint32_t x)
    {
        v.push_back(static_cast<uint8_t>(x));
        return *this;
    }
    // Little-endian: u16(0x1234) appends 0x34 then 0x12. u32 appends the low 16 bits first, then
    // the high 16 bits.
    Bytes& u16(uint32_t x) { return u8(x & 0xff).u8(x >> 8); }
    Bytes& u32(uint32_t x) { return u16(x & 0xffff).u16(x >> 16); }
    Bytes& text(const std::string& s)
    {
        // A string is a 16-bit length followed by the raw bytes, with no terminator. For example,
        // text("name") appends 04 00 and then the four letters.
        u16(static_cast<uint32_t>(s.size()));
        v.insert(v.end(), s.begin(), s.end());
        return *this;
    }
    Bytes& cell(uint32_t note, uint32_t instrument, uint32_t velocity, uint32_t value, uint32_t controller)
    {
        // A cell is five bytes in this order. The tests build an empty cell as (0, 255, 255, 0, 0)
        // and a note-off as (128, 255, 255, 0, 0).
        return u8(note).u8(instrument).u8(velocity).u8(value).u8(controller);
    }
    Bytes& noInstruments()
    {
        // Thirty-two zero presence bytes. Parameter bytes follow only for present slots, 129 each,
        // so a section with no instruments is just these 32 bytes.
        for (int k = 0; k < 32; ++k) u8(0);
        return *this;
    }
};

std::vector<uint8_t> compile(const std::string& text)
{
    SongData song;
    std::vector<std::string> errors;
    // EXPECT rather than ASSERT: a parse failure is reported with its first error, but the song is
    // still encoded, so the caller's byte comparison fails as well.
    EXPECT_TRUE(songtool::parseSource(text, "t.song", song, errors)) << (errors.empty() ? "" : errors[0]);
    return songtool::encodeStream(song);
}

std::string decompile(const std::vector<uint8_t>& bytes)
{
    SongData song;
    std::string error;
    // Decodes the stream and writes it back as source text. A decode failure is reported with its
    // message.
    EXPECT_TRUE(songtool::decodeStream(bytes, "t.bin", song, error)) << error;
    return songtool::writeSource(song);
}

std::vector<std::string> errorsOf(const std::string& text)
{
    SongData song;
    std::vector<std::string> errors;
    // Only for sources that must fail. Returns every error the parser collected, in the order
    // reported.
    EXPECT_FALSE(songtool::parseSource(text, "t.song", song, errors));
    return errors;
}

const std::string kHeader = "song \"s\"\nid 1\ntempo 155\n";

TEST(SongSourceCompile, GivesTheExactStream)
{
    const std::string source = "song \"A\\x01\\\"b\"   # any bytes, escaped\n"
                               "id 305419896\n"
                               "tempo 300\n"
                               "instrument 4 \"lead\"\n"
                               "  WavePointCount 7\n"
                               "  EqHighGain 255\n"
                               "end\n"
                               "instrument 1 \"kick\" presence 9\n"
                               "  OscVolume 100\n"
                               "  WavePointCount 2\n"
                               "end\n"
                               "pattern 9 rows 2 channels 2\n"
                               "  00  C-4 03        OFF\n"
                               "  01  [1 2 3 4 5]   A#4 31\n"
                               "end\n"
                               "pattern 258 rows 1 channels 0\n"
                               "end\n"
                               "playlist\n"
                               "   64   -   9\n"
                               "entry 3 2 9\n"
                               "end\n"
                               "trailer 7 8\n";
    Bytes expected;
    // Presence bytes: slot 1 carries the 9 from 'presence 9', slot 4 the default 1, and every
    // other slot 0.
    for (int slot = 0; slot < 32; ++slot) expected.u8(slot == 1 ? 9 : slot == 4 ? 1 : 0);
    // Parameter-major: for each parameter, slot 1 then slot 4.
    for (int n = 0; n < 129; ++n) {
        // In this stream, index 0 is WavePointCount, 14 is OscVolume and 128 is EqHighGain. Every
        // parameter left unset is 0.
        expected.u8(n == 0 ? 2 : n == 14 ? 100 : 0);
        expected.u8(n == 0 ? 7 : n == 128 ? 255 : 0);
    }
    // 305419896 is 0x12345678. The escapes \x01 and \" each become one byte, which gives a
    // four-byte name.
    expected.u32(0x12345678).u16(300).text(std::string("A\x01\"b"));
    expected.u16(2);
    // Pattern 9 header: 2 rows, 2 channels, then the 16-bit id. The cells follow channel by
    // channel, not row by row.
    expected.u8(2).u8(2).u16(9);
    // A stored note byte is the note number plus one. C-4 is note 60 and is stored as 61; A#4 is
    // 70 and is stored as 71. A written note gets velocity 255 and zero value and controller.
    expected.cell(61, 3, 255, 0, 0).cell(1, 2, 3, 4, 5);    // channel 0
    expected.cell(128, 255, 255, 0, 0).cell(71, 31, 255, 0, 0); // channel 1
    // Pattern 258 has one row and no channels, so it has no cells. Its id is 16-bit even though a
    // playlist entry holds only one byte.
    expected.u8(1).u8(0).u16(258);
    // Two entries, each a 16-bit row, a track and a pattern. The grid line '64 - 9' becomes row
    // 64, track 1, because '-' leaves track 0 empty. Then comes 'entry 3 2 9'. Entries stay in
    // source order, not row order.
    expected.u16(2).u16(64).u8(1).u8(9).u16(3).u8(2).u8(9);
    // The trailer line gives the stream's last bytes verbatim.
    expected.u8(7).u8(8);
    EXPECT_EQ(compile(source), expected.v);
}

TEST(SongSourceCompile, InitialSongIsTheEmptyStream)
{
    Bytes expected;
    // Even with no patterns and no entries, a source without a trailer line still ends in one 0
    // byte.
    expected.noInstruments().u32(1).u16(155).text("New song").u16(0).u16(0).u8(0);
    EXPECT_EQ(compile("song \"New song\"\nid 1\ntempo 155\n\nplaylist\nend\n"), expected.v);
}

TEST(SongSourceCompile, NoteNamesCountFromCMinusOne)
{
    struct Case {
        const char* name;
        uint32_t note;
    };
    // A note number is (octave + 1) × 12 plus the semitone. So C--1 is 0 and A-4 is 5 × 12 + 9 =
    // 69, up to B-9 at 131. noteName must return each name unchanged.
    const Case cases[] = {{"C--1", 0}, {"C-4", 60}, {"A-4", 69}, {"E-2", 40}, {"G-5", 79},
                          {"D#4", 63}, {"B-8", 119}, {"F#9", 126}, {"B-9", 131}};
    for (const Case& c : cases) {
        uint32_t note = 999;
        EXPECT_TRUE(songtool::parseNoteName(c.name, note)) << c.name;
        EXPECT_EQ(note, c.note) << c.name;
        EXPECT_EQ(songtool::noteName(c.note), c.name);
    }
    // Refused: a letter outside A to G, no '-' or '#' separator, a two-digit octave, lower case,
    // an octave below -1, a sharp with no key such as E#, and incomplete names. OFF is a cell
    // form, not a note name.
    for (const char* bad : {"H-4", "C4", "C-10", "c-4", "C#-2", "E#4", "C-", "C-x", "OFF"}) {
        uint32_t note = 0;
        EXPECT_FALSE(songtool::parseNoteName(bad, note)) << bad;
    }
}

TEST(SongSourceCompile, AcceptsEveryWayOfWritingTheSameSong)
{
    // The canonical layout, then the same song with the optional forms and free spacing.
    const std::string canonical = kHeader + "pattern 1 rows 3 channels 0\nend\n\n"
                                            "pattern 2 rows 2 channels 2\n"
                                            "  00  C#4 03   ...\n"
                                            "  01  OFF      D-4 00\n"
                                            "end\n\n"
                                            "playlist\n     0    1    2\nend\n";
    // The same song written with a byte-order mark, CRLF line ends, header lines in another order,
    // leading zeros, a comment right after a string, and unpadded row numbers. It also uses a tab,
    // a one-digit instrument, and a grid line whose '-' is supplied by an entry line.
    const std::string free = "\xEF\xBB\xBF# a comment line\r\n"
                             "tempo 155\r\nid 001\nsong \"s\"#no space needed before a comment\n"
                             "pattern 1 rows 3 channels 0\n0\n1\n2\nend\n"
                             "pattern 2 rows 2 channels 2\n"
                             "\t0 C#4 3 ... # the sharp is part of the note\n"
                             "1   OFF   D-4   00\n"
                             "end\n"
                             "playlist\n0 1 - \nentry 0 1 2\nend\n";
    // Both must compile to one stream. Either way the playlist holds (row 0, track 0, pattern 1)
    // followed by (row 0, track 1, pattern 2).
    EXPECT_EQ(compile(free), compile(canonical));
}

// Canonical sources: compiling and decompiling gives the text back unchanged.
TEST(SongSourceRoundTrip, CanonicalSourceSurvivesCompileAndDecompile)
{
    // writeSource opens every text with this line, so each fixture must carry it to come back
    // unchanged.
    const std::string comment =
        "# Instrument names are kept only in this source; the compiled stream holds slot numbers.\n";
    const std::string header = comment + "song \"s\"\nid 1\ntempo 155\n\n";
    const std::string sixtyFour(64, 'n');
    // Short forms are written only for exact shapes. '...' is (0,255,255,0,0), OFF is
    // (128,255,255,0,0), and 'NOTE II' is a note 1..127 with instrument 0..31, velocity 255 and
    // zero value and controller. Any other cell, such as velocity 100 or instrument 32, stays a
    // bracketed raw cell.
    const std::string fixtures[] = {
        // The initial song.
        comment + "song \"New song\"\nid 1\ntempo 155\n\nplaylist\nend\n",
        // Instruments, a presence byte other than 1, an unread index.
        header + "instrument 0 \"slot0\"\n  WavePointCount      1\n  Unread25            25\n"
                 "  EqHighGain          255\nend\n\n"
                 "instrument 31 \"slot31\" presence 200\nend\n\nplaylist\nend\n",
        // Every cell form, with raw cells that only look like the others.
        header + "pattern 7 rows 8 channels 3\n"
                 "  00  C--1 00             ...      ...\n"
                 "  01  F#9 31              OFF      [128 3 255 0 0]\n"
                 "  02  [0 5 255 0 0]       ...      [61 3 100 0 0]\n"
                 "  03  [200 255 255 0 0]   ...      [61 3 255 1 0]\n"
                 "  04  [61 32 255 0 0]     ...      [61 3 255 0 1]\n"
                 "  05  [129 0 255 0 0]     ...      [0 255 0 0 0]\n"
                 "  06  [128 255 255 0 9]   E-2 18   ...\n"
                 "  07  ...                 G-5 00   ...\n"
                 "end\n\nplaylist\n#  row   t0\n     0    7\nend\n",
        // Empty patterns of both kinds and duplicate ids; entries take the first.
        header + "pattern 3 rows 64 channels 0\nend\n\npattern 3 rows 0 channels 5\nend\n\n"
                 "pattern 65535 rows 1 channels 1\n  00  ...\nend\n\n"
                 "playlist\n#  row   t0   t1\n     0    3    3\nend\n",
        // Entry orders that grid lines cannot hold: track-major, a row going back, a repeated track,
        // a track beyond the grid columns.
        header + "pattern 1 rows 0 channels 0\nend\n\n"
                 "playlist\n#  row   t0   t1   t2\n     0    1    -    -\n    64    1    -    -\n"
                 "entry 0 1 1\nentry 64 1 1\n   128    -    -    1\nentry 128 0 1\nentry 128 0 1\n"
                 "entry 3 200 1\n   130    1    -    1\nentry 65535 255 1\nend\n",
        // Names: exactly 64 bytes, and every escape.
        comment + "song \"" + sixtyFour + "\"\nid 4294967295\ntempo 65535\n\nplaylist\nend\n",
        comment + "song \"\\x00\\x01\\\"\\\\#\\x7F\\xFF\"\nid 0\ntempo 0\n\nplaylist\nend\n",
        // Trailing bytes other than the single 0: none at all, and more than fit one line.
        header + "playlist\nend\ntrailer\n",
        header + "playlist\nend\ntrailer 0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15\ntrailer 255\n",
    };
    for (const std::string& source : fixtures) {
        // A fixture passes only if the writer reproduces its spacing, columns, grid comments and
        // entry lines exactly. Together these texts fix the canonical layout.
        EXPECT_EQ(decompile(compile(source)), source);
    }
}

TEST(SongSourceRoundTrip, InstrumentNamesStayInTheSource)
{
    const std::string source = "# Instrument names are kept only in this source; the compiled stream holds "
                               "slot numbers.\nsong \"s\"\nid 1\ntempo 155\n\n"
                               "instrument 2 \"sub bass \\\"deep\\\"\"\n  OscVolume           100\nend\n\n"
                               "playlist\nend\n";
    SongData song;
    std::vector<std::string> errors;
    // The quoted name is stored per slot with its escapes decoded, so the source's \" becomes a
    // plain quote in the name.
    ASSERT_TRUE(songtool::parseSource(source, "t.song", song, errors));
    EXPECT_EQ(song.slots[2].name, "sub bass \"deep\"");
    EXPECT_EQ(songtool::writeSource(song), source);
    // The stream has no names, so a decompiled instrument is named after its slot.
    EXPECT_NE(decompile(songtool::encodeStream(song)).find("instrument 2 \"slot2\"\n"), std::string::npos);
}

TEST(SongSourceRoundTrip, HeaderStaysInTheSourceAndLeavesTheStreamAlone)
{
    const std::string source = "# Instrument names are kept only in this source; the compiled stream holds "
                               "slot numbers.\nsong \"s\"\nid 1\ntempo 155\ntitle \"Night Ride\"\n"
                               "artist \"K. Lee\"\ngroup \"[Demo] Crew\"\ntimed 61500\n\nplaylist\nend\n";
    SongData song;
    std::vector<std::string> errors;
    ASSERT_TRUE(songtool::parseSource(source, "t.song", song, errors)) << errors[0];
    EXPECT_EQ(song.title, "Night Ride");
    EXPECT_EQ(song.artist, "K. Lee");
    EXPECT_EQ(song.group, "[Demo] Crew");
    EXPECT_EQ(song.timedMilliseconds, 61500u);
    // title, artist, group and timed are held in SongData and written back in this order, right
    // after tempo.
    EXPECT_EQ(songtool::writeSource(song), source);
    // The stream is the same with or without the header: the players' stream format has no place for it.
    EXPECT_EQ(songtool::encodeStream(song), compile(kHeader + "playlist\nend\n"));
}

// Streams with anything the loader accepts: decompiling and compiling gives the same bytes.
std::vector<uint8_t> randomStream(std::mt19937& random)
{
    // pick(n) returns 0..n-1 from the shared engine, so every draw advances one sequence, and the
    // caller's fixed seed repeats it exactly.
    auto pick = [&](uint32_t n) { return static_cast<uint32_t>(random() % n); };
    Bytes b;
    uint32_t present = 0;
    for (int s = 0; s < 32; ++s) {
        // About one slot in four is present. Of those, one in four gets a presence value from 1 to
        // 255 instead of 1.
        uint32_t presence = pick(4) == 0 ? (pick(4) == 0 ? 1 + pick(255) : 1) : 0;
        present += presence != 0;
        b.u8(presence);
    }
    // 129 parameter bytes per present slot, one in three of them random and the rest zero.
    for (uint32_t k = 0; k < 129 * present; ++k) b.u8(pick(3) == 0 ? pick(256) : 0);
    b.u32(random()).u16(pick(65536));
    std::string name(pick(70), ' ');
    // A name of 0 to 69 bytes of any value, so the writer has to escape arbitrary content.
    for (char& c : name) c = static_cast<char>(pick(256));
    b.text(name);
    uint32_t patterns = pick(6);
    std::vector<uint32_t> nameable;
    b.u16(patterns);
    for (uint32_t p = 0; p < patterns; ++p) {
        // Rows up to 109 and channels up to 3, each set to zero more often, so both kinds of empty
        // pattern appear and some patterns pass 100 rows.
        uint32_t rows = pick(3) == 0 ? 0 : pick(110), channels = pick(4) == 0 ? 0 : pick(4);
        uint32_t id = pick(3) == 0 ? pick(65536) : pick(6);
        // Only ids below 256 can appear in an entry, whose pattern field is one byte. Most ids
        // come from 0..5, so duplicates are common.
        if (id < 256) nameable.push_back(id);
        b.u8(rows).u8(channels).u16(id);
        for (uint32_t k = 0; k < rows * channels; ++k) {
            // Five cell shapes: empty, note-off, a plain note with instrument 0..31, five random
            // bytes, and notes whose instrument, velocity, value or controller may fall outside
            // the short form.
            switch (pick(5)) {
            case 0: b.cell(0, 255, 255, 0, 0); break;
            case 1: b.cell(128, 255, 255, 0, 0); break;
            case 2: b.cell(1 + pick(127), pick(32), 255, 0, 0); break;
            case 3: b.cell(pick(256), pick(256), pick(256), pick(256), pick(256)); break;
            default: b.cell(1 + pick(127), pick(40), pick(3) ? 255 : pick(256), pick(2), pick(2)); break;
            }
        }
    }
    // Entries are drawn only when some pattern is nameable, so every entry names a pattern the
    // stream defines.
    uint32_t entries = nameable.empty() ? 0 : pick(25);
    b.u16(entries);
    for (uint32_t e = 0; e < entries; ++e) {
        // Rows are mostly multiples of 64 and tracks mostly 0..4. One draw in four takes any
        // 16-bit row or any track byte.
        uint32_t row = pick(4) == 0 ? pick(65536) : 64 * pick(4);
        b.u16(row).u8(pick(4) == 0 ? pick(256) : pick(5)).u8(nameable[pick(static_cast<uint32_t>(nameable.size()))]);
    }
    // Usually a single trailer byte; one stream in four gets 0 to 19 bytes, each 0 or random.
    uint32_t trailer = pick(4) == 0 ? pick(20) : 1;
    for (uint32_t k = 0; k < trailer; ++k) b.u8(pick(2) ? 0 : pick(256));
    return b.v;
}

TEST(SongSourceRoundTrip, AnyStreamSurvivesDecompileAndCompile)
{
    // A fixed seed makes any failure repeatable. The message names the stream's index and prints
    // its source.
    std::mt19937 random(20240601);
    for (int k = 0; k < 300; ++k) {
        const std::vector<uint8_t> stream = randomStream(random);
        const std::string source = decompile(stream);
        // The stream has to come back byte for byte, including raw cells, odd presence values and
        // trailer bytes.
        ASSERT_EQ(compile(source), stream) << "stream " << k << "\n" << source;
        // The decompiled text is canonical: another trip leaves it as it is.
        ASSERT_EQ(decompile(compile(source)), source) << "stream " << k;
    }
}

TEST(SongSourceRoundTrip, HundredRowPatternsNumberRowsWithThreeDigits)
{
    Bytes b;
    b.noInstruments().u32(1).u16(155).text("s").u16(2);
    // Pattern 1: 100 rows, one channel, all cells empty. Its last row is 99, so two digits
    // suffice.
    b.u8(100).u8(1).u16(1);
    for (int r = 0; r < 100; ++r) b.cell(0, 255, 255, 0, 0);
    // Pattern 2: 101 rows. Its last row is 100, so all of its rows get three digits, starting at
    // 000.
    b.u8(101).u8(1).u16(2);
    for (int r = 0; r < 101; ++r) b.cell(0, 255, 255, 0, 0);
    // No playlist entries and a single trailer byte 0.
    b.u16(0).u8(0);
    const std::string source = decompile(b.v);
    // The row-number width is chosen per pattern: pattern 1 ends at '  99', while pattern 2 runs
    // from '  000' to '  100'.
    EXPECT_NE(source.find("\n  99  ...\nend\n"), std::string::npos);
    EXPECT_NE(source.find("\n  000  ...\n"), std::string::npos);
    EXPECT_NE(source.find("\n  100  ...\nend\n"), std::string::npos);
    EXPECT_EQ(compile(source), b.v);
}

TEST(SongSourceErrors, NameFileLineAndWhatIsWrong)
{
    struct Case {
        std::string source;
        std::vector<std::string> errors;
    };
    const std::string pattern2 = "pattern 12 rows 3 channels 2\n";
    // A header value out of range yields two errors: its own error, then the 'missing' one, since
    // the line is not accepted. A block with no 'end' is reported at the line where it began.
    const Case cases[] = {
        {kHeader + "instrument 0 \"k\"\n  OscVolum 100\nend\n", {"t.song:5: unknown parameter 'OscVolum'"}},
        {kHeader + "instrument 0 \"k\"\n  OscVolume 256\nend\n",
         {"t.song:5: OscVolume value 256 is out of range 0..255"}},
        {kHeader + "instrument 0 \"k\"\n  OscVolume x1\nend\n",
         {"t.song:5: OscVolume value 'x1' is not a decimal number"}},
        {kHeader + "instrument 0 \"k\"\n  OscVolume\nend\n", {"t.song:5: expected 'PARAMETER VALUE'"}},
        {kHeader + "instrument 0 \"k\"\n  OscVolume 1\n  Glide 2\n  OscVolume 3\nend\n",
         {"t.song:7: parameter OscVolume is set twice in instrument 0 (first on line 5)"}},
        {kHeader + "instrument 3 \"a\"\nend\ninstrument 3 \"b\"\n  Glide 1\nend\n",
         {"t.song:6: instrument slot 3 is declared twice (first on line 4)"}},
        {kHeader + "instrument 32 \"a\"\n  Glide 1\nend\n", {"t.song:4: instrument slot 32 is out of range 0..31"}},
        {kHeader + "instrument 1 kick\n  Glide 1\nend\n", {"t.song:4: the instrument name must be in double quotes"}},
        {kHeader + "instrument 1 \"k\" presence 0\nend\n",
         {"t.song:4: presence 0 would leave the slot empty; use 1..255"}},
        {kHeader + "instrument 1 \"k\"\n  Glide 1\n", {"t.song:4: instrument 1 has no 'end'"}},
        {kHeader + pattern2 + "  00  ...  ...\n  02  ...  ...\nend\n", {"t.song:6: row 1 expected, found 2"}},
        {kHeader + pattern2 + "  00  ...  ...\n  01  ...  ...\n  02  ...  ...\n  03  ...  ...\nend\n",
         {"t.song:8: row 3 is beyond the last row of pattern 12 (3 rows)"}},
        {kHeader + pattern2 + "  00  ...  ...\nend\n",
         {"t.song:6: row 1 expected, found 'end' (pattern 12 has 3 rows)"}},
        {kHeader + pattern2 + "  00  ...  ...\n  01  ...  ...\n  02  ...  ...\n",
         {"t.song:4: pattern 12 has no 'end'"}},
        {kHeader + pattern2 + "  00  ...  ...\n  01  ...\n  02  ...  ...\nend\n",
         {"t.song:6: row 1 has 1 cell, pattern 12 has 2 channels"}},
        {kHeader + "pattern 1 rows 1 channels 0\n  00  ...\nend\n",
         {"t.song:5: row 0 has 1 cell, pattern 1 has 0 channels"}},
        {kHeader + "pattern 1 rows 1 channels 1\n  00  H-4 03\nend\n", {"t.song:5: note 'H-4' is not a note name"}},
        {kHeader + "pattern 1 rows 1 channels 1\n  00  G-9 03\nend\n",
         {"t.song:5: note 'G-9' is above F#9, the highest note (a higher byte would read as a note-off)"}},
        {kHeader + "pattern 1 rows 1 channels 2\n  00  C-4   ...\nend\n",
         {"t.song:5: note 'C-4' needs an instrument slot after it, found '...'"}},
        {kHeader + "pattern 1 rows 1 channels 1\n  00  C-4\nend\n",
         {"t.song:5: note 'C-4' needs an instrument slot after it"}},
        {kHeader + "pattern 1 rows 1 channels 1\n  00  C-4 32\nend\n",
         {"t.song:5: instrument slot 32 is out of range 0..31"}},
        {kHeader + "pattern 1 rows 1 channels 1\n  00  [1 2 3 4]\nend\n",
         {"t.song:5: raw cell '[1 2 3 4]' needs five decimal bytes 0..255 (note instrument velocity value "
          "controller)"}},
        {kHeader + "pattern 1 rows 1 channels 1\n  00  [1 2 3 4 256]\nend\n",
         {"t.song:5: raw cell '[1 2 3 4 256]' needs five decimal bytes 0..255 (note instrument velocity value "
          "controller)"}},
        {kHeader + "pattern 1 rows 1 channels 1\n  00  [1 2 3 4 5\nend\n",
         {"t.song:5: raw cell '[1 2 3 4 5' is not closed with ']'"}},
        {kHeader + "pattern 1 rows 256 channels 1\n  00  ...\nend\n", {"t.song:4: rows 256 is out of range 0..255"}},
        {kHeader + "pattern 70000 rows 1 channels 1\n  00  ...\nend\n",
         {"t.song:4: pattern id 70000 is out of range 0..65535"}},
        {kHeader + "pattern 1 rows 1\n  00  ...\nend\n",
         {"t.song:4: expected 'pattern ID rows ROWS channels CHANNELS'"}},
        {kHeader + "pattern 1 rows 0 channels 0\nend\nplaylist\n   0   1   2\nend\n",
         {"t.song:7: playlist names pattern 2, which is not defined"}},
        {kHeader + "pattern 1 rows 0 channels 0\nend\nplaylist\nentry 0 0 256\nend\n",
         {"t.song:7: pattern id 256 is out of range 0..255 (an entry holds one byte)"}},
        {kHeader + "pattern 1 rows 0 channels 0\nend\nplaylist\nentry 0 256 1\nend\n",
         {"t.song:7: track 256 is out of range 0..255"}},
        {kHeader + "pattern 1 rows 0 channels 0\nend\nplaylist\n 65536 1\nend\n",
         {"t.song:7: start row 65536 is out of range 0..65535"}},
        {kHeader + "playlist\n  0  1\n",
         {"t.song:4: playlist has no 'end'", "t.song:5: playlist names pattern 1, which is not defined"}},
        {kHeader + "playlist\nend\nplaylist\nend\n", {"t.song:6: playlist is given twice (first on line 4)"}},
        {"song \"s\"\nid 1\n", {"t.song: tempo missing (a line 'tempo NUMBER')"}},
        {"song \"s\"\ntempo 1\n", {"t.song: id missing (a line 'id NUMBER')"}},
        {"id 1\ntempo 1\n", {"t.song: song name missing (a line 'song \"NAME\"')"}},
        {kHeader + "tempo 120\n", {"t.song:4: tempo is given twice (first on line 3)"}},
        {"song \"s\"\nid 00000000000000000001\ntempo 99999999999999999999999\n",
         {"t.song:3: tempo 99999999999999999999999 is out of range 0..65535",
          "t.song: tempo missing (a line 'tempo NUMBER')"}},
        {"song \"s\"\nid 1\ntempo 65536\n",
         {"t.song:3: tempo 65536 is out of range 0..65535", "t.song: tempo missing (a line 'tempo NUMBER')"}},
        {"song \"s\"\nid 4294967296\ntempo 1\n",
         {"t.song:2: id 4294967296 is out of range 0..4294967295", "t.song: id missing (a line 'id NUMBER')"}},
        {kHeader + "song s\n", {"t.song:4: the song name must be in double quotes"}},
        {"song \"s\nid 1\ntempo 1\n",
         {"t.song:1: string is not closed with '\"'", "t.song: song name missing (a line 'song \"NAME\"')"}},
        {"song \"\\q\"\nid 1\ntempo 1\n",
         {"t.song:1: unknown escape '\\q' in a string (use \\\", \\\\ or \\xNN with two hex digits)",
          "t.song: song name missing (a line 'song \"NAME\"')"}},
        {"song \"\\x4\"\nid 1\ntempo 1\n",
         {"t.song:1: unknown escape '\\x' in a string (use \\\", \\\\ or \\xNN with two hex digits)",
          "t.song: song name missing (a line 'song \"NAME\"')"}},
        {kHeader + "temp 1\n",
         {"t.song:4: unknown keyword 'temp' (expected song, id, tempo, title, artist, group, timed, instrument, pattern, playlist or trailer)"}},
        {kHeader + "end\n", {"t.song:4: 'end' without an open instrument, pattern or playlist"}},
        {kHeader + "trailer 0 256\n", {"t.song:4: trailer byte 256 is out of range 0..255"}},
        // A block left open is reported once where it began, and the next block is read normally.
        {kHeader + "instrument 0 \"k\"\n  Glide 1\npattern 1 rows 1 channels 1\n  00  H-4 00\nend\n",
         {"t.song:4: instrument 0 has no 'end'", "t.song:7: note 'H-4' is not a note name"}},
    };
    // Each case must give exactly this list, in this order. For G-9: F#9 is note 126 and is stored
    // as 127, while G-9 would be stored as 128, the note-off byte.
    for (const Case& c : cases) {
        EXPECT_EQ(errorsOf(c.source), c.errors) << c.source;
    }
}

// What the box cannot show is refused when compiling, not found on a party's screen.
TEST(SongSourceErrors, HeaderNamesTheBoxCannotShow)
{
    struct Case {
        std::string lines;
        std::string error;
    };
    const std::string fine = "title \"T\"\nartist \"A\"\ngroup \"G\"\n";
    // Title, artist and group must be quoted, printable ASCII, 1 to 40 bytes, with no space at
    // either end, and given all three together. An over-long value is quoted in the error cut to
    // 40 bytes plus '...'. timed must be at least 1.
    const std::vector<Case> cases = {
        {"title \"T\\xE9\"\nartist \"A\"\ngroup \"G\"\n",
         "t.song:4: the title \"T\\xE9\" holds a character the box cannot show (only printable ASCII)"},
        {"title \"T\"\nartist \"A\\x09B\"\ngroup \"G\"\n",
         "t.song:5: the artist \"A\\x09B\" holds a character the box cannot show (only printable ASCII)"},
        {"title \"T\"\nartist \"A\"\ngroup \"" + std::string(41, 'g') + "\"\n",
         "t.song:6: the group \"" + std::string(40, 'g') + "...\" is 41 bytes long; the box shows at most 40"},
        {"title \"\"\nartist \"A\"\ngroup \"G\"\n", "t.song:4: the title \"\" is empty"},
        {"title \" T\"\nartist \"A\"\ngroup \"G\"\n", "t.song:4: the title \" T\" starts or ends with a space"},
        {"title T\nartist \"A\"\ngroup \"G\"\n", "t.song:4: the title must be in double quotes"},
        {"title \"T\"\ngroup \"G\"\n",
         "t.song:4: the song header needs title, artist and group together (the caption is \"[GROUP] ARTIST - "
         "TITLE\")"},
        {fine + "title \"U\"\n", "t.song:7: title is given twice (first on line 4)"},
        {fine + "timed 0\n", "t.song:7: timed must be at least 1 millisecond"},
    };
    for (const Case& c : cases) {
        const std::string source = kHeader + c.lines + "playlist\nend\n";
        // Each bad header produces exactly one error and no follow-up error.
        EXPECT_EQ(errorsOf(source), std::vector<std::string>{c.error}) << source;
    }
    // The longest name the box takes.
    compile(kHeader + "title \"" + std::string(40, 't') + "\"\nartist \"A\"\ngroup \"G\"\nplaylist\nend\n");
}

TEST(SongStreamDecode, ShortStreamsNameWhereTheyEnd)
{
    Bytes full;
    // Slot 0 is the only present slot, and its parameter n holds the value n. Then come one
    // pattern with id 5 (2 rows, 1 channel) and one entry (row 0, track 0, pattern 5). That is 195
    // bytes, with no trailer.
    full.u8(1);
    for (int k = 1; k < 32; ++k) full.u8(0);
    for (int n = 0; n < 129; ++n) full.u8(n);
    full.u32(1).u16(155).text("name").u16(1).u8(2).u8(1).u16(5).cell(0, 255, 255, 0, 0).cell(0, 255, 255, 0, 0);
    full.u16(1).u16(0).u8(0).u8(5);
    // Offsets: presence 0..31, parameters 32..160, header 161..168, name 169..172, pattern count 173..174,
    // pattern 175..188, entry count 189..190, entry 191..194.
    struct Case {
        size_t length;
        std::string message;
    };
    const Case cases[] = {
        {0, "t.bin: the stream ends after 0 bytes, inside the 32 presence bytes"},
        {31, "t.bin: the stream ends after 31 bytes, inside the 32 presence bytes"},
        {160, "t.bin: the stream ends after 160 bytes, inside the instrument parameters"},
        {166, "t.bin: the stream ends after 166 bytes, inside the song id, tempo and name length"},
        {171, "t.bin: the stream ends after 171 bytes, inside the song name"},
        {174, "t.bin: the stream ends after 174 bytes, inside the pattern count"},
        {178, "t.bin: the stream ends after 178 bytes, inside pattern record 0 of 1"},
        {188, "t.bin: the stream ends after 188 bytes, inside pattern record 0 of 1"},
        {190, "t.bin: the stream ends after 190 bytes, inside the playlist entry count"},
        {194, "t.bin: the stream ends after 194 bytes, inside the 1 playlist entries"},
    };
    for (const Case& c : cases) {
        // Each length cuts inside a different field. The message gives the byte count and names
        // the field; for example, 178 falls inside pattern record 0 at bytes 175 to 188.
        std::vector<uint8_t> shortStream(full.v.begin(), full.v.begin() + static_cast<long>(c.length));
        SongData song;
        std::string error;
        EXPECT_FALSE(songtool::decodeStream(shortStream, "t.bin", song, error)) << c.length;
        EXPECT_EQ(error, c.message);
    }
    // Exactly to the end of the playlist loads, with no trailing byte.
    std::vector<uint8_t> exact(full.v.begin(), full.v.begin() + 195);
    SongData song;
    std::string error;
    ASSERT_TRUE(songtool::decodeStream(exact, "t.bin", song, error)) << error;
    EXPECT_TRUE(song.trailer.empty());
    // Parameter n was set to n, so parameters[128] holding 128 shows that the last index landed in
    // place.
    EXPECT_EQ(song.slots[0].parameters[128], 128);
    // With an empty decoded trailer, nothing is written after the playlist. A source with no
    // trailer line gets a single 0 byte instead.
    EXPECT_EQ(songtool::encodeStream(song), exact);
}

} // namespace
