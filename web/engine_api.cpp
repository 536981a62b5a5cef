// The WebAssembly module's C interface: the render behind the page's playing, its download and its
// hash, run in a worker or under Node. The song opens through the C library, as in any program.
#include <cstdint>
#include <unistd.h>

#include "core/constants.h"
#include "core/pcm_hash.h"
#include "include/veltrane.h"
#include "platform/platform.h"
#include "platform/web/web_platform.h"
#include "song/embedded_packed_song.h"

#define VT_EXPORT extern "C" __attribute__((used, visibility("default")))

namespace {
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
// Meter ballistics per block: a peak falls by about 0.9 dB a block, 100 dB a second.
constexpr float kMeterFall = 0.9f;

// The render behind the page's playing, the download and the hash: blocks go through a chunk, a
// status record each and an FNV-1a.
struct Render {
    veltrane_song* song;
    PcmHash hash;
    int16_t* chunk;
    float* status;
    float meters[kInstrumentSlots];
    bool hasRows;
    // After a release the song no longer moves on: its position and row stay where it stopped.
    bool released;
    uint64_t releasedFrame;
    int32_t lastRow;
};
Render render;
constexpr uint32_t kChunkBlocks = 64;

// Renders one block into the chunk at `filled` and writes its status record.
void renderBlock(uint32_t filled)
{
    veltrane_position position;
    veltrane_get_position(render.song, &position);
    int16_t* pcm = render.chunk + filled * 2 * kBlockFrames;
    veltrane_render_int16(render.song, pcm, kBlockFrames);
    render.hash.add(pcm, 2 * kBlockFrames);
    if (!render.released)
        render.lastRow = render.hasRows ? static_cast<int32_t>(position.row) : -1;
    const uint64_t frame = render.released ? render.releasedFrame : position.frame;
    // The engine counts its position in 32 bits.
    const auto at = static_cast<uint32_t>(frame);
    float* s = render.status + filled * Status::Count;
    s[Status::Magic] = kStatusMagic;
    s[Status::Playing] = render.released ? 0.0f : 1.0f;
    // Floats hold whole numbers exactly up to 2^24, so the position travels in two halves.
    s[Status::PositionHigh] = static_cast<float>(at >> 16);
    s[Status::PositionLow] = static_cast<float>(at & 0xFFFFu);
    s[Status::Row] = static_cast<float>(render.lastRow);
    s[Status::Underruns] = 0.0f;
    s[Status::Allocations] = static_cast<float>(heapAllocationCount() & 0xFFFFFFu);
    s[Status::WorstRenderMicros] = 0.0f;
    s[Status::Player] = 0.0f;
    // Each block the meters fall, and a louder peak of that block lifts them again.
    for (uint32_t slot = 0; slot < kInstrumentSlots; ++slot) {
        veltrane_slot_state state;
        veltrane_get_slot(render.song, slot, &state);
        const float fallen = render.meters[slot] * kMeterFall;
        render.meters[slot] = state.level > fallen ? state.level : fallen;
        s[Status::Peaks + slot] = render.meters[slot];
    }
}

veltrane_facts facts()
{
    veltrane_facts f;
    veltrane_get_facts(render.song, &f);
    return f;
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
    veltrane_close(render.song);
    render.song = nullptr;
    render.hash = PcmHash{};
    render.released = false;
    render.lastRow = -1;
    if (render.chunk == nullptr)
        render.chunk = static_cast<int16_t*>(heapAlloc(kChunkBlocks * kPcmBlockBytes));
    if (render.status == nullptr)
        render.status = static_cast<float*>(heapAlloc(kChunkBlocks * Status::Count * sizeof(float)));
    if (render.chunk == nullptr || render.status == nullptr)
        return 0xFFFFFFFFu;
    for (float& meter : render.meters)
        meter = 0.0f;
    if (size == 0) {
        bytes = kPackedSong;
        size = kPackedSongSize;
    }
    veltrane_settings settings;
    zeroFill(&settings, sizeof settings);
    settings.pin_tick = 1;
    settings.tick = tick;
    render.song = veltrane_open(bytes, size, &settings, nullptr, 0);
    if (render.song == nullptr)
        return 0xFFFFFFFFu;
    const veltrane_facts f = facts();
    render.hasRows = f.rows != 0;
    return static_cast<uint32_t>(f.render_frames / kBlockFrames);
}

// Renders up to 64 blocks; their PCM (interleaved 16-bit stereo) stays readable at the returned
// address until the next call.
VT_EXPORT const int16_t* vt_render_blocks(uint32_t count)
{
    if (render.song == nullptr)
        return render.chunk;
    const uint32_t blocks = count < kChunkBlocks ? count : kChunkBlocks;
    for (uint32_t filled = 0; filled < blocks; ++filled)
        renderBlock(filled);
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
    if (render.song == nullptr || render.released)
        return;
    veltrane_position position;
    veltrane_get_position(render.song, &position);
    render.releasedFrame = position.frame;
    render.released = true;
    veltrane_release_notes(render.song);
}

// The open song's length once through, in seconds, and which slots hold an instrument.
VT_EXPORT double vt_render_song_seconds() { return facts().seconds; }
VT_EXPORT uint32_t vt_render_instrument_mask() { return facts().slot_mask; }

VT_EXPORT uint32_t vt_render_hash_high() { return static_cast<uint32_t>(render.hash.value >> 32); }
VT_EXPORT uint32_t vt_render_hash_low() { return static_cast<uint32_t>(render.hash.value); }
VT_EXPORT uint32_t vt_render_chunk_blocks() { return kChunkBlocks; }

VT_EXPORT void vt_render_close()
{
    veltrane_close(render.song);
    render.song = nullptr;
}
