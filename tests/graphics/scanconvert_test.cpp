// Scan conversion of device paths into regions: the row rule, the record forms, the region cache
// of a path, and filling by the rule.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "graphics/canvas/canvas.h"
#include "graphics/paths/devicepath.h"
#include "graphics/paths/scanconvert.h"
#include "platform/drawing/tbxdraw.h"
#include "postscript/device/graphicsstate.h"
#include "postscript/selectors.h"
#include "tests/graphics/graphicstesting.h"

using namespace graphicstest;

namespace {

// A square ring: outer 10..30, inner 15..25, the inner contour drawn the given way.
std::vector<PathEntry> ring(bool sameDirection) {
    std::vector<PathEntry> e;
    addPolygon(e, {{10, 10}, {30, 10}, {30, 30}, {10, 30}});
    if (sameDirection) addPolygon(e, {{15, 15}, {25, 15}, {25, 25}, {15, 25}});
    else addPolygon(e, {{15, 15}, {15, 25}, {25, 25}, {25, 15}});
    return e;
}

TEST(ScanConvert, RingsHoldTheirHoleByTheRule) {
    const struct {
        bool same;
        int32_t rule;
        bool holeFilled;
    } cases[] = {{true, 0, true}, {true, 1, false}, {false, 0, false}, {false, 1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.same) + " rule " + std::to_string(c.rule));
        Region r;
        buildEntriesRegion(ring(c.same), c.rule, ScanLimit{0, 0, 100, 100}, r.handle);
        EXPECT_EQ(TbxRegionCheck(r.handle), "");
        EXPECT_EQ(TbxPointInRegion(TbxPoint16{20, 20}, r.handle), c.holeFilled);
        EXPECT_TRUE(TbxPointInRegion(TbxPoint16{12, 12}, r.handle));
        EXPECT_FALSE(TbxPointInRegion(TbxPoint16{30, 20}, r.handle));  // the right edge's pixel is outside
        EXPECT_TRUE(TbxPointInRegion(TbxPoint16{29, 29}, r.handle));
    }
}

TEST(ScanConvert, RectanglesAndEmptyPathsTakeTheShortForms) {
    std::vector<PathEntry> square;
    addPolygon(square, {{3.4, 5.6}, {40.5, 5.6}, {40.5, 20.2}, {3.4, 20.2}});
    Region ours, layers;
    buildEntriesRegion(square, 0, ScanLimit{0, 0, 100, 100}, ours.handle);
    TbxRegionSetToRect(layers.handle, TbxRect16{6, 3, 20, 41});
    EXPECT_EQ(ours.bytes(), layers.bytes());  // byte for byte, 10 bytes

    std::vector<PathEntry> flat;  // horizontal and zero-area pieces give no edge
    addPolygon(flat, {{0, 5}, {50, 5}, {20, 5}});
    Region none, empty;
    buildEntriesRegion(flat, 1, ScanLimit{0, 0, 100, 100}, none.handle);
    TbxRegionSetEmpty(empty.handle);
    EXPECT_EQ(none.bytes(), empty.bytes());
}

TEST(ScanConvert, LargeRegionsAreCoarsenedBelowTheirLimit) {
    // A comb of thin slanted teeth over many rows: far past 20000 bytes unless coarsened.
    std::vector<PathEntry> comb;
    for (int i = 0; i < 60; ++i) addPolygon(comb, {{i * 8.0, 0}, {i * 8.0 + 3, 0}, {i * 8.0 + 300, 1000}, {i * 8.0 + 297, 1000}});
    Region r;
    buildEntriesRegion(comb, 0, ScanLimit{0, 0, 1000, 1000}, r.handle);
    EXPECT_EQ(TbxRegionCheck(r.handle), "");
    EXPECT_LT(TbxBlockGetSize(r.handle), 20001);
    EXPECT_FALSE(TbxRegionIsEmpty(r.handle));
}

TEST(ScanConvert, ExtremeCoordinatesStayInsideTheLimit) {
    std::vector<PathEntry> wide;
    addPolygon(wide, {{-32767, -32767}, {32767, -32000}, {32767, 32767}, {-32767, 32000}});
    Region r;
    buildEntriesRegion(wide, 0, ScanLimit{-10, -10, 10, 10}, r.handle);
    EXPECT_EQ(TbxRegionCheck(r.handle), "");
    Region box;
    TbxRegionSetToRect(box.handle, TbxRect16{-10, -10, 10, 10});
    EXPECT_TRUE(TbxRegionEqual(r.handle, box.handle));
}

// A path's region is cached by rule and limit: a hit test's small window does not stand in for
// the whole region afterwards.
TEST(ScanConvert, PathRegionCacheIsKeyedByRuleAndLimit) {
    Retained path(sendClass(sel::Object::New, cls::MPath));
    for (const PathEntry& e : ring(true)) {
        if (e.op == kPathMove) send(sel::MPath::MoveTo, path.get(), e.p[0].x, e.p[0].y);
        if (e.op == kPathLine) send(sel::MPath::LineTo, path.get(), e.p[0].x, e.p[0].y);
        if (e.op == kPathClose) send(sel::MPath::ClosePath, path.get());
    }
    EXPECT_TRUE(send(sel::MPath::ContainsPoint, path.get(), U(20), U(20), 0, nullptr));
    EXPECT_FALSE(send(sel::MPath::ContainsPoint, path.get(), U(20), U(20), 1, nullptr));
    EXPECT_FALSE(send(sel::MPath::ContainsPoint, path.get(), U(32), U(20), 1, nullptr));  // 2 pixels outside
    const TbxRegion all = send(sel::MPath::GetRegion, path.get(), 1, nullptr);
    EXPECT_TRUE(TbxPointInRegion(TbxPoint16{12, 12}, all));
    EXPECT_TRUE(TbxPointInRegion(TbxPoint16{28, 28}, all));
    EXPECT_EQ(send(sel::MPath::GetRegion, path.get(), 1, nullptr), all);  // cached
    const TbxRegion winding = send(sel::MPath::GetRegion, path.get(), 0, nullptr);
    EXPECT_TRUE(TbxPointInRegion(TbxPoint16{20, 20}, winding));
}

// What a path keeps from its entries (the region, the hit tests' edges) follows every change to
// them, and a region asked for through a matrix is not the one made without it (nor the reverse).
TEST(ScanConvert, PathCachesFollowTheEntriesAndTheMatrix) {
    auto square = [](ObjRef path, double left) {
        send(sel::MPath::MoveTo, path, U(left), U(10));
        send(sel::MPath::LineTo, path, U(left + 10), U(10));
        send(sel::MPath::LineTo, path, U(left + 10), U(20));
        send(sel::MPath::LineTo, path, U(left), U(20));
        send(sel::MPath::ClosePath, path);
    };
    const TbxPoint16 first{15, 15}, second{15, 35}, moved{15, 115};
    Retained path(sendClass(sel::Object::New, cls::MPath));
    square(path.get(), 10);
    EXPECT_FALSE(send(sel::MPath::ContainsPoint, path.get(), U(35), U(15), 0, nullptr));  // edges kept
    EXPECT_FALSE(TbxPointInRegion(second, send(sel::MPath::GetRegion, path.get(), 0, nullptr)));  // region kept
    square(path.get(), 30);
    EXPECT_TRUE(send(sel::MPath::ContainsPoint, path.get(), U(35), U(15), 0, nullptr));
    EXPECT_TRUE(send(sel::MPath::ContainsPoint, path.get(), U(15), U(15), 0, nullptr));
    EXPECT_TRUE(TbxPointInRegion(second, send(sel::MPath::GetRegion, path.get(), 0, nullptr)));
    send(sel::MPath::Reset, path.get());
    EXPECT_FALSE(send(sel::MPath::ContainsPoint, path.get(), U(15), U(15), 0, nullptr));
    square(path.get(), 10);

    TransformRecord right;
    makeTranslateMatrix(right, U(100), 0);
    EXPECT_TRUE(TbxPointInRegion(first, send(sel::MPath::GetRegion, path.get(), 0, nullptr)));
    EXPECT_TRUE(send(sel::MPath::ContainsPoint, path.get(), U(115), U(15), 0, &right));
    const TbxRegion through = send(sel::MPath::GetRegion, path.get(), 0, &right);
    EXPECT_TRUE(TbxPointInRegion(moved, through));
    EXPECT_FALSE(TbxPointInRegion(first, through));
    EXPECT_FALSE(send(sel::MPath::ContainsPoint, path.get(), U(115), U(15), 0, nullptr));
    EXPECT_TRUE(TbxPointInRegion(first, send(sel::MPath::GetRegion, path.get(), 0, nullptr)));
}

// A hit test answers from the edges across the point's row what the region of its 5 x 5 window
// holds: random paths of lines and curves, self-crossing and with many sub-paths, under both
// rules, and edges at the ends of the coordinates; the path's cached region is left alone.
TEST(ScanConvert, ContainsPointAnswersAsTheWindowsRegion) {
    std::mt19937 random(56);
    auto coordinate = [&](int range) {
        return fixedFromRaw(static_cast<int32_t>(random() % (range * 65536)) - range * 32768);
    };
    int inside = 0, checked = 0;
    for (int k = 0; k < 60; ++k) {
        const bool extreme = k % 10 == 9;
        std::vector<PathEntry> entries;
        for (int j = 0, n = 4 + static_cast<int>(random() % 20); j < n; ++j) {
            const int16_t op = j == 0 ? kPathMove : static_cast<int16_t>(random() % 4);
            PathEntry e{op, {}};
            for (FixedPoint& p : e.p)
                p = extreme && random() % 3 == 0 ? FixedPoint{(random() % 2 ? 32767 : -32767) * kFixedOne, coordinate(80)}
                                                 : FixedPoint{coordinate(80), coordinate(80)};
            entries.push_back(e);
        }
        Retained path(sendClass(sel::Object::New, cls::MPath));
        for (const PathEntry& e : entries) {
            if (e.op == kPathMove) send(sel::MPath::MoveTo, path.get(), e.p[0].x, e.p[0].y);
            else if (e.op == kPathLine) send(sel::MPath::LineTo, path.get(), e.p[0].x, e.p[0].y);
            else if (e.op == kPathCurve)
                send(sel::MPath::CurveTo, path.get(), e.p[0].x, e.p[0].y, e.p[1].x, e.p[1].y, e.p[2].x, e.p[2].y);
            else send(sel::MPath::ClosePath, path.get());
        }
        const std::vector<PathEntry> stored = pathEntries(path.get());
        for (int i = 0; i < 40; ++i) {
            const int32_t rule = i % 2;
            const int32_t x = static_cast<int32_t>(random() % 90) - 45, y = static_cast<int32_t>(random() % 90) - 45;
            Region window;
            buildEntriesRegion(stored, rule, ScanLimit{y - 2, x - 2, y + 3, x + 3}, window.handle);
            const bool expected = TbxPointInRegion(TbxPoint16{static_cast<int16_t>(y), static_cast<int16_t>(x)}, window.handle);
            ASSERT_EQ(send(sel::MPath::ContainsPoint, path.get(), fixedFromInt(x), fixedFromInt(y), rule, nullptr), expected)
                << "path " << k << " at (" << x << ", " << y << ") rule " << rule;
            inside += expected;
            ++checked;
        }
    }
    EXPECT_GT(inside, checked / 10);
    EXPECT_LT(inside, checked * 9 / 10);
}

// A stroke hit test on a piece across the whole coordinate range finds the points on it far from
// its start, where clipping the piece to the test box forms products past 64 bits.
TEST(DevicePath, StrokeHitTestsReachAcrossTheWholeRange) {
    gsInitStack(32);
    gsSetLineWidth(kFixedOne);
    Retained path(sendClass(sel::Object::New, cls::MPath));
    send(sel::MPath::MoveTo, path.get(), fixedFromInt(-32767), fixedFromInt(-32767));
    send(sel::MPath::LineTo, path.get(), fixedFromInt(32767), fixedFromInt(32767));
    for (int32_t at : {-32000, 0, 32000})
        EXPECT_TRUE(send(sel::MPath::StrokeContainsPoint, path.get(), fixedFromInt(at), fixedFromInt(at), nullptr)) << at;
    EXPECT_FALSE(send(sel::MPath::StrokeContainsPoint, path.get(), fixedFromInt(32000), fixedFromInt(31900), nullptr));
    gsInitStack(32);
}

// Filling paints by the rule: the hole of a same-direction ring stays empty under even-odd, and
// the fill's pixels are the region's.
TEST(ScanConvert, FillPaintsTheRegionsPixels) {
    for (int32_t rule : {0, 1}) {
        SCOPED_TRACE(rule);
        TbxWorld world;
        ASSERT_EQ(TbxOffscreenWorldCreate(world, 1, TbxRect16{0, 0, 40, 40}), 0);
        const TbxPort saved = TbxPortGetCurrent();
        TbxPortSetCurrent(TbxOffscreenWorldPort(world));
        Retained path(sendClass(sel::Object::New, cls::MPath));
        for (const PathEntry& e : ring(true)) {
            if (e.op == kPathMove) send(sel::MPath::MoveTo, path.get(), e.p[0].x, e.p[0].y);
            if (e.op == kPathLine) send(sel::MPath::LineTo, path.get(), e.p[0].x, e.p[0].y);
            if (e.op == kPathClose) send(sel::MPath::ClosePath, path.get());
        }
        send(sel::MPath::Fill, path.get(), rule, nullptr);
        const TbxRegion region = send(sel::MPath::GetRegion, path.get(), rule, nullptr);
        int differ = 0;
        for (int16_t v = 0; v < 40; ++v)
            for (int16_t h = 0; h < 40; ++h) differ += (tbxPortPixel(h, v) != 0) != TbxPointInRegion(TbxPoint16{v, h}, region);
        EXPECT_EQ(differ, 0);
        EXPECT_EQ(tbxPortPixel(20, 20) != 0, rule == 0);
        TbxPortSetCurrent(saved);
        TbxOffscreenWorldDispose(world);
    }
}

// A fill paints exactly what painting its region paints, in every pen mode and pattern and on
// both depths, whether it goes straight to the pixels (a rectangular clip) or through a region
// (a clip of another shape, a picture being recorded).
TEST(ScanConvert, FillPaintsAsItsRegionPaints) {
    // A star (crossing itself: the rule matters) over a ring with a hole: slanted and straight
    // edges, several runs on a row.
    std::vector<PathEntry> shape = ring(true);
    addPolygon(shape, {{20, 2}, {27, 37}, {3, 14}, {37, 14}, {13, 37}});
    // The pixels after the shape is painted either way.
    auto paintedBy = [&](bool throughRegion, int16_t depth, const TestPen& pen, PaintRoute route, int32_t rule) {
        return pixelsPainted(depth, kTbxBlueColor, pen, route, TbxRect16{3, 1, 36, 38}, [&] {
            const ScanLimit limit = scanLimitOf(TbxRect16{-100, -100, 100, 100});
            if (throughRegion) {
                Region region;
                buildEntriesRegion(shape, rule, limit, region.handle);
                TbxRegionPaint(region.handle);
            } else {
                paintEntries(shape, rule, limit);
            }
        });
    };
    for (const int16_t depth : {1, 32})
        for (const TestPen& pen : kTestPens)
            for (const PaintRoute route : {PaintRoute::RectClip, PaintRoute::RoundClip, PaintRoute::Picture})
                for (const int32_t rule : {0, 1}) {
                    SCOPED_TRACE(testing::Message() << "depth " << depth << " mode " << pen.mode << " route "
                                                    << static_cast<int>(route) << " rule " << rule);
                    const std::vector<uint32_t> direct = paintedBy(false, depth, pen, route, rule);
                    EXPECT_EQ(direct, paintedBy(true, depth, pen, route, rule));
                    EXPECT_NE(direct, paintedBy(true, depth, TestPen{kTbxPatOr, kTbxWhitePattern}, route, rule));
                }
}

// Where the pen sets every pixel it paints to one value, a fill stores its runs straight into the
// pixel map: runs of every short length, cut by a clip on all four sides, on a map whose bounds do
// not start at the origin, land where painting the region puts them.
TEST(ScanConvert, StoredFillsLandWhereTheirRegionPaints) {
    std::vector<PathEntry> shape;
    for (int w = 1; w <= 11; ++w) {  // two rows of a run w pixels long
        const double x = 40.0 + w, y = 2.0 * w - 9;
        addPolygon(shape, {{x, y}, {x + w, y}, {x + w, y + 2}, {x, y + 2}});
    }
    addPolygon(shape, {{30, -12}, {90, -12}, {80, -9}, {30, -9}});  // past the clip's left, right and top
    addPolygon(shape, {{36, 14}, {83, 30}, {70, 30}});              // slanted, past its right and bottom
    const TbxRect16 bounds{-10, 37, 26, 81};
    const auto painted = [&](const TestPen& pen, bool throughRegion) {
        TbxWorld world;
        EXPECT_EQ(TbxOffscreenWorldCreate(world, 32, bounds), 0);
        const TbxPort saved = TbxPortGetCurrent();
        TbxPortSetCurrent(TbxOffscreenWorldPort(world));
        TbxRectFill(bounds, kTbxDarkGrayPattern);
        TbxSetForeColorCode(kTbxBlueColor);
        TbxSetPenTransferMode(pen.mode);
        TbxSetPenPattern(pen.pattern);
        TbxSetClipRect(TbxRect16{-9, 39, 24, 79});
        const ScanLimit limit = scanLimitOf(TbxRect16{-100, -100, 100, 100});
        if (throughRegion) {
            Region region;
            buildEntriesRegion(shape, 0, limit, region.handle);
            TbxRegionPaint(region.handle);
        } else {
            paintEntries(shape, 0, limit);
        }
        std::vector<uint32_t> out;
        for (int16_t v = bounds.top; v < bounds.bottom; ++v)
            for (int16_t h = bounds.left; h < bounds.right; ++h) out.push_back(tbxPortPixel(h, v));
        TbxPortSetCurrent(saved);
        TbxOffscreenWorldDispose(world);
        return out;
    };
    const TestPen pens[] = {{kTbxPatCopy, kTbxBlackPattern}, {kTbxPatBic, kTbxBlackPattern},
                            {kTbxNotPatCopy, kTbxBlackPattern}, {kTbxPatOr, kTbxBlackPattern},
                            {kTbxPatCopy, kTbxWhitePattern}, {kTbxPatXor, kTbxBlackPattern}};
    for (const TestPen& pen : pens) {
        SCOPED_TRACE(testing::Message() << "mode " << pen.mode);
        const std::vector<uint32_t> stored = painted(pen, false);
        EXPECT_EQ(stored, painted(pen, true));
        EXPECT_NE(stored, painted(TestPen{kTbxPatOr, kTbxWhitePattern}, true));
    }
}

}  // namespace
