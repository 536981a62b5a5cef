// Power-law waveshaper: sign(x) * (round(min(|x|, 1) * 32767) / 32768) ^ (1 - amount).
#include "fx/distortion_effect.h"

#include <cmath>

#include "core/math_functions.h"
#include "core/numeric.h"
#include "instrument/parameters.h"

namespace {

void shape(float* samples, uint32_t frames, const float* table)
{
    for (uint32_t i = 0; i < frames; ++i) {
        float x = samples[i];
        float sign = x == 0.0f ? 0.0f : (std::signbit(x) ? -1.0f : 1.0f);
        float magnitude = absoluteOf(x);
        // Written so that a NaN also lands on the last entry instead of outside the table.
        if (!(magnitude < 1.0f))
            magnitude = 1.0f;
        // The index is scaled by 32767 but the table by 32768, so full scale lands a shade below 1.
        int32_t index = roundToEven(static_cast<float>(static_cast<double>(magnitude) * 32767.0));
        samples[i] = table[index] * sign;
    }
}

} // namespace

void DistortionEffect::prepare(const float* params, uint32_t)
{
    amount = params[Param::DistortionAmount];
    float exponent = 1.0f - amount;
    if (tableBuilt && tableExponent == exponent)
        return;
    tableExponent = exponent;
    tableBuilt = true;
    for (uint32_t i = 0; i < kDistortionTableSize; ++i)
        table[i] = power(static_cast<float>(i) * (1.0f / 32768.0f), exponent);
}

void DistortionEffect::process(StereoBuffer buffer, uint32_t frames)
{
    if (!tableBuilt)
        return;
    shape(buffer.left, frames, table);
    shape(buffer.right, frames, table);
}
