// Turning a MIDI file into a song: channels onto tracks and slots, ticks onto rows, notes into patterns.
#include "tools/songtool/midi_import.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <numeric>
#include <set>
#include <tuple>

#include "core/constants.h"
#include "tools/songtool/song_source.h"

namespace songtool {

namespace {

constexpr uint32_t kNoTick = UINT32_MAX;

struct Note {
    uint32_t channel = 0;
    uint32_t key = 0;
    uint32_t velocity = 0;
    uint32_t startTick = 0;
    uint32_t endTick = 0;
    uint32_t order = 0;     // the note-on's place in the file
    uint32_t midiTrack = 0; // the MIDI track of the note-on
    uint32_t track = 0;
    uint32_t slot = 0;
    uint32_t startRow = 0;
    uint32_t endRow = 0;
    uint32_t lane = 0;
    bool kept = true;
};

struct Counts {
    uint32_t heldToEnd = 0;
    uint32_t polyPressure = 0, controllers = 0, programs = 0, channelPressure = 0, pitchBends = 0;
    std::array<uint32_t, kMidiChannels> unmapped{};
    uint32_t tooHigh = 0;
    uint32_t tooLate = 0;
    uint32_t lengthened = 0;
    uint32_t merged = 0;
    uint32_t crowded = 0;
    std::set<uint32_t> crowdedTracks;
    uint32_t pastIds = 0;
    uint32_t tempoChanges = 0;
    uint32_t signatureChanges = 0;
};

std::string format(const char* fmt, double value)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, fmt, value);
    return buffer;
}

std::string plural(uint32_t n, const char* one, const char* many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

const MidiTempoMark& markAt(const MidiFile& file, uint32_t tick)
{
    const MidiTempoMark* mark = &file.tempoMap.front();
    for (const MidiTempoMark& m : file.tempoMap) {
        if (m.tick <= tick) mark = &m;
    }
    return *mark;
}

bool usableSignature(const MidiTempoMark& mark)
{
    return mark.numerator >= 1 && mark.numerator <= 255 && mark.denominator >= 1 && mark.denominator <= 64 &&
           (mark.denominator & (mark.denominator - 1)) == 0;
}

// Rows per tick as a fraction, so that positions land on rows without drift.
struct RowScale {
    uint64_t numerator = 1;
    uint64_t denominator = 1;

    // Half a row rounds up: a note played a hair late still lands on the row it was meant for
    // as often as one played a hair early.
    uint64_t row(uint32_t tick) const { return (2 * uint64_t(tick) * numerator + denominator) / (2 * denominator); }
};

// Pairs note-ons with note-offs per channel and key, and counts the messages a song cannot hold.
std::vector<Note> pairNotes(const MidiFile& file, Counts& counts)
{
    std::vector<Note> notes;
    std::array<std::array<int64_t, 128>, kMidiChannels> open;
    std::array<std::array<uint32_t, 128>, kMidiChannels> restruckAt;
    for (auto& row : open) row.fill(-1);
    for (auto& row : restruckAt) row.fill(kNoTick);
    for (const MidiMessage& m : file.messages) {
        const uint32_t kind = m.status & 0xF0u;
        const uint32_t channel = m.status & 0x0Fu;
        const uint32_t key = m.data1 & 0x7Fu;
        int64_t& current = open[channel][key];
        if (kind == 0x90 && m.data2 != 0) {
            // A key struck again while it sounds ends the sounding note, as a keyboard would.
            if (current >= 0) {
                notes[size_t(current)].endTick = m.tick;
                restruckAt[channel][key] = m.tick;
            }
            Note note;
            note.channel = channel;
            note.key = key;
            note.velocity = m.data2 & 0x7Fu;
            note.startTick = note.endTick = m.tick;
            note.order = uint32_t(notes.size());
            note.midiTrack = m.track;
            current = int64_t(notes.size());
            notes.push_back(note);
        } else if (kind == 0x80 || kind == 0x90) {
            if (current < 0) continue;
            Note& note = notes[size_t(current)];
            // Writers differ in whether a tick's note-off comes before its note-on: an off in the
            // tick that struck the key again belongs to the note that restrike ended.
            if (note.startTick == m.tick && restruckAt[channel][key] == m.tick) {
                restruckAt[channel][key] = kNoTick;
                continue;
            }
            note.endTick = m.tick;
            current = -1;
        } else if (kind == 0xA0) {
            ++counts.polyPressure;
        } else if (kind == 0xB0) {
            ++counts.controllers;
        } else if (kind == 0xC0) {
            ++counts.programs;
        } else if (kind == 0xD0) {
            ++counts.channelPressure;
        } else if (kind == 0xE0) {
            ++counts.pitchBends;
        }
    }
    for (auto& row : open) {
        for (int64_t index : row) {
            if (index < 0) continue;
            Note& note = notes[size_t(index)];
            note.endTick = std::max(file.endTick, note.startTick);
            ++counts.heldToEnd;
        }
    }
    return notes;
}

// Places each note of a track in a pattern channel ("lane") that is free from its start row on.
void assignLanes(std::vector<Note>& notes, const std::vector<size_t>& trackNotes, Counts& counts)
{
    struct Lane {
        uint32_t end = 0;
        uint32_t key = 0;
        uint32_t slot = 0;
        bool used = false;
    };
    std::array<Lane, kMaxChannels> lanes{};
    for (size_t index : trackNotes) {
        Note& note = notes[index];
        // A channel's note-off is played after the lower channels' cells of its row, and it
        // releases every voice of that note on the instrument. A note that starts where the same
        // note ends therefore takes that lane: its note-on replaces the note-off instead of
        // being released by it.
        int chosen = -1;
        for (uint32_t l = 0; l < kMaxChannels && chosen < 0; ++l) {
            const Lane& lane = lanes[l];
            if (lane.used && lane.end == note.startRow && lane.key == note.key && lane.slot == note.slot) {
                chosen = int(l);
            }
        }
        for (uint32_t l = 0; l < kMaxChannels && chosen < 0; ++l) {
            if (lanes[l].end <= note.startRow) chosen = int(l);
        }
        if (chosen < 0) {
            note.kept = false;
            ++counts.crowded;
            counts.crowdedTracks.insert(note.track);
            continue;
        }
        note.lane = uint32_t(chosen);
        lanes[size_t(chosen)] = Lane{note.endRow, note.key, note.slot, true};
    }
}

// The name of the MIDI track that holds the channel's first note, when that track has one.
std::string channelName(const MidiFile& file, const std::vector<Note>& notes, uint32_t channel)
{
    for (const Note& note : notes) {
        if (note.channel != channel) continue;
        return note.midiTrack < file.trackNames.size() ? file.trackNames[note.midiTrack] : std::string();
    }
    return "";
}

uint32_t countNoteOns(const PatternData& pattern)
{
    uint32_t n = 0;
    for (const Cell& cell : pattern.cells) n += cell.note != 0 && cell.note != kNoteOffByte;
    return n;
}

// How ticks become rows and the file's tempo the song's.
struct Timing {
    RowScale scale;
    MidiTempoMark signature; // the one at the first note, 4/4 where rows cannot count it
    double rowsPerQuarter = 0;
    double rowsPerBar = 0;
    double quarters = 0; // quarter notes a minute
    uint32_t tempo = 0;
};

// The tempo and time signature in force at the first note; later changes are counted.
Timing chooseTiming(const MidiFile& file, const std::vector<Note>& notes, const ImportOptions& options,
                    Counts& counts, std::vector<std::string>& notices)
{
    uint32_t firstTick = kNoTick, lastTick = 0;
    for (const Note& note : notes) {
        firstTick = std::min(firstTick, note.startTick);
        lastTick = std::max(lastTick, note.endTick);
    }
    const MidiTempoMark& first = markAt(file, firstTick);
    Timing timing;
    MidiTempoMark& signature = timing.signature = first;
    if (!usableSignature(signature)) {
        notices.push_back("time signature " + std::to_string(first.numerator) + "/" +
                          std::to_string(first.denominator) + " cannot be counted in rows: 4/4 assumed");
        signature.numerator = signature.denominator = 4;
    }
    uint32_t tempoInForce = first.microsPerQuarter;
    uint32_t numeratorInForce = first.numerator, denominatorInForce = first.denominator;
    for (const MidiTempoMark& mark : file.tempoMap) {
        if (mark.tick <= firstTick || mark.tick >= lastTick) continue;
        counts.tempoChanges += mark.microsPerQuarter != tempoInForce;
        counts.signatureChanges += mark.numerator != numeratorInForce || mark.denominator != denominatorInForce;
        tempoInForce = mark.microsPerQuarter;
        numeratorInForce = mark.numerator;
        denominatorInForce = mark.denominator;
    }
    RowScale& scale = timing.scale;
    if (options.rowsPerBar == 0) {
        scale.numerator = 4;
        scale.denominator = file.ticksPerQuarter;
    } else {
        scale.numerator = uint64_t(options.rowsPerBar) * signature.denominator;
        scale.denominator = uint64_t(file.ticksPerQuarter) * 4 * signature.numerator;
    }
    const uint64_t common = std::gcd(scale.numerator, scale.denominator);
    scale.numerator /= common;
    scale.denominator /= common;
    timing.rowsPerQuarter = double(scale.numerator) * file.ticksPerQuarter / double(scale.denominator);
    timing.rowsPerBar = timing.rowsPerQuarter * 4.0 * signature.numerator / signature.denominator;
    const double fileTempo = first.microsPerQuarter > 0 ? 60e6 / first.microsPerQuarter : 120.0;
    timing.quarters = options.quartersPerMinute > 0 ? options.quartersPerMinute : fileTempo;
    // A song's beat is four rows, so the music keeps its speed at quarters a minute times rows a
    // quarter, over four.
    const double exactTempo = timing.quarters * timing.rowsPerQuarter / 4.0;
    timing.tempo = uint32_t(std::clamp(std::llround(exactTempo), 1LL, 65535LL));
    if (std::fabs(exactTempo - timing.tempo) >= 0.005) {
        notices.push_back("tempo " + format("%.2f", exactTempo) + " BPM written as " + std::to_string(timing.tempo) +
                          ": a song's tempo is a whole number from 1 to 65535");
    }
    return timing;
}

using Routes = std::array<ChannelRoute, kMidiChannels>;

// The map given, or each channel that plays a note on the next track.
Routes routesFor(const ImportOptions& options, const std::vector<Note>& notes)
{
    Routes routes = options.routes;
    const bool mapGiven = std::any_of(routes.begin(), routes.end(), [](const ChannelRoute& r) { return r.mapped; });
    if (mapGiven) return routes;
    std::array<bool, kMidiChannels> plays{};
    for (const Note& note : notes) plays[note.channel] = true;
    uint32_t next = 0;
    for (uint32_t c = 0; c < kMidiChannels; ++c) {
        if (!plays[c]) continue;
        routes[c] = ChannelRoute{true, next, next};
        ++next;
    }
    return routes;
}

// Rows, and what a pattern cannot hold. Gives the song's length: whole patterns up to the file's
// end or the last note kept, whichever is later.
uint32_t placeOnRows(std::vector<Note>& notes, const Routes& routes, const RowScale& scale, uint32_t endTick,
                     Counts& counts)
{
    std::map<std::tuple<uint32_t, uint32_t, uint32_t, uint32_t>, size_t> starts;
    uint64_t songRows = std::min<uint64_t>(scale.row(endTick), kImportRowLimit);
    for (Note& note : notes) {
        const ChannelRoute& route = routes[note.channel];
        if (!route.mapped) {
            note.kept = false;
            ++counts.unmapped[note.channel];
            continue;
        }
        note.track = route.track;
        note.slot = route.slot;
        if (note.key > kHighestImportedNote) {
            note.kept = false;
            ++counts.tooHigh;
            continue;
        }
        const uint64_t start = scale.row(note.startTick);
        uint64_t end = scale.row(note.endTick);
        if (start >= kImportRowLimit) {
            note.kept = false;
            ++counts.tooLate;
            continue;
        }
        if (end <= start) {
            end = start + 1;
            ++counts.lengthened;
        }
        note.startRow = uint32_t(start);
        note.endRow = uint32_t(std::min<uint64_t>(end, kImportRowLimit));
        // Two notes of one pitch and instrument on one row would sound as one, and the first
        // note-off would release both: they become one note, as long as the longer.
        auto [at, added] = starts.emplace(std::make_tuple(note.track, note.slot, note.key, note.startRow),
                                          size_t(&note - notes.data()));
        if (!added) {
            Note& kept = notes[at->second];
            kept.endRow = std::max(kept.endRow, note.endRow);
            note.kept = false;
            ++counts.merged;
            continue;
        }
    }
    for (const Note& note : notes) {
        if (note.kept) songRows = std::max<uint64_t>(songRows, std::max(note.startRow + 1, note.endRow));
    }
    songRows = (songRows + kImportPatternRows - 1) / kImportPatternRows * kImportPatternRows;
    return uint32_t(songRows);
}

// Lanes, track by track, in time order; within a row the lower note takes the lower lane.
void assignAllLanes(std::vector<Note>& notes, Counts& counts)
{
    std::array<std::vector<size_t>, kMaxTracks> byTrack;
    for (size_t k = 0; k < notes.size(); ++k) {
        if (notes[k].kept) byTrack[notes[k].track].push_back(k);
    }
    for (std::vector<size_t>& list : byTrack) {
        std::sort(list.begin(), list.end(), [&](size_t a, size_t b) {
            return std::tie(notes[a].startRow, notes[a].key, notes[a].order) <
                   std::tie(notes[b].startRow, notes[b].key, notes[b].order);
        });
        assignLanes(notes, list, counts);
    }
}

// A track's cells by row, then lane, so that a stretch of rows is one range of the map.
using TrackCells = std::array<std::map<uint64_t, Cell>, kMaxTracks>;

uint64_t cellKey(uint32_t row, uint32_t lane) { return (uint64_t(row) << 8) | lane; }

// Note-ons first, then note-offs where no note-on stands. A note that ends with the song ends at
// row 0, where the song comes round again, unless that row starts the same note.
TrackCells writeCells(const std::vector<Note>& notes, uint32_t length, bool fullVelocity)
{
    TrackCells cells;
    for (const Note& note : notes) {
        if (!note.kept) continue;
        Cell cell;
        cell.note = uint8_t(note.key + 1);
        cell.instrument = uint8_t(note.slot);
        cell.velocity = fullVelocity ? kNoByte : uint8_t(note.velocity);
        cells[note.track][cellKey(note.startRow, note.lane)] = cell;
    }
    for (const Note& note : notes) {
        if (!note.kept) continue;
        auto& track = cells[note.track];
        const uint32_t row = note.endRow == length ? 0 : note.endRow;
        if (track.count(cellKey(row, note.lane))) continue;
        if (row == 0) {
            bool restarts = false;
            for (uint32_t l = 0; l < kMaxChannels; ++l) {
                auto found = track.find(cellKey(0, l));
                restarts |= found != track.end() && found->second.note == note.key + 1 &&
                            found->second.instrument == note.slot;
            }
            if (restarts) continue;
        }
        Cell off;
        off.note = kNoteOffByte;
        track[cellKey(row, note.lane)] = off;
    }
    return cells;
}

// Patterns of 64 rows, one per track and stretch that has cells; equal ones share an id. Gives the
// entries on each track.
std::array<uint32_t, kMaxTracks> writePatterns(const TrackCells& cells, uint32_t length, SongData& song,
                                               Counts& counts)
{
    std::array<uint32_t, kMaxTracks> entriesOnTrack{};
    for (uint32_t start = 0; start < length; start += kImportPatternRows) {
        for (uint32_t t = 0; t < kMaxTracks; ++t) {
            auto& track = cells[t];
            auto from = track.lower_bound(cellKey(start, 0));
            auto to = track.lower_bound(cellKey(start + kImportPatternRows, 0));
            if (from == to) continue;
            uint32_t channels = 0;
            for (auto it = from; it != to; ++it) channels = std::max(channels, uint32_t(it->first & 0xFF) + 1);
            PatternData pattern;
            pattern.rows = kImportPatternRows;
            pattern.channels = channels;
            pattern.cells.assign(size_t(channels) * kImportPatternRows, Cell{});
            for (auto it = from; it != to; ++it) {
                pattern.at(uint32_t(it->first & 0xFF), uint32_t(it->first >> 8) - start) = it->second;
            }
            const PatternData* same = nullptr;
            for (const PatternData& p : song.patterns) {
                if (p.channels == pattern.channels && p.cells == pattern.cells) same = &p;
            }
            uint32_t id = 0;
            if (same != nullptr) {
                id = same->id;
            } else if (song.patterns.size() > 255) {
                // A playlist entry names its pattern in one byte.
                counts.pastIds += countNoteOns(pattern);
                continue;
            } else {
                id = pattern.id = uint32_t(song.patterns.size());
                song.patterns.push_back(std::move(pattern));
            }
            song.entries.push_back(EntryData{start, t, id});
            ++entriesOnTrack[t];
        }
    }
    return entriesOnTrack;
}

// The template's instruments, those the finder finds by track name, and a block without parameters
// for every other slot in use. False with the line in error when the finder fails.
bool writeInstruments(const MidiFile& file, const std::vector<Note>& notes, const Routes& routes,
                      const SongData* instruments, std::string_view instrumentsName, const InstrumentFinder& finder,
                      SongData& song, std::vector<std::string>& notices, std::string& error)
{
    std::array<int, kSlotCount> slotChannel;
    slotChannel.fill(-1);
    for (uint32_t c = 0; c < kMidiChannels; ++c) {
        bool plays = false;
        for (const Note& note : notes) plays |= note.kept && note.channel == c;
        if (plays && slotChannel[routes[c].slot] < 0) slotChannel[routes[c].slot] = int(c);
    }
    if (instruments != nullptr) song.slots = instruments->slots;
    for (uint32_t s = 0; s < kSlotCount; ++s) {
        if (slotChannel[s] < 0 || song.slots[s].presence != 0) continue;
        const uint32_t channel = uint32_t(slotChannel[s]);
        const std::string trackName = channelName(file, notes, channel);
        const std::string where = "slot " + std::to_string(s) + " (channel " + std::to_string(channel + 1) + ")";
        song.slots[s].presence = 1;
        song.slots[s].name = trackName.empty() ? "channel " + std::to_string(channel + 1) : trackName;
        if (finder) {
            std::string notice;
            InstrumentSlot found;
            const InstrumentLookup lookup = finder(trackName, found, notice);
            if (lookup == InstrumentLookup::Failed) {
                error = notice;
                return false;
            }
            if (lookup == InstrumentLookup::Found) {
                // The track's name, which found the file, names the instrument in the song too.
                found.name = song.slots[s].name;
                if (found.presence == 0) found.presence = 1;
                song.slots[s] = found;
            }
            notices.push_back(where + ": " + notice);
        } else if (instruments != nullptr) {
            notices.push_back(where + " is empty in " + std::string(instrumentsName) +
                              ": written as an instrument without parameters");
        }
    }
    return true;
}

// What could not be kept, one line each.
void reportLosses(const MidiFile& file, const Counts& counts, const Timing& timing, std::vector<std::string>& notices)
{
    uint32_t unmapped = 0;
    std::string unmappedList;
    for (uint32_t c = 0; c < kMidiChannels; ++c) {
        if (counts.unmapped[c] == 0) continue;
        unmapped += counts.unmapped[c];
        unmappedList += std::string(unmappedList.empty() ? "" : ", ") + std::to_string(c + 1) + " (" +
                        std::to_string(counts.unmapped[c]) + ")";
    }
    auto dropped = [&](uint32_t n, const std::string& why) {
        if (n) notices.push_back("dropped " + plural(n, "note", "notes") + ": " + why);
    };
    dropped(unmapped, "--map leaves out channel " + unmappedList);
    dropped(counts.tooHigh, "G-9 (127), above F#9, the highest note a song holds");
    dropped(counts.tooLate, "past row 65535, the last row a playlist entry can start on");
    dropped(counts.merged, "on the row of the same note and instrument on their track (the longer is kept)");
    std::string crowdedTracks;
    for (uint32_t t : counts.crowdedTracks) {
        crowdedTracks += std::string(crowdedTracks.empty() ? "" : ", ") + std::to_string(t);
    }
    dropped(counts.crowded, "more than " + std::to_string(kMaxChannels) + " at once on track " + crowdedTracks +
                                ", the channels a pattern can hold");
    dropped(counts.pastIds, "in patterns past the 256 a playlist can name");
    if (counts.lengthened) {
        notices.push_back("lengthened " + plural(counts.lengthened, "note", "notes") + " shorter than a row to one row");
    }
    if (counts.heldToEnd) {
        notices.push_back("held " + plural(counts.heldToEnd, "note", "notes") +
                          " without a note-off to the end of the file");
    }
    if (counts.tempoChanges) {
        notices.push_back("dropped " + plural(counts.tempoChanges, "tempo change", "tempo changes") +
                          ": the song keeps one tempo, " + std::to_string(timing.tempo) + " BPM");
    }
    if (counts.signatureChanges) {
        notices.push_back("ignored " + plural(counts.signatureChanges, "time signature change", "time signature changes") +
                          ": rows keep their length, so later bars do not start on multiples of " +
                          format("%g", timing.rowsPerBar) + " rows");
    }
    std::string ignored;
    auto addIgnored = [&](uint32_t n, const char* one, const char* many) {
        if (n) ignored += std::string(ignored.empty() ? "" : ", ") + plural(n, one, many);
    };
    addIgnored(counts.controllers, "controller change", "controller changes");
    addIgnored(counts.programs, "program change", "program changes");
    addIgnored(counts.pitchBends, "pitch bend", "pitch bends");
    addIgnored(counts.polyPressure + counts.channelPressure, "aftertouch", "aftertouch messages");
    addIgnored(file.systemExclusive, "system exclusive message", "system exclusive messages");
    if (!ignored.empty()) notices.push_back("ignored, as a song holds only notes: " + ignored);
}

// The comment lines that open the source: where the song came from and how it was read.
std::string sourceHeader(const MidiFile& file, const std::string& name, const std::vector<Note>& notes,
                         const Routes& routes, const Timing& timing)
{
    std::string header = "# Imported from " + quoteString(std::filesystem::path(name).filename().string()) + ": " +
                         format("%g", timing.rowsPerQuarter) + " rows a quarter note, " +
                         format("%g", timing.rowsPerBar) + " a bar of " + std::to_string(timing.signature.numerator) +
                         "/" + std::to_string(timing.signature.denominator) + ", at " +
                         format("%g", timing.quarters) + " quarter notes a minute.\n";
    for (uint32_t c = 0; c < kMidiChannels; ++c) {
        if (!routes[c].mapped) continue;
        bool plays = false;
        for (const Note& note : notes) plays |= note.channel == c;
        if (!plays) continue;
        const std::string trackName = channelName(file, notes, c);
        header += "# MIDI channel " + std::to_string(c + 1);
        if (!trackName.empty()) header += ' ' + quoteString(trackName);
        header += ": track " + std::to_string(routes[c].track) + ", instrument slot " +
                  std::to_string(routes[c].slot) + "\n";
    }
    return header;
}

} // namespace

bool importMidi(const MidiFile& file, std::string_view fileName, const ImportOptions& options,
                const SongData* instruments, std::string_view instrumentsName, ImportResult& result,
                std::string& error, const InstrumentFinder& finder)
{
    result = ImportResult{};
    const std::string name(fileName);
    Counts counts;
    std::vector<Note> notes = pairNotes(file, counts);
    if (notes.empty()) {
        error = name + ": no notes to import";
        return false;
    }
    const Timing timing = chooseTiming(file, notes, options, counts, result.notices);
    const Routes routes = routesFor(options, notes);
    const uint32_t length = placeOnRows(notes, routes, timing.scale, file.endTick, counts);
    assignAllLanes(notes, counts);
    SongData& song = result.song;
    const std::array<uint32_t, kMaxTracks> entriesOnTrack =
        writePatterns(writeCells(notes, length, options.fullVelocity), length, song, counts);
    if (!writeInstruments(file, notes, routes, instruments, instrumentsName, finder, song, result.notices, error)) {
        return false;
    }
    song.namesFromSource = true;
    song.id = 1;
    song.tempo = timing.tempo;
    song.name = !file.trackNames.empty() && !file.trackNames[0].empty()
                    ? file.trackNames[0]
                    : std::filesystem::path(name).stem().string();
    reportLosses(file, counts, timing, result.notices);

    uint32_t imported = 0;
    for (const PatternData& p : song.patterns) {
        for (const EntryData& e : song.entries) imported += e.patternId == p.id ? countNoteOns(p) : 0;
    }
    if (imported == 0) {
        error = name + ": no notes to import (" + std::to_string(notes.size()) + " dropped; see --map)";
        return false;
    }
    uint32_t tracks = 0;
    for (uint32_t n : entriesOnTrack) tracks += n != 0;
    const uint32_t lost = uint32_t(notes.size()) - imported;
    result.summary = "imported " + std::to_string(imported) + " of " + plural(uint32_t(notes.size()), "note", "notes") +
                     (lost ? " (" + std::to_string(lost) + " dropped)" : std::string()) + " onto " +
                     plural(tracks, "track", "tracks") + ": " +
                     plural(uint32_t(song.entries.size()), "entry", "entries") + " of " +
                     plural(uint32_t(song.patterns.size()), "pattern", "patterns") + ", " + std::to_string(length) +
                     " rows at " + std::to_string(timing.tempo) + " BPM (" +
                     format("%.2f", length * 15.0 / timing.tempo) + " s)";
    result.header = sourceHeader(file, name, notes, routes, timing);
    return true;
}

} // namespace songtool
