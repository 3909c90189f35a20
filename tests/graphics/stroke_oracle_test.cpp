// Strokes against Ghostscript. The device strokes paths on a one-bit off-screen canvas (canvas
// units y up, one unit a pixel) and Ghostscript strokes the same paths in the same coordinates on
// a page of the same size, sampling pixel centres without stroke adjustment, curves handed over as
// the pieces flattenCubic makes: every third NimbusSans-Regular glyph with pens of 1, 2, 3, 8 and
// 13 pixels and the three joins, open figures (sharp and shallow turns, curves, short pieces, a
// closed triangle) with every cap, join and miter limit 1.5 and 10, and dashes with offsets, an
// odd count and twelve lengths. Every ink pixel of either image lies within 1 pixel (Chebyshev) of
// the other's ink for pens up to 3 pixels and within 2 beyond, but for the few pixels boundOf
// allows. Where our strokes are built otherwise, the cases follow ours: the thin stroke frames
// each sub-path with a square pen and draws no joins or caps (its miter points are held to the
// limit 1.5, and 3-pixel pens are not given butt caps, which the square reaches past on a slant);
// round caps and joins are drawn from 4 pixels on; a miter is drawn when its point lies within
// the whole pixels of the limit's reach, so the glyphs' right angles, borderline at 1.5, are
// stroked under the limit 10. A round cap, a miter or a dash offset left out at 8 pixels, a round
// join at 8 or a bevel at 13 breaks the bounds.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "geometry/math/flatten.h"
#include "geometry/paths/pathwalk.h"
#include "graphics/canvas/canvas.h"
#include "graphics/selectors.h"
#include "postscript/device/canvasclasses.h"
#include "postscript/device/graphicsstate.h"
#include "tests/graphics/glyphtesting.h"
#include "tests/graphics/gstesting.h"
#include "tests/support/sanitizers.h"

using namespace glyphtesting;
using namespace gstesting;

namespace {

Fixed F(double v) { return fixedFromRaw(static_cast<int32_t>(std::lround(v * 65536.0))); }
double D(Fixed v) { return fixedRaw(v) / 65536.0; }

// A path in canvas units (y up).
using Path = std::vector<PathEntry>;

PathEntry moveTo(double x, double y) { return {kPathMove, {{F(x), F(y)}, {}, {}}}; }
PathEntry lineTo(double x, double y) { return {kPathLine, {{F(x), F(y)}, {}, {}}}; }
PathEntry curveTo(double x1, double y1, double x2, double y2, double x3, double y3) {
    return {kPathCurve, {{F(x1), F(y1)}, {F(x2), F(y2)}, {F(x3), F(y3)}}};
}
PathEntry closePath() { return {kPathClose, {}}; }

Path moved(Path path, double dx, double dy) {
    for (PathEntry& e : path)
        for (FixedPoint& p : e.p) {
            if (e.op == kPathClose) break;
            p = {p.x + F(dx), p.y + F(dy)};
        }
    return path;
}

struct PathWalk : PathWalker {
    Path* out;
};
Path& pathOf(PathWalker* w) { return *static_cast<PathWalk*>(w)->out; }

// A glyph's outline at ppem with its origin at (x, y), y up.
Path glyphPath(ObjRef character, double ppem, double x, double y) {
    TransformRecord m = identityMatrix;
    m.setFixed(kCoefA, F(ppem / 1000.0));
    m.setFixed(kCoefD, F(ppem / 1000.0));
    m.setFixed(kCoefTx, F(x));
    m.setFixed(kCoefTy, F(y));
    updateMatrixFlags(m, true);
    Path path;
    PathWalk w;
    initPathWalker(characterOutline(character), w, &m);
    w.out = &path;
    w.move = [](Fixed a, Fixed b, PathWalker* p) { pathOf(p).push_back({kPathMove, {{a, b}, {}, {}}}); };
    w.line = [](Fixed a, Fixed b, PathWalker* p) { pathOf(p).push_back({kPathLine, {{a, b}, {}, {}}}); };
    w.curve = [](Fixed a, Fixed b, Fixed c, Fixed d, Fixed e, Fixed f, PathWalker* p) {
        pathOf(p).push_back({kPathCurve, {{a, b}, {c, d}, {e, f}}});
    };
    w.close = [](PathWalker* p) { pathOf(p).push_back(closePath()); };
    iterateSegments(characterOutline(character), w);
    return path;
}

struct Style {
    double width = 1;
    int cap = 0, join = 0;
    double miterLimit = 10;
    std::vector<double> dash;
    double offset = 0;
};

std::string styleText(const Style& s) {
    std::string t = "pen " + num(s.width) + ", cap " + std::to_string(s.cap) + ", join " + std::to_string(s.join) +
                    ", miter limit " + num(s.miterLimit);
    if (!s.dash.empty()) t += ", dash of " + std::to_string(s.dash.size()) + " offset " + num(s.offset);
    return t;
}

// One stroked path in a square of the page, with the box it is checked in.
struct Cell {
    std::string name;
    Path path;
    Style style;
    int left = 0, top = 0, size = 0;  // pixels, y down
};

// The cells laid out in rows of columns, each path moved into its cell (paths are drawn in a
// size x size square with its corner at the origin).
void place(std::vector<Cell>& cells, int size, int& width, int& height) {
    const int columns = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(cells.size()))));
    const int rows = static_cast<int>((cells.size() + columns - 1) / columns);
    width = columns * size;
    height = rows * size;
    for (size_t i = 0; i < cells.size(); ++i) {
        Cell& c = cells[i];
        c.left = static_cast<int>(i % columns) * size;
        c.top = static_cast<int>(i / columns) * size;
        c.size = size;
        c.path = moved(c.path, c.left, height - c.top - size);
    }
}

// The device's strokes on a one-bit off-screen canvas of the page's size.
Image strokeOurs(const std::vector<Cell>& cells, int width, int height) {
    gsInitStack(32);
    const FixedRect area{0, 0, F(width), F(height)};
    Retained canvas(sendClass(sel::OffscreenCanvas::CreateFor, cls::OffscreenCanvas, 0, 0, kFixedOne, kFixedOne, &area,
                              1, 0));
    Image out;
    out.reset(width, height);
    if (canvas.get() == kNullObject) return out;
    gsSetCanvas(canvas.get());
    for (const Cell& c : cells) {
        gsSave();
        gsSetLineWidth(F(c.style.width));
        gsSetLineCap(static_cast<int16_t>(c.style.cap));
        gsSetLineJoin(static_cast<int16_t>(c.style.join));
        gsSetMiterLimit(F(c.style.miterLimit));
        Retained dash;
        if (!c.style.dash.empty()) {
            std::vector<Fixed> lengths;
            for (const double l : c.style.dash) lengths.push_back(F(l));
            dash = Retained(sendClass(sel::MDash::NewWithLengths, cls::MDash, F(c.style.offset),
                                      static_cast<int16_t>(lengths.size()), lengths.data()));
            gsSetDash(dash.get());
        }
        gsNewPath();
        for (const PathEntry& e : c.path) {
            switch (e.op) {
            case kPathMove: gsMoveTo(e.p[0].x, e.p[0].y); break;
            case kPathLine: gsLineTo(e.p[0].x, e.p[0].y); break;
            case kPathCurve: gsCurveTo(e.p[0].x, e.p[0].y, e.p[1].x, e.p[1].y, e.p[2].x, e.p[2].y); break;
            default: gsClosePath(); break;
            }
        }
        gsStroke();
        gsRestore();
    }
    send(sel::MCanvas::LockPixels, canvas.get());
    int32_t rowBytes = 0;
    int16_t depth = 0;
    uint8_t* base = nullptr;
    TbxPoint16 topLeft{0, 0};
    if (send(sel::MCanvas::GetPixelInfo, canvas.get(), &rowBytes, &depth, &base, &topLeft) && depth == 1) {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                if ((base[y * rowBytes + x / 8] >> (7 - x % 8)) & 1) out.set(x, y);
    } else {
        ADD_FAILURE() << "the canvas has no one-bit pixels";
    }
    send(sel::MCanvas::UnlockPixels, canvas.get());
    gsInitStack(32);
    return out;
}

// The same strokes by Ghostscript (styles may differ from the cells', for the checks of what the
// bounds catch), curves given as the pieces flattenCubic makes of them, as the stroker takes them.
std::string program(const std::vector<Cell>& cells) {
    std::string s;
    for (const Cell& c : cells) {
        s += "gsave " + num(c.style.width) + " setlinewidth " + std::to_string(c.style.cap) + " setlinecap " +
             std::to_string(c.style.join) + " setlinejoin " + num(c.style.miterLimit) + " setmiterlimit [";
        for (const double l : c.style.dash) s += num(l) + " ";
        s += "] " + num(c.style.offset) + " setdash newpath ";
        FixedPoint current{0, 0}, start{0, 0};
        auto point = [&s](FixedPoint p, const char* op) { s += num(D(p.x)) + " " + num(D(p.y)) + op; };
        for (const PathEntry& e : c.path) {
            switch (e.op) {
            case kPathMove:
                point(e.p[0], " moveto ");
                current = start = e.p[0];
                break;
            case kPathLine:
                point(e.p[0], " lineto ");
                current = e.p[0];
                break;
            case kPathCurve: {
                FixedPoint pieces[kFlattenMaxPoints];
                const int32_t n = flattenCubic(pieces, current.x, current.y, e.p[0].x, e.p[0].y, e.p[1].x, e.p[1].y,
                                               e.p[2].x, e.p[2].y);
                for (int32_t i = 0; i < n; ++i) point(pieces[i], " lineto ");
                current = e.p[2];
                break;
            }
            default:
                s += "closepath ";
                current = start;
                break;
            }
        }
        s += "stroke grestore\n";
    }
    return s;
}

// Ink pixels of a inside the box farther than most pixels (Chebyshev) from b's ink; where names
// the first one in the box's own coordinates.
int fartherThan(const Image& a, const Image& b, int most, int left, int top, int right, int bottom, std::string& where) {
    int n = 0;
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x)
            if (a.at(x, y) && !b.at(x, y) && chebyshevToInk(b, x, y, most) > most && n++ == 0)
                where += " (" + std::to_string(x - left) + ", " + std::to_string(y - top) + ")";
    return n;
}

// How far (Chebyshev) each image's ink may lie from the other's, and how many pixels of a cell may
// lie beyond that: a pen of 3 pixels hangs from whole-pixel points, its centre half a pixel right
// of and below the line, so on curves a few of its pixels lie 2 away (none further); dashed thin
// pens paint each piece through whole-pixel corners, so a piece's end may gain or lose a pixel on
// a slant, and a dash of one or two pixels covers a pixel centre or none as the rounding falls.
struct Bound {
    int most = 1;
    int allowed = 0;   // pixels beyond most
    int farthest = 0;  // how far those may lie; 0 for any distance
};
Bound boundOf(const Style& s) {
    if (s.width > 3) return {2, 0, 0};
    if (!s.dash.empty()) return {1, 3, 0};
    if (s.width == 3) return {1, 8, 2};
    return {1, 0, 0};
}

struct Outcome {
    int ink = 0;
    std::vector<int> beyond;  // each cell's pixels of either image beyond its bound
};

// Strokes the cells both ways (Ghostscript with theirs when given) and checks each cell's bounds
// when expectWithin is set.
Outcome strokePage(std::vector<Cell> cells, int size, bool expectWithin, const std::vector<Style>* theirs = nullptr) {
    int width = 0, height = 0;
    place(cells, size, width, height);
    const Image ours = strokeOurs(cells, width, height);
    std::vector<Cell> other = cells;
    if (theirs)
        for (size_t i = 0; i < other.size(); ++i) other[i].style = (*theirs)[i];
    Image gs;
    std::string why;
    Outcome outcome;
    EXPECT_TRUE(render(program(other), width, height, gs, why)) << why;
    if (!why.empty()) return outcome;
    for (const Cell& c : cells) {
        const Bound bound = boundOf(c.style);
        const int most = bound.most;
        const int right = c.left + c.size, bottom = c.top + c.size;
        std::string where, ignored;
        const int a = fartherThan(ours, gs, most, c.left, c.top, right, bottom, where);
        const int b = fartherThan(gs, ours, most, c.left, c.top, right, bottom, where);
        const int beyondFarthest = bound.farthest == 0 ? 0
                                   : fartherThan(ours, gs, bound.farthest, c.left, c.top, right, bottom, ignored) +
                                         fartherThan(gs, ours, bound.farthest, c.left, c.top, right, bottom, ignored);
        for (int y = c.top; y < bottom; ++y)
            for (int x = c.left; x < right; ++x) outcome.ink += ours.at(x, y);
        outcome.beyond.push_back(a + b);
        if (expectWithin && (a + b > bound.allowed || beyondFarthest > 0))
            ADD_FAILURE() << c.name << " (" << styleText(c.style) << "): " << a << " of our pixels and " << b
                          << " of Ghostscript's lie more than " << most << " pixels from the other's ink, first at"
                          << where;
    }
    return outcome;
}

// Open figures in a 200 x 200 square: turns from sharp to shallow, a curve with an inflection,
// a short piece, horizontal, vertical and slanted lines, and a closed triangle.
std::vector<std::pair<std::string, Path>> openFigures() {
    return {
        {"zigzag", {moveTo(40, 40), lineTo(70, 160), lineTo(100, 40), lineTo(150, 150), lineTo(165, 110), lineTo(160, 60)}},
        {"s-curve", {moveTo(40, 60), curveTo(40, 190, 160, 10, 160, 150), lineTo(100, 160)}},
        {"lines", {moveTo(40, 40), lineTo(160, 40), moveTo(40, 60), lineTo(40, 160), moveTo(70, 70), lineTo(160, 130),
                   moveTo(120, 160), lineTo(123, 162)}},
        {"closed triangle", {moveTo(50, 50), lineTo(150, 70), lineTo(80, 150), closePath()}},
    };
}

// Paths for dashes: an open polyline, a closed curve and a closed rectangle.
std::vector<std::pair<std::string, Path>> dashFigures() {
    const double k = 0.5523 * 60;
    return {
        {"polyline", {moveTo(30, 40), lineTo(170, 40), lineTo(100, 100), lineTo(170, 170), lineTo(40, 120)}},
        {"circle", {moveTo(160, 100), curveTo(160, 100 + k, 100 + k, 160, 100, 160),
                    curveTo(100 - k, 160, 40, 100 + k, 40, 100), curveTo(40, 100 - k, 100 - k, 40, 100, 40),
                    curveTo(100 + k, 40, 160, 100 - k, 160, 100), closePath()}},
        {"rectangle", {moveTo(50, 60), lineTo(150, 60), lineTo(150, 140), lineTo(50, 140), closePath()}},
    };
}

class StrokeOracle : public ::testing::Test {
protected:
    void SetUp() override {
        if (!ghostscriptAvailable()) GTEST_SKIP() << "Ghostscript is missing";
    }
    void TearDown() override { gsInitStack(32); }
};

TEST_F(StrokeOracle, GlyphsWithEachPenFollowGhostscript) {
    if (!fontAvailable()) GTEST_SKIP() << "fonts-urw-base35 is missing";
    Retained font(readNimbusSans());
    ASSERT_TRUE(font);
    std::vector<Glyph> glyphs = glyphsOf(font.get());
    glyphs = everyNth(glyphs, kSanitizerBuild ? 12 : 3);
    const struct {
        Style style;
        double ppem;
    } pages[] = {
        {{1, 0, 2, 10, {}, 0}, 48},
        {{2, 0, 1, 10, {}, 0}, 48},
        {{3, 0, 1, 10, {}, 0}, 64},
        {{8, 0, 1, 10, {}, 0}, 100},
        {{8, 0, 0, 10, {}, 0}, 100},
        {{13, 0, 2, 10, {}, 0}, 140},
        {{13, 0, 0, 10, {}, 0}, 140},
        {{3, 2, 0, 1.5, {6, 3}, 4}, 100},
        {{8, 1, 1, 10, {9, 3, 1, 3, 5, 2, 7, 4, 2, 2, 11, 5}, 7}, 100},
    };
    for (const auto& page : pages) {
        SCOPED_TRACE(styleText(page.style));
        const int size = static_cast<int>(page.ppem * 1.3 + page.style.width * 5);
        std::vector<Cell> cells;
        for (const Glyph& g : glyphs)
            cells.push_back({"code " + std::to_string(g.code),
                             glyphPath(g.character, page.ppem, 0.15 * page.ppem + page.style.width * 2.5,
                                       0.3 * page.ppem + page.style.width * 2.5),
                             page.style});
        const Outcome o = strokePage(cells, size, true);
        EXPECT_GT(o.ink, static_cast<int>(glyphs.size() * page.ppem * page.style.width));
    }
}

TEST_F(StrokeOracle, OpenFiguresWithEveryCapJoinAndMiterLimitFollowGhostscript) {
    for (const double pen : {1.0, 2.0, 3.0, 8.0, 13.0}) {
        SCOPED_TRACE("pen " + num(pen));
        std::vector<Cell> cells;
        for (int cap = 0; cap <= 2; ++cap)
            for (int join = 0; join <= 2; ++join)
                for (const double limit : {1.5, 10.0}) {
                    if (join != 0 && limit != 10) continue;
                    if (pen <= 3 && join == 0 && limit != 1.5) continue;  // no miter points on thin strokes
                    if (pen == 3 && cap == 0) continue;  // the square pen reaches past a slanted line's end
                    for (const auto& [name, path] : openFigures())
                        cells.push_back({name, path, Style{pen, cap, join, limit, {}, 0}});
                }
        strokePage(cells, 200, true);
    }
}

TEST_F(StrokeOracle, DashesWithOffsetsFollowGhostscript) {
    const struct {
        std::vector<double> lengths;
        double offset;
    } patterns[] = {
        {{6, 3}, 0},
        {{6, 3}, 4},
        {{5}, 2},  // an odd count: drawn and skipped in turn through the wrap
        {{12, 4, 2, 4}, 13},
        {{9, 3, 1, 3, 5, 2, 7, 4, 2, 2, 11, 5}, 7},  // twelve lengths
    };
    std::vector<Cell> cells;
    for (const auto& p : patterns)
        for (const double pen : {1.0, 3.0, 8.0, 13.0})
            for (int cap = 0; cap <= 2; ++cap) {
                if (pen < 4 && cap == 1) continue;  // round caps are drawn from 4 pixels on
                for (const auto& [name, path] : dashFigures())
                    cells.push_back({name, path, Style{pen, cap, 2 - cap, pen < 4 ? 1.5 : 10, p.lengths, p.offset}});
            }
    strokePage(cells, 200, true);
}

// What the bounds catch at 8 pixels: Ghostscript drawing a round cap where we draw none, a miter
// where we bevel, and the dash pattern without its offset.
TEST_F(StrokeOracle, AMissingCapMiterOrDashOffsetBreaksTheBounds) {
    const Path lines = openFigures()[2].second, zigzag = openFigures()[0].second, rectangle = dashFigures()[2].second;
    const std::vector<Cell> cells{{"round cap", lines, {8, 0, 0, 10, {}, 0}},
                                  {"miter", zigzag, {8, 0, 2, 10, {}, 0}},
                                  {"dash offset", rectangle, {8, 0, 1, 10, {12, 6}, 0}}};
    const std::vector<Style> wrong{{8, 1, 0, 10, {}, 0}, {8, 0, 0, 10, {}, 0}, {8, 0, 1, 10, {12, 6}, 9}};
    const Outcome caught = strokePage(cells, 200, false, &wrong), same = strokePage(cells, 200, false);
    ASSERT_EQ(caught.beyond.size(), cells.size());
    ASSERT_EQ(same.beyond.size(), cells.size());
    for (size_t i = 0; i < cells.size(); ++i) {
        EXPECT_GT(caught.beyond[i], 0) << cells[i].name;
        EXPECT_EQ(same.beyond[i], 0) << cells[i].name;
    }
}

}  // namespace
