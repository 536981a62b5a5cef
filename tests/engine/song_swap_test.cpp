// Swapping a new version of a song into an engine that plays: what changed is heard from the next
// block, what did not keeps sounding, replaced instruments ring out, and a broken stream changes
// nothing.
#include "engine/song_swap.h"

#include <cstdint>
#include <cstdlib>
#include <gtest/gtest.h>
#include <vector>

#include "engine/offline_render.h"
#include "engine/song_position.h"
#include "engine/synth.h"
#include "instrument/instrument.h"
#include "params/parameters.h"
#include "platform/platform.h"
#include "song/song.h"
#include "tests/support/heap_failure.h"
#include "tests/support/song_render.h"
#include "tests/support/stream_builder.h"
#include "tests/support/triangle_instrument.h"

namespace {

constexpr uint32_t kTick = 11;

// Two versions of a small song differ in these: slot 0 plays track 0 and slot 1 track 1, a 16-row
// pattern each, notes by row (0 for none).
struct Version {
    uint32_t tempo = 125;
    uint8_t octave[2] = {50, 75};
    uint8_t volume[2] = {100, 100};
    // Slot 0 through a delay, whose echoes outlast its notes.
    bool echo = false;
    // Slot 1 through a chorus, a delay and a reverb: the largest blocks an instrument holds.
    bool lines = false;
    bool secondSlot = true;
    std::vector<uint8_t> first;
    std::vector<uint8_t> second;
    uint8_t secondVelocity = 255; // 255 plays full velocity
};

// The plain triangle, with the version's octaves, volumes and delay.
uint8_t parameterOf(const Version& v, uint32_t n, uint32_t slot)
{
    switch (n) {
    case Param::OscOctave:
        return v.octave[slot];
    case Param::OscVolume:
        return v.volume[slot];
    case Param::EffectSlot0Type:
        return v.echo && slot == 0 ? 20 : v.lines && slot == 1 ? 30 : 0;
    case Param::EffectSlot1Type:
        return v.lines && slot == 1 ? 20 : 0;
    case Param::EffectSlot2Type:
        return v.lines && slot == 1 ? 50 : 0;
    case Param::DelayTimeLeft:
        return 25;
    case Param::DelayTimeRight:
        return 37;
    case Param::DelayFeedback:
        return 60;
    default:
        return triangleOscillator(n);
    }
}

std::vector<uint8_t> streamOf(const Version& v)
{
    std::vector<std::vector<StreamEvent>> a(1, std::vector<StreamEvent>(16, kStreamEmpty));
    std::vector<std::vector<StreamEvent>> b(1, std::vector<StreamEvent>(16, kStreamEmpty));
    for (uint32_t row = 0; row < 16; ++row) {
        if (row < v.first.size() && v.first[row] != 0)
            a[0][row] = StreamEvent{v.first[row], 0, 255, 0, 0};
        if (row < v.second.size() && v.second[row] != 0)
            b[0][row] = StreamEvent{v.second[row], 1, v.secondVelocity, 0, 0};
    }
    StreamBuilder s;
    auto value = [&v](uint32_t n, uint32_t slot) { return parameterOf(v, n, slot); };
    if (v.secondSlot)
        s.instruments({0, 1}, value);
    else
        s.instruments({0}, value);
    s.header(1, v.tempo, "swap").u16(2).pattern(16, 1, 1, a).pattern(16, 1, 2, b);
    return s.u16(2).entry(0, 0, 1).entry(0, 1, 2).u8(0).bytes;
}

// An engine without a thread playing the old version, blocks collected once asked for.
struct Playing {
    OfflineRender job{};
    std::vector<int16_t> pcm;
    std::vector<SongSwap> swaps;

    explicit Playing(const Version& old)
    {
        pinTickCount(kTick);
        const std::vector<uint8_t> stream = streamOf(old);
        EXPECT_TRUE(job.load(stream.data(), static_cast<uint32_t>(stream.size())).ok);
        job.start();
    }
    ~Playing()
    {
        // Each swap frees the song it replaced, the job the one playing last.
        for (SongSwap& swap : swaps)
            finishSongSwap(job.synth, swap);
        job.song = job.synth.song.load();
        job.close();
        unpinTickCount();
    }
    Synth& synth() { return job.synth; }
    void skip(uint32_t blocks) { renderSilently(job.synth, blocks); }
    void record(uint32_t blocks)
    {
        job.output.handler = collectPcm;
        job.output.context = &pcm;
        job.renderBlocks(blocks);
        job.output.handler = nullptr;
    }
    SongSwap prepared(const Version& next)
    {
        const std::vector<uint8_t> stream = streamOf(next);
        SongSwap swap{};
        EXPECT_TRUE(prepareSongSwap(job.synth, stream.data(), static_cast<uint32_t>(stream.size()), swap).ok);
        return swap;
    }
    void swapTo(const Version& next)
    {
        swaps.push_back(prepared(next));
        applySongSwap(job.synth, swaps.back());
    }
};

std::vector<int16_t> tailOfWholeRender(const Version& v, uint32_t from, uint32_t blocks)
{
    RenderRequest request;
    request.tick = kTick;
    request.blocks = from + blocks;
    const RenderedSong whole = renderSong(streamOf(v), request);
    return std::vector<int16_t>(whole.pcm.begin() + ptrdiff_t(from) * 2 * kBlockFrames, whole.pcm.end());
}

uint32_t activeVoices(const Instrument* instrument)
{
    uint32_t count = 0;
    for (const Voice& voice : instrument->voices)
        count += voice.active ? 1 : 0;
    return count;
}

int32_t largestStep(const std::vector<int16_t>& pcm, size_t firstFrame, size_t lastFrame)
{
    int32_t largest = 0;
    for (size_t f = firstFrame + 1; f <= lastFrame; ++f)
        for (size_t c = 0; c < 2; ++c)
            largest = std::max(largest, std::abs(int32_t(pcm[2 * f + c]) - int32_t(pcm[2 * (f - 1) + c])));
    return largest;
}

} // namespace

TEST(SongSwap, AChangedInstrumentIsHeardFromTheNextBlockAndTheRestPlaysOn)
{
    // Slot 0 holds a note from row 0 across the swap; slot 1, the one edited, plays from row 8.
    Version old;
    old.first = {61};
    old.second = {0, 0, 0, 0, 0, 0, 0, 0, 65};
    Version edited = old;
    edited.octave[1] = 62;
    constexpr uint32_t kAfter = 200;

    Playing playing(old);
    // The swap comes just before the block that plays row 8.
    const uint32_t swapBlock = blockOfRow(*playing.job.song, 8);
    playing.skip(swapBlock);
    const Instrument* kept = playing.synth().instruments[0];
    const Instrument* replaced = playing.synth().instruments[1];
    playing.swapTo(edited);
    EXPECT_EQ(playing.swaps.back().changedSlots, 0b10u);
    EXPECT_EQ(playing.synth().instruments[0], kept);
    EXPECT_NE(playing.synth().instruments[1], replaced);
    playing.record(kAfter);

    // From the swap on the engine plays what the edited song plays there from its start: the kept
    // note goes on unbroken and the new instrument plays row 8.
    const std::vector<int16_t> edit = tailOfWholeRender(edited, swapBlock, kAfter);
    EXPECT_EQ(playing.pcm, edit);
    EXPECT_NE(playing.pcm, tailOfWholeRender(old, swapBlock, kAfter)) << "the edit must be audible";
}

TEST(SongSwap, TheRenderFindsEveryBlockInPlaceAfterALoadAndAfterASwap)
{
    // Slot 1 gains its effects in the edit, or has them from the start; either way the blocks
    // that follow allocate nothing.
    Version plain;
    plain.first = {61};
    plain.second = {65};
    Version effects = plain;
    effects.lines = true;

    Playing loaded(effects);
    EXPECT_EQ(heapAllocationsOf([&] { loaded.skip(4); }), 0u) << "after the load";

    Playing swapped(plain);
    swapped.skip(blockOfRow(*swapped.job.song, 2));
    swapped.swapTo(effects);
    ASSERT_EQ(swapped.swaps.back().changedSlots, 0b10u);
    EXPECT_EQ(heapAllocationsOf([&] { swapped.skip(4); }), 0u) << "after the swap";
}

TEST(SongSwap, AReplacedInstrumentRingsOutBesideTheNewOneAndLeavesOnceSilent)
{
    // Slot 0 holds a note through a delay; the edit changes slot 0 while it sounds, and silences it,
    // so that what is heard after the swap is the old instrument alone.
    Version old;
    old.echo = true;
    old.first = {61};
    Version edited = old;
    edited.octave[0] = 62;
    edited.volume[0] = 0;

    Playing playing(old);
    playing.skip(blockOfRow(*playing.job.song, 4) + 3);
    playing.record(1);
    Instrument* before = playing.synth().instruments[0];
    playing.swapTo(edited);
    EXPECT_EQ(playing.synth().retired.count, 1u);
    EXPECT_EQ(playing.synth().retired.instruments[0], before);
    EXPECT_EQ(activeVoices(before), 0u) << "its note is released, not cut";
    EXPECT_EQ(activeVoices(playing.synth().instruments[0]), 1u) << "the new one takes the held note over at once";
    EXPECT_EQ(playing.synth().noteMemory[0].note, 61);

    // The first block after the swap carries on from the last one before it, without a jump.
    playing.record(1);
    const size_t edge = kBlockFrames;
    const int32_t within = largestStep(playing.pcm, 0, edge - 1);
    const int32_t across = largestStep(playing.pcm, edge - 1, edge);
    EXPECT_GT(within, 0);
    EXPECT_LE(across, 2 * within);

    // The echoes go on for a while; once silent long enough the old instrument is freed.
    uint32_t blocks = 0;
    bool heard = false;
    while (freeSilentInstruments(playing.synth()) != 0 && blocks < 20000) {
        playing.pcm.clear();
        playing.record(1);
        for (int16_t sample : playing.pcm)
            heard = heard || sample != 0;
        blocks += 1;
    }
    EXPECT_TRUE(heard);
    EXPECT_GE(blocks, kRetiredSilentBlocks);
    EXPECT_LT(blocks, 20000u) << "the echoes never fell silent";
    EXPECT_EQ(playing.synth().retired.count, 0u);
}

TEST(SongSwap, NotesFollowWhatTheNewVersionHoldsAtTheRow)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> second; // the edit's track 1; track 0 keeps its note 61 from row 0
        uint8_t velocity;
        uint8_t held;                // the note byte track 1 holds after the swap, 0 for none
        bool ringsOn;                // the old note 65 goes on instead of starting again
    };
    const Case cases[] = {
        {"an unchanged note", {65}, 255, 65, true},
        {"a note removed", {}, 255, 0, false},
        {"a note moved to another pitch", {67}, 255, 67, false},
        {"the same note at another velocity", {65}, 100, 65, false},
        {"a note that starts after the current row", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 65}, 255, 0, false},
        {"the same note, started on another row before this one", {0, 0, 65}, 255, 65, true},
    };
    for (const Case& c : cases) {
        Version old;
        old.first = {61};
        old.second = {65};
        Version edited = old;
        edited.second = c.second;
        edited.secondVelocity = c.velocity;
        Playing playing(old);
        playing.skip(blockOfRow(*playing.job.song, 5) + 2);
        const uint32_t ageBefore = playing.synth().instruments[0]->voices[0].age;
        // Both instruments play one voice at a time (voice count 0), so a new note takes voice 0.
        const Voice& second = playing.synth().instruments[1]->voices[0];
        const uint32_t secondAge = second.age;
        ASSERT_TRUE(second.active);
        playing.swapTo(edited);
        EXPECT_EQ(playing.swaps.back().changedSlots, 0u) << c.what;
        EXPECT_EQ(activeVoices(playing.synth().instruments[0]), 1u) << c.what;
        EXPECT_EQ(activeVoices(playing.synth().instruments[1]), c.held != 0 ? 1u : 0u) << c.what;
        EXPECT_EQ(playing.synth().noteMemory[kMaxChannels].note, c.held) << c.what;
        playing.skip(1);
        EXPECT_EQ(playing.synth().instruments[0]->voices[0].age, ageBefore + 1) << c.what << ": the same voice";
        if (c.held != 0) {
            EXPECT_EQ(second.age, c.ringsOn ? secondAge + 1 : 1u) << c.what;
        }
    }
}

TEST(SongSwap, WhilePausedTheNewVersionsNotesWaitForTheirRows)
{
    Version old;
    old.first = {61};
    Version edited = old;
    edited.first = {63};
    Playing playing(old);
    playing.skip(blockOfRow(*playing.job.song, 5));
    playing.synth().stopPlayback();
    playing.skip(1);
    playing.swapTo(edited);
    EXPECT_EQ(activeVoices(playing.synth().instruments[0]), 0u);
    EXPECT_EQ(playing.synth().noteMemory[0].note, 0);
}

TEST(SongSwap, BetweenALoopsWrapAndItsFirstRowTheNotesWaitForThatRow)
{
    // The block that wraps a loop clears the current row before it sequences the first one; a swap
    // that comes in between knows no row, so it leaves the sounding notes to that row.
    Version old;
    old.first = {61};
    Version edited = old;
    edited.first = {};
    Playing playing(old);
    playing.skip(blockOfRow(*playing.job.song, 5));
    playing.synth().currentRow.store(0xFFFFFFFFu);
    playing.swapTo(edited);
    EXPECT_EQ(activeVoices(playing.synth().instruments[0]), 1u);
    EXPECT_EQ(playing.synth().noteMemory[0].note, 61);
}

TEST(SongSwap, ANewTempoKeepsTheRowAndPlacesTheLoopAnew)
{
    for (uint32_t tempo : {250u, 60u}) {
        Version old;
        old.first = {61};
        Version edited = old;
        edited.tempo = tempo;
        Playing playing(old);
        ASSERT_TRUE(setLoop(playing.synth(), 2, 9));
        playing.skip(blockOfRow(*playing.job.song, 5) + 4);
        ASSERT_EQ(playing.synth().currentRow.load(), 5u);
        playing.swapTo(edited);
        const Song& song = *playing.synth().song.load();
        EXPECT_EQ(playing.synth().loop.startFrame.load(), blockOfRow(song, 2) * kBlockFrames) << tempo;
        EXPECT_EQ(playing.synth().loop.endFrame.load(), blockOfRow(song, 10) * kBlockFrames) << tempo;
        // The rows go on from 5, one after the other, at the new pace.
        std::vector<uint32_t> rows{5};
        std::vector<uint32_t> blocksInRow{0};
        for (uint32_t block = 0; block < 400 && rows.size() < 5; ++block) {
            playing.skip(1);
            const uint32_t row = playing.synth().currentRow.load();
            if (row != rows.back()) {
                rows.push_back(row);
                blocksInRow.push_back(0);
            }
            blocksInRow.back() += 1;
        }
        EXPECT_EQ(rows, (std::vector<uint32_t>{5, 6, 7, 8, 9})) << tempo;
        const uint32_t expected = blockOfRow(song, 7) - blockOfRow(song, 6);
        EXPECT_EQ(blocksInRow[1], expected) << tempo;
    }
}

TEST(SongSwap, AnInstrumentTheNewVersionLacksLeavesItsSlot)
{
    Version old;
    old.first = {61};
    old.second = {65};
    Version edited = old;
    edited.secondSlot = false;
    edited.second = {};
    Playing playing(old);
    playing.skip(blockOfRow(*playing.job.song, 3));
    Instrument* gone = playing.synth().instruments[1];
    playing.swapTo(edited);
    EXPECT_EQ(playing.swaps.back().changedSlots, 0b10u);
    EXPECT_EQ(playing.synth().instruments[1], nullptr);
    EXPECT_EQ(playing.synth().retired.count, 1u);
    EXPECT_EQ(playing.synth().retired.instruments[0], gone);
    EXPECT_EQ(playing.synth().retired.slots[0], 1u);
    // Solo and mute reach the instruments that ring out by the slot they left.
    playing.synth().renderMask = 0b10;
    playing.record(2);
    bool heard = false;
    for (int16_t sample : playing.pcm)
        heard = heard || sample != 0;
    EXPECT_TRUE(heard);
    playing.synth().renderMask = 0b01;
    playing.pcm.clear();
    playing.record(1);
    playing.synth().renderMask = 0;
    playing.pcm.clear();
    playing.record(1);
    for (int16_t sample : playing.pcm)
        ASSERT_EQ(sample, 0);
}

TEST(SongSwap, AStreamThatEndsEarlyChangesNothing)
{
    Version old;
    old.first = {61};
    Version edited = old;
    edited.octave[0] = 62;
    const std::vector<uint8_t> whole = streamOf(edited);
    // Cut in the presence bytes, in the parameters, in a pattern and in the playlist.
    for (size_t size : {size_t(10), size_t(200), whole.size() - 60, whole.size() - 3}) {
        Playing playing(old);
        playing.skip(20);
        const Song* song = playing.synth().song.load();
        const Instrument* instrument = playing.synth().instruments[0];
        SongSwap swap{};
        const LoadResult result = prepareSongSwap(playing.synth(), whole.data(), static_cast<uint32_t>(size), swap);
        EXPECT_FALSE(result.ok) << size;
        EXPECT_FALSE(result.outOfMemory) << size;
        EXPECT_EQ(swap.song, nullptr) << size;
        EXPECT_EQ(swap.fresh[0], nullptr) << size;
        applySongSwap(playing.synth(), swap);
        EXPECT_EQ(playing.synth().song.load(), song) << size;
        EXPECT_EQ(playing.synth().instruments[0], instrument) << size;
        EXPECT_EQ(activeVoices(playing.synth().instruments[0]), 1u) << size;
    }
}

TEST(SongSwap, MemoryRunningOutWhileBuildingKeepsNothing)
{
    Version old;
    old.first = {61};
    Version edited = old;
    edited.octave[0] = 62;
    edited.octave[1] = 62;
    const std::vector<uint8_t> stream = streamOf(edited);
    Playing playing(old);
    for (int32_t allowed = 0; allowed < 40; ++allowed) {
        SongSwap swap{};
        failHeapAfter(allowed);
        const LoadResult result = prepareSongSwap(playing.synth(), stream.data(), static_cast<uint32_t>(stream.size()), swap);
        failHeapAfter(kHeapNeverFails);
        if (result.ok) {
            finishSongSwap(playing.synth(), swap);
            break;
        }
        EXPECT_TRUE(result.outOfMemory) << allowed;
        EXPECT_EQ(swap.song, nullptr) << allowed;
        EXPECT_EQ(swap.fresh[0], nullptr) << allowed;
        EXPECT_EQ(swap.fresh[1], nullptr) << allowed;
    }
}
