// The end of a bitmap tool's stroke: a floating selection merged into the character's image as one
// undoable command inside the strike's room, the preview in a working bitmap, and the image marked
// again when there is nothing to merge.
#include <gtest/gtest.h>

#include <string>

#include "bitmapfonts/bitmap.h"
#include "fontmodel/commands/commandatoms.h"
#include "fontmodel/document/docman.h"
#include "fontmodel/document/zibdoc.h"
#include "fontmodel/edits/bitmapedit.h"
#include "fontmodel/model/services.h"
#include "fontmodel/model/tagged.h"
#include "geometry/math/fixedrect.h"
#include "runtime/containers/tagprops.h"
#include "tests/fontmodel/fonttesting.h"

namespace {

FixedRect pixels(int x0, int y0, int x1, int y1) {
    return {fixedFromInt(x0), fixedFromInt(y0), fixedFromInt(x1), fixedFromInt(y1)};
}

std::string text(const FixedRect& r) {
    if (r.xmax < r.xmin || r.ymax < r.ymin) return "empty";
    return std::to_string(fixedFloorToInt(r.xmin)) + "," + std::to_string(fixedFloorToInt(r.ymin)) + " " +
           std::to_string(fixedFloorToInt(r.xmax)) + "," + std::to_string(fixedFloorToInt(r.ymax));
}

FixedRect marked(ObjRef wq) {
    FixedRect r;
    send(sel::WqBitmap::GetMarkedRect, wq, &r);
    return r;
}

// A strike of 4 pixels an em, its images from 3 below the baseline to 5 above: the room of a
// character is x -32..31, y -3..4. Character 'A' has an image of one pixel at (0, 0) and a floating
// selection of a column at x = 2 from y = -6 to 8.
class BitmapToolEdit : public ::testing::Test {
protected:
    void SetUp() override {
        internCommandAtoms();
        document = Retained(sendClass(sel::Object::New, cls::ZibDoc));
        manager = Retained(newDocumentManager(cls::ZibDocMan, document.get()));
        strike = Retained(sendClass(sel::Object::New, cls::BitmapFont));
        putLong(strike.get(), tag::UnitsPerEm, 0, 4);
        putLong(strike.get(), tag::MaxAscent, 0, 5);
        putLong(strike.get(), tag::MaxDescent, 0, 3);
        ch = fonttesting::characterOf(strike.get(), 'A');
        const FixedRect dot = pixels(0, 0, 0, 0);
        putNewObject(ch, tag::Pixels, 0, sendClass(sel::Bitmap::NewWithBounds, cls::WqBitmap, &dot));
        setBitmapPixel(image(), 0, 0, true);
        const FixedRect column = pixels(2, -6, 2, 8);
        putNewObject(ch, tag::FloatingSelection, 0, sendClass(sel::Bitmap::NewWithBounds, cls::Bitmap, &column));
        for (int y = -6; y <= 8; ++y) setBitmapPixel(selection(), 2, y, true);
    }
    ObjRef image() const { return taggedObjectOf(ch, tag::Pixels, cls::WqBitmap); }
    ObjRef selection() const { return taggedObjectOf(ch, tag::FloatingSelection, cls::Bitmap); }
    // The image's pixels as rows from the top, '#' set.
    std::string picture() const {
        const FixedRect r = bitmapBounds(image());
        std::string s;
        for (int y = fixedFloorToInt(r.ymax); y >= fixedFloorToInt(r.ymin); --y) {
            for (int x = fixedFloorToInt(r.xmin); x <= fixedFloorToInt(r.xmax); ++x) s += bitmapPixel(image(), x, y) ? '#' : '.';
            s += '/';
        }
        return s;
    }

    Retained document, manager, strike;
    ObjRef ch = kNullObject;
};

TEST_F(BitmapToolEdit, SelectionMergesInsideTheStrikeAndUndoes) {
    const ObjRef before = image();
    FixedRect out{};
    commitBitmapToolEdit(ch, manager.get(), true, kNullObject, nullptr, &out);
    // The column is cut to the strike's rows -3..4 and ORed beside the dot; the selection is gone.
    EXPECT_NE(image(), before);
    EXPECT_EQ(text(bitmapBounds(image())), "0,-3 2,4");
    EXPECT_EQ(picture(), "..#/..#/..#/..#/#.#/..#/..#/..#/");
    EXPECT_EQ(selection(), kNullObject);
    EXPECT_EQ(text(out), "0,-3 2,4");
    EXPECT_EQ(text(marked(image())), "0,-3 2,4");

    send(sel::DocMan::Undo, manager.get());
    EXPECT_EQ(image(), before);
    EXPECT_EQ(picture(), "#/");
    ASSERT_NE(selection(), kNullObject);
    EXPECT_EQ(text(bitmapBounds(selection())), "2,-6 2,8");
    send(sel::DocMan::Redo, manager.get());
    EXPECT_EQ(text(marked(image())), "0,-3 2,4");

    // A given clip replaces the strike's room; without show-bounds nothing is marked.
    send(sel::DocMan::Undo, manager.get());
    const FixedRect clip = pixels(0, 0, 10, 1);
    commitBitmapToolEdit(ch, manager.get(), false, kNullObject, &clip, &out);
    EXPECT_EQ(picture(), "..#/#.#/");
    EXPECT_EQ(text(out), "empty");
    EXPECT_EQ(text(marked(image())), "empty");
}

TEST_F(BitmapToolEdit, PreviewGoesIntoTheWorkingBitmap) {
    const FixedRect none = pixels(0, 0, -1, -1);
    Retained working(sendClass(sel::Bitmap::NewWithBounds, cls::WqBitmap, &none));
    FixedRect out{};
    commitBitmapToolEdit(ch, manager.get(), true, working.get(), nullptr, &out);
    EXPECT_EQ(text(out), "2,-3 2,4");
    EXPECT_EQ(text(bitmapBounds(working.get())), "2,-3 2,4");
    EXPECT_EQ(text(marked(working.get())), "2,-3 2,4");
    // The character is untouched.
    EXPECT_EQ(picture(), "#/");
    EXPECT_NE(selection(), kNullObject);

    // Without a selection the working bitmap's marked rectangle is answered, then replaced.
    send(sel::Object::RemoveValue, ch, tag::FloatingSelection);
    const FixedRect mark = pixels(1, 1, 3, 3);
    send(sel::WqBitmap::SetMarkedRect, working.get(), &mark);
    commitBitmapToolEdit(ch, manager.get(), false, working.get(), nullptr, &out);
    EXPECT_EQ(text(out), "1,1 3,3");
    EXPECT_EQ(text(marked(working.get())), "empty");
}

TEST_F(BitmapToolEdit, WithoutASelectionTheImageIsMarkedAndPosted) {
    send(sel::Object::RemoveValue, ch, tag::FloatingSelection);
    PostingRecorder postings;
    clearPostedValues();
    FixedRect out = pixels(0, 0, 1, 1);
    commitBitmapToolEdit(ch, manager.get(), true, kNullObject, nullptr, &out);
    EXPECT_EQ(text(marked(image())), "0,0 0,0");
    EXPECT_EQ(text(out), "empty");
    ASSERT_EQ(postedValues().size(), 1u);
    EXPECT_EQ(postedValues()[0].key, "DictChanged");
    EXPECT_EQ(postedValues()[0].value.get(), ch);
    commitBitmapToolEdit(ch, manager.get(), false, kNullObject, nullptr, nullptr);
    EXPECT_EQ(text(marked(image())), "empty");
}

}  // namespace
