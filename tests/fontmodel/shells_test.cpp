#include <gtest/gtest.h>

#include <vector>

#include "tests/support/runtimetesting.h"

#include "bitmapfonts/bitmap.h"
#include "fontmodel/hints/hintshells.h"
#include "geometry/math/fixedrect.h"
#include "geometry/math/transform.h"
#include "postscript/values.h"
#include "runtime/containers/array.h"
#include "runtime/io/database.h"
#include "bitmapfonts/selectors.h"

namespace {

// The object read back from the database bytes of root, with one count for the caller.
ObjRef roundTrip(ObjRef root) {
    Retained filter(newObjectFilter("Zib4"));
    Retained heap(newHeapStream());
    writeDatabaseRoot(filter.get(), root, heap.get());
    streamSetPosition(heap.get(), 0);
    return readDatabaseRoot(filter.get(), heap.get());
}

ObjRef hintList(std::vector<uint16_t> flags) {
    ObjRef list = newObject(cls::GenericHint, 0);
    for (uint16_t f : flags) appendArrayElement(list, &f);
    return list;
}

std::vector<uint16_t> flagsOf(ObjRef list) {
    std::vector<uint16_t> out;
    for (int32_t i = 0; i < arrayCount(list); ++i) out.push_back(readField<uint16_t>(list, elementOffset(list, i)));
    return out;
}

TEST(HintShells, CharHintCopiesItsListsAndSurvivesTheDatabase) {
    Retained hints(sendClass(sel::Object::New, cls::CharHint));
    writeField<uint16_t>(hints.get(), kCharHintOriginOffset, 2);
    writeField<int32_t>(hints.get(), kCharHintSettingsOffset, kDefaultHintSettings);
    appendObjectRef(hints.get(), hintList({0x0004, 0x0005}));
    appendObjectRef(hints.get(), kNullObject);
    appendObjectRef(hints.get(), hintList({0x0102}));

    Retained copy(send(sel::Object::Copy, hints.get()));
    ASSERT_EQ(arrayCount(copy.get()), 3);
    for (int32_t i : {0, 2}) {
        ObjRef mine = kNullObject, theirs = kNullObject;
        getObjectRef(hints.get(), i, &mine);
        getObjectRef(copy.get(), i, &theirs);
        EXPECT_NE(mine, theirs);
        EXPECT_EQ(flagsOf(mine), flagsOf(theirs));
        EXPECT_EQ(getReferenceCount(theirs), 1);
    }

    TransformRecord m{};
    makeScaleMatrix(m, 2 * kFixedOne, 2 * kFixedOne);
    send(sel::Atom::Transform, hints.get(), &m);
    Retained back(roundTrip(hints.get()));
    release(back.get());  // the reader's count
    ASSERT_TRUE(isMemberOf(back.get(), cls::CharHint));
    EXPECT_EQ(readField<uint16_t>(back.get(), kCharHintOriginOffset), 2);
    EXPECT_EQ(readField<int32_t>(back.get(), kCharHintSettingsOffset), kDefaultHintSettings);
    ObjRef first = kNullObject, absent{1};
    getObjectRef(back.get(), 0, &first);
    getObjectRef(back.get(), 1, &absent);
    EXPECT_EQ(flagsOf(first), (std::vector<uint16_t>{0x0004, 0x0005}));
    EXPECT_EQ(absent, kNullObject);
}

TEST(HintShells, BlueZoneKeepsItsRecords) {
    Retained zones(sendClass(sel::Object::New, cls::BlueZone));
    writeField<int32_t>(zones.get(), kBlueZoneFlagsOffset, 1);
    appendElementValues(zones.get(), nullptr, 2u, -0x30000, 0x30000);
    appendElementValues(zones.get(), nullptr, 1u, 0x1F40000, 0x2000000);
    TransformRecord m{};
    makeScaleMatrix(m, 2 * kFixedOne, 2 * kFixedOne);
    send(sel::Atom::Transform, zones.get(), &m);
    Retained back(roundTrip(zones.get()));
    release(back.get());
    EXPECT_EQ(readField<int32_t>(back.get(), kBlueZoneFlagsOffset), 1);
    ASSERT_EQ(arrayCount(back.get()), 2);
    uint32_t kind = 0;
    Fixed bottom = 0, top = 0;
    ASSERT_TRUE(readArrayElementFields(back.get(), 1, nullptr, &kind, &bottom, &top));
    EXPECT_EQ(kind, 1u);
    EXPECT_EQ(bottom, 0x1F40000);
    EXPECT_EQ(top, 0x2000000);
}

constexpr Fixed P(int v) { return v * kFixedOne; }

TEST(Bitmaps, TrimToContentsKeepsEveryPixelWhereItWas) {
    const FixedRect r{P(0), P(0), P(20), P(9)};
    Retained bitmap(sendClass(sel::Bitmap::NewWithBounds, cls::WqBitmap, &r));
    setBitmapPixel(bitmap.get(), 2, 3, true);
    setBitmapPixel(bitmap.get(), 17, 7, true);
    send(sel::Bitmap::TrimToContents, bitmap.get());
    FixedRect b = bitmapBounds(bitmap.get());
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
    EXPECT_EQ(arrayCount(bitmap.get()), 0);
}

TEST(Bitmaps, WqBitmapHoldsAMarkedRectangleAndCountsItsCachedValues) {
    EXPECT_EQ(baseSizeOf(cls::WqBitmap), 90);
    const FixedRect r{P(0), P(0), P(3), P(3)};
    Retained bitmap(sendClass(sel::Bitmap::NewWithBounds, cls::WqBitmap, &r));
    FixedRect marked = readField<FixedRect>(bitmap.get(), kWqBitmapMarkedOffset);
    EXPECT_TRUE(isRectEmpty(marked));

    Retained cached(newTrellRect(r));
    writeField<ObjRef>(bitmap.get(), kWqBitmapBoundsValueOffset, retain(cached.get()));
    {
        Retained copy(send(sel::Object::Copy, bitmap.get()));
        EXPECT_EQ(readField<ObjRef>(copy.get(), kWqBitmapBoundsValueOffset), cached.get());
        EXPECT_EQ(getReferenceCount(cached.get()), 3);
    }
    EXPECT_EQ(getReferenceCount(cached.get()), 2);
    bitmap = Retained();
    EXPECT_EQ(getReferenceCount(cached.get()), 1);
}

}  // namespace
