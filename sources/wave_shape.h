// The spline waveform designer: one period drawn through three to six control points.
#pragma once

#include <cstdint>

struct ModState;

enum class SegmentKind : int32_t { Hold = 0, Linear = 1, Cubic = 2 };

struct WavePoint {
    float x;
    float y;
};

struct WaveShape {
    uint32_t pointCount;
    WavePoint points[6];
    int32_t kinds[6];
    float cubicA[6];
    float cubicB[6];
    float cubicC[6];
    float table[257];
};

void initWaveShape(WaveShape& shape);
void updateWaveShape(WaveShape& shape, const float* params, bool applyModulation, const ModState& mod);
void rebuildWaveTable(WaveShape& shape);
float evaluateWaveShape(const WaveShape& shape, float t);
