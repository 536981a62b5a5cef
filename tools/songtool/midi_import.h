// Turning a MIDI file into a song: channels onto tracks and slots, ticks onto rows, notes into patterns.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/songtool/midi_file.h"
#include "tools/songtool/song_data.h"

namespace songtool {

constexpr uint32_t kMidiChannels = 16;
constexpr uint32_t kImportPatternRows = 64;
// A playlist entry starts at a 16-bit row, so the last pattern starts at 65472 and ends here.
constexpr uint32_t kImportRowLimit = 65536;
// Note byte 128 is the note-off, so the highest note a cell holds is 126 (F#9).
constexpr uint32_t kHighestImportedNote = 126;

struct ChannelRoute {
    bool mapped = false;
    uint32_t track = 0;
    uint32_t slot = 0;
};

struct ImportOptions {
    // By MIDI channel 0..15. With no channel mapped, the channels that play notes take tracks
    // 0, 1, 2, ... in channel order, each with the slot of its track's number.
    std::array<ChannelRoute, kMidiChannels> routes{};
    uint32_t rowsPerBar = 0;       // 0: four rows a quarter note (16 a bar of 4/4)
    double quartersPerMinute = 0;  // 0: the file's tempo at its first note
    bool fullVelocity = false;     // every note at full velocity instead of its own
};

struct ImportResult {
    SongData song;
    std::string header;               // comment lines that open the written source
    std::vector<std::string> notices; // what was dropped or changed, one line each
    std::string summary;
};

// Where a slot's instrument is looked up by the name of the MIDI track that plays it (a folder of
// instrument files). Found: the instrument is set. Missing: the slot is written without parameters,
// with notice saying why. Failed: the import stops with the one line in notice.
enum class InstrumentLookup { Found, Missing, Failed };
using InstrumentFinder =
    std::function<InstrumentLookup(const std::string& trackName, InstrumentSlot& instrument, std::string& notice)>;

// Builds the song. instruments, when given, is the song whose instrument slots are copied; a slot
// it leaves empty is looked up with finder when there is one; otherwise every slot a note uses is
// written without parameters, for the composer to fill.
// Fails (one line in error) when no note is left to import or the finder fails.
bool importMidi(const MidiFile& file, std::string_view fileName, const ImportOptions& options,
                const SongData* instruments, std::string_view instrumentsName, ImportResult& result,
                std::string& error, const InstrumentFinder& finder = {});

} // namespace songtool
