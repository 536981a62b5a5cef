// The reverb effect, driven block by block as an instrument drives its slots: its arrivals, its
// tail, and its pass-by-pass forms against the plain one.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>

#include "core/math_functions.h"
#include "core/numeric.h"
#include "fx/reverb_effect.h"
#include "fx/reverb_plain.h"
#include "tests/fx/effect_test_support.h"

namespace {

// The reverb's lanes this build and this processor can run, every one of which must give the bits
// of the plain form.
struct NamedLanes {
    ReverbLanes lanes;
    const char* name;
};
const std::vector<NamedLanes> kReverbLanes = [] {
    std::vector<NamedLanes> all;
    for (NamedLanes l : {NamedLanes{ReverbLanes::Scalar, "plain floats"}, NamedLanes{ReverbLanes::Sse, "SSE"},
                         NamedLanes{ReverbLanes::Avx2, "AVX2"}})
        if (ReverbEffect::lanesAvailable(l.lanes))
            all.push_back(l);
    return all;
}();

} // namespace



namespace {
ParameterBlock reverbParameters(float room, float damping, float mix, float width)
{
    ParameterBlock params{};
    params[Param::ReverbRoomSize] = room;
    params[Param::ReverbDamping] = damping;
    params[Param::ReverbMix] = mix;
    params[Param::ReverbWidth] = width;
    return params;
}
} // namespace

TEST(Reverb, FirstArrivalsComeFromTheShortestCombOfEachSide)
{
    struct Case {
        float mix, width, room, damping;
        float inL, inR;
    };
    const Case cases[] = {
        {0.5f, 0.3f, 0.5f, 0.2f, 1.0f, 0.0f},
        {0.5f, 0.3f, 0.5f, 0.2f, 0.0f, 1.0f},
        {1.0f, 1.0f, 1.0f, 0.0f, 1.0f, 0.0f},
        {0.0f, 0.0f, 0.0f, 1.0f, 0.5f, -0.25f},
    };
    for (const Case& c : cases) {
        ParameterBlock params = reverbParameters(c.room, c.damping, c.mix, c.width);
        auto effect = makeEffect<ReverbEffect>(EffectType::Reverb);
        Signal s = impulse(3, c.inL, c.inR); // 1152 frames: past the first arrivals, before any second one
        runBlocks(*effect, params.data(), s);
        const float dry = (1.0f - c.mix) * 2.0f;
        const float wet = c.mix * 3.0f;
        const float wet1 = (c.width + 1.0f) * 0.5f * wet;
        const float wet2 = (1.0f - c.width) * 0.5f * wet;
        const float feed = (c.inL + c.inR) * 0.015f;
        // Four allpasses each pass a fresh input straight through inverted, so the comb output arrives as it left.
        expectTaps(s.left, {{0, c.inL * dry}, {1116, feed * wet1}, {1139, feed * wet2}}, "left");
        expectTaps(s.right, {{0, c.inR * dry}, {1116, feed * wet2}, {1139, feed * wet1}}, "right");
    }
}

TEST(Reverb, TailDecaysWithoutFeedbackAndRingsWithIt)
{
    struct Case {
        uint8_t room;
        bool decays;
    };
    const Case cases[] = {{0, true}, {100, true}, {108, false}};
    for (const Case& c : cases) {
        ParameterBlock params{};
        params[Param::ReverbRoomSize] = parameterFromByte(c.room);
        params[Param::ReverbMix] = 1.0f;
        auto effect = makeEffect<ReverbEffect>(EffectType::Reverb);
        Signal s = impulse(20 * 115, 1.0f, 1.0f); // about 20 seconds
        runBlocks(*effect, params.data(), s);
        auto energy = [&s](size_t from) {
            double sum = 0.0;
            for (size_t i = from; i < from + 44100; ++i)
                sum += double(s.left[i]) * s.left[i];
            return sum;
        };
        const double early = energy(44100), late = energy(s.frames() - 44100);
        if (c.decays)
            EXPECT_LT(late, early * 1e-3) << int(c.room);
        else
            EXPECT_GT(late, early * 0.1) << int(c.room);
    }
}

// The pass-by-pass reverb (SIMD and plain floats) against the frame-by-frame plain form, for
// ordinary and the largest parameter values (a comb feedback above 1, a negative damp2, dry gain
// and wet2), on signals with NaN, infinities, zeros and denormal-size values, in calls of any
// length so that the wraps of the lines fall at every offset within a step.
TEST(Reverb, PassesMatchThePlainFormBitForBit)
{
    struct Case {
        float room, damping, mix, width;
    };
    const Case cases[] = {
        {0.9f, 0.35f, 0.4f, 0.7f},
        {0.6f, 0.5f, 0.2f, 1.0f},
        {0.0f, 0.0f, 0.0f, 0.0f},
        {1.0f, 1.0f, 1.0f, 1.0f},
        {2.55f, 2.55f, 2.55f, 2.55f},
    };
    enableFlushToZero();
    uint32_t seed = 1234;
    const uint32_t counts[] = {384, 1, 383, 997, 384, 2000, 7, 384, 2, 3, 5, 384};
    for (const Case& c : cases) {
        ParameterBlock params = reverbParameters(c.room, c.damping, c.mix, c.width);
        auto plain = makeEffect<ReverbEffect>(EffectType::Reverb);
        std::vector<std::unique_ptr<ReverbEffect, EffectDeleter>> forms;
        for (size_t k = 0; k < kReverbLanes.size(); ++k)
            forms.push_back(makeEffect<ReverbEffect>(EffectType::Reverb));
        for (int round = 0; round < 4; ++round) {
            for (uint32_t n : counts) {
                Signal p(n);
                fillRandom(p, seed, round == 2 ? 0.0f : (round == 3 ? 1e-38f : 1.0f));
                if (round == 1 && n > 300) {
                    p.left[n / 2] = 1e-41f;
                    p.right[n / 3] = -0.0f;
                    p.left[n / 5] = 3.0e38f;
                }
                const Signal input = p;
                plain->prepare(params.data(), kSampleRate);
                plain_reverb::process<ScalarLanes>(*plain, p.at(0), n);
                for (size_t k = 0; k < forms.size(); ++k) {
                    Signal a = input;
                    forms[k]->prepare(params.data(), kSampleRate);
                    forms[k]->processWith(kReverbLanes[k].lanes, a.at(0), n);
                    ASSERT_TRUE(sameSignal(a, p)) << kReverbLanes[k].name << " room " << c.room << " round "
                                                  << round << " count " << n;
                }
            }
        }
        // The lines, damping stores and positions end the same, so later blocks would too.
        for (size_t k = 0; k < forms.size(); ++k) {
            const ReverbEffect& fast = *forms[k];
            ASSERT_EQ(std::memcmp(fast.lines, plain->lines, fast.linesSize()), 0) << kReverbLanes[k].name;
            for (uint32_t i = 0; i < kReverbCombs; ++i) {
                EXPECT_EQ(bitsOf(fast.leftCombs[i].store), bitsOf(plain->leftCombs[i].store));
                EXPECT_EQ(bitsOf(fast.rightCombs[i].store), bitsOf(plain->rightCombs[i].store));
                EXPECT_EQ(fast.leftCombs[i].position, plain->leftCombs[i].position);
            }
            for (uint32_t i = 0; i < kReverbAllpasses; ++i)
                EXPECT_EQ(fast.rightAllpasses[i].position, plain->rightAllpasses[i].position);
        }
    }
    // A NaN reaches every line through the feed and stays. Which of two NaNs a sum keeps depends on
    // the order the compiler gives its operands, so here a NaN must meet a NaN and every other value
    // its own bits.
    ParameterBlock params{};
    params[Param::ReverbRoomSize] = 0.7f;
    params[Param::ReverbMix] = 0.5f;
    auto plain = makeEffect<ReverbEffect>(EffectType::Reverb);
    std::vector<std::unique_ptr<ReverbEffect, EffectDeleter>> forms;
    for (size_t k = 0; k < kReverbLanes.size(); ++k)
        forms.push_back(makeEffect<ReverbEffect>(EffectType::Reverb));
    auto sameOrBothNaN = [](const std::vector<float>& x, const std::vector<float>& y) {
        for (size_t i = 0; i < x.size(); ++i)
            if (bitsOf(x[i]) != bitsOf(y[i]) && !(std::isnan(x[i]) && std::isnan(y[i])))
                return false;
        return true;
    };
    for (int block = 0; block < 12; ++block) {
        Signal p(kBlockFrames);
        fillRandom(p, seed, 1.0f);
        if (block == 1) {
            p.left[10] = NAN;
            p.right[200] = INFINITY;
            p.left[201] = -INFINITY;
        }
        const Signal input = p;
        plain->prepare(params.data(), kSampleRate);
        plain_reverb::process<FastLanes>(*plain, p.at(0), kBlockFrames);
        for (size_t k = 0; k < forms.size(); ++k) {
            Signal a = input;
            forms[k]->prepare(params.data(), kSampleRate);
            forms[k]->processWith(kReverbLanes[k].lanes, a.at(0), kBlockFrames);
            ASSERT_TRUE(sameOrBothNaN(a.left, p.left) && sameOrBothNaN(a.right, p.right))
                << kReverbLanes[k].name << " block " << block;
        }
    }
}

// A reverb whose lines have decayed to exact zeros and whose input is silent skips its lines: it
// must give the bits of the plain form while it skips, and after, when sound comes again. Settings
// where a zero step would write -0 (a negative comb feedback with a -0 feed) never skip.
TEST(Reverb, QuietLinesAreSkippedWithoutChangingABit)
{
    struct Case {
        float room, damping, mix, width;
        float zero; // the silent input from block 1500 on: +0 or -0 (+0 before)
        uint32_t fewestSkips, mostSkips;
    };
    // The first 20 blocks are silent: 15 of them skip once every line has been written with +0.
    const Case cases[] = {
        {0.0f, 1.0f, 0.5f, 1.0f, 0.0f, 1900, 2960},
        {0.2f, 0.5f, 0.0f, 0.0f, -0.0f, 1700, 2960},
        // A negative damp2 comes with damp1 above 1: the tail grows and only the first silence skips.
        {0.0f, 2.55f, 2.55f, 2.55f, -0.0f, 15, 15},
        // Feedback -0.14: quiet while the silence is +0, but a -0 feed writes -0 into the lines.
        {-3.0f, 0.5f, 0.5f, 0.5f, -0.0f, 1000, 1490},
    };
    enableFlushToZero();
    uint32_t seed = 4321;
    for (const NamedLanes& lanes : kReverbLanes) {
        for (const Case& c : cases) {
            ParameterBlock params = reverbParameters(c.room, c.damping, c.mix, c.width);
            auto fast = makeEffect<ReverbEffect>(EffectType::Reverb);
            auto plain = makeEffect<ReverbEffect>(EffectType::Reverb);
            for (int block = 0; block < 3000; ++block) {
                // Sound, a long silence, sound again; the silence of the first blocks comes before any.
                const bool sound = (block >= 20 && block < 25) || block >= 2990;
                Signal a(kBlockFrames);
                if (sound)
                    fillRandom(a, seed, 1.0f);
                else
                    for (uint32_t i = 0; i < kBlockFrames; ++i)
                        a.left[i] = a.right[i] = (block >= 1500 && i % 3 == 0) ? c.zero : 0.0f;
                Signal p = a;
                fast->prepare(params.data(), kSampleRate);
                plain->prepare(params.data(), kSampleRate);
                fast->processWith(lanes.lanes, a.at(0), kBlockFrames);
                plain_reverb::process<FastLanes>(*plain, p.at(0), kBlockFrames);
                ASSERT_TRUE(sameSignal(a, p)) << lanes.name << " room " << c.room << " block " << block;
            }
            EXPECT_EQ(std::memcmp(fast->lines, plain->lines, fast->linesSize()), 0) << "room " << c.room;
            EXPECT_GE(fast->quietBlocks, c.fewestSkips) << "room " << c.room;
            EXPECT_LE(fast->quietBlocks, c.mostSkips) << "room " << c.room;
        }
    }
}
