// Scan conversion of device paths into regions: the row rule, the record forms, the region cache
// of a path, and filling by the rule.
#include <gtest/gtest.h>

#include <cstring>

#include "graphics/canvas/canvas.h"
#include "graphics/paths/devicepath.h"
#include "graphics/paths/scanconvert.h"
#include "platform/tbxdraw.h"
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

}  // namespace
