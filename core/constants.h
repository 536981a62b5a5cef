// Fixed sizes and rates shared by every layer.
#pragma once

#include <cstdint>

// At 44100 frames a second, one block of 384 frames lasts about 8.7 ms.
constexpr uint32_t kBlockFrames = 384;
constexpr uint32_t kSampleRate = 44100;
constexpr uint32_t kInstrumentSlots = 32;
constexpr uint32_t kVoicesPerInstrument = 16;
constexpr uint32_t kEffectSlots = 10;
constexpr uint32_t kModSlots = 10;
constexpr uint32_t kMaxTracks = 16;
constexpr uint32_t kMaxChannels = 32;
// Two int16_t per frame gives 384 × 2 × 2 = 1536 bytes.
constexpr uint32_t kPcmBlockBytes = kBlockFrames * 2 * sizeof(int16_t);
