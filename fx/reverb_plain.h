// The reverb's plain form: frame by frame, left and right side by side. The compact build runs it
// (it is a fraction of the size of the pass-by-pass form) and the tests hold that form to its bits.
#pragma once

#include <cstdint>

#include "core/stereo_buffer.h"
#include "fx/reverb_lines.h"
#include "core/stereo_lanes.h"

namespace plain_reverb {

// Every line moves on by one cell per frame, so between wraps a stretch of frames needs no test.
inline int32_t framesUntilAWrap(const ReverbLines& r, int32_t limit)
{
    auto nearer = [&limit](const auto& line) {
        const int32_t left = line.length - line.position;
        limit = left < limit ? left : limit;
    };
    for (uint32_t i = 0; i < kReverbCombs; ++i) {
        nearer(r.leftCombs[i]);
        nearer(r.rightCombs[i]);
    }
    for (uint32_t i = 0; i < kReverbAllpasses; ++i) {
        nearer(r.leftAllpasses[i]);
        nearer(r.rightAllpasses[i]);
    }
    return limit;
}

template <class T>
void advance(T& line, int32_t frames)
{
    line.position += frames;
    if (line.position == line.length)
        line.position = 0;
}

template <class V>
void runReverb(ReverbLines& r, StereoBuffer buffer, uint32_t frames)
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

template <class V>
void process(ReverbLines& r, StereoBuffer buffer, uint32_t frames)
{
    if (r.lines != nullptr)
        runReverb<V>(r, buffer, frames);
}

} // namespace plain_reverb
