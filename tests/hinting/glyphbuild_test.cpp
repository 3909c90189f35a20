// The TrueType writer's simple glyph points and control values, at a user em equal to the
// internal em (font units are internal units).
#include "tests/hinting/hinttesting.h"

#include "fontmodel/values/units.h"
#include "hinting/model/zones.h"
#include "hinting/truetype/glyphbuild.h"

using namespace hinttesting;

namespace {

struct SameEms {
    Fixed user = userUnitsPerEm();
    SameEms() { setUserUnitsPerEm(internalUnitsPerEm()); }
    ~SameEms() { setUserUnitsPerEm(user); }
};

std::string pointsText(const TrueTypeGlyph& g) {
    std::string out;
    for (const GlyphPoint& p : g.points)
        out += (out.empty() ? "" : " ") + std::to_string(p.x) + "," + std::to_string(p.y) + ((p.flags & kPointOnCurve) ? "" : "*");
    for (uint16_t e : g.contourEnds) out += " |" + std::to_string(e);
    return out;
}

// A closing point that repeats the first is left out once there are more than two points; a
// contour of two coinciding points keeps both; contours follow on in one point numbering.
TEST(TrueTypeGlyph, PathPointsBecomeContours) {
    SameEms ems;
    Retained group(editingtesting::newOutline());
    editingtesting::addMember(group.get(), polygon({{0, 0}, {50, 100}, {100, 0}, {0, 0}}, true, cls::QuadPath));
    Retained pair(newPath(cls::QuadPath));
    send(sel::PointArray::SetPointCount, pair.get(), 2);
    for (int32_t k = 0; k < 2; ++k) {
        const PointRecord node = makePoint(U(7), U(7), kPointNode);
        send(sel::PointArray::SetPointAt, pair.get(), k, &node);
    }
    editingtesting::addMember(group.get(), pair.get());
    Retained curve(newPath(cls::QuadPath));
    send(sel::PointArray::AddCornerPoint, curve.get(), U(0), U(0));
    send(sel::PointArray::AddQuadraticTo, curve.get(), U(20), U(40), U(40), U(60));
    editingtesting::addMember(group.get(), curve.get());
    TrueTypeGlyph glyph;
    TrueTypeWriterState state;
    state.glyph = &glyph;
    addPathPointsToGlyph(group.get(), state);
    EXPECT_EQ(pointsText(glyph), "0,0 50,100 100,0 7,7 7,7 0,0 20,40* 40,60 |2 |4 |7");
    EXPECT_EQ(state.pointCount, 8);
}

// An on-curve point midway (within a unit) between two off-curve points is implied by them and
// dropped; one that is a turning point, or 2 units off the midpoint, stays.
TEST(TrueTypeGlyph, ImpliedOnCurvePointsAreDropped) {
    SameEms ems;
    Retained font(newOutlineFont());
    struct Case {
        double mx, my;  // the on-curve point between controls (20, 40) and (60, 80)
        const char* points;
    };
    const Case cases[] = {
        {40, 60, "0,0 20,40* 60,80* 100,100 100,0 |4"},
        {41, 61, "0,0 20,40* 60,80* 100,100 100,0 |4"},
        {42, 60, "0,0 20,40* 42,60 60,80* 100,100 100,0 |5"},
    };
    int32_t code = 'a';
    for (const Case& c : cases) {
        ObjRef ch = characterOf(font.get(), code++);
        Retained path(newPath(cls::QuadPath));
        send(sel::PointArray::AddCornerPoint, path.get(), U(0), U(0));
        send(sel::PointArray::AddQuadraticTo, path.get(), U(20), U(40), U(c.mx), U(c.my));
        send(sel::PointArray::AddQuadraticTo, path.get(), U(60), U(80), U(100), U(100));
        send(sel::PointArray::AddLineTo, path.get(), U(100), U(0));
        send(sel::GenericPath::SetClosed, path.get(), true);
        editingtesting::addMember(outlineOf(ch), path.get());
        TrueTypeGlyph glyph;
        TrueTypeWriterState state;
        ASSERT_TRUE(buildTrueTypeGlyph(ch, state, glyph));
        EXPECT_EQ(pointsText(glyph), c.points) << c.mx << "," << c.my;
    }
    TrueTypeGlyph glyph;
    TrueTypeWriterState state;
    EXPECT_FALSE(buildTrueTypeGlyph(characterOf(font.get(), 'z'), state, glyph));  // no outline
}

// A subpath of a single node (a moveto followed by another) draws nothing: it makes no contour
// and leaves the glyph's bounds to the square; an outline of such a node alone stays an empty glyph
// with the node's bounds.
TEST(TrueTypeGlyph, LoneMovetoIsLeftOut) {
    SameEms ems;
    Retained font(newOutlineFont());
    ObjRef ch = characterOf(font.get(), 'a');
    editingtesting::addMember(outlineOf(ch), editingtesting::contour({{0, 0}}, false));
    editingtesting::addMember(outlineOf(ch), editingtesting::polygonContour({{100, 200}, {100, 500}, {400, 500}, {400, 200}}));
    TrueTypeGlyph glyph;
    TrueTypeWriterState state;
    ASSERT_TRUE(buildTrueTypeGlyph(ch, state, glyph));
    EXPECT_EQ(glyph.numberOfContours, 1);
    EXPECT_EQ(pointsText(glyph), "100,200 100,500 400,500 400,200 |3");
    EXPECT_EQ((std::vector<int>{glyph.xMin, glyph.yMin, glyph.xMax, glyph.yMax}), (std::vector<int>{100, 200, 400, 500}));

    ObjRef only = characterOf(font.get(), 'b');
    editingtesting::addMember(outlineOf(only), editingtesting::contour({{30, 40}}, false));
    ASSERT_TRUE(buildTrueTypeGlyph(only, state, glyph));
    EXPECT_EQ(glyph.numberOfContours, 0);
    EXPECT_EQ((std::vector<int>{glyph.xMin, glyph.yMin, glyph.xMax, glyph.yMax}), (std::vector<int>{30, 40, 30, 40}));
}

// Zones as midpoints, bottoms first; stored stem lists only where above 0; without zones,
// statistics or lists every group is empty.
TEST(TrueTypeGlyph, ControlValuesInTheirGroups) {
    SameEms ems;
    Retained font(newOutlineFont());
    TrueTypeWriterState empty;
    empty.font = font.get();
    buildControlValues(empty);
    EXPECT_TRUE(empty.controlValues.empty());
    EXPECT_EQ(std::vector<uint16_t>(empty.cvtKindStart, empty.cvtKindStart + 8), std::vector<uint16_t>(8, 0));

    ObjRef zones = fontZones(font.get());
    send(sel::BlueZone::SetFlags, zones, kZonesUserDefined);
    BlueZoneRecord top{kZoneTop, U(700), U(712)}, base{kZoneBaseline, U(-12), U(0)};
    insertBlueZone(zones, &top);
    insertBlueZone(zones, &base);
    ObjRef vertical = newObject(cls::MRealArray, 0);
    for (Fixed w : {Fixed(0), U(80)}) appendArrayElement(vertical, &w);
    putNewObject(font.get(), tag::VerticalStems, kTagHold, vertical);
    addFontClusterWidth(font.get(), U(30), 1);  // y stems from the statistics
    TrueTypeWriterState state;
    state.font = font.get();
    buildControlValues(state);
    EXPECT_EQ(state.controlValues, (std::vector<int16_t>{-6, 706, 80, 30}));
    EXPECT_EQ(std::vector<uint16_t>(state.cvtKindStart, state.cvtKindStart + 8),
              (std::vector<uint16_t>{0, 1, 2, 3, 4, 4, 4, 4}));
}

}  // namespace
