// The song model: patterns, a playlist of tracks and start rows, tempo and musical time.
#pragma once

#include <cstdint>

#include "core/grow_array.h"

struct PatternEvent {
    uint8_t note; // 0 empty, 128 note-off, else note number + 1
    int8_t instrument;
    int8_t velocity;
    uint8_t pad;
    uint8_t value;
    uint8_t controller;
};
static_assert(sizeof(PatternEvent) == 6);

constexpr PatternEvent kEmptyEvent{0, -1, -1, 0, 0, 0};
constexpr uint8_t kNoteOff = 128;
// Rows a beat and a bar, as the songs are written: a row is a sixteenth note, bars are of 4/4.
constexpr uint32_t kRowsPerBeat = 4;
constexpr uint32_t kRowsPerBar = 16;

struct Pattern {
    GrowArray channels; // elements are GrowArrays of PatternEvent
    uint32_t rows;
    int32_t id;

    uint32_t channelCount() const { return channels.count; }
    PatternEvent* events(uint32_t channel) const
    {
        return reinterpret_cast<PatternEvent*>(channels.as<GrowArray>(channel).data);
    }
};

struct Song;

struct PlaylistEntry {
    Song* owner;
    Pattern* pattern;
    uint32_t startRow;
    uint32_t track;
};

struct Song {
    GrowArray patterns; // Pattern*
    GrowArray playlist; // PlaylistEntry*
    uint32_t tempo;
    uint32_t id;
    uint8_t name[64];

    void construct();
    // Null when the memory for the pattern was not there; nothing of it is then kept.
    Pattern* addPattern(uint32_t rows, uint32_t channels, int32_t id);
    // Null without a pattern, or when the memory for the entry was not there.
    PlaylistEntry* addPlaylistEntry(Pattern* pattern, uint32_t startRow, uint32_t track);
    uint32_t trackCount() const;
    uint32_t lengthInRows() const;
    const PlaylistEntry* findEntry(uint32_t track, uint32_t row) const;
    uint32_t rowsFromSeconds(float seconds) const;
    // Frees every pattern and entry and leaves both lists empty (a failed load keeps nothing).
    void clearContent();
    // Frees the patterns, entries and lists; the tools use it, the players never do.
    void destroy();

    Pattern* patternAt(uint32_t i) const { return patterns.as<Pattern*>(i); }
    PlaylistEntry* entryAt(uint32_t i) const { return playlist.as<PlaylistEntry*>(i); }
};

// An empty song on the process heap; null when the memory was not there.
Song* createSong();
