// The waveform designer: points and kinds from parameters, the spline, the table and its rebuilds.
#include "sources/wave_shape.h"

#include <array>
#include <cmath>
#include <gtest/gtest.h>

#include "source_fixtures.h"

namespace {

using Params = std::array<float, kParameterCount>;

Params zeroParams()
{
    Params p{};
    return p;
}

// One inner point at spacing 0.5 and level 1, both segments linear: a triangle peaking at t = 0.5.
Params triangleParams()
{
    Params p = zeroParams();
    p[Param::WavePointCount] = 0.0f;
    p[Param::WavePoint1Spacing] = stored(50);
    p[Param::WavePoint1Level] = stored(100);
    p[Param::WavePoint1Curve] = stored(50);
    p[Param::WaveEndCurve] = stored(50);
    return p;
}

WaveShape updatedShape(const Params& p, const ModState& mod, bool applyModulation = true)
{
    WaveShape shape;
    shape.construct();
    updateWaveShape(shape, p.data(), applyModulation, mod);
    return shape;
}

} // namespace

TEST(WaveShape, PointCountFollowsTheStoredValue)
{
    struct Case {
        int byte;
        uint32_t points;
    };
    // 50 gives 1.5, which rounds to 2 inner points; bytes above 100 stay within six points.
    const Case cases[] = {{0, 3}, {33, 4}, {50, 5}, {67, 5}, {100, 6}, {150, 6}, {255, 6}};
    const ModState mod = neutralModulation();
    for (const Case& c : cases) {
        Params p = zeroParams();
        p[Param::WavePointCount] = stored(c.byte);
        const WaveShape shape = updatedShape(p, mod);
        EXPECT_EQ(shape.pointCount, c.points) << "byte " << c.byte;
        EXPECT_EQ(shape.points[0].x, 0.0f);
        EXPECT_EQ(shape.points[0].y, 0.0f);
        EXPECT_EQ(shape.points[c.points - 1].x, 1.0f);
        EXPECT_EQ(shape.points[c.points - 1].y, 0.0f);
        for (uint32_t k = 1; k + 1 < c.points; ++k)
            EXPECT_LT(shape.points[k - 1].x, shape.points[k].x) << "byte " << c.byte << " point " << k;
    }
}

TEST(WaveShape, KindsFollowTheStoredValues)
{
    struct Case {
        int byte;
        int32_t kind;
    };
    // 25 gives 0.5 which rounds to Hold; 75 gives 1.5 which rounds to Cubic; 150 gives kind 3.
    const Case cases[] = {{0, 0}, {25, 0}, {50, 1}, {75, 2}, {100, 2}, {150, 3}};
    const ModState mod = neutralModulation();
    for (const Case& c : cases) {
        Params p = zeroParams();
        p[Param::WavePointCount] = stored(100);
        p[Param::WavePoint1Curve] = stored(c.byte);
        p[Param::WavePoint3Curve] = stored(c.byte);
        p[Param::WaveEndCurve] = stored(c.byte);
        const WaveShape shape = updatedShape(p, mod);
        EXPECT_EQ(shape.kinds[0], c.kind) << "byte " << c.byte;
        EXPECT_EQ(shape.kinds[1], 0) << "byte " << c.byte;
        EXPECT_EQ(shape.kinds[2], c.kind) << "byte " << c.byte;
        EXPECT_EQ(shape.kinds[4], c.kind) << "byte " << c.byte;
    }
}

TEST(WaveShape, TriangleHasMeanOneHalfRemoved)
{
    const WaveShape shape = updatedShape(triangleParams(), neutralModulation());
    ASSERT_EQ(shape.pointCount, 3u);
    EXPECT_EQ(shape.points[1].x, 0.5f);
    EXPECT_EQ(shape.points[1].y, 1.0f);
    // The 257 entries sum to 128, so the mean is 128/256 = 0.5.
    for (uint32_t k = 0; k <= 256; ++k) {
        const float rise = k <= 128 ? static_cast<float>(k) / 128.0f : static_cast<float>(256 - k) / 128.0f;
        ASSERT_EQ(shape.table[k], rise - 0.5f) << "entry " << k;
    }
    EXPECT_EQ(shape.table[0], -0.5f);
    EXPECT_EQ(shape.table[128], 0.5f);
    EXPECT_EQ(shape.table[256], -0.5f);
}

TEST(WaveShape, SegmentEvaluationAtPointsAndKinds)
{
    struct Case {
        int firstCurve;
        int endCurve;
        float t;
        float expected;
    };
    // A position equal to a point's x belongs to the segment that ends there; kind 3 is silent.
    const Case cases[] = {
        {0, 0, 0.0f, 0.0f},          // Hold at level 0 up to and including the inner point
        {0, 0, 0.5f, 0.0f},
        {0, 0, 0.50390625f, 1.0f},   // then the last segment holds the inner level
        {0, 0, 1.0f, 1.0f},          // so the guard entry differs from entry 0
        {50, 50, 0.25f, 0.5f},
        {50, 50, 0.75f, 0.5f},
        {50, 50, 1.0f, 0.0f},
        {150, 50, 0.25f, 0.0f},      // kind 3 on the first segment
        {150, 50, 0.75f, 0.5f},
        {50, 150, 0.75f, 0.0f},      // kind 3 on the last segment
        {50, 150, 0.5f, 1.0f},
    };
    for (const Case& c : cases) {
        Params p = triangleParams();
        p[Param::WavePoint1Curve] = stored(c.firstCurve);
        p[Param::WaveEndCurve] = stored(c.endCurve);
        const WaveShape shape = updatedShape(p, neutralModulation());
        EXPECT_EQ(evaluateWaveShape(shape, c.t), c.expected)
            << "curves " << c.firstCurve << "/" << c.endCurve << " at " << c.t;
    }
}

TEST(WaveShape, HoldLastSegmentMakesTheGuardEntryTheLastLevel)
{
    Params p = triangleParams();
    p[Param::WavePoint1Level] = stored(80); // level 0.6
    p[Param::WaveEndCurve] = 0.0f;
    const WaveShape shape = updatedShape(p, neutralModulation());
    const float level = 2.0f * stored(80) - 1.0f;
    // Before the mean is removed entry 0 is 0 and entry 256 is the inner level.
    EXPECT_EQ(shape.table[256] - shape.table[0], level);
    EXPECT_NE(shape.table[256], shape.table[0]);
}

TEST(WaveShape, SpacingIsClampedAndAccumulates)
{
    struct Case {
        int pointCount;
        int spacing;
        float firstX;
    };
    const Case cases[] = {{0, 0, 0.01f}, {0, 100, 0.99f}, {0, 200, 0.99f}, {0, 50, 0.5f}};
    for (const Case& c : cases) {
        Params p = zeroParams();
        p[Param::WavePointCount] = stored(c.pointCount);
        p[Param::WavePoint1Spacing] = stored(c.spacing);
        const WaveShape shape = updatedShape(p, neutralModulation());
        EXPECT_EQ(shape.points[1].x, c.firstX) << "spacing byte " << c.spacing;
    }
}

TEST(WaveShape, FourNearlyFullSpacingsLeaveAZeroLengthLastSegment)
{
    Params p = zeroParams();
    p[Param::WavePointCount] = stored(100);
    for (int j = 0; j < 4; ++j) {
        p[Param::WavePoint1Spacing + 3 * j] = stored(99);
        p[Param::WavePoint1Level + 3 * j] = stored(75); // level 0.5
        p[Param::WavePoint1Curve + 3 * j] = stored(50);
    }
    p[Param::WaveEndCurve] = stored(150); // silent, so any read of it would show as 0
    const WaveShape shape = updatedShape(p, neutralModulation());
    ASSERT_EQ(shape.pointCount, 6u);
    EXPECT_EQ(shape.points[1].x, stored(99));
    EXPECT_NEAR(shape.points[2].x, 1.0f - 1e-4f, 1e-7f);
    EXPECT_NEAR(shape.points[3].x, 1.0f - 1e-6f, 1e-7f);
    EXPECT_EQ(shape.points[4].x, 1.0f);
    // t = 1 belongs to the segment ending at point 4, which is linear and ends at level 0.5.
    EXPECT_EQ(evaluateWaveShape(shape, 1.0f), 0.5f);
    for (float v : shape.table)
        ASSERT_TRUE(std::isfinite(v));
}

TEST(WaveShape, CubicSegmentsFormANaturalSpline)
{
    Params p = zeroParams();
    p[Param::WavePointCount] = stored(100);
    const int spacings[] = {20, 35, 50, 40};
    const int levels[] = {90, 10, 70, 30};
    for (int j = 0; j < 4; ++j) {
        p[Param::WavePoint1Spacing + 3 * j] = stored(spacings[j]);
        p[Param::WavePoint1Level + 3 * j] = stored(levels[j]);
        p[Param::WavePoint1Curve + 3 * j] = stored(100);
    }
    p[Param::WaveEndCurve] = stored(100);
    const WaveShape shape = updatedShape(p, neutralModulation());
    const uint32_t n = shape.pointCount;
    ASSERT_EQ(n, 6u);
    // The coefficients were solved for knot spacings and rises that both carry the 0.0001 guard,
    // so the curve meets its next point shifted by that guard.
    EXPECT_EQ(shape.cubicB[0], 0.0f);
    for (uint32_t s = 0; s + 1 < n; ++s) {
        const double h = static_cast<double>(shape.points[s + 1].x - shape.points[s].x) + 0.0001;
        const double a = shape.cubicA[s], b = shape.cubicB[s], c = shape.cubicC[s];
        const double end = ((a * h + b) * h + c) * h + shape.points[s].y;
        EXPECT_NEAR(end, shape.points[s + 1].y + 0.0001, 1e-4) << "segment " << s;
        const double slope = 3 * a * h * h + 2 * b * h + c;
        const double bend = 6 * a * h + 2 * b;
        if (s + 2 < n) {
            EXPECT_NEAR(slope, shape.cubicC[s + 1], 1e-3) << "slope at point " << s + 1;
            EXPECT_NEAR(bend, 2.0 * shape.cubicB[s + 1], 1e-2) << "bend at point " << s + 1;
        } else {
            EXPECT_NEAR(bend, 0.0, 1e-2) << "natural end";
        }
    }
    // The table holds the curve with its mean removed.
    double sum = 0.0;
    for (float v : shape.table)
        sum += v;
    EXPECT_NEAR(sum - shape.table[0], 0.0, 1e-3);
}

TEST(WaveShape, RebuildsOnlyWhenSomethingChangedOrASegmentIsCubic)
{
    struct Case {
        const char* name;
        int endCurve;
        int secondPointByte; // changes between the two updates when not -1
        int secondCountByte;
        bool rebuilds;
    };
    const Case cases[] = {
        {"same linear", 50, -1, 0, false},
        {"same with a cubic segment", 100, -1, 0, true},
        {"point moved", 50, 60, 0, true},
        {"more points", 50, -1, 40, true},
    };
    const ModState mod = neutralModulation();
    for (const Case& c : cases) {
        Params p = triangleParams();
        p[Param::WaveEndCurve] = stored(c.endCurve);
        p[Param::WavePoint2Spacing] = stored(50);
        WaveShape shape;
        shape.construct();
        updateWaveShape(shape, p.data(), true, mod);
        if (c.secondPointByte >= 0)
            p[Param::WavePoint1Level] = stored(c.secondPointByte);
        p[Param::WavePointCount] = stored(c.secondCountByte);
        WaveShape expected;
        expected.construct();
        updateWaveShape(expected, p.data(), true, mod);

        const float marker = 1234.5f;
        shape.table[7] = marker;
        updateWaveShape(shape, p.data(), true, mod);
        if (c.rebuilds)
            EXPECT_EQ(shape.table[7], expected.table[7]) << c.name;
        else
            EXPECT_EQ(shape.table[7], marker) << c.name;
    }
}

TEST(WaveShape, UnusedInnerPointParametersAreNotRead)
{
    const ModState mod = neutralModulation();
    Params p = triangleParams();
    WaveShape shape = updatedShape(p, mod);
    shape.table[3] = 99.0f;
    p[Param::WavePoint3Spacing] = stored(70);
    p[Param::WavePoint4Level] = stored(10);
    updateWaveShape(shape, p.data(), true, mod);
    EXPECT_EQ(shape.table[3], 99.0f);
}

TEST(WaveShape, ModulationScalesSpacingAndLevel)
{
    struct Case {
        int target;
        float value;
        float x;
        float y;
    };
    // Spacing 0.5 and level 1 on inner point 1; targets 1 and 2 scale them before clamping.
    const Case cases[] = {
        {1, 0.0f, 0.01f, 1.0f},  // spacing pinned to 0.01
        {2, 0.0f, 0.5f, -1.0f},  // level 0 gives -1
        {1, 0.5f, 0.25f, 1.0f},
        {2, 0.5f, 0.5f, 0.0f},
        {1, 3.0f, 0.99f, 1.0f},
        {3, 0.0f, 0.5f, 1.0f},   // point 2 does not exist here
    };
    for (const Case& c : cases) {
        ModState mod = neutralModulation();
        aimSlot(mod, 4, c.target, c.value);
        const WaveShape shape = updatedShape(triangleParams(), mod);
        EXPECT_EQ(shape.points[1].x, c.x) << "target " << c.target << " value " << c.value;
        EXPECT_EQ(shape.points[1].y, c.y) << "target " << c.target << " value " << c.value;
        const WaveShape plain = updatedShape(triangleParams(), mod, false);
        EXPECT_EQ(plain.points[1].x, 0.5f);
        EXPECT_EQ(plain.points[1].y, 1.0f);
    }
}
