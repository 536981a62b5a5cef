// The pad table built the plain way, step by step as the sound is defined: every profile at every
// bin, every bin through the trigonometry, the transform in offset-major order. The fast build must
// match it bit for bit.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "core/numeric.h"
#include "core/shared_tables.h"
#include "sources/pad_generator.h"

inline void plainInverseFft(std::vector<float>& z)
{
    const uint32_t n = kPadPeriod;
    for (uint32_t k = 1; k + 1 < n; ++k) {
        uint32_t r = 0;
        for (uint32_t b = 0, v = k; b < 16; ++b, v >>= 1)
            r = (r << 1) | (v & 1u);
        if (k < r) {
            std::swap(z[2 * k], z[2 * r]);
            std::swap(z[2 * k + 1], z[2 * r + 1]);
        }
    }
    for (uint32_t m = 1; m < n; m *= 2) {
        const float stepR = static_cast<float>(std::cos(3.14159265358979323846 / m));
        const float stepI = static_cast<float>(std::sin(3.14159265358979323846 / m));
        float wr = 1.0f;
        float wi = 0.0f;
        for (uint32_t q = 0; q < m; ++q) {
            for (uint32_t k = q; k < n; k += 2 * m) {
                const float br = z[2 * (k + m)];
                const float bi = z[2 * (k + m) + 1];
                const float tr = wr * br - wi * bi;
                const float ti = wr * bi + wi * br;
                z[2 * (k + m)] = z[2 * k] - tr;
                z[2 * (k + m) + 1] = z[2 * k + 1] - ti;
                z[2 * k] = z[2 * k] + tr;
                z[2 * k + 1] = z[2 * k + 1] + ti;
            }
            const float nextR = wr * stepR - wi * stepI;
            const float nextI = wr * stepI + wi * stepR;
            wr = nextR;
            wi = nextI;
        }
    }
}

// One profile at distance a from the centre of a band of half-width b, for c = a/b: the flat ones
// are 1/b where lo <= c <= hi, the Gaussian e^(-c^2)/b while c^2 <= 14.71280603; 0 elsewhere.
inline float padProfileValue(int32_t profile, float a, float b)
{
    const float c = a / b;
    switch (static_cast<PadProfile>(profile)) {
    case PadProfile::TwoBands:
        return ((-0.5f <= c && c <= -0.4f) || (0.4f <= c && c <= 0.5f)) ? 1.0f / b : 0.0f;
    case PadProfile::Wide:
        return (-5.0f <= c && c <= 5.0f) ? 1.0f / b : 0.0f;
    case PadProfile::Gaussian: {
        const float square = c * c;
        return square <= 14.71280603f ? exponential(-square) / b : 0.0f;
    }
    default:
        return (-0.1f <= c && c <= 0.1f) ? 1.0f / b : 0.0f;
    }
}

inline std::vector<float> plainPadSpectrum(const PadState& pad, float f0, const std::vector<float>& amplitudes)
{
    std::vector<float> magnitude(kPadPeriod, 0.0f);
    for (uint32_t i = 1; i < amplitudes.size(); ++i) {
        const PadBand band = padHarmonicBand(pad, f0, i);
        for (uint32_t j = 0; j < kPadPeriod; ++j) {
            const float a = static_cast<float>(j) * 0x1p-17f - band.centre;
            magnitude[j] += padProfileValue(pad.profile, a, band.halfWidth) * amplitudes[i];
        }
    }
    return magnitude;
}

// The 131072 entries for the settings already noted in pad, with the process's random phases.
inline std::vector<float> plainPadTable(const PadState& pad, float f0)
{
    std::vector<float> amplitudes(padHarmonicCount(pad.harmonicLimit, pad.sampleRate, f0));
    padAmplitudes(amplitudes.data(), static_cast<uint32_t>(amplitudes.size()), pad.harmonicDecay);
    const std::vector<float> magnitude = plainPadSpectrum(pad, f0, amplitudes);
    buildSharedTables();
    const float* phase = randomPhaseTable();
    std::vector<float> z(2 * kPadPeriod);
    for (uint32_t j = 0; j < kPadPeriod; ++j) {
        z[2 * j] = static_cast<float>(std::cos(static_cast<double>(phase[j]))) * magnitude[j];
        z[2 * j + 1] = static_cast<float>(std::sin(static_cast<double>(phase[j]))) * magnitude[j];
    }
    plainInverseFft(z);
    std::vector<float> table(kPadTableSize, 0.0f);
    float peak = 0.0f;
    for (uint32_t n = 0; n < kPadPeriod; ++n) {
        table[n] = z[2 * n];
        if (std::fabs(table[n]) > peak)
            peak = std::fabs(table[n]);
    }
    if (peak < 0.00001f)
        peak = 0.00001f;
    const float scale = 1.0f / (peak * 1.41419995f);
    for (float& v : table)
        v *= scale;
    return table;
}
