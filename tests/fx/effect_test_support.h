// Shared helpers of the effect tests: effects built by the factory, run block by block as a slot
// runs them, and compared bit for bit.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/numeric.h"
#include "core/simd.h"
#include "fx/effect_factory.h"
#include "tests/fx/fx_test_support.h"

struct EffectDeleter {
    void operator()(Effect* effect) const { destroyEffect(effect); }
};

// Built by the factory, as a slot would get it.
template <class T>
inline std::unique_ptr<T, EffectDeleter> makeEffect(EffectType type)
{
    Effect* effect = createEffect(nullptr, static_cast<float>(type) * 0.1f);
    EXPECT_NE(effect, nullptr);
    EXPECT_EQ(effect->type(), type);
    return std::unique_ptr<T, EffectDeleter>(static_cast<T*>(effect));
}

// The per-block calls of an instrument's slot, over the whole signal in blocks of kBlockFrames.
inline void runBlocks(Effect& effect, const float* params, Signal& signal, uint32_t rate = kSampleRate)
{
    for (size_t frame = 0; frame + kBlockFrames <= signal.frames(); frame += kBlockFrames) {
        effect.prepare(params, rate);
        effect.process(signal.at(frame), kBlockFrames);
    }
}

inline Signal impulse(size_t blocks, float left, float right, size_t at = 0)
{
    Signal s(blocks * kBlockFrames);
    s.left[at] = left;
    s.right[at] = right;
    return s;
}

// Every frame of the channel is zero except the listed ones, which hold exactly the listed values.
struct Tap {
    size_t frame;
    float value;
};

inline void expectTaps(const std::vector<float>& channel, const std::vector<Tap>& taps, const char* name)
{
    std::vector<float> expected(channel.size(), 0.0f);
    for (const Tap& t : taps)
        expected[t.frame] = t.value;
    for (size_t i = 0; i < channel.size(); ++i)
        ASSERT_EQ(bitsOf(channel[i]), bitsOf(expected[i])) << name << " frame " << i << " holds " << channel[i];
}

inline void fillRandom(Signal& s, uint32_t& seed, float scale)
{
    for (size_t i = 0; i < s.frames(); ++i) {
        s.left[i] = (randomFloat(seed) * 2.0f - 1.0f) * scale;
        s.right[i] = (randomFloat(seed) * 2.0f - 1.0f) * scale;
    }
}

inline bool sameSignal(const Signal& a, const Signal& b)
{
    return std::memcmp(a.left.data(), b.left.data(), a.frames() * sizeof(float)) == 0 &&
           std::memcmp(a.right.data(), b.right.data(), a.frames() * sizeof(float)) == 0;
}

// Runs a test body with denormal results kept, whatever an earlier test left in the control register.
template <class F>
void withDenormals(F body)
{
#if VELTRANE_SSE2
    const unsigned saved = _mm_getcsr();
    _mm_setcsr(saved & ~0x8040u);
    body();
    _mm_setcsr(saved);
#else
    body();
#endif
}
