// Comb and allpass reverberator: a mono feed into eight damped combs and four allpasses per side.
#pragma once

#include "fx/effect.h"
#include "fx/reverb_lines.h"

// The lanes the lines run in: plain floats (every machine), four SSE lanes, or eight AVX2 lanes
// where the processor has them. All give the same bits.
enum class ReverbLanes { Scalar, Sse, Avx2 };

class ReverbEffect final : public Effect, public ReverbLines {
public:
    ReverbEffect();
    ~ReverbEffect() override;
    EffectType type() const override { return EffectType::Reverb; }
    void prepare(const float* params, uint32_t sampleRate) override;
    bool hasMemory() const override { return lines != nullptr; }
    // In the widest lanes the processor runs.
    void process(StereoBuffer buffer, uint32_t frames) override;
    // Frame by frame, left and right side by side (reverb_plain.h): the compact build's form.
    void processPlain(StereoBuffer buffer, uint32_t frames);
    // In the given lanes; does nothing where the build or the processor has none. These two and
    // lanesAvailable live in reverb_lanes.cpp, which a program that never calls them leaves out.
    void processWith(ReverbLanes lanes, StereoBuffer buffer, uint32_t frames);
    static bool lanesAvailable(ReverbLanes lanes);
    static ReverbLanes widestLanes();
    // A block through the given runner, or past the lines when they and the input are all zero.
    void runLines(ReverbRunner run, StereoBuffer buffer, uint32_t frames);

    // Blocks passed without running the lines, because they and the input were all zero.
    uint32_t quietBlocks = 0;
    // The bytes of the block that holds all 24 lines.
    static uint32_t linesSize();
};
