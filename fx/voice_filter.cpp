// PLACEHOLDER until the voice filters land.
#include "fx/voice_filter.h"
void resetFilter(VoiceFilter&) {}
void setupFilter(VoiceFilter&, const Instrument&, FilterKind, uint32_t, const ModState*) {}
void processFilter(VoiceFilter&, StereoBuffer) {}
void setupNoiseFilters(NoiseVoiceState&, const Instrument&, uint32_t) {}
