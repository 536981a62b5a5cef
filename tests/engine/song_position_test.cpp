// Positions in a playing song: the block of a row against the engine's own sequencing, a silent
// jump that leaves exactly the samples of the whole render, and loops over rows.
#include "engine/song_position.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <vector>

#include "engine/offline_render.h"
#include "engine/synth.h"
#include "instrument/instrument.h"
#include "params/parameters.h"
#include "platform/platform.h"
#include "song/embedded_song.h"
#include "song/song.h"
#include "core/pcm_hash.h"
#include "tests/support/song_render.h"
#include "tests/support/stream_builder.h"
#include "tests/support/triangle_instrument.h"

namespace {

// Slot 0 on track 0 and slot 1 on track 1, each playing the notes given by row (0 for none), in a
// 16-row pattern per track.
std::vector<uint8_t> twoTrackSong(uint32_t tempo, const std::vector<uint8_t>& first, const std::vector<uint8_t>& second)
{
    std::vector<std::vector<StreamEvent>> a(1, std::vector<StreamEvent>(16, kStreamEmpty));
    std::vector<std::vector<StreamEvent>> b(1, std::vector<StreamEvent>(16, kStreamEmpty));
    for (uint32_t row = 0; row < 16; ++row) {
        if (row < first.size() && first[row] != 0)
            a[0][row] = StreamEvent{first[row], 0, 255, 0, 0};
        if (row < second.size() && second[row] != 0)
            b[0][row] = StreamEvent{second[row], 1, 255, 0, 0};
    }
    StreamBuilder s;
    s.instruments({0, 1}, [](uint32_t n, uint32_t slot) {
        return n == Param::OscOctave && slot == 1 ? uint8_t(75) : triangleOscillator(n);
    });
    s.header(1, tempo, "two").u16(2).pattern(16, 1, 1, a).pattern(16, 1, 2, b);
    return s.u16(2).entry(0, 0, 1).entry(0, 1, 2).u8(0).bytes;
}

// An engine without a thread over an output that drops every block, with the stream loaded.
struct Loaded {
    OfflineRender job{};

    explicit Loaded(const std::vector<uint8_t>& stream)
    {
        pinTickCount(7);
        EXPECT_TRUE(job.load(stream.data(), static_cast<uint32_t>(stream.size())).ok);
    }
    ~Loaded()
    {
        job.close();
        unpinTickCount();
    }
    Synth& synth() { return job.synth; }
    const Song& song() const { return *job.song; }
};

} // namespace

TEST(SongPosition, BlockOfRowIsTheBlockTheEngineSequencesTheRowIn)
{
    // Tempo 125: rows of 5292 frames, each taken half a row early. Tempo 20000: rows of 33 frames,
    // so most rows fall between block starts and are skipped.
    for (uint32_t tempo : {125u, 155u, 20000u}) {
        Loaded loaded(twoTrackSong(tempo, {}, {}));
        Synth& synth = loaded.synth();
        synth.startPlayback();
        std::vector<uint32_t> rowOfBlock;
        for (uint32_t block = 0; block < 400; ++block) {
            synth.renderBlock();
            rowOfBlock.push_back(rowAtBlock(loaded.song(), block));
            ASSERT_EQ(synth.currentRow.load(), rowOfBlock.back() % 16) << "tempo " << tempo << " block " << block;
        }
        for (uint32_t row = 0; row < 16; ++row) {
            const uint32_t block = blockOfRow(loaded.song(), row);
            ASSERT_LT(block, rowOfBlock.size());
            EXPECT_GE(rowOfBlock[block], row) << "tempo " << tempo << " row " << row;
            if (block > 0) {
                EXPECT_LT(rowOfBlock[block - 1], row) << "tempo " << tempo << " row " << row;
            }
        }
    }
}

TEST(SongPosition, BlocksOfRowsAtFixedTempos)
{
    struct Case {
        uint32_t tempo;
        uint32_t row;
        uint32_t block;
    };
    // Row 1 at tempo 125 starts at frame 5292 and is taken at 2646, in block 7 (frame 2688).
    const Case cases[] = {{125, 0, 0}, {125, 1, 7}, {125, 2, 21}, {20000, 5, 1}, {0, 0, 0}, {0, 1, kNoBlock}};
    for (const Case& c : cases) {
        Song song;
        song.construct();
        song.tempo = c.tempo;
        EXPECT_EQ(blockOfRow(song, c.row), c.block) << "tempo " << c.tempo << " row " << c.row;
        song.destroy();
    }
}

TEST(SongPosition, StartingAtARowGivesTheWholeRendersSamplesFromThere)
{
    // The embedded song at rows of its intro, with pads, effects and tails that began long before
    // the start, and the arpeggio that comes in at row 128.
    const std::vector<uint8_t> stream(kEmbeddedSong, kEmbeddedSong + kEmbeddedSongSize);
    constexpr uint32_t kTail = 300;
    for (uint32_t row : {1u, 37u, 140u}) {
        std::vector<int16_t> jumped;
        uint32_t start = 0;
        {
            Loaded loaded(stream);
            start = blockOfRow(loaded.song(), row);
            loaded.job.synth.startPlayback();
            renderSilently(loaded.synth(), start);
            EXPECT_EQ(loaded.synth().currentRow.load(), row - 1) << "the row itself is the next block's";
            loaded.job.output.handler = collectPcm;
            loaded.job.output.context = &jumped;
            loaded.job.renderBlocks(kTail);
        }
        RenderRequest request;
        request.tick = 7;
        request.blocks = start + kTail;
        const RenderedSong whole = renderSong(stream, request);
        ASSERT_EQ(whole.pcm.size(), size_t(start + kTail) * 2 * kBlockFrames);
        const std::vector<int16_t> tail(whole.pcm.end() - ptrdiff_t(jumped.size()), whole.pcm.end());
        PcmHash jumpHash;
        jumpHash.add(jumped.data(), jumped.size());
        PcmHash tailHash;
        tailHash.add(tail.data(), tail.size());
        EXPECT_EQ(jumpHash.value, tailHash.value) << "row " << row << ", block " << start;
        EXPECT_EQ(jumped, tail) << "row " << row;
    }
}

TEST(SongPosition, ALoopPlaysItsRowsOverAndOverInPassesOfEqualLength)
{
    Loaded loaded(twoTrackSong(125, {61}, {}));
    Synth& synth = loaded.synth();
    ASSERT_TRUE(setLoop(synth, 4, 7));
    synth.startPlayback();
    std::vector<uint32_t> sequenced;
    std::vector<uint32_t> firstBlocks;
    for (uint32_t block = 0; block < 600; ++block) {
        const uint32_t before = synth.currentRow.load();
        synth.renderBlock();
        if (synth.currentRow.load() != before) {
            sequenced.push_back(synth.currentRow.load());
            if (sequenced.back() == 4)
                firstBlocks.push_back(block);
        }
    }
    ASSERT_GE(sequenced.size(), 16u);
    for (uint32_t i = 0; i < 16; ++i)
        EXPECT_EQ(sequenced[i], i < 8 ? i : 4 + (i - 8) % 4) << "row change " << i;
    for (uint32_t row : sequenced)
        EXPECT_LE(row, 7u);
    // The first pass starts in the block of row 4; every pass lasts from there to row 8's block.
    ASSERT_GE(firstBlocks.size(), 3u);
    const uint32_t pass = blockOfRow(loaded.song(), 8) - blockOfRow(loaded.song(), 4);
    EXPECT_EQ(firstBlocks[0], blockOfRow(loaded.song(), 4));
    for (size_t i = 1; i < firstBlocks.size(); ++i)
        EXPECT_EQ(firstBlocks[i] - firstBlocks[i - 1], pass);
}

TEST(SongPosition, AOneRowLoopPlaysItsNotesAgainOnEveryPass)
{
    // Row 5 starts a note on slot 0; each pass must cut it and start it again.
    Loaded loaded(twoTrackSong(125, {0, 0, 0, 0, 0, 61}, {}));
    Synth& synth = loaded.synth();
    ASSERT_TRUE(setLoop(synth, 5, 5));
    synth.startPlayback();
    renderSilently(synth, blockOfRow(loaded.song(), 5) + 1);
    const uint32_t pass = blockOfRow(loaded.song(), 6) - blockOfRow(loaded.song(), 5);
    for (uint32_t passes = 0; passes < 3; ++passes) {
        renderSilently(synth, pass);
        uint32_t held = 0;
        uint32_t youngest = 0xFFFFFFFFu;
        for (const Voice& voice : synth.instruments[0]->voices) {
            if (voice.active) {
                held += 1;
                youngest = voice.age < youngest ? voice.age : youngest;
            }
        }
        EXPECT_EQ(held, 1u) << "the earlier pass's note is released";
        EXPECT_LE(youngest, pass) << "the held note started within the last pass";
    }
}

TEST(SongPosition, LoopsOutsideTheSongAreRefused)
{
    Loaded loaded(twoTrackSong(125, {}, {}));
    EXPECT_FALSE(setLoop(loaded.synth(), 8, 4));
    EXPECT_FALSE(setLoop(loaded.synth(), 4, 16));
    EXPECT_FALSE(loaded.synth().loop.active());
    EXPECT_TRUE(setLoop(loaded.synth(), 15, 15));
    EXPECT_TRUE(loaded.synth().loop.active());
    clearLoop(loaded.synth());
    EXPECT_FALSE(loaded.synth().loop.active());
}

TEST(SongPosition, ResumingGoesOnFromWherePlaybackStopped)
{
    Loaded loaded(twoTrackSong(125, {61}, {}));
    Synth& synth = loaded.synth();
    synth.startPlayback();
    renderSilently(synth, 100);
    synth.stopPlayback();
    renderSilently(synth, 50);
    const uint32_t held = synth.samplePosition.load();
    EXPECT_EQ(held, 100 * kBlockFrames);
    resumePlayback(synth);
    renderSilently(synth, 10);
    EXPECT_EQ(synth.samplePosition.load(), held + 10 * kBlockFrames);
}

namespace {

#if VELTRANE_SSE2
bool flushingOnThisThread()
{
    return (_mm_getcsr() & 0x8000u) != 0;
}
#endif

} // namespace

// A thread that renders blocks itself flushes denormals before its first instrument renders, so
// the mix of a block in which no instrument plays yet treats a tail the same as any later block.
TEST(SongPosition, ThreadsThatRenderBlocksFlushDenormalsFromTheStart)
{
#if VELTRANE_SSE2
    const std::vector<uint8_t> stream = twoTrackSong(6, {60}, {});
    struct Case {
        const char* name;
        void (*enter)(Loaded& loaded);
    };
    const Case cases[] = {
        {"offline render start", [](Loaded& loaded) { loaded.job.start(); }},
        {"silent jump of no blocks", [](Loaded& loaded) {
             loaded.synth().startPlayback();
             renderSilently(loaded.synth(), 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const unsigned saved = _mm_getcsr();
        _mm_setcsr(saved & ~0x8040u);
        {
            Loaded loaded(stream);
            ASSERT_FALSE(flushingOnThisThread()) << "loading must leave the control register alone";
            c.enter(loaded);
            EXPECT_TRUE(flushingOnThisThread());
        }
        _mm_setcsr(saved);
    }
#else
    GTEST_SKIP() << "no flush-to-zero control on this machine";
#endif
}
