// Fuzz target: arbitrary bytes handed to the C library's veltrane_open as a compiled or a packed
// song, then, when it opens, renders of odd sizes, the sync getters, the note queue and jumps.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/constants.h"
#include "include/veltrane.h"
#include "pack/unpack.h"

namespace {
// As for the loader's target: larger inputs only repeat what smaller ones reach, and every
// instrument's pad tables take far longer to build than everything else an input does.
constexpr size_t kMaxInputBytes = 65536;
constexpr uint32_t kMaxInstruments = 2;
UnpackState unpackState;
uint8_t unpacked[kMaxInputBytes];

uint32_t presentSlots(const uint8_t* bytes, size_t size)
{
    uint32_t count = 0;
    for (size_t i = 0; i < size && i < kInstrumentSlots; ++i)
        count += bytes[i] != 0 ? 1 : 0;
    return count;
}

// The instruments the library would build: those of the stream, or of what the packed bytes
// unpack to (too large to tell: skipped).
bool fewInstruments(const uint8_t* data, size_t size)
{
    bool compiled = true;
    for (size_t i = 0; i < size && i < kInstrumentSlots; ++i)
        compiled = compiled && data[i] <= 1;
    if (compiled)
        return presentSlots(data, size) <= kMaxInstruments;
    uint32_t length = 0;
    if (!unpackBytes(data, static_cast<uint32_t>(size), unpacked, sizeof unpacked, length, unpackState))
        return true;
    return presentSlots(unpacked, length) <= kMaxInstruments;
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kMaxInputBytes || !fewInstruments(data, size))
        return 0;
    char error[VELTRANE_ERROR_SIZE];
    const veltrane_settings settings{1, 1, 0};
    veltrane_song* song = veltrane_open(size == 0 ? nullptr : data, size, &settings, error, sizeof error);
    // Every failure says why, in one line that fits.
    if (song == nullptr) {
        if (error[0] == '\0' || std::strchr(error, '\n') != nullptr || std::strlen(error) >= sizeof error)
            __builtin_trap();
        return 0;
    }
    static float frames[2 * 1000];
    veltrane_facts facts;
    veltrane_get_facts(song, &facts);
    const size_t sizes[] = {1, 383, 385, 1000};
    for (size_t call = 0; call < 4; ++call) {
        if (veltrane_render_float(song, frames, sizes[call]) != sizes[call])
            __builtin_trap();
        veltrane_note_event note;
        while (veltrane_next_note(song, &note))
            if (note.slot >= VELTRANE_SLOTS || !(facts.slot_mask >> note.slot & 1))
                __builtin_trap();
    }
    veltrane_position position;
    veltrane_get_position(song, &position);
    if (facts.rows != 0 && position.row >= facts.rows)
        __builtin_trap();
    veltrane_slot_state state;
    for (uint32_t slot = 0; slot <= VELTRANE_SLOTS; ++slot)
        veltrane_get_slot(song, slot, &state);
    // A jump inside the song (a few blocks in) and one past its end, which must be refused.
    const uint32_t row = size > 40 ? data[size - 1] % 8 : 0;
    if (facts.rows <= 0xFFFFFFFFu - 8 && veltrane_jump_to_row(song, facts.rows + row, error, sizeof error))
        __builtin_trap();
    if (row < facts.rows && row * 15u * kSampleRate / (facts.tempo == 0 ? 1 : facts.tempo) < 4 * kSampleRate)
        veltrane_jump_to_row(song, row, error, sizeof error);
    veltrane_render_float(song, frames, 500);
    veltrane_close(song);
    return 0;
}
