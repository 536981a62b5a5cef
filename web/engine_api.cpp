// The WebAssembly module's C interface: the render behind the page's playing, its download and its
// hash, run in a worker or under Node.
#include <cstdint>
#include <unistd.h>

#include "core/constants.h"
#include "core/pcm_hash.h"
#include "engine/offline_render.h"
#include "engine/synth.h"
#include "platform/platform.h"
#include "platform/web/web_platform.h"
#include "song/embedded_packed_song.h"
#include "pack/unpack.h"
#include "song/song.h"

#define VT_EXPORT extern "C" __attribute__((used, visibility("default")))

namespace {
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
            && unpackBytes(kPackedSong, kPackedSongSize, out, kUnpackedSongSize, streamSize, *state);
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

// The status of each rendered block, which the worklet hands the page while the block sounds; its
// layout is the page's too (web/engine.js). Underruns and Player are the worklet's to fill,
// WorstRenderMicros the worker's.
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
    Player,
    Peaks,
    Count = Peaks + kInstrumentSlots,
};
}
constexpr float kStatusMagic = 1234.5f;
constexpr uint32_t kNoRow = 0xFFFFFFFFu;
// Meter ballistics per block: a peak falls by about 0.9 dB a block, 100 dB a second.
constexpr float kMeterFall = 0.9f;

// The render behind the page's playing, the download and the hash: blocks go through a chunk, a
// status record each and an FNV-1a.
struct Render {
    OfflineRender job;
    bool open;
    PcmHash hash;
    int16_t* chunk;
    float* status;
    uint32_t filled;
    float meters[kInstrumentSlots];
};
Render render;
constexpr uint32_t kChunkBlocks = 64;

void takeBlock(void*, const int16_t* pcm, uint32_t frames)
{
    render.hash.add(pcm, 2 * frames);
    int16_t* to = render.chunk + render.filled * 2 * kBlockFrames;
    for (uint32_t i = 0; i < 2 * frames; ++i)
        to[i] = pcm[i];
    // The block is written before the position advances past it.
    const Synth& synth = render.job.synth;
    float* s = render.status + render.filled * Status::Count;
    const uint32_t position = synth.samplePosition.load();
    const uint32_t row = synth.currentRow.load();
    s[Status::Magic] = kStatusMagic;
    s[Status::Playing] = synth.playing.load() ? 1.0f : 0.0f;
    // Floats hold whole numbers exactly up to 2^24, so the position travels in two halves.
    s[Status::PositionHigh] = static_cast<float>(position >> 16);
    s[Status::PositionLow] = static_cast<float>(position & 0xFFFFu);
    s[Status::Row] = row == kNoRow ? -1.0f : static_cast<float>(row);
    s[Status::Underruns] = 0.0f;
    s[Status::Allocations] = static_cast<float>(heapAllocationCount() & 0xFFFFFFu);
    s[Status::WorstRenderMicros] = 0.0f;
    s[Status::Player] = 0.0f;
    // Each block the meters fall, and a louder peak of that block lifts them again.
    for (uint32_t slot = 0; slot < kInstrumentSlots; ++slot) {
        const float fallen = render.meters[slot] * kMeterFall;
        const float peak = synth.slotPeak[slot];
        render.meters[slot] = peak > fallen ? peak : fallen;
        s[Status::Peaks + slot] = render.meters[slot];
    }
    ++render.filled;
}
}

VT_EXPORT void* vt_alloc(uint32_t bytes) { return heapAlloc(bytes); }
VT_EXPORT void vt_free(void* pointer) { heapFree(pointer); }
// The end of the memory in use: everything the engine holds lies below it, so a copy of the memory
// up to here is a snapshot of the render that can be put back to go on from the same samples.
VT_EXPORT uint32_t vt_heap_top() { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(sbrk(0))); }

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
    if (render.status == nullptr)
        render.status = static_cast<float*>(heapAlloc(kChunkBlocks * Status::Count * sizeof(float)));
    if (render.chunk == nullptr || render.status == nullptr)
        return 0xFFFFFFFFu;
    for (float& meter : render.meters)
        meter = 0.0f;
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

// The status records of the blocks the last vt_render_blocks call rendered, one after another.
VT_EXPORT const float* vt_render_status() { return render.status; }
VT_EXPORT uint32_t vt_status_floats() { return Status::Count; }

// The status record's layout as this side writes it, in the order of web/engine.js's Status (each
// field's index, then the magic value) and the number of peaks: the engine test holds the page's
// copy to it.
VT_EXPORT const float* vt_status_layout()
{
    static const float layout[] = {Status::Magic, Status::Playing, Status::PositionHigh, Status::PositionLow,
                                   Status::Row, Status::Underruns, Status::Allocations, Status::WorstRenderMicros,
                                   Status::Player, Status::Peaks, kStatusMagic, kInstrumentSlots};
    return layout;
}

// Releases the notes of the open render, as Stop does in the players: the blocks after it hold the
// tails ringing out.
VT_EXPORT void vt_render_release()
{
    if (render.open && render.job.song != nullptr)
        render.job.synth.stopPlayback();
}

// The open song's length once through, in seconds, and which slots hold an instrument.
VT_EXPORT double vt_render_song_seconds()
{
    const Song* song = render.open ? render.job.song : nullptr;
    if (song == nullptr || song->tempo == 0)
        return 0.0;
    return double(song->lengthInRows()) * 15.0 / song->tempo;
}

VT_EXPORT uint32_t vt_render_instrument_mask()
{
    uint32_t mask = 0;
    for (uint32_t slot = 0; slot < kInstrumentSlots; ++slot)
        if (render.open && render.job.song != nullptr && render.job.synth.instruments[slot] != nullptr)
            mask |= 1u << slot;
    return mask;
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
