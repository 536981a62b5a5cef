// The spline waveform designer: control points from parameters, a natural spline, a 257-entry table.
#include "sources/wave_shape.h"

#include "core/numeric.h"
#include "params/mod_state.h"
#include "params/parameters.h"

namespace {

// Exactly 1/256, so entry k is sampled at exactly k/256 and entry 256 lands on x = 1.
constexpr float kTableStep = 0.00390625f; // 1/256, exact
// Added to every segment width and every rise before the spline is solved, so each table value
// differs slightly from an exact natural spline through the points.
constexpr float kSplineGuard = 0.0001f;

// Marks the shape dirty only on a real change; a NaN never compares equal, so it marks it dirty on
// every call.
void storeCoordinate(float& stored, float value, bool& dirty)
{
    if (stored != value) {
        stored = value;
        dirty = true;
    }
}

// Kinds are stored without a comparison; a cubic segment always asks for a rebuild.
void storeKind(int32_t& stored, int32_t kind, bool& dirty)
{
    stored = kind;
    if (kind == static_cast<int32_t>(SegmentKind::Cubic))
        dirty = true;
}

} // namespace

void WaveShape::construct()
{
    // A count of 0 never matches the 3 to 6 that updateWaveShape derives, so the first update
    // always rebuilds.
    pointCount = 0;
    for (uint32_t i = 0; i < kWaveMaxPoints; ++i) {
        points[i] = WavePoint{0.0f, 0.0f};
        kinds[i] = 0;
    }
}

void updateWaveShape(WaveShape& shape, const float* params, bool applyModulation, const ModState& mod)
{
    bool dirty = false;

    // A point-count parameter above 1 would ask for more than the four inner points the state holds.
    int32_t inner = roundToEven(params[Param::WavePointCount] * 3.0f) + 1;
    // Example: a parameter of 0.5 gives 1.5, which rounds to even 2, plus 1 is 3 inner points and
    // 5 in all; 0 gives 1 inner point and 1 gives 4.
    if (inner < 1)
        inner = 1;
    if (inner > static_cast<int32_t>(kWaveMaxPoints) - 2)
        inner = static_cast<int32_t>(kWaveMaxPoints) - 2;
    const uint32_t count = static_cast<uint32_t>(inner) + 2;
    if (count != shape.pointCount) {
        shape.pointCount = count;
        dirty = true;
    }

    // The two end points are fixed at x = 0 and x = 1 with level 0, and are written without
    // marking the shape dirty.
    shape.points[0] = WavePoint{0.0f, 0.0f};
    shape.points[count - 1] = WavePoint{1.0f, 0.0f};
    // Segment s runs from point s to point s + 1, so the last segment's kind is at count - 2;
    // curve values near 0, 0.5 and 1 give Hold, Linear and Cubic.
    storeKind(shape.kinds[count - 2], roundToEven(params[Param::WaveEndCurve] * 2.0f), dirty);

    float sum = 0.0f;
    for (int32_t j = 1; j <= inner; ++j) {
        // Each inner point has three parameters in a row: spacing, level, curve.
        const float* point = params + Param::WavePoint1Spacing + 3 * (j - 1);

        float spacing = point[0];
        // Modulation targets step by 2 per point (spacing, level), while parameters step by 3.
        if (applyModulation)
            spacing *= modProduct(mod, ModTarget::WavePoint1Spacing + 2 * (j - 1));
        spacing = clampFloat(spacing, 0.01f, 0.99f);
        // Each spacing is a fraction of the distance left to 1, so x rises strictly and stays
        // below 1: spacings 0.5 and 0.5 give x = 0.5, then 0.75.
        sum = sum + spacing * (1.0f - sum);

        float level = point[1];
        if (applyModulation)
            level *= modProduct(mod, ModTarget::WavePoint1Level + 2 * (j - 1));
        // Maps a level in [0, 1] to y in [-1, 1].
        const float y = 2.0f * level - 1.0f;

        storeCoordinate(shape.points[j].x, sum, dirty);
        storeCoordinate(shape.points[j].y, y, dirty);
        storeKind(shape.kinds[j - 1], roundToEven(point[2] * 2.0f), dirty);
    }

    if (dirty)
        rebuildWaveTable(shape);
}

void rebuildWaveTable(WaveShape& shape)
{
    const uint32_t n = shape.pointCount;
    if (n < 3 || n > kWaveMaxPoints)
        return;
    const WavePoint* p = shape.points;

    float h[kWaveMaxPoints];
    float d[kWaveMaxPoints];
    for (uint32_t s = 0; s + 1 < n; ++s) {
        h[s] = (p[s + 1].x - p[s].x) + kSplineGuard;
        d[s] = (p[s + 1].y - p[s].y) + kSplineGuard;
    }

    // Zeroed so c[0] and c[n - 1] stay 0: the natural spline's end conditions.
    float r[kWaveMaxPoints] = {};
    float l[kWaveMaxPoints] = {};
    float c[kWaveMaxPoints] = {};
    for (uint32_t j = 1; j + 1 < n; ++j) {
        r[j] = 3.0f * (d[j] / h[j] - d[j - 1] / h[j - 1]);
        l[j] = 2.0f * (h[j - 1] + h[j]);
    }
    // Forward elimination of the tridiagonal system, one row into the next.
    for (uint32_t j = 1; j + 2 < n; ++j) {
        r[j + 1] = r[j + 1] - r[j] * h[j] / l[j];
        l[j + 1] = l[j + 1] - h[j] * h[j] / l[j];
    }
    // Back substitution from row n - 2 down to 1; the unsigned j stops after 1 because n is at
    // least 3.
    for (uint32_t j = n - 2; j >= 1; --j)
        c[j] = (r[j] - h[j] * c[j + 1]) / l[j];

    for (uint32_t s = 0; s + 1 < n; ++s) {
        shape.cubicB[s] = c[s];
        // 0.33333334f is the float nearest 1/3; segment s is evaluated as ((A dt + B) dt + C) dt +
        // y[s].
        shape.cubicC[s] = d[s] / h[s] - (2.0f * c[s] + c[s + 1]) * h[s] * 0.33333334f;
        shape.cubicA[s] = (c[s + 1] - c[s]) / (3.0f * h[s]);
    }

    float sum = 0.0f;
    for (uint32_t k = 0; k < kWaveTableSize; ++k) {
        const float value = evaluateWaveShape(shape, static_cast<float>(k) * kTableStep);
        shape.table[k] = value;
        sum += value;
    }
    // The sum covers 257 entries but is divided by 256: entries 0 and 256 are one position.
    const float mean = sum * kTableStep;
    for (uint32_t k = 0; k < kWaveTableSize; ++k)
        shape.table[k] -= mean;
}

float evaluateWaveShape(const WaveShape& shape, float t)
{
    const uint32_t n = shape.pointCount;
    const WavePoint* p = shape.points;
    for (uint32_t i = 1; i < n && i < kWaveMaxPoints; ++i) {
        // Finds the first point at or past t; a NaN t or one beyond the last point matches none
        // and gives 0.
        if (!(t <= p[i].x))
            continue;
        const uint32_t s = i - 1;
        const float dt = t - p[s].x;
        switch (shape.kinds[s]) {
        case static_cast<int32_t>(SegmentKind::Hold):
            return p[s].y;
        case static_cast<int32_t>(SegmentKind::Linear):
            return lerp(p[s].y, p[i].y, dt / (p[i].x - p[s].x));
        case static_cast<int32_t>(SegmentKind::Cubic):
            return ((shape.cubicA[s] * dt + shape.cubicB[s]) * dt + shape.cubicC[s]) * dt + p[s].y;
        // Kinds outside 0 to 2, from curve parameters off their range, give 0.
        default:
            return 0.0f;
        }
    }
    return 0.0f;
}
