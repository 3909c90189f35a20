// Region set operations against pixman's pixman_region32: random sets of 1-500 rectangles are
// united (ours pairwise, as a tree), then intersected, subtracted and united with a second set;
// pixman does the same. pixman's boxes are turned into our record through the scanline form (a
// path that shares nothing with the set operations), and a region's record is canonical (one pixel
// set, one record), so equal pixels mean equal bytes.
#include <gtest/gtest.h>

#include <pixman.h>

#include <cstring>
#include <random>
#include <vector>

#include "platform/base/tbxmemory.h"
#include "platform/drawing/tbxregion.h"
#include "platform/drawing/tbxscan.h"
#include "tests/support/regiontree.h"
#include "tests/support/sanitizers.h"

namespace {

// Takes the whole block, so a wrong length shows as well as wrong contents.
std::vector<uint8_t> bytesOf(TbxRegion region) {
    const uint8_t* p = TbxBlockPointer(region);
    return std::vector<uint8_t>(p, p + TbxBlockGetSize(region));
}

// pixman's region as our record; false when it passes the size limit.
bool recordOfPixman(pixman_region32_t* region, TbxRegion out) {
    int count = 0;
    const pixman_box32_t* boxes = pixman_region32_rectangles(region, &count);
    tbxscan::Spans s;
    if (count == 0) {
        s.reset(0);
    } else {
        s.reset(boxes[0].y1);
        // Boxes come in bands of equal y1, y2, sorted by x within a band.
        int i = 0;
        // y is the next row to be written, and it carries over from one band to the next.
        int32_t y = boxes[0].y1;
        while (i < count) {
            const int bandStart = i;
            const int32_t y1 = boxes[i].y1, y2 = boxes[i].y2;
            while (i < count && boxes[i].y1 == y1) ++i;
            // Rows between two bands are ended empty. After a band over rows 0-1, a band starting
            // at 5 first gets empty rows 2, 3 and 4.
            for (; y < y1; ++y) s.endRow();
            for (; y < y2; ++y) {
                for (int k = bandStart; k < i; ++k) s.add(boxes[k].x1, boxes[k].x2);
                s.endRow();
            }
        }
    }
    return tbxscan::writeRegion(out, s);
}

// The caller owns the result and must call pixman_region32_fini on it. The local is not released
// here, since the returned struct shares its storage.
pixman_region32_t pixmanUnion(const std::vector<TbxRect16>& rects) {
    std::vector<pixman_box32_t> boxes;
    for (const TbxRect16& r : rects) boxes.push_back({r.left, r.top, r.right, r.bottom});
    pixman_region32_t region;
    pixman_region32_init(&region);
    for (const pixman_box32_t& b : boxes) {
        pixman_region32_t one;
        // pixman takes a width and a height here, not the far corner.
        pixman_region32_init_rect(&one, b.x1, b.y1, static_cast<unsigned>(b.x2 - b.x1), static_cast<unsigned>(b.y2 - b.y1));
        pixman_region32_union(&region, &region, &one);
        pixman_region32_fini(&one);
    }
    return region;
}

}  // namespace

TEST(RegionOracle, SetOperationsMatchPixman) {
#if defined(FONTDESK_SANITIZER_BUILD)
    constexpr int kCases = 500;
#else
    constexpr int kCases = 10000;
#endif
    // The seed is fixed and the values are reduced with %, not a library distribution, so a case
    // number in a failure names the same rectangles on every run.
    std::mt19937 random(45);
    int compared = 0, overflowing = 0;
    for (int c = 0; c < kCases; ++c) {
        auto randomRects = [&]() {
            // Every tenth case draws up to 500 rectangles and the others up to 40, so large
            // records are met without slowing every case.
            const int n = 1 + static_cast<int>(random() % (c % 10 == 0 ? 500 : 40));
            const int16_t span = static_cast<int16_t>(40 + random() % 400), most = static_cast<int16_t>(2 + random() % 80);
            std::vector<TbxRect16> rects;
            for (int i = 0; i < n; ++i) {
                // Starts run from -20 to span - 21, so negative coordinates are covered.
                const int16_t t = static_cast<int16_t>(static_cast<int>(random() % span) - 20);
                const int16_t l = static_cast<int16_t>(static_cast<int>(random() % span) - 20);
                // The added 1 keeps each rectangle at least one pixel in size. For a negative t
                // the sum is unsigned and wraps, and the cast to int16_t gives the small signed
                // value back.
                rects.push_back({t, l, static_cast<int16_t>(t + 1 + random() % most), static_cast<int16_t>(l + 1 + random() % most)});
            }
            return rects;
        };
        const std::vector<TbxRect16> ra = randomRects(), rb = randomRects();
        pixman_region32_t pa = pixmanUnion(ra), pb = pixmanUnion(rb), result;
        pixman_region32_init(&result);
        const TbxRegion a = unionTree(ra, 0, ra.size()), b = unionTree(rb, 0, rb.size());
        const TbxRegion ours = TbxRegionNew(), theirs = TbxRegionNew();
        using PixmanOp = pixman_bool_t (*)(pixman_region32_t*, const pixman_region32_t*, const pixman_region32_t*);
        // pixman puts the destination first and our operations put it last. The copy entry ignores
        // its second operand, so that all four can share one loop.
        const struct {
            const char* name;
            void (*op)(TbxRegion, TbxRegion, TbxRegion);
            PixmanOp pixman;
        } ops[] = {
            {"copy", [](TbxRegion x, TbxRegion, TbxRegion d) { TbxRegionCopy(x, d); },
             [](pixman_region32_t* d, const pixman_region32_t* x, const pixman_region32_t*) { return pixman_region32_copy(d, x); }},
            {"union", TbxRegionUnion, pixman_region32_union},
            {"intersect", TbxRegionIntersect, pixman_region32_intersect},
            {"subtract", TbxRegionDifference, pixman_region32_subtract},
        };
        for (const auto& op : ops) {
            op.pixman(&result, &pa, &pb);
            // A result too large for a record has nothing to compare with, so our operation is not
            // run for it.
            if (!recordOfPixman(&result, theirs)) {
                ++overflowing;
                continue;
            }
            op.op(a, b, ours);
            // Checked straight after the operation, before another call can replace the result
            // code.
            ASSERT_EQ(TbxMemoryResult(), kTbxNoError) << op.name << ", case " << c;
            ASSERT_EQ(bytesOf(ours), bytesOf(theirs)) << op.name << ", case " << c << ", " << ra.size() << " and "
                                                      << rb.size() << " rectangles";
            ++compared;
        }
        TbxRegionDispose(a);
        TbxRegionDispose(b);
        TbxRegionDispose(ours);
        TbxRegionDispose(theirs);
        pixman_region32_fini(&pa);
        pixman_region32_fini(&pb);
        pixman_region32_fini(&result);
    }
    // Guards against a test that skips its way to success: with 39,900 results compared, fewer
    // than 399 may be skipped. Integer division makes the limit 0 below 100 comparisons, which
    // fails too.
    EXPECT_LT(overflowing, compared / 100);
    std::printf("%d results compared, %d past the size limit skipped\n", compared, overflowing);
}
