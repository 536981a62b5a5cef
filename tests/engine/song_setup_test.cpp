// Loading the embedded song into an engine with memory running out at every allocation: the load
// says so and nothing of the song plays, never a crash and never half a song.
#include "engine/song_setup.h"

#include <cstdint>
#include <gtest/gtest.h>

#include "core/constants.h"
#include "engine/synth.h"
#include "params/parameters.h"
#include "platform/platform.h"
#include "song/embedded_song.h"
#include "song/song.h"
#include "song/song_stream.h"
#include "tests/support/heap_failure.h"

namespace {

// Where the song section of the embedded stream starts: after the presence bytes and the
// parameters of every present slot.
uint32_t songSectionOffset()
{
    uint32_t present = 0;
    for (uint32_t slot = 0; slot < kInstrumentSlots; ++slot)
        present += kEmbeddedSong[slot] != 0 ? 1 : 0;
    return kInstrumentSlots + kParameterCount * present;
}

bool anyInstrument(const Synth& synth)
{
    for (const Instrument* instrument : synth.instruments)
        if (instrument != nullptr)
            return true;
    return false;
}

struct Attempt {
    SongSetup result;
    Song* song = nullptr;
    bool instruments = false;
    bool attached = false;
};

Attempt setUpEmbeddedSong(int32_t allowedAllocations)
{
    Synth synth;
    EXPECT_TRUE(synth.construct(nullptr, false));
    SongStream stream;
    Attempt s;
    failHeapAfter(allowedAllocations);
    s.result = setUpSong(synth, stream, kEmbeddedSong, kEmbeddedSongSize, &s.song);
    failHeapAfter(kHeapNeverFails);
    s.instruments = anyInstrument(synth);
    s.attached = synth.song.load() != nullptr;
    synth.shutdown();
    if (s.song != nullptr) {
        s.song->destroy();
        heapFree(s.song);
    }
    stream.bytes.release();
    return s;
}

} // namespace

// Every allocation up to the song section in turn (the stream's copy, each instrument, each pad
// table and its scratch), and samples across the song section, which the next test walks whole.
TEST(SongSetup, EmbeddedSongWithoutMemoryFailsWholeAndAttachesNothing)
{
    HeapRestored restored;
    uint32_t instrumentFailures = 0;
    int32_t allowed = 0;
    for (;; ++allowed) {
        ASSERT_LT(allowed, 2000) << "the instrument section still fails with this many allocations";
        const Attempt s = setUpEmbeddedSong(allowed);
        ASSERT_FALSE(s.result.result.ok) << "the whole song loaded with only " << allowed << " allocations";
        EXPECT_TRUE(s.result.result.outOfMemory) << "after " << allowed << " allocations";
        EXPECT_EQ(s.song, nullptr);
        EXPECT_FALSE(s.attached) << "after " << allowed << " allocations";
        if (!s.result.failedInInstruments)
            break;
        EXPECT_FALSE(s.instruments) << "a partial instrument set was installed after " << allowed << " allocations";
        ++instrumentFailures;
    }
    // The stream's copy, then at least one instrument and the pad tables of the song.
    EXPECT_GT(instrumentFailures, 10u);

    const int32_t songStart = allowed;
    for (int32_t extra : {0, 1, 2, 50, 150, 400}) {
        const Attempt s = setUpEmbeddedSong(songStart + extra);
        if (s.result.result.ok)
            break;
        EXPECT_TRUE(s.result.result.outOfMemory) << "after " << songStart + extra << " allocations";
        EXPECT_FALSE(s.result.failedInInstruments);
        EXPECT_FALSE(s.attached) << "after " << songStart + extra << " allocations";
        EXPECT_EQ(s.song, nullptr);
    }

    const Attempt whole = setUpEmbeddedSong(kHeapNeverFails);
    EXPECT_TRUE(whole.result.result.ok);
    EXPECT_TRUE(whole.attached);
    EXPECT_TRUE(whole.instruments);
}

TEST(SongSetup, EmbeddedSongSectionWithoutMemoryKeepsNothing)
{
    const uint32_t offset = songSectionOffset();
    const uint32_t failures = failEachAllocationInTurn(5000, [offset](int32_t allowed) {
        SongStream stream;
        EXPECT_TRUE(stream.open(kEmbeddedSong + offset, kEmbeddedSongSize - offset));
        Song* song = createSong();
        failHeapAfter(allowed);
        const LoadResult result = loadSong(*song, stream);
        EXPECT_EQ(result.outOfMemory, !result.ok) << "after " << allowed << " allocations";
        if (result.ok) {
            EXPECT_EQ(song->patterns.count, 69u);
            EXPECT_EQ(song->playlist.count, 296u);
        } else {
            EXPECT_EQ(song->patterns.count + song->playlist.count, 0u) << "after " << allowed << " allocations";
        }
        song->destroy();
        heapFree(song);
        stream.bytes.release();
        return result.ok;
    });
    EXPECT_GT(failures, 69u + 296u);
}
