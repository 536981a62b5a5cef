// The instrument parameter block: 129 float parameters addressed by index.
#pragma once

#include <cstdint>

// The one list of the block, in stream order: name, and whether anything reads it. The indices,
// the names the song source writes and the count all come from here.
#define VELTRANE_PARAMETERS(X) \
    X(WavePointCount, true) /* 0 */ \
    X(WavePoint1Spacing, true) \
    X(WavePoint1Level, true) \
    X(WavePoint1Curve, true) \
    X(WavePoint2Spacing, true) \
    X(WavePoint2Level, true) \
    X(WavePoint2Curve, true) \
    X(WavePoint3Spacing, true) \
    X(WavePoint3Level, true) \
    X(WavePoint3Curve, true) \
    X(WavePoint4Spacing, true) /* 10 */ \
    X(WavePoint4Level, true) \
    X(WavePoint4Curve, true) \
    X(WaveEndCurve, true) \
    X(OscVolume, true) \
    X(OscFixedRate, true) \
    X(OscPan, true) \
    X(OscStereoDetune, true) \
    X(VoiceCount, true) \
    X(OscUnisonCount, true) \
    X(OscUnisonSpread, true) /* 20 */ \
    X(OscLayerCount, true) \
    X(Glide, true) \
    X(OscDrive, true) \
    X(OscOctave, true) \
    X(Unread25, false) \
    X(Detune, true) \
    X(PadLevel, true) \
    X(PadProfile, true) \
    X(PadOctave, true) \
    X(PadBandwidth, true) /* 30 */ \
    X(PadHarmonicDecay, true) \
    X(PadHarmonicCount, true) \
    X(PadBandwidthGrowth, true) \
    X(PadDrive, true) \
    X(NoiseLevel, true) \
    X(NoiseFilterCenter, true) \
    X(NoiseFilterWidth, true) \
    X(LowPassOn, true) \
    X(LowPassCutoff, true) \
    X(LowPassResonance, true) /* 40 */ \
    X(HighPassOn, true) \
    X(HighPassCutoff, true) \
    X(HighPassResonance, true) \
    X(BandPassOn, true) \
    X(BandPassCenter, true) \
    X(BandPassWidth, true) \
    X(Unread47, false) \
    X(Unread48, false) \
    X(Unread49, false) \
    X(Env1Attack, true) /* 50 */ \
    X(Env1Decay, true) \
    X(Env1Sustain, true) \
    X(Env1Release, true) \
    X(Env1Curve, true) \
    X(Env2Attack, true) \
    X(Env2Decay, true) \
    X(Env2Sustain, true) \
    X(Env2Release, true) \
    X(Env2Curve, true) \
    X(Lfo1Rate, true) /* 60 */ \
    X(Lfo1Depth, true) \
    X(Lfo1Shape, true) \
    X(Lfo1Retrigger, true) \
    X(Lfo2Rate, true) \
    X(Lfo2Depth, true) \
    X(Lfo2Shape, true) \
    X(Lfo2Retrigger, true) \
    X(ModSlot0Source, true) \
    X(ModSlot0Amount, true) \
    X(ModSlot0Target, true) /* 70 */ \
    X(ModSlot1Source, true) \
    X(ModSlot1Amount, true) \
    X(ModSlot1Target, true) \
    X(ModSlot2Source, true) \
    X(ModSlot2Amount, true) \
    X(ModSlot2Target, true) \
    X(ModSlot3Source, true) \
    X(ModSlot3Amount, true) \
    X(ModSlot3Target, true) \
    X(ModSlot4Source, true) /* 80 */ \
    X(ModSlot4Amount, true) \
    X(ModSlot4Target, true) \
    X(ModSlot5Source, true) \
    X(ModSlot5Amount, true) \
    X(ModSlot5Target, true) \
    X(ModSlot6Source, true) \
    X(ModSlot6Amount, true) \
    X(ModSlot6Target, true) \
    X(ModSlot7Source, true) \
    X(ModSlot7Amount, true) /* 90 */ \
    X(ModSlot7Target, true) \
    X(ModSlot8Source, true) \
    X(ModSlot8Amount, true) \
    X(ModSlot8Target, true) \
    X(ModSlot9Source, true) \
    X(ModSlot9Amount, true) \
    X(ModSlot9Target, true) \
    X(EffectSlot0Type, true) \
    X(EffectSlot1Type, true) \
    X(EffectSlot2Type, true) /* 100 */ \
    X(EffectSlot3Type, true) \
    X(EffectSlot4Type, true) \
    X(EffectSlot5Type, true) \
    X(EffectSlot6Type, true) \
    X(EffectSlot7Type, true) \
    X(EffectSlot8Type, true) \
    X(EffectSlot9Type, true) \
    X(DistortionAmount, true) \
    X(ChorusRate, true) \
    X(ChorusDepth, true) /* 110 */ \
    X(DelayTimeLeft, true) \
    X(DelayTimeRight, true) \
    X(DelayFeedback, true) \
    X(ReverbRoomSize, true) \
    X(ReverbDamping, true) \
    X(ReverbMix, true) \
    X(ReverbWidth, true) \
    X(Unread118, false) \
    X(Unread119, false) \
    X(Unread120, false) /* 120 */ \
    X(Unread121, false) \
    X(VoiceGain, true) \
    X(ChorusWet, true) \
    X(Unread124, false) \
    X(Unread125, false) \
    X(EqLowGain, true) \
    X(EqMidGain, true) \
    X(EqHighGain, true) \

// Used as Param::OscVolume; a namespace keeps names such as PadProfile free for the types.
namespace Param {
enum Index : uint32_t {
#define VELTRANE_PARAMETER_INDEX(name, read) name,
    VELTRANE_PARAMETERS(VELTRANE_PARAMETER_INDEX)
#undef VELTRANE_PARAMETER_INDEX
    Count
};
}

constexpr uint32_t kParameterCount = Param::Count;

// The stream stores the parameters by index, so these places are fixed for good.
static_assert(kParameterCount == 129);
static_assert(Param::OscVolume == 14 && Param::LowPassOn == 38 && Param::Env1Attack == 50);
static_assert(Param::ModSlot0Source == 68 && Param::EffectSlot0Type == 98 && Param::EqHighGain == 128);

struct ParameterInfo {
    const char* name;
    bool read; // false for the indices that keep their place but drive nothing
};

extern const ParameterInfo kParameterInfo[kParameterCount];

// A stored byte becomes its value in single precision, so a stored 20 lands just below 0.2.
inline float parameterFromByte(uint8_t stored)
{
    return static_cast<float>(stored) * 0.01f;
}
