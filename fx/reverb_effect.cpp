// Comb and allpass reverberator with left and right side by side in one SIMD register.
#include "fx/reverb_effect.h"

#include <algorithm>

#include "fx/stereo_lanes.h"
#include "instrument/parameters.h"
#include "platform/platform.h"

namespace {

int32_t totalLineFrames()
{
    int32_t total = 0;
    for (int32_t length : kReverbCombLengths)
        total += 2 * length + kReverbStereoSpread;
    for (int32_t length : kReverbAllpassLengths)
        total += 2 * length + kReverbStereoSpread;
    return total;
}

template <class T>
int32_t framesToWrap(const T& filter)
{
    return filter.length - filter.position;
}

// Every line moves on by one cell per frame, so between wraps a stretch of frames needs no test.
int32_t framesUntilAWrap(const ReverbEffect& r, int32_t limit)
{
    for (uint32_t i = 0; i < kReverbCombs; ++i)
        limit = std::min({limit, framesToWrap(r.leftCombs[i]), framesToWrap(r.rightCombs[i])});
    for (uint32_t i = 0; i < kReverbAllpasses; ++i)
        limit = std::min({limit, framesToWrap(r.leftAllpasses[i]), framesToWrap(r.rightAllpasses[i])});
    return limit;
}

template <class T>
void advance(T& filter, int32_t frames)
{
    filter.position += frames;
    if (filter.position == filter.length)
        filter.position = 0;
}

template <class V>
void runReverb(ReverbEffect& r, StereoBuffer buffer, uint32_t frames)
{
    const V damp1 = V::splat(r.damp1), damp2 = V::splat(r.damp2), feedback = V::splat(r.combFeedback);
    const V allpassFeedback = V::splat(r.allpassFeedback);
    const V wet1 = V::splat(r.wet1), wet2 = V::splat(r.wet2), dry = V::splat(r.dryGain);
    V stores[kReverbCombs];
    for (uint32_t i = 0; i < kReverbCombs; ++i)
        stores[i] = V::load(&r.leftCombs[i].store, &r.rightCombs[i].store);

    uint32_t frame = 0;
    while (frame < frames) {
        int32_t stretch = framesUntilAWrap(r, static_cast<int32_t>(frames - frame));
        for (int32_t j = 0; j < stretch; ++j, ++frame) {
            float* inL = buffer.left + frame;
            float* inR = buffer.right + frame;
            const V feed = V::splat((*inL + *inR) * r.inputGain);
            V acc = V::splat(0.0f);
            // Comb outputs are summed in index order; the sum is not reassociated.
            for (uint32_t i = 0; i < kReverbCombs; ++i) {
                float* cellL = r.leftCombs[i].buffer + r.leftCombs[i].position + j;
                float* cellR = r.rightCombs[i].buffer + r.rightCombs[i].position + j;
                V out = V::load(cellL, cellR);
                stores[i] = out * damp2 + stores[i] * damp1;
                (stores[i] * feedback + feed).store(cellL, cellR);
                acc = acc + out;
            }
            for (uint32_t i = 0; i < kReverbAllpasses; ++i) {
                float* cellL = r.leftAllpasses[i].buffer + r.leftAllpasses[i].position + j;
                float* cellR = r.rightAllpasses[i].buffer + r.rightAllpasses[i].position + j;
                V out = V::load(cellL, cellR);
                (out * allpassFeedback + acc).store(cellL, cellR);
                acc = out - acc;
            }
            // Each side hears its own tail at wet1 and the other side's at wet2.
            V y = acc * wet1 + acc.swapped() * wet2 + V::load(inL, inR) * dry;
            y.store(inL, inR);
        }
        for (uint32_t i = 0; i < kReverbCombs; ++i) {
            advance(r.leftCombs[i], stretch);
            advance(r.rightCombs[i], stretch);
        }
        for (uint32_t i = 0; i < kReverbAllpasses; ++i) {
            advance(r.leftAllpasses[i], stretch);
            advance(r.rightAllpasses[i], stretch);
        }
    }
    for (uint32_t i = 0; i < kReverbCombs; ++i)
        stores[i].store(&r.leftCombs[i].store, &r.rightCombs[i].store);
}

} // namespace

ReverbEffect::ReverbEffect()
{
    const int32_t total = totalLineFrames();
    lines = static_cast<float*>(heapAlloc(static_cast<uint32_t>(total) * sizeof(float)));
    float* next = lines;
    if (lines != nullptr)
        zeroFill(lines, static_cast<uint32_t>(total) * sizeof(float));
    auto carve = [&next](int32_t length) {
        float* line = next;
        if (next != nullptr)
            next += length;
        return line;
    };
    for (uint32_t i = 0; i < kReverbCombs; ++i) {
        const int32_t length = kReverbCombLengths[i];
        leftCombs[i] = {0.0f, carve(length), length, 0};
        rightCombs[i] = {0.0f, carve(length + kReverbStereoSpread), length + kReverbStereoSpread, 0};
    }
    for (uint32_t i = 0; i < kReverbAllpasses; ++i) {
        const int32_t length = kReverbAllpassLengths[i];
        leftAllpasses[i] = {carve(length), length, 0};
        rightAllpasses[i] = {carve(length + kReverbStereoSpread), length + kReverbStereoSpread, 0};
    }
}

ReverbEffect::~ReverbEffect()
{
    heapFree(lines);
}

void ReverbEffect::prepare(const float* params, uint32_t)
{
    roomSize = params[Param::ReverbRoomSize] * 0.28f + 0.7f;
    damping = params[Param::ReverbDamping] * 0.4f;
    wetLevel = params[Param::ReverbMix] * 3.0f;
    dryLevel = (1.0f - params[Param::ReverbMix]) * 2.0f;
    width = params[Param::ReverbWidth];

    combFeedback = roomSize;
    inputGain = 0.015f;
    damp1 = damping;
    damp2 = 1.0f - damping;
    wet1 = (width + 1.0f) * 0.5f * wetLevel;
    wet2 = (1.0f - width) * 0.5f * wetLevel;
    dryGain = dryLevel;
}

void ReverbEffect::process(StereoBuffer buffer, uint32_t frames)
{
    if (lines != nullptr)
        runReverb<FastLanes>(*this, buffer, frames);
}

void ReverbEffect::processScalar(StereoBuffer buffer, uint32_t frames)
{
    if (lines != nullptr)
        runReverb<ScalarLanes>(*this, buffer, frames);
}
