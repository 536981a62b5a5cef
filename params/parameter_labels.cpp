// Labels and groups of the parameter block, as a plugin host shows them.
#include "params/parameters.h"

// One entry per list line, in list order, so kParameterLabels[Param::OscVolume] is {"Osc level",
// ParameterGroup::Oscillators}. The group token is pasted after ParameterGroup::, so a list entry
// naming a group the enum lacks fails to compile.
const ParameterLabel kParameterLabels[kParameterCount] = {
#define VELTRANE_PARAMETER_LABEL(name, read, label, group) {label, ParameterGroup::group},
    VELTRANE_PARAMETERS(VELTRANE_PARAMETER_LABEL)
#undef VELTRANE_PARAMETER_LABEL
};

namespace {
struct GroupNames {
    const char* name;
    const char* symbol;
};

// Indexed by the ParameterGroup value, so the rows must stay in that enum's order, with one row
// for each enumerator before Count.
constexpr GroupNames kGroupNames[static_cast<uint32_t>(ParameterGroup::Count)] = {
    {"Wave", "wave"},
    {"Oscillators", "oscillators"},
    {"Voice", "voice"},
    {"Unused", "unused"},
    {"Pad", "pad"},
    {"Noise", "noise"},
    {"Filters", "filters"},
    {"Envelope 1", "envelope1"},
    {"Envelope 2", "envelope2"},
    {"LFO 1", "lfo1"},
    {"LFO 2", "lfo2"},
    {"Modulation", "modulation"},
    {"Effect slots", "effect_slots"},
    {"Distortion", "distortion"},
    {"Chorus", "chorus"},
    {"Delay", "delay"},
    {"Reverb", "reverb"},
    {"Equalizer", "equalizer"},
};
}

// group must be an enumerator before Count, because its value indexes kGroupNames directly with no
// check.
const char* parameterGroupName(ParameterGroup group)
{
    return kGroupNames[static_cast<uint32_t>(group)].name;
}

const char* parameterGroupSymbol(ParameterGroup group)
{
    return kGroupNames[static_cast<uint32_t>(group)].symbol;
}
