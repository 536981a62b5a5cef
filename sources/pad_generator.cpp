// PLACEHOLDER until the pad generator lands.
#include "sources/pad_generator.h"
void initPadState(PadState& pad) { pad = PadState{nullptr, nullptr, -1.0f, -1.0f, -1.0f, -1.0f, 0, 0, false}; }
void releasePadState(PadState&) {}
void updatePad(PadState&, const Instrument&, uint32_t) {}
bool renderPad(const Instrument&, PadVoiceState&, const PadState&, const ModState&, StereoBuffer, float) { return false; }
