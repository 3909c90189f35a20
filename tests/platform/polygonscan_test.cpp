// Polygon scan conversion: the scanline sets of polygons against the pixel rule worked out pixel
// by pixel (near the origin and far from it, where the crossings' divisions round negative and
// large values), and the pixels a polygon set paints the same whether the port's clip is a
// rectangle or a region.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/drawing/tbxdraw.h"
#include "platform/drawing/tbxregion.h"
#include "platform/drawing/tbxscan.h"
#include "tests/platform/drawtesting.h"
#include "tests/support/sanitizers.h"

namespace {

using tbxscan::FillRule;
using tbxscan::Point;

struct Figure {
    std::string name;
    std::vector<Point> points;
    std::vector<int32_t> counts;
};

// Whether pixel (h, v) belongs to the figure, straight from the rule: an edge from (x0, y0) down
// to (x1, y1) counts at the pixel when it crosses the row's centre line (y0 <= v + 0.5 < y1) at
// or left of the pixel's centre, x <= h + 0.5; with x - 0.5 = N / D that is N <= h D.
bool covered(const Figure& f, FillRule rule, int64_t h, int64_t v) {
    int32_t winding = 0, crossings = 0;
    size_t at = 0;
    for (int32_t count : f.counts) {
        const size_t n = static_cast<size_t>(std::max(count, 0));
        for (size_t i = 0; i < n; ++i) {
            Point a = f.points[at + i], b = f.points[at + (i + 1) % n];
            if (a.y == b.y) continue;
            int32_t direction = 1;
            if (a.y > b.y) {
                std::swap(a, b);
                direction = -1;
            }
            if (v < a.y || v >= b.y) continue;
            const int64_t dy = int64_t{b.y} - a.y;
            const int64_t crossing = (2 * int64_t{a.x} - 1) * dy + (2 * v + 1 - 2 * int64_t{a.y}) * (int64_t{b.x} - a.x);
            if (crossing <= h * 2 * dy) {
                winding += direction;
                ++crossings;
            }
        }
        at += n;
    }
    return rule == FillRule::NonZero ? winding != 0 : (crossings & 1) != 0;
}

// The differences between the scanline set and the rule over the figure's box and a pixel
// around it, as text; also a set whose rows are not sorted, separate runs.
std::string differences(const Figure& f, FillRule rule) {
    const tbxscan::Spans s = tbxscan::polygonSpans(f.points.data(), f.counts.data(),
                                                   static_cast<int32_t>(f.counts.size()), rule);
    std::string out;
    for (int32_t r = 0; r < s.rows(); ++r)
        for (const int32_t* x = s.rowBegin(r); x + 1 < s.rowEnd(r); ++x)
            if (x[0] >= x[1]) out += " row " + std::to_string(s.top + r) + " is not sorted runs apart;";
    if (f.points.empty()) return out;
    int64_t left = INT64_MAX, top = INT64_MAX, right = INT64_MIN, bottom = INT64_MIN;
    for (const Point& p : f.points) {
        left = std::min<int64_t>(left, p.x);
        right = std::max<int64_t>(right, p.x);
        top = std::min<int64_t>(top, p.y);
        bottom = std::max<int64_t>(bottom, p.y);
    }
    auto inSpans = [&](int64_t h, int64_t v) {
        if (v < s.top || v >= s.bottom()) return false;
        bool inside = false;
        for (const int32_t* x = s.rowBegin(static_cast<int32_t>(v - s.top)); x != s.rowEnd(static_cast<int32_t>(v - s.top)); ++x)
            if (*x <= h) inside = !inside;
        return inside;
    };
    int32_t wrong = 0;
    for (int64_t v = top - 1; v <= bottom; ++v)
        for (int64_t h = left - 1; h <= right; ++h)
            if (inSpans(h, v) != covered(f, rule, h, v) && ++wrong <= 5)
                out += " (" + std::to_string(h) + ", " + std::to_string(v) + ")";
    if (wrong > 0) out += " " + std::to_string(wrong) + " pixels differ";
    return out;
}

Figure moved(Figure f, int32_t dx, int32_t dy) {
    for (Point& p : f.points) p = {p.x + dx, p.y + dy};
    return f;
}

std::vector<Figure> fixtures() {
    return {
        {"triangle", {{0, 0}, {9, 3}, {2, 7}}, {3}},
        {"sliver a pixel wide at most", {{0, 0}, {1, 17}, {1, 18}}, {3}},
        {"horizontal and vertical edges only", {{-3, -2}, {4, -2}, {4, 5}, {-3, 5}}, {4}},
        {"a flat polygon covers nothing", {{0, 3}, {8, 3}, {4, 3}}, {3}},
        {"one point", {{2, 2}}, {1}},
        {"two points, there and back", {{0, 0}, {5, 9}}, {2}},
        {"bow tie", {{0, 0}, {10, 10}, {10, 0}, {0, 10}}, {4}},
        {"star crossing itself", {{5, 0}, {8, 10}, {0, 4}, {10, 4}, {2, 10}}, {5}},
        {"square with a hole the same way round and one the other way",
         {{0, 0}, {12, 0}, {12, 12}, {0, 12}, {3, 3}, {6, 3}, {6, 6}, {3, 6}, {7, 7}, {7, 10}, {10, 10}, {10, 7}},
         {4, 4, 4}},
        {"empty and negative contours between two squares",
         {{0, 0}, {4, 0}, {4, 4}, {0, 4}, {6, 0}, {9, 0}, {9, 3}, {6, 3}},
         {4, 0, -3, 4}},
        {"edges meeting on a pixel's centre column", {{0, 0}, {4, 8}, {8, 0}, {4, 4}}, {4}},
    };
}

}  // namespace

// Fixed figures and random ones, each at the origin and moved far to either side, under both rules.
TEST(PolygonScan, SetsFollowThePixelRuleEverywhere) {
    std::vector<Figure> figures = fixtures();
    std::mt19937 random(45);
    for (int k = 0; k < (kSanitizerBuild ? 40 : 200); ++k) {
        Figure f{"random " + std::to_string(k), {}, {}};
        const int contours = 1 + static_cast<int>(random() % 3);
        for (int c = 0; c < contours; ++c) {
            const int n = 3 + static_cast<int>(random() % 10);
            f.counts.push_back(n);
            for (int i = 0; i < n; ++i)
                f.points.push_back({static_cast<int32_t>(random() % 41) - 20, static_cast<int32_t>(random() % 41) - 20});
        }
        figures.push_back(f);
    }
    const Point offsets[] = {{0, 0}, {-1000003, -77777}, {999999, 123457}, {-5, 3}};
    for (const Figure& base : figures)
        for (const Point& offset : offsets)
            for (const FillRule rule : {FillRule::EvenOdd, FillRule::NonZero}) {
                const Figure f = moved(base, offset.x, offset.y);
                EXPECT_EQ(differences(f, rule), "")
                    << f.name << " at (" << offset.x << ", " << offset.y << "), "
                    << (rule == FillRule::NonZero ? "non-zero" : "even-odd");
            }
}

// A port clipped to a rectangle paints a polygon set's rows as they are made; clipped by a region
// it paints the set built first. The same clip both ways (a rectangle, then that rectangle with a
// pixel far outside the port) paints the same pixels, on both depths, with the polygons reaching
// past the clip and the port.
TEST(PolygonScan, ARectangularClipPaintsWhatTheSameClipAsARegionPaints) {
    const TbxRect16 bounds{0, 0, 40, 56};
    const TbxRect16 clips[] = {{0, 0, 40, 56}, {5, 7, 33, 50}, {-20, -20, 100, 100}, {30, 40, 90, 90}};
    std::mt19937 random(7);
    for (const int16_t depth : {1, 32}) {
        for (const TbxRect16& clip : clips) {
            for (int k = 0; k < 40; ++k) {
                std::vector<TbxDevicePoint> points;
                std::vector<int32_t> counts;
                for (int c = 0; c < 1 + static_cast<int>(random() % 3); ++c) {
                    counts.push_back(3 + static_cast<int32_t>(random() % 12));
                    for (int32_t i = 0; i < counts.back(); ++i)
                        points.push_back({static_cast<int32_t>(random() % 80) - 12, static_cast<int32_t>(random() % 64) - 12});
                }
                const bool winding = k % 2 == 0;
                const TbxRGBColor colour{static_cast<uint16_t>(random()), static_cast<uint16_t>(random()),
                                         static_cast<uint16_t>(random())};
                std::vector<std::vector<uint8_t>> painted;
                for (const bool asRegion : {false, true}) {
                    ScopedWorld world(depth, bounds);
                    setTestClip(clip, asRegion);
                    TbxPolyPolygonPaint(points.data(), counts.data(), static_cast<int32_t>(counts.size()), winding, colour);
                    painted.push_back(world.bytes());
                }
                ASSERT_EQ(painted[0], painted[1]) << "depth " << depth << ", clip " << clip.left << " " << clip.top
                                                  << " " << clip.right << " " << clip.bottom << ", case " << k;
            }
        }
    }
}
