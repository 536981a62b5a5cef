// Replacing the song an engine plays while it plays: the new song and the instruments that changed
// are built outside the engine lock, then swapped in at the current row under it.
#pragma once

#include <cstdint>

#include "core/constants.h"
#include "song/song_loader.h"

struct Instrument;
struct Song;
struct Synth;

struct SongSwap {
    // The song to install; once applied, the song it replaced, until finishSongSwap frees it.
    Song* song;
    // New instruments for the slots that changed (null where a slot is now empty).
    Instrument* fresh[kInstrumentSlots];
    // One bit per slot whose presence or parameters differ from the engine's; the others keep their
    // instrument, and its sounding voices with it.
    uint32_t changedSlots;
    // Slots the new song holds an instrument in.
    uint32_t presentSlots;
    bool applied;
    // blocksRendered when it was applied.
    uint32_t appliedAtBlock;
};

// Reads a whole song stream and builds the new song and the instruments that differ from those the
// engine holds, prepared and ready to render; nothing of the engine changes. A short stream, or
// memory that ran out, keeps nothing and says which. Call it while nothing else swaps instruments
// in this engine (it reads their parameters).
LoadResult prepareSongSwap(const Synth& synth, const uint8_t* bytes, uint32_t size, SongSwap& swap);

// Installs a prepared swap between two blocks, holding the lock only to exchange pointers:
// - the instruments that changed leave their slots with their notes released and ring out
//   (RetiredInstruments), so nothing is cut off;
// - the notes follow what the new song holds at the current row (the rows 0 to the current one
//   decide): a note both versions hold on an instrument that stays rings on; every other sounding
//   note is released, and every other note the new song holds starts in the next block, so an
//   edit is heard at once, a held sound goes on without a gap, and no edit leaves a note hanging;
// - the song goes on at the current row; a new tempo moves the position so that the row stays;
// - a loop is placed anew for the new song's tempo.
void applySongSwap(Synth& synth, SongSwap& swap);

// Frees what the swap still holds: the fresh instruments of a swap never applied, or the replaced
// song once the render thread has finished the block that may have been reading it. False when
// that block is not finished yet: call again later.
bool finishSongSwap(Synth& synth, SongSwap& swap);

// Frees the replaced instruments that have fallen silent; returns how many are still ringing.
uint32_t freeSilentInstruments(Synth& synth);
