// The engine playing one song for `songtool play`: loading, jump, swaps and the status line.
#include "tools/songtool/play_session.h"

#include <algorithm>
#include <new>

#include "core/constants.h"
#include "engine/render_pool.h"
#include "engine/song_position.h"
#include "engine/song_setup.h"
#include "engine/synth.h"
#include "platform/platform.h"
#include "song/song.h"
#include "song/song_stream.h"
#include "tools/songtool/song_binary.h"
#include "tools/songtool/songtool_cli.h"
#include "tools/songtool/play_options.h"

namespace songtool {

bool loadSongFile(const std::string& path, LoadedSong& song, std::string& err)
{
    std::vector<uint8_t> bytes;
    if (!readFile(path, bytes, err)) return false;
    song = LoadedSong{};
    // Either kind of file ends with both the song's data, used for slot names, and a stream for
    // the engine: a stream is decoded and kept, a source parsed and encoded.
    if (looksLikeStream(bytes)) {
        if (!decodeBytes(path, bytes, song.data, err)) return false;
        song.stream = std::move(bytes);
        return true;
    }
    if (!parseBytes(path, bytes, song.data, err)) return false;
    song.stream = encodeStream(song.data);
    return true;
}

bool PlaySession::open(AudioOutput* output, const std::vector<uint8_t>& stream, std::string& err)
{
    void* memory = heapAlloc(sizeof(Synth));
    if (memory == nullptr) {
        err += "songtool: not enough memory for the synthesizer\n";
        return false;
    }
    // Placement new into heapAlloc memory, which close undoes with ~Synth and heapFree; output may
    // be null.
    synth = new (memory) Synth();
    if (!synth->construct(output, false)) {
        err += "songtool: not enough memory for the synthesizer\n";
        return false;
    }
    SongStream reader;
    Song* song = nullptr;
    const SongSetup setup = setUpSong(*synth, reader, stream.data(), static_cast<uint32_t>(stream.size()), &song);
    reader.bytes.release();
    if (!setup.result.ok) {
        err += setup.result.outOfMemory ? std::string("songtool: not enough memory for the song\n")
                                        : "songtool: the song stream ends early, at byte " +
                                              std::to_string(setup.result.failedAt) + "\n";
        return false;
    }
    return true;
}

const Song& PlaySession::song() const
{
    // Needs a successful open: the current song is dereferenced unchecked.
    return *synth->song.load();
}

bool PlaySession::startAt(uint32_t block, const std::function<bool(uint32_t done)>& keepGoing)
{
    // About two seconds of the song a share: a quit request is seen within a fraction of a second.
    constexpr uint32_t kShare = 256;
    synth->startPlayback();
    // The part before the start renders its instruments on every processor, as songrender does:
    // the same samples for any number of threads. Without the pool it renders on this thread alone.
    RenderPool* pool = startRenderPool(*synth, processorCount());
    bool finished = true;
    // Block 600 renders shares of 256, 256 and 88 and calls keepGoing with 256, 512 and 600; block
    // 0 never calls it, so runPlay's callback may divide by the start.
    for (uint32_t done = 0; done < block && finished;) {
        const uint32_t share = std::min(kShare, block - done);
        renderSilently(*synth, share);
        done += share;
        finished = keepGoing(done);
    }
    stopRenderPool(pool);
    return finished;
}

void PlaySession::apply(SongSwap& swap)
{
    applySongSwap(*synth, swap);
    // The swap waits here until finishSongSwap reports it done; the caller's copy is reset so only
    // this one is finished.
    finishing.push_back(swap);
    swap = SongSwap{};
}

void PlaySession::tidy()
{
    std::vector<SongSwap> waiting;
    // Keeps unfinished swaps in order for the next tick of the play loop.
    for (SongSwap& swap : finishing) {
        if (!finishSongSwap(*synth, swap)) waiting.push_back(swap);
    }
    finishing = std::move(waiting);
    freeSilentInstruments(*synth);
}

void PlaySession::close()
{
    // A second close does nothing, as the first sets synth to null.
    if (synth == nullptr) return;
    // Once the thread has stopped, every replaced song can go.
    synth->shutdown();
    for (SongSwap& swap : finishing) finishSongSwap(*synth, swap);
    finishing.clear();
    Song* playing = synth->song.load();
    if (playing != nullptr) {
        playing->destroy();
        heapFree(playing);
    }
    synth->~Synth();
    heapFree(synth);
    synth = nullptr;
}

std::string statusLine(const Synth& synth, const PlayStatus& status, uint32_t columns)
{
    const Song* song = synth.song.load();
    std::string line = status.paused ? "paused " : "playing";
    const uint32_t row = synth.currentRow.load();
    if (song != nullptr && song->tempo != 0 && song->lengthInRows() != 0) {
        // The position within the song, which comes round at its end like the rows.
        const uint64_t songFrames = uint64_t(song->lengthInRows()) * 15u * kSampleRate / song->tempo;
        const uint64_t frames = songFrames == 0 ? 0 : synth.samplePosition.load() % songFrames;
        line += "  " + formatTime(frames * 1000 / kSampleRate);
    }
    // Each track up to kMaxTracks shows the id of the pattern at the row, or '-' where none plays.
    if (song != nullptr && row < song->lengthInRows()) {
        line += "  bar " + formatBarBeat(row) + "  row " + std::to_string(row) + "  patterns";
        const uint32_t tracks = std::min(song->trackCount(), kMaxTracks);
        for (uint32_t track = 0; track < tracks; ++track) {
            const PlaylistEntry* entry = song->findEntry(track, row);
            line += ' ';
            line += entry != nullptr ? std::to_string(entry->pattern->id) : std::string("-");
        }
    }
    line += "  load " + std::to_string(status.loadPercent) + "%  underruns " + std::to_string(status.underruns);
    if (synth.loop.active())
        line += "  loop " + std::to_string(synth.loop.firstRow) + "-" + std::to_string(synth.loop.lastRow);
    // Columns of 0 or 1 leave the line whole; runPlay passes 0 and cuts it itself.
    if (columns > 1 && line.size() >= columns) line.resize(columns - 1);
    return line;
}

} // namespace songtool
