// The engine playing one song for `songtool play`: loading, the silent jump to the start, the song
// swaps of --watch, and the status line; the device and the terminal stay with the caller.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/song_swap.h"
#include "tools/songtool/song_data.h"

class AudioOutput;
struct Song;
struct Synth;

namespace songtool {

// A song file ready to play: its stream, and the instrument names when it is a source.
struct LoadedSong {
    SongData data;
    std::vector<uint8_t> stream;
};

// Reads a song source and compiles it, or reads a stream (told apart as `stats` does). Errors are
// one line each, "FILE:LINE: what" for a source.
bool loadSongFile(const std::string& path, LoadedSong& song, std::string& err);

struct PlaySession {
    // The engine owns none of its songs: the session frees the one playing at the end, and each
    // applied swap the one it replaced, once no block reads it any more.
    Synth* synth = nullptr;
    std::vector<SongSwap> finishing;

    // Builds the engine over the output (or none, to be given later), without its thread yet, and
    // loads the stream. One line in err when the stream is damaged or memory ran out.
    bool open(AudioOutput* output, const std::vector<uint8_t>& stream, std::string& err);
    const Song& song() const;
    // Starts playback and renders up to the block with the output set aside, a share at a time;
    // keepGoing hears the blocks done so far after each share and may stop the jump by answering
    // false (then startAt does too).
    bool startAt(uint32_t block, const std::function<bool(uint32_t done)>& keepGoing);
    // Swaps the prepared song in and keeps what it replaced until that can go.
    void apply(SongSwap& swap);
    // Frees the replaced songs no block reads any more and the replaced instruments that fell silent.
    void tidy();
    // Stops the render thread and frees everything; the output stays the caller's.
    void close();
};

struct PlayStatus {
    bool paused = false;
    uint32_t loadPercent = 0;
    uint32_t underruns = 0;
};

// One line: position in the song, bar and beat, row, the pattern of each track, the render thread's
// load and the underruns, cut to the columns (0: no limit).
std::string statusLine(const Synth& synth, const PlayStatus& status, uint32_t columns);

} // namespace songtool
