// The engine's two threads together: the render thread streams into a ring that a device thread
// drains, while the main thread loads the embedded song, plays, stops and shuts the engine down.
// Run under ThreadSanitizer it checks that the words the threads share are used safely.
#include "engine/synth.h"

#include <atomic>
#include <cstdint>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

#include "platform/audio_output.h"
#include "platform/pcm_ring.h"
#include "platform/platform.h"
#include "engine/song_position.h"
#include "engine/song_setup.h"
#include "engine/song_swap.h"
#include "params/parameters.h"
#include "song/embedded_song.h"
#include "song/song.h"
#include "tests/support/heap_failure.h"
#include "song/song_stream.h"

namespace {
// A device over the real ring: its own thread takes sound out in callback-sized pieces, as a
// sound server's callback does, a few times faster than real time so the test does not idle.
class DrainedOutput : public AudioOutput {
public:
    DrainedOutput() { ring.allocate(ringBufferBytes(512, kSampleRate)); }
    ~DrainedOutput() override
    {
        stopDraining();
        ring.release();
    }

    bool open(uint32_t, uint32_t) override { return true; }
    void close() override {}
    void play() override
    {
        if (!drainer.joinable())
            drainer = std::thread([this] { drain(); });
    }
    void stop() override {}
    void clear() override {}
    void write(const void* data, uint32_t bytes) override
    {
        ring.write(data, bytes);
        writes.fetch_add(1);
    }
    bool hasEnoughQueued() override { return ring.hasEnoughQueued(); }
    uint32_t sampleRate() override { return kSampleRate; }

    void stopDraining()
    {
        draining.store(false);
        if (drainer.joinable())
            drainer.join();
    }

    PcmRing ring;
    std::atomic<uint32_t> writes{0};
    std::atomic<uint32_t> nonZeroSamples{0};
    std::atomic<bool> draining{true};

private:
    void drain()
    {
        int16_t piece[2048];
        while (draining.load()) {
            ring.read(piece, sizeof piece);
            for (int16_t sample : piece)
                nonZeroSamples.fetch_add(sample != 0 ? 1 : 0, std::memory_order_relaxed);
            sleepMs(5);
        }
    }

    std::thread drainer;
};

// Polls until the condition holds; bounded so that a stuck thread fails the test instead of
// hanging it.
template <typename Condition>
bool eventually(Condition condition)
{
    for (int i = 0; i < 120000; ++i) {
        if (condition())
            return true;
        sleepMs(1);
    }
    return condition();
}

TEST(EngineThreads, LoadPlayStopAndShutDownWhileTheRenderThreadStreams)
{
    DrainedOutput device;
    Synth* synth = createSynth(&device);
    ASSERT_NE(synth, nullptr);

    // Silence streams before anything is loaded.
    ASSERT_TRUE(eventually([&] { return device.writes.load() >= 16; }));
    EXPECT_EQ(device.nonZeroSamples.load(), 0u);
    EXPECT_EQ(synth->samplePosition.load(), 0u);

    SongStream stream;
    stream.open(kEmbeddedSong, kEmbeddedSongSize);
    ASSERT_TRUE(synth->loadInstruments(stream).ok);
    Song* song = createSong();
    ASSERT_NE(song, nullptr);
    ASSERT_TRUE(loadSong(*song, stream).ok);
    EXPECT_FALSE(stream.overrun);
    synth->setSong(song);
    // Loading plays no note, and the render thread keeps streaming after the lock comes free.
    const uint32_t writesAfterLoading = device.writes.load();
    ASSERT_TRUE(eventually([&] { return device.writes.load() >= writesAfterLoading + 16; }));
    EXPECT_EQ(synth->samplePosition.load(), 0u);
    EXPECT_EQ(synth->worstRenderMicros.load(), 0u) << "only passes that begin while playing are timed";

    synth->startPlayback();
    // A second of the song: the rows advance with the position.
    ASSERT_TRUE(eventually([&] { return synth->samplePosition.load() >= kSampleRate; }));
    EXPECT_GE(synth->currentRow.load(), 1u);
    EXPECT_LT(synth->currentRow.load(), song->lengthInRows());
    EXPECT_GT(device.nonZeroSamples.load(), 0u) << "the song's opening sounds";

    synth->stopPlayback();
    const uint32_t writesAtStop = device.writes.load();
    ASSERT_TRUE(eventually([&] { return device.writes.load() >= writesAtStop + 16; }));
    // The reset has been served, and the position holds while the tails keep streaming.
    EXPECT_FALSE(synth->resetRequested.load());
    const uint32_t heldPosition = synth->samplePosition.load();
    ASSERT_TRUE(eventually([&] { return device.writes.load() >= writesAtStop + 32; }));
    EXPECT_EQ(synth->samplePosition.load(), heldPosition);

    synth->shutdown();
    const uint32_t writesAtShutdown = device.writes.load();
    sleepMs(20);
    EXPECT_EQ(device.writes.load(), writesAtShutdown) << "nothing writes once the thread is joined";
    device.stopDraining();
    stream.bytes.release();
    song->destroy();
    heapFree(song);
    heapFree(synth);
}

// A new version of the song swapped in while the render thread streams and loops it, as
// `songtool play --watch` does: the replaced song is freed only after a block has passed, and the
// replaced instrument rings on until the engine shuts down.
TEST(EngineThreads, SwapASongWhileTheRenderThreadLoopsIt)
{
    DrainedOutput device;
    Synth* synth = createSynth(&device);
    ASSERT_NE(synth, nullptr);
    SongStream stream;
    Song* song = nullptr;
    ASSERT_TRUE(setUpSong(*synth, stream, kEmbeddedSong, kEmbeddedSongSize, &song).result.ok);
    stream.bytes.release();
    ASSERT_TRUE(setLoop(*synth, 0, 63));
    synth->startPlayback();
    ASSERT_TRUE(eventually([&] { return synth->currentRow.load() >= 8 && synth->currentRow.load() < 64; }));

    // The first parameter of the first slot, and the tempo, which follows the id after the
    // instrument section.
    std::vector<uint8_t> edited(kEmbeddedSong, kEmbeddedSong + kEmbeddedSongSize);
    uint32_t present = 0;
    for (uint32_t slot = 0; slot < kInstrumentSlots; ++slot)
        present += edited[slot] != 0 ? 1 : 0;
    edited[kInstrumentSlots] ^= 1;
    const size_t tempoAt = kInstrumentSlots + size_t(kParameterCount) * present + 4;
    edited[tempoAt] = static_cast<uint8_t>(edited[tempoAt] + 20);

    SongSwap swap{};
    ASSERT_TRUE(prepareSongSwap(*synth, edited.data(), static_cast<uint32_t>(edited.size()), swap).ok);
    EXPECT_NE(swap.changedSlots, 0u);
    const uint32_t rowBefore = synth->currentRow.load();
    applySongSwap(*synth, swap);
    EXPECT_EQ(swap.song, song);
    EXPECT_EQ(synth->retired.count, 1u);
    ASSERT_TRUE(eventually([&] { return finishSongSwap(*synth, swap); }));
    EXPECT_NE(synth->blocksRendered.load(), swap.appliedAtBlock);
    // Within the loop the rows go on from where the swap found them, past the end and round again.
    const uint32_t rowAfter = synth->currentRow.load();
    EXPECT_TRUE(rowAfter < 64 && (rowAfter >= rowBefore || rowAfter < 8)) << rowBefore << " then " << rowAfter;
    ASSERT_TRUE(eventually([&] { return synth->currentRow.load() == 63; }));
    ASSERT_TRUE(eventually([&] { return synth->currentRow.load() < 8; }));
    freeSilentInstruments(*synth);

    Song* playing = synth->song.load();
    synth->shutdown();
    device.stopDraining();
    EXPECT_EQ(synth->retired.count, 0u);
    playing->destroy();
    heapFree(playing);
    heapFree(synth);
}

// Running out of memory at any allocation while the engine is built gives null (the players then
// show their error and exit) and starts nothing: no thread writes, the device is not played.
TEST(EngineThreads, CreatingTheEngineWithoutMemoryGivesNullAndStartsNothing)
{
    const uint32_t failures = failEachAllocationInTurn(64, [](int32_t allowed) {
        DrainedOutput device;
        failHeapAfter(allowed);
        Synth* synth = createSynth(&device);
        failHeapAfter(kHeapNeverFails);
        if (synth != nullptr) {
            synth->shutdown();
            heapFree(synth);
            return true;
        }
        sleepMs(5);
        EXPECT_EQ(device.writes.load(), 0u) << "after " << allowed << " allocations";
        return false;
    });
    // The engine, its lock, its five blocks and its thread.
    EXPECT_EQ(failures, 8u);
}

// A device whose every write takes a known time, so that a pass's length has a lower bound.
class SlowOutput : public AudioOutput {
public:
    bool open(uint32_t, uint32_t) override { return true; }
    void close() override {}
    void play() override {}
    void stop() override {}
    void clear() override {}
    void write(const void*, uint32_t) override
    {
        sleepMs(kWriteMilliseconds);
        queued += 1;
    }
    bool hasEnoughQueued() override { return queued >= kBlocksPerPass; }
    uint32_t sampleRate() override { return kSampleRate; }

    static constexpr uint32_t kWriteMilliseconds = 3;
    static constexpr uint32_t kBlocksPerPass = 2;
    uint32_t queued = 0;
};

TEST(EngineThreads, RenderPassesAreTimedOnlyWhilePlaying)
{
    SlowOutput device;
    Synth synth;
    synth.construct(&device, false);
    synth.renderPending();
    EXPECT_EQ(synth.worstRenderMicros.load(), 0u);

    Song* song = createSong();
    song->addPlaylistEntry(song->addPattern(64, 1, 0), 0, 0);
    synth.setSong(song);
    synth.startPlayback();
    device.queued = 0;
    synth.renderPending();
    // Two writes of at least 3 ms each happened inside the one timed pass.
    EXPECT_GE(synth.worstRenderMicros.load(), SlowOutput::kBlocksPerPass * SlowOutput::kWriteMilliseconds * 1000u);

    synth.shutdown();
    song->destroy();
    heapFree(song);
}
}
