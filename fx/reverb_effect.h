// Comb and allpass reverberator: a mono feed into eight damped combs and four allpasses per side.
#pragma once

#include "fx/effect.h"

constexpr uint32_t kReverbCombs = 8;
constexpr uint32_t kReverbAllpasses = 4;
// The right side's lines are longer by this much, which decorrelates the two tails.
constexpr int32_t kReverbStereoSpread = 23;
constexpr int32_t kReverbCombLengths[kReverbCombs] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
constexpr int32_t kReverbAllpassLengths[kReverbAllpasses] = {556, 441, 341, 225};

struct CombFilter {
    float store; // the one-pole low-pass in the feedback path
    float* buffer;
    int32_t length;
    int32_t position;
};

struct AllpassFilter {
    float* buffer;
    int32_t length;
    int32_t position;
};

class ReverbEffect;
#if VELTRANE_REVERB_AVX2
// The lines in eight AVX2 lanes (reverb_avx2.cpp); only for processors that have them.
bool runReverbAvx2(ReverbEffect& r, StereoBuffer buffer, uint32_t frames, bool track);
#endif

// The lanes the lines run in: plain floats (every machine), four SSE lanes, or eight AVX2 lanes
// where the processor has them. All give the same bits.
enum class ReverbLanes { Scalar, Sse, Avx2 };

class ReverbEffect final : public Effect {
public:
    ReverbEffect();
    ~ReverbEffect() override;
    EffectType type() const override { return EffectType::Reverb; }
    void prepare(const float* params, uint32_t sampleRate) override;
    // In the widest lanes the processor runs.
    void process(StereoBuffer buffer, uint32_t frames) override;
    void processScalar(StereoBuffer buffer, uint32_t frames);
    // In the given lanes; does nothing where the build or the processor has none.
    void processWith(ReverbLanes lanes, StereoBuffer buffer, uint32_t frames);
    static bool lanesAvailable(ReverbLanes lanes);

    float roomSize = 0.0f;
    float damping = 0.0f;
    float wetLevel = 0.0f;
    float dryLevel = 0.0f;
    float width = 0.0f;
    float combFeedback = 0.0f;
    float allpassFeedback = 0.5f;
    float inputGain = 0.0f;
    float damp1 = 0.0f;
    float damp2 = 0.0f;
    float wet1 = 0.0f;
    float wet2 = 0.0f;
    float dryGain = 0.0f;
    CombFilter leftCombs[kReverbCombs];
    CombFilter rightCombs[kReverbCombs];
    AllpassFilter leftAllpasses[kReverbAllpasses];
    AllpassFilter rightAllpasses[kReverbAllpasses];
    // Frames, up to the longest line, through which every value written into the lines was +0;
    // with that many, every line holds +0.
    uint32_t quietFrames = 0;
    // Blocks passed without running the lines, because they and the input were all zero.
    uint32_t quietBlocks = 0;
    // The bytes of the block that holds all 24 lines.
    static uint32_t linesSize();
    // All 24 lines live in this one block; null when it could not be allocated (the signal then passes).
    float* lines;
};
