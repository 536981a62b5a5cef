// Song model: track count, length, entry lookup and the row under a time.
#include "song/song.h"

#include <cstdint>
#include <gtest/gtest.h>

#include "platform/platform.h"
#include "tests/support/heap_failure.h"

namespace {
struct SongFixture {
    Song* song = createSong();
    ~SongFixture()
    {
        song->destroy();
        heapFree(song);
    }
};
}

TEST(Song, EmptySong)
{
    SongFixture f;
    EXPECT_EQ(f.song->tempo, 125u);
    EXPECT_EQ(f.song->trackCount(), 1u);
    EXPECT_EQ(f.song->lengthInRows(), 0u);
    EXPECT_EQ(f.song->findEntry(0, 0), nullptr);
}

TEST(Song, EachSongTakesTheNextId)
{
    SongFixture a;
    SongFixture b;
    EXPECT_EQ(b.song->id, a.song->id + 1);
}

TEST(Song, NewPatternHoldsOnlyEmptyEvents)
{
    SongFixture f;
    Pattern* p = f.song->addPattern(64, 3, 7);
    ASSERT_EQ(p->channelCount(), 3u);
    EXPECT_EQ(p->rows, 64u);
    EXPECT_EQ(p->id, 7);
    uint32_t empty = 0;
    for (uint32_t c = 0; c < 3; ++c)
        for (uint32_t r = 0; r < 64; ++r) {
            const PatternEvent& e = p->events(c)[r];
            empty += e.note == 0 && e.instrument == -1 && e.velocity == -1 && e.pad == 0 && e.value == 0 && e.controller == 0;
        }
    EXPECT_EQ(empty, 192u);
}

TEST(Song, TrackCountAndLengthFollowTheLargestEntry)
{
    SongFixture f;
    Pattern* p16 = f.song->addPattern(16, 1, 1);
    Pattern* p64 = f.song->addPattern(64, 1, 2);
    f.song->addPlaylistEntry(p64, 0, 0);
    f.song->addPlaylistEntry(p16, 100, 5);
    EXPECT_EQ(f.song->trackCount(), 6u);
    EXPECT_EQ(f.song->lengthInRows(), 116u);
}

TEST(Song, EntryWithoutPatternIsRefused)
{
    SongFixture f;
    EXPECT_EQ(f.song->addPlaylistEntry(nullptr, 0, 3), nullptr);
    EXPECT_EQ(f.song->playlist.count, 0u);
    EXPECT_EQ(f.song->trackCount(), 1u);
}

TEST(Song, FindEntryTakesTheFirstCoveringEntryAndEndIsExclusive)
{
    SongFixture f;
    Pattern* a = f.song->addPattern(64, 1, 1);
    Pattern* b = f.song->addPattern(64, 1, 2);
    const PlaylistEntry* late = f.song->addPlaylistEntry(a, 32, 0);
    const PlaylistEntry* early = f.song->addPlaylistEntry(b, 0, 0);
    const PlaylistEntry* other = f.song->addPlaylistEntry(b, 0, 1);
    struct Case {
        uint32_t track, row;
        const PlaylistEntry* expected;
    };
    const Case cases[] = {
        {0, 0, early},   {0, 31, early}, {0, 32, late}, // the earlier in the playlist wins
        {0, 63, late},   {0, 95, late},  {0, 96, nullptr},
        {1, 63, other},  {1, 64, nullptr},              // start + rows is outside
        {2, 0, nullptr},
    };
    for (const Case& c : cases)
        EXPECT_EQ(f.song->findEntry(c.track, c.row), c.expected) << c.track << "/" << c.row;
}

TEST(Song, RowsFromSecondsRoundsToTheNearestRow)
{
    struct Case {
        uint32_t tempo;
        float seconds;
        uint32_t row;
    };
    const Case cases[] = {
        {125, 0.0f, 0},
        {125, 0.059f, 0},
        {125, 0.061f, 1},
        {125, 0.12f, 1},
        {125, 2304.0f / 44100.0f, 0}, // the block before row 1 is sequenced
        {125, 2688.0f / 44100.0f, 1},
        {155, 222.96774f, 2304},
        {0, 10.0f, 0},
    };
    for (const Case& c : cases) {
        SongFixture f;
        f.song->tempo = c.tempo;
        EXPECT_EQ(f.song->rowsFromSeconds(c.seconds), c.row) << c.tempo << " " << c.seconds;
    }
}

TEST(Song, RowsFromSecondsTiesGoToTheEvenRow)
{
    // At tempo 15 a row lasts one second. The float form of 1/60 is a shade large, so some
    // halves round to a float just above the half and go up; those that land on it go to even.
    SongFixture f;
    f.song->tempo = 15;
    struct Case {
        float seconds;
        uint32_t row;
    };
    const Case cases[] = {{0.5f, 0}, {4.5f, 4}, {8.5f, 8}, {1.5f, 2}, {2.5f, 3}};
    for (const Case& c : cases)
        EXPECT_EQ(f.song->rowsFromSeconds(c.seconds), c.row) << c.seconds;
}

TEST(Song, WithoutMemoryNothingIsAddedAndNullSaysSo)
{
    HeapRestored restored;
    failHeapAfter(0);
    EXPECT_EQ(createSong(), nullptr);
    failHeapAfter(kHeapNeverFails);

    SongFixture f;
    Pattern* kept = f.song->addPattern(4, 2, 1);
    ASSERT_NE(kept, nullptr);
    // Each allocation of a new pattern in turn: its block, the two channels and the channel list.
    for (int32_t allowed = 0; allowed < 4; ++allowed) {
        failHeapAfter(allowed);
        EXPECT_EQ(f.song->addPattern(64, 2, 2), nullptr) << allowed;
        failHeapAfter(kHeapNeverFails);
    }
    failHeapAfter(0);
    EXPECT_EQ(f.song->addPlaylistEntry(kept, 0, 0), nullptr);
    failHeapAfter(kHeapNeverFails);
    EXPECT_EQ(f.song->patterns.count, 1u);
    EXPECT_EQ(f.song->playlist.count, 0u);
    EXPECT_EQ(f.song->lengthInRows(), 0u);
}
