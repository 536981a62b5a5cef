// Small Standard MIDI Files written with libsmf, for the import tests and the example riff.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace miditest {

struct TimedEvent {
    uint32_t tick = 0;
    std::vector<uint8_t> bytes; // a channel message, or a meta event from 0xFF on
};

// Events are written in tick order; within a tick, in the order given.
struct Track {
    std::vector<TimedEvent> events;
    uint32_t endTick = 0; // the end-of-track, at least the last event

    // Channels count from 1, as musicians (and --map) count them.
    Track& note(uint32_t channel, uint32_t key, uint32_t startTick, uint32_t ticks, uint32_t velocity = 100);
    Track& message(uint32_t tick, std::vector<uint8_t> bytes);
    Track& tempo(uint32_t tick, double quartersPerMinute);
    Track& timeSignature(uint32_t tick, uint32_t numerator, uint32_t denominator);
    Track& name(const std::string& text);
};

// Format 0 for one track, 1 for more. False when the library refuses.
bool writeMidi(const std::string& path, uint32_t ticksPerQuarter, const std::vector<Track>& tracks);

std::vector<uint8_t> readBytes(const std::string& path);

// Eight bars of E minor at 155 quarter notes a minute, 96 ticks a quarter: a conductor track, a
// bass on channel 1, a lead on channel 2 and a chord pad on channel 3; bars 5 to 8 repeat 1 to 4.
std::vector<Track> exampleRiff();
constexpr uint32_t kExampleTicksPerQuarter = 96;

} // namespace miditest
