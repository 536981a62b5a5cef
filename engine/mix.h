// Conversion of the finished master mix to 16-bit PCM.
#pragma once

#include <cstdint>

#include "core/stereo_buffer.h"

void convertToPcm16(StereoBuffer src, int16_t* out, float gain);
