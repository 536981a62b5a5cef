// PLACEHOLDER until the modulation matrix lands.
#include "instrument/modulation.h"
bool updateModulation(ModState&, uint32_t, const float*) { return false; }
float modProduct(const ModState&, int32_t) { return 1.0f; }
float stepEnvelope(Envelope& e, uint32_t, float, float, float, float, float) { return e.level; }
void lfoRate(Lfo&, float, uint32_t) {}
float stepLfo(Lfo&, float, float) { return 1.0f; }
