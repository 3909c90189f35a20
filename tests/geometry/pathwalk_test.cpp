// Walker set-up and default callbacks, generated shapes, curve flattening, the graphics device,
// the polyline recorder and the planned point insertions.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/support/devicetesting.h"
#include "geometry/math/flatten.h"
#include "geometry/paths/shapes.h"
#include "pathtesting.h"
#include "runtime/containers/array.h"
#include "tests/support/fixedtesting.h"

using namespace pathtesting;

namespace {

bool failsWith(int16_t code, auto call) {
    Failure failure{};
    return !tryWithFailureFrame(call, &failure) && failure.code == code;
}

// ---- Walker set-up and defaults ----

TEST(PathWalkerSetUp, SingularMatrixGetsIdentityInverse) {
    TransformRecord singular;
    makeScaleMatrix(singular, U(2), 0);
    PathWalker w;
    initPathWalker(kNullObject, w, &singular);
    EXPECT_TRUE(isIdentityTransform(w.inverse));
    EXPECT_EQ(w.move, nullptr);
    EXPECT_NE(w.curve, nullptr);

    TransformRecord scale;
    makeScaleMatrix(scale, U(2), U(4));
    initPathWalker(kNullObject, w, &scale);
    FixedPoint p;
    transformPoint(w.inverse, U(2), U(4), p);
    EXPECT_EQ(p.x, U(1));
    EXPECT_EQ(p.y, U(1));
}

TEST(PathWalkerDefaults, QuadraticIsRaisedWithTruncation) {
    FixedPoint c1, c2;
    // 2 (C - P0) / 3 = -2/3 raw: truncated toward zero, not floored.
    const auto raw = fixedFromRaw;
    raiseQuadratic(0, 0, raw(-1), raw(5), 0, raw(9), c1, c2);
    EXPECT_EQ(c1.x, Fixed{0});
    EXPECT_EQ(c1.y, raw(3));   // 10 / 3
    EXPECT_EQ(c2.y, raw(6));   // 3 + 9 / 3
    RecordingWalker w;
    initRecordingWalker(kNullObject, w);
    w.curve = &defaultCurveCallback;  // flattened into lines
    w.current = FixedPoint{0, 0};
    defaultQuadraticCallback(U(30), U(30), U(60), U(0), &w);
    ASSERT_GT(w.calls.size(), 4u);
    EXPECT_EQ(w.calls.back(), "L 60 0");
}

// ---- Shapes ----

std::string shapeText(void (*draw)(PathWalker&), uint32_t flags, const TransformRecord* matrix = nullptr) {
    RecordingWalker w;
    initRecordingWalker(kNullObject, w, matrix);
    w.pathFlags = flags;
    draw(w);
    return w.joined();
}

void unitOval(PathWalker& w) { walkOval(0, 0, U(100), U(100), &w); }

TEST(Shapes, Oval) {
    // 27.614 = 50 x 36194 / 65536.
    EXPECT_EQ(shapeText(&unitOval, 0),
              "M 0 50 | C 0 77.614 22.386 100 50 100 | C 77.614 100 100 77.614 100 50 | "
              "C 100 22.386 77.614 0 50 0 | C 22.386 0 0 22.386 0 50");
    // Reversed: P0, P11, P10 ... counter-clockwise, and closed.
    EXPECT_EQ(shapeText(&unitOval, kPathDirectionZero | kPathClosed),
              "M 0 50 | C 0 22.386 22.386 0 50 0 | C 77.614 0 100 22.386 100 50 | "
              "C 100 77.614 77.614 100 50 100 | C 22.386 100 0 77.614 0 50 | Z");
    // Start bits 1 (taken modulo 4, so 5 too) start at the top.
    EXPECT_EQ(shapeText(&unitOval, 5).substr(0, 44), "M 50 100 | C 77.614 100 100 77.614 100 50 | ");
    TransformRecord m;
    makeTranslateMatrix(m, U(10), U(20));
    EXPECT_EQ(shapeText(&unitOval, 0, &m).substr(0, 8), "M 10 70 ");
}

void plainRect(PathWalker& w) { walkRect(0, 0, U(10), U(20), &w); }
void roundRect(PathWalker& w) { walkRoundRect(0, 0, U(100), U(60), U(10), U(10), &w); }
void halfWidthRound(PathWalker& w) { walkRoundRect(0, 0, U(40), U(100), U(50), U(10), &w); }

TEST(Shapes, Rectangles) {
    EXPECT_EQ(shapeText(&plainRect, 0), "M 0 20 | L 10 20 | L 10 0 | L 0 0 | L 0 20");
    EXPECT_EQ(shapeText(&plainRect, 5 | kPathClosed), "M 0 20 | L 10 20 | L 10 0 | L 0 0 | L 0 20 | Z");
    EXPECT_EQ(shapeText(&plainRect, kPathDirectionZero), "M 0 20 | L 0 0 | L 10 0 | L 10 20 | L 0 20");

    EXPECT_EQ(shapeText(&roundRect, 0),
              "M 10 60 | L 90 60 | C 95.523 60 100 55.523 100 50 | L 100 10 | C 100 4.477 95.523 0 90 0 | "
              "L 10 0 | C 4.477 0 0 4.477 0 10 | L 0 50 | C 0 55.523 4.477 60 10 60");
    // Start 2: the node after the top-right corner.
    EXPECT_EQ(shapeText(&roundRect, 2).substr(0, 30), "M 100 50 | L 100 10 | C 100 4.");
    std::string fromCorner = shapeText(&roundRect, 2);
    EXPECT_EQ(fromCorner.substr(fromCorner.size() - 29), "C 95.523 60 100 55.523 100 50");
    // The radius is cut to half the width: no straight top or bottom edge, and start 1 (the end
    // of the missing top edge) falls back to the first node.
    std::string half = shapeText(&halfWidthRound, 1);
    EXPECT_EQ(half.substr(0, 29), "M 20 100 | C 31.046 100 40 95");
    EXPECT_EQ(half.find("L 20 0"), std::string::npos);
    EXPECT_NE(half.find("L 40 10"), std::string::npos);
}

TEST(Shapes, DrawIntoAPathClockwise) {
    Retained path(newPath(cls::CubicPath));
    PathWalker w;
    initPathAppendWalker(path.get(), w);
    w.pathFlags = kPathClosed;
    walkRoundRect(0, 0, U(100), U(60), U(10), U(10), &w);
    EXPECT_TRUE(isClosedPath(path.get()));
    EXPECT_EQ(nodeCount(path.get()), 8);  // building form of 9 nodes, the last on the first
    EXPECT_EQ(pathDirection(path.get()), 1);
}

// ---- Flattening ----

// Distance from the curve (in units): a coarse scan, then a golden-section search around the
// best sample.
double distanceToCubic(const double (&x)[4], const double (&y)[4], double px, double py) {
    auto at = [&](double t) {
        double cx = fixedtesting::bernstein(x[0], x[1], x[2], x[3], t);
        double cy = fixedtesting::bernstein(y[0], y[1], y[2], y[3], t);
        return std::hypot(cx - px, cy - py);
    };
    constexpr int kSamples = 4000;
    int best = 0;
    for (int i = 1; i <= kSamples; ++i)
        if (at(double(i) / kSamples) < at(double(best) / kSamples)) best = i;
    double lo = std::max(0.0, (best - 1.0) / kSamples), hi = std::min(1.0, (best + 1.0) / kSamples);
    for (int i = 0; i < 60; ++i) {
        double a = lo + (hi - lo) * 0.382, b = lo + (hi - lo) * 0.618;
        if (at(a) < at(b)) hi = b;
        else lo = a;
    }
    return at((lo + hi) / 2);
}

TEST(FlattenCubic, PiecesFollowTheCurve) {
    struct Case {
        double x[4], y[4];
        int32_t minPoints, maxPoints;
    } cases[] = {
        {{0, 0, 10, 10}, {0, 0, 0, 0}, 1, 1},                 // retracted handles: one piece
        {{0, 0, 300, 300}, {0, 300, 300, 0}, 8, 64},          // a large arch
        {{0, 0.3, 0.6, 1}, {0, 0.4, 0.4, 0}, 1, 2},           // within a unit of its chord
        {{0, 200, -200, 0}, {0, 200, 200, 0}, 8, 64},         // a closed loop (zero chord)
        {{-30000, 30000, -30000, 30000}, {-30000, -30000, 30000, 30000}, 32, 64},
    };
    // The piece ends lie on the curve; the pieces stay within about a unit of it where six
    // halvings suffice.
    for (const Case& c : cases) {
        FixedPoint out[kFlattenMaxPoints];
        int32_t n = flattenCubic(out, U(c.x[0]), U(c.y[0]), U(c.x[1]), U(c.y[1]), U(c.x[2]), U(c.y[2]), U(c.x[3]),
                                 U(c.y[3]));
        EXPECT_GE(n, c.minPoints) << c.x[1];
        EXPECT_LE(n, c.maxPoints) << c.x[1];
        EXPECT_EQ(out[n - 1].x, U(c.x[3]));
        EXPECT_EQ(out[n - 1].y, U(c.y[3]));
        double previousX = c.x[0], previousY = c.y[0];
        for (int32_t i = 0; i < n; ++i) {
            double px = units(out[i].x), py = units(out[i].y);
            EXPECT_LT(distanceToCubic(c.x, c.y, px, py), 0.01);
            if (n < kFlattenMaxPoints) {
                EXPECT_LT(distanceToCubic(c.x, c.y, (px + previousX) / 2, (py + previousY) / 2), 1.5);
            }
            previousX = px;
            previousY = py;
        }
    }
}

// ---- Polyline recorder ----
// The recorder walks the device's current path in device coordinates.

class DeviceTest : public DeviceFixture {
protected:
    void SetUp() override {
        DeviceFixture::SetUp();
        gsSetMatrix(identityMatrix);
    }
};


TEST_F(DeviceTest, PolylineOfTwoSubpaths) {
    gsMoveTo(0, 0);
    gsLineTo(U(10), 0);
    gsLineTo(U(10), U(10));
    gsClosePath();
    gsMoveTo(U(100), U(100));
    gsLineTo(U(103), U(104));
    ObjRef block = recordPathPolyline();
    ASSERT_NE(block, kNullObject);
    EXPECT_EQ(readField<int16_t>(block, kPolylineCount), 7);
    EXPECT_EQ(readField<uint8_t>(block, kPolylineClosed), 1);
    std::string points;
    for (int i = 0; i < 7; ++i) {
        FixedPoint p = polylinePoint(block, i);
        points += p.x == kPolylineSeparator ? std::string("| ") : formatUnits(p.x) + "," + formatUnits(p.y) + " ";
    }
    EXPECT_EQ(points, "0,0 10,0 10,10 0,0 | 100,100 103,104 ");
    // 10 + 10 + sqrt(200) + 5: the jump between the sub-paths does not count.
    EXPECT_NEAR(units(readField<Fixed>(block, kPolylineLength)), 39.142, 0.002);
    FixedPoint last{readField<Fixed>(block, kPolylineLastPoint), readField<Fixed>(block, kPolylineLastPoint + 4)};
    EXPECT_EQ(last.x, Fixed{0});
    EXPECT_EQ(gsSaveDepth(), 0);
    freeBlock(block);
}

TEST_F(DeviceTest, PolylineAtAFullStackKeepsTheCallersState) {
    TransformRecord scale;
    makeScaleMatrix(scale, U(2), U(2));
    gsSetMatrix(scale);
    gsMoveTo(0, 0);
    gsLineTo(U(10), 0);
    fillStack();
    ObjRef block = recordPathPolyline();
    ASSERT_NE(block, kNullObject);
    EXPECT_EQ(polylinePoint(block, 1).x, U(20));  // device coordinates
    freeBlock(block);
    EXPECT_EQ(gsSaveDepth(), 31);
    TransformRecord now;
    gsCurrentMatrix(now);
    EXPECT_TRUE(equalMatrix(now, scale));
    emptyStack();
}

TEST_F(DeviceTest, PolylineScalesSmallCurves) {
    gsMoveTo(0, 0);
    gsCurveTo(0, U(1), U(1), U(1), U(1), 0);  // one unit across
    gsMoveTo(0, 0);
    gsCurveTo(0, 0, 0, 0, 0, 0);  // all zero: one point
    ObjRef block = recordPathPolyline();
    int16_t count = readField<int16_t>(block, kPolylineCount);
    // The small curve flattens as finely as a large one, into distinct points.
    int distinct = 0;
    for (int i = 1; i < count - 3; ++i) {
        FixedPoint a = polylinePoint(block, i - 1), b = polylinePoint(block, i);
        if (a.x != b.x || a.y != b.y) ++distinct;
    }
    EXPECT_GT(distinct, 8);
    FixedPoint lastPoint = polylinePoint(block, count - 1);
    EXPECT_EQ(lastPoint.x, Fixed{0});
    EXPECT_EQ(polylinePoint(block, count - 2).x, Fixed{0});   // the zero curve's move
    EXPECT_EQ(polylinePoint(block, count - 3).x, kPolylineSeparator);
    EXPECT_NEAR(units(readField<Fixed>(block, kPolylineLength)), 2.0, 0.02);  // the arc, not its chord
    freeBlock(block);
}

TEST_F(DeviceTest, PolylineCountIsBounded) {
    gsMoveTo(0, 0);
    for (int i = 0; i < 1000; ++i) {  // arches that flatten into tens of points each
        gsCurveTo(0, U(100), U(100), U(100), U(100), 0);
        gsCurveTo(U(100), U(-100), 0, U(-100), 0, 0);
    }
    EXPECT_TRUE(failsWith(kErrOutOfMemory, [] { recordPathPolyline(); }));
    EXPECT_EQ(gsSaveDepth(), 0);  // the state came back on the failure path
}

TEST_F(DeviceTest, PolylineLengthSaturates) {
    gsMoveTo(U(-30000), 0);
    for (int i = 0; i < 4; ++i) {
        gsLineTo(U(30000), 0);
        gsLineTo(U(-30000), 0);
    }
    ObjRef block = recordPathPolyline();
    EXPECT_EQ(readField<Fixed>(block, kPolylineLength), fixedFromInt(32767));
    freeBlock(block);
}

// ---- Planned insertions ----

TEST(PointInsertions, GrowInStepsAndSort) {
    Retained insertions(sendClass(sel::Object::NewWithCount, cls::PointInsertArray, 0));
    ObjRef a = insertions.get();
    const int32_t segments[] = {3, 1, 3, 0, 1, 2, 5, 1, 0};
    const Fixed sixteenth = kFixedOne / 16;
    const Fixed parameters[] = {8 * sixteenth, 4 * sixteenth, 2 * sixteenth, 12 * sixteenth, sixteenth, 0,
                                8 * sixteenth, 15 * sixteenth, sixteenth};
    for (int i = 0; i < 9; ++i) {
        addPointInsertion(a, segments[i], parameters[i], FixedPoint{U(i), 0});
        EXPECT_EQ(arrayCapacity(a), i < 8 ? 8 : 16);
        EXPECT_EQ(elementCount(a), arrayCapacity(a));
    }
    EXPECT_EQ(pointInsertionCount(a), 9);
    send(sel::Array::Sort, a, -1);
    std::string order;
    for (int i = 0; i < 9; ++i) {
        PointInsertion e = pointInsertionAt(a, i);
        order += std::to_string(e.segment) + ":" + std::to_string(fixedRaw(e.parameter) >> 12) + " ";

    }
    EXPECT_EQ(order, "0:1 0:12 1:1 1:4 1:15 2:0 3:2 3:8 5:8 ");
}

}  // namespace
