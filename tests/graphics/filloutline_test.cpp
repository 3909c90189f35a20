// Character outlines filled on screen: the contours handed to the layer's polygon-set fill (whole
// pixels toward minus infinity, lone points dropped, open contours closed, curves flattened near
// their true path), the rules on a ring, the grey, and the pixels of a 32-bit canvas.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "fontmodel/characters/style.h"
#include "fontmodel/model/tagged.h"
#include "graphics/canvas/canvas.h"
#include "graphics/outlines/filloutline.h"
#include "graphics/selectors.h"
#include "postscript/device/graphicsstate.h"
#include "tests/fontmodel/fonttesting.h"
#include "tests/graphics/graphicstesting.h"

using namespace fonttesting;

namespace {

using graphicstest::U;

TransformRecord scaleAndShift(double s, double tx, double ty) {
    TransformRecord m = identityMatrix;
    m.setFixed(kCoefA, U(s));
    m.setFixed(kCoefD, U(s));
    m.setFixed(kCoefTx, U(tx));
    m.setFixed(kCoefTy, U(ty));
    updateMatrixFlags(m, true);
    return m;
}

std::string contoursText(const OutlineContours& c) {
    std::string s;
    size_t at = 0;
    for (const int32_t count : c.counts) {
        for (int32_t i = 0; i < count; ++i, ++at)
            s += std::to_string(c.points[at].x) + "," + std::to_string(c.points[at].y) + " ";
        s += "| ";
    }
    return s;
}

class FilledOutlines : public ::testing::Test {
protected:
    void SetUp() override { font = Retained(newOutlineFont()); }
    ObjRef outlineWith(int32_t code, std::initializer_list<ObjRef> members) {
        ObjRef ch = characterOf(font.get(), code);
        for (ObjRef m : members) editingtesting::addMember(outlineOf(ch), m);
        return ch;
    }
    Retained font;
};

TEST_F(FilledOutlines, ContoursAreWholePixelsClosedOrDropped) {
    using editingtesting::contour;
    using editingtesting::polygonContour;
    const struct {
        const char* name;
        ObjRef member;
        TransformRecord ctm;
        const char* expected;
    } cases[] = {
        // Closed back to the first point; fractions and negatives go toward minus infinity.
        {"square", polygonContour({{0, 0}, {0, 10}, {10, 10}, {10, 0}}), scaleAndShift(1, -0.5, 2.75),
         "-1,2 -1,12 9,12 9,2 -1,2 | "},
        {"a move alone", contour({{5, 5}}, false), identityMatrix, ""},
        {"two points stay open", contour({{1, 1}, {7, 3}}, false), identityMatrix, "1,1 7,3 | "},
        {"an open triangle is closed", contour({{0, 0}, {4, 0}, {4, 4}}, false), identityMatrix, "0,0 4,0 4,4 0,0 | "},
        // Points that round together are kept: the layer takes the polygon as it is.
        {"a sliver", polygonContour({{0, 0}, {0.2, 0}, {0.4, 9}}), scaleAndShift(2, 0, 0), "0,0 0,0 0,18 0,0 | "},
    };
    int32_t code = 'a';
    for (const auto& c : cases) {
        ObjRef ch = outlineWith(code++, {c.member});
        EXPECT_EQ(contoursText(collectOutlineContours(outlineOf(ch), c.ctm)), c.expected) << c.name;
    }
    // Several contours, one dropped between two kept.
    ObjRef ch = outlineWith('z', {polygonContour({{0, 0}, {0, 2}, {2, 2}}), contour({{9, 9}}, false),
                                  contour({{3, 3}, {5, 3}}, false)});
    EXPECT_EQ(contoursText(collectOutlineContours(outlineOf(ch), identityMatrix)), "0,0 0,2 2,2 0,0 | 3,3 5,3 | ");
}

// A quarter circle as one cubic, at sizes where the magnification is 4 and where it shrinks to
// keep 16.16 in range: every flattened point lies within a pixel of the curve, the last on its end.
TEST_F(FilledOutlines, CurvesFlattenNearTheirPath) {
    const double k = 0.5523;
    int32_t code = 'a';
    for (const double radius : {3.0, 40.0, 9000.0, 30000.0}) {
        SCOPED_TRACE(radius);
        const double r = radius;
        ObjRef arc = editingtesting::contour({{r, 0, 0, 0, 0, r * k}, {0, r, r * k, 0, 0, 0}}, false);
        ObjRef ch = outlineWith(code++, {arc});
        const OutlineContours c = collectOutlineContours(outlineOf(ch), identityMatrix);
        ASSERT_EQ(c.counts.size(), 1u);
        ASSERT_GE(c.points.size(), 3u);
        EXPECT_EQ(c.points.front().x, static_cast<int32_t>(r));
        EXPECT_EQ(c.points.front().y, 0);
        // The contour was closed: the point before the repeated start is the curve's end.
        const TbxDevicePoint end = c.points[c.points.size() - 2];
        EXPECT_EQ(end.x, 0);
        EXPECT_NEAR(end.y, r, 1);  // brought back from the magnification by a 16.16 division
        for (size_t i = 0; i + 1 < c.points.size(); ++i) {
            const double d = std::hypot(c.points[i].x, c.points[i].y);
            EXPECT_NEAR(d, r, 1.5 + r * 0.0003) << i;  // the cubic itself strays 0.03 % from the circle
        }
    }
}

TEST(FilledOutlineGray, LevelsRoundHalvesUpAndClamp) {
    const struct {
        double gray;
        int32_t level;
    } cases[] = {{0, 0}, {1, 255}, {0.5, 128}, {1.5, 255}, {-0.2, 0}, {0.25, 64}};
    for (const auto& c : cases) EXPECT_EQ(outlineGrayLevel(U(c.gray)), c.level) << c.gray;
}

// A 32-bit canvas of 60 x 40 pixels, user y up.
class FilledOutlinePixels : public FilledOutlines {
protected:
    void SetUp() override {
        FilledOutlines::SetUp();
        gsInitStack(8);
        const FixedRect area{0, 0, U(60), U(40)};
        canvas = Retained(sendClass(sel::OffscreenCanvas::CreateFor, cls::OffscreenCanvas, 0, 0, kFixedOne, kFixedOne,
                                    &area, 32, 1));
        ASSERT_NE(canvas.get(), kNullObject);
        gsSetCanvas(canvas.get());
    }
    void TearDown() override { gsInitStack(8); }
    uint32_t pixel(int h, int v) {
        const TbxPort saved = TbxPortGetCurrent();
        TbxPortSetCurrent(canvasPort(canvas.get()));
        send(sel::MCanvas::LockPixels, canvas.get());
        const uint32_t p = tbxPortPixel(static_cast<int16_t>(h), static_cast<int16_t>(v)) & 0xFFFFFF;
        send(sel::MCanvas::UnlockPixels, canvas.get());
        TbxPortSetCurrent(saved);
        return p;
    }
    Retained canvas;
};

TEST_F(FilledOutlinePixels, RingHoleFollowsTheRuleAndTheGreyIsExact) {
    // Both contours drawn the same way round: the winding rule fills the hole.
    using editingtesting::polygonContour;
    ObjRef ring = outlineWith('o', {polygonContour({{5, 5}, {5, 35}, {35, 35}, {35, 5}}),
                                    polygonContour({{15, 15}, {15, 25}, {25, 25}, {25, 15}})});
    EXPECT_EQ(canvasFillServices().fillOutlineWithGDI, &fillOutlineThroughLayer);  // installed over the stand-in
    fillOutlineThroughLayer(ring, U(0.5), true);
    EXPECT_EQ(pixel(20, 20), 0x808080u);  // the hole, port y down
    EXPECT_EQ(pixel(8, 30), 0x808080u);
    EXPECT_EQ(pixel(40, 20), 0xFFFFFFu);
    send(sel::OffscreenCanvas::Erase, canvas.get());
    fillOutlineThroughLayer(ring, 0, false);
    EXPECT_EQ(pixel(20, 20), 0xFFFFFFu);
    EXPECT_EQ(pixel(8, 30), 0u);
    // Out-of-range greys clamp: 1.5 paints white over black.
    gsFillRect(FixedRect{0, 0, U(60), U(40)});
    ASSERT_EQ(pixel(20, 20), 0u);
    fillOutlineThroughLayer(ring, U(1.5), false);
    EXPECT_EQ(pixel(8, 30), 0xFFFFFFu);
    EXPECT_EQ(pixel(20, 20), 0u);
}

TEST_F(FilledOutlinePixels, StyledCharactersFillThroughTheLayerUnderTheMatrix) {
    ObjRef ch = squareCharacter(font.get(), 'A', 0, 0, 10);
    const ObjRef style = sendClass(sel::ZibStyle::NewStyle, cls::ZibStyle, 1, 0, false, 0, 0, 0, 0);
    putNewObject(ch, tag::Style, 0, style);
    gsTranslate(U(20), U(10));
    gsScale(U(2), U(2));
    send(sel::ZibStyle::DrawCharacter, style, ch, nullptr, false);
    // User (0, 0)..(10, 10) -> port x 20..40, y 10..30 counted up from the bottom (40): rows 10..29.
    EXPECT_EQ(pixel(20, 10), 0u);
    EXPECT_EQ(pixel(39, 29), 0u);
    EXPECT_EQ(pixel(40, 20), 0xFFFFFFu);
    EXPECT_EQ(pixel(19, 20), 0xFFFFFFu);
    EXPECT_EQ(pixel(30, 9), 0xFFFFFFu);
    EXPECT_EQ(pixel(30, 30), 0xFFFFFFu);
}

}  // namespace
