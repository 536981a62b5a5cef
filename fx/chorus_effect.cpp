// Chorus: a modulated short delay without feedback, the same LFO on both channels.
#include "fx/chorus_effect.h"

#include "core/compact_render.h"
#include "core/constants.h"
#include "core/math_functions.h"
#include "core/numeric.h"
#include "core/simd.h"
#include "params/parameters.h"
#include "platform/platform.h"

namespace {

// The sweep of one channel: the delay in frames for each frame of a block.
struct Sweep {
    double startPhase; // the stored LFO phase, a whole frame count
    double w;          // radians per frame, a float widened
    float depth;
    double minimumDelay;
    double sampleRate;
    int32_t longest;

    Sweep(const ChorusEffect& chorus, float rate, double phase)
        : startPhase(phase),
          w((3.1415927f / static_cast<float>(chorus.sampleRate)) * rate),
          depth(static_cast<float>(chorus.maximumDelay - chorus.minimumDelay)),
          minimumDelay(chorus.minimumDelay),
          sampleRate(chorus.sampleRate),
          // A depth beyond the ring would read outside it; the delay stops one frame short of a full ring.
          longest(static_cast<int32_t>(chorus.ringLength - 1))
    {
    }

    // Frame i of the block sees the phase advanced i + 1 times by 1; a whole count below 2^53
    // reaches the same double by one addition.
    float angle(uint32_t i) const { return static_cast<float>((startPhase + static_cast<double>(i + 1)) * w); }

    int32_t delayAt(float angle) const
    {
        const float wave = static_cast<float>(sine(static_cast<double>(angle)));
        const float swept = (wave + 1.0f) * 0.5f * depth;
        const double millis = static_cast<double>(swept) + minimumDelay;
        const int32_t delay = roundToEven(static_cast<float>(millis * sampleRate * 0.001));
        return delay > longest || delay < 0 ? longest : delay;
    }
};

// Sine has no turning point between the two angles: both lie strictly inside one stretch
// [k pi - pi/2, k pi + pi/2]. The margin covers the rounding of a / pi for |a| < 2^24.
bool noTurnBetween(float a, float b)
{
    constexpr double kInvPi = 0.318309886183790671538;
    const float lo = a < b ? a : b;
    const float hi = a < b ? b : a;
    if (!(lo > -0x1p24f && hi < 0x1p24f))
        return false;
    return floorOf(static_cast<double>(lo) * kInvPi - 0.5 - 0x1p-20) ==
           floorOf(static_cast<double>(hi) * kInvPi - 0.5 + 0x1p-20);
}

// Fills delays[lo + 1 .. hi - 1], delays[lo] and delays[hi] being known. Between two turning
// points of the sine every step from the angle to the delay (the phase product, the correctly
// rounded sine, the float scaling and the rounding to whole frames) is monotonic, so equal delays
// at both ends of such a stretch hold for every frame between them. The LFO moves so slowly that
// a block has only a few distinct delays: most stretches are filled without a sine.
void fillSweep(const Sweep& sweep, int32_t* delays, uint32_t lo, uint32_t hi)
{
    constexpr uint32_t kDirectSpan = 8;
    if (hi - lo < 2)
        return;
    if (delays[lo] == delays[hi] && noTurnBetween(sweep.angle(lo), sweep.angle(hi))) {
        for (uint32_t i = lo + 1; i < hi; ++i)
            delays[i] = delays[lo];
        return;
    }
    if (hi - lo <= kDirectSpan) {
        for (uint32_t i = lo + 1; i < hi; ++i)
            delays[i] = sweep.delayAt(sweep.angle(i));
        return;
    }
    const uint32_t mid = lo + (hi - lo) / 2;
    delays[mid] = sweep.delayAt(sweep.angle(mid));
    fillSweep(sweep, delays, lo, mid);
    fillSweep(sweep, delays, mid, hi);
}

void sweepDelays(const Sweep& sweep, int32_t* delays, uint32_t frames)
{
    delays[0] = sweep.delayAt(sweep.angle(0));
    if (frames > 1) {
        delays[frames - 1] = sweep.delayAt(sweep.angle(frames - 1));
        fillSweep(sweep, delays, 0, frames - 1);
    }
}

// One channel frame by frame, a sine each; returns the phase it ends on.
double runChannelPlain(const ChorusEffect& chorus, float* ring, uint32_t& writePosition, float rate, float* samples,
                       uint32_t frames)
{
    const float depth = static_cast<float>(chorus.maximumDelay - chorus.minimumDelay);
    const float w = (3.1415927f / static_cast<float>(chorus.sampleRate)) * rate;
    const int64_t ringLength = chorus.ringLength;
    const int32_t longest = static_cast<int32_t>(ringLength - 1);
    double phase = chorus.lfoPhase;
    int64_t write = writePosition;
    for (uint32_t i = 0; i < frames; ++i) {
        phase += 1.0;
        float angle = static_cast<float>(phase * static_cast<double>(w));
        float wave = static_cast<float>(sine(static_cast<double>(angle)));
        float swept = (wave + 1.0f) * 0.5f * depth;
        double millis = static_cast<double>(swept) + static_cast<double>(chorus.minimumDelay);
        int32_t delay = roundToEven(static_cast<float>(millis * static_cast<double>(chorus.sampleRate) * 0.001));
        if (delay > longest || delay < 0)
            delay = longest;
        int64_t read = write - delay;
        if (read < 0)
            read += ringLength;
        const float x = samples[i];
        ring[write] = x * chorus.wetGain;
        samples[i] = ring[read] + x;
        if (++write == ringLength)
            write = 0;
    }
    writePosition = static_cast<uint32_t>(write);
    return phase;
}

void runRing(const ChorusEffect& chorus, float* ring, uint32_t& writePosition, const int32_t* delays, float* samples,
             uint32_t frames)
{
    const int64_t ringLength = chorus.ringLength;
    int64_t write = writePosition;
    uint32_t i = 0;
#if VELTRANE_SSE2
    // Four frames at a time while they share one delay, the cells they read lie at least four away
    // from those they write (a delay of a full ring reads just ahead of the write) and neither
    // position wraps within them.
    const __m128 wet = _mm_set1_ps(chorus.wetGain);
    for (; i + 4 <= frames;) {
        const int32_t delay = delays[i];
        int64_t read = write - delay;
        if (read < 0)
            read += ringLength;
        const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i*>(delays + i));
        const bool shared = _mm_movemask_epi8(_mm_cmpeq_epi32(four, _mm_set1_epi32(delay))) == 0xFFFF;
        const int64_t gap = read - write;
        if (!shared || (gap > -4 && gap < 4) || write + 4 > ringLength || read + 4 > ringLength) {
            // One frame as below, then try again.
            const float x = samples[i];
            ring[write] = x * chorus.wetGain;
            samples[i] = ring[read] + x;
            if (++write == ringLength)
                write = 0;
            ++i;
            continue;
        }
        const __m128 x = _mm_loadu_ps(samples + i);
        _mm_storeu_ps(ring + write, _mm_mul_ps(x, wet));
        _mm_storeu_ps(samples + i, _mm_add_ps(_mm_loadu_ps(ring + read), x));
        write += 4;
        if (write == ringLength)
            write = 0;
        i += 4;
    }
#endif
    for (; i < frames; ++i) {
        int64_t read = write - delays[i];
        if (read < 0)
            read += ringLength;
        const float x = samples[i];
        ring[write] = x * chorus.wetGain;
        samples[i] = ring[read] + x;
        if (++write == ringLength)
            write = 0;
    }
    writePosition = static_cast<uint32_t>(write);
}

} // namespace

ChorusEffect::~ChorusEffect()
{
    heapFree(ringLeft);
    heapFree(ringRight);
}

void ChorusEffect::prepare(const float* params, uint32_t rate)
{
    wetGain = params[Param::ChorusWet];
    lfoRateLeft = params[Param::ChorusRate];
    lfoRateRight = params[Param::ChorusRate];
    minimumDelay = 1;
    float p = params[Param::ChorusDepth];
    int32_t extra = roundToEven(static_cast<float>(50.0 * static_cast<double>(p) * static_cast<double>(p)));
    maximumDelay = 1 + static_cast<uint32_t>(extra < 0 ? 0 : extra);

    sampleRate = rate;
    const uint32_t needed = rate / 10;
    if (needed == ringLength)
        return;
    if (writeLeft >= needed)
        writeLeft = 0;
    if (writeRight >= needed)
        writeRight = 0;
    if (needed < ringLength || allocationFailed)
        return;
    const uint32_t bytes = needed * static_cast<uint32_t>(sizeof(float));
    auto* left = static_cast<float*>(heapAlloc(bytes));
    auto* right = static_cast<float*>(heapAlloc(bytes));
    if (left == nullptr || right == nullptr) {
        // Keep what there was (or nothing, and pass the signal through) and do not ask again.
        heapFree(left);
        heapFree(right);
        allocationFailed = true;
        return;
    }
    zeroFill(left, bytes);
    zeroFill(right, bytes);
    heapFree(ringLeft);
    heapFree(ringRight);
    ringLeft = left;
    ringRight = right;
    ringLength = needed;
}

void ChorusEffect::process(StereoBuffer buffer, uint32_t frames)
{
    if constexpr (kCompactRender)
        return processPlain(buffer, frames);
    if (ringLeft == nullptr || ringLength == 0)
        return;
    int32_t delaysLeft[kBlockFrames];
    int32_t delaysRight[kBlockFrames];
    for (uint32_t done = 0; done < frames;) {
        const uint32_t n = frames - done < kBlockFrames ? frames - done : kBlockFrames;
        sweepDelays(Sweep(*this, lfoRateLeft, lfoPhase), delaysLeft, n);
        // Both channels run the same LFO from the same phase, so they share one sweep.
        const bool shared = lfoRateRight == lfoRateLeft;
        if (!shared)
            sweepDelays(Sweep(*this, lfoRateRight, lfoPhase), delaysRight, n);
        runRing(*this, ringLeft, writeLeft, delaysLeft, buffer.left + done, n);
        runRing(*this, ringRight, writeRight, shared ? delaysLeft : delaysRight, buffer.right + done, n);
        lfoPhase += static_cast<double>(n);
        done += n;
    }
}

void ChorusEffect::processPlain(StereoBuffer buffer, uint32_t frames)
{
    if (ringLeft == nullptr || ringLength == 0)
        return;
    runChannelPlain(*this, ringLeft, writeLeft, lfoRateLeft, buffer.left, frames);
    lfoPhase = runChannelPlain(*this, ringRight, writeRight, lfoRateRight, buffer.right, frames);
}
