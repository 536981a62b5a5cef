// Voice filters: coefficient setup once per block, then both channels filtered together per frame.
#include "fx/voice_filter.h"

#include "core/constants.h"
#include "core/math_functions.h"
#include "core/numeric.h"

namespace {

// binaryLog(2) / binaryLog(10) / 2: binaryLog is correctly rounded, so it gives 1 and the double
// nearest log2(10), which this literal also rounds to.
constexpr double kHalfLog10Of2 = 1.0 / 3.32192809488736234787 * 0.5;

void setupLadder(VoiceFilter& filter, float c, float q, float fs)
{
    filter.isLadder = true;
    // Cutoff grows with the square of c, from 30 Hz to 20030 Hz, as a fraction of half the rate;
    // for c = 0.5 at 48000 Hz, f = 2 * 5030 / 48000 ≈ 0.2096, so k ≈ 0.7545 - 0.0703 - 1 ≈ -0.316
    // and p ≈ 0.342.
    float f = 2.0f * (30.0f + 20000.0f * (c * c)) / fs;
    filter.k = 3.6f * f - 1.6f * (f * f) - 1.0f;
    filter.p = (filter.k + 1.0f) * 0.5f;
    // Feedback rises as p falls: with p ≈ 0.342 the exponent is about 0.912, so r ≈ 2.49 q.
    filter.r = q * power(2.7182817f, (1.0f - filter.p) * 1.386249f);
}

// The constants are single-precision values; the wider steps use them widened, not re-read.
void setupBiquad(VoiceFilter& filter, FilterKind kind, float c, float q, float fs)
{
    filter.isLadder = false;
    float bw = 1.0f - q;
    double hertz = 30.0 + 10000.0 * (static_cast<double>(c) * static_cast<double>(c));
    // Radians per sample, with hertz from 30 to 10030; for c = 0.5 at 48000 Hz, w ≈ 2530 * 6.2832
    // / 48000 ≈ 0.331.
    float w = static_cast<float>(hertz * static_cast<double>(6.2831855f) / static_cast<double>(fs));
    float cs = static_cast<float>(cosine(static_cast<double>(w)));
    float sn = static_cast<float>(sine(static_cast<double>(w)));

    float alpha;
    if (kind == FilterKind::BandPass) {
        // Constant skirt: the peak gain is 1 / sqrt(t), so a wider band is also a quieter one.
        double widened = (1.0 / static_cast<double>(bw) - 1.0) * static_cast<double>(2.0033145f) + 2.0;
        // Since q is at most 0.95, bw is at least 0.05, so t runs from 2 at q = 0 to about 19 *
        // 2.0033 + 2 ≈ 40.06 at q = 0.95.
        float t = static_cast<float>(widened);
        alpha = squareRootOf(t) * (sn * 0.5f);
        filter.b0 = sn * 0.5f;
        filter.b1 = 0.0f;
        filter.b2 = -(sn * 0.5f);
    } else {
        double argument = kHalfLog10Of2 * static_cast<double>(bw) * static_cast<double>(w) / static_cast<double>(sn);
        alpha = sn * hyperbolicSine(static_cast<float>(argument));
        filter.b0 = (cs + 1.0f) * 0.5f;
        filter.b1 = -(cs + 1.0f);
        filter.b2 = (cs + 1.0f) * 0.5f;
    }
    // Every coefficient is divided by a0, so the recurrence in runBiquad needs no leading output
    // coefficient.
    float a0 = 1.0f + alpha;
    filter.b0 = filter.b0 / a0;
    filter.b1 = filter.b1 / a0;
    filter.b2 = filter.b2 / a0;
    filter.a1 = cs * -2.0f / a0;
    filter.a2 = (1.0f - alpha) / a0;
}

template <class V>
void runBiquad(VoiceFilter& filter, StereoBuffer buffer)
{
    const V b0 = V::splat(filter.b0), b1 = V::splat(filter.b1), b2 = V::splat(filter.b2);
    const V a1 = V::splat(filter.a1), a2 = V::splat(filter.a2);
    // History is kept per channel in the filter between blocks, so consecutive blocks join without
    // a step.
    V x1 = V::load(filter.x1), x2 = V::load(filter.x2);
    V y1 = V::load(filter.y1), y2 = V::load(filter.y2);
    // Each call runs exactly kBlockFrames frames, so both channels of the buffer must hold at
    // least that many.
    for (uint32_t i = 0; i < kBlockFrames; ++i) {
        V x = V::load(buffer.left + i, buffer.right + i);
        V y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        y.store(buffer.left + i, buffer.right + i);
    }
    x1.store(filter.x1);
    x2.store(filter.x2);
    y1.store(filter.y1);
    y2.store(filter.y2);
}

template <class V>
void runLadder(VoiceFilter& filter, StereoBuffer buffer)
{
    const V k = V::splat(filter.k), p = V::splat(filter.p), r = V::splat(filter.r);
    const V sixth = V::splat(0.16666667f);
    V in = V::load(filter.ladderIn);
    V s1 = V::load(filter.s1), s2 = V::load(filter.s2), s3 = V::load(filter.s3), s4 = V::load(filter.s4);
    for (uint32_t i = 0; i < kBlockFrames; ++i) {
        V x = V::load(buffer.left + i, buffer.right + i);
        V u = x - r * s4;
        // Each of the four stages averages its new and previous input with weight p and subtracts
        // k times its own last output; the first stage's input is the frame less r times the last
        // stage's output.
        V n1 = (u * p + in * p) - s1 * k;
        V n2 = (s1 * p + n1 * p) - s2 * k;
        V n3 = (s2 * p + n2 * p) - s3 * k;
        V n4 = (s3 * p + n3 * p) - s4 * k;
        in = u;
        s1 = n1;
        s2 = n2;
        s3 = n3;
        s4 = n4;
        // Only the output is bent; the feedback keeps the unclipped stage output.
        V y = n4 - n4 * n4 * n4 * sixth;
        y.store(buffer.left + i, buffer.right + i);
    }
    in.store(filter.ladderIn);
    s1.store(filter.s1);
    s2.store(filter.s2);
    s3.store(filter.s3);
    s4.store(filter.s4);
}

template <class V>
void run(VoiceFilter& filter, StereoBuffer buffer)
{
    if (filter.isLadder)
        runLadder<V>(filter, buffer);
    else
        runBiquad<V>(filter, buffer);
}

} // namespace

// Zeroes the biquad coefficients and every history value of both forms; isLadder, k, p and r keep
// their values.
void resetFilter(VoiceFilter& filter)
{
    const StereoPair zero = {0.0f, 0.0f};
    filter.a1 = filter.a2 = 0.0f;
    filter.b0 = filter.b1 = filter.b2 = 0.0f;
    filter.x1 = filter.x2 = filter.y1 = filter.y2 = zero;
    filter.ladderIn = filter.s1 = filter.s2 = filter.s3 = filter.s4 = zero;
}

void setupFilter(VoiceFilter& filter, FilterKind kind, float cutoff, float resonance, uint32_t sampleRate)
{
    const float c = clampFloat(cutoff, 0.0f, 1.0f);
    const float q = clampFloat(resonance, 0.0f, 0.95f);
    const float fs = static_cast<float>(sampleRate);
    // LowPass is the only kind that takes the ladder; every other kind goes to the biquad setup.
    if (kind == FilterKind::LowPass)
        setupLadder(filter, c, q, fs);
    else
        setupBiquad(filter, kind, c, q, fs);
}

void processFilter(VoiceFilter& filter, StereoBuffer buffer)
{
    run<FastLanes>(filter, buffer);
}

void processFilterScalar(VoiceFilter& filter, StereoBuffer buffer)
{
    run<ScalarLanes>(filter, buffer);
}
