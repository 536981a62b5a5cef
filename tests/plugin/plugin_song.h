// A one-instrument song and the same notes as MIDI at host frames, for holding the plugin against
// the offline render.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/constants.h"
#include "core/numeric.h"
#include "params/parameters.h"
#include "song/song.h"
#include "tests/support/song_render.h"
#include "tests/support/stream_builder.h"

struct SongNote {
    uint32_t row;
    uint32_t channel;
    int32_t note; // MIDI note, or -1 for the channel's note-off
    uint8_t velocity;
};

struct HostMidi {
    uint64_t frame; // host frame, counted from the first call
    uint8_t data[3];
};

struct PluginSong {
    std::vector<uint8_t> stream;
    std::vector<HostMidi> midi; // in frame order
    uint32_t blocks;            // the song's blocks the comparison covers
};

constexpr uint32_t kPluginSongTempo = 155;
constexpr uint32_t kPluginSongRows = 32;

// Chords, a repeated note (cut and struck again), releases and a silence, on three channels.
inline std::vector<SongNote> pluginSongNotes()
{
    return {
        {0, 0, 60, 100}, {0, 1, 64, 90}, {2, 2, 67, 127}, {4, 0, -1, 0},  {5, 0, 72, 50},
        {6, 1, 64, 70},  {8, 2, -1, 0},  {9, 1, -1, 0},   {10, 0, 48, 1}, {12, 0, -1, 0},
        {14, 2, 55, 110}, {15, 1, 79, 80}, {18, 2, -1, 0}, {19, 1, -1, 0},
    };
}

// The first block in which the engine plays each row (rows change only at block starts).
inline std::vector<uint32_t> firstBlockOfRows(uint32_t rows)
{
    Song song{};
    song.tempo = kPluginSongTempo;
    std::vector<uint32_t> first(rows, 0xFFFFFFFFu);
    uint32_t last = 0xFFFFFFFFu;
    for (uint32_t block = 0;; ++block) {
        const float seconds = static_cast<float>(block * kBlockFrames) / static_cast<float>(kSampleRate);
        const uint32_t row = song.rowsFromSeconds(seconds);
        if (row >= rows)
            return first;
        if (row != last)
            first[row] = block;
        last = row;
    }
}

// The song of the notes for an instrument, and the MIDI a host sends for them: the notes of the k-th
// row at offset(k) within the block that plays the row; a channel's new note or note-off first
// releases that channel's note, as the song's rows do.
template <typename Offset>
PluginSong pluginSong(const uint8_t* bytes, Offset offset, uint32_t tailBlocks = 300)
{
    PluginSong result;
    const std::vector<SongNote> notes = pluginSongNotes();
    std::vector<std::vector<StreamEvent>> cells(3, std::vector<StreamEvent>(kPluginSongRows, kStreamEmpty));
    for (const SongNote& n : notes)
        cells[n.channel][n.row] = n.note < 0 ? StreamEvent{128, 255, 255, 0, 0}
                                             : StreamEvent{uint8_t(n.note + 1), 0, n.velocity, 0, 0};
    // An empty second pattern after the first holds the song's length beyond the notes' tails.
    StreamBuilder builder;
    builder.instruments({0}, [bytes](uint32_t n, uint32_t) { return bytes[n]; })
        .header(1, kPluginSongTempo, "plugin")
        .u16(2)
        .pattern(kPluginSongRows, 3, 0, cells)
        .pattern(255, 1, 1)
        .u16(2)
        .entry(0, 0, 0)
        .entry(kPluginSongRows, 0, 1)
        .u8(0);
    result.stream = builder.bytes;

    const std::vector<uint32_t> first = firstBlockOfRows(kPluginSongRows);
    int32_t held[3] = {-1, -1, -1};
    uint32_t k = 0;
    uint32_t lastRow = 0xFFFFFFFFu;
    uint32_t within = 0;
    for (const SongNote& n : notes) {
        // A row's notes reach the host at one frame, in channel order: the order in which the row
        // takes its voices.
        if (n.row != lastRow) {
            within = offset(k++) % kBlockFrames;
            lastRow = n.row;
        }
        const uint64_t frame = uint64_t(first[n.row]) * kBlockFrames + within;
        if (held[n.channel] >= 0)
            result.midi.push_back({frame, {0x80, uint8_t(held[n.channel]), 0}});
        held[n.channel] = n.note;
        if (n.note >= 0)
            result.midi.push_back({frame, {0x90, uint8_t(n.note), n.velocity}});
    }
    result.blocks = first[kPluginSongRows - 1] + tailBlocks;
    return result;
}

// The host's float sample back to the player's 16-bit sample, as the engine converts: the plugin's
// value times 32768 is the engine's scaled mix exactly.
inline int16_t pcmOfHostSample(float sample)
{
    float y = sample * 32768.0f;
    y = y >= -32768.0f ? y : -32768.0f;
    y = y <= 32767.0f ? y : 32767.0f;
    return static_cast<int16_t>(roundToEven(y));
}

// The frames at which a host's call ends: the sizes cycle through the table, so the calls change
// size from one to the next.
inline std::vector<uint32_t> callSizes(const std::vector<uint32_t>& table, uint64_t frames)
{
    std::vector<uint32_t> sizes;
    uint64_t done = 0;
    for (size_t i = 0; done < frames; ++i) {
        const uint32_t size = table[i % table.size()];
        sizes.push_back(size);
        done += size;
    }
    return sizes;
}

// The host buffer sizes the plugin is held to, in the order calls take them.
inline const std::vector<std::vector<uint32_t>>& hostBufferTables()
{
    static const std::vector<std::vector<uint32_t>> tables = {
        {384}, {1}, {7}, {383}, {385}, {8192}, {1, 7, 383, 384, 385, 8192, 64, 1000},
    };
    return tables;
}
