// The spline waveform designer: one period drawn through three to six control points.
#pragma once

#include <cstdint>

struct ModState;

constexpr uint32_t kWaveMaxPoints = 6;
constexpr uint32_t kWaveTableSize = 257;

enum class SegmentKind : int32_t { Hold = 0, Linear = 1, Cubic = 2 };

struct WavePoint {
    float x;
    float y;
};

struct WaveShape {
    uint32_t pointCount;
    WavePoint points[kWaveMaxPoints];
    int32_t kinds[kWaveMaxPoints];
    float cubicA[kWaveMaxPoints];
    float cubicB[kWaveMaxPoints];
    float cubicC[kWaveMaxPoints];
    // One period at k/256 for k = 0..256 with the mean removed; entry 256 is the guard read at phase 1.
    float table[kWaveTableSize];

    // Construction in place: no points; the table is built by the first update.
    void construct();
};

// Derives the points from the parameters (scaled by the voice's modulation when asked) and rebuilds
// the table when a point moved, the count changed or any segment is cubic.
void updateWaveShape(WaveShape& shape, const float* params, bool applyModulation, const ModState& mod);
void rebuildWaveTable(WaveShape& shape);
float evaluateWaveShape(const WaveShape& shape, float t);
