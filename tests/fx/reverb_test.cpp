// The five effects, driven block by block as an instrument drives its slots: impulse and step responses.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>

#include "core/math_functions.h"
#include "core/numeric.h"
#include "fx/chorus_effect.h"
#include "fx/delay_effect.h"
#include "fx/distortion_effect.h"
#include "fx/effect_factory.h"
#include "fx/equalizer_effect.h"
#include "fx/reverb_effect.h"
#include "fx/reverb_plain.h"
#include "fx_test_support.h"

#include "core/simd.h"

namespace {

struct EffectDeleter {
    void operator()(Effect* effect) const { destroyEffect(effect); }
};

// Built by the factory, as a slot would get it.
template <class T>
std::unique_ptr<T, EffectDeleter> makeEffect(EffectType type)
{
    Effect* effect = createEffect(nullptr, static_cast<float>(type) * 0.1f);
    EXPECT_NE(effect, nullptr);
    EXPECT_EQ(effect->type(), type);
    return std::unique_ptr<T, EffectDeleter>(static_cast<T*>(effect));
}

// The per-block calls of an instrument's slot, over the whole signal in blocks of kBlockFrames.
void runBlocks(Effect& effect, const float* params, Signal& signal, uint32_t rate = kSampleRate)
{
    for (size_t frame = 0; frame + kBlockFrames <= signal.frames(); frame += kBlockFrames) {
        effect.prepare(params, rate);
        effect.process(signal.at(frame), kBlockFrames);
    }
}

Signal impulse(size_t blocks, float left, float right, size_t at = 0)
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

void expectTaps(const std::vector<float>& channel, const std::vector<Tap>& taps, const char* name)
{
    std::vector<float> expected(channel.size(), 0.0f);
    for (const Tap& t : taps)
        expected[t.frame] = t.value;
    for (size_t i = 0; i < channel.size(); ++i)
        ASSERT_EQ(bitsOf(channel[i]), bitsOf(expected[i])) << name << " frame " << i << " holds " << channel[i];
}

void fillRandom(Signal& s, uint32_t& seed, float scale)
{
    for (size_t i = 0; i < s.frames(); ++i) {
        s.left[i] = (randomFloat(seed) * 2.0f - 1.0f) * scale;
        s.right[i] = (randomFloat(seed) * 2.0f - 1.0f) * scale;
    }
}

bool sameSignal(const Signal& a, const Signal& b)
{
    return std::memcmp(a.left.data(), b.left.data(), a.frames() * sizeof(float)) == 0 &&
           std::memcmp(a.right.data(), b.right.data(), a.frames() * sizeof(float)) == 0;
}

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

} // namespace

// ---- Distortion ------------------------------------------------------------------------------

TEST(Distortion, FullScaleAndBeyondGiveTheTopEntryWithTheSign)
{
    const float amounts[] = {0.0f, 0.3f, parameterFromByte(99), 1.0f};
    for (float amount : amounts) {
        ParameterBlock params{};
        params[Param::DistortionAmount] = amount;
        auto effect = makeEffect<DistortionEffect>(EffectType::Distortion);
        Signal s(kBlockFrames);
        const float inputs[] = {1.0f, 5.0f, -1.0f, -3.0f, 1e30f};
        for (size_t i = 0; i < 5; ++i)
            s.left[i] = s.right[i] = inputs[i];
        runBlocks(*effect, params.data(), s);
        const double top = std::pow(32767.0 / 32768.0, 1.0 - static_cast<double>(amount));
        for (size_t i = 0; i < 5; ++i) {
            EXPECT_NEAR(s.left[i], std::copysign(top, inputs[i]), 1e-7) << "amount " << amount << " input " << inputs[i];
            EXPECT_EQ(s.left[i], s.right[i]);
        }
    }
}

TEST(Distortion, QuantisesOnto32768LevelsAndSilencesTinyInputs)
{
    struct Case {
        float amount, input, expected;
    };
    const Case cases[] = {
        {0.0f, 0.25f, 0.25f},                     // 8191.75 rounds to 8192 = 0.25 * 32768
        {0.0f, -0.1f, -3277.0f / 32768.0f},       // 3276.7 rounds to 3277
        {0.0f, 0.5f / 32767.0f * 0.999f, 0.0f},   // index 0 whatever the exponent
        {1.0f, 0.5f / 32767.0f * 0.999f, 0.0f},
        {1.0f, 0.6f / 32767.0f, 1.0f},            // exponent 0: anything past index 0 is full
        {1.0f, -0.01f, -1.0f},
        {0.5f, 0.0f, 0.0f},
        {0.5f, -0.0f, 0.0f},
        {0.5f, 0.25f, 0.5f},                      // (8192 / 32768) ^ 0.5
    };
    for (const Case& c : cases) {
        ParameterBlock params{};
        params[Param::DistortionAmount] = c.amount;
        auto effect = makeEffect<DistortionEffect>(EffectType::Distortion);
        Signal s(kBlockFrames);
        s.left[7] = s.right[9] = c.input;
        runBlocks(*effect, params.data(), s);
        EXPECT_EQ(bitsOf(s.left[7]), bitsOf(c.expected)) << "amount " << c.amount << " input " << c.input;
        EXPECT_EQ(bitsOf(s.right[9]), bitsOf(c.expected)) << "amount " << c.amount << " input " << c.input;
    }
}

TEST(Distortion, TableIsRebuiltOnlyWhenTheExponentChanges)
{
    ParameterBlock params{};
    params[Param::DistortionAmount] = 1.0f; // exponent 0, which also is the idle field value
    auto effect = makeEffect<DistortionEffect>(EffectType::Distortion);
    effect->prepare(params.data(), kSampleRate);
    EXPECT_EQ(effect->table[1], 1.0f) << "the first block builds a table even for exponent 0";
    effect->table[1] = 0.125f;
    effect->prepare(params.data(), kSampleRate);
    EXPECT_EQ(effect->table[1], 0.125f) << "an unchanged exponent keeps the table";
    params[Param::DistortionAmount] = 0.0f;
    effect->prepare(params.data(), kSampleRate);
    EXPECT_EQ(effect->table[1], 1.0f / 32768.0f);
}

TEST(Distortion, NotANumberStaysInsideTheTable)
{
    ParameterBlock params{};
    params[Param::DistortionAmount] = 0.5f;
    auto effect = makeEffect<DistortionEffect>(EffectType::Distortion);
    Signal s(kBlockFrames);
    s.left[0] = std::nanf("");
    s.right[0] = -std::numeric_limits<float>::infinity();
    runBlocks(*effect, params.data(), s);
    EXPECT_TRUE(std::isfinite(s.left[0]));
    EXPECT_EQ(s.right[0], -effect->table[kDistortionTableSize - 1]);
}

// Four samples at a time against one at a time: every edge of the index (0, the ties, full scale),
// zeros of both signs, NaNs of both signs, infinities and denormal-size inputs, at every amount.
TEST(Distortion, SimdMatchesThePlainFormBitForBit)
{
    std::vector<float> inputs = {0.0f, -0.0f, 1.0f, -1.0f, 0.99999994f, 1.0000001f, 0.5f / 32767.0f,
        1.5f / 32767.0f, -2.5f / 32767.0f, 1e-41f, -1e-41f, 3.4e38f, INFINITY, -INFINITY, NAN, -NAN, 0.25f};
    uint32_t seed = 31;
    for (int i = 0; i < 4000; ++i)
        inputs.push_back((randomFloat(seed) * 2.0f - 1.0f) * (i % 2 == 0 ? 1.2f : 1e-3f));
    const uint32_t frames = static_cast<uint32_t>(inputs.size() / 2);
    for (float amount : {0.0f, 0.2f, 0.5f, 1.0f, 2.55f}) {
        ParameterBlock params{};
        params[Param::DistortionAmount] = amount;
        auto effect = makeEffect<DistortionEffect>(EffectType::Distortion);
        effect->prepare(params.data(), kSampleRate);
        for (uint32_t offset : {0u, 1u, 3u}) {
            Signal a(frames);
            for (uint32_t i = 0; i < frames; ++i) {
                a.left[i] = inputs[(2 * i + offset) % inputs.size()];
                a.right[i] = inputs[(2 * i + 1 + offset) % inputs.size()];
            }
            Signal b = a;
            effect->process(a.at(0), frames - offset);
            effect->processPlain(b.at(0), frames - offset);
            ASSERT_TRUE(sameSignal(a, b)) << "amount " << amount << " offset " << offset;
        }
    }
}

// ---- Equalizer -------------------------------------------------------------------------------

TEST(Equalizer, GainCurveIsUnityAtHalfAndElevenAtFull)
{
    struct Case {
        float v, gain;
    };
    const Case cases[] = {{0.0f, 0.0f}, {0.25f, 0.5f}, {0.5f, 1.0f}, {0.75f, 3.5f}, {1.0f, 11.0f}};
    for (const Case& c : cases)
        EXPECT_EQ(equalizerGain(c.v), c.gain) << c.v;
    EXPECT_NEAR(equalizerGain(0.5001f), 1.0f, 1e-6f) << "continuous at 0.5";
}

TEST(Equalizer, UnityGainsGiveTheInputThreeFramesLate)
{
    ParameterBlock params{};
    params[Param::EqLowGain] = params[Param::EqMidGain] = params[Param::EqHighGain] =
        parameterFromByte(50);
    auto effect = makeEffect<EqualizerEffect>(EffectType::Equalizer);
    uint32_t seed = 5;
    Signal s(8 * kBlockFrames);
    fillRandom(s, seed, 1.0f);
    const Signal input = s;
    runBlocks(*effect, params.data(), s);
    for (size_t i = 0; i < s.frames(); ++i) {
        const float expectedL = i >= 3 ? input.left[i - 3] : 0.0f;
        const float expectedR = i >= 3 ? input.right[i - 3] : 0.0f;
        ASSERT_NEAR(s.left[i], expectedL, 1e-6f) << i;
        ASSERT_NEAR(s.right[i], expectedR, 1e-6f) << i;
    }
}

// Gain of the whole equalizer at w radians per frame, from the transfer functions of its parts:
// a one-pole section y += c (x - y) is c / (1 - (1 - c) z^-1); high = z^-3 - highCascade; mid = the rest.
double equalizerResponse(double w, double lowGain, double midGain, double highGain)
{
    using Complex = std::complex<double>;
    const Complex z1 = std::exp(Complex(0.0, -w));
    auto cascade = [&z1](double c) { return std::pow(c / (1.0 - (1.0 - c) * z1), 4); };
    const Complex low = cascade(2.0 * std::sin(double(0.06268938f)));
    const Complex high = z1 * z1 * z1 - cascade(2.0 * std::sin(double(0.35618964f)));
    const Complex mid = z1 * z1 * z1 - (high + low);
    return std::abs(mid * midGain + low * lowGain + high * highGain);
}

TEST(Equalizer, SteadySinesMatchTheBandResponses)
{
    struct Case {
        uint8_t low, mid, high;
        double hertz;
    };
    const Case cases[] = {
        {50, 0, 0, 0.0},     {0, 50, 0, 0.0},     {0, 0, 50, 0.0},    {100, 0, 0, 0.0},   {50, 0, 0, 300.0},
        {0, 50, 0, 2000.0},  {0, 0, 50, 15000.0}, {50, 0, 0, 15000.0}, {75, 25, 100, 5000.0}, {50, 50, 50, 9000.0},
    };
    for (const Case& c : cases) {
        ParameterBlock params{};
        params[Param::EqLowGain] = parameterFromByte(c.low);
        params[Param::EqMidGain] = parameterFromByte(c.mid);
        params[Param::EqHighGain] = parameterFromByte(c.high);
        auto effect = makeEffect<EqualizerEffect>(EffectType::Equalizer);
        Signal s(40 * kBlockFrames);
        const double w = 2.0 * 3.14159265358979 * c.hertz / 44100.0;
        for (size_t i = 0; i < s.frames(); ++i)
            s.left[i] = s.right[i] = static_cast<float>(std::cos(w * static_cast<double>(i)));
        runBlocks(*effect, params.data(), s);
        const size_t tail = 20 * kBlockFrames;
        const double level = c.hertz == 0.0 ? s.left[s.frames() - 1] : amplitudeAt(s.left.data() + tail, s.frames() - tail, w);
        const double expected = equalizerResponse(w, equalizerGain(parameterFromByte(c.low)),
                                                  equalizerGain(parameterFromByte(c.mid)), equalizerGain(parameterFromByte(c.high)));
        EXPECT_NEAR(level, expected, 2e-3 * std::max(1.0, expected)) << int(c.low) << " " << int(c.mid) << " " << int(c.high) << " at " << c.hertz;
    }
    // The band split itself: DC is all low band, and the low band alone at full gain gives 11.
    EXPECT_NEAR(equalizerResponse(0.0, 1.0, 0.0, 0.0), 1.0, 1e-12);
    EXPECT_NEAR(equalizerResponse(0.0, 11.0, 0.0, 0.0), 11.0, 1e-12);
}

TEST(Equalizer, StateIsAlignedAndSimdMatchesScalar)
{
    ParameterBlock params{};
    params[Param::EqLowGain] = 0.8f;
    params[Param::EqMidGain] = 0.2f;
    params[Param::EqHighGain] = 0.65f;
    auto simd = makeEffect<EqualizerEffect>(EffectType::Equalizer);
    auto scalar = makeEffect<EqualizerEffect>(EffectType::Equalizer);
    ASSERT_NE(simd->state, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(simd->state) % 16, 0u);
    uint32_t seed = 99;
    for (int block = 0; block < 12; ++block) {
        Signal a(kBlockFrames);
        fillRandom(a, seed, block < 6 ? 2.0f : 1e-4f);
        Signal b = a;
        simd->prepare(params.data(), kSampleRate);
        scalar->prepare(params.data(), kSampleRate);
        simd->process(a.at(0), kBlockFrames);
        scalar->processPlain(b.at(0), kBlockFrames);
        ASSERT_TRUE(sameSignal(a, b)) << "block " << block;
    }
}

// ---- Reverb ----------------------------------------------------------------------------------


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

// ---- Chorus ----------------------------------------------------------------------------------

TEST(Chorus, OneEchoAtTheDelayTheSweepGives)
{
    struct Case {
        float rate, depth, wet;
        size_t echoAt;
    };
    const Case cases[] = {
        {0.3f, 0.0f, 0.5f, 44},     // depth 0: 1 ms, 44.1 frames, rounds to 44
        {1.0f, 0.0f, 0.25f, 44},
        {0.0f, 0.6f, 0.5f, 441},    // a still LFO sits mid-sweep: 1 + 18 / 2 ms
        {0.0f, 2.0f, 0.5f, 4409},   // 101 ms would overrun the 4410-frame ring: held one frame short
        {0.3f, 0.5f, 0.0f, 0},      // no wet gain: unchanged
    };
    for (const Case& c : cases) {
        ParameterBlock params{};
        params[Param::ChorusRate] = c.rate;
        params[Param::ChorusDepth] = c.depth;
        params[Param::ChorusWet] = c.wet;
        auto effect = makeEffect<ChorusEffect>(EffectType::Chorus);
        Signal s = impulse(20, 1.0f, -1.0f);
        runBlocks(*effect, params.data(), s);
        if (c.echoAt == 0) {
            expectTaps(s.left, {{0, 1.0f}}, "left");
            expectTaps(s.right, {{0, -1.0f}}, "right");
        } else {
            expectTaps(s.left, {{0, 1.0f}, {c.echoAt, c.wet}}, "left");
            expectTaps(s.right, {{0, -1.0f}, {c.echoAt, -c.wet}}, "right");
        }
    }
}

TEST(Chorus, SweepStaysBetweenOneMillisecondAndOnePlusDepth)
{
    ParameterBlock params{};
    params[Param::ChorusRate] = 1.0f;  // 0.5 Hz
    params[Param::ChorusDepth] = 1.0f; // up to 51 ms
    params[Param::ChorusWet] = 0.5f;
    auto effect = makeEffect<ChorusEffect>(EffectType::Chorus);
    const size_t spacing = 3001, count = 30;
    Signal s(((spacing * count) / kBlockFrames + 1) * kBlockFrames);
    for (size_t k = 0; k < count; ++k)
        s.left[k * spacing] = 1.0f;
    runBlocks(*effect, params.data(), s);
    size_t shortest = spacing, longest = 0;
    for (size_t k = 0; k < count; ++k) {
        size_t found = 0, lag = 0;
        for (size_t i = k * spacing + 1; i < (k + 1) * spacing && i < s.frames(); ++i) {
            if (s.left[i] != 0.0f) {
                EXPECT_EQ(s.left[i], 0.5f);
                ++found;
                lag = i - k * spacing;
                // The delay read at output frame i: the LFO has counted i + 1 frames at 0.5 Hz.
                const double sweep = (std::sin(static_cast<double>(i + 1) * 3.14159265358979 / 44100.0) + 1.0) * 0.5 * 50.0;
                EXPECT_NEAR(static_cast<double>(lag), std::nearbyint((sweep + 1.0) * 44.1), 1.0) << "echo at " << i;
            }
        }
        if (found == 0 && (k + 1) * spacing >= s.frames())
            continue;
        EXPECT_LE(found, 1u) << "impulse " << k;
        if (found == 1) {
            shortest = std::min(shortest, lag);
            longest = std::max(longest, lag);
        }
    }
    EXPECT_GE(shortest, 44u);
    EXPECT_LE(longest, 2249u);
    EXPECT_GT(longest - shortest, 1000u) << "the delay must sweep";
}

TEST(Chorus, WithoutARingTheSignalPasses)
{
    ParameterBlock params{};
    params[Param::ChorusWet] = 1.0f;
    auto effect = makeEffect<ChorusEffect>(EffectType::Chorus);
    uint32_t seed = 3;
    Signal s(2 * kBlockFrames);
    fillRandom(s, seed, 1.0f);
    const Signal input = s;
    runBlocks(*effect, params.data(), s, 9); // under ten frames per second there is no ring
    EXPECT_TRUE(sameSignal(s, input));
}

// The sweep fills runs of equal delays without a sine; every frame must still come out as the
// plain form (one sine per frame and channel) gives it, across turning points of the LFO, at
// phases where the angle leaves the range the runs are taken in, and for settings beyond the ring.
TEST(Chorus, SweepMatchesThePlainFormBitForBit)
{
    struct Case {
        float rate, depth, wet;
        uint32_t sampleRate;
        double startPhase; // 0, or the phase where the angle reaches the given turn minus 500 frames
        double turnAngle;
    };
    const double halfPi = 1.5707963267948966;
    const Case cases[] = {
        {0.4f, 0.3f, 0.5f, 44100, 0.0, 0.0},
        {0.3f, 0.4f, 0.6f, 44100, 0.0, halfPi},
        {0.25f, 0.5f, 0.7f, 44100, 0.0, 3.0 * halfPi},
        {0.5f, 0.2f, 0.5f, 44100, 0.0, 201.0 * halfPi},
        {2.55f, 2.55f, 2.55f, 44100, 0.0, 5.0 * halfPi},   // largest stored values: the delay clamps
        {2.55f, 1.0f, 1.0f, 48000, 0.0, 7.0 * halfPi},
        {0.01f, 1.0f, 0.5f, 22050, 0.0, 0.0},
        {1.0f, 1.42f, 0.5f, 44100, 0.0, halfPi},           // a sweep that runs past the ring
        {0.0f, 0.6f, 0.5f, 44100, 0.0, 0.0},               // a still LFO
        {0.3f, 0.0f, 0.5f, 44100, 0.0, 0.0},               // no depth
        {0.5f, 0.5f, 0.5f, 10, 0.0, 0.0},                  // a one-frame ring
        {2.0f, 0.3f, 0.5f, 2000, 0.0, 0.0},                // delays of two frames and more in a short ring
        {0.5f, 0.5f, 0.5f, 44100, 0.0, 0x1p24},            // angles past 2^24, where no run is taken
        {0.4f, 0.3f, 0.5f, 44100, 0.0, 10681415.0 * halfPi},
    };
    enableFlushToZero();
    uint32_t seed = 77;
    for (const Case& c : cases) {
        ParameterBlock params{};
        params[Param::ChorusRate] = c.rate;
        params[Param::ChorusDepth] = c.depth;
        params[Param::ChorusWet] = c.wet;
        auto fast = makeEffect<ChorusEffect>(EffectType::Chorus);
        auto plain = makeEffect<ChorusEffect>(EffectType::Chorus);
        fast->prepare(params.data(), c.sampleRate);
        plain->prepare(params.data(), c.sampleRate);
        if (c.turnAngle != 0.0) {
            const double w = static_cast<double>((3.1415927f / static_cast<float>(c.sampleRate)) * c.rate);
            fast->lfoPhase = plain->lfoPhase = std::floor(c.turnAngle / w) - 500.0;
        }
        const uint32_t counts[] = {384, 384, 1, 2, 383, 1000, 384, 7, 384, 384};
        for (int round = 0; round < 3; ++round) {
            for (uint32_t n : counts) {
                Signal a(n);
                fillRandom(a, seed, 1.0f);
                if (n > 8) {
                    a.left[1] = NAN;
                    a.right[2] = 1e-40f;
                    a.left[3] = -0.0f;
                    a.right[4] = 3.4e38f;
                    a.left[5] = -INFINITY;
                }
                Signal b = a;
                fast->prepare(params.data(), c.sampleRate);
                plain->prepare(params.data(), c.sampleRate);
                fast->process(a.at(0), n);
                plain->processPlain(b.at(0), n);
                ASSERT_TRUE(sameSignal(a, b)) << "rate " << c.rate << " depth " << c.depth << " rate "
                                              << c.sampleRate << " turn " << c.turnAngle << " count " << n;
                ASSERT_EQ(fast->lfoPhase, plain->lfoPhase);
                ASSERT_EQ(fast->writeLeft, plain->writeLeft);
                ASSERT_EQ(fast->writeRight, plain->writeRight);
            }
        }
        if (fast->ringLength > 0) {
            EXPECT_EQ(std::memcmp(fast->ringLeft, plain->ringLeft, fast->ringLength * sizeof(float)), 0);
            EXPECT_EQ(std::memcmp(fast->ringRight, plain->ringRight, fast->ringLength * sizeof(float)), 0);
        }
    }
}

// Whole LFO periods at fast rates: the delay rises and falls by a frame or two around every turn,
// which a run taken across the turn would flatten.
TEST(Chorus, SweepMatchesThePlainFormOverWholePeriods)
{
    const float rates[] = {2.55f, 2.0f, 1.7f};
    const float depths[] = {1.0f, 0.7f, 0.35f};
    enableFlushToZero();
    uint32_t seed = 99;
    for (float rate : rates) {
        for (float depth : depths) {
            ParameterBlock params{};
            params[Param::ChorusRate] = rate;
            params[Param::ChorusDepth] = depth;
            params[Param::ChorusWet] = 0.5f;
            auto fast = makeEffect<ChorusEffect>(EffectType::Chorus);
            auto plain = makeEffect<ChorusEffect>(EffectType::Chorus);
            Signal a(kBlockFrames);
            for (int block = 0; block < 200; ++block) {
                fillRandom(a, seed, 1.0f);
                Signal b = a;
                fast->prepare(params.data(), kSampleRate);
                plain->prepare(params.data(), kSampleRate);
                fast->process(a.at(0), kBlockFrames);
                plain->processPlain(b.at(0), kBlockFrames);
                ASSERT_TRUE(sameSignal(a, b)) << "rate " << rate << " depth " << depth << " block " << block;
            }
        }
    }
}

// The sweep fills runs of equal delays on one premise: between two turning points of the LFO the
// engine's sine, rounded to a float, never steps back as its float argument grows (true of any
// correctly rounded sine, and checked here for this one). Runs are only taken between angles below
// 2^24 (an angle reaches that after 2^24 / (2.55 pi / 44100) frames, some 66 years of playing at
// the fastest rate; beyond it every frame takes its own sine), and the angles never fall below 0,
// so the premise is needed for every float in [0, 2^24): checked here on neighbouring floats, the
// stretches decided as the sweep decides them.
struct Stretches {
    // The stretch of an angle: n for angles between (n + 1/2) pi and (n + 3/2) pi; the sine falls
    // in even stretches and rises in odd ones. Both neighbours must be placed in the same one with
    // the sweep's margin, else the pair is skipped as the sweep would skip it.
    static bool same(float a, float b, double& stretch)
    {
        constexpr double kInvPi = 0.318309886183790671538;
        const double lo = std::floor(static_cast<double>(a) * kInvPi - 0.5 - 0x1p-20);
        const double hi = std::floor(static_cast<double>(b) * kInvPi - 0.5 + 0x1p-20);
        stretch = lo;
        return lo == hi;
    }
    // Counts the neighbouring pairs (x, the next float up) for which the premise fails.
    static uint64_t failures(float x)
    {
        const float next = std::nextafter(x, INFINITY);
        double stretch = 0.0;
        if (!same(x, next, stretch))
            return 0;
        const float a = static_cast<float>(sine(static_cast<double>(x)));
        const float b = static_cast<float>(sine(static_cast<double>(next)));
        const bool rising = std::fmod(std::fabs(stretch), 2.0) == 1.0;
        return (rising ? a <= b : a >= b) ? 0 : 1;
    }
};

TEST(Chorus, SineNeverStepsBackWithinAStretchOnASampleOfFloats)
{
    uint64_t failed = 0;
    // Every 4099th float below 2^24, and every float near the first thousand turning points.
    for (uint32_t bits = 0; bits < ieee::bitCast<uint32_t>(0x1p24f); bits += 4099)
        failed += Stretches::failures(ieee::bitCast<float>(bits));
    for (int k = 0; k < 1000; ++k) {
        const uint32_t turn = ieee::bitCast<uint32_t>(static_cast<float>((k + 0.5) * 3.14159265358979323846));
        for (uint32_t bits = turn - 64; bits < turn + 64; ++bits)
            failed += Stretches::failures(ieee::bitCast<float>(bits));
    }
    EXPECT_EQ(failed, 0u);
}

// Every float in [0, 2^24), about 1.27e9 sines (a minute or two): run by hand with
// --gtest_also_run_disabled_tests --gtest_filter='*EveryReachableFloat*'.
TEST(Chorus, DISABLED_SineNeverStepsBackWithinAStretchForEveryReachableFloat)
{
    uint64_t failed = 0;
    for (uint32_t bits = 0; bits < ieee::bitCast<uint32_t>(0x1p24f); ++bits)
        failed += Stretches::failures(ieee::bitCast<float>(bits));
    EXPECT_EQ(failed, 0u);
}

// ---- Delay -----------------------------------------------------------------------------------

// Four frames at a time against frame by frame: lines of every length from none to a whole second,
// feedback from 0 past 1, positions placed anywhere (beyond the length, the read just ahead of the
// write), calls of any size, and inputs with NaN, infinities and denormal-size values.
TEST(Delay, SimdMatchesThePlainFormBitForBit)
{
    struct Case {
        float time, feedback;
        uint32_t read, write; // placed before the first call; the lines start at read 0, write 1
    };
    const Case cases[] = {
        {0.01f, 0.5f, 0, 1},
        {0.29f, 0.55f, 0, 1},
        {1.0f, 0.75f, 0, 1},
        {0.0f, 0.5f, 0, 1},
        {1.0f / 44100.0f, 0.5f, 0, 1},
        {5.0f / 44100.0f, 0.9f, 0, 1},
        {8.0f / 44100.0f, 1.0f, 0, 1},
        {0.01f, 2.55f, 0, 1},
        {0.01f, -1.0f, 0, 1},
        {NAN, 0.5f, 0, 1},
        {0.01f, 0.5f, 5, 3},     // the read two cells ahead of the write
        {0.01f, 0.5f, 10, 7},    // three ahead
        {0.01f, 0.5f, 4, 3},     // one ahead
        {0.01f, 0.5f, 100, 100}, // the same cell
        {0.01f, 0.5f, 500, 600}, // both beyond the 441-frame line
    };
    enableFlushToZero();
    uint32_t seed = 41;
    const uint32_t counts[] = {384, 1, 2, 3, 5, 383, 1000, 384};
    for (const Case& c : cases) {
        ParameterBlock params{};
        params[Param::DelayTimeLeft] = c.time;
        params[Param::DelayTimeRight] = c.time * 0.5f;
        params[Param::DelayFeedback] = c.feedback;
        auto fast = makeEffect<DelayEffect>(EffectType::Delay);
        auto plain = makeEffect<DelayEffect>(EffectType::Delay);
        fast->prepare(params.data(), kSampleRate);
        plain->prepare(params.data(), kSampleRate);
        fast->readLeft = plain->readLeft = c.read;
        fast->writeLeft = plain->writeLeft = c.write;
        for (int round = 0; round < 3; ++round) {
            for (uint32_t n : counts) {
                Signal a(n);
                fillRandom(a, seed, round == 1 ? 1e-38f : 1.0f);
                if (n > 8) {
                    a.left[3] = NAN;
                    a.right[4] = INFINITY;
                    a.left[5] = 1e-41f;
                    a.right[6] = -0.0f;
                }
                Signal b = a;
                fast->prepare(params.data(), kSampleRate);
                plain->prepare(params.data(), kSampleRate);
                fast->process(a.at(0), n);
                plain->processPlain(b.at(0), n);
                ASSERT_TRUE(sameSignal(a, b)) << "time " << c.time << " read " << c.read << " count " << n;
                ASSERT_EQ(fast->readLeft, plain->readLeft);
                ASSERT_EQ(fast->writeLeft, plain->writeLeft);
                ASSERT_EQ(fast->readRight, plain->readRight);
                ASSERT_EQ(fast->writeRight, plain->writeRight);
            }
        }
        EXPECT_EQ(std::memcmp(fast->lineLeft, plain->lineLeft, kSampleRate * sizeof(float)), 0) << "time " << c.time;
        EXPECT_EQ(std::memcmp(fast->lineRight, plain->lineRight, kSampleRate * sizeof(float)), 0) << "time " << c.time;
    }
}

TEST(Delay, EchoesAtOneThenEveryLengthWithRisingPowersOfTheFeedback)
{
    struct Case {
        float timeLeft, timeRight, feedback;
        size_t lengthLeft, lengthRight;
    };
    const Case cases[] = {
        {0.01f, 0.02f, 0.5f, 441, 882},
        {parameterFromByte(100), 1.5f, 0.75f, 44100, 44100}, // one second is the longest
        {0.01f, 0.01f, 1.0f, 441, 441},                      // full feedback repeats without loss
    };
    for (const Case& c : cases) {
        ParameterBlock params{};
        params[Param::DelayTimeLeft] = c.timeLeft;
        params[Param::DelayTimeRight] = c.timeRight;
        params[Param::DelayFeedback] = c.feedback;
        auto effect = makeEffect<DelayEffect>(EffectType::Delay);
        const size_t longest = std::max(c.lengthLeft, c.lengthRight);
        Signal s = impulse((2 * longest + 2) / kBlockFrames + 1, 1.0f, -1.0f);
        runBlocks(*effect, params.data(), s);
        // The dry impulse, then g at frame 1, g^2 at L + 1, g^3 at 2L + 1, ... to the end of the signal.
        auto echoes = [&s, &c](size_t length, float sign) {
            std::vector<Tap> taps = {{0, sign}};
            float gain = sign * c.feedback;
            for (size_t at = 1; at < s.frames(); at += length) {
                taps.push_back({at, gain});
                gain *= c.feedback;
            }
            return taps;
        };
        ASSERT_GE(s.frames(), 2 * longest + 2);
        expectTaps(s.left, echoes(c.lengthLeft, 1.0f), "left");
        expectTaps(s.right, echoes(c.lengthRight, -1.0f), "right");
    }
}

// A time reaches the effect unchecked (a song may store any byte, and setParameter takes any
// float): whatever it is, the length stays within the one-second line, and a NaN takes all of it.
TEST(Delay, TimesOutsideTheRangeKeepTheLengthInsideTheLine)
{
    struct Case {
        float time;
        uint32_t length;
    };
    const Case cases[] = {
        {std::nanf(""), 44100}, {INFINITY, 44100}, {2.55f, 44100}, {-INFINITY, 0}, {-0.5f, 0}, {0.5f, 22050},
    };
    for (const Case& c : cases) {
        ParameterBlock params{};
        params[Param::DelayTimeLeft] = c.time;
        params[Param::DelayTimeRight] = c.time;
        params[Param::DelayFeedback] = 0.5f;
        auto effect = makeEffect<DelayEffect>(EffectType::Delay);
        Signal s(120 * kBlockFrames); // longer than the line, so the positions wrap
        uint32_t seed = 3;
        fillRandom(s, seed, 1.0f);
        runBlocks(*effect, params.data(), s);
        EXPECT_EQ(effect->lengthLeft, c.length) << c.time;
        EXPECT_EQ(effect->lengthRight, c.length) << c.time;
        EXPECT_LE(effect->writeLeft, 44100u) << c.time;
        EXPECT_LE(effect->readRight, 44100u) << c.time;
    }
}

TEST(Delay, ZeroTimeIsAOnePoleRecursion)
{
    ParameterBlock params{};
    params[Param::DelayFeedback] = 0.5f;
    auto effect = makeEffect<DelayEffect>(EffectType::Delay);
    // From the second frame on both positions rest on cell 0: s = g (x + s), out = x + s.
    Signal s = impulse(1, 1.0f, 0.0f, 1);
    runBlocks(*effect, params.data(), s);
    EXPECT_EQ(s.left[0], 0.0f);
    EXPECT_EQ(s.left[1], 1.5f);
    EXPECT_EQ(s.left[2], 0.25f);
    EXPECT_EQ(s.left[3], 0.125f);
    EXPECT_EQ(s.left[10], 1.0f / 1024.0f);
}

TEST(Delay, NoFeedbackLeavesTheInput)
{
    ParameterBlock params{};
    params[Param::DelayTimeLeft] = 0.3f;
    params[Param::DelayTimeRight] = 0.0f;
    auto effect = makeEffect<DelayEffect>(EffectType::Delay);
    uint32_t seed = 8;
    Signal s(40 * kBlockFrames);
    fillRandom(s, seed, 1.0f);
    const Signal input = s;
    runBlocks(*effect, params.data(), s);
    EXPECT_TRUE(sameSignal(s, input));
}

TEST(Delay, DenormalLineCellsAreFlushedButTheOutputIsNot)
{
    withDenormals([] {
        ParameterBlock params{};
        params[Param::DelayTimeLeft] = 0.01f;
        params[Param::DelayFeedback] = 1e-30f;
        auto effect = makeEffect<DelayEffect>(EffectType::Delay);
        const float tiny = 1e-39f; // itself a denormal
        Signal s = impulse(1, 1e-10f, tiny);
        runBlocks(*effect, params.data(), s);
        EXPECT_EQ(s.left[0], 1e-10f);
        EXPECT_EQ(bitsOf(s.left[1]), 0u) << "1e-40 in the line becomes 0";
        EXPECT_EQ(s.right[0], tiny) << "the output sample keeps its denormal";
    });
}

TEST(Delay, PositionsStayInsideLinesMadeForAnotherRate)
{
    ParameterBlock params{};
    params[Param::DelayTimeLeft] = 1.0f;
    params[Param::DelayTimeRight] = 0.9f;
    params[Param::DelayFeedback] = 0.5f;
    auto effect = makeEffect<DelayEffect>(EffectType::Delay);
    Signal s(100 * kBlockFrames);
    runBlocks(*effect, params.data(), s);
    ASSERT_GT(effect->writeLeft, 1000u);
    runBlocks(*effect, params.data(), s, 1000);
    EXPECT_LT(effect->writeLeft, 1000u);
    EXPECT_LT(effect->readLeft, 1000u);
    EXPECT_LT(effect->writeRight, 1000u);
    EXPECT_LT(effect->readRight, 1000u);
}

TEST(Delay, RateTooLargeForALineLeavesTheSignalAlone)
{
    ParameterBlock params{};
    params[Param::DelayTimeLeft] = 0.5f;
    params[Param::DelayFeedback] = 0.9f;
    auto effect = makeEffect<DelayEffect>(EffectType::Delay);
    uint32_t seed = 21;
    Signal s(kBlockFrames);
    fillRandom(s, seed, 1.0f);
    const Signal input = s;
    // 2^30 frames of four bytes do not fit a 32-bit size; nothing may be allocated short.
    runBlocks(*effect, params.data(), s, 0x40000000u);
    EXPECT_EQ(effect->lineLeft, nullptr);
    EXPECT_TRUE(sameSignal(s, input));
}
