// The template layer (a list of template images) and the image class it holds.
#include <gtest/gtest.h>

#include "tests/support/devicetesting.h"

#include <string>

#include "bitmapfonts/bitmap.h"
#include "geometry/editing/editinghooks.h"
#include "geometry/math/fixedrect.h"
#include "geometry/editing/hitnames.h"
#include "bitmapfonts/templatelayer.h"
#include "geometry/math/transform.h"
#include "pathtesting.h"
#include "runtime/containers/list.h"
#include "bitmapfonts/selectors.h"

using pathtesting::U;

namespace {

// Edges are given in units, in the order xmin, ymin, xmax, ymax, and U turns each into Fixed.
FixedRect rect(double x0, double y0, double x1, double y1) { return {U(x0), U(y0), U(x1), U(y1)}; }

// Prints a rectangle as "xmin,ymin xmax,ymax", so that one string comparison covers all four edges
// and a failure shows the whole box.
std::string text(const FixedRect& r) {
    return pathtesting::formatUnits(r.xmin) + "," + pathtesting::formatUnits(r.ymin) + " " +
           pathtesting::formatUnits(r.xmax) + "," + pathtesting::formatUnits(r.ymax);
}

// A bitmap covering the pixels x0..x1, y0..y1 (inclusive), every pixel inked.
ObjRef inkedBitmap(int x0, int y0, int x1, int y1) {
    // The rectangle names the last pixel, not the edge behind it: 0..9 makes ten columns, which is
    // why the loops below run up to and including x1 and y1.
    const FixedRect r = rect(x0, y0, x1, y1);
    ObjRef b = sendClass(sel::Bitmap::NewWithBounds, cls::Bitmap, &r);
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) setBitmapPixel(b, x, y, true);
    return b;
}

// With transformed false the box is that of the pixels themselves, without the placement. With
// exclusive true the right and top edges stay on the last pixel, so columns 0..9 give 9; otherwise
// they give 10.
FixedRect boundsOf(ObjRef b, bool transformed = true, bool exclusive = false) {
    FixedRect r;
    send(sel::Bitmap::GetBounds, b, &r, transformed, exclusive);
    return r;
}

// The selection is bit 0 of the image's own format word, so it belongs to the image and not to the
// list that holds it.
bool selected(ObjRef b) { return send(sel::Bitmap::FormatWord, b) & 1; }
// Reads the format word, changes bit 0 and sends the low 16 bits back. The cast loses nothing,
// because SetFormat leaves the high half of the stored word alone.
void select(ObjRef b, bool on) {
    send(sel::Bitmap::SetFormat, b, static_cast<uint16_t>((send(sel::Bitmap::FormatWord, b) & ~1u) | (on ? 1 : 0)));
}

TEST(Bitmap, BoundsFormatAndPixels) {
    Retained b(inkedBitmap(0, 0, 9, 4));
    EXPECT_EQ(text(boundsOf(b.get(), false, true)), "0,0 9,4");
    EXPECT_EQ(text(boundsOf(b.get(), false, false)), "0,0 10,5");  // right and top edges one more
    // Ten columns at one bit each do not fit one byte, so a row takes two.
    EXPECT_EQ(bitmapRowBytes(b.get()), 2);

    // SetFormat replaces the low half only.
    writeField<uint32_t>(b.get(), kBitmapFormatOffset, 0xABCD0000u);
    // The high half is filled with a pattern first, so that a SetFormat writing the full word
    // would show up as a lost 0xABCD.
    send(sel::Bitmap::SetFormat, b.get(), uint16_t{0x0001});
    EXPECT_EQ(send(sel::Bitmap::FormatWord, b.get()), 0xABCD0001u);

    // The least form of ResampleFrom: non-zero where the image has ink at the point.
    setBitmapPixel(b.get(), 3, 2, false);
    // Pixel (3, 2) covers 3..4 by 2..3, so the cleared pixel answers for (3.5, 2.5). The point
    // (9.9, 4.9) still falls in the last pixel (9, 4), while 10.5 is past the right edge. For -0.5
    // the coordinate has to go down to pixel -1; cutting it toward zero would land on the inked
    // pixel 0.
    struct Probe {
        double x, y;
        int32_t expected;
    } probes[] = {{0.5, 0.5, 1}, {3.5, 2.5, 0}, {9.9, 4.9, 1}, {10.5, 2, 0}, {-0.5, 2, 0}};
    for (const Probe& p : probes) {
        const FixedPoint at{U(p.x), U(p.y)};
        // The result is compared as zero or non-zero, so the test does not depend on which
        // non-zero value stands for ink.
        EXPECT_EQ(send(sel::Bitmap::ResampleFrom, b.get(), &at, true, false) != 0, p.expected != 0) << p.x << "," << p.y;
    }
    EXPECT_FALSE(send(sel::Bitmap::IsBlank, b.get()));
    // An image made from the empty rectangle has no pixels: it must count as blank, and a probe at
    // the origin must find nothing.
    Retained empty(sendClass(sel::Bitmap::NewWithBounds, cls::Bitmap, &emptyFixedRect));
    EXPECT_TRUE(send(sel::Bitmap::IsBlank, empty.get()));
    const FixedPoint origin{0, 0};
    EXPECT_EQ(send(sel::Bitmap::ResampleFrom, empty.get(), &origin, true, false), 0);
}

TEST(Bitmap, TransformMovesThePlacement) {
    Retained b(inkedBitmap(0, 0, 9, 4));
    TransformRecord shift{};
    makeTranslateMatrix(shift, U(100), U(20));
    send(sel::Atom::Transform, b.get(), &shift);
    // The edges 0,0 and 10,5 each move by (100, 20).
    EXPECT_EQ(text(boundsOf(b.get())), "100,20 110,25");
    EXPECT_EQ(text(boundsOf(b.get(), false)), "0,0 10,5");  // the pixels stay where they are
    // Both points name pixel (5, 2), one through the new placement and one through the old. A
    // probe works in placed coordinates, so the old point now lies outside the image.
    const FixedPoint moved{U(105.5), U(22.5)}, old{U(5.5), U(2.5)};
    EXPECT_NE(send(sel::Bitmap::ResampleFrom, b.get(), &moved, true, false), 0);
    EXPECT_EQ(send(sel::Bitmap::ResampleFrom, b.get(), &old, true, false), 0);

    // A scaling is rendered: twice the size, the ink found through the rendering.
    TransformRecord twice{};
    makeScaleMatrix(twice, 2 * kFixedOne, 2 * kFixedOne);
    Retained c(inkedBitmap(0, 0, 9, 4));
    send(sel::Atom::Transform, c.get(), &twice);
    const FixedRect r = boundsOf(c.get());
    EXPECT_LE(r.xmin, Fixed{0});
    // Ten columns at twice the size end at x = 20. The bounds are tested as limits, so a rendering
    // with a wider box passes too.
    EXPECT_GE(r.xmax, U(20));
    // Halved, (18.5, 8.5) is (9.25, 4.25), inside the last pixel (9, 4), and x = 25 is 12.5, past
    // the ten columns.
    const FixedPoint inside{U(18.5), U(8.5)}, outside{U(25), U(8.5)};
    EXPECT_NE(send(sel::Bitmap::ResampleFrom, c.get(), &inside, true, false), 0);
    EXPECT_EQ(send(sel::Bitmap::ResampleFrom, c.get(), &outside, true, false), 0);
}

// Three images: 0 and 1 overlap around (7, 7); 2 stands apart.
class TemplateLayer : public ::testing::Test {
protected:
    // The order of appending fixes the indices the tests use. Images 0 and 1 share the pixels 5..9
    // in both directions, and image 2 starts at x = 20, clear of both.
    void SetUp() override {
        list = Retained(newList());
        for (ObjRef b : {inkedBitmap(0, 0, 9, 9), inkedBitmap(5, 5, 14, 14), inkedBitmap(20, 0, 29, 9)})
            send(sel::Atom::Append, list.get(), b);
    }
    ObjRef at(int32_t i) { return ObjRef{send(sel::Array::ElementAt, list.get(), i)}; }
    // Compares object identity, not content, so a copy put in place of an original would show as
    // '?'.
    std::string order(ObjRef a, ObjRef b, ObjRef c) {
        std::string s;
        for (int32_t i = 0; i < 3; ++i) s += at(i) == a ? 'a' : at(i) == b ? 'b' : at(i) == c ? 'c' : '?';
        return s;
    }
    Retained list;
};

TEST_F(TemplateLayer, HitTestSearchesFromTheLastElement) {
    const int32_t kind = hitKindOfTag(tag::Pixels);
    // A found index carries the bit 0x8000 above the list position: 0x8001 is image 1. Parts 0 to
    // 3 are corners, clockwise from (xmin, ymax), so (0, 0) of image 0 is its corner 3 and (30,
    // 10) of image 2 its corner 1. Part 4, with flags 4, is a hit inside the image.
    struct Case {
        const char* name;
        FixedRect pick;
        int32_t operation;
        bool found;
        int16_t index;
        uint8_t part, flags;
    } cases[] = {
        {"overlap: the later image", rect(6.5, 6.5, 7.5, 7.5), 3, true, int16_t(0x8001), 4, 4},
        {"corner 3 of image 0", rect(-0.5, -0.5, 0.5, 0.5), 3, true, int16_t(0x8000), 3, 0},
        {"corner 1 of image 2", rect(29.5, 9.5, 30.5, 10.5), 4, true, int16_t(0x8002), 1, 0},
        {"nothing there", rect(40, 40, 41, 41), 3, false, -1, 0, 0},
        {"operation 6 ignores unselected images", rect(6.5, 6.5, 7.5, 7.5), 6, false, -1, 0, 0},
        {"operation 7 is no search", rect(6.5, 6.5, 7.5, 7.5), 7, false, -1, 0, 0},
    };
    for (const Case& c : cases) {
        // A hit leaves its image selected, and operation 6 looks at the selection, so each case
        // has to start with nothing selected.
        for (int32_t i = 0; i < 3; ++i) select(at(i), false);
        HitRecord hit{-1, 0, 0, 0};
        EXPECT_EQ(hitTestLayer(list.get(), c.pick, 0, c.operation, &hit), c.found) << c.name;
        if (!c.found) continue;
        EXPECT_EQ(hit.kind, kind) << c.name;
        EXPECT_EQ(hit.index, c.index) << c.name;
        EXPECT_EQ(hit.part, c.part) << c.name;
        EXPECT_EQ(hit.flags, c.flags) << c.name;
        // The mask takes the 0x8000 bit off again, which leaves the list position.
        EXPECT_TRUE(selected(at(c.index & 0x7FFF))) << c.name;
    }

    // Extending toggles: a second extended hit deselects and leaves the hit record as none.
    HitRecord hit{-1, 0, 0, 0};
    // The third argument asks for extending. The pick lies inside image 2, which is unselected
    // here, so the first call selects it and the second takes the selection back, yet both return
    // true.
    ASSERT_TRUE(hitTestLayer(list.get(), rect(25, 5, 25.2, 5.2), 1, 3, &hit));
    ASSERT_TRUE(hitTestLayer(list.get(), rect(25, 5, 25.2, 5.2), 1, 3, &hit));
    EXPECT_FALSE(selected(at(2)));
    EXPECT_EQ(hit.kind, -1);

    // Operation 0 deselects all and reports nothing; 1 selects all.
    hit = HitRecord{kind, 7, 1, 0};
    // The return value tells of a hit, not of a change: operations 1 and 0 alter the selection of
    // all three images and still return false.
    EXPECT_FALSE(hitTestLayer(list.get(), rect(6.5, 6.5, 7.5, 7.5), 0, 1, &hit));
    EXPECT_TRUE(selected(at(0)) && selected(at(1)) && selected(at(2)));
    EXPECT_FALSE(hitTestLayer(list.get(), rect(6.5, 6.5, 7.5, 7.5), 0, 0, &hit));
    EXPECT_FALSE(selected(at(0)) || selected(at(1)) || selected(at(2)));
    EXPECT_EQ(hit.index, 7);  // left as it was
}

TEST_F(TemplateLayer, ContentSelectionAndMarquee) {
    // Operation 5 selects every image with ink under the pick and clears the others.
    select(at(2), true);
    // Operation 5 is called without a hit record. The pick lies in the overlap, so both images
    // there are selected, and image 2, selected beforehand, is cleared.
    EXPECT_FALSE(hitTestLayer(list.get(), rect(6.5, 6.5, 7.5, 7.5), 0, 5, nullptr));
    EXPECT_TRUE(selected(at(0)));
    EXPECT_TRUE(selected(at(1)));
    EXPECT_FALSE(selected(at(2)));

    FixedRect bounds;
    int32_t index = -1;
    // The bounds are the union of the selected boxes, 0,0 10,10 and 5,5 15,15. With two images
    // selected, the index comes out as the later one, 1.
    EXPECT_EQ(countSelectedElements(list.get(), &bounds, &index), 2);
    EXPECT_EQ(text(bounds), "0,0 15,15");
    EXPECT_EQ(index, 1);
    EXPECT_EQ(countElementsWithBounds(list.get(), &bounds), 3);
    EXPECT_EQ(text(bounds), "0,0 30,15");

    // The marquee stores nothing; it reports the area of the boxes that would change.
    FixedRect area;
    // The marquee encloses image 2 alone. Without extending, images 0 and 1 would lose their
    // selection and image 2 would gain it, so the area must span x from 0 to 30 although the
    // selection bits stay as they were.
    marqueeSelectTemplates(list.get(), rect(19, -1, 31, 11), false, area);
    EXPECT_TRUE(selected(at(0)));
    EXPECT_FALSE(selected(at(2)));
    EXPECT_LE(area.xmin, Fixed{0});
    EXPECT_GE(area.xmax, U(30));
}

TEST_F(TemplateLayer, ReorderCopyAndTransform) {
    const ObjRef a = at(0), b = at(1), c = at(2);
    select(a, true);
    EXPECT_TRUE(moveSelectedTemplatesForward(list.get()));
    EXPECT_EQ(order(a, b, c), "bac");
    EXPECT_TRUE(moveSelectedTemplatesToEnd(list.get()));
    EXPECT_EQ(order(a, b, c), "bca");
    // The image is already last, so nothing moves and the result is false.
    EXPECT_FALSE(moveSelectedTemplatesToEnd(list.get()));
    EXPECT_TRUE(moveSelectedTemplatesBackward(list.get()));
    EXPECT_EQ(order(a, b, c), "bac");
    EXPECT_TRUE(moveSelectedTemplatesToStart(list.get()));
    EXPECT_EQ(order(a, b, c), "abc");

    Retained copied(copySelectedMembers(list.get()));
    ASSERT_EQ(send(sel::MList::ObjectCount, copied.get()), 1);
    EXPECT_NE(ObjRef{send(sel::Array::ElementAt, copied.get(), 0)}, a);  // a copy, not the image itself
    // With a selected, the result is a new list of the two others. When nothing is selected it is
    // kNullObject and not a full copy, so a caller has to check for null.
    Retained rest(copyWithoutSelected(list.get(), true));
    ASSERT_NE(rest.get(), kNullObject);
    EXPECT_EQ(send(sel::MList::ObjectCount, rest.get()), 2);
    select(a, false);
    EXPECT_EQ(copyWithoutSelected(list.get(), true), kNullObject);  // nothing removed

    // Mode 0 moves the selected images, the tag's mode one image by reference.
    select(c, true);
    TransformRecord shift{};
    makeTranslateMatrix(shift, U(100), 0);
    // The selected image c goes from x 20..30 to 120..130. Image a stays, although the reference
    // holds index 0: in mode 0 the selection decides.
    transformLayerPart(list.get(), 0, PointReference{0, 4, 0}, shift);
    EXPECT_EQ(text(boundsOf(c)), "120,0 130,10");
    EXPECT_EQ(text(boundsOf(a)), "0,0 10,10");
    // Here the reference decides: 0x8000 names image 0, which moves although it is no longer
    // selected.
    transformLayerPart(list.get(), hitKindOfTag(tag::Pixels), PointReference{int16_t(0x8000), 4, 0}, shift);
    EXPECT_EQ(text(boundsOf(a)), "100,0 110,10");
    EXPECT_EQ(text(boundsOf(b)), "5,5 15,15");

    FixedPoint opposite{}, corner{};
    // Part 0 of image 1, whose box is 5,5 15,15. Part 4 names no corner, so the last call below
    // returns false.
    EXPECT_TRUE(getBoxHandleCorners(list.get(), PointReference{int16_t(0x8001), 0, 0}, &opposite, &corner));
    EXPECT_EQ(corner.x, U(5));  // corner 0: (xmin, ymax)
    EXPECT_EQ(corner.y, U(15));
    EXPECT_EQ(opposite.x, U(15));  // corner 2: (xmax, ymin)
    EXPECT_EQ(opposite.y, U(5));
    EXPECT_FALSE(getBoxHandleCorners(list.get(), PointReference{int16_t(0x8001), 4, 0}, &opposite, &corner));
}

class TemplateBoxes : public DeviceFixture {};

TEST_F(TemplateBoxes, DrawnBoxGrowsByTheLineWidthAndOne) {
    // Run once with room on the graphics state stack and once with the stack full, where a save
    // cannot succeed.
    for (bool full : {false, true}) {
        SCOPED_TRACE(full ? "full stack" : "room to save");
        recording.clear();
        gsSetLineWidth(U(3));
        if (full) fillStack();
        FixedRect r = rect(0, 0, 10, 10);
        TransformRecord shift{};
        makeTranslateMatrix(shift, U(5), 0);
        drawTransformedBox(r, &shift, true);
        // The rectangle is passed in and out: it is first moved from 0..10 to 5..15 in x, then
        // widened on each side by the pick tolerance plus one unit. The growth happens in both
        // passes, whether or not the box was drawn.
        const Fixed grow = pickTolerance(false) + kFixedOne;
        EXPECT_EQ(r.xmin, U(5) - grow);
        EXPECT_EQ(r.xmax, U(15) + grow);
        EXPECT_EQ(r.ymax, U(10) + grow);
        // The box is stroked in a saved state, or not at all when none can be saved.
        const std::vector<CanvasRecord> strokes = recordsOf(CanvasOp::Stroke);
        ASSERT_EQ(strokes.size(), full ? 0u : 1u);
        if (!full) {
            EXPECT_EQ(strokes[0].path.size(), 9u);  // the box, closed, and two diagonals
            // The stroke starts at the corner (5, 10) of the moved box, without the growth: the
            // wider rectangle is handed back to the caller and is not what gets drawn.
            EXPECT_EQ(strokes[0].path[0].p[0].x, U(5));
            EXPECT_EQ(strokes[0].path[0].p[0].y, U(kCanvasSize - 10));  // y down on the canvas
        }
        // The depth must be what it was before the call, and the line width still 3, so the
        // drawing leaves no trace in the caller's graphics state.
        EXPECT_EQ(gsSaveDepth(), full ? 31 : 0);
        EXPECT_EQ(gsLineWidth(), U(3));
        emptyStack();
    }
}

}  // namespace
