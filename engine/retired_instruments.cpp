// Instruments a song swap took out of their slots, rendered on until they fall silent.
#include "engine/retired_instruments.h"

#include "core/block_mix.h"
#include "instrument/instrument.h"
#include "platform/platform.h"

void RetiredInstruments::construct()
{
    for (uint32_t i = 0; i < kRetiredCapacity; ++i) {
        instruments[i] = nullptr;
        slots[i] = 0;
        silentBlocks[i] = 0;
    }
    count = 0;
}

void RetiredInstruments::render(StereoBuffer mix, StereoBuffer scratch, uint32_t renderMask, float pcmGain)
{
    // With nothing retired, this returns before the silence threshold is worked out or the scratch
    // block is touched.
    if (count == 0)
        return;
    // What the master mix adds at amount 1.0, times the conversion: below half a step the
    // instrument no longer changes a sample by more than a rounding.
    const float silence = 0.5f / (mixGainCurve(1.0f) * pcmGain);
    for (uint32_t i = 0; i < count; ++i) {
        clearBlock(scratch);
        instruments[i]->render(scratch);
        // Any block at or above the threshold resets the run to zero, so only an unbroken stretch
        // of quiet blocks counts towards the kRetiredSilentBlocks that takeSilent waits for.
        silentBlocks[i] = peakMagnitude(scratch) < silence ? silentBlocks[i] + 1 : 0;
        // Each instrument renders and is measured even when its slot is muted by renderMask; only
        // the mixing is skipped, so a muted one still falls silent and leaves.
        if ((renderMask & (1u << slots[i])) != 0)
            mixAdd(scratch, mix, kBlockFrames, 1.0f);
    }
}

Instrument* RetiredInstruments::add(Instrument* instrument, uint32_t slot)
{
    Instrument* dropped = nullptr;
    // Entries are appended in order, so index 0 is the longest retired; shifting everything down
    // one keeps that order and frees the last index for the new one.
    if (count == kRetiredCapacity) {
        dropped = instruments[0];
        for (uint32_t i = 1; i < count; ++i) {
            instruments[i - 1] = instruments[i];
            slots[i - 1] = slots[i];
            silentBlocks[i - 1] = silentBlocks[i];
        }
        count -= 1;
    }
    instruments[count] = instrument;
    slots[count] = slot;
    silentBlocks[count] = 0;
    count += 1;
    return dropped;
}

uint32_t RetiredInstruments::takeSilent(Instrument** out)
{
    uint32_t taken = 0;
    uint32_t kept = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (silentBlocks[i] >= kRetiredSilentBlocks) {
            out[taken++] = instruments[i];
            continue;
        }
        // Compacting in place: kept never passes i, so no entry is overwritten before it is read,
        // and the survivors keep their order.
        instruments[kept] = instruments[i];
        slots[kept] = slots[i];
        silentBlocks[kept] = silentBlocks[i];
        kept += 1;
    }
    count = kept;
    return taken;
}

uint32_t RetiredInstruments::takeAll(Instrument** out)
{
    const uint32_t taken = count;
    for (uint32_t i = 0; i < count; ++i)
        out[i] = instruments[i];
    count = 0;
    return taken;
}

void freeInstrument(Instrument* instrument)
{
    // A null pointer is ignored, so add's null return can be passed straight in.
    if (instrument == nullptr)
        return;
    instrument->destroy();
    heapFree(instrument);
}
