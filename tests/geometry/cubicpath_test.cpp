// CubicPath and QuadPath: record layouts, appends, walks, node operations and the quadratic
// conversion.
#include <gtest/gtest.h>

#include <cmath>

#include "curvedistance.h"
#include "geometry/paths/quadconvert.h"
#include "pathtesting.h"
#include "geometry/selectors.h"

using namespace pathtesting;

namespace {

bool failsWith(int16_t code, auto call) {
    Failure failure{};
    return !tryWithFailureFrame(call, &failure) && failure.code == code;
}

// ---- Appends, forms and walks ----

TEST(CubicPathForms, BuildingFormNormalisesToCanonical) {
    Retained path(polygon({{0, 0}, {10, 0}, {10, 10}}, false));
    ObjRef p = path.get();
    EXPECT_EQ(storedPointCount(p), 7);  // 3N - 2
    EXPECT_EQ(nodeCount(p), 2);         // one node fewer until normalised
    EXPECT_EQ(walkText(p), "M 0 0 | L 10 0 | L 10 10");

    send(sel::GenericPath::Normalize, p);
    EXPECT_EQ(storedPointCount(p), 9);
    EXPECT_EQ(nodeCount(p), 3);
    EXPECT_EQ(recordsText(p), "0,0:3 0,0:2 10,0:2 10,0:3 10,0:2 10,10:2 10,10:3 10,10:2 0,0:2");
    EXPECT_EQ(walkText(p), "M 0 0 | L 10 0 | L 10 10");  // still open: the spare pair is no segment
}

// Normalising gives every node of a segment its kind and its controls theirs by whether they lie
// on it, and clears the spare byte of each segment's records: an open contour's outer controls,
// which belong to no segment, keep theirs.
TEST(CubicPathForms, NormalizeSetsKindsAndClearsSpareBytesOfSegments) {
    for (const bool closed : {false, true}) {
        SCOPED_TRACE(closed);
        Retained path(newPath(cls::CubicPath));
        ObjRef p = path.get();
        send(sel::PointArray::AddCornerPoint, p, U(0), U(0));
        send(sel::CubicPath::AddCurveTo, p, U(0), U(5), U(5), U(10), U(10), U(10));
        send(sel::PointArray::AddLineTo, p, U(10), U(0));
        send(sel::CubicPath::AddCurveTo, p, U(10), U(0), U(3), U(-2), U(2), U(-4));  // first control on its node
        send(sel::GenericPath::SetClosed, p, closed);
        send(sel::GenericPath::Normalize, p);
        ASSERT_EQ(storedPointCount(p), 12);
        for (int32_t i = 0; i < 12; ++i) {
            PointRecord r;
            getPoint(p, i, r);
            r.kind = kPointJump;
            r.spare = 7;
            setPoint(p, i, r);
        }
        send(sel::GenericPath::Normalize, p);
        EXPECT_EQ(recordsText(p), "0,0:3 0,5:4 5,10:4 10,10:3 10,10:2 10,0:2 10,0:3 10,0:2 3,-2:4 2,-4:3 2,-4:2 0,0:2");
        std::string spares;
        for (int32_t i = 0; i < 12; ++i) {
            PointRecord r;
            getPoint(p, i, r);
            spares += std::to_string(r.spare);
        }
        EXPECT_EQ(spares, closed ? "000000000000" : "000000000077");
    }
}

TEST(CubicPathForms, ClosingDuplicateIsDropped) {
    Retained path(polygon({{0, 0}, {0, 10}, {10, 10}, {0, 0}}, true));
    ObjRef p = path.get();
    ASSERT_EQ(storedPointCount(p), 10);
    EXPECT_TRUE(send(sel::CubicPath::HasClosingDuplicate, p));
    send(sel::GenericPath::Normalize, p);
    EXPECT_EQ(storedPointCount(p), 9);
    EXPECT_FALSE(send(sel::CubicPath::HasClosingDuplicate, p));
    // The closing segment is straight and comes from the close callback, not a line.
    EXPECT_EQ(walkText(p), "M 0 0 | L 0 10 | L 10 10 | Z");
}

TEST(CubicPathForms, CurvesJumpsAndQuadratics) {
    Retained path(newPath(cls::CubicPath));
    ObjRef p = path.get();
    send(sel::PointArray::AddCornerPoint, p, U(0), U(0));
    send(sel::CubicPath::AddCurveTo, p, U(0), U(5), U(5), U(10), U(10), U(10));
    send(sel::PointArray::AddCornerPoint, p, U(20), U(0));  // a jump to a second sub-contour
    send(sel::PointArray::AddQuadraticTo, p, U(23), U(3), U(26), U(0));
    EXPECT_EQ(walkText(p), "M 0 0 | C 0 5 5 10 10 10 | M 20 0 | C 22 2 24 2 26 0");
    // Through a matrix, every point is mapped.
    TransformRecord m;
    makeTranslateMatrix(m, U(100), U(0));
    EXPECT_EQ(walkText(p, &m), "M 100 0 | C 100 5 105 10 110 10 | M 120 0 | C 122 2 124 2 126 0");
}

TEST(CubicPathForms, ShortPathsReportNothing) {
    Retained path(newPath(cls::CubicPath));
    EXPECT_EQ(walkText(path.get()), "");
    send(sel::PointArray::AddCornerPoint, path.get(), U(1), U(1));
    EXPECT_EQ(walkText(path.get()), "");
}

// Nothing precedes the first node of an empty path: appends that continue from it are refused.
TEST(CubicPathForms, AppendToEmptyPathIsRefused) {
    Retained path(newPath(cls::CubicPath));
    ObjRef p = path.get();
    EXPECT_TRUE(failsWith(kErrRange, [&] { send(sel::PointArray::AddLineTo, p, U(1), U(1)); }));
    EXPECT_TRUE(failsWith(kErrRange, [&] { send(sel::CubicPath::AddCurveTo, p, 0, 0, 0, 0, U(1), U(1)); }));
    EXPECT_TRUE(failsWith(kErrRange, [&] { send(sel::PointArray::AddQuadraticTo, p, 0, 0, U(1), U(1)); }));
    EXPECT_EQ(storedPointCount(p), 0);
}

// ---- Node operations ----

ObjRef canonicalSquare() {
    ObjRef p = polygon({{0, 0}, {0, 10}, {10, 10}, {10, 0}}, true);
    send(sel::GenericPath::Normalize, p);
    return p;
}

std::string nodeText(ObjRef p, int32_t k) {
    NodePoints n;
    getNodePoints(p, k, n);
    return formatUnits(n[0].x) + "," + formatUnits(n[0].y) + " " + formatUnits(n[1].x) + "," + formatUnits(n[1].y) +
           " " + formatUnits(n[2].x) + "," + formatUnits(n[2].y);
}

TEST(CubicPathNodes, GetAndSetNodePoints) {
    Retained path(canonicalSquare());
    ObjRef p = path.get();
    EXPECT_EQ(nodeText(p, 0), "0,0 0,0 0,0");  // node 0's incoming control is the last record
    NodePoints n;
    makeNode(n, 10, 10, -2, 0, 0, 0);
    setNodePoints(p, 2, n);
    PointRecord in, out;
    getPoint(p, 5, in);
    getPoint(p, 7, out);
    EXPECT_EQ(in.kind, kPointCubic);
    EXPECT_EQ(out.kind, kPointStraight);  // lies on its node
    EXPECT_TRUE(failsWith(kErrRange, [&] { getNodePoints(p, 4, n); }));
}

TEST(CubicPathNodes, RemoveNodeZeroKeepsIncomingControl) {
    Retained path(canonicalSquare());
    ObjRef p = path.get();
    NodePoints n;
    makeNode(n, 0, 10, 0, -3, 0, 3);  // node 1 with in (0, 7)
    setNodePoints(p, 1, n);
    send(sel::GenericPath::RemoveNode, p, 0);
    EXPECT_EQ(nodeCount(p), 3);
    EXPECT_EQ(nodeText(p, 0), "0,7 0,10 0,13");
    send(sel::GenericPath::RemoveNode, p, 2);
    send(sel::GenericPath::RemoveNode, p, 1);
    EXPECT_EQ(nodeCount(p), 1);
    EXPECT_FALSE(isClosedPath(p));  // one node left: open
}

TEST(CubicPathNodes, InsertNodeAtPositions) {
    Retained path(canonicalSquare());
    ObjRef p = path.get();
    NodePoints n;
    makeNode(n, 5, 5);
    EXPECT_EQ(insertNodeAt(p, 1, true, n), 1);
    EXPECT_EQ(insertNodeAt(p, 1, false, n), 2);
    EXPECT_EQ(insertNodeAt(p, 99, true, n), 6);
    EXPECT_EQ(nodeCount(p), 7);
    // At position 0 the old node 0 keeps its incoming control.
    NodePoints old0;
    getNodePoints(p, 0, old0);
    makeNode(n, -5, -5);
    EXPECT_EQ(insertNodeAt(p, 0, true, n), 0);
    NodePoints moved;
    getNodePoints(p, 1, moved);
    EXPECT_TRUE(samePosition(moved[0], old0[0]));
    EXPECT_TRUE(samePosition(moved[1], old0[1]));
}

// Appended contours are in building form: the node goes after the real last node, and a
// one-record contour keeps its node.
TEST(CubicPathNodes, InsertNodeAtPadsBuildingForm) {
    Retained path(polygon({{0, 0}, {10, 0}, {20, 0}}, false));
    NodePoints n;
    makeNode(n, 30, 0);
    EXPECT_EQ(insertNodeAt(path.get(), 3, false, n), 3);
    EXPECT_EQ(walkText(path.get()), "M 0 0 | L 10 0 | L 20 0 | L 30 0");

    Retained single(newPath(cls::CubicPath));
    send(sel::PointArray::AddCornerPoint, single.get(), U(1), U(2));
    EXPECT_EQ(insertNodeAt(single.get(), 1, false, n), 1);
    EXPECT_EQ(nodeCount(single.get()), 2);
    EXPECT_EQ(walkText(single.get()), "M 1 2 | L 30 0");
}

TEST(CubicPathNodes, NeighbourAndWrappedNodes) {
    Retained closed(canonicalSquare());
    Retained open(polygon({{0, 0}, {0, 10}, {10, 10}, {10, 0}}, false));
    send(sel::GenericPath::Normalize, open.get());
    Retained empty(newPath(cls::CubicPath));
    struct Case {
        ObjRef path;
        int32_t node, delta, neighbour, wrapped;
    } cases[] = {
        {closed.get(), 3, 1, 0, 0},   {closed.get(), 0, -1, 3, 3}, {closed.get(), 1, 1, 2, 2},
        {open.get(), 3, 1, -1, 0},    {open.get(), 0, -1, -1, 3},  {open.get(), 2, 1, 3, 3},
        {empty.get(), 0, 1, -1, -1},  {empty.get(), 0, -1, -1, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(neighbourNode(c.path, c.node, c.delta, nullptr), c.neighbour) << c.node << " " << c.delta;
        EXPECT_EQ(wrappedNode(c.path, c.node, c.delta, nullptr), c.wrapped) << c.node << " " << c.delta;
    }
}

TEST(CubicPathNodes, MakeNodeFirst) {
    Retained path(canonicalSquare());
    NodePoints first;
    EXPECT_FALSE(send(sel::CubicPath::MakeNodeFirst, path.get(), 0, first));
    EXPECT_TRUE(send(sel::CubicPath::MakeNodeFirst, path.get(), 2, first));
    EXPECT_EQ(formatUnits(first[1].x) + "," + formatUnits(first[1].y), "10,10");
    EXPECT_EQ(walkText(path.get()), "M 10 10 | L 10 0 | L 0 0 | L 0 10 | Z");
}

TEST(CubicPathNodes, ReverseKeepsEachLayout) {
    struct Case {
        const char* name;
        bool normalise;
        bool closed;
        const char* reversed;
    } cases[] = {
        {"canonical closed", true, true, "0,0:3 0,0:2 10,10:2 10,10:3 10,10:2 10,0:2 10,0:3 10,0:2 0,0:2"},
        {"canonical open", true, false, "10,10:3 10,10:2 10,0:2 10,0:3 10,0:2 0,0:2 0,0:3 0,0:2 10,10:2"},
        {"building", false, false, "10,10:3 10,10:2 10,0:2 10,0:3 10,0:2 0,0:2 0,0:3"},
    };
    for (const Case& c : cases) {
        Retained path(polygon({{0, 0}, {10, 0}, {10, 10}}, c.closed));
        if (c.normalise) send(sel::GenericPath::Normalize, path.get());
        send(sel::GenericPath::ReverseDirection, path.get());
        EXPECT_EQ(recordsText(path.get()), c.reversed) << c.name;
    }
}

// ---- Node and segment walks ----

struct NodeLog {
    std::vector<int32_t> indices;
    int32_t deleteAt = -1;
    int32_t stopAt = -1;
};

bool logNode(NodeVisit* visitData, void* data) {
    NodeVisit& v = *visitData;
    NodeLog& log = *static_cast<NodeLog*>(data);
    log.indices.push_back(v.index);
    if (v.index == log.deleteAt || v.index == log.deleteAt + 1) v.deleteNode = 1;
    if (v.index == 1) {
        v.points[1].flags = kPointSelected;
        v.changed = 1;
    }
    return v.index == log.stopAt;
}

TEST(CubicPathWalks, ForEachNodeDeletesAfterTheWalk) {
    for (int32_t stopAt : {-1, 2}) {
        Retained path(canonicalSquare());
        NodeLog log;
        log.deleteAt = 2;  // nodes 2 and 3
        log.stopAt = stopAt;
        bool stopped = forEachNode(path.get(), &logNode, &log);
        EXPECT_EQ(stopped, stopAt != -1);
        // Every marked node is gone, also when the callback stopped the walk.
        EXPECT_EQ(nodeCount(path.get()), stopAt == -1 ? 2 : 3) << stopAt;
        PointRecord r;
        for (int32_t i = 0; i < storedPointCount(path.get()); ++i) {
            getPoint(path.get(), i, r);
            EXPECT_NE(r.flags, kPointMarkedForRemoval);
        }
        getPoint(path.get(), 3, r);
        EXPECT_EQ(r.flags, kPointSelected);  // the change to node 1 was written back
    }
}

struct SegmentLog {
    std::string text;
    int32_t deleteAt = -1;
};

bool logSegment(SegmentVisit* visitData, void* data) {
    SegmentVisit& v = *visitData;
    SegmentLog& log = *static_cast<SegmentLog*>(data);
    log.text += std::to_string(v.currentIndex) + ">" + std::to_string(v.nextIndex) + (v.hasPrevious ? "p" : "") +
                (v.hasAfterNext ? "a" : "") + (v.first ? "f" : "") + (v.wrapped ? "w" : "") + " ";
    if (v.currentIndex == log.deleteAt) {
        v.deleteCurrent = 1;
        log.deleteAt = -1;
    }
    return false;
}

TEST(CubicPathWalks, ForEachSegmentVisits) {
    Retained closed(canonicalSquare());
    SegmentLog log;
    EXPECT_FALSE(forEachSegment(closed.get(), &logSegment, &log));
    EXPECT_EQ(log.text, "0>1paf 1>2pa 2>3pa 3>0paw ");

    Retained open(polygon({{0, 0}, {0, 10}, {10, 10}}, false));
    send(sel::GenericPath::Normalize, open.get());
    log = SegmentLog{};
    forEachSegment(open.get(), &logSegment, &log);
    EXPECT_EQ(log.text, "0>1af 1>2p 2>-1p ");

    // A deletion keeps the current index: the next node slides into it.
    Retained square(canonicalSquare());
    log = SegmentLog{};
    log.deleteAt = 1;
    forEachSegment(square.get(), &logSegment, &log);
    EXPECT_EQ(log.text, "0>1paf 1>2pa 1>2pa 2>0paw ");
    EXPECT_EQ(nodeCount(square.get()), 3);
}

struct ResumeLog {
    SegmentResume resume;
    std::string text;
};

bool logResumed(SegmentVisit* visitData, void* data) {
    ResumeLog& log = *static_cast<ResumeLog*>(data);
    log.text += std::to_string(visitData->currentIndex) + " ";
    return false;
}

TEST(CubicPathWalks, WalkSegmentsFromResumes) {
    Retained square(canonicalSquare());
    Retained other(canonicalSquare());
    ResumeLog log{{square.get(), 2, 1}, ""};
    EXPECT_FALSE(walkSegmentsFrom(other.get(), &logResumed, &log.resume));
    EXPECT_EQ(log.text, "");  // not the contour named
    walkSegmentsFrom(square.get(), &logResumed, &log.resume);
    EXPECT_EQ(log.text, "2 3 ");
    EXPECT_EQ(log.resume.resume, 0);
}

// ---- QuadPath ----

TEST(QuadPathForms, AppendsWalkAndReverse) {
    Retained path(newPath(cls::QuadPath));
    ObjRef p = path.get();
    send(sel::PointArray::AddCornerPoint, p, U(0), U(0));
    send(sel::PointArray::AddLineTo, p, U(10), U(0));
    send(sel::PointArray::AddQuadraticTo, p, U(15), U(5), U(10), U(10));
    send(sel::PointArray::AddQuadraticTo, p, U(5), U(15), U(0), U(10));
    send(sel::GenericPath::SetClosed, p, true);
    EXPECT_EQ(storedPointCount(p), 7);
    EXPECT_EQ(walkText(p), "M 0 0 | L 10 0 | Q 15 5 10 10 | Q 5 15 0 10 | Z");
    send(sel::GenericPath::ReverseDirection, p);
    EXPECT_EQ(walkText(p), "M 0 10 | Q 5 15 10 10 | Q 15 5 10 0 | L 0 0 | Z");

    // An even count ends with the control of a quadratic closing segment, which stays last.
    send(sel::PointArray::SetPointCount, p, 8);
    PointRecord closing = makePoint(U(-5), U(5), kPointQuadratic);
    setPoint(p, 7, closing);
    EXPECT_EQ(walkText(p), "M 0 10 | Q 5 15 10 10 | Q 15 5 10 0 | L 0 0 | Q -5 5 0 10 | Z");
    send(sel::GenericPath::ReverseDirection, p);
    PointRecord last;
    getPoint(p, 7, last);
    EXPECT_TRUE(samePosition(last, closing));
}

// ---- Quadratic conversion ----

CubicSegment cubic(double x0, double y0, double x1, double y1, double x2, double y2, double x3, double y3) {
    return CubicSegment{{{U(x0), U(y0)}, {U(x1), U(y1)}, {U(x2), U(y2)}, {U(x3), U(y3)}}};
}

// The cubic equal to the quadratic with control (cx, cy).
CubicSegment elevated(double x0, double y0, double cx, double cy, double x3, double y3) {
    return cubic(x0, y0, x0 + 2 * (cx - x0) / 3, y0 + 2 * (cy - y0) / 3, x3 + 2 * (cx - x3) / 3,
                 y3 + 2 * (cy - y3) / 3, x3, y3);
}

// The conversion's own copies of the search and of the hypotenuse answer what the shared ones do.
TEST(QuadraticConversion, SearchCopiesAgree) {
    const int32_t edges[] = {0, 1, -1, 23168, 23169, 46337, 0x7FFF, 0x8000, 0x10000, 0x7FFFFFFF, INT32_MIN, -0x5A827999};
    for (int32_t xBits : edges)
        for (int32_t yBits : edges) {
            const Fixed x = fixedFromRaw(xBits), y = fixedFromRaw(yBits);
            EXPECT_EQ(hypotLikeFixedHypot(x, y), fixedHypot(x, y)) << x << " " << y;
        }
    uint32_t state = 12345;
    auto next = [&] {
        state = state * 1664525u + 1013904223u;
        return fixedFromRaw(static_cast<int32_t>(state) >> (3 + (state & 7)));
    };
    for (int i = 0; i < 20000; ++i) {
        Fixed x = next(), y = next();
        ASSERT_EQ(hypotLikeFixedHypot(x, y), fixedHypot(x, y)) << x << " " << y;
    }
    for (int i = 0; i < 2000; ++i) {
        CubicSegment s;
        for (FixedPoint& p : s.pts) p = FixedPoint{fixedShiftRight(next(), 6), fixedShiftRight(next(), 6)};
        CubicPoly poly;
        cubicToPoly(s, poly);
        Fixed x = fixedShiftRight(next(), 6), y = fixedShiftRight(next(), 6);
        ASSERT_EQ(nearestParameterOnPoly(poly, x, y), nearestCurveParameter(s, x, y)) << i;
    }
}

TEST(QuadraticConversion, PieceCounts) {
    struct Case {
        const char* name;
        CubicSegment segment;
        int32_t points;
    } cases[] = {
        {"raised quadratic", elevated(0, 0, 40, 60, 100, 0), 3},
        // Its three pieces are half a unit off the curve: no answer, the conversion halves it.
        {"S curve", cubic(0, 0, 60, 80, 30, -60, 100, 0), 0},
        // Symmetric about its middle: the tangents at 1/3 and 2/3 are parallel.
        {"symmetric S curve", cubic(0, 0, 60, 80, 40, -80, 100, 0), 0},
        {"small quarter circle", cubic(0, 0, 0, 11.04, 8.96, 20, 20, 20), 5},
        {"large quarter circle", cubic(0, 0, 0, 55.2, 44.8, 100, 100, 100), 7},
        {"horizontal straight cubic", cubic(0, 5, 20, 5, 70, 5, 100, 5), 0},
    };
    for (const Case& c : cases) {
        FixedPoint out[7];
        EXPECT_EQ(cubicToQuadraticPieces(c.segment, out), c.points) << c.name;
    }
}

// A curved cubic without pieces is halved rather than replaced by its chord.
TEST(QuadraticConversion, SymmetricSCurveIsNotFlattened) {
    Retained path(newPath(cls::CubicPath));
    send(sel::PointArray::AddCornerPoint, path.get(), U(0), U(0));
    send(sel::CubicPath::AddCurveTo, path.get(), U(60), U(80), U(40), U(-80), U(100), U(0));
    Retained quad(send(sel::GenericPath::ConvertToQuadratic, path.get()));
    std::string text = walkText(quad.get());
    EXPECT_EQ(text.find(" L "), std::string::npos) << text;
    EXPECT_GE(storedPointCount(quad.get()), 9);  // at least four quadratic pieces
    EXPECT_EQ(text.substr(text.size() - 5), "100 0");
}

// The whole conversion of a cubic, measured in double precision: every piece within the
// tolerance, at most maxPieces pieces.
struct ConversionCase {
    const char* name;
    CubicSegment segment;
    size_t maxPieces;
};

// Raised from the raw 16.16 quadratic (x0, y0) (cx, cy) (x3, y3), as AddQuadraticTo raises it.
CubicSegment raisedRaw(int32_t x0, int32_t y0, int32_t cx, int32_t cy, int32_t x3, int32_t y3) {
    CubicSegment out;
    quadraticToCubic(fixedFromRaw(x0), fixedFromRaw(y0), fixedFromRaw(cx), fixedFromRaw(cy), fixedFromRaw(x3),
                     fixedFromRaw(y3), out);
    return out;
}

// A quarter circle of radius r about (cx, cy), from angle 0 to 90 degrees.
CubicSegment quarterCircle(double cx, double cy, double r) {
    constexpr double k = 0.5522847498;
    return cubic(cx + r, cy, cx + r, cy + k * r, cx + k * r, cy + r, cx, cy + r);
}

TEST(QuadraticConversion, EveryPieceWithinTolerance) {
    const ConversionCase cases[] = {
        {"S curve", cubic(0, 0, 60, 80, 30, -60, 100, 0), 6},
        {"symmetric S curve", cubic(0, 0, 60, 80, 40, -80, 100, 0), 6},
        // Nearly straight and nearly horizontal, both end tangents snapped flat: the crossings land
        // on the start's horizontal only through the snapping, far from the curve.
        {"raised flat quadratic", raisedRaw(26755961, -1943404, 24143975, -1952573, 21666364, -1947704), 2},
        {"raised flat quadratic, reversed", raisedRaw(21666364, -1947704, 24143975, -1952573, 26755961, -1943404), 2},
        {"large quarter circle", quarterCircle(0, 0, 100), 3},
        // Coordinates far beyond the em: the 16.16 polynomial form would wrap.
        {"quarter circle of radius 16000", quarterCircle(-8000, -8000, 16000), 256},
        {"quarter circle of radius 16000 about the origin", quarterCircle(0, 0, 16000), 256},
        {"cubic spanning 8000 units", cubic(-4000, -4000, 4000, -4000, -4000, 4000, 4000, 4000), 256},
    };
    for (const ConversionCase& c : cases) {
        std::vector<QuadraticPiece> pieces;
        cubicToQuadratics(c.segment, pieces);
        double curve[8];
        for (int i = 0; i < 4; ++i) {
            curve[2 * i] = units(c.segment.pts[i].x);
            curve[2 * i + 1] = units(c.segment.pts[i].y);
        }
        std::vector<curvedistance::Pt> chain{{curve[0], curve[1]}};
        for (const QuadraticPiece& q : pieces) {
            EXPECT_FALSE(q.straight) << c.name;
            chain.push_back({units(q.control.x), units(q.control.y)});
            chain.push_back({units(q.end.x), units(q.end.y)});
        }
        EXPECT_LE(pieces.size(), c.maxPieces) << c.name;
        ASSERT_FALSE(pieces.empty()) << c.name;
        EXPECT_EQ(pieces.back().end.x, c.segment.pts[3].x) << c.name;
        EXPECT_EQ(pieces.back().end.y, c.segment.pts[3].y) << c.name;
        EXPECT_LE(curvedistance::chainError(curve, chain), 0.25) << c.name << ", " << pieces.size() << " pieces";
    }
}

TEST(QuadraticConversion, RaisedQuadraticGivesItsControlBack) {
    FixedPoint out[7];
    ASSERT_EQ(cubicToQuadraticPieces(elevated(0, 0, 40, 60, 100, 0), out), 3);
    EXPECT_NEAR(units(out[1].x), 40, 0.01);
    EXPECT_NEAR(units(out[1].y), 60, 0.01);
}

// A control outside the ends' extent in both coordinates is replaced by their midpoint, which is
// too far from the curve for one piece.
TEST(QuadraticConversion, FarCrossingFallsBackToMidpoint) {
    CubicSegment s = elevated(0, 0, 150, 80, 100, 20);
    FixedPoint out[7];
    int32_t n = cubicToQuadraticPieces(s, out);
    EXPECT_GT(n, 3);
    CubicPoly poly;
    cubicToPoly(s, poly);
    FixedPoint mid{(s.pts[0].x + s.pts[3].x) / 2, (s.pts[0].y + s.pts[3].y) / 2};
    EXPECT_GT(quadraticPieceError(s, poly, s.pts[0], mid, s.pts[3]), kQuadraticTolerance);
}

// An end tangent within 1/256 of the horizontal is made exactly horizontal, so the control lies
// on the start's horizontal.
TEST(QuadraticConversion, NearlyAxisTangentsAreSnapped) {
    CubicSegment s = cubic(0, 0, 30, 0.1, 100, 40, 100, 100);
    FixedPoint out[7];
    int32_t n = cubicToQuadraticPieces(s, out);
    ASSERT_GE(n, 3);
    EXPECT_EQ(out[1].y, Fixed{0});

}

TEST(QuadraticConversion, ConvertsWholeContours) {
    Retained path(newPath(cls::CubicPath));
    ObjRef p = path.get();
    send(sel::PointArray::AddCornerPoint, p, U(0), U(5));
    send(sel::CubicPath::AddCurveTo, p, U(20), U(5), U(70), U(5), U(100), U(5));  // straight
    send(sel::CubicPath::AddCurveTo, p, U(100), U(60), U(40), U(100), U(0), U(100));
    send(sel::GenericPath::SetClosed, p, true);
    Retained quad(send(sel::GenericPath::ConvertToQuadratic, p));
    ASSERT_TRUE(isMemberOf(quad.get(), cls::QuadPath));
    EXPECT_TRUE(isClosedPath(quad.get()));
    EXPECT_EQ(storedPointCount(quad.get()) % 2, 1);
    std::string text = walkText(quad.get());
    EXPECT_EQ(text.substr(0, 14), "M 0 5 | L 100 ");
    EXPECT_EQ(text.substr(text.size() - 9), "L 0 5 | Z");
    EXPECT_EQ(pathDirection(quad.get()), pathDirection(p));
}

}  // namespace
