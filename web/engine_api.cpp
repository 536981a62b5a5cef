// The WebAssembly module's C interface: the page's player (run inside the AudioWorklet) and the
// offline render behind the download and the hash (run in a worker or under Node).
#include <cstdint>
#include <new>

#include "core/constants.h"
#include "core/pcm_hash.h"
#include "engine/offline_render.h"
#include "engine/song_setup.h"
#include "engine/synth.h"
#include "instrument/instrument.h"
#include "platform/platform.h"
#include "platform/web/web_platform.h"
#include "platform/web/worklet_output.h"
#include "song/embedded_packed_song.h"
#include "song/packed_song.h"
#include "song/song.h"
#include "song/song_stream.h"

#define VT_EXPORT extern "C" __attribute__((used, visibility("default")))

namespace {
// The ring behind the worklet: an eighth of it (about 3 ms) must be queued before a quantum is
// taken, so every quantum finds its frames and the ring never holds more than that plus one block.
constexpr uint32_t kRingMilliseconds = 24;
// Meter ballistics per block: a peak falls by about 0.9 dB a block, 100 dB a second.
constexpr float kMeterFall = 0.9f;

// The song stream, unpacked from the module's packed copy on first use and kept. False when memory
// ran out or the packed bytes are damaged.
bool embeddedSong(const uint8_t*& bytes, uint32_t& size)
{
    static uint8_t* stream = nullptr;
    static uint32_t streamSize = 0;
    if (stream == nullptr) {
        auto* state = static_cast<UnpackState*>(heapAlloc(sizeof(UnpackState)));
        auto* out = static_cast<uint8_t*>(heapAlloc(kUnpackedSongSize));
        const bool unpacked = state != nullptr && out != nullptr
            && unpackSong(kPackedSong, kPackedSongSize, out, kUnpackedSongSize, streamSize, *state);
        heapFree(state);
        if (!unpacked) {
            heapFree(out);
            return false;
        }
        stream = out;
    }
    bytes = stream;
    size = streamSize;
    return true;
}

// The status record the worklet hands the page every quantum; its layout is the page's too.
namespace Status {
enum : uint32_t {
    Magic,
    Playing,
    PositionHigh,
    PositionLow,
    Row,
    Underruns,
    Allocations,
    WorstRenderMicros,
    Peaks,
    Count = Peaks + kInstrumentSlots,
};
}
constexpr float kStatusMagic = 1234.5f;
constexpr uint32_t kNoRow = 0xFFFFFFFFu;

struct Player {
    WorkletOutput* output;
    Synth* synth;
    SongStream stream;
    Song* song;
    uint32_t meteredBlocks;
    float meters[kInstrumentSlots];
    float left[WorkletOutput::kMaxPullFrames];
    float right[WorkletOutput::kMaxPullFrames];
    float status[Status::Count];
};
Player player;

void updateStatus()
{
    Synth& synth = *player.synth;
    // Each block the meters fall, and a louder peak of that block lifts them again.
    const uint32_t blocks = player.output->blocksWritten();
    for (; player.meteredBlocks != blocks; ++player.meteredBlocks) {
        for (uint32_t slot = 0; slot < kInstrumentSlots; ++slot) {
            const float fallen = player.meters[slot] * kMeterFall;
            const float peak = synth.slotPeak[slot];
            player.meters[slot] = peak > fallen ? peak : fallen;
        }
    }
    float* s = player.status;
    const uint32_t position = synth.samplePosition.load();
    const uint32_t row = synth.currentRow.load();
    s[Status::Magic] = kStatusMagic;
    s[Status::Playing] = synth.playing.load() ? 1.0f : 0.0f;
    // Floats hold whole numbers exactly up to 2^24, so the position travels in two halves.
    s[Status::PositionHigh] = static_cast<float>(position >> 16);
    s[Status::PositionLow] = static_cast<float>(position & 0xFFFFu);
    s[Status::Row] = row == kNoRow ? -1.0f : static_cast<float>(row);
    s[Status::Underruns] = static_cast<float>(player.output->underrunCount() & 0xFFFFFFu);
    s[Status::Allocations] = static_cast<float>(heapAllocationCount() & 0xFFFFFFu);
    s[Status::WorstRenderMicros] = static_cast<float>(synth.worstRenderMicros.load() & 0xFFFFFFu);
    for (uint32_t slot = 0; slot < kInstrumentSlots; ++slot)
        s[Status::Peaks + slot] = player.meters[slot];
}

// The offline render of the download and the hash: blocks go through a chunk and an FNV-1a.
struct Render {
    OfflineRender job;
    bool open;
    PcmHash hash;
    int16_t* chunk;
    uint32_t chunkBlocks;
    uint32_t filled;
};
Render render;
constexpr uint32_t kChunkBlocks = 64;
constexpr uint32_t kWarmUpBlocks = 58;

void takeBlock(void*, const int16_t* pcm, uint32_t frames)
{
    render.hash.add(pcm, 2 * frames);
    int16_t* to = render.chunk + render.filled * 2 * kBlockFrames;
    for (uint32_t i = 0; i < 2 * frames; ++i)
        to[i] = pcm[i];
    ++render.filled;
}

// A fresh instance renders its first half second several times slower than later ones (the
// runtime compiles the code as it is first run and the memory's pages are touched for the first
// time), enough to drain the browser's output queue. Half a second of the song rendered and thrown
// away before the player is built takes that cost off the first quanta.
void warmUp()
{
    void* memory = heapAlloc(sizeof(OfflineRender));
    if (memory == nullptr)
        return;
    auto* job = new (memory) OfflineRender();
    const uint8_t* song = nullptr;
    uint32_t songSize = 0;
    if (embeddedSong(song, songSize) && job->load(song, songSize).ok) {
        job->start();
        job->renderBlocks(kWarmUpBlocks);
    }
    job->close();
    job->~OfflineRender();
    heapFree(job);
}
}

// Builds the engine over the worklet's ring and loads the song, in the order the native players
// use; the pad tables and every block the playing engine needs are made here, so that playing
// allocates nothing. A pinned tick makes the clock-seeded values repeat. False when memory ran
// out or the song would not load.
VT_EXPORT int vt_player_open(uint32_t tick, int pinned)
{
    if (pinned)
        pinTickCount(tick);
    warmUp();
    player.output = new WorkletOutput();
    if (player.output == nullptr || !player.output->open(kRingMilliseconds, kSampleRate))
        return 0;
    // No render thread in a browser: the worklet's callback renders the blocks.
    player.synth = createSynth(player.output, false);
    if (player.synth == nullptr)
        return 0;
    Synth& synth = *player.synth;
    const uint8_t* song = nullptr;
    uint32_t songSize = 0;
    if (!embeddedSong(song, songSize) || !setUpSong(synth, player.stream, song, songSize, &player.song).result.ok)
        return 0;
    for (Instrument* instrument : synth.instruments)
        if (instrument != nullptr && !instrument->ensureScratch())
            return 0;
    // One silent block creates the effects of every slot, as the native render thread's first
    // blocks do before playback starts.
    synth.renderBlock();
    updateStatus();
    return 1;
}

VT_EXPORT void vt_player_play()
{
    player.synth->startPlayback();
}

VT_EXPORT void vt_player_stop()
{
    player.synth->stopPlayback();
}

// One quantum: the engine tops up the ring, then the frames come out as floats.
VT_EXPORT void vt_player_process(uint32_t frames)
{
    player.synth->renderPending();
    player.output->pull(player.left, player.right, frames);
    updateStatus();
}

VT_EXPORT float* vt_player_left() { return player.left; }
VT_EXPORT float* vt_player_right() { return player.right; }
VT_EXPORT float* vt_player_status() { return player.status; }
VT_EXPORT uint32_t vt_status_floats() { return Status::Count; }

// The status record's layout as this side writes it, in the order of web/engine.js's Status (each
// field's index, then the magic value) and the number of peaks: the engine test holds the page's
// copy to it.
VT_EXPORT const float* vt_status_layout()
{
    static const float layout[] = {Status::Magic, Status::Playing, Status::PositionHigh, Status::PositionLow,
                                   Status::Row, Status::Underruns, Status::Allocations, Status::WorstRenderMicros,
                                   Status::Peaks, kStatusMagic, kInstrumentSlots};
    return layout;
}

// The song's length once through, in seconds; 0 before the song is loaded.
VT_EXPORT double vt_player_song_seconds()
{
    const Song* song = player.song;
    if (song == nullptr || song->tempo == 0)
        return 0.0;
    return double(song->lengthInRows()) * 15.0 / song->tempo;
}

VT_EXPORT uint32_t vt_player_instrument_mask()
{
    uint32_t mask = 0;
    for (uint32_t slot = 0; slot < kInstrumentSlots; ++slot)
        if (player.synth != nullptr && player.synth->instruments[slot] != nullptr)
            mask |= 1u << slot;
    return mask;
}

VT_EXPORT void* vt_alloc(uint32_t bytes) { return heapAlloc(bytes); }
VT_EXPORT void vt_free(void* pointer) { heapFree(pointer); }

// Loads a song stream (the embedded one when size is 0) for an offline render with every
// clock-seeded value pinned to tick. Returns the blocks of the song's length once, or
// 0xFFFFFFFF when the stream does not load.
VT_EXPORT uint32_t vt_render_open(const uint8_t* bytes, uint32_t size, uint32_t tick)
{
    if (render.open)
        render.job.close();
    render.open = false;
    pinTickCount(tick);
    render.hash = PcmHash{};
    render.filled = 0;
    if (render.chunk == nullptr)
        render.chunk = static_cast<int16_t*>(heapAlloc(kChunkBlocks * kPcmBlockBytes));
    if (render.chunk == nullptr)
        return 0xFFFFFFFFu;
    // From here the job holds what it loaded, failed or not, until it is closed.
    render.open = true;
    if (size == 0 && !embeddedSong(bytes, size))
        return 0xFFFFFFFFu;
    if (!render.job.load(bytes, size).ok)
        return 0xFFFFFFFFu;
    render.job.output.handler = takeBlock;
    render.job.start();
    return render.job.blocksForSongLength();
}

// Renders up to 64 blocks; their PCM (interleaved 16-bit stereo) stays readable at the returned
// address until the next call.
VT_EXPORT const int16_t* vt_render_blocks(uint32_t count)
{
    render.filled = 0;
    render.job.renderBlocks(count < kChunkBlocks ? count : kChunkBlocks);
    return render.chunk;
}

VT_EXPORT uint32_t vt_render_hash_high() { return static_cast<uint32_t>(render.hash.value >> 32); }
VT_EXPORT uint32_t vt_render_hash_low() { return static_cast<uint32_t>(render.hash.value); }
VT_EXPORT uint32_t vt_render_chunk_blocks() { return kChunkBlocks; }

VT_EXPORT void vt_render_close()
{
    if (render.open)
        render.job.close();
    render.open = false;
    unpinTickCount();
}
