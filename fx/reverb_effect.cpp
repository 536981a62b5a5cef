// Comb and allpass reverberator, each pass of lines run four frames at a time.
#include "fx/reverb_effect.h"

#include "core/constants.h"
#include "fx/four_lanes.h"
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
// order. The sixteen combs run four frames at a time: their outputs are read along time (four
// cells of a line at once), turned into four combs side by side for the damping step that must go
// frame by frame, and turned back to be written. Both sides run in one loop, so that four damping
// chains are under way at once.
template <class Q>
void runCombs(ReverbEffect& r, const float* feed, float* accLeft, float* accRight, uint32_t frames)
{
    constexpr uint32_t kLines = 2 * kReverbCombs;
    const Q d1 = Q::splat(r.damp1), d2 = Q::splat(r.damp2), fb = Q::splat(r.combFeedback);
    CombFilter* line[kLines];
    for (uint32_t i = 0; i < kReverbCombs; ++i) {
        line[i] = &r.leftCombs[i];
        line[kReverbCombs + i] = &r.rightCombs[i];
    }
    float* acc[2] = {accLeft, accRight};
    alignas(16) float lanes[4];
    Q state[kLines / 4];
    for (uint32_t g = 0; g < kLines / 4; ++g) {
        for (uint32_t k = 0; k < 4; ++k)
            lanes[k] = line[4 * g + k]->store;
        state[g] = Q::load(lanes);
    }
    uint32_t j = 0;
    while (j < frames) {
        uint32_t run = frames - j;
        float* cell[kLines];
        for (uint32_t i = 0; i < kLines; ++i) {
            run = framesBeforeWrap(*line[i], run);
            cell[i] = line[i]->buffer + line[i]->position;
        }
        uint32_t k = 0;
        for (; k + 4 <= run; k += 4) {
            const Q f = Q::load(feed + j + k);
            Q sum = Q::splat(0.0f);
            for (uint32_t g = 0; g < kLines / 4; ++g) {
                float* const* four = cell + 4 * g;
                Q t0 = Q::load(four[0] + k), t1 = Q::load(four[1] + k);
                Q t2 = Q::load(four[2] + k), t3 = Q::load(four[3] + k);
                // Comb outputs are summed in index order, from zero, as frame by frame.
                if (g == 2)
                    sum = Q::splat(0.0f);
                sum = sum + t0 + t1 + t2 + t3;
                if (g % 2 == 1)
                    sum.store(acc[g / 2] + j + k);
                t0 = t0 * d2;
                t1 = t1 * d2;
                t2 = t2 * d2;
                t3 = t3 * d2;
                // Now t0 to t3 are the four frames, each with the four combs side by side.
                transpose(t0, t1, t2, t3);
                Q s = state[g];
                s = t0 + s * d1;
                t0 = s;
                s = t1 + s * d1;
                t1 = s;
                s = t2 + s * d1;
                t2 = s;
                s = t3 + s * d1;
                t3 = s;
                state[g] = s;
                transpose(t0, t1, t2, t3);
                (t0 * fb + f).store(four[0] + k);
                (t1 * fb + f).store(four[1] + k);
                (t2 * fb + f).store(four[2] + k);
                (t3 * fb + f).store(four[3] + k);
            }
        }
        // The last frames before a line wraps, one at a time.
        for (; k < run; ++k) {
            for (uint32_t side = 0; side < 2; ++side) {
                float sum = 0.0f;
                for (uint32_t i = 0; i < kReverbCombs; ++i)
                    sum = sum + cell[kReverbCombs * side + i][k];
                acc[side][j + k] = sum;
            }
            const Q f = Q::splat(feed[j + k]);
            for (uint32_t g = 0; g < kLines / 4; ++g) {
                for (uint32_t l = 0; l < 4; ++l)
                    lanes[l] = cell[4 * g + l][k];
                state[g] = Q::load(lanes) * d2 + state[g] * d1;
                (state[g] * fb + f).store(lanes);
                for (uint32_t l = 0; l < 4; ++l)
                    cell[4 * g + l][k] = lanes[l];
            }
        }
        for (uint32_t i = 0; i < kLines; ++i)
            advance(*line[i], run);
        j += run;
    }
    for (uint32_t g = 0; g < kLines / 4; ++g) {
        state[g].store(lanes);
        for (uint32_t k = 0; k < 4; ++k)
            line[4 * g + k]->store = lanes[k];
    }
}

// The four allpasses of each side in series on the comb sums, then the output mix, four frames at
// a time.
template <class Q>
void runAllpassesAndMix(ReverbEffect& r, const float* accLeft, const float* accRight, StereoBuffer buffer,
                        uint32_t frames)
{
    constexpr uint32_t kLines = 2 * kReverbAllpasses;
    AllpassFilter* line[kLines];
    for (uint32_t i = 0; i < kReverbAllpasses; ++i) {
        line[i] = &r.leftAllpasses[i];
        line[kReverbAllpasses + i] = &r.rightAllpasses[i];
    }
    const float g = r.allpassFeedback, wet1 = r.wet1, wet2 = r.wet2, dry = r.dryGain;
    const Q gs = Q::splat(g), wet1s = Q::splat(wet1), wet2s = Q::splat(wet2), drys = Q::splat(dry);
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
        for (; k + 4 <= run; k += 4) {
            Q left = Q::load(accLeft + j + k), right = Q::load(accRight + j + k);
            for (uint32_t i = 0; i < kReverbAllpasses; ++i) {
                const Q out = Q::load(cell[i] + k);
                (out * gs + left).store(cell[i] + k);
                left = out - left;
            }
            for (uint32_t i = 0; i < kReverbAllpasses; ++i) {
                const Q out = Q::load(cell[kReverbAllpasses + i] + k);
                (out * gs + right).store(cell[kReverbAllpasses + i] + k);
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
                left = out - left;
            }
            for (uint32_t i = 0; i < kReverbAllpasses; ++i) {
                const float out = cell[kReverbAllpasses + i][k];
                cell[kReverbAllpasses + i][k] = out * g + right;
                right = out - right;
            }
            inL[k] = left * wet1 + right * wet2 + inL[k] * dry;
            inR[k] = right * wet1 + left * wet2 + inR[k] * dry;
        }
        for (uint32_t i = 0; i < kLines; ++i)
            advance(*line[i], run);
        j += run;
    }
}

template <class Q>
void runReverb(ReverbEffect& r, StereoBuffer buffer, uint32_t frames)
{
    alignas(16) float feed[kBlockFrames];
    alignas(16) float accLeft[kBlockFrames];
    alignas(16) float accRight[kBlockFrames];
    const Q gain = Q::splat(r.inputGain);
    for (uint32_t done = 0; done < frames;) {
        const uint32_t n = frames - done < kBlockFrames ? frames - done : kBlockFrames;
        const StereoBuffer chunk = {buffer.left + done, buffer.right + done};
        uint32_t k = 0;
        for (; k + 4 <= n; k += 4)
            ((Q::load(chunk.left + k) + Q::load(chunk.right + k)) * gain).store(feed + k);
        for (; k < n; ++k)
            feed[k] = (chunk.left[k] + chunk.right[k]) * r.inputGain;
        runCombs<Q>(r, feed, accLeft, accRight, n);
        runAllpassesAndMix<Q>(r, accLeft, accRight, chunk, n);
        done += n;
    }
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

uint32_t ReverbEffect::linesSize()
{
    return static_cast<uint32_t>(totalLineFrames()) * sizeof(float);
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
        runReverb<FastQuad>(*this, buffer, frames);
}

void ReverbEffect::processScalar(StereoBuffer buffer, uint32_t frames)
{
    if (lines != nullptr)
        runReverb<ScalarQuad>(*this, buffer, frames);
}
