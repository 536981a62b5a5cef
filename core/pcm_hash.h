// The one checksum of rendered sound: 64-bit FNV-1a over the 16-bit PCM, little-endian, left then
// right, as the device would receive it.
#pragma once

#include <cstddef>
#include <cstdint>

struct PcmHash {
    uint64_t value = 14695981039346656037ull;

    void add(const int16_t* samples, size_t count)
    {
        for (size_t i = 0; i < count; ++i) {
            const uint16_t sample = static_cast<uint16_t>(samples[i]);
            for (uint32_t shift = 0; shift < 16; shift += 8) {
                value ^= (sample >> shift) & 0xFFu;
                value *= 1099511628211ull;
            }
        }
    }
};
