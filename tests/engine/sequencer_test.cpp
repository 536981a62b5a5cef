// Row sequencing on small hand-built songs, observed through recorded note calls.
#include "engine/sequencer.h"

#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace {
// One recorded note call; note-offs log velocity 0, and the defaulted == compares every field.
struct Call {
    uint32_t slot;
    bool on;
    int32_t note;
    int32_t velocity;
    bool operator==(const Call&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Call& c)
{
    return out << "slot " << c.slot << (c.on ? " on " : " off ") << c.note << " v" << c.velocity;
}

// Every target appends to the same log, so it keeps the order of calls across slots.
struct FakeTarget {
    uint32_t slot;
    std::vector<Call>* log;
    void noteOn(int32_t note, int32_t velocity) { log->push_back({slot, true, note, velocity}); }
    void noteOff(int32_t note) { log->push_back({slot, false, note, 0}); }
};

// The tests show the played note is one below the byte, 61 plays 60, and a velocity of -1, byte
// 255, plays as 128.
constexpr PatternEvent on(uint8_t noteByte, int8_t slot, int8_t velocity = -1)
{
    return PatternEvent{noteByte, slot, velocity, 0, 0, 0};
}
// A note-off naming no instrument: it cuts the note the channel's memory holds, if that note's
// slot has a target.
constexpr PatternEvent kOff{kNoteOff, -1, -1, 0, 0, 0};

// Only slots named at construction get a target; the rest stay null, as empty slots. memory,
// indexed track × kMaxChannels + channel, persists across rows, so a note remembered in one row
// can be cut in a later one.
struct Rig {
    Song* song = createSong();
    std::vector<Call> log;
    FakeTarget targets[kInstrumentSlots];
    FakeTarget* slots[kInstrumentSlots] = {};
    PatternEvent memory[kMaxTracks * kMaxChannels] = {};

    explicit Rig(std::initializer_list<uint32_t> present)
    {
        for (uint32_t s = 0; s < kInstrumentSlots; ++s)
            targets[s] = FakeTarget{s, &log};
        for (uint32_t s : present)
            slots[s] = &targets[s];
    }
    // The song came from createSong, so it is destroyed and then released with heapFree.
    ~Rig()
    {
        song->destroy();
        heapFree(song);
    }
    Pattern* pattern(uint32_t rows, uint32_t channels, std::initializer_list<std::initializer_list<PatternEvent>> cells = {})
    {
        Pattern* p = song->addPattern(rows, channels, static_cast<int32_t>(song->patterns.count));
        uint32_t c = 0;
        // cells lists channels, each a column of rows from row 0: {{kOff, on(61, 3)}} fills rows 0
        // and 1 of channel 0; unlisted cells keep what addPattern gave them.
        for (auto& column : cells) {
            uint32_t r = 0;
            for (const PatternEvent& e : column)
                p->events(c)[r++] = e;
            ++c;
        }
        return p;
    }
    std::vector<Call> play(uint32_t row)
    {
        log.clear();
        sequenceSongRow(*song, row, slots, memory);
        return log;
    }
    PatternEvent& remembered(uint32_t track, uint32_t channel) { return memory[track * kMaxChannels + channel]; }
};

bool same(const PatternEvent& a, const PatternEvent& b)
{
    return std::memcmp(&a, &b, sizeof(PatternEvent)) == 0;
}
}

TEST(Sequencer, NoteOnCutsTheRememberedNoteFirst)
{
    Rig rig({3});
    Pattern* p = rig.pattern(1, 1, {{on(61, 3)}});
    rig.song->addPlaylistEntry(p, 0, 2);
    rig.remembered(2, 0) = on(58, 3);
    // Track 2's memory holds byte 58, so note 57 is cut before 60 starts, and the new cell then
    // becomes the memory.
    EXPECT_EQ(rig.play(0), (std::vector<Call>{{3, false, 57, 0}, {3, true, 60, 128}}));
    EXPECT_TRUE(same(rig.remembered(2, 0), on(61, 3)));
}

TEST(Sequencer, NoteOffCellsCutOnceAndClearTheMemory)
{
    Rig rig({4});
    Pattern* p = rig.pattern(4, 1, {{on(41, 4, 90), kOff, kOff, {kNoteOff, 4, -1, 0, 0, 0}}});
    rig.song->addPlaylistEntry(p, 0, 0);
    EXPECT_EQ(rig.play(0), (std::vector<Call>{{4, true, 40, 90}}));
    // Row 1's kOff cuts note 40 from memory; rows 2 and 3 then find the memory cleared and make no
    // call.
    EXPECT_EQ(rig.play(1), (std::vector<Call>{{4, false, 40, 0}}));
    EXPECT_TRUE(same(rig.remembered(0, 0), kClearedNoteMemory));
    EXPECT_TRUE(rig.play(2).empty());
    // A note-off naming a present instrument only cuts, and there is nothing left to cut.
    EXPECT_TRUE(rig.play(3).empty());
}

TEST(Sequencer, CellsThatStartNothing)
{
    struct Case {
        const char* what;
        PatternEvent cell;
    };
    const Case cases[] = {
        {"empty cell", kEmptyEvent},
        {"empty slot", on(70, 5)},
        {"note-off naming an empty slot", {kNoteOff, 5, -1, 0, 0, 0}},
        {"note without instrument", on(70, -1)},
        {"slot beyond the 32", on(70, 40)},
        {"note-off naming a slot beyond the 32", {kNoteOff, 100, -1, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        Rig rig({3});
        Pattern* p = rig.pattern(1, 1, {{c.cell}});
        rig.song->addPlaylistEntry(p, 0, 0);
        rig.remembered(0, 0) = on(50, 3);
        // Each cell would start or cut a note in another form, yet must make no call.
        EXPECT_TRUE(rig.play(0).empty()) << c.what;
        // The remembered note goes on sounding.
        EXPECT_TRUE(same(rig.remembered(0, 0), on(50, 3))) << c.what;
    }
}

TEST(Sequencer, VelocityBytesAbove127PlayAs128)
{
    struct Case {
        uint8_t byte;
        int32_t played;
    };
    // Velocity bytes are stored as int8, so 200 arrives as -56 and 255 as -1; bytes from 128 up
    // play as 128, lower ones unchanged.
    const Case cases[] = {{0, 0}, {1, 1}, {100, 100}, {127, 127}, {128, 128}, {200, 128}, {255, 128}};
    for (const Case& c : cases) {
        Rig rig({0});
        Pattern* p = rig.pattern(1, 1, {{on(61, 0, static_cast<int8_t>(c.byte))}});
        rig.song->addPlaylistEntry(p, 0, 0);
        EXPECT_EQ(rig.play(0), (std::vector<Call>{{0, true, 60, c.played}})) << int(c.byte);
    }
}

TEST(Sequencer, ValueAndControllerBytesChangeNoCall)
{
    Rig plain({3});
    Rig marked({3});
    plain.song->addPlaylistEntry(plain.pattern(1, 1, {{on(61, 3)}}), 0, 0);
    marked.song->addPlaylistEntry(marked.pattern(1, 1, {{PatternEvent{61, 3, -1, 0, 64, 2}}}), 0, 0);
    EXPECT_EQ(plain.play(0), marked.play(0));
}

TEST(Sequencer, CutOfANoteWhoseInstrumentIsGoneKeepsTheMemoryUntilTheNewNote)
{
    Rig rig({3});
    rig.song->addPlaylistEntry(rig.pattern(2, 1, {{kOff, on(61, 3)}}), 0, 0);
    // Slot 7 has no target: row 0's kOff makes no call and keeps the memory, and row 1 starts its
    // note with no cut.
    rig.remembered(0, 0) = on(50, 7);
    EXPECT_TRUE(rig.play(0).empty());
    EXPECT_TRUE(same(rig.remembered(0, 0), on(50, 7)));
    EXPECT_EQ(rig.play(1), (std::vector<Call>{{3, true, 60, 128}}));
    EXPECT_TRUE(same(rig.remembered(0, 0), on(61, 3)));
}

TEST(Sequencer, TracksWithoutAnEntryAreSkippedAndTheirNotesRingOn)
{
    Rig rig({1, 2});
    Pattern* shortOne = rig.pattern(4, 1, {{on(30, 1)}});
    Pattern* longOne = rig.pattern(8, 1);
    longOne->events(0)[5] = on(31, 2);
    rig.song->addPlaylistEntry(shortOne, 0, 0);
    // The short pattern spans rows 0 to 3 on track 0, the long one rows 0 to 7 on track 3.
    rig.song->addPlaylistEntry(longOne, 0, 3);
    EXPECT_EQ(rig.play(0), (std::vector<Call>{{1, true, 29, 128}}));
    EXPECT_EQ(rig.play(5), (std::vector<Call>{{2, true, 30, 128}}));
    // At row 5 track 0 has no entry, so its remembered note was neither cut nor cleared.
    EXPECT_TRUE(same(rig.remembered(0, 0), on(30, 1)));
}

TEST(Sequencer, OnePatternOnTwoTracksPlaysOnBothWithSeparateMemories)
{
    Rig rig({6});
    Pattern* p = rig.pattern(3, 2, {{on(61, 6), kOff}, {kEmptyEvent, kEmptyEvent, on(62, 6)}});
    rig.song->addPlaylistEntry(p, 0, 0);
    rig.song->addPlaylistEntry(p, 1, 1);
    // Tracks in ascending order; channels ascending within a track.
    EXPECT_EQ(rig.play(0), (std::vector<Call>{{6, true, 60, 128}}));
    // Track 0's kOff cuts its own note before track 1's row 0 starts the same note on the same
    // slot.
    EXPECT_EQ(rig.play(1), (std::vector<Call>{{6, false, 60, 0}, {6, true, 60, 128}}));
    EXPECT_TRUE(same(rig.remembered(0, 0), kClearedNoteMemory));
    EXPECT_TRUE(same(rig.remembered(1, 0), on(61, 6)));
    // Track 0's channel 1 starts 61, then track 1's kOff cuts the note its own memory holds.
    EXPECT_EQ(rig.play(2), (std::vector<Call>{{6, true, 61, 128}, {6, false, 60, 0}}));
    EXPECT_TRUE(same(rig.remembered(0, 1), on(62, 6)));
}

TEST(Sequencer, TracksAndChannelsBeyondTheNoteMemoryAreIgnored)
{
    Rig rig({0});
    Pattern* wide = rig.pattern(1, 40);
    for (uint32_t c = 0; c < 40; ++c)
        wide->events(c)[0] = on(static_cast<uint8_t>(c + 1), 0);
    // Tracks 16 and 255 lie beyond the memory and give no calls; on track 15 only the first
    // kMaxChannels channels play.
    rig.song->addPlaylistEntry(wide, 0, 15);
    rig.song->addPlaylistEntry(wide, 0, 16);
    rig.song->addPlaylistEntry(wide, 0, 255);
    std::vector<Call> calls = rig.play(0);
    ASSERT_EQ(calls.size(), kMaxChannels);
    for (uint32_t c = 0; c < kMaxChannels; ++c)
        EXPECT_EQ(calls[c], (Call{0, true, static_cast<int32_t>(c), 128}));
    EXPECT_TRUE(same(rig.remembered(15, 31), on(32, 0)));
}
