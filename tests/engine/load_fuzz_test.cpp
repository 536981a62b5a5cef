// Random and mutated song streams through both loaders and the sequencer: no crash, no stray read.
#include <cstdint>
#include <gtest/gtest.h>
#include <vector>

#include "core/numeric.h"
#include "engine/offline_render.h"
#include "engine/sequencer.h"
#include "instrument/instrument.h"
#include "tests/support/stream_builder.h"

namespace {
struct CountingTarget {
    uint32_t calls = 0;
    void noteOn(int32_t, int32_t) { ++calls; }
    void noteOff(int32_t) { ++calls; }
};

constexpr uint32_t kSeedInstrumentBytes = 32 + 129;

// A valid stream with one instrument and patterns that use odd but legal shapes. The instrument's
// parameters are all 0, which keeps its preparation cheap.
std::vector<uint8_t> seedStream()
{
    StreamBuilder b;
    b.instruments({3}, [](uint32_t, uint32_t) { return 0; });
    b.header(7, 155, "seed").u16(4);
    b.pattern(4, 2, 1, {{{61, 3, 255, 0, 0}, {128, 255, 255, 0, 0}, {70, 40, 100, 1, 2}}, {{50, 3, 10, 0, 0}}});
    b.pattern(0, 3, 2);
    b.pattern(3, 0, 3);
    b.pattern(2, 34, 4);
    b.u16(5).entry(0, 0, 1).entry(2, 15, 1).entry(0, 16, 4).entry(1, 3, 99).entry(3, 1, 2).u8(0);
    return b.bytes;
}

uint32_t below(uint32_t& seed, uint32_t n)
{
    return n == 0 ? 0 : randomNext(seed) % n;
}

// Most edits land in the song section; an edit in the instrument section may bring in instruments
// whose random parameters take long to prepare, so those are rarer.
std::vector<uint8_t> mutate(const std::vector<uint8_t>& original, uint32_t& seed)
{
    std::vector<uint8_t> bytes = original;
    const uint32_t edits = 1 + below(seed, 6);
    for (uint32_t e = 0; e < edits; ++e) {
        const uint32_t size = static_cast<uint32_t>(bytes.size());
        const uint32_t from = below(seed, 16) == 0 || size <= kSeedInstrumentBytes ? 0 : kSeedInstrumentBytes;
        const uint32_t at = from + below(seed, size - from);
        switch (below(seed, 4)) {
        case 0: // one byte
            if (at < size)
                bytes[at] = static_cast<uint8_t>(randomNext(seed));
            break;
        case 1: // cut the tail
            bytes.resize(from + below(seed, size - from + 1));
            break;
        case 2: // a count or id byte pushed to an extreme
            if (at < size)
                bytes[at] = below(seed, 2) ? 0xFF : 0x00;
            break;
        default: // bytes inserted
            bytes.insert(bytes.begin() + at, below(seed, 8) + 1, static_cast<uint8_t>(randomNext(seed)));
            break;
        }
    }
    return bytes;
}

// Loads the bytes, checks the model's own invariants and sequences every row it has.
void exercise(const std::vector<uint8_t>& bytes)
{
    OfflineRender job{};
    const uint32_t size = static_cast<uint32_t>(bytes.size());
    LoadResult result = job.load(bytes.data(), size);
    if (!result.ok) {
        EXPECT_LE(result.failedAt, size);
        EXPECT_FALSE(result.outOfMemory);
        EXPECT_EQ(job.song, nullptr) << "a failed load keeps no song";
        EXPECT_EQ(job.synth.song.load(), nullptr) << "a failed load attaches no song";
    } else {
        EXPECT_LE(job.stream.readPosition, size);
        const Song& song = *job.song;
        for (uint32_t i = 0; i < song.playlist.count; ++i)
            ASSERT_NE(song.entryAt(i)->pattern, nullptr);
        CountingTarget targets[kInstrumentSlots];
        CountingTarget* slots[kInstrumentSlots];
        for (uint32_t s = 0; s < kInstrumentSlots; ++s)
            slots[s] = job.synth.instruments[s] != nullptr ? &targets[s] : nullptr;
        PatternEvent memory[kMaxTracks * kMaxChannels] = {};
        const uint32_t rows = minUnsigned(song.lengthInRows(), 600);
        for (uint32_t row = 0; row < rows; ++row)
            sequenceSongRow(song, row, slots, memory);
        for (uint32_t s = 0; s < kInstrumentSlots; ++s)
            EXPECT_TRUE(job.synth.instruments[s] != nullptr || targets[s].calls == 0);
    }
    job.close();
}
}

TEST(LoadFuzz, RandomStreamsNeverReadPastTheirBytes)
{
    uint32_t seed = 20240611;
    for (int i = 0; i < 1500; ++i) {
        std::vector<uint8_t> bytes(below(seed, 400));
        // Mostly no instruments, so the song section behind them gets exercised too, and the
        // instruments that do load are few (random parameters take long to prepare).
        const bool withInstruments = below(seed, 32) == 0;
        for (size_t k = 0; k < bytes.size(); ++k)
            bytes[k] = k < 32 && !withInstruments ? 0 : static_cast<uint8_t>(randomNext(seed));
        exercise(bytes);
        if (HasFatalFailure())
            return;
    }
}

TEST(LoadFuzz, MutatedStreamsNeverReadPastTheirBytes)
{
    const std::vector<uint8_t> seedBytes = seedStream();
    {
        OfflineRender job{};
        LoadResult result = job.load(seedBytes.data(), static_cast<uint32_t>(seedBytes.size()));
        ASSERT_TRUE(result.ok);
        // The entry naming pattern 99 is skipped.
        EXPECT_EQ(job.song->playlist.count, 4u);
        EXPECT_EQ(job.stream.remaining(), 1u);
        job.close();
    }
    uint32_t seed = 77;
    for (int i = 0; i < 2500; ++i) {
        exercise(mutate(seedBytes, seed));
        if (HasFatalFailure())
            return;
    }
}
