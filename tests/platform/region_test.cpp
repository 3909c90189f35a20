// Regions: the record's bytes, the set operations against pixel sets worked out by brute force,
// offset and inset, the tests of points and rectangles, the size limit, and the checks of records
// that come from outside.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <vector>

#include "platform/drawing/tbxdraw.h"
#include "platform/base/tbxmemory.h"
#include "platform/drawing/tbxregion.h"
#include "tests/platform/drawtesting.h"
#include "tests/support/regionreference.h"

namespace {

std::vector<uint8_t> bytesOf(TbxRegion region) {
    const uint8_t* p = TbxBlockPointer(region);
    return std::vector<uint8_t>(p, p + TbxBlockGetSize(region));
}

TbxRegion regionOf(const std::vector<uint8_t>& bytes) {
    const TbxRegion region = TbxBlockNew(static_cast<int32_t>(bytes.size()));
    std::memcpy(TbxBlockPointer(region), bytes.data(), bytes.size());
    return region;
}

std::vector<uint8_t> words(std::initializer_list<int> values) {
    std::vector<uint8_t> out;
    for (int v : values) {
        out.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
        out.push_back(static_cast<uint8_t>(v & 0xFF));
    }
    return out;
}

using PixelSet = std::set<std::pair<int, int>>;  // (v, h)

PixelSet pixelsOf(TbxRegion region, const TbxRect16& window) {
    PixelSet out;
    for (int16_t v = window.top; v < window.bottom; ++v)
        for (int16_t h = window.left; h < window.right; ++h)
            if (TbxPointInRegion(TbxPoint16{v, h}, region)) out.insert({v, h});
    return out;
}

PixelSet pixelsOfRects(const std::vector<TbxRect16>& rects) {
    PixelSet out;
    for (const TbxRect16& r : rects)
        for (int v = r.top; v < r.bottom; ++v)
            for (int h = r.left; h < r.right; ++h) out.insert({v, h});
    return out;
}

struct Regions {
    std::vector<TbxRegion> made;
    TbxRegion make() { return made.emplace_back(TbxRegionNew()); }
    ~Regions() {
        for (TbxRegion r : made) TbxRegionDispose(r);
    }
};

// Stripe i of a row of slanted stripes, 4 pixels apart: 2 pixels wide, its edges moving one pixel
// a row over 200 rows.
void setToSlantedStripe(TbxRegion region, int16_t i) {
    const TbxPolygon p = TbxPolygonBeginRecording();
    TbxPenMoveTo(static_cast<int16_t>(4 * i), 0);
    TbxPenLineTo(static_cast<int16_t>(4 * i + 2), 0);
    TbxPenLineTo(static_cast<int16_t>(4 * i + 202), 200);
    TbxPenLineTo(static_cast<int16_t>(4 * i + 200), 200);
    TbxPolygonEndRecording();
    TbxRegionSetToPolygon(region, p);
    TbxPolygonDispose(p);
}

}  // namespace

// One fixture, both ways: an L of two rectangles is written as the rows where it changes, and the
// same bytes read back are the same pixels.
TEST(RegionRecords, AnLShapeIsWrittenAsItsInversionRows) {
    Regions regions;
    const TbxRegion a = regions.make(), b = regions.make(), l = regions.make();
    TbxRegionSetToRect(a, {0, 0, 4, 2});  // a bar down the left
    TbxRegionSetToRect(b, {2, 0, 4, 6});  // a foot along the bottom
    TbxRegionUnion(a, b, l);
    const std::vector<uint8_t> expected = words({
        36,             // size
        0, 0, 4, 6,     // box: top, left, bottom, right
        0, 0, 2, 32767, // row 0: [0, 2) starts
        2, 2, 6, 32767, // row 2: [2, 6) joins
        4, 0, 6, 32767, // row 4: [0, 6) ends
        32767,
    });
    EXPECT_EQ(bytesOf(l), expected);
    const TbxRegion read = regionOf(expected);
    EXPECT_EQ(TbxRegionCheck(read), "");
    EXPECT_EQ(pixelsOf(read, {-1, -1, 6, 8}), pixelsOfRects({{0, 0, 4, 2}, {2, 0, 4, 6}}));
    TbxRegionDispose(read);
}

TEST(RegionRecords, RectanglesAndEmptyRegionsAreTenBytes) {
    Regions regions;
    const TbxRegion r = regions.make(), e = regions.make(), same = regions.make();
    EXPECT_EQ(bytesOf(e), words({10, 0, 0, 0, 0}));  // new: empty
    TbxRegionSetToRect(r, {-3, 5, 7, 9});
    EXPECT_EQ(bytesOf(r), words({10, -3, 5, 7, 9}));
    TbxRegionSetToRect(same, {-3, 5, 7, 9});
    TbxRegionUnion(r, same, same);  // a union that is a rectangle is written as one
    EXPECT_EQ(bytesOf(same), words({10, -3, 5, 7, 9}));
    TbxRegionSetToRect(e, {4, 4, 4, 9});  // empty rectangle
    EXPECT_EQ(bytesOf(e), words({10, 0, 0, 0, 0}));
    TbxRegionDifference(r, same, same);
    EXPECT_EQ(bytesOf(same), words({10, 0, 0, 0, 0}));
    EXPECT_TRUE(TbxRegionIsEmpty(same));
}

// Random rectangles combined every way, against the same operations on pixel sets.
TEST(RegionSetOperations, MatchPixelSets) {
    std::mt19937 random(7);
    const TbxRect16 window{-2, -2, 40, 40};
    auto randomRects = [&](int n) {
        std::vector<TbxRect16> rects;
        for (int i = 0; i < n; ++i) {
            const int16_t t = static_cast<int16_t>(random() % 26), l = static_cast<int16_t>(random() % 26);
            rects.push_back({t, l, static_cast<int16_t>(t + 1 + random() % 8), static_cast<int16_t>(l + 1 + random() % 8)});
        }
        return rects;
    };
    for (int round = 0; round < 60; ++round) {
        Regions regions;
        const std::vector<TbxRect16> ra = randomRects(1 + round % 7), rb = randomRects(1 + round % 5);
        const TbxRegion a = regions.make(), b = regions.make(), piece = regions.make(), out = regions.make();
        for (const TbxRect16& r : ra) TbxRegionSetToRect(piece, r), TbxRegionUnion(a, piece, a);
        for (const TbxRect16& r : rb) TbxRegionSetToRect(piece, r), TbxRegionUnion(b, piece, b);
        const PixelSet pa = pixelsOfRects(ra), pb = pixelsOfRects(rb);
        ASSERT_EQ(pixelsOf(a, window), pa);
        PixelSet expect;
        TbxRegionIntersect(a, b, out);
        std::set_intersection(pa.begin(), pa.end(), pb.begin(), pb.end(), std::inserter(expect, expect.end()));
        EXPECT_EQ(pixelsOf(out, window), expect) << "intersect, round " << round;
        EXPECT_EQ(TbxRegionCheck(out), "");
        expect.clear();
        TbxRegionDifference(a, b, out);
        std::set_difference(pa.begin(), pa.end(), pb.begin(), pb.end(), std::inserter(expect, expect.end()));
        EXPECT_EQ(pixelsOf(out, window), expect) << "difference, round " << round;
        expect.clear();
        TbxRegionXor(a, b, out);
        std::set_symmetric_difference(pa.begin(), pa.end(), pb.begin(), pb.end(), std::inserter(expect, expect.end()));
        EXPECT_EQ(pixelsOf(out, window), expect) << "xor, round " << round;
        EXPECT_EQ(TbxRegionCheck(out), "");
        // The box is the pixels' bounds.
        if (!expect.empty()) {
            const TbxRect16 box = TbxRegionBounds(out);
            int top = 99, left = 99, bottom = -99, right = -99;
            for (auto [v, h] : expect) top = std::min(top, v), bottom = std::max(bottom, v + 1), left = std::min(left, h), right = std::max(right, h + 1);
            EXPECT_EQ((std::vector<int>{box.top, box.left, box.bottom, box.right}), (std::vector<int>{top, left, bottom, right}));
        }
        // A rectangle meets the region when one of its pixels is in it.
        const TbxRect16 probe = randomRects(1)[0];
        bool meets = false;
        for (auto p : pixelsOfRects({probe})) meets = meets || pa.count(p) != 0;
        EXPECT_EQ(TbxRectIntersectsRegion(probe, a), meets);
    }
}

TEST(RegionSetOperations, OffsetAndInset) {
    Regions regions;
    const TbxRegion r = regions.make(), piece = regions.make();
    TbxRegionSetToRect(r, {0, 0, 6, 10});
    TbxRegionSetToRect(piece, {6, 0, 9, 3});
    TbxRegionUnion(r, piece, r);  // a 6 x 10 block with a 3 x 3 foot on its left
    TbxRegionOffset(r, 5, -2);
    EXPECT_EQ(pixelsOf(r, {-4, 0, 12, 20}), pixelsOfRects({{-2, 5, 4, 15}, {4, 5, 7, 8}}));
    TbxRegionInset(r, 1, 1);  // the foot is 3 wide: one column of it survives, down to row 5
    EXPECT_EQ(pixelsOf(r, {-4, 0, 12, 20}), pixelsOfRects({{-1, 6, 3, 14}, {3, 6, 6, 7}}));
    TbxRegionInset(r, -1, -1);  // growing back rounds the corners' inner angle off but not the outer
    EXPECT_EQ(pixelsOf(r, {-4, 0, 12, 20}), pixelsOfRects({{-2, 5, 4, 15}, {4, 5, 7, 8}}));
    TbxRegionInset(r, 10, 0);
    EXPECT_TRUE(TbxRegionIsEmpty(r));
}

// The set operations sweep the records' rows in place: for any two records, sound or not, the
// result's bytes are those of the reference that rebuilt whole scanlines, also when the result
// replaces an operand, passes the size limit or reaches the edge of the coordinates.
TEST(RegionSetOperations, GiveTheReferenceBytesForAnyRecords) {
    std::vector<std::vector<uint8_t>> records = {
        words({10, 0, 0, 0, 0}),                                                // empty
        words({10, 5, 5, 5, 9}),                                                // an empty box
        words({10, 0, 0, 5, 5}),                                                // rectangles
        words({10, -255, 0, 2, 32767}),                                         // reaching the edge
        words({10, 32760, 32760, 32767, 32767}),
        words({10, -32768, -32768, -32000, -32000}),
        words({4, 1, 1, 3, 3}),                                                 // size below the head
        words({36, 0, 0, 4, 4, 0, 0, 4, 32767, 2, 2, 4, 32767, 4, 0, 2, 32767, 32767}),  // an L
        words({34, 0, 0, 4, 4, 0, 0, 4, 32767, 1, 32767, 2, 0, 4, 32767, 32767}),        // a row without points
        words({28, 0, 0, 2, 4, 0, 0, 4, 32767, 2, 0, 4, 32767, 32767}),
        // Bad records: read up to the first value that breaks the layout.
        words({10, 0, 0}),
        words({40, 0, 0, 2, 4, 0, 0, 4, 32767, 2, 0, 4, 32767, 32767}),
        words({26, 0, 0, 2, 4, 0, 0, 4, 32767, 2, 0, 4, 32767}),
        words({16, 0, 0, 2, 4, 0, 0, 4}),
        words({28, 0, 0, 2, 4, 2, 0, 4, 32767, 0, 0, 4, 32767, 32767}),
        words({28, 0, 0, 2, 4, 0, 4, 0, 32767, 2, 0, 4, 32767, 32767}),
        words({26, 0, 0, 2, 4, 0, 0, 32767, 2, 0, 4, 32767, 32767}),
        words({20, 0, 0, 2, 4, 1, -3, 4, 32767, 32767}),  // left open
        words({28, 0, 0, 2, 4, 0, 0, 9, 32767, 2, 0, 9, 32767, 32767}),
        words({24, -32768, -32768, 0, 0, -32768, -32768, 0, 32767, 0, -32768, 0, 32767, 32767}),
    };
    {
        // Unions of random rectangles, small and spread over the coordinates, ovals and polygons.
        Regions regions;
        std::mt19937 random(11);
        const TbxRegion r = regions.make(), piece = regions.make();
        for (int round = 0; round < 16; ++round) {
            const int spread = round < 8 ? 40 : 65000;
            TbxRegionSetEmpty(r);
            for (int i = 0; i < 1 + round * 3; ++i) {
                const int t = static_cast<int>(random() % static_cast<uint32_t>(spread)) - (spread > 40 ? 32768 : 0);
                const int l = static_cast<int>(random() % static_cast<uint32_t>(spread)) - (spread > 40 ? 32768 : 0);
                const auto edge = [](int v) { return static_cast<int16_t>(std::min(v, 32767)); };
                TbxRegionSetToRect(piece, {static_cast<int16_t>(t), static_cast<int16_t>(l),
                                           edge(t + 1 + static_cast<int>(random() % 12)),
                                           edge(l + 1 + static_cast<int>(random() % 12))});
                if (round % 4 == 3) TbxRegionSetToOval(piece, TbxRegionBounds(piece));
                (round % 5 == 4 ? TbxRegionXor : TbxRegionUnion)(r, piece, r);
            }
            records.push_back(bytesOf(r));
        }
        // Slanted stripes up to the size limit: every row holds every stripe's edges.
        TbxRegionSetEmpty(r);
        for (int16_t i = 0; i < 40; ++i) {
            setToSlantedStripe(piece, i);
            const std::vector<uint8_t> before = bytesOf(r);
            TbxRegionUnion(r, piece, r);
            if (TbxMemoryResult() != kTbxNoError) {
                records.push_back(before);
                break;
            }
        }
    }
    using Operation = void (*)(TbxRegion, TbxRegion, TbxRegion);
    const struct {
        Operation call;
        tbxscan::SetOp op;
        const char* name;
    } operations[] = {{TbxRegionUnion, tbxscan::SetOp::Union, "union"},
                      {TbxRegionIntersect, tbxscan::SetOp::Intersect, "intersection"},
                      {TbxRegionDifference, tbxscan::SetOp::Difference, "difference"},
                      {TbxRegionXor, tbxscan::SetOp::Xor, "xor"}};
    int failed = 0, tooLarge = 0;
    for (size_t i = 0; i < records.size() && failed < 10; ++i)
        for (size_t j = 0; j < records.size(); ++j)
            for (const auto& o : operations) {
                std::vector<uint8_t> expected = regionreference::combined(records[i], records[j], o.op);
                const bool fits = !expected.empty();
                if (!fits) {
                    expected = words({10, 0, 0, 0, 0});
                    ++tooLarge;
                }
                const TbxRegion a = regionOf(records[i]), b = regionOf(records[j]), out = TbxRegionNew();
                o.call(a, b, out);
                const bool same = bytesOf(out) == expected && (TbxMemoryResult() == kTbxNoError) == fits;
                o.call(a, b, a);  // in place
                const bool sameInPlace = bytesOf(a) == expected && (TbxMemoryResult() == kTbxNoError) == fits;
                EXPECT_TRUE(same && sameInPlace) << o.name << " of records " << i << " and " << j;
                failed += same && sameInPlace ? 0 : 1;
                TbxRegionDispose(a);
                TbxRegionDispose(b);
                TbxRegionDispose(out);
            }
    EXPECT_GT(tooLarge, 0) << "some results pass the size limit: the case is covered";
}

// A region past the size limit fails with -108 and leaves its destination empty.
TEST(RegionSetOperations, APastTheLimitRegionFailsWithoutWrapping) {
    Regions regions;
    const TbxRegion stripes = regions.make(), stripe = regions.make();
    // Slanted stripes: every edge moves one pixel a row, so every row of the union holds all of
    // them as inversion points. Forty stripes over 200 rows need about 65,000 bytes.
    int16_t added = 0;
    for (int16_t i = 0; i < 40; ++i) {
        setToSlantedStripe(stripe, i);
        TbxRegionUnion(stripes, stripe, stripes);
        if (TbxMemoryResult() != kTbxNoError) break;
        ++added;
        ASSERT_LE(TbxBlockGetSize(stripes), kTbxRegionMaxSize);
    }
    EXPECT_GT(added, 5);
    EXPECT_LT(added, 40);
    EXPECT_EQ(TbxMemoryResult(), kTbxOutOfMemory);
    EXPECT_EQ(bytesOf(stripes), words({10, 0, 0, 0, 0}));
}

// 32767 ends a record's rows: a result that is no rectangle and reaches the edge of the
// coordinates loses its last column and row there and stays a sound record.
TEST(RegionSetOperations, ResultsReachingTheEdgeOfTheCoordinatesStaySound) {
    Regions regions;
    const TbxRegion edge = regions.make(), other = regions.make(), out = regions.make();
    TbxRegionSetToRect(edge, {-255, 0, 2, 32767});
    TbxRegionSetToRect(other, {-5, -5, 20, 30});
    TbxRegionUnion(edge, other, out);
    EXPECT_EQ(TbxMemoryResult(), kTbxNoError);
    EXPECT_EQ(TbxRegionCheck(out), "");
    EXPECT_EQ(pixelsOf(out, {-6, 32760, 3, 32767}), pixelsOfRects({{-6, 32760, 2, 32766}}));
    EXPECT_TRUE(TbxPointInRegion({10, 10}, out));
    TbxRegionSetToRect(edge, {32760, 32760, 32767, 32767});
    TbxRegionSetToRect(other, {32761, 32761, 32762, 32762});
    TbxRegionDifference(edge, other, out);
    EXPECT_EQ(TbxRegionCheck(out), "");
    EXPECT_EQ(pixelsOf(out, {32759, 32759, 32767, 32767}).size(), 6u * 6u - 1u);
    // A rectangle is its box alone and keeps its edge.
    TbxRegionCopy(edge, out);
    EXPECT_EQ(bytesOf(out), words({10, 32760, 32760, 32767, 32767}));
}

TEST(RegionRecords, BadRecordsAreRefusedWithAReason) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* reason;
    };
    const Case cases[] = {
        {"sound", words({28, 0, 0, 2, 4, 0, 0, 4, 32767, 2, 0, 4, 32767, 32767}), ""},
        {"sound L", words({36, 0, 0, 4, 4, 0, 0, 4, 32767, 2, 2, 4, 32767, 4, 0, 2, 32767, 32767}), ""},
        {"short head", words({10, 0, 0}), "shorter than its 10-byte head"},
        {"size past the block", words({40, 0, 0, 2, 4, 0, 0, 4, 32767, 2, 0, 4, 32767, 32767}),
         "size past the end of its block"},
        {"no final 32767", words({26, 0, 0, 2, 4, 0, 0, 4, 32767, 2, 0, 4, 32767}), "no final 32767"},
        {"row not closed", words({16, 0, 0, 2, 4, 0, 0, 4}), "a row without its 32767"},
        {"rows out of order", words({28, 0, 0, 2, 4, 2, 0, 4, 32767, 0, 0, 4, 32767, 32767}), "rows out of order"},
        {"points out of order", words({28, 0, 0, 2, 4, 0, 4, 0, 32767, 2, 0, 4, 32767, 32767}),
         "inversion points out of order"},
        {"odd points", words({26, 0, 0, 2, 4, 0, 0, 32767, 2, 0, 4, 32767, 32767}),
         "a row with an odd number of inversion points"},
        {"left open", words({20, 0, 0, 2, 4, 0, 0, 4, 32767, 32767}), "the last row leaves pixels set"},
        {"outside the box", words({28, 0, 0, 2, 4, 0, 0, 9, 32767, 2, 0, 9, 32767, 32767}),
         "an inversion point outside the box"},
    };
    // A clip that holds the whole port but is no rectangle.
    const TbxRegion ragged = TbxRegionNew(), corner = TbxRegionNew();
    TbxRegionSetToRect(ragged, {-20, -20, 20, 20});
    TbxRegionSetToRect(corner, {30, 30, 31, 31});
    TbxRegionUnion(ragged, corner, ragged);
    ScopedWorld world(1, TbxRect16{-2, -2, 7, 7});
    for (const Case& c : cases) {
        const TbxRegion region = regionOf(c.bytes);
        EXPECT_EQ(TbxRegionCheck(region), c.reason) << c.what;
        // Unchecked reads never pass the block: a test on any record answers without a fault.
        (void)TbxPointInRegion(TbxPoint16{1, 1}, region);
        // Painting under a rectangular clip reads the record in place; under any other clip it
        // reads the record's scanlines: the same pixels, sound or not.
        TbxSetClipRect({-100, -100, 100, 100});
        TbxRectErase({-100, -100, 100, 100});
        TbxRegionPaint(region);
        const std::string inPlace = world.picture();
        TbxSetClipRegion(ragged);
        TbxRectErase({-100, -100, 100, 100});
        TbxRegionPaint(region);
        EXPECT_EQ(inPlace, world.picture()) << c.what;
        TbxRegionDispose(region);
    }
    TbxRegionDispose(ragged);
    TbxRegionDispose(corner);
}
