// Small Standard MIDI Files written with libsmf, for the import tests and the example riff.
#include "tests/tools/midi_writer.h"

// smf.h includes glib.h inside its extern "C" block, which C++ headers do not survive; glib first.
#include <glib.h>
#include <smf.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>

namespace miditest {

// Events are kept in the order added, not by tick, and writeMidi sorts them. endTick only ever
// grows, so the end-of-track lands at or after the latest event, wherever it was added.
Track& Track::message(uint32_t tick, std::vector<uint8_t> bytes)
{
    events.push_back(TimedEvent{tick, std::move(bytes)});
    endTick = std::max(endTick, tick);
    return *this;
}

Track& Track::note(uint32_t channel, uint32_t key, uint32_t startTick, uint32_t ticks, uint32_t velocity)
{
    // Channels count from 1 here, so channel 1 gives a low nibble of 0, a note-on of 0x90 and a
    // note-off of 0x80.
    const uint8_t status = uint8_t(channel - 1);
    message(startTick, {uint8_t(0x90 | status), uint8_t(key), uint8_t(velocity)});
    // The note-off comes ticks after the start with release velocity 64. Through message it pushes
    // endTick to the note's end, not its start.
    return message(startTick + ticks, {uint8_t(0x80 | status), uint8_t(key), 64});
}

Track& Track::tempo(uint32_t tick, double quartersPerMinute)
{
    // Tempo is stored as microseconds per quarter in three big-endian bytes. For example, 155
    // quarters a minute gives 60e6 / 155 = 387096.77, rounded to 387097.
    const uint32_t micros = uint32_t(std::lround(60e6 / quartersPerMinute));
    return message(tick, {0xFF, 0x51, 3, uint8_t(micros >> 16), uint8_t(micros >> 8), uint8_t(micros)});
}

Track& Track::timeSignature(uint32_t tick, uint32_t numerator, uint32_t denominator)
{
    // The denominator is stored as a power of two, the smallest power whose value reaches it: 4
    // gives 2, 8 gives 3. The trailing 24 and 8 are 24 MIDI clocks per click and 8 thirty-seconds
    // per quarter.
    uint8_t power = 0;
    while ((1u << power) < denominator) ++power;
    return message(tick, {0xFF, 0x58, 4, uint8_t(numerator), power, 24, 8});
}

Track& Track::name(const std::string& text)
{
    // This builds a track-name meta event (type 3) with a single length byte, followed by the
    // text's bytes.
    std::vector<uint8_t> bytes{0xFF, 0x03, uint8_t(text.size())};
    bytes.insert(bytes.end(), text.begin(), text.end());
    return message(0, std::move(bytes));
}

bool writeMidi(const std::string& path, uint32_t ticksPerQuarter, const std::vector<Track>& tracks)
{
    // ok gathers every failure. Once the smf has been created, it is deleted on each path out.
    smf_t* smf = smf_new();
    if (smf == nullptr) return false;
    bool ok = smf_set_ppqn(smf, int(ticksPerQuarter)) == 0;
    for (const Track& spec : tracks) {
        smf_track_t* track = smf_track_new();
        if (track == nullptr) {
            ok = false;
            break;
        }
        smf_add_track(smf, track);
        // The track's events are copied before sorting, so the Track passed in stays as given.
        // stable_sort keeps events that share a tick in the order they were added, such as a
        // note-off and a note-on at the same tick.
        std::vector<TimedEvent> events = spec.events;
        std::stable_sort(events.begin(), events.end(),
                         [](const TimedEvent& a, const TimedEvent& b) { return a.tick < b.tick; });
        for (TimedEvent& e : events) {
            smf_event_t* event = smf_event_new_from_pointer(e.bytes.data(), int(e.bytes.size()));
            if (event == nullptr) {
                ok = false;
                // A refused event marks the write as failed but the loop goes on with the rest of
                // the track.
                continue;
            }
            smf_track_add_event_pulses(track, event, int(e.tick));
        }
        // The && short-circuits, so after any failure no end-of-track is added and the later save
        // is skipped.
        ok = ok && smf_track_add_eot_pulses(track, int(spec.endTick)) == 0;
    }
    // Nothing is saved unless every step before it succeeded.
    ok = ok && smf_save(smf, path.c_str()) == 0;
    smf_delete(smf);
    return ok;
}

std::vector<uint8_t> readBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // The whole file is read as raw bytes. A file that cannot be opened yields an empty vector.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<Track> exampleRiff()
{
    // With 96 ticks a quarter, a 4/4 bar is 384 ticks and an eighth is q / 2 = 48.
    constexpr uint32_t q = kExampleTicksPerQuarter;
    constexpr uint32_t bar = 4 * q;
    Track conductor;
    conductor.name("Riff in E minor").tempo(0, 155).timeSignature(0, 4, 4);
    Track bass, lead, pad;
    bass.name("Bass");
    lead.name("Lead");
    pad.name("Pad");
    // One chord a bar: Em C G D, as the embedded song's main sections.
    const uint32_t roots[4] = {40, 36, 43, 38};
    const uint32_t chords[4][3] = {{52, 55, 59}, {52, 55, 60}, {50, 55, 59}, {50, 54, 57}};
    // The lead: (start in eighths, length in eighths, key) over four bars.
    const uint32_t melody[][3] = {{0, 2, 64}, {2, 1, 67}, {3, 1, 71}, {4, 4, 69},   {8, 3, 67},  {11, 1, 64},
                                  {12, 4, 72}, {16, 2, 71}, {18, 2, 67}, {20, 4, 74}, {24, 3, 74}, {27, 1, 72},
                                  {28, 4, 69}};
    for (uint32_t repeat = 0; repeat < 2; ++repeat) {
        for (uint32_t b = 0; b < 4; ++b) {
            // For example, the third bar of the second pass starts at (1 * 4 + 2) * 384 = 2304.
            const uint32_t start = (repeat * 4 + b) * bar;
            // Staccato eighths, the off-beats softer.
            for (uint32_t e = 0; e < 8; ++e) {
                // Each eighth sounds for q / 3 = 32 of its 48 ticks. The fourth and eighth eighths
                // (e = 3 and 7) jump an octave, and even eighths get velocity 115, odd ones 90.
                bass.note(1, roots[b] + (e % 4 == 3 ? 12 : 0), start + e * q / 2, q / 3, e % 2 ? 90 : 115);
            }
            // The three chord keys are held for the whole bar on channel 3.
            for (uint32_t k : chords[b]) pad.note(3, k, start, bar, 70);
        }
        // Each melody note is shortened by 6 ticks so consecutive notes do not touch. For example,
        // {4, 4, 69} starts at 192 and lasts 186 ticks, and the second pass is shifted four bars
        // (1536 ticks).
        for (const auto& m : melody) lead.note(2, m[2], repeat * 4 * bar + m[0] * q / 2, m[1] * q / 2 - 6, 100);
    }
    // The conductor track comes first, followed by the three instrument tracks.
    return {conductor, bass, lead, pad};
}

} // namespace miditest
