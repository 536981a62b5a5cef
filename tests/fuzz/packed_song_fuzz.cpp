// Fuzz target: arbitrary bytes as a packed song, unpacked into exactly the room its header asks
// for; and small inputs as plain bytes, packed and unpacked, which must come back the same.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "pack/unpack.h"
#include "tools/songtool/song_pack.h"

namespace {
// A header asking for more room than this (three times the song) gets this much, and must be
// refused; more room would only spend time on garbage output.
constexpr uint32_t kMaxRoom = 1u << 17;
// Packing costs far more than unpacking; small inputs already reach every kind of token, and the
// unpacker is fuzzed fastest when packing does not hold it up.
constexpr size_t kMaxPackedInput = 512;

UnpackState state;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kMaxRoom)
        return -1;
    // Copies of exactly the right size, so that the sanitizer sees any access past either end.
    std::unique_ptr<uint8_t[]> packed(new uint8_t[size]);
    std::copy(data, data + size, packed.get());
    const uint32_t claimed = size < 4 ? 0 : data[0] | (data[1] << 8) | (data[2] << 16) | (uint32_t(data[3]) << 24);
    const uint32_t room = std::min(claimed, kMaxRoom);
    std::unique_ptr<uint8_t[]> out(new uint8_t[room]);
    uint32_t unpacked = 0;
    if (unpackBytes(packed.get(), static_cast<uint32_t>(size), out.get(), room, unpacked, state) && unpacked != claimed)
        __builtin_trap();

    if (size <= kMaxPackedInput) {
        const std::vector<uint8_t> bytes(data, data + size);
        std::vector<uint8_t> back;
        if (!songtool::unpackStream(songtool::packStream(bytes, songtool::kPackQuick), back) || back != bytes)
            __builtin_trap();
    }
    return 0;
}
