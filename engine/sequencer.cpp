// Row sequencing of the engine's current row over its instrument slots.
#include "engine/sequencer.h"

#include "engine/synth.h"
#include "instrument/instrument.h"

void Synth::sequenceRow()
{
    sequenceSongRow(*song.load(), currentRow.load(), instruments, noteMemory);
}
