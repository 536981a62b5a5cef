// Loading the song section: round trips, pattern lookup by id, names, short and oversized streams.
#include "song/song_loader.h"

#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "song/song.h"
#include "song/song_stream.h"
#include "tests/support/heap_failure.h"
#include "tests/support/stream_builder.h"

namespace {
struct Loaded {
    SongStream stream;
    Song* song = createSong();
    LoadResult result{};

    explicit Loaded(const std::vector<uint8_t>& bytes)
    {
        stream.open(bytes.data(), static_cast<uint32_t>(bytes.size()));
        result = loadSong(*song, stream);
    }
    ~Loaded()
    {
        song->destroy();
        heapFree(song);
        stream.bytes.release();
    }
};

// The song section only; the loader starts wherever the stream stands.
StreamBuilder smallSong()
{
    StreamBuilder b;
    b.header(0x01020304, 155, "New song");
    b.u16(2);
    b.pattern(2, 2, 300,
        {{{61, 3, 255, 64, 2}, {128, 255, 255, 0, 0}}, {kStreamEmpty, {41, 18, 100, 0, 0}}});
    b.pattern(4, 1, 9, {{{80, 0, 127, 0, 0}}});
    b.u16(2);
    b.entry(0, 0, 9);
    b.entry(2240, 7, 9);
    b.u8(0);
    return b;
}
}

TEST(SongLoader, RoundTripOfASmallSong)
{
    Loaded l(smallSong().bytes);
    ASSERT_TRUE(l.result.ok);
    Song& s = *l.song;
    EXPECT_EQ(s.id, 0x01020304u);
    EXPECT_EQ(s.tempo, 155u);
    EXPECT_STREQ(reinterpret_cast<const char*>(s.name), "New song");
    for (uint32_t i = 8; i < 64; ++i)
        EXPECT_EQ(s.name[i], 0);
    ASSERT_EQ(s.patterns.count, 2u);
    const Pattern* p = s.patternAt(0);
    EXPECT_EQ(p->id, 300);
    ASSERT_EQ(p->channelCount(), 2u);
    ASSERT_EQ(p->rows, 2u);
    struct Case {
        uint32_t channel, row;
        PatternEvent expected;
    };
    const Case cases[] = {
        {0, 0, {61, 3, -1, 0, 64, 2}}, // value and controller land in bytes 4 and 5
        {0, 1, {128, -1, -1, 0, 0, 0}},
        {1, 0, {0, -1, -1, 0, 0, 0}},
        {1, 1, {41, 18, 100, 0, 0, 0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(std::memcmp(&p->events(c.channel)[c.row], &c.expected, sizeof(PatternEvent)), 0)
            << c.channel << "/" << c.row;
    ASSERT_EQ(s.playlist.count, 2u);
    EXPECT_EQ(s.entryAt(1)->pattern, s.patternAt(1));
    EXPECT_EQ(s.entryAt(1)->startRow, 2240u);
    EXPECT_EQ(s.entryAt(1)->track, 7u);
    EXPECT_EQ(s.entryAt(1)->owner, &s);
    EXPECT_EQ(s.lengthInRows(), 2244u);
    // The trailing byte is not read.
    EXPECT_EQ(l.stream.remaining(), 1u);
}

TEST(SongLoader, EntriesNameTheFirstPatternWithTheIdAndSkipMissingOnes)
{
    StreamBuilder b;
    b.header(1, 125, "");
    b.u16(4);
    b.pattern(8, 1, 5);
    b.pattern(16, 1, 5);
    b.pattern(0, 0, 6);
    b.pattern(4, 2, 256 + 7); // above 255: loaded, but no entry can name it
    b.u16(4);
    b.entry(0, 0, 5);
    b.entry(0, 1, 99);
    b.entry(0, 2, 6);
    b.entry(0, 3, 7);
    Loaded l(b.bytes);
    ASSERT_TRUE(l.result.ok);
    ASSERT_EQ(l.song->patterns.count, 4u);
    EXPECT_EQ(l.song->patternAt(2)->channelCount(), 0u);
    ASSERT_EQ(l.song->playlist.count, 2u);
    EXPECT_EQ(l.song->entryAt(0)->pattern, l.song->patternAt(0));
    EXPECT_EQ(l.song->entryAt(1)->pattern, l.song->patternAt(2));
    EXPECT_EQ(l.song->entryAt(1)->track, 2u);
    EXPECT_EQ(l.song->lengthInRows(), 8u);
}

TEST(SongLoader, NamesKeepAtMost64Bytes)
{
    struct Case {
        std::string name;
        uint32_t terminatorAt; // 64 means none in the field
    };
    const Case cases[] = {
        {"", 0},
        {std::string(63, 'a'), 63},
        {std::string(64, 'b'), 64},
        {std::string(70, 'c'), 64},
        {std::string("ab\0cd", 5), 2},
    };
    for (const Case& c : cases) {
        StreamBuilder b;
        b.header(1, 125, c.name).u16(0).u16(0);
        Loaded l(b.bytes);
        ASSERT_TRUE(l.result.ok);
        for (uint32_t i = 0; i < 64; ++i) {
            uint8_t expected = i < c.terminatorAt ? static_cast<uint8_t>(c.name[i]) : 0;
            EXPECT_EQ(l.song->name[i], expected) << c.name.size() << " at " << i;
        }
    }
}

TEST(SongLoader, EveryShortenedStreamFailsAtItsEndAndKeepsNothing)
{
    const std::vector<uint8_t> full = smallSong().bytes;
    // Without the trailing byte the stream is still complete.
    for (size_t length = 0; length + 1 < full.size(); ++length) {
        Loaded l(std::vector<uint8_t>(full.begin(), full.begin() + static_cast<long>(length)));
        EXPECT_FALSE(l.result.ok) << length;
        EXPECT_EQ(l.result.failedAt, length);
        EXPECT_EQ(l.song->patterns.count, 0u);
        EXPECT_EQ(l.song->playlist.count, 0u);
        EXPECT_EQ(l.song->tempo, 125u);
        EXPECT_EQ(l.song->name[0], 0);
    }
    Loaded complete(std::vector<uint8_t>(full.begin(), full.end() - 1));
    EXPECT_TRUE(complete.result.ok);
}

TEST(SongLoader, CountsLargerThanTheRestOfTheStreamAreRefusedBeforeAllocating)
{
    struct Case {
        const char* what;
        StreamBuilder stream;
    };
    std::vector<Case> cases;
    cases.push_back({"pattern count", StreamBuilder().header(1, 125, "x").u16(65535).pattern(1, 1, 1)});
    cases.push_back({"pattern cells", StreamBuilder().header(1, 125, "x").u16(1).u8(255).u8(255).u16(1).u32(0)});
    cases.push_back({"entry count", StreamBuilder().header(1, 125, "x").u16(0).u16(65535).entry(0, 0, 0)});
    cases.push_back({"name length", StreamBuilder().u32(1).u16(125).u16(65535).u8('a')});
    for (const Case& c : cases) {
        Loaded l(c.stream.bytes);
        EXPECT_FALSE(l.result.ok) << c.what;
        EXPECT_EQ(l.result.failedAt, c.stream.bytes.size()) << c.what;
        EXPECT_EQ(l.song->patterns.count, 0u) << c.what;
    }
}

// Memory that runs out at any allocation of the load (the name, a pattern, its channels, an entry,
// the lists' growth) fails the load as out of memory and keeps nothing, never a part of the song.
TEST(SongLoader, RunningOutOfMemoryAnywhereKeepsNothingAndSaysSo)
{
    StreamBuilder b;
    b.header(7, 140, "out of memory");
    b.u16(40);
    for (uint32_t p = 0; p < 40; ++p) // past the first 32, so the pattern list grows once
        b.pattern(4, 3, p, {{{61, 3, 255, 0, 0}}});
    b.u16(40);
    for (uint32_t e = 0; e < 40; ++e)
        b.entry(e * 4, e % 5, e);
    const std::vector<uint8_t> bytes = b.bytes;
    const uint32_t failures = failEachAllocationInTurn(1000, [&bytes](int32_t allowed) {
        SongStream stream;
        EXPECT_TRUE(stream.open(bytes.data(), static_cast<uint32_t>(bytes.size())));
        Song* song = createSong();
        failHeapAfter(allowed);
        const LoadResult result = loadSong(*song, stream);
        EXPECT_EQ(result.outOfMemory, !result.ok) << "after " << allowed << " allocations";
        if (result.ok) {
            EXPECT_EQ(song->patterns.count, 40u);
            EXPECT_EQ(song->playlist.count, 40u);
        } else {
            EXPECT_EQ(song->patterns.count, 0u) << "after " << allowed << " allocations";
            EXPECT_EQ(song->playlist.count, 0u) << "after " << allowed << " allocations";
            EXPECT_EQ(song->tempo, 125u) << "after " << allowed << " allocations";
        }
        song->destroy();
        heapFree(song);
        stream.bytes.release();
        return result.ok;
    });
    // The name; 40 patterns of a block, a channel list and three channels each; two growths of
    // the pattern list; 40 entries; two growths of the playlist.
    EXPECT_EQ(failures, 1u + 40u * 5u + 2u + 40u + 2u);
}
