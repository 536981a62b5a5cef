// The song model: patterns, a playlist of tracks and start rows, tempo and musical time.
#include "song/song.h"

#include "core/numeric.h"
#include "platform/platform.h"

namespace {
// Counts the songs constructed in this process; construct hands each the next value as its id, so
// the first song gets 1.
uint32_t songCounter = 0;
}

// Runs on raw heap memory from createSong, so every field is set here: both lists start empty and
// hold pointers, the tempo is 125, and the name is all zeros.
void Song::construct()
{
    patterns.init(sizeof(Pattern*), 0);
    playlist.init(sizeof(PlaylistEntry*), 0);
    songCounter += 1;
    id = songCounter;
    tempo = 125;
    for (uint8_t& b : name)
        b = 0;
}

namespace {

// Frees each channel's event array, then the channel list, then the pattern itself; the channels
// are reached through the pattern, so it must go last.
void releasePattern(Pattern* pattern)
{
    for (uint32_t c = 0; c < pattern->channels.count; ++c)
        pattern->channels.as<GrowArray>(c).release();
    pattern->channels.release();
    heapFree(pattern);
}

} // namespace

// Each channel gets `rows` events, all set to kEmptyEvent; on any failed allocation the channel in
// hand and the pattern with its earlier channels are freed, so nothing partial is kept.
Pattern* Song::addPattern(uint32_t rows, uint32_t channelCount, int32_t patternId)
{
    auto* pattern = static_cast<Pattern*>(heapAlloc(sizeof(Pattern)));
    if (pattern == nullptr)
        return nullptr;
    pattern->channels.init(sizeof(GrowArray), 0);
    pattern->rows = rows;
    pattern->id = patternId;
    for (uint32_t c = 0; c < channelCount; ++c) {
        GrowArray channel;
        channel.init(sizeof(PatternEvent), 0);
        if (!channel.resize(rows) || !pattern->channels.append(&channel)) {
            channel.release();
            releasePattern(pattern);
            return nullptr;
        }
        auto* events = reinterpret_cast<PatternEvent*>(channel.data);
        for (uint32_t r = 0; r < rows; ++r)
            events[r] = kEmptyEvent;
    }
    if (!patterns.append(&pattern)) {
        releasePattern(pattern);
        return nullptr;
    }
    return pattern;
}

PlaylistEntry* Song::addPlaylistEntry(Pattern* pattern, uint32_t startRow, uint32_t track)
{
    // Length and lookup read the pattern's rows, so an entry without one is never stored.
    if (pattern == nullptr)
        return nullptr;
    auto* entry = static_cast<PlaylistEntry*>(heapAlloc(sizeof(PlaylistEntry)));
    if (entry == nullptr)
        return nullptr;
    entry->owner = this;
    entry->pattern = pattern;
    entry->startRow = startRow;
    entry->track = track;
    if (!playlist.append(&entry)) {
        heapFree(entry);
        return nullptr;
    }
    return entry;
}

// The largest track number plus one, not the number of distinct tracks. Entries on tracks 0 and 3
// give 4, and an empty playlist still gives 1.
uint32_t Song::trackCount() const
{
    uint32_t largest = 0;
    for (uint32_t i = 0; i < playlist.count; ++i)
        largest = maxUnsigned(largest, entryAt(i)->track);
    return largest + 1;
}

// The row where the last-ending entry stops: an entry at row 16 with a 64-row pattern ends at 80.
uint32_t Song::lengthInRows() const
{
    uint32_t length = 0;
    for (uint32_t i = 0; i < playlist.count; ++i) {
        const PlaylistEntry* entry = entryAt(i);
        length = maxUnsigned(length, entry->startRow + entry->pattern->rows);
    }
    return length;
}

// Ranges are half-open, start included and end excluded. Where entries on a track overlap, the one
// appended first is returned.
const PlaylistEntry* Song::findEntry(uint32_t track, uint32_t row) const
{
    for (uint32_t i = 0; i < playlist.count; ++i) {
        const PlaylistEntry* entry = entryAt(i);
        if (entry->track == track && entry->startRow <= row && row < entry->startRow + entry->pattern->rows)
            return entry;
    }
    return nullptr;
}

// Tempo is beats a minute, so rows = tempo × seconds ÷ 60 × 4 rows a beat. At tempo 125, 3 seconds
// gives 375 × 0.016666668 ≈ 6.25 beats, × 4 = 25 rows.
uint32_t Song::rowsFromSeconds(float seconds) const
{
    // The product is formed wider than float and rounded once, then ties go to the even row.
    double x = static_cast<double>(static_cast<float>(tempo));
    x = x * static_cast<double>(seconds);
    x = x * static_cast<double>(0.016666668f);
    x = x * 4.0;
    return static_cast<uint32_t>(roundToEven(static_cast<float>(x)));
}

// The counts go to zero, but the lists' own storage is kept for the next load.
void Song::clearContent()
{
    for (uint32_t i = 0; i < patterns.count; ++i)
        releasePattern(patternAt(i));
    for (uint32_t i = 0; i < playlist.count; ++i)
        heapFree(entryAt(i));
    patterns.count = 0;
    playlist.count = 0;
}

void Song::destroy()
{
    clearContent();
    patterns.release();
    playlist.release();
}

// Null when the allocation fails; otherwise construct fills in every field.
Song* createSong()
{
    auto* song = static_cast<Song*>(heapAlloc(sizeof(Song)));
    if (song != nullptr)
        song->construct();
    return song;
}
