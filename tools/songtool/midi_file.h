// A Standard MIDI File as the importer needs it: channel messages, the tempo map and track names.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace songtool {

// A channel message (note, controller, program, pressure, pitch bend) at its absolute tick.
struct MidiMessage {
    uint32_t tick = 0;
    uint32_t track = 0; // 0 for the first track of the file
    uint8_t status = 0; // 0x80..0xEF: kind in the high nibble, channel 0..15 in the low one
    uint8_t data1 = 0;
    uint8_t data2 = 0;
};

// One point of the tempo map: tempo and time signature in force from this tick on.
struct MidiTempoMark {
    uint32_t tick = 0;
    uint32_t microsPerQuarter = 500000;
    uint32_t numerator = 4;
    uint32_t denominator = 4;
};

struct MidiFile {
    uint32_t format = 0;
    uint32_t ticksPerQuarter = 0;
    uint32_t endTick = 0; // the latest event of any track, its end-of-track included
    std::vector<MidiMessage> messages; // in time order; tracks merged, file order within a tick
    std::vector<MidiTempoMark> tempoMap; // never empty once read: the first mark is at tick 0
    std::vector<std::string> trackNames; // one per track, empty where the track has no name
    uint32_t systemExclusive = 0;        // system exclusive messages, which the import ignores
};

// The library's time grows with the cube of the tracks (25 s for 1,000 that each set the tempo);
// a song has 16 tracks, and MIDI files rarely more than a few dozen.
constexpr uint32_t kMidiTrackLimit = 256;
// Its time also grows with the square of the tempo changes times the events, which no bound on
// the file bounds well; the reader is stopped after this much processor time instead.
constexpr unsigned kMidiReaderSeconds = 10;

// Reads the file's bytes with the MIDI file library, chunks of unknown types skipped. Anything
// the library complains of (a truncated or corrupt file, timing in SMPTE frames), a tempo of 0,
// more than kMidiTrackLimit tracks or more than readerSeconds of processor time fails with one
// line "FILE: ..." in error.
bool readMidiFile(const std::vector<uint8_t>& bytes, std::string_view fileName, MidiFile& file,
                  std::string& error, unsigned readerSeconds = kMidiReaderSeconds);

} // namespace songtool
