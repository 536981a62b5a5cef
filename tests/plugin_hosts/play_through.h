// A song's notes played through one of our plugin hosts, and held against the offline render.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "plugin/slot_player.h"
#include "tests/plugin/plugin_song.h"
#include "tests/plugin_hosts/plugin_host.h"

// Plays the song's MIDI through the host in calls of the table's sizes; `before` goes into the first
// call at frame 0 (a program change).
inline std::vector<float> playThrough(PluginHost& host, const PluginSong& song, const std::vector<uint32_t>& table,
                                      std::vector<MidiMessage> before = {})
{
    const uint64_t frames = uint64_t(song.blocks) * kBlockFrames + SlotPlayer::kLatencyFrames;
    std::vector<float> left(frames), right(frames);
    size_t next = 0;
    uint64_t at = 0;
    for (uint32_t size : callSizes(table, frames)) {
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(size, frames - at));
        std::vector<MidiMessage> midi = std::move(before);
        before.clear();
        for (; next < song.midi.size() && song.midi[next].frame < at + n; ++next) {
            const HostMidi& m = song.midi[next];
            midi.push_back({uint32_t(m.frame - at), {m.data[0], m.data[1], m.data[2]}});
        }
        host.process(left.data() + at, right.data() + at, n, midi);
        at += n;
    }
    // Left and right interleaved, as the render's samples are.
    std::vector<float> both(2 * frames);
    for (uint64_t f = 0; f < frames; ++f) {
        both[2 * f] = left[f];
        both[2 * f + 1] = right[f];
    }
    return both;
}

// The first frame where the host's samples differ from the render's, or -1.
inline int64_t firstDifference(const std::vector<float>& played, const RenderedSong& render, uint32_t blocks)
{
    for (size_t k = 0; k < size_t(blocks) * kBlockFrames * 2; ++k)
        if (pcmOfHostSample(played[k + 2 * SlotPlayer::kLatencyFrames]) != render.pcm[k])
            return int64_t(k / 2);
    return -1;
}
