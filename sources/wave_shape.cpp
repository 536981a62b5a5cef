// PLACEHOLDER until the waveform designer lands.
#include "sources/wave_shape.h"
void initWaveShape(WaveShape& shape) { shape.pointCount = 0; }
void updateWaveShape(WaveShape&, const float*, bool, const ModState&) {}
void rebuildWaveTable(WaveShape&) {}
float evaluateWaveShape(const WaveShape&, float) { return 0.0f; }
