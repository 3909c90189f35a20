// The layer's polygon fills against pixman's non-antialiased rasteriser. The same polygon sets
// (every NimbusSans-Regular glyph flattened as filled outlines hand it over, at 64 and 200 pixels
// per em, and stars, self-crossing figures, rings and slivers) are filled by
// TbxPolyPolygonPaint with each rule, and single contours by TbxPolygonPaint (even-odd), into a
// 32-bit port; pixman rasterises the same edges into a one-bit image. pixman fills trapezoids:
// each pixel row is cut at its centre line, the edges crossing it are paired by the rule there,
// and each pair becomes a trapezoid one row high bounded by the two edges' own lines, so pixman
// decides which pixels the edges cover. Both sample pixel centres, so the pixels must be equal.
#include <gtest/gtest.h>

#include <pixman.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "platform/drawing/tbxdraw.h"
#include "platform/base/tbxmemory.h"
#include "tests/graphics/glyphtesting.h"
#include "tests/support/sanitizers.h"

using namespace glyphtesting;

namespace {

struct Size {
    int width, height;
};

// pixman's one-bit image of the contours under the rule.
std::vector<uint8_t> pixmanFill(const Contours& c, bool winding, Size size) {
    const int stride = (size.width + 31) / 32 * 4;
    std::vector<uint32_t> bits(static_cast<size_t>(stride / 4 * size.height), 0);
    pixman_image_t* image = pixman_image_create_bits(PIXMAN_a1, size.width, size.height, bits.data(), stride);
    using Edge = PolygonEdge;
    const std::vector<Edge> edges = polygonEdges(c);
    auto line = [](const Edge& e) {
        return pixman_line_fixed_t{{pixman_int_to_fixed(e.a.x), pixman_int_to_fixed(e.a.y)},
                                   {pixman_int_to_fixed(e.b.x), pixman_int_to_fixed(e.b.y)}};
    };
    for (int y = 0; y < size.height; ++y) {
        const double centre = y + 0.5;
        std::vector<std::pair<double, const Edge*>> crossing;
        for (const Edge& e : edges)
            if (e.a.y < centre && centre < e.b.y)
                crossing.push_back({e.a.x + (centre - e.a.y) * (e.b.x - e.a.x) / (e.b.y - e.a.y), &e});
        std::sort(crossing.begin(), crossing.end(), [](const auto& l, const auto& r) { return l.first < r.first; });
        int count = 0;
        const Edge* left = nullptr;
        for (const auto& [x, e] : crossing) {
            const int before = count;
            count = winding ? count + e->direction : count ^ 1;
            if (before == 0 && count != 0) left = e;
            if (before != 0 && count == 0) {
                const pixman_trapezoid_t trap{pixman_int_to_fixed(y), pixman_int_to_fixed(y + 1), line(*left), line(*e)};
                pixman_rasterize_trapezoid(image, &trap, 0, 0);
            }
        }
    }
    pixman_image_unref(image);
    std::vector<uint8_t> ink(static_cast<size_t>(size.width * size.height), 0);
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x) {
            const uint32_t word = bits[static_cast<size_t>(y * stride / 4 + x / 32)];
            // One-bit pixels fill each 32-bit word from its low bit on a little-endian host.
            ink[static_cast<size_t>(y * size.width + x)] = (word >> (x % 32)) & 1;
        }
    return ink;
}

// Our image of the same: a 32-bit port, black on white.
class LayerImage {
public:
    explicit LayerImage(Size size) : fSize(size) {
        EXPECT_EQ(TbxOffscreenWorldCreate(fWorld, 32, TbxRect16{0, 0, static_cast<int16_t>(size.height),
                                                                 static_cast<int16_t>(size.width)}),
                  kTbxNoError);
        fSaved = TbxPortGetCurrent();
        TbxPortSetCurrent(TbxOffscreenWorldPort(fWorld));
    }
    ~LayerImage() {
        TbxPortSetCurrent(fSaved);
        TbxOffscreenWorldDispose(fWorld);
    }
    void clear() { TbxRectErase(TbxRect16{0, 0, static_cast<int16_t>(fSize.height), static_cast<int16_t>(fSize.width)}); }
    std::vector<uint8_t> ink() const {
        const TbxBitMap map = TbxOffscreenWorldPixelMap(fWorld);
        std::vector<uint8_t> out(static_cast<size_t>(fSize.width * fSize.height), 0);
        for (int y = 0; y < fSize.height; ++y)
            for (int x = 0; x < fSize.width; ++x) {
                uint32_t p;
                std::memcpy(&p, static_cast<const uint8_t*>(map.baseAddr) + y * map.rowBytes + x * 4, 4);
                out[static_cast<size_t>(y * fSize.width + x)] = (p & 0xFFFFFF) == 0;
            }
        return out;
    }

private:
    Size fSize;
    TbxWorld fWorld = 0;
    TbxPort fSaved = 0;
};

void paintPolyPolygon(const Contours& c, bool winding) {
    TbxPolyPolygonPaint(c.points.data(), c.counts.data(), static_cast<int32_t>(c.counts.size()), winding,
                        TbxRGBColor{0, 0, 0});
}

// One contour as a polygon record, painted with the pen (black, pattern copy).
void paintPolygonRecord(const std::vector<TbxDevicePoint>& points) {
    const TbxPolygon polygon = TbxPolygonBeginRecording();
    ASSERT_NE(polygon, 0);
    TbxPenMoveTo(static_cast<int16_t>(points[0].x), static_cast<int16_t>(points[0].y));
    for (size_t i = 1; i <= points.size(); ++i) {
        const TbxDevicePoint p = points[i % points.size()];
        TbxPenLineTo(static_cast<int16_t>(p.x), static_cast<int16_t>(p.y));
    }
    TbxPolygonEndRecording();
    TbxPolygonPaint(polygon);
    TbxPolygonDispose(polygon);
}

// The differing pixels, a few of them described.
int differences(const std::vector<uint8_t>& ours, const std::vector<uint8_t>& theirs, Size size, std::string& where) {
    int n = 0;
    for (int i = 0; i < size.width * size.height; ++i) {
        if (ours[static_cast<size_t>(i)] == theirs[static_cast<size_t>(i)]) continue;
        if (++n <= 4)
            where += " (" + std::to_string(i % size.width) + ", " + std::to_string(i / size.width) + ")" +
                     (ours[static_cast<size_t>(i)] ? " ours" : " pixman's");
    }
    return n;
}

int inkCount(const std::vector<uint8_t>& ink) { return static_cast<int>(std::count(ink.begin(), ink.end(), 1)); }

TEST(PolygonOracle, StressFiguresMatchPixmanPixelForPixel) {
    const Size size{100, 100};
    LayerImage image(size);
    for (const Figure& f : stressFigures()) {
        for (const bool winding : {true, false}) {
            SCOPED_TRACE(f.name + (winding ? ", non-zero" : ", even-odd"));
            image.clear();
            paintPolyPolygon(f.contours, winding);
            std::string where;
            EXPECT_EQ(differences(image.ink(), pixmanFill(f.contours, winding, size), size, where), 0) << where;
        }
        // Single contours through the polygon record, even-odd.
        if (f.contours.counts.size() != 1) continue;
        SCOPED_TRACE(f.name + ", polygon record");
        image.clear();
        paintPolygonRecord(f.contours.points);
        std::string where;
        EXPECT_EQ(differences(image.ink(), pixmanFill(f.contours, false, size), size, where), 0) << where;
    }
}

// Random polygons of 3 to 40 vertices over the port and a little past its edges.
TEST(PolygonOracle, RandomPolygonsMatchPixman) {
    const Size size{64, 64};
    LayerImage image(size);
    std::mt19937 random(45);
    const int cases = kSanitizerBuild ? 100 : 1500;
    int compared = 0;
    for (int k = 0; k < cases; ++k) {
        Contours c;
        const int contours = 1 + static_cast<int>(random() % 3);
        for (int j = 0; j < contours; ++j) {
            std::vector<TbxDevicePoint> points(3 + random() % 38);
            for (TbxDevicePoint& p : points)
                p = {static_cast<int32_t>(random() % 72) - 4, static_cast<int32_t>(random() % 72) - 4};
            addContour(c, points);
        }
        const bool winding = k % 2 == 0;
        image.clear();
        paintPolyPolygon(c, winding);
        std::string where;
        ASSERT_EQ(differences(image.ink(), pixmanFill(c, winding, size), size, where), 0) << "case " << k << where;
        ++compared;
    }
    EXPECT_EQ(compared, cases);
}

// Every glyph of the font as filled outlines collect it, at 64 and 200 pixels per em.
TEST(PolygonOracle, GlyphOutlinesMatchPixman) {
    if (!fontAvailable()) GTEST_SKIP() << "fonts-urw-base35 is missing";
    Retained font(readNimbusSans());
    ASSERT_TRUE(font);
    std::vector<Glyph> glyphs = glyphsOf(font.get());
    ASSERT_GE(glyphs.size(), 140u);  // the standard encoding's
    if (kSanitizerBuild) glyphs = everyNth(glyphs, 10);
    for (const double ppem : {64.0, 200.0}) {
        const int cell = static_cast<int>(ppem * 1.5);
        const Size size{cell, cell};
        LayerImage image(size);
        int compared = 0, ink = 0;
        for (const Glyph& g : glyphs) {
            const Contours c = collectOutlineContours(characterOutline(g.character),
                                                      glyphMatrix(ppem, ppem * 0.25, ppem * 1.1));
            for (const bool winding : {true, false}) {
                SCOPED_TRACE("code " + std::to_string(g.code) + " at " + std::to_string(ppem) +
                             (winding ? ", non-zero" : ", even-odd"));
                image.clear();
                paintPolyPolygon(c, winding);
                const std::vector<uint8_t> ours = image.ink();
                std::string where;
                EXPECT_EQ(differences(ours, pixmanFill(c, winding, size), size, where), 0) << where;
                ink += inkCount(ours);
                ++compared;
            }
        }
        EXPECT_GT(ink, compared * ppem * ppem / 40);  // the glyphs did ink
    }
}

}  // namespace
