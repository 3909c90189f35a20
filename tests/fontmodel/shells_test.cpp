/*
 * Checks bitmap objects through message sends and direct field reads. The trimming test sets
 * pixels, trims, and reads the bounds back, down to a bitmap with nothing left in it. The other
 * test follows the reference count of a value cached in a bitmap field while the bitmap is copied
 * and both holders are freed.
 */
#include <gtest/gtest.h>

#include <vector>

#include "tests/support/runtimetesting.h"

#include "bitmapfonts/bitmap.h"
#include "geometry/math/fixedrect.h"
#include "geometry/math/transform.h"
#include "postscript/values.h"
#include "runtime/containers/array.h"
#include "bitmapfonts/selectors.h"

namespace {

constexpr Fixed P(int v) { return v * kFixedOne; }

TEST(Bitmaps, TrimToContentsKeepsEveryPixelWhereItWas) {
    const FixedRect r{P(0), P(0), P(20), P(9)};
    Retained bitmap(sendClass(sel::Bitmap::NewWithBounds, cls::WqBitmap, &r));
    setBitmapPixel(bitmap.get(), 2, 3, true);
    setBitmapPixel(bitmap.get(), 17, 7, true);
    send(sel::Bitmap::TrimToContents, bitmap.get());
    FixedRect b = bitmapBounds(bitmap.get());
    // The bounds are inclusive pixel positions: pixels at x 2 and 17 give xmin 2 and xmax 17.
    EXPECT_TRUE(b.xmin == P(2) && b.ymin == P(3) && b.xmax == P(17) && b.ymax == P(7));
    int inked = 0;
    for (int y = 3; y <= 7; ++y)
        for (int x = 2; x <= 17; ++x) inked += bitmapPixel(bitmap.get(), x, y);
    EXPECT_EQ(inked, 2);
    EXPECT_TRUE(bitmapPixel(bitmap.get(), 2, 3));
    EXPECT_TRUE(bitmapPixel(bitmap.get(), 17, 7));

    setBitmapPixel(bitmap.get(), 2, 3, false);
    send(sel::Bitmap::TrimToContents, bitmap.get());
    b = bitmapBounds(bitmap.get());
    EXPECT_TRUE(b.xmin == P(17) && b.ymin == P(7) && b.xmax == P(17) && b.ymax == P(7));  // one pixel

    setBitmapPixel(bitmap.get(), 17, 7, false);
    send(sel::Bitmap::TrimToContents, bitmap.get());
    b = bitmapBounds(bitmap.get());
    EXPECT_TRUE(isRectEmpty(b));
    // With no pixel left, the trim drops the storage as well as the bounds.
    EXPECT_EQ(arrayCount(bitmap.get()), 0);
}

TEST(Bitmaps, WqBitmapHoldsAMarkedRectangleAndCountsItsCachedValues) {
    EXPECT_EQ(baseSizeOf(cls::WqBitmap), 90);
    const FixedRect r{P(0), P(0), P(3), P(3)};
    Retained bitmap(sendClass(sel::Bitmap::NewWithBounds, cls::WqBitmap, &r));
    FixedRect marked = readField<FixedRect>(bitmap.get(), kWqBitmapMarkedOffset);
    EXPECT_TRUE(isRectEmpty(marked));

    Retained cached(newTrellRect(r));
    // The field owns a count, so the raw write has to retain: the count goes from 1 to 2.
    writeField<ObjRef>(bitmap.get(), kWqBitmapBoundsValueOffset, retain(cached.get()));
    {
        Retained copy(send(sel::Object::Copy, bitmap.get()));
        EXPECT_EQ(readField<ObjRef>(copy.get(), kWqBitmapBoundsValueOffset), cached.get());
        // The three holders are the local handle, the bitmap's field and the copy's field.
        EXPECT_EQ(getReferenceCount(cached.get()), 3);
    }
    EXPECT_EQ(getReferenceCount(cached.get()), 2);
    bitmap = Retained();
    EXPECT_EQ(getReferenceCount(cached.get()), 1);
}

}  // namespace
