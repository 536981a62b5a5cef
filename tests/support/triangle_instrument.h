// The plainest audible instrument, as stored parameter bytes: a centred triangle oscillator at full
// volume, octave multiplier 1, voice gain 1, no pad, noise, filters or effects. It sounds at once
// while its note is held and stops within a block of its release.
#pragma once

#include <cstdint>

#include "params/parameters.h"

inline uint8_t triangleOscillator(uint32_t n)
{
    switch (n) {
    case Param::WavePoint1Spacing:
    case Param::WavePoint1Curve:
    case Param::WaveEndCurve:
    case Param::OscPan:
    case Param::OscOctave:
    case Param::VoiceGain:
        return 50;
    case Param::WavePoint1Level:
    case Param::OscVolume:
        return 100;
    default:
        return 0;
    }
}
