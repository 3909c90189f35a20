// Device-path regions (and so fills, which paint the same pixels) against Ghostscript. Every
// NimbusSans-Regular glyph at 32, 64 and 200 pixels per em, and stars, rings, self-crossing
// figures and slivers, under both rules: Ghostscript fills the very polygon the converter takes
// (curves flattened by flattenCubic, vertices rounded to whole pixels) sampling pixel centres; the
// converter's own edge rule differs from pure centre sampling: it places a row's boundary where
// the edge is at the row's top, moved right by up to half a pixel as the edge leans (vertical and
// horizontal edges agree exactly). Every ink pixel of either image must lie within 1 pixel of the
// other's ink, but for at most 2 pixels a glyph (where the outline is thinner than a pixel), none
// beyond 3; the pixels that differ stay under 10 % of our ink at 64 pixels per em and 3.5 % at
// 200 (measured: 18 %, 9.3 % and 3.1 % at 32, 64 and 200). The wrong rule on a star fails these
// bounds. Glyphs are laid out on one page a size, so Ghostscript runs once per size and rule.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "geometry/math/flatten.h"
#include "geometry/paths/pathwalk.h"
#include "graphics/paths/scanconvert.h"
#include "platform/base/tbxmemory.h"
#include "platform/drawing/tbxregion.h"
#include "tests/graphics/glyphtesting.h"
#include "tests/graphics/gstesting.h"
#include "tests/support/sanitizers.h"

using namespace glyphtesting;
using namespace gstesting;

namespace {

// ---- Device paths of outlines ----

struct EntryWalker : PathWalker {
    std::vector<PathEntry>* out;
};
std::vector<PathEntry>& entriesOf(PathWalker* w) { return *static_cast<EntryWalker*>(w)->out; }

// The outline as device-path entries under m (curves kept).
std::vector<PathEntry> outlineEntries(ObjRef outline, const TransformRecord& m) {
    std::vector<PathEntry> entries;
    EntryWalker w;
    initPathWalker(outline, w, &m);
    w.out = &entries;
    w.move = [](Fixed x, Fixed y, PathWalker* p) { entriesOf(p).push_back({kPathMove, {{x, y}, {}, {}}}); };
    w.line = [](Fixed x, Fixed y, PathWalker* p) { entriesOf(p).push_back({kPathLine, {{x, y}, {}, {}}}); };
    w.curve = [](Fixed c1x, Fixed c1y, Fixed c2x, Fixed c2y, Fixed x, Fixed y, PathWalker* p) {
        entriesOf(p).push_back({kPathCurve, {{c1x, c1y}, {c2x, c2y}, {x, y}}});
    };
    w.close = [](PathWalker* p) { entriesOf(p).push_back({kPathClose, {}}); };
    iterateSegments(outline, w);
    return entries;
}

int32_t roundPixel(Fixed v) {
    const int64_t w = fixedRaw(v);
    return static_cast<int32_t>(w >= 0 ? (w + 0x8000) >> 16 : -((-w + 0x8000) >> 16));
}

// The polygon the converter takes: each sub-path's vertices, curves flattened, rounded.
std::vector<std::vector<TbxDevicePoint>> converterPolygon(const std::vector<PathEntry>& entries) {
    std::vector<std::vector<TbxDevicePoint>> out;
    FixedPoint current{0, 0};
    for (const PathEntry& e : entries) {
        auto to = [&](FixedPoint p) { out.back().push_back({roundPixel(p.x), roundPixel(p.y)}); };
        switch (e.op) {
        case kPathMove:
            out.emplace_back();
            to(e.p[0]);
            current = e.p[0];
            break;
        case kPathLine:
            to(e.p[0]);
            current = e.p[0];
            break;
        case kPathCurve: {
            FixedPoint pts[kFlattenMaxPoints];
            const int32_t n = flattenCubic(pts, current.x, current.y, e.p[0].x, e.p[0].y, e.p[1].x, e.p[1].y,
                                           e.p[2].x, e.p[2].y);
            for (int32_t i = 0; i < n; ++i) to(pts[i]);
            current = e.p[2];
            break;
        }
        default: break;
        }
    }
    return out;
}

std::vector<PathEntry> contourEntries(const Contours& c, int dx, int dy) {
    std::vector<PathEntry> entries;
    size_t at = 0;
    for (const int32_t count : c.counts) {
        for (int32_t i = 0; i < count; ++i, ++at)
            entries.push_back({i == 0 ? kPathMove : kPathLine,
                               {{fixedFromInt(c.points[at].x + dx), fixedFromInt(c.points[at].y + dy)}, {}, {}}});
        entries.push_back({kPathClose, {}});
    }
    return entries;
}

// ---- The page ----

struct Cell {
    std::string name;
    std::vector<PathEntry> entries;
    int left, top, size;
    // Thinner than a pixel along much of its length: the converter's rule inks a boundary pixel on
    // most rows an edge crosses, so it draws thin tips that centre sampling leaves out; only
    // Ghostscript's ink is held to ours there (but for 2 pixels).
    bool thin = false;
};

// The region's pixels set in the image.
void drawRegion(TbxRegion region, Image& image) {
    const uint8_t* p = TbxBlockPointer(region);
    const int32_t size = TbxBlockGetSize(region);
    auto at = [&](int32_t i) { return i + 1 < size ? static_cast<int16_t>(p[i] << 8 | p[i + 1]) : int16_t{32767}; };
    auto span = [&](int x0, int x1, int y) {
        for (int x = std::max(x0, 0); x < std::min(x1, image.width); ++x) image.set(x, y);
    };
    if (at(0) == 10) {
        for (int y = std::max<int>(at(2), 0); y < std::min<int>(at(6), image.height); ++y) span(at(4), at(8), y);
        return;
    }
    std::vector<int> state;
    int y = 0;
    for (int32_t i = 10; at(i) != 32767;) {
        const int next = at(i);
        for (; y < next; ++y)
            for (size_t k = 0; k + 1 < state.size(); k += 2)
                if (y >= 0 && y < image.height) span(state[k], state[k + 1], y);
        y = next;
        for (i += 2; at(i) != 32767; i += 2) {
            const auto found = std::find(state.begin(), state.end(), at(i));
            if (found != state.end()) state.erase(found);
            else state.insert(std::upper_bound(state.begin(), state.end(), at(i)), at(i));
        }
        i += 2;
    }
}

struct Totals {
    int ink = 0, differing = 0, cellsWithNear = 0;
};

// Lays the cells out, renders them both ways under the rule and checks each cell.
Totals checkPage(const std::vector<Cell>& cells, int width, int height, int32_t rule, int mostNear = 2) {
    Totals totals;
    Image ours;
    ours.reset(width, height);
    std::string program;
    for (const Cell& c : cells) {
        const TbxRegion region = TbxRegionNew();
        buildEntriesRegion(c.entries, rule, ScanLimit{c.top, c.left, c.top + c.size, c.left + c.size}, region);
        drawRegion(region, ours);
        TbxRegionDispose(region);
        program += "newpath ";
        for (const auto& polygon : converterPolygon(c.entries)) {
            for (size_t i = 0; i < polygon.size(); ++i)
                program += num(polygon[i].x) + " " + num(height - polygon[i].y) + (i == 0 ? " moveto " : " lineto ");
            program += "closepath\n";
        }
        program += rule == kScanRuleNonZero ? "fill\n" : "eofill\n";
    }
    Image theirs;
    std::string why;
    EXPECT_TRUE(render(program, width, height, theirs, why)) << why;
    if (!why.empty()) return totals;
    for (const Cell& c : cells) {
        const Distance d = compare(ours, theirs, c.left, c.top, c.left + c.size, c.top + c.size);
        if (c.thin) {
            EXPECT_LE(d.second.far + d.second.near, mostNear) << c.name;
        } else {
            EXPECT_EQ(d.far(), 0) << c.name;
            EXPECT_LE(d.near(), mostNear) << c.name;
        }
        totals.ink += d.ink;
        totals.differing += d.differing;
        totals.cellsWithNear += d.near() > 0;
    }
    return totals;
}

// Cells of size pixels in rows of columns.
void place(std::vector<Cell>& cells, int size, int& width, int& height) {
    const int columns = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(cells.size()))));
    for (size_t i = 0; i < cells.size(); ++i) {
        cells[i].left = static_cast<int>(i % columns) * size;
        cells[i].top = static_cast<int>(i / columns) * size;
        cells[i].size = size;
    }
    width = columns * size;
    height = static_cast<int>((cells.size() + columns - 1) / columns) * size;
}

TEST(FillOracle, GlyphRegionsFollowGhostscriptAtThreeSizes) {
    if (!ghostscriptAvailable() || !fontAvailable()) GTEST_SKIP() << "Ghostscript or fonts-urw-base35 is missing";
    Retained font(readNimbusSans());
    ASSERT_TRUE(font);
    std::vector<Glyph> glyphs = glyphsOf(font.get());
    if (kSanitizerBuild) glyphs = everyNth(glyphs, 8);
    const struct {
        double ppem;
        double mostDiffering;  // of the ink; 1 where only the distances count
    } sizes[] = {{32, 1}, {64, 0.10}, {200, 0.035}};
    for (const auto& s : sizes) {
        const int size = static_cast<int>(s.ppem * 1.3) + 4;
        std::vector<Cell> cells(glyphs.size());
        int width = 0, height = 0;
        place(cells, size, width, height);
        for (size_t i = 0; i < glyphs.size(); ++i) {
            cells[i].name = "code " + std::to_string(glyphs[i].code) + " at " + num(s.ppem);
            cells[i].entries = outlineEntries(characterOutline(glyphs[i].character),
                                              glyphMatrix(s.ppem, cells[i].left + 0.15 * s.ppem + 2,
                                                          cells[i].top + 0.98 * s.ppem + 2));
        }
        for (const int32_t rule : {kScanRuleNonZero, 1}) {
            SCOPED_TRACE(num(s.ppem) + (rule == kScanRuleNonZero ? " non-zero" : " even-odd"));
            const Totals t = checkPage(cells, width, height, rule);
            ASSERT_GT(t.ink, static_cast<int>(glyphs.size() * s.ppem * s.ppem / 40));
            const double share = static_cast<double>(t.differing) / t.ink;
            // The sanitizer build's sample of every eighth glyph differs more than the whole set
            // (12.1 % and 4.1 % at 64 and 200 ppem, against 9.3 % and 3.1 %).
            EXPECT_LE(share, s.mostDiffering * (kSanitizerBuild ? 1.3 : 1.0));
            std::printf("%g ppem, %s: %zu glyphs, %d ink, %.2f %% differing, %d glyphs with pixels 2-3 away\n", s.ppem,
                        rule == kScanRuleNonZero ? "non-zero" : "even-odd", glyphs.size(), t.ink, 100 * share,
                        t.cellsWithNear);
        }
    }
}

TEST(FillOracle, StressFiguresFollowGhostscriptAndTheWrongRuleDoesNot) {
    if (!ghostscriptAvailable()) GTEST_SKIP() << "Ghostscript is missing";
    const std::vector<Figure> figures = stressFigures();
    for (const int scale : {1, 3}) {
        std::vector<Cell> cells(figures.size());
        int width = 0, height = 0;
        place(cells, 104 * scale, width, height);
        for (size_t i = 0; i < figures.size(); ++i) {
            Contours c = figures[i].contours;
            for (TbxDevicePoint& p : c.points) p = {p.x * scale, p.y * scale};
            cells[i].name = figures[i].name + " x" + std::to_string(scale);
            cells[i].entries = contourEntries(c, cells[i].left + 2, cells[i].top + 2);
            cells[i].thin = figures[i].name == "slivers" || figures[i].name == "thin wedges";
        }
        for (const int32_t rule : {kScanRuleNonZero, 1}) {
            SCOPED_TRACE(rule);
            checkPage(cells, width, height, rule);
        }
    }
    // A pentagram under the other rule: its centre differs by far more than the bounds allow.
    std::vector<Cell> star{{"pentagram", contourEntries(stressFigures()[0].contours, 2, 2), 0, 0, 104}};
    Image ours, theirs;
    ours.reset(104, 104);
    const TbxRegion region = TbxRegionNew();
    buildEntriesRegion(star[0].entries, kScanRuleNonZero, ScanLimit{0, 0, 104, 104}, region);
    drawRegion(region, ours);
    TbxRegionDispose(region);
    std::string program = "newpath ";
    for (const auto& polygon : converterPolygon(star[0].entries)) {
        for (size_t i = 0; i < polygon.size(); ++i)
            program += num(polygon[i].x) + " " + num(104 - polygon[i].y) + (i == 0 ? " moveto " : " lineto ");
        program += "closepath ";
    }
    std::string why;
    ASSERT_TRUE(render(program + "eofill", 104, 104, theirs, why)) << why;
    const Distance d = compare(ours, theirs, 0, 0, 104, 104);
    EXPECT_GE(d.far() + d.near(), 7);
}

}  // namespace
