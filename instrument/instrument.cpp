// PLACEHOLDER until the instrument lands.
#include "instrument/instrument.h"

#include <cstring>

void Instrument::construct() { std::memset(static_cast<void*>(this), 0, sizeof(*this)); sampleRate = kSampleRate; invSampleRate = 1.0f / 44100.0f; }
void Instrument::setParameter(uint32_t index, float value) { params[index] = value; }
void Instrument::prepare() {}
uint32_t Instrument::allocateVoice() { return 0; }
void Instrument::noteOn(int32_t, int32_t) {}
void Instrument::noteOff(int32_t) {}
void Instrument::allNotesOff() {}
void Instrument::render(StereoBuffer) {}
void Instrument::destroy() {}
const float* noteFrequencyTable() { static float table[128]; return table; }
const float* lfoRandomTable() { static float table[256]; return table; }
