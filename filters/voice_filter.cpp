// Voice filters: coefficient setup once per block, then both channels filtered together per frame.
#include "filters/voice_filter.h"

#include "core/compact_render.h"
#include "core/constants.h"
#include "core/math_functions.h"
#include "core/numeric.h"
#include "core/four_lanes.h"

namespace {

// binaryLog(2) / binaryLog(10) / 2: binaryLog is correctly rounded, so it gives 1 and the double
// nearest log2(10), which this literal also rounds to.
constexpr double kHalfLog10Of2 = 1.0 / 3.32192809488736234787 * 0.5;

// Maps cutoff c to 30 + 20000·c² Hz and takes f as twice that over the rate. For c = 0.5 at 44100
// Hz: 5030 Hz, f ≈ 0.2281, k ≈ 0.8212 − 0.0833 − 1 ≈ −0.262, p ≈ 0.369, and r is q scaled by e
// raised to (1 − p)·1.386249.
void setupLadder(VoiceFilter& filter, float c, float q, float fs)
{
    filter.isLadder = true;
    float f = 2.0f * (30.0f + 20000.0f * (c * c)) / fs;
    filter.k = 3.6f * f - 1.6f * (f * f) - 1.0f;
    filter.p = (filter.k + 1.0f) * 0.5f;
    filter.r = q * power(2.7182817f, (1.0f - filter.p) * 1.386249f);
}

// The constants are single-precision values; the wider steps use them widened, not re-read.
void setupBiquad(VoiceFilter& filter, FilterKind kind, float c, float q, float fs)
{
    filter.isLadder = false;
    // bw falls as resonance rises: q = 0 gives 1 and the 0.95 clamp gives 0.05, so bw never
    // reaches 0.
    float bw = 1.0f - q;
    double hertz = 30.0 + 10000.0 * (static_cast<double>(c) * static_cast<double>(c));
    // Angular frequency in radians per sample; for c = 0.5 at 44100 Hz, 2530 Hz gives w ≈ 0.3605.
    float w = static_cast<float>(hertz * static_cast<double>(6.2831855f) / static_cast<double>(fs));
    float cs = static_cast<float>(cosine(static_cast<double>(w)));
    float sn = static_cast<float>(sine(static_cast<double>(w)));

    float alpha;
    if (kind == FilterKind::BandPass) {
        // Constant skirt: the peak gain is 1 / sqrt(t), so a wider band is also a quieter one.
        double widened = (1.0 / static_cast<double>(bw) - 1.0) * static_cast<double>(2.0033145f) + 2.0;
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
    // Dividing everything by a0 lets runBiquad run with a leading coefficient of 1. a1 and a2 keep
    // the sign they are subtracted with there.
    float a0 = 1.0f + alpha;
    filter.b0 = filter.b0 / a0;
    filter.b1 = filter.b1 / a0;
    filter.b2 = filter.b2 / a0;
    filter.a1 = cs * -2.0f / a0;
    filter.a2 = (1.0f - alpha) / a0;
}

// One filter, its left and right side by side.
template <class V>
struct OneFilter {
    using Lanes = V;
    // The filter whose coefficients are read and whose histories are written back at the end of
    // the block.
    VoiceFilter& filter;
    StereoBuffer buffer;

    // Every lane gets the same coefficient; state puts one history pair in as left and right.
    V coefficient(float VoiceFilter::*field) const { return V::splat(filter.*field); }
    V state(StereoPair VoiceFilter::*field) const { return V::load(filter.*field); }
    void keep(StereoPair VoiceFilter::*field, V value) const { value.store(filter.*field); }
    V input(uint32_t i) const { return V::load(buffer.left + i, buffer.right + i); }
    void output(uint32_t i, V value) const { value.store(buffer.left + i, buffer.right + i); }
};

#if VELTRANE_SSE2
// Two filters of one kind with their own coefficients and blocks: the first one's left and right in
// lanes 0 and 1, the second one's in lanes 2 and 3. Each lane sees the one-filter operations.
struct TwoFilters {
    using Lanes = SseQuad;
    VoiceFilter& first;
    StereoBuffer firstBuffer;
    VoiceFilter& second;
    StereoBuffer secondBuffer;

    SseQuad coefficient(float VoiceFilter::*field) const
    {
        // Each coefficient appears twice, once for each channel of its own filter.
        return {_mm_setr_ps(first.*field, first.*field, second.*field, second.*field)};
    }
    SseQuad state(StereoPair VoiceFilter::*field) const
    {
        const StereoPair a = first.*field, b = second.*field;
        return {_mm_setr_ps(a.left, a.right, b.left, b.right)};
    }
    void keep(StereoPair VoiceFilter::*field, SseQuad value) const
    {
        // The register goes through an aligned array so each pair can return to its own filter.
        alignas(16) float lanes[4];
        _mm_store_ps(lanes, value.v);
        first.*field = StereoPair{lanes[0], lanes[1]};
        second.*field = StereoPair{lanes[2], lanes[3]};
    }
    SseQuad input(uint32_t i) const
    {
        // _mm_load_ss zeroes the upper lanes and unpacklo gives (left, right, 0, 0). movelh then
        // joins the two pairs into (first L, first R, second L, second R).
        const __m128 a = _mm_unpacklo_ps(_mm_load_ss(firstBuffer.left + i), _mm_load_ss(firstBuffer.right + i));
        const __m128 b = _mm_unpacklo_ps(_mm_load_ss(secondBuffer.left + i), _mm_load_ss(secondBuffer.right + i));
        return {_mm_movelh_ps(a, b)};
    }
    void output(uint32_t i, SseQuad value) const
    {
        _mm_store_ss(firstBuffer.left + i, value.v);
        // _mm_store_ss writes only lane 0, so each other lane is first broadcast there.
        _mm_store_ss(firstBuffer.right + i, _mm_shuffle_ps(value.v, value.v, _MM_SHUFFLE(1, 1, 1, 1)));
        _mm_store_ss(secondBuffer.left + i, _mm_shuffle_ps(value.v, value.v, _MM_SHUFFLE(2, 2, 2, 2)));
        _mm_store_ss(secondBuffer.right + i, _mm_shuffle_ps(value.v, value.v, _MM_SHUFFLE(3, 3, 3, 3)));
    }
};
#endif

// Direct form I: histories are held in locals for the block and stored once at the end. The shifts
// must run oldest first (x2 before x1, y2 before y1), or the older value is lost.
template <class F>
void runBiquad(const F& lanes)
{
    using V = typename F::Lanes;
    const V b0 = lanes.coefficient(&VoiceFilter::b0), b1 = lanes.coefficient(&VoiceFilter::b1);
    const V b2 = lanes.coefficient(&VoiceFilter::b2);
    const V a1 = lanes.coefficient(&VoiceFilter::a1), a2 = lanes.coefficient(&VoiceFilter::a2);
    V x1 = lanes.state(&VoiceFilter::x1), x2 = lanes.state(&VoiceFilter::x2);
    V y1 = lanes.state(&VoiceFilter::y1), y2 = lanes.state(&VoiceFilter::y2);
    for (uint32_t i = 0; i < kBlockFrames; ++i) {
        V x = lanes.input(i);
        V y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        lanes.output(i, y);
    }
    lanes.keep(&VoiceFilter::x1, x1);
    lanes.keep(&VoiceFilter::x2, x2);
    lanes.keep(&VoiceFilter::y1, y1);
    lanes.keep(&VoiceFilter::y2, y2);
}

// Four one-pole stages, each fed the average of its current and previous input (the first stage's
// previous input is in, the others' are the stage before's old output) minus k times its own last
// output. Feedback r·s4 uses the previous frame's last stage.
template <class F>
void runLadder(const F& lanes)
{
    using V = typename F::Lanes;
    const V k = lanes.coefficient(&VoiceFilter::k), p = lanes.coefficient(&VoiceFilter::p);
    const V r = lanes.coefficient(&VoiceFilter::r);
    const V sixth = V::splat(0.16666667f);
    V in = lanes.state(&VoiceFilter::ladderIn);
    V s1 = lanes.state(&VoiceFilter::s1), s2 = lanes.state(&VoiceFilter::s2);
    V s3 = lanes.state(&VoiceFilter::s3), s4 = lanes.state(&VoiceFilter::s4);
    for (uint32_t i = 0; i < kBlockFrames; ++i) {
        V x = lanes.input(i);
        V u = x - r * s4;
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
        lanes.output(i, y);
    }
    lanes.keep(&VoiceFilter::ladderIn, in);
    lanes.keep(&VoiceFilter::s1, s1);
    lanes.keep(&VoiceFilter::s2, s2);
    lanes.keep(&VoiceFilter::s3, s3);
    lanes.keep(&VoiceFilter::s4, s4);
}

template <class V>
void run(VoiceFilter& filter, StereoBuffer buffer)
{
    const OneFilter<V> lanes{filter, buffer};
    // isLadder is set only by the set-up functions, so the loop matches the last kind set up.
    if (filter.isLadder)
        runLadder(lanes);
    else
        runBiquad(lanes);
}

} // namespace

// Clearing known makes the next setupFilter compute coefficients whatever its arguments. Until
// then the zero biquad coefficients make the biquad path output silence.
void resetFilter(VoiceFilter& filter)
{
    const StereoPair zero = {0.0f, 0.0f};
    filter.a1 = filter.a2 = 0.0f;
    filter.b0 = filter.b1 = filter.b2 = 0.0f;
    filter.x1 = filter.x2 = filter.y1 = filter.y2 = zero;
    filter.ladderIn = filter.s1 = filter.s2 = filter.s3 = filter.s4 = zero;
    filter.setup = VoiceFilter::Setup{0, 0, 0, 0, false};
}

void setupFilter(VoiceFilter& filter, FilterKind kind, float cutoff, float resonance, uint32_t sampleRate)
{
    const float c = clampFloat(cutoff, 0.0f, 1.0f);
    const float q = clampFloat(resonance, 0.0f, 0.95f);
    // Most set-ups repeat the last one (a cutoff nothing modulates, the noise band): the powers,
    // sines and logarithms below are then not worth doing again.
    const VoiceFilter::Setup now{static_cast<int32_t>(kind), ieee::bitCast<uint32_t>(c), ieee::bitCast<uint32_t>(q),
                                 sampleRate, true};
    const VoiceFilter::Setup& last = filter.setup;
    if (last.known && last.kind == now.kind && last.cutoffBits == now.cutoffBits &&
        last.resonanceBits == now.resonanceBits && last.sampleRate == now.sampleRate)
        return;
    filter.setup = now;
    const float fs = static_cast<float>(sampleRate);
    // Only LowPass uses the ladder; HighPass and BandPass share the biquad set-up.
    if (kind == FilterKind::LowPass)
        setupLadder(filter, c, q, fs);
    else
        setupBiquad(filter, kind, c, q, fs);
}

void processFilter(VoiceFilter& filter, StereoBuffer buffer)
{
    // FastLanes runs both channels in one register per frame.
    run<FastLanes>(filter, buffer);
}

void processFilterPlain(VoiceFilter& filter, StereoBuffer buffer)
{
    // ScalarLanes runs the same per-frame arithmetic without wide registers.
    run<ScalarLanes>(filter, buffer);
}

void processFilterPair(VoiceFilter& first, StereoBuffer firstBuffer, VoiceFilter& second, StereoBuffer secondBuffer)
{
    // With kCompactRender the two-filter lanes are never used, and each filter runs alone.
    if constexpr (kCompactRender) {
        processFilter(first, firstBuffer);
        processFilter(second, secondBuffer);
        return;
    }
#if VELTRANE_SSE2
    // The recursions leave the processor waiting on each step; a second filter in the idle lanes
    // comes almost for free.
    if (first.isLadder == second.isLadder) {
        const TwoFilters lanes{first, firstBuffer, second, secondBuffer};
        if (first.isLadder)
            runLadder(lanes);
        else
            runBiquad(lanes);
        return;
    }
#endif
    // Used for mixed kinds, and always when SSE2 is not built in.
    processFilter(first, firstBuffer);
    processFilter(second, secondBuffer);
}
