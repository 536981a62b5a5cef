// The C library against the engine it wraps: the same samples whatever the call sizes, songs side by
// side, note events on their rows' first frames, positions, jumps and streams it must refuse.
#include "include/veltrane.h"

#include <gtest/gtest.h>

#include <chrono>
#if defined(__SSE2__)
#include <xmmintrin.h>
#endif
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/song_position.h"
#include "engine/synth.h"
#include "params/parameters.h"
#include "song/embedded_song.h"
#include "song/song.h"
#include "song/song_loader.h"
#include "song/song_stream.h"
#include "tests/support/song_render.h"
#include "tools/songtool/song_pack.h"

namespace {

// The embedded compiled song is copied once into a function-local static that every test shares.
const std::vector<uint8_t>& compiledSong()
{
    static const std::vector<uint8_t> bytes(kEmbeddedSong, kEmbeddedSong + kEmbeddedSongSize);
    return bytes;
}

const std::vector<uint8_t>& packedSong()
{
    // This is the same song packed with songtool's quick setting, built on first use.
    static const std::vector<uint8_t> bytes = songtool::packStream(compiledSong(), songtool::kPackQuick);
    return bytes;
}

// SongHandle owns one library song opened with the tick pinned. The third settings field, which
// ThreadsAndSoloRenderAsTheEngine uses for thread count, stays 0 here.
struct SongHandle {
    veltrane_song* song = nullptr;
    std::string error;

    SongHandle(const std::vector<uint8_t>& bytes, uint32_t tick)
    {
        char text[VELTRANE_ERROR_SIZE];
        const veltrane_settings settings{1, tick, 0};
        song = veltrane_open(bytes.data(), bytes.size(), &settings, text, sizeof text);
        // error keeps open's message so a failed ASSERT can print it.
        error = text;
    }
    // veltrane_close accepts null (NullHandlesAreHarmless shows it), so the destructor also works
    // after a failed open.
    ~SongHandle() { veltrane_close(song); }
    // Copying is deleted so each song is closed exactly once.
    SongHandle(const SongHandle&) = delete;
    SongHandle& operator=(const SongHandle&) = delete;
};

// Renders `frames` frames through the library in calls of the given sizes, taken in turn.
std::vector<int16_t> renderInCalls(veltrane_song* song, size_t frames, const std::vector<size_t>& sizes)
{
    // Samples are interleaved stereo, two per frame.
    std::vector<int16_t> pcm(2 * frames);
    size_t done = 0;
    for (size_t call = 0; done < frames; ++call) {
        // The call sizes are used in turn, and the last call is cut to the frames left.
        const size_t size = std::min(sizes[call % sizes.size()], frames - done);
        EXPECT_EQ(veltrane_render_int16(song, pcm.data() + 2 * done, size), size);
        done += size;
    }
    return pcm;
}

// These are reference samples straight from the engine, for the same stream, tick and whole-block
// count.
std::vector<int16_t> engineRender(uint32_t tick, uint32_t blocks)
{
    RenderRequest request;
    request.tick = tick;
    request.blocks = blocks;
    return renderSong(compiledSong(), request).pcm;
}

// The first frame that differs, or -1.
long firstDifference(const std::vector<int16_t>& a, const std::vector<int16_t>& b)
{
    // A size mismatch reports frame 0, so unequal lengths never pass as equal.
    if (a.size() != b.size())
        return 0;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i])
            return static_cast<long>(i / 2);
    return -1;
}

TEST(Library, SamplesEqualTheEngineWhateverTheCallSizesAndTheStreamForm)
{
    constexpr uint32_t kBlocks = blocksFor(20);
    const std::vector<int16_t> expected = engineRender(1, kBlocks);
    struct Case {
        const char* name;
        const std::vector<uint8_t>* stream;
        std::vector<size_t> sizes;
    };
    // 383 and 385 fall on either side of the 384-frame calls the third case names whole block
    // sizes, so most calls end inside a block.
    const Case cases[] = {
        {"compiled, odd sizes", &compiledSong(), {1, 383, 385, 4096}},
        {"packed, one frame at a time then blocks", &packedSong(), {1, 1, 1, 384, 384, 7}},
        {"compiled, whole block sizes", &compiledSong(), {384}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SongHandle handle(*c.stream, 1);
        ASSERT_NE(handle.song, nullptr) << handle.error;
        // Every case must match the engine's render frame for frame.
        EXPECT_EQ(firstDifference(renderInCalls(handle.song, size_t(kBlocks) * kBlockFrames, c.sizes), expected), -1);
    }
}

// Helper threads and a solo slot change how the song is rendered or mixed, never the samples the
// engine makes for the same request; a solo of an empty slot is refused and changes nothing.
TEST(Library, ThreadsAndSoloRenderAsTheEngine)
{
    constexpr uint32_t kBlocks = blocksFor(8);
    // The first slot with an instrument that sounds in the opening seconds.
    const uint32_t lead = 1;
    struct Case {
        const char* name;
        uint32_t threads;
        int32_t solo; // -1: all slots
    };
    const Case cases[] = {
        {"three threads", 3, -1},
        {"one thread, solo", 1, int32_t(lead)},
        {"two threads, solo", 2, int32_t(lead)},
        {"solo, then all again", 2, -2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char text[VELTRANE_ERROR_SIZE];
        const veltrane_settings settings{1, 1, c.threads};
        veltrane_song* song = veltrane_open(compiledSong().data(), compiledSong().size(), &settings, text, sizeof text);
        ASSERT_NE(song, nullptr) << text;
        EXPECT_EQ(veltrane_render_threads(song), c.threads);
        veltrane_facts facts;
        veltrane_get_facts(song, &facts);
        uint32_t empty = 0;
        // This finds the lowest slot with no instrument by walking slot_mask's bits from bit 0.
        while (facts.slot_mask & (1u << empty))
            ++empty;
        // Soloing an empty slot or the out-of-range VELTRANE_SLOTS returns 0 and must leave all
        // slots playing.
        EXPECT_EQ(veltrane_solo(song, int32_t(empty)), 0);
        EXPECT_EQ(veltrane_solo(song, VELTRANE_SLOTS), 0);
        RenderRequest request;
        request.blocks = kBlocks;
        request.threads = c.threads;
        // Case -2 solos the lead and then passes -1, which returns to all slots, so the expected
        // render keeps its default mask.
        if (c.solo == -2) {
            EXPECT_EQ(veltrane_solo(song, int32_t(lead)), 1);
            EXPECT_EQ(veltrane_solo(song, -1), 1);
        } else if (c.solo >= 0) {
            ASSERT_TRUE(facts.slot_mask & (1u << c.solo));
            EXPECT_EQ(veltrane_solo(song, c.solo), 1);
            // The engine reference renders only that slot, as the library's solo should.
            request.renderMask = 1u << c.solo;
        }
        const std::vector<int16_t> expected = renderSong(compiledSong(), request).pcm;
        EXPECT_EQ(firstDifference(renderInCalls(song, size_t(kBlocks) * kBlockFrames, {1000}), expected), -1);
        veltrane_close(song);
    }
}

#if defined(__SSE2__)
// A program may run with denormals flushed and read as zero; the library renders in the engine's own
// mode and leaves the program's as it found it.
TEST(Library, TheCallersFloatModeNeitherChangesTheSamplesNorIsChanged)
{
    constexpr uint32_t kBlocks = blocksFor(10);
    const std::vector<int16_t> expected = engineRender(1, kBlocks);
    const uint32_t before = _mm_getcsr();
    // The default mode, and denormals flushed and read as zero.
    for (const uint32_t callers : {before & ~0x8040u, before | 0x8040u}) {
        SCOPED_TRACE(callers);
        _mm_setcsr(callers);
        std::vector<int16_t> pcm;
        {
            SongHandle handle(compiledSong(), 1);
            // Open, render and jump must each leave the caller's MXCSR exactly as it was.
            EXPECT_EQ(_mm_getcsr(), callers);
            ASSERT_NE(handle.song, nullptr);
            pcm = renderInCalls(handle.song, size_t(kBlocks) * kBlockFrames, {4096});
            EXPECT_EQ(_mm_getcsr(), callers);
            char error[VELTRANE_ERROR_SIZE];
            EXPECT_TRUE(veltrane_jump_to_row(handle.song, 8, error, sizeof error)) << error;
            EXPECT_EQ(_mm_getcsr(), callers);
        }
        // The mode is restored before the comparison, so the test's own checks run in the original
        // mode.
        _mm_setcsr(before);
        EXPECT_EQ(firstDifference(pcm, expected), -1);
    }
}
#endif

// Two songs are opened identically, one rendered as floats in a single call and one as int16.
// Every float must stay within [-1, 1], and scaling by 32768 and rounding to nearest must give the
// int16 sample.
TEST(Library, FloatSamplesRoundToTheSixteenBitOnes)
{
    SongHandle asFloat(compiledSong(), 1);
    SongHandle asInt(compiledSong(), 1);
    ASSERT_NE(asFloat.song, nullptr);
    constexpr size_t kFrames = 44100 * 8 + 5;
    std::vector<float> f(2 * kFrames);
    ASSERT_EQ(veltrane_render_float(asFloat.song, f.data(), kFrames), kFrames);
    const std::vector<int16_t> pcm = renderInCalls(asInt.song, kFrames, {1000});
    size_t loud = 0;
    for (size_t i = 0; i < f.size(); ++i) {
        ASSERT_LE(std::fabs(f[i]), 1.0f);
        ASSERT_EQ(static_cast<int16_t>(std::nearbyint(f[i] * 32768.0f)), pcm[i]) << "sample " << i;
        loud += std::fabs(f[i]) > 0.01f ? 1 : 0;
    }
    // loud counts samples, two per frame, against kFrames / 4 = 88201. So more than an eighth of
    // all samples must exceed 0.01, which keeps silence from passing.
    EXPECT_GT(loud, kFrames / 4);
}

TEST(Library, TwoSongsOnTwoThreadsRenderAsEachAlone)
{
    // Enough for many notes of each song; ThreadSanitizer runs it too.
    constexpr uint32_t kBlocks = blocksFor(6);
    const std::vector<int16_t> alone1 = engineRender(1, kBlocks);
    const std::vector<int16_t> alone7 = engineRender(7, kBlocks);
    // If the two ticks rendered alike, mixing up the songs' state could not show.
    ASSERT_NE(firstDifference(alone1, alone7), -1) << "the ticks should give different samples";
    SongHandle first(compiledSong(), 1);
    SongHandle second(packedSong(), 7);
    ASSERT_NE(first.song, nullptr);
    ASSERT_NE(second.song, nullptr);
    std::vector<int16_t> a, b;
    // One song renders on a helper thread while the other renders here at the same time, with
    // different call sizes. Any state the two songs shared would show as a difference from their
    // separate engine renders.
    std::thread other([&] { a = renderInCalls(first.song, size_t(kBlocks) * kBlockFrames, {97, 1024}); });
    b = renderInCalls(second.song, size_t(kBlocks) * kBlockFrames, {4096, 3});
    other.join();
    EXPECT_EQ(firstDifference(a, alone1), -1);
    EXPECT_EQ(firstDifference(b, alone7), -1);
}

struct ExpectedNote {
    uint64_t frame;
    uint32_t slot;
    int32_t note, velocity;
    uint32_t row;
    // The defaulted comparison needs C++20 and compares every field, row included.
    bool operator==(const ExpectedNote&) const = default;
};

// Every note-on the patterns hold in the rows that start before `frames`, read from the song model
// with the frame of the block that first plays the row.
std::vector<ExpectedNote> notesOfPatterns(const Song& song, uint32_t slotMask, uint64_t frames)
{
    std::vector<ExpectedNote> notes;
    for (uint32_t row = 0; row < song.lengthInRows(); ++row) {
        // This is the first frame of the block that plays the row. The scan stops at the first row
        // whose block starts at or past frames, relying on block numbers growing with the row.
        const uint64_t frame = uint64_t(blockOfRow(song, row)) * kBlockFrames;
        if (frame >= frames)
            break;
        for (uint32_t track = 0; track < song.trackCount(); ++track) {
            // A track with no playlist entry at this row contributes no notes.
            const PlaylistEntry* entry = song.findEntry(track, row);
            if (entry == nullptr)
                continue;
            for (uint32_t channel = 0; channel < entry->pattern->channelCount(); ++channel) {
                // The pattern's events are indexed by the row's offset from the entry's start row.
                const PatternEvent& e = entry->pattern->events(channel)[row - entry->startRow];
                // Empty cells, note-offs, cells without an instrument and instruments outside
                // slotMask are skipped. The test parses as (slotMask >> instrument) & 1.
                if (e.note == 0 || e.note == kNoteOff || e.instrument < 0 || !(slotMask >> e.instrument & 1))
                    continue;
                // The reported note is one below the pattern's value (pattern note 1 gives 0), and
                // a negative velocity, meaning none given, is reported as 128.
                notes.push_back({frame, uint32_t(e.instrument), e.note - 1, e.velocity < 0 ? 128 : e.velocity, row});
            }
        }
    }
    return notes;
}

// This builds a Song model from the embedded stream. It reads the present-slot table, skips
// kParameterCount bytes for each present slot, and then loads the rest as the song section.
Song* loadModel()
{
    SongStream stream;
    Song* song = createSong();
    stream.open(kEmbeddedSong, kEmbeddedSongSize);
    bool present[kInstrumentSlots];
    LoadResult failure{};
    readPresentSlots(stream, present, failure);
    uint32_t count = 0;
    for (bool p : present)
        count += p;
    // count present slots times kParameterCount single-byte reads step over the instrument
    // parameters.
    for (uint32_t i = 0; i < count * kParameterCount; ++i)
        stream.readU8();
    EXPECT_TRUE(loadSong(*song, stream).ok);
    stream.bytes.release();
    return song;
}

TEST(Library, NoteEventsOfTheFirstThirtySecondsAreThePatternsNotesOnTheirRowsFirstFrames)
{
    constexpr uint64_t kFrames = 30 * 44100;
    SongHandle handle(compiledSong(), 1);
    ASSERT_NE(handle.song, nullptr);
    veltrane_facts facts;
    veltrane_get_facts(handle.song, &facts);
    // The caller owns the model and frees it with destroy followed by heapFree.
    Song* model = loadModel();
    const std::vector<ExpectedNote> expected = notesOfPatterns(*model, facts.slot_mask, kFrames);
    model->destroy();
    heapFree(model);
    // More than 100 expected notes ensure the comparison covers real traffic.
    ASSERT_GT(expected.size(), 100u);

    std::vector<ExpectedNote> seen;
    std::vector<int16_t> pcm(2 * 1000);
    // The song renders in 1000-frame calls, and the note queue is drained after each call.
    for (uint64_t done = 0; done < kFrames;) {
        const size_t size = static_cast<size_t>(std::min<uint64_t>(1000, kFrames - done));
        veltrane_render_int16(handle.song, pcm.data(), size);
        done += size;
        veltrane_note_event e;
        while (veltrane_next_note(handle.song, &e)) {
            // A note waits only once its first frame has been handed out.
            EXPECT_LT(e.frame, done);
            seen.push_back({e.frame, e.slot, e.note, e.velocity, e.row});
        }
    }
    // The block of frame 30 s may start a row of its own after the last expected one.
    while (!seen.empty() && seen.back().frame >= kFrames)
        seen.pop_back();
    // A dropped note would also explain a count mismatch, so the drop count is checked first.
    EXPECT_EQ(veltrane_notes_dropped(handle.song), 0u);
    ASSERT_EQ(seen.size(), expected.size());
    for (size_t i = 0; i < seen.size(); ++i)
        ASSERT_EQ(seen[i], expected[i]) << "note " << i << ": frame " << seen[i].frame << " slot " << seen[i].slot;

    // The slot of the last note knows it, and sounds.
    veltrane_slot_state state;
    // The slot's last_note and last_note_frame must equal the last event the queue handed out.
    ASSERT_TRUE(veltrane_get_slot(handle.song, seen.back().slot, &state));
    EXPECT_TRUE(state.present);
    EXPECT_EQ(state.last_note, seen.back().note);
    EXPECT_EQ(state.last_note_frame, seen.back().frame);
}

TEST(Library, SlotStateFollowsTheBlockOfTheLastFrameHandedOut)
{
    SongHandle handle(compiledSong(), 1);
    ASSERT_NE(handle.song, nullptr);
    veltrane_slot_state state;
    // VELTRANE_SLOTS is one past the last slot and is refused.
    EXPECT_FALSE(veltrane_get_slot(handle.song, VELTRANE_SLOTS, &state));
    ASSERT_TRUE(veltrane_get_slot(handle.song, 0, &state));
    // Before any render, slot 0 reports no note (-1) and zero level.
    EXPECT_EQ(state.last_note, -1);
    EXPECT_EQ(state.level, 0.0f);
    std::vector<int16_t> pcm(2 * 44100);
    veltrane_render_int16(handle.song, pcm.data(), 44100);
    veltrane_note_event e{};
    uint32_t soundingSlots = 0;
    // The note queue is drained; only the slot states are checked.
    while (veltrane_next_note(handle.song, &e)) {
    }
    veltrane_facts facts;
    veltrane_get_facts(handle.song, &facts);
    for (uint32_t slot = 0; slot < VELTRANE_SLOTS; ++slot) {
        ASSERT_TRUE(veltrane_get_slot(handle.song, slot, &state));
        // present mirrors the slot's bit in slot_mask, and an absent slot is silent.
        EXPECT_EQ(state.present, int(facts.slot_mask >> slot & 1));
        if (!state.present) {
            EXPECT_EQ(state.level, 0.0f);
        }
        // Any sounding slot has played a note, and its envelope lies in (0, 1].
        if (state.level > 0.0f) {
            ++soundingSlots;
            EXPECT_GE(state.last_note, 0) << "slot " << slot;
            EXPECT_GT(state.envelope, 0.0f) << "slot " << slot;
            EXPECT_LE(state.envelope, 1.0f) << "slot " << slot;
        }
    }
    // One second in, at least one slot must be sounding.
    EXPECT_GE(soundingSlots, 1u);
}

TEST(Library, PositionFactsAndJumpsAsTheSongToolCountsThem)
{
    SongHandle handle(compiledSong(), 1);
    ASSERT_NE(handle.song, nullptr);
    veltrane_facts facts;
    veltrane_get_facts(handle.song, &facts);
    Song* model = loadModel();
    EXPECT_EQ(facts.tempo, model->tempo);
    EXPECT_EQ(facts.rows, model->lengthInRows());
    EXPECT_EQ(facts.tracks, model->trackCount());
    // Each row lasts 15 / tempo seconds; for example, 256 rows at tempo 120 give 32 s.
    EXPECT_NEAR(facts.seconds, facts.rows * 15.0 / facts.tempo, 1e-9);
    // render_frames rounds frames up to a whole block: it is at or above frames and less than one
    // block more.
    EXPECT_EQ(facts.render_frames % kBlockFrames, 0u);
    EXPECT_GE(facts.render_frames, facts.frames);
    EXPECT_LT(facts.render_frames - facts.frames, kBlockFrames);

    // A frame in the middle of row 70's first block: that row, bar 5, beat 2.
    const uint64_t rowFrame = uint64_t(blockOfRow(*model, 70)) * kBlockFrames;
    // Rendering stops 10 frames past row 70's first frame, so the position lies inside that row's
    // first block.
    std::vector<int16_t> pcm(2 * (rowFrame + 10));
    veltrane_render_int16(handle.song, pcm.data(), rowFrame + 10);
    veltrane_position position;
    veltrane_get_position(handle.song, &position);
    EXPECT_EQ(position.frame, rowFrame + 10);
    EXPECT_EQ(position.row, 70u);
    EXPECT_EQ(position.bar, 5u);
    EXPECT_EQ(position.beat, 2u);
    // A track past the model's count, or with no entry at row 70, reports pattern -1.
    for (uint32_t track = 0; track < VELTRANE_TRACKS; ++track) {
        const PlaylistEntry* entry = track < model->trackCount() ? model->findEntry(track, 70) : nullptr;
        EXPECT_EQ(position.patterns[track], entry != nullptr ? entry->pattern->id : -1) << "track " << track;
    }

    // A jump to row 300 plays what playing from the start plays there, after audio was rendered.
    const uint32_t row = 300;
    const uint64_t jumpFrame = uint64_t(blockOfRow(*model, row)) * kBlockFrames;
    char error[VELTRANE_ERROR_SIZE];
    // The jump comes after audio has already been rendered and must still land on row 300's first
    // block frame.
    ASSERT_TRUE(veltrane_jump_to_row(handle.song, row, error, sizeof error)) << error;
    veltrane_get_position(handle.song, &position);
    EXPECT_EQ(position.frame, jumpFrame);
    EXPECT_EQ(position.row, row);
    veltrane_note_event e;
    EXPECT_FALSE(veltrane_next_note(handle.song, &e)) << "the notes before the row are not reported";
    const size_t kAfter = 3 * 44100;
    const std::vector<int16_t> jumped = renderInCalls(handle.song, kAfter, {511});
    // The engine renders from the start through enough whole blocks to cover jumpFrame + kAfter,
    // and the slice after jumpFrame is compared.
    const std::vector<int16_t> whole = engineRender(1, static_cast<uint32_t>((jumpFrame + kAfter) / kBlockFrames + 1));
    EXPECT_EQ(firstDifference(jumped, std::vector<int16_t>(whole.begin() + 2 * jumpFrame,
                                                           whole.begin() + 2 * (jumpFrame + kAfter))),
              -1);
    // The first note after the jump carries the row's first frame.
    ASSERT_TRUE(veltrane_next_note(handle.song, &e));
    EXPECT_EQ(e.frame, jumpFrame);
    EXPECT_EQ(e.row, row);

    // Past the end: refused, and the song goes on where it was.
    veltrane_get_position(handle.song, &position);
    // facts.rows is one past the last row, so the jump is refused with a message naming the row
    // and the row count.
    EXPECT_FALSE(veltrane_jump_to_row(handle.song, facts.rows, error, sizeof error));
    EXPECT_EQ(std::string(error), "row " + std::to_string(facts.rows) + " lies past the song's end (" +
                                      std::to_string(facts.rows) + " rows)");
    veltrane_position after;
    veltrane_get_position(handle.song, &after);
    // The refused jump leaves the position where it was.
    EXPECT_EQ(after.frame, position.frame);
    model->destroy();
    heapFree(model);
}

// Released, the song rings out as a player's Stop leaves it and starts no note; a jump plays again.
TEST(Library, ReleasedNotesRingOutAndAJumpPlaysAgain)
{
    constexpr uint32_t kBefore = blocksFor(6);
    constexpr uint32_t kBlocks = blocksFor(12);
    RenderRequest request;
    request.blocks = kBlocks;
    // The engine reference releases its notes after kBefore blocks.
    request.releaseAfter = kBefore;
    const std::vector<int16_t> expected = renderSong(compiledSong(), request).pcm;
    SongHandle handle(compiledSong(), 1);
    ASSERT_NE(handle.song, nullptr) << handle.error;
    // Released in the middle of a render call's block: it takes effect with the next block.
    std::vector<int16_t> pcm = renderInCalls(handle.song, size_t(kBefore) * kBlockFrames - 100, {4096});
    veltrane_release_notes(handle.song);
    veltrane_note_event e;
    // The queue is drained here so that check 745 sees only notes started after the release.
    while (veltrane_next_note(handle.song, &e)) {
    }
    // The extra 100 frames make the total exactly kBlocks blocks.
    const std::vector<int16_t> after = renderInCalls(handle.song, size_t(kBlocks - kBefore) * kBlockFrames + 100, {777});
    pcm.insert(pcm.end(), after.begin(), after.end());
    EXPECT_EQ(firstDifference(pcm, expected), -1);
    EXPECT_FALSE(veltrane_next_note(handle.song, &e)) << "a note started after the release";

    char error[VELTRANE_ERROR_SIZE];
    // A jump to row 0 lifts the release. Two blocks of renders then match an unreleased render
    // from the start, and notes arrive again.
    ASSERT_TRUE(veltrane_jump_to_row(handle.song, 0, error, sizeof error)) << error;
    request.releaseAfter = 0;
    request.blocks = blocksFor(2);
    EXPECT_EQ(firstDifference(renderInCalls(handle.song, size_t(request.blocks) * kBlockFrames, {384}),
                              renderSong(compiledSong(), request).pcm), -1);
    EXPECT_TRUE(veltrane_next_note(handle.song, &e));
}

TEST(Library, BadStreamsGiveOneLineOfErrorAndNoSong)
{
    const std::vector<uint8_t>& compiled = compiledSong();
    const std::vector<uint8_t>& packed = packedSong();
    std::vector<uint8_t> damaged = packed;
    // Bits are flipped in the middle of the packed stream.
    damaged[damaged.size() / 2] ^= 0x5A;
    std::vector<uint8_t> hugeDeclared = {0xFF, 0xFF, 0xFF, 0x7F, 9, 9, 9, 9};
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* error; // how the line begins
        const char* ending;
    };
    const Case cases[] = {
        {"empty", {}, "song stream truncated at byte 0 (instrument section)", ""},
        {"text", std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o'}, "not a song stream: neither a compiled stream nor a packed one", ""},
        {"compiled, cut in its instruments", std::vector<uint8_t>(compiled.begin(), compiled.begin() + 40),
         "song stream truncated at byte 40", " (instrument section)"},
        {"compiled, cut in its patterns", std::vector<uint8_t>(compiled.begin(), compiled.end() - 100),
         "song stream truncated at byte ", " (song section)"},
        {"packed, cut", std::vector<uint8_t>(packed.begin(), packed.end() - 3), "not a song stream: a packed stream that is cut or damaged", ""},
        {"packed, damaged", damaged, "not a song stream: a packed stream that is cut or damaged", ""},
        {"packed, larger than any song", hugeDeclared, "not a song stream: neither a compiled stream nor a packed one", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char error[VELTRANE_ERROR_SIZE];
        // Filling with 'x' means a message left unterminated or unwritten would show as x's in the
        // line.
        std::memset(error, 'x', sizeof error);
        // The empty case passes a null pointer with size 0, and that is reported as truncated at
        // byte 0.
        veltrane_song* song = veltrane_open(c.bytes.empty() ? nullptr : c.bytes.data(), c.bytes.size(), nullptr,
                                            error, sizeof error);
        EXPECT_EQ(song, nullptr);
        veltrane_close(song);
        const std::string line(error);
        // rfind with position 0 returning 0 is a starts-with test.
        EXPECT_EQ(line.rfind(c.error, 0), 0u) << line;
        // This is an ends-with test; an empty ending always passes.
        EXPECT_TRUE(line.size() >= std::strlen(c.ending) && line.compare(line.size() - std::strlen(c.ending),
            std::string::npos, c.ending) == 0) << line;
        EXPECT_EQ(line.find('\n'), std::string::npos);
    }
    char error[VELTRANE_ERROR_SIZE];
    // A null pointer with a nonzero size gets its own message.
    EXPECT_EQ(veltrane_open(nullptr, 100, nullptr, error, sizeof error), nullptr);
    EXPECT_STREQ(error, "no song stream given");
    // A short buffer takes what fits, terminated; none at all is fine too.
    char small[8];
    EXPECT_EQ(veltrane_open("hello", 5, nullptr, small, sizeof small), nullptr);
    // An 8-byte buffer holds seven characters plus the terminator.
    EXPECT_STREQ(small, "not a s");
    EXPECT_EQ(veltrane_open("hello", 5, nullptr, nullptr, 0), nullptr);
}

// The player on SDL's dummy device, which takes the sound at the pace of a real one: the engine's
// thread moves the song on and reports its notes on their rows' first frames, while render calls and
// jumps are refused; stopped, the song renders on from a block boundary.
TEST(Library, PlayerMovesTheSongOnItsOwnThreadAndHandsItBack)
{
    // SDL's dummy driver lets playback run without sound hardware.
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    SongHandle handle(compiledSong(), 1);
    ASSERT_NE(handle.song, nullptr);
    int16_t pcm[2 * 100];
    // Before playing, render calls work.
    ASSERT_EQ(veltrane_render_int16(handle.song, pcm, 100), 100u);
    char error[VELTRANE_ERROR_SIZE];
    ASSERT_TRUE(veltrane_play(handle.song, error, sizeof error)) << error;
    EXPECT_TRUE(veltrane_playing(handle.song));
    // While the player runs, render returns 0 frames and a jump is refused with this message.
    EXPECT_EQ(veltrane_render_int16(handle.song, pcm, 100), 0u);
    EXPECT_FALSE(veltrane_jump_to_row(handle.song, 0, error, sizeof error));
    EXPECT_STREQ(error, "the song is playing: stop it first");
    // About two seconds of song at the device's pace; far longer only on a starved machine.
    veltrane_position position{};
    // The test polls every 10 ms, at most 3000 times (30 s), until two seconds of frames have
    // passed.
    for (int wait = 0; wait < 3000 && position.frame < 2 * 44100; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        veltrane_get_position(handle.song, &position);
    }
    ASSERT_GE(position.frame, 2u * 44100) << "the player did not move the song on within 30 s (a loaded machine?)";
    Song* model = loadModel();
    veltrane_note_event e;
    uint32_t notes = 0;
    while (veltrane_next_note(handle.song, &e)) {
        ++notes;
        // Notes reported during playback carry their row's first block frame, as with render
        // calls.
        EXPECT_EQ(e.frame, uint64_t(blockOfRow(*model, e.row)) * kBlockFrames);
    }
    model->destroy();
    heapFree(model);
    EXPECT_GT(notes, 0u);
    veltrane_stop(handle.song);
    EXPECT_FALSE(veltrane_playing(handle.song));
    veltrane_get_position(handle.song, &position);
    // Stopping leaves the position on a block boundary, and render calls work again.
    EXPECT_EQ(position.frame % kBlockFrames, 0u);
    EXPECT_EQ(veltrane_render_int16(handle.song, pcm, 100), 100u);
    unsetenv("SDL_AUDIODRIVER");
}

TEST(Library, NullHandlesAreHarmless)
{
    veltrane_position position;
    // With a null handle, the position reads frame 0 and pattern -1. The other calls return 0,
    // false or an empty name and do nothing.
    veltrane_get_position(nullptr, &position);
    EXPECT_EQ(position.frame, 0u);
    EXPECT_EQ(position.patterns[0], -1);
    int16_t pcm[2];
    EXPECT_EQ(veltrane_render_int16(nullptr, pcm, 1), 0u);
    char error[VELTRANE_ERROR_SIZE];
    EXPECT_FALSE(veltrane_jump_to_row(nullptr, 0, error, sizeof error));
    EXPECT_STREQ(veltrane_instrument_name(nullptr, 0), "");
    EXPECT_EQ(veltrane_solo(nullptr, 0), 0);
    EXPECT_EQ(veltrane_render_threads(nullptr), 0u);
    veltrane_release_notes(nullptr);
    veltrane_close(nullptr);
}

TEST(Library, InstrumentNamesComeFromTheCaller)
{
    SongHandle handle(compiledSong(), 1);
    ASSERT_NE(handle.song, nullptr);
    // Names start empty until the caller sets them.
    EXPECT_STREQ(veltrane_instrument_name(handle.song, 0), "");
    // A null entry, and an index past the last slot, both read as an empty name.
    const char* names[VELTRANE_SLOTS] = {"kick", nullptr, "bass"};
    veltrane_set_instrument_names(handle.song, names);
    EXPECT_STREQ(veltrane_instrument_name(handle.song, 0), "kick");
    EXPECT_STREQ(veltrane_instrument_name(handle.song, 1), "");
    EXPECT_STREQ(veltrane_instrument_name(handle.song, 2), "bass");
    EXPECT_STREQ(veltrane_instrument_name(handle.song, VELTRANE_SLOTS), "");
}

} // namespace
