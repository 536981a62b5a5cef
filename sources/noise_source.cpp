// PLACEHOLDER until the noise source lands.
#include "sources/noise_source.h"
void buildNoiseTable() {}
const float* noiseTable() { static float table[kNoiseTableSize]; return table; }
void startNoise(NoiseVoiceState&) {}
bool renderNoise(NoiseVoiceState&, const ModState&, const Instrument&, StereoBuffer, float) { return false; }
