// The instrument parameter block: 129 float parameters addressed by index.
#pragma once

#include <cstdint>

// The one list of the block, in stream order: name, whether anything reads it, the label a musician
// reads in a plugin host, and its group there. The indices, the names the song source writes, the
// labels and the count all come from here.
#define VELTRANE_PARAMETERS(X) \
    X(WavePointCount,     true,  "Wave points",          Wave)        /* 0 */ \
    X(WavePoint1Spacing,  true,  "Wave point 1 spacing", Wave) \
    X(WavePoint1Level,    true,  "Wave point 1 level",   Wave) \
    X(WavePoint1Curve,    true,  "Wave point 1 curve",   Wave) \
    X(WavePoint2Spacing,  true,  "Wave point 2 spacing", Wave) \
    X(WavePoint2Level,    true,  "Wave point 2 level",   Wave) \
    X(WavePoint2Curve,    true,  "Wave point 2 curve",   Wave) \
    X(WavePoint3Spacing,  true,  "Wave point 3 spacing", Wave) \
    X(WavePoint3Level,    true,  "Wave point 3 level",   Wave) \
    X(WavePoint3Curve,    true,  "Wave point 3 curve",   Wave) \
    X(WavePoint4Spacing,  true,  "Wave point 4 spacing", Wave)        /* 10 */ \
    X(WavePoint4Level,    true,  "Wave point 4 level",   Wave) \
    X(WavePoint4Curve,    true,  "Wave point 4 curve",   Wave) \
    X(WaveEndCurve,       true,  "Wave end curve",       Wave) \
    X(OscVolume,          true,  "Osc level",            Oscillators) \
    X(OscFixedRate,       true,  "Osc fixed rate",       Oscillators) \
    X(OscPan,             true,  "Osc pan",              Oscillators) \
    X(OscStereoDetune,    true,  "Osc stereo detune",    Oscillators) \
    X(VoiceCount,         true,  "Voices",               Voice) \
    X(OscUnisonCount,     true,  "Osc unison",           Oscillators) \
    X(OscUnisonSpread,    true,  "Osc unison spread",    Oscillators) /* 20 */ \
    X(OscLayerCount,      true,  "Osc layers",           Oscillators) \
    X(Glide,              true,  "Glide",                Voice) \
    X(OscDrive,           true,  "Osc drive",            Oscillators) \
    X(OscOctave,          true,  "Osc octave",           Oscillators) \
    X(Unread25,           false, "Unused 25",            Unused) \
    X(Detune,             true,  "Note detune",          Voice) \
    X(PadLevel,           true,  "Pad level",            Pad) \
    X(PadProfile,         true,  "Pad profile",          Pad) \
    X(PadOctave,          true,  "Pad octave",           Pad) \
    X(PadBandwidth,       true,  "Pad bandwidth",        Pad)         /* 30 */ \
    X(PadHarmonicDecay,   true,  "Pad harmonic decay",   Pad) \
    X(PadHarmonicCount,   true,  "Pad harmonics",        Pad) \
    X(PadBandwidthGrowth, true,  "Pad bandwidth growth", Pad) \
    X(PadDrive,           true,  "Pad drive",            Pad) \
    X(NoiseLevel,         true,  "Noise level",          Noise) \
    X(NoiseFilterCenter,  true,  "Noise band centre",    Noise) \
    X(NoiseFilterWidth,   true,  "Noise band width",     Noise) \
    X(LowPassOn,          true,  "Low-pass on",          Filters) \
    X(LowPassCutoff,      true,  "Low-pass cutoff",      Filters) \
    X(LowPassResonance,   true,  "Low-pass resonance",   Filters)     /* 40 */ \
    X(HighPassOn,         true,  "High-pass on",         Filters) \
    X(HighPassCutoff,     true,  "High-pass cutoff",     Filters) \
    X(HighPassResonance,  true,  "High-pass resonance",  Filters) \
    X(BandPassOn,         true,  "Band-pass on",         Filters) \
    X(BandPassCenter,     true,  "Band-pass centre",     Filters) \
    X(BandPassWidth,      true,  "Band-pass width",      Filters) \
    X(Unread47,           false, "Unused 47",            Unused) \
    X(Unread48,           false, "Unused 48",            Unused) \
    X(Unread49,           false, "Unused 49",            Unused) \
    X(Env1Attack,         true,  "Env 1 attack",         Envelope1)   /* 50 */ \
    X(Env1Decay,          true,  "Env 1 decay",          Envelope1) \
    X(Env1Sustain,        true,  "Env 1 sustain",        Envelope1) \
    X(Env1Release,        true,  "Env 1 release",        Envelope1) \
    X(Env1Curve,          true,  "Env 1 curve",          Envelope1) \
    X(Env2Attack,         true,  "Env 2 attack",         Envelope2) \
    X(Env2Decay,          true,  "Env 2 decay",          Envelope2) \
    X(Env2Sustain,        true,  "Env 2 sustain",        Envelope2) \
    X(Env2Release,        true,  "Env 2 release",        Envelope2) \
    X(Env2Curve,          true,  "Env 2 curve",          Envelope2) \
    X(Lfo1Rate,           true,  "LFO 1 rate",           Lfo1)        /* 60 */ \
    X(Lfo1Depth,          true,  "LFO 1 depth",          Lfo1) \
    X(Lfo1Shape,          true,  "LFO 1 shape",          Lfo1) \
    X(Lfo1Retrigger,      true,  "LFO 1 retrigger",      Lfo1) \
    X(Lfo2Rate,           true,  "LFO 2 rate",           Lfo2) \
    X(Lfo2Depth,          true,  "LFO 2 depth",          Lfo2) \
    X(Lfo2Shape,          true,  "LFO 2 shape",          Lfo2) \
    X(Lfo2Retrigger,      true,  "LFO 2 retrigger",      Lfo2) \
    X(ModSlot0Source,     true,  "Mod 0 source",         Modulation) \
    X(ModSlot0Amount,     true,  "Mod 0 amount",         Modulation) \
    X(ModSlot0Target,     true,  "Mod 0 target",         Modulation)  /* 70 */ \
    X(ModSlot1Source,     true,  "Mod 1 source",         Modulation) \
    X(ModSlot1Amount,     true,  "Mod 1 amount",         Modulation) \
    X(ModSlot1Target,     true,  "Mod 1 target",         Modulation) \
    X(ModSlot2Source,     true,  "Mod 2 source",         Modulation) \
    X(ModSlot2Amount,     true,  "Mod 2 amount",         Modulation) \
    X(ModSlot2Target,     true,  "Mod 2 target",         Modulation) \
    X(ModSlot3Source,     true,  "Mod 3 source",         Modulation) \
    X(ModSlot3Amount,     true,  "Mod 3 amount",         Modulation) \
    X(ModSlot3Target,     true,  "Mod 3 target",         Modulation) \
    X(ModSlot4Source,     true,  "Mod 4 source",         Modulation)  /* 80 */ \
    X(ModSlot4Amount,     true,  "Mod 4 amount",         Modulation) \
    X(ModSlot4Target,     true,  "Mod 4 target",         Modulation) \
    X(ModSlot5Source,     true,  "Mod 5 source",         Modulation) \
    X(ModSlot5Amount,     true,  "Mod 5 amount",         Modulation) \
    X(ModSlot5Target,     true,  "Mod 5 target",         Modulation) \
    X(ModSlot6Source,     true,  "Mod 6 source",         Modulation) \
    X(ModSlot6Amount,     true,  "Mod 6 amount",         Modulation) \
    X(ModSlot6Target,     true,  "Mod 6 target",         Modulation) \
    X(ModSlot7Source,     true,  "Mod 7 source",         Modulation) \
    X(ModSlot7Amount,     true,  "Mod 7 amount",         Modulation)  /* 90 */ \
    X(ModSlot7Target,     true,  "Mod 7 target",         Modulation) \
    X(ModSlot8Source,     true,  "Mod 8 source",         Modulation) \
    X(ModSlot8Amount,     true,  "Mod 8 amount",         Modulation) \
    X(ModSlot8Target,     true,  "Mod 8 target",         Modulation) \
    X(ModSlot9Source,     true,  "Mod 9 source",         Modulation) \
    X(ModSlot9Amount,     true,  "Mod 9 amount",         Modulation) \
    X(ModSlot9Target,     true,  "Mod 9 target",         Modulation) \
    X(EffectSlot0Type,    true,  "Effect 0 type",        EffectSlots) \
    X(EffectSlot1Type,    true,  "Effect 1 type",        EffectSlots) \
    X(EffectSlot2Type,    true,  "Effect 2 type",        EffectSlots) /* 100 */ \
    X(EffectSlot3Type,    true,  "Effect 3 type",        EffectSlots) \
    X(EffectSlot4Type,    true,  "Effect 4 type",        EffectSlots) \
    X(EffectSlot5Type,    true,  "Effect 5 type",        EffectSlots) \
    X(EffectSlot6Type,    true,  "Effect 6 type",        EffectSlots) \
    X(EffectSlot7Type,    true,  "Effect 7 type",        EffectSlots) \
    X(EffectSlot8Type,    true,  "Effect 8 type",        EffectSlots) \
    X(EffectSlot9Type,    true,  "Effect 9 type",        EffectSlots) \
    X(DistortionAmount,   true,  "Distortion amount",    Distortion) \
    X(ChorusRate,         true,  "Chorus rate",          Chorus) \
    X(ChorusDepth,        true,  "Chorus depth",         Chorus)      /* 110 */ \
    X(DelayTimeLeft,      true,  "Delay time left",      Delay) \
    X(DelayTimeRight,     true,  "Delay time right",     Delay) \
    X(DelayFeedback,      true,  "Delay feedback",       Delay) \
    X(ReverbRoomSize,     true,  "Reverb room size",     Reverb) \
    X(ReverbDamping,      true,  "Reverb damping",       Reverb) \
    X(ReverbMix,          true,  "Reverb mix",           Reverb) \
    X(ReverbWidth,        true,  "Reverb width",         Reverb) \
    X(Unread118,          false, "Unused 118",           Unused) \
    X(Unread119,          false, "Unused 119",           Unused) \
    X(Unread120,          false, "Unused 120",           Unused)      /* 120 */ \
    X(Unread121,          false, "Unused 121",           Unused) \
    X(VoiceGain,          true,  "Voice gain",           Voice) \
    X(ChorusWet,          true,  "Chorus wet",           Chorus) \
    X(Unread124,          false, "Unused 124",           Unused) \
    X(Unread125,          false, "Unused 125",           Unused) \
    X(EqLowGain,          true,  "EQ low gain",          Equalizer) \
    X(EqMidGain,          true,  "EQ mid gain",          Equalizer) \
    X(EqHighGain,         true,  "EQ high gain",         Equalizer) \

// Used as Param::OscVolume; a namespace keeps names such as PadProfile free for the types.
namespace Param {
// No enumerator is given a value, so each one takes its place in the list: WavePointCount is 0,
// OscVolume 14 and EqHighGain 128. Count comes after the last entry and so equals the number of
// entries, 129. The numbers written as comments in the list are not read by the compiler, which
// counts only positions. The static_asserts below are what hold those places still.
enum Index : uint32_t {
// Keeps only the name. The read flag, label and group are dropped here and taken by the expansions
// in parameters.cpp and parameter_labels.cpp.
#define VELTRANE_PARAMETER_INDEX(name, read, label, group) name,
    VELTRANE_PARAMETERS(VELTRANE_PARAMETER_INDEX)
#undef VELTRANE_PARAMETER_INDEX
    Count
};
}

// kParameterInfo and kParameterLabels are both declared with this size and filled from the same
// list, so each has exactly one entry per parameter.
constexpr uint32_t kParameterCount = Param::Count;

// The stream stores the parameters by index, so these places are fixed for good.
static_assert(kParameterCount == 129);
// Inserting, removing or reordering an entry ahead of any of these indices would move it and every
// later one, and stored songs would then be read with the wrong meanings; these checks stop the
// build instead. With the count fixed at 129, a new parameter can only take the place of an
// existing entry, such as an Unread one, which keeps the count and every index the same.
static_assert(Param::OscVolume == 14 && Param::LowPassOn == 38 && Param::Env1Attack == 50);
// ModSlot0Source at 68 and EffectSlot0Type at 98 anchor the slot runs, three entries per
// modulation slot and one per effect slot. EqHighGain at 128, with a count of 129, makes it the
// last entry, so nothing may follow it.
static_assert(Param::ModSlot0Source == 68 && Param::EffectSlot0Type == 98 && Param::EqHighGain == 128);

// One row per parameter, indexed by Param::Index: the name the song source uses for that
// parameter.
struct ParameterInfo {
    // The identifier turned into a string by #name in parameters.cpp, so it spells the enumerator
    // exactly, as in "OscVolume" or "Unread25".
    const char* name;
    // Only the Unread entries carry false, and each of them is in the Unused group.
    bool read; // false for the indices that keep their place but drive nothing
};

// Defined in parameters.cpp; index it with Param values below kParameterCount.
extern const ParameterInfo kParameterInfo[kParameterCount];

// The groups a plugin host shows, in the order the block first names them.
enum class ParameterGroup : uint32_t {
    // Wave is 0, and list entries 0 to 13 belong to it.
    Wave,
    Oscillators,
    // Voice is first named at index 18 (VoiceCount), after the first Oscillators entries, and
    // comes back at 22, 26 and 122, so a group's entries need not be contiguous in the list.
    Voice,
    // The group of every Unread entry: 25, 47 to 49, 118 to 121, 124 and 125.
    Unused,
    Pad,
    Noise,
    // Filters covers entries 38 to 46: an on switch followed by two settings, for each of
    // low-pass, high-pass and band-pass in turn.
    Filters,
    // Each envelope group has five entries (attack, decay, sustain, release and curve): Envelope1
    // at 50 to 54 and Envelope2 at 55 to 59.
    Envelope1,
    Envelope2,
    // Lfo1 covers 60 to 63 and Lfo2 covers 64 to 67, each as rate, depth, shape and retrigger.
    Lfo1,
    Lfo2,
    // Modulation holds the ten slots at entries 68 to 97, three per slot: source, amount and
    // target.
    Modulation,
    // EffectSlots holds entries 98 to 107, one type per slot.
    EffectSlots,
    Distortion,
    // Chorus also falls outside one run: its entries are at 109, 110 and 123.
    Chorus,
    Delay,
    Reverb,
    Equalizer,
    // Count is the number of groups, 18, and it sizes kGroupNames. It names no group, so it must
    // not be passed to parameterGroupName or parameterGroupSymbol.
    Count
};

// One row per parameter, in the same index order as kParameterInfo, for a plugin host's display.
struct ParameterLabel {
    const char* label; // "Osc level"
    // Taken from the group token of the list entry, for example Oscillators for OscVolume;
    // parameterGroupName turns it into the text a host shows.
    ParameterGroup group;
};

// Kept apart from kParameterInfo, so that programs without a host carry none of these strings.
extern const ParameterLabel kParameterLabels[kParameterCount];
// "Oscillators", "Envelope 1"; and a symbol without spaces, "oscillators", "envelope1".
const char* parameterGroupName(ParameterGroup group);
// Reads the same kGroupNames row as parameterGroupName, so a group's name and symbol come from one
// place; group must be below Count.
const char* parameterGroupSymbol(ParameterGroup group);

// A stored byte becomes its value in single precision, so a stored 20 lands just below 0.2.
inline float parameterFromByte(uint8_t stored)
{
    // The product is computed in float, so 0 gives 0, 100 gives about 1.0 and 255, the largest
    // byte, gives about 2.55. Every parameter read this way therefore lies between 0 and about
    // 2.55.
    return static_cast<float>(stored) * 0.01f;
}
