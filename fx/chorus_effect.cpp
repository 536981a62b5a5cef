// Chorus: a modulated short delay without feedback, the same LFO on both channels.
#include "fx/chorus_effect.h"

#include "core/math_functions.h"
#include "core/numeric.h"
#include "instrument/parameters.h"
#include "platform/platform.h"

namespace {

struct ChorusChannel {
    float* ring;
    uint32_t write;
    float rate;
};

// Runs one channel from the shared starting phase and returns the phase it reached.
double runChannel(const ChorusEffect& chorus, ChorusChannel channel, float* samples, uint32_t frames, uint32_t& writeOut)
{
    const float depth = static_cast<float>(chorus.maximumDelay - chorus.minimumDelay);
    const float w = (3.1415927f / static_cast<float>(chorus.sampleRate)) * channel.rate;
    const int64_t ringLength = chorus.ringLength;
    // A depth beyond the ring would read outside it; the delay stops one frame short of a full ring.
    const int32_t longest = static_cast<int32_t>(ringLength - 1);
    double phase = chorus.lfoPhase;
    int64_t write = channel.write;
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
        channel.ring[write] = x * chorus.wetGain;
        samples[i] = channel.ring[read] + x;
        if (++write == ringLength)
            write = 0;
    }
    writeOut = static_cast<uint32_t>(write);
    return phase;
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
    if (ringLeft == nullptr || ringLength == 0)
        return;
    runChannel(*this, {ringLeft, writeLeft, lfoRateLeft}, buffer.left, frames, writeLeft);
    lfoPhase = runChannel(*this, {ringRight, writeRight, lfoRateRight}, buffer.right, frames, writeRight);
}
