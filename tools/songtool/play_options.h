// The options of `songtool play`: positions as rows, bars and beats or minutes and seconds, a loop,
// and the slots to solo or mute.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "song/song.h"
#include "tools/songtool/song_data.h"

struct Song;

namespace songtool {

struct SongPosition {
    enum class Kind { Row, BarBeat, Time };
    Kind kind = Kind::Row;
    uint32_t row = 0;          // Row and BarBeat: the row it names
    uint64_t milliseconds = 0; // Time
};

// "1033" a row, "65.1" bar 65 beat 1 (both counted from 1), "1:40" or "1:40.25" minutes and seconds.
bool parsePosition(std::string_view text, SongPosition& position, std::string& error);
// The block playback starts in: the block that sequences the row, or the block under the time. False
// with a message when the position lies past the song's end.
bool startBlockOf(const SongPosition& position, const Song& song, uint32_t& block, std::string& error);

struct PlayOptions {
    std::string song;
    bool haveFrom = false;
    SongPosition from;
    bool haveLoop = false;
    uint32_t loopFirst = 0;
    uint32_t loopLast = 0;
    std::string solo;
    std::string mute;
    bool watch = false;
    // As songrender --tick: every value drawn from the clock uses this tick, so a recording of the
    // play repeats the render sample for sample.
    bool haveTick = false;
    uint32_t tick = 0;
};

// args[0] is "play". Errors are one line each.
bool parsePlayOptions(const std::vector<std::string>& args, PlayOptions& options, std::string& err);
// "A:B", rows or bars and beats, both ends included; a bar and beat as the end takes the whole beat.
bool parseLoop(std::string_view text, uint32_t& first, uint32_t& last, std::string& error);
// A comma list of slots 0..31 or instrument names of the song, as one bit per slot.
bool parseSlotList(std::string_view text, const SongData& song, uint32_t& slots, std::string& error);
// Which slots are mixed: the soloed ones (all without --solo), less the muted ones.
bool renderMaskFor(const PlayOptions& options, const SongData& song, uint32_t& mask, std::string& error);

// "1:41.3" for the milliseconds, to the nearest tenth of a second.
std::string formatTime(uint64_t milliseconds);
// "65.1" for row 1024.
std::string formatBarBeat(uint32_t row);

} // namespace songtool
