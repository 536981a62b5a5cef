// Comb and allpass reverberator: the silent-block pass, the choice of lanes and the settings.
#include "fx/reverb_effect.h"

#include "core/compact_render.h"
#include "core/constants.h"
#include "core/math_functions.h"
#include "core/numeric.h"
#include "core/four_lanes.h"
#include "fx/reverb_passes.h"
#include "fx/reverb_plain.h"
#include "params/parameters.h"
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

} // namespace

void ReverbEffect::runLines(ReverbRunner run, StereoBuffer buffer, uint32_t frames)
{
    ReverbEffect& r = *this;
    const Silence input = silenceOf(buffer, frames);
    const bool silent = input != Silence::None;
    if (silent && r.quietFrames >= kLongestLine && staysQuiet(r, input)) {
        passQuietly(r, buffer, frames);
        r.quietFrames = minUnsigned(r.quietFrames + minUnsigned(frames, kLongestLine), kLongestLine);
        ++r.quietBlocks;
        return;
    }
    // Only a silent block can leave every line at +0, so only then are the written values watched.
    const bool quiet = run(r, buffer, frames, silent);
    r.quietFrames = silent && quiet ? minUnsigned(r.quietFrames + minUnsigned(frames, kLongestLine), kLongestLine) : 0;
}

namespace {

// The widest the processor runs, asked once.
ReverbLanes probeWidestLanes()
{
#if VELTRANE_REVERB_AVX2
    if (__builtin_cpu_supports("avx2"))
        return ReverbLanes::Avx2;
#endif
    return VELTRANE_SSE2 ? ReverbLanes::Sse : ReverbLanes::Scalar;
}

const ReverbLanes kWidestLanes = probeWidestLanes();

// The runner of the widest lanes only: the others live in reverb_lanes.cpp, so that a program
// that never asks for them (the players) does not carry them.
ReverbRunner widestRunner()
{
#if VELTRANE_REVERB_AVX2
    if (kWidestLanes == ReverbLanes::Avx2)
        return runReverbAvx2;
#endif
#if VELTRANE_SSE2
    return reverb_passes::runReverb<SseQuad>;
#else
    return reverb_passes::runReverb<ScalarQuad>;
#endif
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

ReverbLanes ReverbEffect::widestLanes()
{
    return kWidestLanes;
}

void ReverbEffect::process(StereoBuffer buffer, uint32_t frames)
{
    if constexpr (kCompactRender)
        return processPlain(buffer, frames);
    if (lines != nullptr)
        runLines(widestRunner(), buffer, frames);
}

void ReverbEffect::processPlain(StereoBuffer buffer, uint32_t frames)
{
    plain_reverb::process<FastLanes>(*this, buffer, frames);
}
