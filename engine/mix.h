// Master mix and conversion of the finished block to 16-bit PCM.
#pragma once

#include <cstdint>

#include "core/stereo_buffer.h"

float mixGainCurve(float amount);
void mixAdd(StereoBuffer src, StereoBuffer dst, uint32_t frames, float amount);
void convertToPcm16(StereoBuffer src, int16_t* out, float gain);
