// The engine's block loop over a fake device: queue filling, row timing, reset and thread start.
#include "engine/synth.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

#include "core/block_mix.h"
#include "engine/mix.h"
#include "instrument/instrument.h"
#include "platform/audio_output.h"
#include "platform/platform.h"
#include "song/song_stream.h"
#include "tests/support/stream_builder.h"

namespace {
// A ring of the real size whose play position moves only when the test consumes bytes.
class FakeOutput : public AudioOutput {
public:
    static constexpr uint32_t kBufferBytes = 90316;
    std::atomic<uint32_t> queued{0};
    std::atomic<uint32_t> blocks{0};
    std::atomic<uint32_t> nonZeroSamples{0};
    std::atomic<uint32_t> wrongSizes{0};
    std::thread::id writer;
    std::atomic<uint32_t> writers{0};

    bool open(uint32_t, uint32_t) override { return true; }
    void close() override {}
    void play() override { playCalls += 1; }
    void stop() override {}
    void clear() override {}
    void write(const void* data, uint32_t bytes) override
    {
        if (bytes != kPcmBlockBytes)
            wrongSizes += 1;
        const auto* samples = static_cast<const int16_t*>(data);
        for (uint32_t i = 0; i < bytes / 2; ++i)
            nonZeroSamples += samples[i] != 0;
        if (blocks == 0 || writer != std::this_thread::get_id())
            writers += 1;
        writer = std::this_thread::get_id();
        queued += bytes;
        blocks += 1;
    }
    bool hasEnoughQueued() override { return queued >= kBufferBytes / 8; }
    uint32_t sampleRate() override { return kSampleRate; }
    void consume(uint32_t bytes) { queued -= bytes; }
    uint32_t playCalls = 0;
};

struct Engine {
    FakeOutput output;
    Synth synth;
    Song* song = nullptr;

    explicit Engine(bool thread = false) { synth.construct(&output, thread); }
    ~Engine()
    {
        synth.shutdown();
        if (song != nullptr) {
            song->destroy();
            heapFree(song);
        }
    }
    // A song of one pattern of the given rows on track 0.
    void playSong(uint32_t tempo, uint32_t rows)
    {
        song = createSong();
        song->tempo = tempo;
        song->addPlaylistEntry(song->addPattern(rows, 1, 0), 0, 0);
        synth.setSong(song);
        synth.startPlayback();
    }
    // Loads both sections of a built stream and plays it; false when either fails to load.
    bool playStream(const StreamBuilder& b)
    {
        SongStream stream;
        stream.open(b.bytes.data(), static_cast<uint32_t>(b.bytes.size()));
        song = createSong();
        const bool loaded = synth.loadInstruments(stream).ok && song != nullptr && loadSong(*song, stream).ok;
        stream.bytes.release();
        if (!loaded)
            return false;
        synth.setSong(song);
        synth.startPlayback();
        return true;
    }
};

void waitFor(const std::atomic<uint32_t>& value, uint32_t atLeast)
{
    // Bounded so that a broken thread fails the test instead of hanging it.
    for (int i = 0; i < 5000 && value.load() < atLeast; ++i)
        sleepMs(1);
}
}

TEST(Synth, FillsAnEmptyQueueWithEightBlocksThenOneAtATime)
{
    Engine e;
    e.synth.renderPending();
    EXPECT_EQ(e.output.blocks, 8u);
    EXPECT_EQ(e.output.queued, 8 * kPcmBlockBytes);
    e.synth.renderPending();
    EXPECT_EQ(e.output.blocks, 8u);
    e.output.consume(kPcmBlockBytes);
    e.synth.renderPending();
    EXPECT_EQ(e.output.blocks, 9u);
    EXPECT_EQ(e.output.wrongSizes, 0u);
    EXPECT_EQ(e.output.playCalls, 1u);
}

TEST(Synth, QuitEndsThePendingRenderEvenWhileTheDeviceStaysHungry)
{
    // A device that consumes every block at once, as a slow render against a real-time drain does.
    class HungryOutput : public FakeOutput {
    public:
        Synth* synth = nullptr;
        void write(const void* data, uint32_t bytes) override
        {
            FakeOutput::write(data, bytes);
            consume(bytes);
            if (blocks == 3)
                synth->quitRequested.store(true);
        }
        // Bounded so that a broken loop fails the test instead of hanging it.
        bool hasEnoughQueued() override { return blocks >= 1000; }
    };
    HungryOutput output;
    Synth synth;
    output.synth = &synth;
    synth.construct(&output, false);
    synth.renderPending();
    EXPECT_EQ(output.blocks, 3u);
    synth.shutdown();
}

TEST(Synth, RowsAreSequencedInTheBlockNearestTheirStart)
{
    // At tempo 125 a row is 5292 frames, and row r is taken in the first block whose start frame
    // is at least 5292 r - 2646; a 64-row song wraps to row 0 after row 63 plus one half.
    Engine e;
    e.playSong(125, 64);
    uint32_t expectedRow = 0;
    uint32_t changes = 0;
    uint32_t previous = e.synth.currentRow;
    for (uint32_t block = 0; block < 1000; ++block) {
        const uint64_t start = uint64_t(block) * kBlockFrames;
        while (start >= 5292 * uint64_t(expectedRow + 1) - 2646)
            ++expectedRow;
        e.synth.renderBlock();
        ASSERT_EQ(e.synth.currentRow, expectedRow % 64) << "block " << block;
        changes += e.synth.currentRow != previous;
        previous = e.synth.currentRow;
        ASSERT_EQ(e.synth.samplePosition, start + kBlockFrames);
    }
    // The last block starts at frame 383616, within half a row of row 73.
    EXPECT_EQ(expectedRow, 72u);
    EXPECT_EQ(changes, 73u);
}

TEST(Synth, RowOneComesInTheEighthBlock)
{
    Engine e;
    e.playSong(125, 64);
    const uint32_t firstRowOneBlock = 2688 / kBlockFrames;
    for (uint32_t block = 0; block <= firstRowOneBlock; ++block) {
        EXPECT_EQ(e.synth.samplePosition, block * kBlockFrames);
        e.synth.renderBlock();
        EXPECT_EQ(e.synth.currentRow, block < firstRowOneBlock ? 0u : 1u) << block;
    }
}

TEST(Synth, SongWithoutEntriesSequencesNothingButTheClockRuns)
{
    Engine e;
    e.song = createSong();
    e.synth.setSong(e.song);
    e.synth.startPlayback();
    for (int i = 0; i < 3; ++i)
        e.synth.renderBlock();
    EXPECT_EQ(e.synth.currentRow, 0xFFFFFFFFu);
    EXPECT_EQ(e.synth.samplePosition, 3 * kBlockFrames);
    EXPECT_EQ(e.output.blocks, 3u);
}

TEST(Synth, StopAsksForOneResetAndHoldsThePosition)
{
    Engine e;
    e.playSong(125, 64);
    for (int i = 0; i < 20; ++i)
        e.synth.renderBlock();
    const uint32_t position = e.synth.samplePosition;
    const uint32_t row = e.synth.currentRow;
    e.synth.stopPlayback();
    EXPECT_TRUE(e.synth.resetRequested);
    e.synth.renderBlock();
    EXPECT_FALSE(e.synth.resetRequested);
    for (int i = 0; i < 20; ++i)
        e.synth.renderBlock();
    EXPECT_EQ(e.synth.samplePosition, position);
    EXPECT_EQ(e.synth.currentRow, row);
    EXPECT_EQ(e.output.blocks, 41u);
}

TEST(Synth, PositionIsFramesOverTheDeviceRate)
{
    Engine e;
    struct Case {
        uint32_t frames;
        float seconds;
    };
    const Case cases[] = {{0, 0.0f}, {44100, 1.0f}, {2688, 2688.0f / 44100.0f}, {16777217, 16777216.0f / 44100.0f}};
    for (const Case& c : cases) {
        e.synth.samplePosition = c.frames;
        EXPECT_EQ(e.synth.positionSeconds(), c.seconds) << c.frames;
    }
}

TEST(Synth, ThreadStartsOnceAndStreamsSilenceBeforeLoading)
{
    Engine e(true);
    PlatformThread* first = e.synth.renderThread;
    ASSERT_NE(first, nullptr);
    e.synth.startRenderThread();
    EXPECT_EQ(e.synth.renderThread, first);
    waitFor(e.output.blocks, 8);
    e.output.consume(2 * kPcmBlockBytes);
    waitFor(e.output.blocks, 10);
    e.synth.shutdown();
    EXPECT_EQ(e.output.blocks, 10u);
    EXPECT_EQ(e.output.writers, 1u);
    EXPECT_NE(e.output.writer, std::this_thread::get_id());
    EXPECT_EQ(e.output.nonZeroSamples, 0u);
    EXPECT_EQ(e.synth.samplePosition, 0u);
    // The fixture shuts down again, so it gets a fresh engine without a thread.
    e.synth.construct(&e.output, false);
}

TEST(Synth, LoadingAShortInstrumentSectionKeepsTheLoadedInstruments)
{
    Engine e;
    StreamBuilder full;
    full.instruments({1, 4}, [](uint32_t n, uint32_t s) { return n + s; });
    SongStream stream;
    stream.open(full.bytes.data(), static_cast<uint32_t>(full.bytes.size()));
    ASSERT_TRUE(e.synth.loadInstruments(stream).ok);
    stream.bytes.release();
    ASSERT_NE(e.synth.instruments[1], nullptr);
    ASSERT_NE(e.synth.instruments[4], nullptr);
    Instrument* kept = e.synth.instruments[4];

    struct Case {
        uint32_t length;
        uint32_t failedAt;
    };
    // Short in the presence bytes, and short in the parameter bytes of two instruments.
    const Case cases[] = {{0, 0}, {31, 31}, {32, 32}, {32 + 2 * 129 - 1, 32 + 2 * 129 - 1}};
    for (const Case& c : cases) {
        SongStream shortStream;
        shortStream.open(full.bytes.data(), c.length);
        LoadResult result = e.synth.loadInstruments(shortStream);
        EXPECT_FALSE(result.ok) << c.length;
        EXPECT_EQ(result.failedAt, c.failedAt);
        EXPECT_EQ(e.synth.instruments[4], kept);
        shortStream.bytes.release();
    }
}

TEST(Synth, RowsReachTheInstrumentsAndStopReleasesTheirVoicesOnce)
{
    Engine e;
    StreamBuilder b;
    b.instruments({2}, [](uint32_t, uint32_t) { return 0; });
    b.header(1, 125, "notes").u16(1).pattern(8, 1, 0, {{{61, 2, 100, 0, 0}}}).u16(1).entry(0, 0, 0);
    ASSERT_TRUE(e.playStream(b));

    Instrument* instrument = e.synth.instruments[2];
    ASSERT_NE(instrument, nullptr);
    auto activeVoices = [&] {
        uint32_t n = 0;
        for (const Voice& v : instrument->voices)
            n += v.active ? 1 : 0;
        return n;
    };
    e.synth.renderBlock();
    ASSERT_EQ(activeVoices(), 1u);
    for (const Voice& v : instrument->voices)
        if (v.active) {
            EXPECT_EQ(v.note, 60);
            EXPECT_EQ(v.velocity, 100);
        }

    e.synth.stopPlayback();
    e.synth.renderBlock();
    EXPECT_EQ(activeVoices(), 0u);
    // A note started after the reset block is not released by the blocks that follow.
    instrument->noteOn(50, 90);
    for (int i = 0; i < 3; ++i)
        e.synth.renderBlock();
    EXPECT_EQ(activeVoices(), 1u);
}

// A held tone: a spline wave at full oscillator volume through a sustaining envelope.
uint32_t heldToneParameter(uint32_t index, uint32_t)
{
    switch (index) {
    case Param::WavePointCount: return 33;
    case Param::WavePoint1Spacing: return 25;
    case Param::WavePoint1Level: return 100;
    case Param::WavePoint1Curve: return 100;
    case Param::WavePoint2Spacing: return 67;
    case Param::WavePoint2Curve: return 100;
    case Param::WaveEndCurve: return 100;
    case Param::OscVolume: return 100;
    case Param::OscPan: return 50;
    case Param::OscOctave: return 50;
    case Param::Env1Sustain: return 100;
    case Param::VoiceGain: return 23;
    default: return 0;
    }
}

// The meter of the one slot that is heard is the block's loudest PCM sample before the master
// gain; every other slot, silent, empty or left out of the mix, reads 0.
TEST(Synth, SlotPeakIsTheLoudestSampleOfTheSlotHeard)
{
    struct Case {
        const char* name;
        uint32_t renderMask;
        uint32_t heard;
    };
    constexpr uint32_t kQuiet = 5, kPlaying = 20;
    const Case cases[] = {
        {"one slot plays, the other is silent", 0xFFFFFFFFu, kPlaying},
        {"both play, the first is left out of the mix", ~(1u << kPlaying), kQuiet},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool bothPlay = c.heard == kQuiet;
        Engine e;
        StreamBuilder b;
        b.instruments({kQuiet, kPlaying}, heldToneParameter);
        std::vector<std::vector<StreamEvent>> cells = {{{49, kPlaying, 255, 0, 0}}};
        if (bothPlay)
            cells.push_back({{56, kQuiet, 255, 0, 0}});
        b.header(1, 125, "meters").u16(1).pattern(16, 2, 0, cells).u16(1).entry(0, 0, 0);
        ASSERT_TRUE(e.playStream(b));

        // Every slot is heard at first, so a slot left out later must lose what it showed.
        constexpr int kAllHeardBlocks = 8;
        float loudest = 0.0f;
        for (int block = 0; block < 40; ++block) {
            e.synth.renderMask = block < kAllHeardBlocks ? 0xFFFFFFFFu : c.renderMask;
            e.synth.renderBlock();
            if (block < kAllHeardBlocks)
                continue;
            for (uint32_t slot = 0; slot < kInstrumentSlots; ++slot) {
                if (slot != c.heard) {
                    ASSERT_EQ(e.synth.slotPeak[slot], 0.0f) << "slot " << slot << ", block " << block;
                }
            }
            const float peak = e.synth.slotPeak[c.heard];
            loudest = peak > loudest ? peak : loudest;
            int32_t pcmPeak = 0;
            for (uint32_t i = 0; i < 2 * kBlockFrames; ++i) {
                const int32_t s = e.synth.pcmBlock[i];
                pcmPeak = std::max(pcmPeak, s < 0 ? -s : s);
            }
            // The same peak taken through the mix and the conversion lands on the PCM peak.
            float one[kBlockFrames] = {}, none[kBlockFrames] = {};
            float mixedLeft[kBlockFrames] = {}, mixedRight[kBlockFrames] = {};
            int16_t pcm[2 * kBlockFrames];
            one[0] = peak;
            mixAdd(StereoBuffer{one, none}, StereoBuffer{mixedLeft, mixedRight}, 1, 1.0f);
            convertToPcm16(StereoBuffer{mixedLeft, mixedRight}, pcm, e.synth.masterVolume * 5000.0f);
            ASSERT_LT(pcmPeak, 32767) << "the fixture must not clip";
            ASSERT_EQ(pcm[0], pcmPeak) << "block " << block;
        }
        EXPECT_GT(loudest, 0.01f) << "the fixture must sound";
    }
}
