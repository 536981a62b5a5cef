// The chorus as first written, one sine per frame and channel: the plain form its sweep must match.
#pragma once

#include <cstdint>

#include "core/math_functions.h"
#include "core/numeric.h"
#include "core/stereo_buffer.h"
#include "fx/chorus_effect.h"

namespace plain_chorus {

struct Channel {
    float* ring;
    uint32_t write;
    float rate;
};

// Runs one channel over the block starting from the shared lfoPhase. It writes the channel's new
// write index to writeOut and returns the phase it ended at.
inline double runChannel(const ChorusEffect& chorus, Channel channel, float* samples, uint32_t frames,
                         uint32_t& writeOut)
{
    const float depth = static_cast<float>(chorus.maximumDelay - chorus.minimumDelay);
    const float w = (3.1415927f / static_cast<float>(chorus.sampleRate)) * channel.rate;
    const int64_t ringLength = chorus.ringLength;
    const int32_t longest = static_cast<int32_t>(ringLength - 1);
    double phase = chorus.lfoPhase;
    int64_t write = channel.write;
    for (uint32_t i = 0; i < frames; ++i) {
        // The phase advances before use, so frame i uses lfoPhase + i + 1.
        phase += 1.0;
        float angle = static_cast<float>(phase * static_cast<double>(w));
        float wave = static_cast<float>(sine(static_cast<double>(angle)));
        float swept = (wave + 1.0f) * 0.5f * depth;
        double millis = static_cast<double>(swept) + static_cast<double>(chorus.minimumDelay);
        // Delay in frames is milliseconds times frames per second times 0.001, rounded to even.
        int32_t delay = roundToEven(static_cast<float>(millis * static_cast<double>(chorus.sampleRate) * 0.001));
        // A delay outside 0..ringLength - 1 falls back to the longest one.
        if (delay > longest || delay < 0)
            delay = longest;
        int64_t read = write - delay;
        // One wrap is enough, because delay is at most ringLength - 1.
        if (read < 0)
            read += ringLength;
        const float x = samples[i];
        // The ring is written before it is read, so a delay of 0 reads the sample just written and
        // gives x * wetGain + x.
        channel.ring[write] = x * chorus.wetGain;
        samples[i] = channel.ring[read] + x;
        if (++write == ringLength)
            write = 0;
    }
    writeOut = static_cast<uint32_t>(write);
    return phase;
}

inline void process(ChorusEffect& chorus, StereoBuffer buffer, uint32_t frames)
{
    // Without a ring, the buffer passes through unchanged.
    if (chorus.ringLeft == nullptr || chorus.ringLength == 0)
        return;
    runChannel(chorus, {chorus.ringLeft, chorus.writeLeft, chorus.lfoRateLeft}, buffer.left, frames, chorus.writeLeft);
    // Both channels advance the phase by the same frame count from the same start, so keeping the
    // right channel's returned phase loses nothing.
    chorus.lfoPhase = runChannel(chorus, {chorus.ringRight, chorus.writeRight, chorus.lfoRateRight}, buffer.right,
                                 frames, chorus.writeRight);
}

} // namespace plain_chorus
