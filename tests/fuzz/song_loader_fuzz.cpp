// Fuzz target: arbitrary bytes as a song stream, loaded like the players load theirs, then a few
// blocks rendered at positions spread over whatever song came out.
#include <cstddef>
#include <cstdint>

#include "core/constants.h"
#include "engine/synth.h"
#include "platform/audio_output.h"
#include "platform/platform.h"
#include "song/song.h"
#include "song/song_loader.h"
#include "song/song_stream.h"

namespace {
// Larger inputs only repeat what smaller ones reach, and cost time in the pattern lookups.
constexpr size_t kMaxInputBytes = 65536;
// Preparing an instrument builds its pad tables, which takes far longer than everything else an
// input does; two instruments still reach every parameter and every pairing of slots.
constexpr uint32_t kMaxInstruments = 2;
constexpr uint32_t kRenderedBlocks = 8;

// A device that takes every block and never asks for more.
class DiscardingOutput final : public AudioOutput {
public:
    bool open(uint32_t, uint32_t) override { return true; }
    void close() override {}
    void play() override {}
    void stop() override {}
    void clear() override {}
    void write(const void*, uint32_t) override {}
    bool hasEnoughQueued() override { return true; }
    uint32_t sampleRate() override { return kSampleRate; }
};

// The loader promises a model the engine can walk: every entry has a pattern, and a failed
// load leaves nothing behind.
void checkModel(const Song& song, const LoadResult& result)
{
    if (!result.ok && (song.patterns.count != 0 || song.playlist.count != 0))
        __builtin_trap();
    for (uint32_t i = 0; i < song.playlist.count; ++i) {
        if (song.entryAt(i)->pattern == nullptr)
            __builtin_trap();
    }
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kMaxInputBytes)
        return -1;
    uint32_t present = 0;
    for (size_t slot = 0; slot < kInstrumentSlots && slot < size; ++slot)
        present += data[slot] != 0 ? 1 : 0;
    if (present > kMaxInstruments)
        return -1;

    // Note starts seed from the tick; pinned, every run of an input renders the same.
    pinTickCount(0x5EEDu);
    DiscardingOutput output;
    Synth synth;
    synth.construct(&output, false);
    SongStream stream;
    stream.open(data, static_cast<uint32_t>(size));
    synth.loadInstruments(stream);
    Song* song = createSong();
    const LoadResult loaded = loadSong(*song, stream);
    checkModel(*song, loaded);

    synth.setSong(song);
    synth.startPlayback();
    // Blocks at positions spread over the song's length, so that rows far from the start are
    // sequenced too, and one wrap past the end.
    const uint32_t rows = song->lengthInRows();
    const uint32_t tempo = song->tempo == 0 ? 1 : song->tempo;
    for (uint32_t block = 0; block < kRenderedBlocks; ++block) {
        const uint64_t row = uint64_t(rows) * block / (kRenderedBlocks - 1);
        const uint64_t frames = row * 15u * kSampleRate / tempo;
        synth.samplePosition.store(static_cast<uint32_t>(frames));
        synth.renderBlock();
    }
    synth.stopPlayback();
    synth.renderBlock();

    synth.shutdown();
    stream.bytes.release();
    song->destroy();
    heapFree(song);
    unpinTickCount();
    return 0;
}
