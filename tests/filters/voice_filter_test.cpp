// Voice filters: coefficients at the corners, responses measured on signals, and SIMD against scalar.
#include "filters/voice_filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <utility>

#include "core/numeric.h"
#include "tests/fx/fx_test_support.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
// The reference forms assume 44100 frames per second, so they agree with filterFor only while
// kSampleRate is that rate.
constexpr double kFs = 44100.0;

// One record for both filter forms: the ladder reference fills only k, p and r, and the biquad
// reference fills only a1 to b2, leaving the other fields zero.
struct Coefficients {
    double a1, a2, b0, b1, b2, k, p, r;
};

// The textbook forms in double precision, written from the responses rather than from the code.
Coefficients ladderReference(double c, double q)
{
    // The cutoff control maps quadratically onto 30 to 20030 Hz. For example, c = 0.5 gives 5030
    // Hz, f ≈ 0.2281, k ≈ 0.8212 − 0.0833 − 1 ≈ −0.2621 and p ≈ 0.3690.
    double hz = 30.0 + 20000.0 * c * c;
    double f = 2.0 * hz / kFs;
    double k = 3.6 * f - 1.6 * f * f - 1.0;
    double p = (k + 1.0) * 0.5;
    // r is linear in q, so q = 0 gives r exactly 0, and the zero-resonance row relies on that.
    double r = q * std::exp((1.0 - p) * 1.386249);
    return {0, 0, 0, 0, 0, k, p, r};
}

Coefficients biquadReference(FilterKind kind, double c, double q)
{
    // The biquad cutoff spans 30 to 10030 Hz, and w is in radians per frame. For example, c = 0.5
    // gives 2530 Hz and w ≈ 0.3605.
    double w = 2.0 * kPi * (30.0 + 10000.0 * c * c) / kFs;
    // Resonance narrows the band through bw = 1 − q. At the clamp q = 0.95, bw is 0.05, so 1/bw is
    // 20 and t ≈ 19 × 2.0033145 + 2 ≈ 40.06.
    double bw = 1.0 - q;
    double alpha, b0, b1, b2;
    if (kind == FilterKind::BandPass) {
        double t = (1.0 / bw - 1.0) * 2.0033145 + 2.0;
        alpha = std::sqrt(t) * std::sin(w) * 0.5;
        b0 = std::sin(w) * 0.5;
        b1 = 0.0;
        b2 = -b0;
    } else {
        // A smaller bw shrinks the sinh term and with it alpha. The gain at cutoff is 1 / (2
        // sinh(...)), which the high-pass response check recomputes.
        alpha = std::sin(w) * std::sinh(std::log10(2.0) * 0.5 * bw * w / std::sin(w));
        b0 = (1.0 + std::cos(w)) * 0.5;
        b1 = -(1.0 + std::cos(w));
        b2 = b0;
    }
    // All five values are divided by a0 = 1 + alpha, so the recursion runs as y = b0·x + b1·x1 +
    // b2·x2 − a1·y1 − a2·y2 with an implied leading 1.
    double a0 = 1.0 + alpha;
    return {-2.0 * std::cos(w) / a0, (1.0 - alpha) / a0, b0 / a0, b1 / a0, b2 / a0, 0, 0, 0};
}

// Field by field, so padding bytes never decide.
bool sameFilter(const VoiceFilter& a, const VoiceFilter& b)
{
    // The 26 floats are copied into arrays and compared with memcmp, so the comparison is bitwise:
    // NaNs with equal bits match, while +0 and −0 do not.
    const float fa[] = {a.a1, a.a2, a.b0, a.b1, a.b2, a.x1.left, a.x1.right, a.x2.left, a.x2.right, a.y1.left,
                        a.y1.right, a.y2.left, a.y2.right, a.k, a.p, a.r, a.ladderIn.left, a.ladderIn.right,
                        a.s1.left, a.s1.right, a.s2.left, a.s2.right, a.s3.left, a.s3.right, a.s4.left, a.s4.right};
    const float fb[] = {b.a1, b.a2, b.b0, b.b1, b.b2, b.x1.left, b.x1.right, b.x2.left, b.x2.right, b.y1.left,
                        b.y1.right, b.y2.left, b.y2.right, b.k, b.p, b.r, b.ladderIn.left, b.ladderIn.right,
                        b.s1.left, b.s1.right, b.s2.left, b.s2.right, b.s3.left, b.s3.right, b.s4.left, b.s4.right};
    // isLadder is a bool and sits outside the float arrays, so it is compared on its own.
    return a.isLadder == b.isLadder && std::memcmp(fa, fb, sizeof fa) == 0;
}

void expectClose(double actual, double expected, const char* what, int row)
{
    // The tolerance is relative, 2e-5 of the expected value, plus a 1e-9 floor. An expected 0.5
    // allows about 1e-5, and an expected exact zero allows almost nothing.
    EXPECT_NEAR(actual, expected, 2e-5 * std::fabs(expected) + 1e-9) << what << " in row " << row;
}

VoiceFilter filterFor(FilterKind kind, float c, float q)
{
    VoiceFilter filter;
    // Zeroing the whole object first makes every field, padding included, start from the same
    // bytes on each call.
    std::memset(&filter, 0, sizeof filter);
    // k, p and r start at 9 instead of 0, so any ladder value that setup leaves unwritten shows in
    // the coefficient checks rather than passing as zero.
    filter.k = filter.p = filter.r = 9.0f;
    resetFilter(filter);
    setupFilter(filter, kind, c, q, kSampleRate);
    return filter;
}

// Runs a steady sine at w radians per frame and returns the output amplitude once settled.
double steadyGain(VoiceFilter filter, double w, size_t settleBlocks, size_t measureBlocks)
{
    // The filter is taken by value, so each call starts from the caller's state and leaves the
    // caller's filter untouched.
    const size_t blocks = settleBlocks + measureBlocks;
    Signal signal(blocks * kBlockFrames);
    for (size_t i = 0; i < signal.frames(); ++i) {
        // An amplitude of 0.01 keeps the ladder's cubic bend negligible (0.01³ / 6 ≈ 1.7e-7), so
        // the measured gain is the linear response.
        signal.left[i] = static_cast<float>(0.01 * std::sin(w * static_cast<double>(i)));
        signal.right[i] = signal.left[i];
    }
    // Each block is filtered in place, and the history carries from one block to the next.
    for (size_t b = 0; b < blocks; ++b)
        processFilter(filter, signal.at(b * kBlockFrames));
    const size_t start = settleBlocks * kBlockFrames;
    const size_t count = measureBlocks * kBlockFrames;
    // Both channels get the same input and the same coefficients, so their outputs should be
    // bit-identical.
    EXPECT_EQ(std::memcmp(signal.left.data(), signal.right.data(), signal.frames() * sizeof(float)), 0)
        << "both channels share the coefficients";
    // Only the settled tail is measured, and dividing by the 0.01 input amplitude turns the output
    // amplitude into a gain.
    return amplitudeAt(signal.left.data() + start, count, w) / 0.01;
}

} // namespace

TEST(VoiceFilterSetup, CoefficientsAtTheCornersOfCutoffAndResonance)
{
    struct Case {
        FilterKind kind;
        float c, q;
    };
    // The rows cover the four corners of cutoff and resonance, with resonance at its 0.95 ceiling,
    // plus one interior point for each of the three kinds.
    const Case cases[] = {
        {FilterKind::LowPass, 0.0f, 0.0f},  {FilterKind::LowPass, 1.0f, 0.0f},
        {FilterKind::LowPass, 0.0f, 0.95f}, {FilterKind::LowPass, 1.0f, 0.95f},
        {FilterKind::LowPass, 0.5f, 0.3f},  {FilterKind::HighPass, 0.0f, 0.0f},
        {FilterKind::HighPass, 1.0f, 0.0f}, {FilterKind::HighPass, 0.0f, 0.95f},
        {FilterKind::HighPass, 1.0f, 0.95f}, {FilterKind::HighPass, 0.5f, 0.3f},
        {FilterKind::BandPass, 0.0f, 0.0f}, {FilterKind::BandPass, 1.0f, 0.0f},
        {FilterKind::BandPass, 0.0f, 0.95f}, {FilterKind::BandPass, 1.0f, 0.95f},
        {FilterKind::BandPass, 0.5f, 0.3f},
    };
    int row = 0;
    for (const Case& c : cases) {
        VoiceFilter filter = filterFor(c.kind, c.c, c.q);
        // Low-pass settings build the ladder. The other two kinds build the biquad.
        if (c.kind == FilterKind::LowPass) {
            Coefficients e = ladderReference(c.c, c.q);
            EXPECT_TRUE(filter.isLadder) << row;
            expectClose(filter.k, e.k, "k", row);
            expectClose(filter.p, e.p, "p", row);
            expectClose(filter.r, e.r, "r", row);
            if (c.q == 0.0f) {
                // bitsOf being zero demands +0.0 exactly, so a negative zero fails here.
                EXPECT_EQ(bitsOf(filter.r), 0u) << "no resonance feeds nothing back, row " << row;
            }
        } else {
            Coefficients e = biquadReference(c.kind, c.c, c.q);
            EXPECT_FALSE(filter.isLadder) << row;
            expectClose(filter.a1, e.a1, "a1", row);
            expectClose(filter.a2, e.a2, "a2", row);
            expectClose(filter.b0, e.b0, "b0", row);
            expectClose(filter.b1, e.b1, "b1", row);
            expectClose(filter.b2, e.b2, "b2", row);
            // The numerators are one value scaled by powers of two, so these hold to the bit.
            if (c.kind == FilterKind::HighPass) {
                EXPECT_EQ(filter.b2, filter.b0) << row;
                // b1 is −(1 + cos w) / a0, which is twice b0 in magnitude. Doubling is exact in
                // float, so the equality holds bitwise.
                EXPECT_EQ(filter.b1, -2.0f * filter.b0) << row;
            } else {
                // For band-pass, b1 is exactly zero with a positive sign, and b2 is b0 with its
                // sign flipped.
                EXPECT_EQ(bitsOf(filter.b1), 0u) << row;
                EXPECT_EQ(filter.b2, -filter.b0) << row;
            }
        }
        ++row;
    }
}

// The single-precision steps of the setup, spelled out once more, must reproduce it to the bit.
TEST(VoiceFilterSetup, SinglePrecisionStepsAreBitExact)
{
    // Non-round cutoffs such as 0.13 and 0.77 exercise rounding in every step, not only at values
    // that are exact in binary.
    const float cutoffs[] = {0.0f, 0.13f, 0.5f, 0.77f, 1.0f};
    const float resonances[] = {0.0f, 0.05f, 0.5f, 0.95f};
    for (float c : cutoffs) {
        for (float q : resonances) {
            VoiceFilter ladder = filterFor(FilterKind::LowPass, c, q);
            // The order of operations is part of the contract: c·c first, then ×20000, +30, ×2,
            // ÷44100, each rounded to float.
            float f = 2.0f * (30.0f + 20000.0f * (c * c)) / 44100.0f;
            float k = 3.6f * f - 1.6f * (f * f) - 1.0f;
            float p = (k + 1.0f) * 0.5f;
            EXPECT_EQ(bitsOf(ladder.k), bitsOf(k)) << c << " " << q;
            EXPECT_EQ(bitsOf(ladder.p), bitsOf(p)) << c << " " << q;
            // power and hyperbolicSine come from core/numeric.h. The check requires the setup to
            // use these same routines, not the standard library's.
            EXPECT_EQ(bitsOf(ladder.r), bitsOf(q * power(2.7182817f, (1.0f - p) * 1.386249f))) << c << " " << q;

            // w is formed in double from the float inputs, with 2π taken as the float 6.2831855f,
            // and is rounded to float only once at the end.
            float w = static_cast<float>((30.0 + 10000.0 * (double(c) * double(c))) * double(6.2831855f) / 44100.0);
            float cs = static_cast<float>(std::cos(double(w)));
            float sn = static_cast<float>(std::sin(double(w)));
            // t is likewise computed in double and rounded once. At q = 0 it is exactly 2.
            float t = static_cast<float>((1.0 / double(1.0f - q) - 1.0) * double(2.0033145f) + 2.0);
            // The grouping sqrt(t) · (sn · 0.5f) matters, because a different association can
            // round differently.
            float alpha = std::sqrt(t) * (sn * 0.5f);
            VoiceFilter band = filterFor(FilterKind::BandPass, c, q);
            EXPECT_EQ(bitsOf(band.b0), bitsOf((sn * 0.5f) / (1.0f + alpha))) << c << " " << q;
            EXPECT_EQ(bitsOf(band.a1), bitsOf(cs * -2.0f / (1.0f + alpha))) << c << " " << q;
            EXPECT_EQ(bitsOf(band.a2), bitsOf((1.0f - alpha) / (1.0f + alpha))) << c << " " << q;

            // h equals log10(2) / 2, written as a ratio of base-2 logarithms in double.
            double h = std::log2(2.0) / std::log2(10.0) * 0.5;
            // The sinh argument is built in double and rounded to float before the call. sn is
            // never zero here, because w is at least about 0.0043 at c = 0.
            float hpAlpha = sn * hyperbolicSine(static_cast<float>(h * double(1.0f - q) * double(w) / double(sn)));
            VoiceFilter high = filterFor(FilterKind::HighPass, c, q);
            EXPECT_EQ(bitsOf(high.b0), bitsOf(((cs + 1.0f) * 0.5f) / (1.0f + hpAlpha))) << c << " " << q;
            EXPECT_EQ(bitsOf(high.a2), bitsOf((1.0f - hpAlpha) / (1.0f + hpAlpha))) << c << " " << q;
        }
    }
}

TEST(VoiceFilterSetup, OutOfRangeCutoffAndResonanceActAsTheirLimits)
{
    struct Case {
        float c, q;
        float limitC, limitQ;
    };
    // Cutoff clamps to [0, 1] and resonance to [0, 0.95]. Each row pairs an out-of-range input
    // with the in-range value it should behave as.
    const Case cases[] = {
        {-0.4f, 0.2f, 0.0f, 0.2f},
        {1.7f, 0.2f, 1.0f, 0.2f},
        {0.4f, 1.5f, 0.4f, 0.95f},
        {0.4f, -1.0f, 0.4f, 0.0f},
        {2.0f, 2.0f, 1.0f, 0.95f},
    };
    const FilterKind kinds[] = {FilterKind::LowPass, FilterKind::HighPass, FilterKind::BandPass};
    for (FilterKind kind : kinds) {
        for (const Case& c : cases) {
            VoiceFilter out = filterFor(kind, c.c, c.q);
            VoiceFilter limit = filterFor(kind, c.limitC, c.limitQ);
            // sameFilter also compares the zeroed histories and the 9s that filterFor wrote into
            // k, p and r, so the whole state must match, not just the coefficients.
            EXPECT_TRUE(sameFilter(out, limit)) << int(kind) << " c " << c.c << " q " << c.q;
        }
    }
}

TEST(VoiceFilterSetup, ResetClearsHistoryAndCoefficientsButKeepsTheLadderSettings)
{
    VoiceFilter filter = filterFor(FilterKind::LowPass, 0.4f, 0.6f);
    Signal signal(kBlockFrames);
    signal.left[0] = 1.0f;
    signal.right[3] = -1.0f;
    // An impulse on the left and a negative one on the right give the ladder state a nonzero
    // history before the reset.
    processFilter(filter, signal.at(0));
    // These values are taken after processing, so processing must not alter k, p or r either.
    const float k = filter.k, p = filter.p, r = filter.r;
    // The biquad fields are filled with nonzero values, so the reset is seen clearing them even on
    // a ladder filter.
    filter.a1 = filter.a2 = filter.b0 = filter.b1 = filter.b2 = 0.25f;
    filter.x1 = filter.x2 = filter.y1 = filter.y2 = {0.5f, 0.5f};
    resetFilter(filter);
    EXPECT_TRUE(filter.isLadder);
    EXPECT_EQ(filter.k, k);
    EXPECT_EQ(filter.p, p);
    EXPECT_EQ(filter.r, r);
    // Every history field and every biquad coefficient must end as +0.0 bitwise.
    const float cleared[] = {filter.a1, filter.a2, filter.b0, filter.b1, filter.b2,
                             filter.x1.left, filter.x1.right, filter.x2.left, filter.x2.right,
                             filter.y1.left, filter.y1.right, filter.y2.left, filter.y2.right,
                             filter.ladderIn.left, filter.ladderIn.right, filter.s1.left, filter.s1.right,
                             filter.s2.left, filter.s2.right, filter.s3.left, filter.s3.right,
                             filter.s4.left, filter.s4.right};
    for (float v : cleared)
        EXPECT_EQ(bitsOf(v), 0u);
}

TEST(VoiceFilterResponse, HighPassGainAtCutoffIsItsQ)
{
    struct Case {
        float q;
        double approximateQ;
    };
    // At c = 0.5, w ≈ 0.3605. For q = 0 the sinh argument is about 0.1538, giving Q ≈ 3.24. For q
    // = 0.95 it is about 0.0077, giving Q ≈ 65.
    const Case cases[] = {{0.0f, 3.3}, {0.95f, 66.0}};
    const float c = 0.5f;
    for (const Case& k : cases) {
        VoiceFilter filter = filterFor(FilterKind::HighPass, c, k.q);
        double w = 2.0 * kPi * (30.0 + 10000.0 * c * c) / kFs;
        double bw = 1.0 - k.q;
        double q = 1.0 / (2.0 * std::sinh(std::log10(2.0) * 0.5 * bw * w / std::sin(w)));
        // A high Q rings for a long time, so 60 blocks are spent settling before another 60 are
        // measured.
        double gain = steadyGain(filter, w, 60, 60);
        EXPECT_NEAR(gain, q, q * 0.01) << "resonance " << k.q;
        EXPECT_NEAR(gain, k.approximateQ, k.approximateQ * 0.05) << "resonance " << k.q;
    }
}

TEST(VoiceFilterResponse, BandPassPeakGainIsOneOverRootT)
{
    struct Case {
        float width;
        double peak;
    };
    // At the centre the gain reduces to (sin w / 2) / alpha = 1 / sqrt(t). Widths 0, 0.5 and 0.95
    // give t ≈ 2, 4.003 and 40.06.
    const Case cases[] = {{0.0f, 0.7071}, {0.5f, 1.0 / std::sqrt(4.0033145)}, {0.95f, 0.158}};
    const float c = 0.4f;
    for (const Case& k : cases) {
        VoiceFilter filter = filterFor(FilterKind::BandPass, c, k.width);
        double w = 2.0 * kPi * (30.0 + 10000.0 * c * c) / kFs;
        double gain = steadyGain(filter, w, 20, 40);
        EXPECT_NEAR(gain, k.peak, 0.002) << "width " << k.width;
        // The centre is the peak: the band falls away on both sides of it.
        for (double factor : {0.25, 0.9, 1.1, 4.0})
            EXPECT_LT(steadyGain(filter, w * factor, 20, 40), gain) << "width " << k.width << " at " << factor;
    }
}

TEST(VoiceFilterResponse, LadderSettlesOnTheBentUnclippedState)
{
    // At DC each stage passes its input, so s4 settles at x / (1 + r) and only the output is bent.
    struct Case {
        float c, q, x;
    };
    // For example, c = 0.3, q = 0, x = 1.2 gives r = 0, s4 = 1.2 and an output of 1.2 − 0.288 =
    // 0.912.
    const Case cases[] = {{0.3f, 0.0f, 0.1f}, {0.3f, 0.0f, 1.2f}, {0.5f, 0.6f, 2.5f}, {0.2f, 0.95f, -0.8f}};
    for (const Case& k : cases) {
        VoiceFilter filter = filterFor(FilterKind::LowPass, k.c, k.q);
        Signal signal(kBlockFrames);
        // 400 blocks of constant input let even the 0.2 cutoff with 0.95 resonance settle within
        // the 1e-4 relative tolerance.
        for (int b = 0; b < 400; ++b) {
            std::fill(signal.left.begin(), signal.left.end(), k.x);
            // The right channel is fed −x. Because the bend s − s³/6 is odd, that channel must
            // settle at exactly the negated output.
            std::fill(signal.right.begin(), signal.right.end(), -k.x);
            processFilter(filter, signal.at(0));
        }
        double s4 = k.x / (1.0 + filter.r);
        double bent = s4 - s4 * s4 * s4 / 6.0;
        EXPECT_NEAR(filter.s4.left, s4, 1e-4 * std::fabs(s4)) << "row x " << k.x;
        EXPECT_NEAR(signal.left[kBlockFrames - 1], bent, 1e-4 * std::fabs(s4)) << "row x " << k.x;
        EXPECT_NEAR(signal.right[kBlockFrames - 1], -bent, 1e-4 * std::fabs(s4)) << "row x " << k.x;
    }
}

TEST(VoiceFilterResponse, LadderFirstFramesFollowTheRecursion)
{
    // An impulse into a resetted ladder: frame 0 gives s1 = p, s2 = p^2 and so on, by hand.
    VoiceFilter filter = filterFor(FilterKind::LowPass, 0.6f, 0.0f);
    Signal signal(kBlockFrames);
    signal.left[0] = 1.0f;
    processFilter(filter, signal.at(0));
    // The recursion is recomputed from the filter's own float p and k, so only the arithmetic of
    // the recursion is being checked, not the setup.
    const double p = filter.p, k = filter.k;
    // With q = 0, r is zero, so no feedback term appears. In frame 0 every old value is zero, so
    // each stage is just p times the new value from the stage before it.
    double s1 = p, s2 = p * s1, s3 = p * s2, s4 = p * s3;
    EXPECT_NEAR(signal.left[0], s4 - s4 * s4 * s4 / 6.0, 1e-6);
    // Frame 1: the input is gone, the previous inputs carry the impulse one stage on.
    double t1 = p * 1.0 - k * s1;
    double t2 = p * s1 + p * t1 - k * s2;
    double t3 = p * s2 + p * t2 - k * s3;
    double t4 = p * s3 + p * t3 - k * s4;
    EXPECT_NEAR(signal.left[1], t4 - t4 * t4 * t4 / 6.0, 1e-6);
    // The impulse was on the left only, and the channels do not mix, so the right channel must
    // stay exactly zero.
    for (float v : signal.right)
        EXPECT_EQ(v, 0.0f);
}

TEST(VoiceFilterResponse, LadderStopsFarAboveItsCutoff)
{
    VoiceFilter filter = filterFor(FilterKind::LowPass, 0.0f, 0.0f);
    // At c = 0 the cutoff is 30 Hz. A 3000 Hz tone, a hundred times higher, must be cut to below
    // 1e-5 by the four stages.
    EXPECT_LT(steadyGain(filter, 2.0 * kPi * 3000.0 / kFs, 10, 20), 1e-5);
    VoiceFilter open = filterFor(FilterKind::LowPass, 1.0f, 0.0f);
    // At c = 1 the cutoff is 20030 Hz, so the same tone passes almost unchanged.
    EXPECT_GT(steadyGain(open, 2.0 * kPi * 3000.0 / kFs, 10, 20), 0.9);
}

TEST(VoiceFilterResponse, BiquadDirectFormOneOnAnImpulse)
{
    VoiceFilter filter = filterFor(FilterKind::HighPass, 0.35f, 0.4f);
    Signal signal(kBlockFrames);
    signal.right[0] = 1.0f;
    processFilter(filter, signal.at(0));
    const double b0 = filter.b0, b1 = filter.b1, b2 = filter.b2, a1 = filter.a1, a2 = filter.a2;
    // This is a hand trace of direct form one on a unit impulse. From frame 3 on only the feedback
    // terms remain, because x[n − 2] has passed.
    double y0 = b0, y1 = b1 - a1 * y0, y2 = b2 - a1 * y1 - a2 * y0, y3 = -a1 * y2 - a2 * y1;
    EXPECT_NEAR(signal.right[0], y0, 1e-6);
    EXPECT_NEAR(signal.right[1], y1, 1e-6);
    EXPECT_NEAR(signal.right[2], y2, 1e-6);
    EXPECT_NEAR(signal.right[3], y3, 1e-6);
    for (float v : signal.left)
        EXPECT_EQ(v, 0.0f);
}

TEST(VoiceFilterProcess, SimdAndScalarAgreeToTheBit)
{
    struct Case {
        FilterKind kind;
        float c, q;
    };
    const Case cases[] = {
        {FilterKind::LowPass, 0.0f, 0.0f},   {FilterKind::LowPass, 0.45f, 0.95f}, {FilterKind::LowPass, 1.0f, 0.5f},
        {FilterKind::HighPass, 0.0f, 0.95f}, {FilterKind::HighPass, 0.6f, 0.2f},  {FilterKind::HighPass, 1.0f, 0.0f},
        {FilterKind::BandPass, 0.1f, 0.0f},  {FilterKind::BandPass, 0.7f, 0.95f}, {FilterKind::BandPass, 1.0f, 0.5f},
    };
    // Flush-to-zero is switched on so both paths treat the decaying tails the same way, with no
    // denormal results.
    enableFlushToZero();
    // A fixed seed makes every run feed the same samples.
    uint32_t seed = 77;
    for (const Case& c : cases) {
        VoiceFilter simd = filterFor(c.kind, c.c, c.q);
        // The copy gives both paths an identical starting state.
        VoiceFilter scalar = simd;
        Signal a(kBlockFrames), b(kBlockFrames);
        for (int block = 0; block < 24; ++block) {
            for (uint32_t i = 0; i < kBlockFrames; ++i) {
                // Loud, quiet and silent stretches, so the bent output and flushed tails both occur.
                float scale = block < 8 ? 3.0f : block < 16 ? 1e-3f : 0.0f;
                a.left[i] = b.left[i] = (randomFloat(seed) * 2.0f - 1.0f) * scale;
                a.right[i] = b.right[i] = (randomFloat(seed) * 2.0f - 1.0f) * scale;
            }
            processFilter(simd, a.at(0));
            processFilterPlain(scalar, b.at(0));
            ASSERT_EQ(std::memcmp(a.left.data(), b.left.data(), kBlockFrames * sizeof(float)), 0) << int(c.kind);
            ASSERT_EQ(std::memcmp(a.right.data(), b.right.data(), kBlockFrames * sizeof(float)), 0) << int(c.kind);
        }
        // Beyond matching output, the whole filter state must end up bitwise equal.
        EXPECT_TRUE(sameFilter(simd, scalar)) << int(c.kind);
    }
}

// Two filters in one register, each with its own settings and signal, against each filtered alone
// in plain floats; pairs of different kinds fall back to one at a time.
TEST(VoiceFilterProcess, PairsAgreeWithEachFilterAloneToTheBit)
{
    struct Setting {
        FilterKind kind;
        float c, q;
    };
    struct Case {
        Setting first, second;
    };
    const Case cases[] = {
        {{FilterKind::LowPass, 0.45f, 0.95f}, {FilterKind::LowPass, 0.1f, 0.3f}},
        {{FilterKind::LowPass, 1.0f, 0.0f}, {FilterKind::LowPass, 0.0f, 0.95f}},
        {{FilterKind::HighPass, 0.6f, 0.2f}, {FilterKind::HighPass, 0.05f, 0.95f}},
        {{FilterKind::BandPass, 0.7f, 0.95f}, {FilterKind::HighPass, 0.3f, 0.5f}},
        {{FilterKind::BandPass, 0.1f, 0.0f}, {FilterKind::BandPass, 1.0f, 0.5f}},
        {{FilterKind::LowPass, 0.5f, 0.5f}, {FilterKind::HighPass, 0.5f, 0.5f}},
    };
    // Flush-to-zero again keeps the paired and plain paths on the same denormal handling.
    enableFlushToZero();
    uint32_t seed = 91;
    for (const Case& c : cases) {
        VoiceFilter first = filterFor(c.first.kind, c.first.c, c.first.q);
        VoiceFilter second = filterFor(c.second.kind, c.second.c, c.second.q);
        // Copies taken before any processing serve as the baseline, each filtered alone by the
        // scalar path.
        VoiceFilter firstAlone = first, secondAlone = second;
        Signal a(kBlockFrames), b(kBlockFrames), aAlone(kBlockFrames), bAlone(kBlockFrames);
        for (int block = 0; block < 24; ++block) {
            for (uint32_t i = 0; i < kBlockFrames; ++i) {
                float scale = block < 8 ? 3.0f : block < 16 ? 1e-3f : 0.0f;
                a.left[i] = aAlone.left[i] = (randomFloat(seed) * 2.0f - 1.0f) * scale;
                a.right[i] = aAlone.right[i] = (randomFloat(seed) * 2.0f - 1.0f) * scale;
                // The second signal runs at half the first's scale, so the two lanes never carry
                // identical data.
                b.left[i] = bAlone.left[i] = (randomFloat(seed) * 2.0f - 1.0f) * scale * 0.5f;
                b.right[i] = bAlone.right[i] = (randomFloat(seed) * 2.0f - 1.0f) * scale * 0.5f;
            }
            // Block 3 plants a NaN in the first signal, and a denormal 1e-41 plus an infinity in
            // the second. The bitwise match shows that each lane's special values stay in that
            // lane and come out as the plain path produces them.
            if (block == 3) {
                a.left[5] = aAlone.left[5] = NAN;
                b.right[9] = bAlone.right[9] = 1e-41f;
                b.left[10] = bAlone.left[10] = INFINITY;
            }
            processFilterPair(first, a.at(0), second, b.at(0));
            processFilterPlain(firstAlone, aAlone.at(0));
            processFilterPlain(secondAlone, bAlone.at(0));
            // Both signals of the pair are compared to their own alone versions, block by block.
            for (const auto& [pair, alone] : {std::pair{&a, &aAlone}, std::pair{&b, &bAlone}}) {
                ASSERT_EQ(std::memcmp(pair->left.data(), alone->left.data(), kBlockFrames * sizeof(float)), 0)
                    << int(c.first.kind) << " block " << block;
                ASSERT_EQ(std::memcmp(pair->right.data(), alone->right.data(), kBlockFrames * sizeof(float)), 0)
                    << int(c.first.kind) << " block " << block;
            }
        }
        EXPECT_TRUE(sameFilter(first, firstAlone)) << int(c.first.kind);
        EXPECT_TRUE(sameFilter(second, secondAlone)) << int(c.second.kind);
    }
}

// A set-up from what the coefficients in place came from is skipped; the coefficients must always be
// those a set-up from scratch gives, through repeats, changes, out-of-range values and resets.
TEST(VoiceFilterSetup, RepeatedSetUpsKeepTheCoefficientsOfAFreshOne)
{
    // 0.3 and 0.3000001 are nearby floats, so a skip that compared inputs loosely would reuse
    // stale coefficients. NaN and out-of-range entries exercise the clamps.
    const float values[] = {0.0f, 0.3f, 0.3000001f, 0.95f, 1.0f, 1.7f, -0.2f, NAN};
    const FilterKind kinds[] = {FilterKind::LowPass, FilterKind::HighPass, FilterKind::BandPass};
    uint32_t seed = 5;
    for (FilterKind kind : kinds) {
        VoiceFilter kept = filterFor(kind, 0.5f, 0.5f);
        float c = 0.5f, q = 0.5f;
        uint32_t rate = kSampleRate;
        for (int step = 0; step < 2000; ++step) {
            // Cases 4–7 change nothing, so about half the steps repeat the previous setup and
            // exercise the skip.
            switch (randomNext(seed) % 8) {
            case 0: c = values[randomNext(seed) % 8]; break;
            case 1: q = values[randomNext(seed) % 8]; break;
            // Switching between 48000 and kSampleRate changes w, so a setup at the new rate must
            // not be skipped.
            case 2: rate = (randomNext(seed) % 2) != 0 ? 48000 : kSampleRate; break;
            // A reset zeroes the biquad coefficients but keeps k, p and r, so the next setup with
            // unchanged inputs still has to rebuild a biquad.
            case 3: resetFilter(kept); break;
            default: break;
            }
            setupFilter(kept, kind, c, q, rate);
            // The fresh filter is value-initialised and reset, so it carries no earlier setup.
            VoiceFilter fresh{};
            resetFilter(fresh);
            setupFilter(fresh, kind, c, q, rate);
            const float a[] = {kept.a1, kept.a2, kept.b0, kept.b1, kept.b2};
            const float b[] = {fresh.a1, fresh.a2, fresh.b0, fresh.b1, fresh.b2};
            if (kind == FilterKind::LowPass) {
                // memcmp is used rather than ==, so coefficients that a NaN input turned into NaN
                // still match when their bits agree.
                ASSERT_EQ(std::memcmp(&kept.k, &fresh.k, 3 * sizeof(float)), 0) << "step " << step;
            } else {
                ASSERT_EQ(std::memcmp(a, b, sizeof a), 0) << int(kind) << " step " << step;
            }
            ASSERT_EQ(kept.isLadder, fresh.isLadder);
        }
    }
}
