// The song the programs carry: its stream facts, read byte by byte, and what the loader makes of it.
#include "song/embedded_song.h"

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

#include "engine/offline_render.h"
#include "platform/platform.h"
#include "song/song.h"
#include "tests/support/song_render.h"

namespace {

constexpr uint32_t kSlotsPresent = 19;
constexpr uint32_t kTracks = 8;

// A bounds-checked reader over the embedded bytes, independent of the library's stream reader.
struct Cursor {
    uint32_t at = 0;
    bool overrun = false;

    uint32_t u8()
    {
        if (at >= kEmbeddedSongSize) {
            overrun = true;
            return 0;
        }
        return kEmbeddedSong[at++];
    }
    uint32_t u16()
    {
        const uint32_t lo = u8();
        return lo | (u8() << 8);
    }
    uint32_t u32()
    {
        const uint32_t lo = u16();
        return lo | (u16() << 16);
    }
};

struct Cell {
    uint8_t note, instrument, velocity, value, controller;
};

struct ParsedPattern {
    uint32_t rows, channels, id;
    std::vector<Cell> cells; // channel-major, as stored
};

struct ParsedEntry {
    uint32_t startRow, track, pattern;
};

struct ParsedSong {
    uint32_t presence[32];
    uint32_t id, tempo;
    std::string name;
    std::vector<ParsedPattern> patterns;
    std::vector<ParsedEntry> entries;
    uint32_t endOfSongSection;
    bool overrun;
};

ParsedSong parseEmbedded()
{
    ParsedSong s{};
    Cursor c;
    uint32_t present = 0;
    for (uint32_t k = 0; k < 32; ++k) {
        s.presence[k] = c.u8();
        present += s.presence[k] != 0 ? 1 : 0;
    }
    c.at += 129 * present;
    s.id = c.u32();
    s.tempo = c.u16();
    const uint32_t nameLength = c.u16();
    for (uint32_t i = 0; i < nameLength; ++i)
        s.name.push_back(static_cast<char>(c.u8()));
    const uint32_t patternCount = c.u16();
    for (uint32_t p = 0; p < patternCount && !c.overrun; ++p) {
        ParsedPattern pattern;
        pattern.rows = c.u8();
        pattern.channels = c.u8();
        pattern.id = c.u16();
        for (uint32_t i = 0; i < pattern.rows * pattern.channels; ++i) {
            Cell cell;
            cell.note = static_cast<uint8_t>(c.u8());
            cell.instrument = static_cast<uint8_t>(c.u8());
            cell.velocity = static_cast<uint8_t>(c.u8());
            cell.value = static_cast<uint8_t>(c.u8());
            cell.controller = static_cast<uint8_t>(c.u8());
            pattern.cells.push_back(cell);
        }
        s.patterns.push_back(pattern);
    }
    const uint32_t entryCount = c.u16();
    for (uint32_t e = 0; e < entryCount && !c.overrun; ++e) {
        ParsedEntry entry;
        entry.startRow = c.u16();
        entry.track = c.u8();
        entry.pattern = c.u8();
        s.entries.push_back(entry);
    }
    s.endOfSongSection = c.at;
    s.overrun = c.overrun;
    return s;
}

class EmbeddedSong : public ::testing::Test {
protected:
    static void SetUpTestSuite() { song = new ParsedSong(parseEmbedded()); }
    static void TearDownTestSuite()
    {
        delete song;
        song = nullptr;
    }
    static ParsedSong* song;
};
ParsedSong* EmbeddedSong::song = nullptr;

TEST_F(EmbeddedSong, StreamSizeHeaderAndTrailingByte)
{
    EXPECT_EQ(kEmbeddedSongSize, 42364u);
    ASSERT_FALSE(song->overrun);
    for (uint32_t k = 0; k < 32; ++k)
        EXPECT_EQ(song->presence[k], k < kSlotsPresent ? 1u : 0u) << "slot " << k;
    EXPECT_EQ(song->id, 1u);
    EXPECT_EQ(song->tempo, 155u);
    EXPECT_EQ(song->name, "New song");
    // The instrument section is 32 + 129 x 19 = 2483 bytes; the song section leaves exactly one byte, a 0.
    EXPECT_EQ(song->endOfSongSection, kEmbeddedSongSize - 1);
    EXPECT_EQ(kEmbeddedSong[kEmbeddedSongSize - 1], 0);
}

TEST_F(EmbeddedSong, PatternsByChannelCountAndId)
{
    ASSERT_EQ(song->patterns.size(), 69u);
    uint32_t byChannels[4] = {0, 0, 0, 0};
    std::set<uint32_t> ids;
    for (const ParsedPattern& p : song->patterns) {
        EXPECT_EQ(p.rows, 64u) << "pattern " << p.id;
        ASSERT_LE(p.channels, 3u) << "pattern " << p.id;
        ++byChannels[p.channels];
        EXPECT_LE(p.id, 190u);
        EXPECT_TRUE(ids.insert(p.id).second) << "pattern id " << p.id << " appears twice";
    }
    EXPECT_EQ(byChannels[0], 1u);
    EXPECT_EQ(byChannels[1], 29u);
    EXPECT_EQ(byChannels[2], 26u);
    EXPECT_EQ(byChannels[3], 13u);
}

TEST_F(EmbeddedSong, CellsAreNoteOnsNoteOffsOrEmpty)
{
    uint32_t noteOns = 0, noteOffs = 0, empty = 0, other = 0;
    uint32_t lowestNote = 255, highestNote = 0;
    std::set<uint32_t> slots;
    for (const ParsedPattern& p : song->patterns) {
        for (const Cell& c : p.cells) {
            EXPECT_EQ(c.velocity, 255) << "pattern " << p.id;
            EXPECT_EQ(c.value, 0) << "pattern " << p.id;
            EXPECT_EQ(c.controller, 0) << "pattern " << p.id;
            if (c.note == 0 && c.instrument == 255) {
                ++empty;
            } else if (c.note == 128 && c.instrument == 255) {
                ++noteOffs;
            } else if (c.note >= 1 && c.note < 128 && c.instrument < kSlotsPresent) {
                ++noteOns;
                lowestNote = std::min<uint32_t>(lowestNote, c.note);
                highestNote = std::max<uint32_t>(highestNote, c.note);
                slots.insert(c.instrument);
            } else {
                ++other;
            }
        }
    }
    EXPECT_EQ(noteOns, 1212u);
    EXPECT_EQ(noteOffs, 117u);
    EXPECT_EQ(other, 0u);
    EXPECT_EQ(noteOns + noteOffs + empty, 120u * 64u);
    // Note bytes are the note number plus one: notes 40 (E2) to 79 (G5).
    EXPECT_EQ(lowestNote, 41u);
    EXPECT_EQ(highestNote, 80u);
    EXPECT_EQ(slots.size(), kSlotsPresent) << "every present instrument plays";
}

TEST_F(EmbeddedSong, PlaylistTracksAndStartRows)
{
    ASSERT_EQ(song->entries.size(), 296u);
    std::vector<uint32_t> expectedRows;
    for (uint32_t row = 0; row <= 2176; row += 64)
        expectedRows.push_back(row);
    expectedRows.push_back(2208);
    expectedRows.push_back(2240);
    ASSERT_EQ(expectedRows.size(), 37u);

    std::vector<std::vector<uint32_t>> rowsByTrack(kTracks);
    std::set<uint32_t> ids;
    for (const ParsedPattern& p : song->patterns)
        ids.insert(p.id);
    uint32_t previousRow = 0;
    for (const ParsedEntry& e : song->entries) {
        ASSERT_LT(e.track, kTracks);
        EXPECT_GE(e.startRow, previousRow) << "entries are stored in order of start row";
        previousRow = e.startRow;
        rowsByTrack[e.track].push_back(e.startRow);
        EXPECT_EQ(ids.count(e.pattern), 1u) << "entry at row " << e.startRow << " names missing pattern " << e.pattern;
    }
    for (uint32_t t = 0; t < kTracks; ++t)
        EXPECT_EQ(rowsByTrack[t], expectedRows) << "track " << t;
}

// The loader and the song model agree with the raw facts: 8 tracks and 2304 rows, 222.97 s at 155 BPM.
TEST(EmbeddedSongModel, LoadsToItsFullLength)
{
    // Loading builds the pad tables, whose shared random phases are seeded from the tick.
    pinTickCount(1);
    OfflineRender job;
    const LoadResult loaded = job.load(kEmbeddedSong, kEmbeddedSongSize);
    ASSERT_TRUE(loaded.ok);
    for (uint32_t k = 0; k < 32; ++k)
        EXPECT_EQ(job.synth.instruments[k] != nullptr, k < kSlotsPresent) << "slot " << k;
    EXPECT_EQ(job.song->trackCount(), kTracks);
    EXPECT_EQ(job.song->lengthInRows(), 2304u);
    EXPECT_EQ(job.stream.remaining(), 1u);
    const double seconds = job.song->lengthInRows() * 15.0 / job.song->tempo;
    EXPECT_NEAR(seconds, 222.97, 0.005);

    // The last 64 rows come from the second halves of the two overlapping entries of each track.
    for (uint32_t t = 0; t < kTracks; ++t) {
        const PlaylistEntry* late = job.song->findEntry(t, 2240);
        const PlaylistEntry* last = job.song->findEntry(t, 2303);
        ASSERT_NE(late, nullptr);
        ASSERT_NE(last, nullptr);
        EXPECT_EQ(late->startRow, 2208u) << "track " << t;
        EXPECT_EQ(last->startRow, 2240u) << "track " << t;
        EXPECT_EQ(job.song->findEntry(t, 2239)->startRow, 2176u) << "track " << t;
    }
    job.close();
    unpinTickCount();
}

// The whole song once through with every clock-seeded value pinned to tick 1: the exact sound of the
// song, instruments and synthesis together. `build/songrender --tick 1 --out song.wav` renders the same
// PCM. When the song source or the synthesis is changed on purpose, listen to that render, then replace
// the expected value with the one this test reports.
constexpr uint64_t kExpectedHash = 0xdcbddc65de93fadaull;

TEST(EmbeddedSongRender, GoldenChecksumOfTheWholeSong)
{
    const RenderedSong song = renderSong(kEmbeddedSong, kEmbeddedSongSize, RenderRequest{1});
    ASSERT_TRUE(song.loaded);
    // 2304 rows x 15 / 155 s at 44100 Hz, rounded up to whole 384-frame blocks.
    EXPECT_EQ(song.pcm.size(), uint64_t(25607) * kBlockFrames * 2);
    EXPECT_EQ(song.hash(), kExpectedHash) << std::hex << "whole-song render hash 0x" << song.hash();
}

// The instruments of each block rendered on several threads and mixed in slot order: the same PCM
// for any number of threads, fewer or more than the machine has.
class EmbeddedSongOnThreads : public ::testing::TestWithParam<uint32_t> {};

TEST_P(EmbeddedSongOnThreads, GoldenChecksumOfTheWholeSong)
{
    RenderRequest request;
    request.threads = GetParam();
    const RenderedSong song = renderSong(kEmbeddedSong, kEmbeddedSongSize, request);
    ASSERT_TRUE(song.loaded);
    EXPECT_EQ(song.hash(), kExpectedHash) << std::hex << "whole-song render hash 0x" << song.hash();
}

INSTANTIATE_TEST_SUITE_P(Threads, EmbeddedSongOnThreads, ::testing::Values(2u, 3u, 8u));

} // namespace
