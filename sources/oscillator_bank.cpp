// PLACEHOLDER until the oscillator bank lands.
#include "sources/oscillator_bank.h"
const float OctaveTable[9] = {16.0f, 8.0f, 4.0f, 2.0f, 1.0f, 0.5f, 0.25f, 0.125f, 0.0625f};
bool renderOscillators(const Instrument&, OscVoiceState&, WaveShape&, const ModState&, StereoBuffer, float, float) { return false; }
void renderOscEntry(OscEntry&, const float*, StereoBuffer, float) {}
