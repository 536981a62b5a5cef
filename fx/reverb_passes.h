// The reverb's lines run pass by pass over a block, generic over the lanes type: included by
// reverb_effect.cpp (plain floats and SSE) and by reverb_avx2.cpp (eight lanes, its own flags).
#pragma once

#include <cstdint>

#include "core/constants.h"
#include "core/stereo_buffer.h"
#include "fx/reverb_lines.h"

// Each including file gets its own copies, compiled with its own flags; nothing here may call an
// inline function of another header, whose one shared copy could be taken from the AVX2 file.
namespace {
namespace reverb_passes {

// The cells of a line from its position on, up to the frames wanted or the end of the line,
// whichever comes first.
template <class T>
uint32_t framesBeforeWrap(const T& line, uint32_t wanted)
{
    const uint32_t left = static_cast<uint32_t>(line.length - line.position);
    return left < wanted ? left : wanted;
}

template <class T>
void advance(T& line, uint32_t frames)
{
    line.position += static_cast<int32_t>(frames);
    if (line.position == line.length)
        line.position = 0;
}

// The lines only meet in the sums: each comb hears the mono feed, the allpasses hear the comb sum,
// the output hears the allpasses. So each pass below runs its lines over the whole chunk before the
// next pass starts, and every value still sees the operations of the per-frame form in the same
// order. The sixteen combs run as many frames at a time as Q has lanes: their outputs are read
// along time (consecutive cells of a line at once), turned into as many combs side by side for
// the damping step that must go frame by frame, and turned back to be written. Both sides run in
// one loop, so that several damping chains are under way at once. With Track, returns whether
// every value written was +0; else true.
template <class Q, bool Track>
bool runCombs(ReverbLines& r, const float* feed, float* accLeft, float* accRight, uint32_t frames)
{
    constexpr uint32_t kLanes = Q::kLanes;
    constexpr uint32_t kLines = 2 * kReverbCombs;
    constexpr uint32_t kGroups = kLines / kLanes;
    constexpr uint32_t kGroupsPerSide = kReverbCombs / kLanes;
    const Q d1 = Q::splat(r.damp1), d2 = Q::splat(r.damp2), fb = Q::splat(r.combFeedback);
    CombFilter* line[kLines];
    for (uint32_t i = 0; i < kReverbCombs; ++i) {
        line[i] = &r.leftCombs[i];
        line[kReverbCombs + i] = &r.rightCombs[i];
    }
    float* acc[2] = {accLeft, accRight};
    alignas(32) float lanes[kLanes];
    Q state[kGroups];
    for (uint32_t g = 0; g < kGroups; ++g) {
        for (uint32_t k = 0; k < kLanes; ++k)
            lanes[k] = line[kLanes * g + k]->store;
        state[g] = Q::load(lanes);
    }
    Q written = Q::splat(0.0f);
    uint32_t writtenBits = 0;
    alignas(32) Q turned[2][kLines];
    alignas(32) Q damped[2][kLines];
    uint32_t j = 0;
    while (j < frames) {
        uint32_t run = frames - j;
        float* cell[kLines];
        for (uint32_t i = 0; i < kLines; ++i) {
            run = framesBeforeWrap(*line[i], run);
            cell[i] = line[i]->buffer + line[i]->position;
        }
        // The damping chains go frame after frame and wait on every step, so the loop is a
        // pipeline: while the chains take step s, the cells of step s + 1 are read, summed and
        // turned, and the results of step s - 1 are turned back and written. The steps pass
        // through two small rings, each step's values in the slots of its parity.
        const uint32_t steps = run / kLanes;
        auto front = [&](uint32_t step) {
            const uint32_t k = step * kLanes;
            Q* ring = turned[step & 1];
            Q sum = Q::splat(0.0f);
            for (uint32_t g = 0; g < kGroups; ++g) {
                float* const* group = cell + kLanes * g;
                Q* t = ring + kLanes * g;
                for (uint32_t l = 0; l < kLanes; ++l)
                    t[l] = Q::load(group[l] + k);
                // Comb outputs are summed in index order, from zero, as frame by frame.
                if (g % kGroupsPerSide == 0)
                    sum = Q::splat(0.0f);
                for (uint32_t l = 0; l < kLanes; ++l)
                    sum = sum + t[l];
                if (g % kGroupsPerSide == kGroupsPerSide - 1)
                    sum.store(acc[g / kGroupsPerSide] + j + k);
                for (uint32_t l = 0; l < kLanes; ++l)
                    t[l] = t[l] * d2;
                // Now t[f] is frame f with the group's combs side by side.
                Q::transpose(t);
            }
        };
        auto chain = [&](uint32_t step) {
            const Q* in = turned[step & 1];
            Q* out = damped[step & 1];
            for (uint32_t l = 0; l < kLanes; ++l) {
                for (uint32_t g = 0; g < kGroups; ++g) {
                    state[g] = in[kLanes * g + l] + state[g] * d1;
                    out[kLanes * g + l] = state[g];
                }
            }
        };
        auto back = [&](uint32_t step) {
            const uint32_t k = step * kLanes;
            const Q f = Q::load(feed + j + k);
            Q* ring = damped[step & 1];
            for (uint32_t g = 0; g < kGroups; ++g) {
                float* const* group = cell + kLanes * g;
                Q* t = ring + kLanes * g;
                Q::transpose(t);
                for (uint32_t l = 0; l < kLanes; ++l) {
                    const Q w = t[l] * fb + f;
                    w.store(group[l] + k);
                    if (Track)
                        written = written | w;
                }
            }
        };
        if (steps > 0)
            front(0);
        for (uint32_t step = 0; step < steps; ++step) {
            if (step + 1 < steps)
                front(step + 1);
            chain(step);
            if (step > 0)
                back(step - 1);
        }
        if (steps > 0)
            back(steps - 1);
        uint32_t k = steps * kLanes;
        // The last frames before a line wraps, one at a time.
        for (; k < run; ++k) {
            for (uint32_t side = 0; side < 2; ++side) {
                float sum = 0.0f;
                for (uint32_t i = 0; i < kReverbCombs; ++i)
                    sum = sum + cell[kReverbCombs * side + i][k];
                acc[side][j + k] = sum;
            }
            const Q f = Q::splat(feed[j + k]);
            for (uint32_t g = 0; g < kGroups; ++g) {
                for (uint32_t l = 0; l < kLanes; ++l)
                    lanes[l] = cell[kLanes * g + l][k];
                state[g] = Q::load(lanes) * d2 + state[g] * d1;
                const Q w = state[g] * fb + f;
                w.store(lanes);
                if (Track)
                    writtenBits |= w.anyBits() ? 1u : 0u;
                for (uint32_t l = 0; l < kLanes; ++l)
                    cell[kLanes * g + l][k] = lanes[l];
            }
        }
        for (uint32_t i = 0; i < kLines; ++i)
            advance(*line[i], run);
        j += run;
    }
    for (uint32_t g = 0; g < kGroups; ++g) {
        state[g].store(lanes);
        for (uint32_t k = 0; k < kLanes; ++k)
            line[kLanes * g + k]->store = lanes[k];
    }
    return !Track || (writtenBits == 0 && !written.anyBits());
}

// The four allpasses of each side in series on the comb sums, then the output mix, as many frames
// at a time as Q has lanes.
template <class Q, bool Track>
bool runAllpassesAndMix(ReverbLines& r, const float* accLeft, const float* accRight, StereoBuffer buffer,
                        uint32_t frames)
{
    constexpr uint32_t kLanes = Q::kLanes;
    constexpr uint32_t kLines = 2 * kReverbAllpasses;
    AllpassFilter* line[kLines];
    for (uint32_t i = 0; i < kReverbAllpasses; ++i) {
        line[i] = &r.leftAllpasses[i];
        line[kReverbAllpasses + i] = &r.rightAllpasses[i];
    }
    const float g = r.allpassFeedback, wet1 = r.wet1, wet2 = r.wet2, dry = r.dryGain;
    const Q gs = Q::splat(g), wet1s = Q::splat(wet1), wet2s = Q::splat(wet2), drys = Q::splat(dry);
    Q written = Q::splat(0.0f);
    uint32_t writtenBits = 0;
    uint32_t j = 0;
    while (j < frames) {
        uint32_t run = frames - j;
        float* cell[kLines];
        for (uint32_t i = 0; i < kLines; ++i) {
            run = framesBeforeWrap(*line[i], run);
            cell[i] = line[i]->buffer + line[i]->position;
        }
        float* inL = buffer.left + j;
        float* inR = buffer.right + j;
        uint32_t k = 0;
        for (; k + kLanes <= run; k += kLanes) {
            Q left = Q::load(accLeft + j + k), right = Q::load(accRight + j + k);
            for (uint32_t i = 0; i < kReverbAllpasses; ++i) {
                const Q out = Q::load(cell[i] + k);
                const Q w = out * gs + left;
                w.store(cell[i] + k);
                if (Track)
                    written = written | w;
                left = out - left;
            }
            for (uint32_t i = 0; i < kReverbAllpasses; ++i) {
                const Q out = Q::load(cell[kReverbAllpasses + i] + k);
                const Q w = out * gs + right;
                w.store(cell[kReverbAllpasses + i] + k);
                if (Track)
                    written = written | w;
                right = out - right;
            }
            // Each side hears its own tail at wet1 and the other side's at wet2.
            (left * wet1s + right * wet2s + Q::load(inL + k) * drys).store(inL + k);
            (right * wet1s + left * wet2s + Q::load(inR + k) * drys).store(inR + k);
        }
        for (; k < run; ++k) {
            float left = accLeft[j + k], right = accRight[j + k];
            for (uint32_t i = 0; i < kReverbAllpasses; ++i) {
                const float out = cell[i][k];
                cell[i][k] = out * g + left;
                if (Track)
                    writtenBits |= __builtin_bit_cast(uint32_t, cell[i][k]);
                left = out - left;
            }
            for (uint32_t i = 0; i < kReverbAllpasses; ++i) {
                const float out = cell[kReverbAllpasses + i][k];
                cell[kReverbAllpasses + i][k] = out * g + right;
                if (Track)
                    writtenBits |= __builtin_bit_cast(uint32_t, cell[kReverbAllpasses + i][k]);
                right = out - right;
            }
            inL[k] = left * wet1 + right * wet2 + inL[k] * dry;
            inR[k] = right * wet1 + left * wet2 + inR[k] * dry;
        }
        for (uint32_t i = 0; i < kLines; ++i)
            advance(*line[i], run);
        j += run;
    }
    return !Track || (writtenBits == 0 && !written.anyBits());
}

template <class Q, bool Track>
bool runPasses(ReverbLines& r, StereoBuffer buffer, uint32_t frames)
{
    constexpr uint32_t kLanes = Q::kLanes;
    alignas(32) float feed[kBlockFrames];
    alignas(32) float accLeft[kBlockFrames];
    alignas(32) float accRight[kBlockFrames];
    const Q gain = Q::splat(r.inputGain);
    bool quiet = true;
    for (uint32_t done = 0; done < frames;) {
        const uint32_t n = frames - done < kBlockFrames ? frames - done : kBlockFrames;
        const StereoBuffer chunk = {buffer.left + done, buffer.right + done};
        uint32_t k = 0;
        for (; k + kLanes <= n; k += kLanes)
            ((Q::load(chunk.left + k) + Q::load(chunk.right + k)) * gain).store(feed + k);
        for (; k < n; ++k)
            feed[k] = (chunk.left[k] + chunk.right[k]) * r.inputGain;
        quiet = runCombs<Q, Track>(r, feed, accLeft, accRight, n) && quiet;
        quiet = runAllpassesAndMix<Q, Track>(r, accLeft, accRight, chunk, n) && quiet;
        done += n;
    }
    return quiet;
}

// Runs the lines over the frames; with track, returns whether every value written into them was +0.
template <class Q>
bool runReverb(ReverbLines& r, StereoBuffer buffer, uint32_t frames, bool track)
{
    return track ? runPasses<Q, true>(r, buffer, frames) : runPasses<Q, false>(r, buffer, frames);
}

} // namespace reverb_passes
} // namespace
