// Replacing the song an engine plays while it plays: built outside the lock, swapped in under it.
#include "engine/song_swap.h"

#include "engine/sequencer.h"
#include "engine/song_position.h"
#include "engine/synth.h"
#include "instrument/instrument.h"
#include "params/parameters.h"
#include "platform/audio_output.h"
#include "platform/platform.h"
#include "song/song.h"
#include "song/song_stream.h"

namespace {
constexpr uint32_t kNoRow = 0xFFFFFFFFu;
constexpr uint32_t kNoteSlots = kMaxTracks * kMaxChannels;

void clearSwap(SongSwap& swap)
{
    swap.song = nullptr;
    for (Instrument*& instrument : swap.fresh)
        instrument = nullptr;
    swap.changedSlots = 0;
    swap.presentSlots = 0;
    swap.applied = false;
    swap.appliedAtBlock = 0;
}

void releaseFresh(SongSwap& swap)
{
    for (Instrument*& instrument : swap.fresh) {
        freeInstrument(instrument);
        instrument = nullptr;
    }
}

void releaseSong(Song*& song)
{
    if (song != nullptr) {
        song->destroy();
        heapFree(song);
    }
    song = nullptr;
}

bool differs(const Instrument* current, bool present, const uint8_t* parameters)
{
    if ((current != nullptr) != present)
        return true;
    if (!present)
        return false;
    // The stored floats come from the bytes the same way every time, so equal bytes compare equal.
    for (uint32_t index = 0; index < kParameterCount; ++index) {
        if (current->params[index] != parameterFromByte(parameters[index]))
            return true;
    }
    return false;
}

Instrument* buildInstrument(const uint8_t* parameters)
{
    auto* instrument = static_cast<Instrument*>(heapAlloc(sizeof(Instrument)));
    if (instrument == nullptr)
        return nullptr;
    instrument->construct();
    for (uint32_t index = 0; index < kParameterCount; ++index)
        instrument->setParameter(index, parameterFromByte(parameters[index]));
    // Everything its render needs is made here, away from the render thread, which creates nothing.
    if (!instrument->prepare()) {
        freeInstrument(instrument);
        return nullptr;
    }
    return instrument;
}

LoadResult readSwap(const Synth& synth, SongStream& stream, SongSwap& swap)
{
    bool present[kInstrumentSlots];
    LoadResult failure{false, 0};
    if (!readPresentSlots(stream, present, failure))
        return failure;
    // The section holds parameter 0 of every present slot, then parameter 1, and so on.
    uint8_t parameters[kInstrumentSlots][kParameterCount] = {};
    for (uint32_t index = 0; index < kParameterCount; ++index) {
        for (uint32_t slot = 0; slot < kInstrumentSlots; ++slot) {
            if (present[slot])
                parameters[slot][index] = stream.readU8();
        }
    }
    for (uint32_t slot = 0; slot < kInstrumentSlots; ++slot) {
        swap.presentSlots |= present[slot] ? 1u << slot : 0u;
        if (!differs(synth.instruments[slot], present[slot], parameters[slot]))
            continue;
        swap.changedSlots |= 1u << slot;
        if (!present[slot])
            continue;
        swap.fresh[slot] = buildInstrument(parameters[slot]);
        if (swap.fresh[slot] == nullptr)
            return LoadResult{false, 0, true};
    }

    swap.song = createSong();
    if (swap.song == nullptr)
        return LoadResult{false, 0, true};
    return loadSong(*swap.song, stream);
}

// Sequencing without instruments, to learn what a song's note memory holds after a row.
struct NoteSink {
    void noteOn(int32_t, int32_t) {}
    void noteOff(int32_t) {}
};

// The notes the song holds once rows 0 to row (wrapped at its length) have played: what a player of
// the song from its start would have sounding there, with the instruments the slots hold.
void heldNotesAt(const Song& song, uint32_t row, uint32_t presentSlots, PatternEvent* memory)
{
    for (uint32_t i = 0; i < kNoteSlots; ++i)
        memory[i] = PatternEvent{0, 0, 0, 0, 0, 0};
    const uint32_t length = song.lengthInRows();
    if (row == kNoRow || length == 0)
        return;
    NoteSink sink;
    NoteSink* slots[kInstrumentSlots];
    for (uint32_t slot = 0; slot < kInstrumentSlots; ++slot)
        slots[slot] = (presentSlots & (1u << slot)) != 0 ? &sink : nullptr;
    for (uint32_t r = 0; r <= row % length; ++r)
        sequenceSongRow(song, r, slots, memory);
}

bool sameNote(const PatternEvent& a, const PatternEvent& b)
{
    return a.note == b.note && a.instrument == b.instrument && a.velocity == b.velocity;
}

// Under the lock, before the instruments change hands: a sounding note rings on where the new song
// holds the same note on an instrument that stays; any other is released (a replaced instrument
// releases all of its notes as it retires). Without held notes (no row sequenced yet, or a loop's
// first row about to be) every note of an instrument that stays rings on, for that row to decide.
void releaseNotesNotKept(Synth& synth, const SongSwap& swap, const PatternEvent* held, bool* kept)
{
    for (uint32_t i = 0; i < kNoteSlots; ++i) {
        PatternEvent& sounding = synth.noteMemory[i];
        kept[i] = false;
        if (sounding.note == 0)
            continue;
        const bool validSlot = sounding.instrument >= 0 && static_cast<uint32_t>(sounding.instrument) < kInstrumentSlots;
        const bool replaced = validSlot && (swap.changedSlots & (1u << sounding.instrument)) != 0;
        kept[i] = validSlot && !replaced && (held == nullptr || sameNote(sounding, held[i]));
        if (!kept[i] && !replaced)
            cutRememberedNote(synth.instruments, sounding);
    }
}

// Under the lock, once the new instruments are in their slots: the notes the new song holds that
// are not ringing on start now, so an edit is heard at once and a held sound goes on without a gap
// (in the new instrument's voice, while the old one's release rings out beside it).
void startNotesHeld(Synth& synth, const PatternEvent* held, const bool* kept)
{
    // While stopped nothing starts: the notes wait for their next rows, as after any pause.
    const bool playing = synth.playing.load();
    for (uint32_t i = 0; i < kNoteSlots; ++i) {
        if (kept[i])
            continue;
        PatternEvent& memory = synth.noteMemory[i];
        memory = kClearedNoteMemory;
        const PatternEvent& note = held[i];
        if (!playing)
            continue;
        if (note.note == 0 || note.instrument < 0 || static_cast<uint32_t>(note.instrument) >= kInstrumentSlots)
            continue;
        Instrument* target = synth.instruments[note.instrument];
        if (target == nullptr)
            continue;
        target->noteOn(static_cast<int32_t>(note.note) - 1, note.velocity < 0 ? 128 : note.velocity);
        memory = note;
    }
}

float secondsAt(uint32_t frames, uint32_t rate)
{
    return static_cast<float>(frames) / static_cast<float>(rate);
}

// Under the lock: at a new tempo the same frame count is another row, so the position is scaled to
// stay in the row it is in, never falling back into the row before it.
void keepRowAtNewTempo(Synth& synth, const Song& old, const Song& fresh)
{
    const uint32_t rate = synth.output != nullptr ? synth.output->sampleRate() : kSampleRate;
    if (old.tempo == fresh.tempo || old.tempo == 0 || fresh.tempo == 0 || rate == 0)
        return;
    uint32_t position = synth.samplePosition.load();
    // The render thread only adds to the position; an exchange that fails saw it do so.
    for (;;) {
        const uint64_t scaled = uint64_t(position) * old.tempo / fresh.tempo;
        uint32_t moved = scaled > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(scaled);
        const uint32_t row = old.rowsFromSeconds(secondsAt(position, rate));
        for (uint32_t step = 0; step < kBlockFrames && fresh.rowsFromSeconds(secondsAt(moved, rate)) < row; ++step)
            moved += 1;
        if (synth.samplePosition.compare_exchange_weak(position, moved))
            return;
    }
}
}

LoadResult prepareSongSwap(const Synth& synth, const uint8_t* bytes, uint32_t size, SongSwap& swap)
{
    clearSwap(swap);
    SongStream stream;
    LoadResult result{false, 0, true};
    if (stream.open(bytes, size))
        result = readSwap(synth, stream, swap);
    stream.bytes.release();
    if (!result.ok) {
        releaseFresh(swap);
        releaseSong(swap.song);
        clearSwap(swap);
    }
    return result;
}

void applySongSwap(Synth& synth, SongSwap& swap)
{
    if (swap.applied || swap.song == nullptr)
        return;
    // The walk over the rows takes too long to hold the lock for, so it is made first and made
    // again should the render thread sequence another row before the lock is had.
    PatternEvent held[kNoteSlots];
    uint32_t walked = 0;
    bool haveWalk = false;
    for (;;) {
        const uint32_t row = synth.currentRow.load();
        if (!haveWalk || row != walked)
            heldNotesAt(*swap.song, row, swap.presentSlots, held);
        walked = row;
        haveWalk = true;
        enterLock(synth.engineLock);
        if (synth.currentRow.load() == row)
            break;
        leaveLock(synth.engineLock);
    }

    bool kept[kNoteSlots];
    releaseNotesNotKept(synth, swap, walked != kNoRow ? held : nullptr, kept);
    Instrument* dropped[kInstrumentSlots];
    uint32_t droppedCount = 0;
    for (uint32_t slot = 0; slot < kInstrumentSlots; ++slot) {
        if ((swap.changedSlots & (1u << slot)) == 0)
            continue;
        Instrument* old = synth.instruments[slot];
        if (old != nullptr) {
            old->allNotesOff();
            Instrument* full = synth.retired.add(old, slot);
            if (full != nullptr)
                dropped[droppedCount++] = full;
        }
        synth.instruments[slot] = swap.fresh[slot];
        swap.fresh[slot] = nullptr;
    }
    startNotesHeld(synth, held, kept);
    Song* old = synth.song.load();
    if (old != nullptr)
        keepRowAtNewTempo(synth, *old, *swap.song);
    synth.setSong(swap.song);
    if (synth.loop.active())
        setLoop(synth, synth.loop.firstRow, synth.loop.lastRow);
    swap.song = old;
    swap.applied = true;
    swap.appliedAtBlock = synth.blocksRendered.load();
    leaveLock(synth.engineLock);

    for (uint32_t i = 0; i < droppedCount; ++i)
        freeInstrument(dropped[i]);
}

bool finishSongSwap(Synth& synth, SongSwap& swap)
{
    if (!swap.applied) {
        releaseFresh(swap);
        releaseSong(swap.song);
        clearSwap(swap);
        return true;
    }
    // A block that began before the swap may still be reading the old song; one more finished
    // block and none is.
    if (swap.song != nullptr && synth.renderThread != nullptr && synth.blocksRendered.load() == swap.appliedAtBlock)
        return false;
    releaseSong(swap.song);
    clearSwap(swap);
    return true;
}

uint32_t freeSilentInstruments(Synth& synth)
{
    Instrument* silent[kRetiredCapacity];
    enterLock(synth.engineLock);
    const uint32_t count = synth.retired.takeSilent(silent);
    const uint32_t ringing = synth.retired.count;
    leaveLock(synth.engineLock);
    for (uint32_t i = 0; i < count; ++i)
        freeInstrument(silent[i]);
    return ringing;
}
