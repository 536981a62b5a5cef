// Row sequencing: one song row turned into note-on and note-off calls on the instrument slots.
#pragma once

#include <cstdint>

#include "core/constants.h"
#include "core/numeric.h"
#include "song/song.h"

constexpr PatternEvent kClearedNoteMemory{0, -1, -1, 0, 0, 0};

// Releases the note a track and channel started, if its instrument is still there; an empty
// slot leaves the memory as it is.
template <typename Target>
void cutRememberedNote(Target* const* slots, PatternEvent& memory)
{
    if (memory.note == 0)
        return;
    // Only events with a valid slot are remembered, but a zeroed entry reads as slot 0.
    if (memory.instrument < 0 || static_cast<uint32_t>(memory.instrument) >= kInstrumentSlots)
        return;
    Target* owner = slots[memory.instrument];
    if (owner == nullptr)
        return;
    owner->noteOff(static_cast<int32_t>(memory.note) - 1);
    memory = kClearedNoteMemory;
}

// Plays one row over kInstrumentSlots slots and a kMaxTracks x kMaxChannels note memory. The
// target type is a parameter so that the order of calls can be observed without instruments.
template <typename Target>
void sequenceSongRow(const Song& song, uint32_t row, Target* const* slots, PatternEvent* noteMemory)
{
    // Tracks and channels past the note memory, and slots past the last, are treated as empty.
    const uint32_t tracks = minUnsigned(song.trackCount(), kMaxTracks);
    for (uint32_t track = 0; track < tracks; ++track) {
        const PlaylistEntry* entry = song.findEntry(track, row);
        if (entry == nullptr)
            continue;
        const Pattern* pattern = entry->pattern;
        const uint32_t local = row - entry->startRow;
        const uint32_t channels = minUnsigned(pattern->channelCount(), kMaxChannels);
        for (uint32_t channel = 0; channel < channels; ++channel) {
            const PatternEvent event = pattern->events(channel)[local];
            PatternEvent& memory = noteMemory[track * kMaxChannels + channel];
            if (event.note != 0 && event.instrument >= 0) {
                if (static_cast<uint32_t>(event.instrument) >= kInstrumentSlots)
                    continue;
                Target* target = slots[event.instrument];
                if (target == nullptr)
                    continue;
                // The cut comes first, so a repeated note restarts instead of being released.
                cutRememberedNote(slots, memory);
                if (event.note == kNoteOff)
                    continue;
                const int32_t velocity = event.velocity < 0 ? 128 : event.velocity;
                target->noteOn(static_cast<int32_t>(event.note) - 1, velocity);
                memory = event;
            } else if (event.note == kNoteOff) {
                cutRememberedNote(slots, memory);
            }
        }
    }
}
