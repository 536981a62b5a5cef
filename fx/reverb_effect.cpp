// Comb and allpass reverberator, each pass of lines run four frames at a time.
#include "fx/reverb_effect.h"

#include "core/constants.h"
#include "core/math_functions.h"
#include "core/numeric.h"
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
// With Track, returns whether every value written was +0; else true.
template <class Q, bool Track>
bool runCombs(ReverbEffect& r, const float* feed, float* accLeft, float* accRight, uint32_t frames)
{
    Q written = Q::splat(0.0f);
    uint32_t writtenBits = 0;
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
                t0 = t0 * fb + f;
                t1 = t1 * fb + f;
                t2 = t2 * fb + f;
                t3 = t3 * fb + f;
                t0.store(four[0] + k);
                t1.store(four[1] + k);
                t2.store(four[2] + k);
                t3.store(four[3] + k);
                if (Track)
                    written = written | t0 | t1 | t2 | t3;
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
                const Q w = state[g] * fb + f;
                w.store(lanes);
                if (Track)
                    writtenBits |= w.anyBits() ? 1u : 0u;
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
    return !Track || (writtenBits == 0 && !written.anyBits());
}

// The four allpasses of each side in series on the comb sums, then the output mix, four frames at
// a time.
template <class Q, bool Track>
bool runAllpassesAndMix(ReverbEffect& r, const float* accLeft, const float* accRight, StereoBuffer buffer,
                        uint32_t frames)
{
    Q written = Q::splat(0.0f);
    uint32_t writtenBits = 0;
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
                    writtenBits |= ieee::bitCast<uint32_t>(cell[i][k]);
                left = out - left;
            }
            for (uint32_t i = 0; i < kReverbAllpasses; ++i) {
                const float out = cell[kReverbAllpasses + i][k];
                cell[kReverbAllpasses + i][k] = out * g + right;
                if (Track)
                    writtenBits |= ieee::bitCast<uint32_t>(cell[kReverbAllpasses + i][k]);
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

// With Track, returns whether every value written into the lines was +0.
template <class Q, bool Track>
bool runReverb(ReverbEffect& r, StereoBuffer buffer, uint32_t frames)
{
    bool quiet = true;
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
        quiet = runCombs<Q, Track>(r, feed, accLeft, accRight, n) && quiet;
        quiet = runAllpassesAndMix<Q, Track>(r, accLeft, accRight, chunk, n) && quiet;
        done += n;
    }
    return quiet;
}

enum class Silence { None, PositiveZeros, Zeros };

// Whether every input value is +0, or a zero of either sign.
Silence silenceOf(StereoBuffer buffer, uint32_t frames)
{
    uint32_t bits = 0;
    for (uint32_t i = 0; i < frames; ++i)
        bits |= ieee::bitCast<uint32_t>(buffer.left[i]) | ieee::bitCast<uint32_t>(buffer.right[i]);
    if (bits == 0)
        return Silence::PositiveZeros;
    return (bits & 0x7FFFFFFFu) == 0 ? Silence::Zeros : Silence::None;
}

constexpr uint32_t kLongestLine = kReverbCombLengths[kReverbCombs - 1] + kReverbStereoSpread;

// A reverb whose lines and damping stores all hold +0 keeps them so through a silent block when
// one step of the comb from that state gives +0 again for the zero feeds of the block (the
// allpasses always do: +0 times g plus +0, and +0 less +0). Its comb and allpass sums are +0
// throughout, so only the dry path is left.
bool staysQuiet(const ReverbEffect& r, Silence input)
{
    for (uint32_t i = 0; i < kReverbCombs; ++i) {
        if (ieee::bitCast<uint32_t>(r.leftCombs[i].store) != 0 || ieee::bitCast<uint32_t>(r.rightCombs[i].store) != 0)
            return false;
    }
    const float zero = 0.0f;
    const float store = zero * r.damp2 + zero * r.damp1;
    const float positive = store * r.combFeedback + zero;
    // A feed of -0 needs both sides -0, which only an input with a -0 in it can give.
    const float negative = input == Silence::Zeros ? store * r.combFeedback + -zero : zero;
    return (ieee::bitCast<uint32_t>(store) | ieee::bitCast<uint32_t>(positive) | ieee::bitCast<uint32_t>(negative)) == 0;
}

template <class T>
void skip(T& line, uint32_t frames)
{
    line.position = static_cast<int32_t>((static_cast<uint32_t>(line.position) + frames) % static_cast<uint32_t>(line.length));
}

// The block of a quiet reverb: the lines move on, and each side is the zero wet mix plus the dry
// input, as frame by frame.
void passQuietly(ReverbEffect& r, StereoBuffer buffer, uint32_t frames)
{
    for (uint32_t i = 0; i < kReverbCombs; ++i) {
        skip(r.leftCombs[i], frames);
        skip(r.rightCombs[i], frames);
    }
    for (uint32_t i = 0; i < kReverbAllpasses; ++i) {
        skip(r.leftAllpasses[i], frames);
        skip(r.rightAllpasses[i], frames);
    }
    const float zero = 0.0f;
    const float wet = zero * r.wet1 + zero * r.wet2;
    for (uint32_t i = 0; i < frames; ++i) {
        buffer.left[i] = wet + buffer.left[i] * r.dryGain;
        buffer.right[i] = wet + buffer.right[i] * r.dryGain;
    }
}

template <class Q>
void process(ReverbEffect& r, StereoBuffer buffer, uint32_t frames)
{
    const Silence input = silenceOf(buffer, frames);
    const bool silent = input != Silence::None;
    if (silent && r.quietFrames >= kLongestLine && staysQuiet(r, input)) {
        passQuietly(r, buffer, frames);
        r.quietFrames = minUnsigned(r.quietFrames + minUnsigned(frames, kLongestLine), kLongestLine);
        ++r.quietBlocks;
        return;
    }
    // Only a silent block can leave every line at +0, so only then are the written values watched.
    const bool quiet = silent ? runReverb<Q, true>(r, buffer, frames) : runReverb<Q, false>(r, buffer, frames);
    r.quietFrames = silent && quiet ? minUnsigned(r.quietFrames + minUnsigned(frames, kLongestLine), kLongestLine) : 0;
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
        ::process<FastQuad>(*this, buffer, frames);
}

void ReverbEffect::processScalar(StereoBuffer buffer, uint32_t frames)
{
    if (lines != nullptr)
        ::process<ScalarQuad>(*this, buffer, frames);
}
