/*
 * Turns an outline character into a pixel image at the size of a bitmap font and stores it, with a
 * rounded advance, in the bitmap character. Hint stems and alignment heights first become anchors
 * of two grid maps, one for each axis, which bend coordinates so that stems land on whole pixels.
 * The path is then walked, its points go through the maps, curves are split into lines, and each
 * line inverts row spans in a growing image. Corrections add pixels the spans missed. One
 * RasterRun carries the shared state: the scales must be set before the maps are built, and the
 * maps before the walk.
 */
#include "fontfiles/bitmap/rasterize.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bitmapfonts/bitmap.h"
#include "bitmapfonts/selectors.h"
#include "fontmodel/characters/character.h"
#include "fontmodel/model/tagged.h"
#include "fontmodel/values/units.h"
#include "geometry/editing/editinghooks.h"
#include "geometry/math/fixedrect.h"
#include "geometry/math/transform.h"
#include "geometry/paths/comppath.h"
#include "geometry/paths/pathwalker.h"
#include "hinting/model/clusters.h"
#include "hinting/model/hintlists.h"
#include "hinting/model/hintset.h"
#include "hinting/model/operations.h"
#include "runtime/containers/array.h"
#include "runtime/containers/bitarray.h"
#include "runtime/core/failure.h"
#include "runtime/core/fixed.h"
#include "runtime/tags.h"

namespace {

constexpr Fixed kQuarterUnit = fixedFromRaw(0x4000);
constexpr Fixed kMinimumStep = fixedFromRaw(2048);  // 1/32 pixel
constexpr int32_t kStandardHeightIndex = 0;
// walkCurve halves once itself and enters flattenCurve with depth 1, which goes on halving at
// depths 2 to 6. That makes six halvings, so one curve becomes at most 64 lines.
constexpr int32_t kFlattenDepth = 6;
constexpr uint16_t kSkippedHintFlags = 0x180;
constexpr int32_t kDisplayFlagsTag = 127;
constexpr int32_t kMarkedForRasterising = 8;

// Sums and differences of coordinates are taken in 64 bits as wide 16.16 values.
constexpr int64_t wide(Fixed v) { return fixedRaw(v); }
// The nearest whole pixel (halves up) as 16.16; the wide form keeps the low 32 bits.
Fixed roundWidePixel(int64_t v) { return fixedFromRaw(static_cast<int32_t>((v + wide(kFixedHalf)) & ~int64_t{0xFFFF})); }
// Halves go up on both sides of zero: 2.5 gives 3.0 and -2.5 gives -2.0.
Fixed roundPixel(Fixed v) { return roundWidePixel(wide(v)); }
int32_t floorPixel(Fixed v) { return fixedFloorToInt(v); }
int32_t wholePixel(Fixed v) { return fixedRoundHalfUpToInt(v); }
bool hasArea(const FixedRect& r) { return r.xmax > r.xmin && r.ymax > r.ymin; }

// ---- The image being drawn ----

// Rows of the image in the layout of a Bitmap (row 0 at the top, rowBytes a whole number of
// 16-bit words), growing when a pixel falls outside.
class RasterImage {
public:
    // Both ends are inclusive, so x 0..16 is 17 pixels and (16 + 16) >> 4 gives 2 words, or 4
    // bytes a row. Earlier pixels are dropped; take is the way to enlarge an image and keep them.
    void reset(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
        fX0 = x0, fY0 = y0, fX1 = x1, fY1 = y1;
        fRowBytes = 2 * ((x1 - x0 + 16) >> 4);
        fBits.assign(size_t(fRowBytes) * size_t(y1 - y0 + 1), 0);
    }
    bool empty() const { return fBits.empty(); }

    // Mode 0 and 1 set, 2 inverts, 3 clears pixels xLo..xHi of row y.
    void paintRow(int32_t y, int32_t xLo, int32_t xHi, int32_t mode) {
        if (xLo > xHi) return;
        // Growing replaces the bit storage and can change the origin and the row length, so the
        // bit indexes and the data pointer are worked out only after this call.
        take(xLo, y, xHi, y);
        const int32_t first = rowBit(y) + (xLo - fX0), last = rowBit(y) + (xHi - fX0);
        uint8_t* bits = fBits.data();
        // Inverting is what fills shapes: two runs over the same pixels cancel, so a pixel stays
        // set where an odd number of runs covered it.
        if (mode == 2) toggleBitRange(bits, first, last);
        else if (mode == 3) clearBitRange(bits, first, last);
        else setBitRange(bits, first, last);
    }
    void setPixel(int32_t x, int32_t y) { paintRow(y, x, x, 1); }
    void clearColumn(int32_t x) {
        if (empty() || x < fX0 || x > fX1) return;
        for (int32_t y = fY0; y <= fY1; ++y) clearBit(fBits.data(), rowBit(y) + (x - fX0));
    }

    // Shrinks the image to its set pixels (no pixels: empty), so the bitmap made from it needs no
    // trimming of its own.
    void trim() {
        if (empty()) return;
        const uint8_t* bits = fBits.data();
        auto rowEmpty = [&](int32_t y) { return !testBitRange(bits, rowBit(y), rowBit(y) + (fX1 - fX0)); };
        // The search for the top row comes first because it also finds out whether there are any
        // pixels. Once a set row is known, the loops for the other three sides are sure to stop.
        int32_t top = fY1, bottom = fY0;
        while (top >= fY0 && rowEmpty(top)) --top;
        if (top < fY0) {
            *this = RasterImage();
            return;
        }
        while (bottom < top && rowEmpty(bottom)) ++bottom;
        auto columnEmpty = [&](int32_t x) {
            for (int32_t y = bottom; y <= top; ++y)
                if (testBit(bits, rowBit(y) + (x - fX0))) return false;
            return true;
        };
        int32_t left = fX0, right = fX1;
        while (left < right && columnEmpty(left)) ++left;
        while (right > left && columnEmpty(right)) --right;
        // The bounds are already tight, so the pixel by pixel copy is spared.
        if (left == fX0 && right == fX1 && bottom == fY0 && top == fY1) return;
        RasterImage trimmed;
        trimmed.reset(left, bottom, right, top);
        for (int32_t y = bottom; y <= top; ++y)
            for (int32_t x = left; x <= right; ++x)
                if (testBit(bits, rowBit(y) + (x - fX0))) setBit(trimmed.fBits.data(), trimmed.rowBit(y) + (x - left));
        *this = std::move(trimmed);
    }

    // A new WqBitmap holding the pixels.
    ObjRef toBitmap() const {
        // An image without pixels still asks for a bitmap, one with empty bounds. The caller can
        // thus tell a blank character from a failure, which comes back as null.
        if (empty()) return sendClass(sel::Bitmap::NewWithBounds, cls::WqBitmap, &emptyFixedRect);
        const FixedRect r{fX0 * kFixedOne, fY0 * kFixedOne, fX1 * kFixedOne, fY1 * kFixedOne};
        NewObject bitmap(sendClass(sel::Bitmap::NewWithBounds, cls::WqBitmap, &r));
        if (!bitmap) return kNullObject;
        // The rows are copied as one block, so the new bitmap must have the same row length and
        // enough 4-byte elements. On a mismatch the result is null and nothing is copied.
        if (bitmapRowBytes(bitmap.get()) != fRowBytes || int64_t{arrayCount(bitmap.get())} * 4 < int64_t(fBits.size()))
            return kNullObject;
        ObjectLock lock(bitmap.get());
        std::memcpy(elementBase(lock.data()), fBits.data(), fBits.size());
        return bitmap.take();
    }

private:
    // The index of the row's leftmost pixel, counted in bits from the top row. With fY1 = 5 and 2
    // bytes a row, row 3 starts at bit 32.
    int32_t rowBit(int32_t y) const { return (fY1 - y) * fRowBytes * 8; }
    // Grows the image to take in the rectangle, keeping every pixel where it is.
    void take(int32_t xa, int32_t ya, int32_t xb, int32_t yb) {
        if (empty()) {
            reset(xa, ya, xb, yb);
            return;
        }
        if (xa >= fX0 && xb <= fX1 && ya >= fY0 && yb <= fY1) return;
        RasterImage grown;
        // The new bounds are the union of both rectangles. The set pixels are moved one at a time
        // because their bit position depends on the origin and row length, which may both differ.
        grown.reset(std::min(xa, fX0), std::min(ya, fY0), std::max(xb, fX1), std::max(yb, fY1));
        for (int32_t y = fY0; y <= fY1; ++y)
            for (int32_t x = fX0; x <= fX1; ++x)
                if (testBit(fBits.data(), rowBit(y) + (x - fX0))) setBit(grown.fBits.data(), grown.rowBit(y) + (x - grown.fX0));
        *this = std::move(grown);
    }

    // Inclusive pixel bounds. An image that has had no reset has no storage, and empty() goes by
    // the storage, not by these values.
    int32_t fX0 = 0, fY0 = 0, fX1 = -1, fY1 = -1;
    int32_t fRowBytes = 0;
    std::vector<uint8_t> fBits;
};

// In a column crossing x is the centre of a pixel column and y the height where the edge meets it.
// In a downward crossing both are whole pixels: the rounded x and the row.
struct Crossing {
    Fixed x, y;
};

// ---- One rasterisation ----

// The working state of one rasterisation: what the grid maps are built from, the maps, the
// crossing lists, the image and the walk. A reference member pushes its own maps and character
// and puts the outer ones back.
struct RasterRun {
    // What the maps are built from.
    ObjRef character = kNullObject;  // whose hints are used
    ObjRef font = kNullObject;       // the outline font
    int32_t flags = 0;
    Fixed ascent = 0, descent = 0;  // font units
    FixedRect bounds{};             // the character's, through the transform
    TransformRecord transform = identityMatrix;

    // buildGridMaps empties the anchors but keeps each map's scale, so a reference is drawn at the
    // scale set once by the caller.
    GridMap x, y;
    // Alignment heights in device pixels, in order of preference. They are used only while maps
    // are being built and are refilled there first, so a reference need not put them back.
    Fixed heights[5] = {};

    std::vector<Crossing> columnCrossings, downCrossings;

    RasterImage image;
    int32_t right = 0;  // R: the column the row spans run to
    // When set, only the pixels along the edges are drawn and no spans are inverted.
    bool outlineOnly = false;

    PathWalker walker{};
    FixedPoint mappedCurrent{};
    // Characters on the reference walk, the outermost first.
    std::vector<ObjRef> chain;

    RasterRun() {
        columnCrossings.reserve(kCrossingCapacity);
        downCrossings.reserve(kCrossingCapacity);
    }

    FixedPoint mapPoint(Fixed px, Fixed py) const { return {mapThroughGridMap(x, px), mapThroughGridMap(y, py)}; }
};

// The walk callbacks receive only the walker, so the run is found by stepping back from the member
// to its owner. This holds only for a walker that lives inside a RasterRun; a separate copy must
// not be given these callbacks.
RasterRun& runOf(PathWalker* w) { return *reinterpret_cast<RasterRun*>(reinterpret_cast<char*>(w) - offsetof(RasterRun, walker)); }

// ---- Grid maps ----

int32_t anchorOf(const GridMap& map, Fixed source) {
    // Compares sources exactly. The search is linear because anchors stay in the order they were
    // added until finishGridMap sorts them.
    for (int32_t i = 0; i < map.count; ++i)
        if (map.source[i] == source) return i;
    return -1;
}

// The first alignment height within less than a pixel of f, else f.
Fixed snapToHeights(const RasterRun& run, Fixed f) {
    // The first match wins, not the nearest: with heights 10.6 and 10.1 in that order, 10.0
    // becomes 10.6. The order in which buildGridMaps lists the heights therefore matters.
    for (Fixed h : run.heights)
        if (std::llabs(wide(f) - wide(h)) < wide(kFixedOne)) return h;
    return f;
}

// Places edge a on a whole pixel, then edge b at a whole number of pixels from it. With scale
// 1/64, a = 128, b = 208 and width 96, a lands on 2; the length is 1.25, the given width 1.5, and
// as they differ by less than a pixel the width is used and rounds to 2. So b lands on 4, where
// rounding it alone would give 3.
void addStemToGridMap(RasterRun& run, GridMap& map, Fixed a, Fixed b, Fixed width, bool vertical) {
    Fixed f;
    const int32_t at = anchorOf(map, a);
    if (at >= 0) {
        // An edge shared with an earlier stem keeps the place it was given, and this stem is built
        // from there.
        f = roundPixel(map.device[at]);
    } else {
        f = fixedMul(a, map.scale);
        if (vertical) f = snapToHeights(run, f);
        f = roundPixel(f);
        if (!addGridAnchor(map, a, f)) return;
    }
    // If the far edge has an anchor too, the earlier stem's choice stands and this width is
    // ignored.
    if (anchorOf(map, b) >= 0) return;
    const Fixed g = fixedMul(fixedFromRaw(static_cast<int32_t>(std::llabs(wide(b) - wide(a)))), map.scale);
    const Fixed e = fixedMul(width, map.scale);
    Fixed h = std::llabs(wide(g) - wide(e)) < wide(kFixedOne) ? roundPixel(e) : roundPixel(g);
    // A stem thinner than half a pixel would round to 0 and vanish, so it gets at least one pixel.
    h = std::max(h, kFixedOne);
    addGridAnchor(map, b, a < b ? f + h : f - h);
}

// The edges a and b have been through the run's transform, whereas width is measured before it and
// may come from a cluster.
struct Stem {
    Fixed a, b, width;
};

// The stems of the hints of one kind (0, 2: x edges; 1, 3: y edges; 2 and 3 serifs, two stems
// each), widths snapped to the font's cluster of the kind, edges through the transform.
void collectHintStems(const RasterRun& run, ObjRef hintSet, int32_t kind, std::vector<Stem>& stems) {
    ObjRef list = hintList(hintSet, kind, false);
    if (list == kNullObject) return;
    const bool vertical = (kind & 1) != 0;
    // Only an existing cluster is used. An empty one counts as none, and the widths then stay as
    // measured.
    ObjRef cluster = run.font != kNullObject ? existingFontCluster(run.font, kind) : kNullObject;
    if (cluster != kNullObject && arrayCount(cluster) < 1) cluster = kNullObject;
    const Fixed tolerance = cluster != kNullObject ? hintTolerance(fontEm(run.font), kind) : 0;
    const bool serif = kind >= 2;
    HintRecord r;
    for (int32_t i = 0; getHint(list, i, r); ++i) {
        if (r.flags & kSkippedHintFlags) continue;
        // Kinds 2 and 3 give the outer pair e[0], e[3] and then the inner pair e[1], e[2]. Kinds 0
        // and 1 give just e[0], e[1]; their second entry is filled in but the loop stops before
        // it.
        Fixed pairs[2][2] = {{r.e[0], serif ? r.e[3] : r.e[1]}, {r.e[1], r.e[2]}};
        for (int32_t p = 0; p < (serif ? 2 : 1); ++p) {
            if (stems.size() >= size_t(kGridMapCapacity)) return;
            // The distance between two 32-bit coordinates can need 33 bits, so it is taken wide
            // and capped before narrowing.
            Fixed width = fixedFromRaw(static_cast<int32_t>(std::min<int64_t>(std::llabs(wide(pairs[p][1]) - wide(pairs[p][0])), 0x7FFFFFFF)));
            if (cluster != kNullObject) {
                const int32_t nearest = findNearestClusterEntry(cluster, width, tolerance);
                if (nearest >= 0) width = clusterStemWidth(cluster, nearest);
            }
            stems.push_back({transformCoordinate(run.transform, pairs[p][0], vertical),
                             transformCoordinate(run.transform, pairs[p][1], vertical), width});
        }
    }
}

// Rebuilds both maps for run.character from its hints, bounds and transform. The scales must
// already be set. It also empties the crossing lists, so corrections still wanted from them have
// to be applied beforehand.
void buildGridMaps(RasterRun& run) {
    run.x.count = 0;
    run.y.count = 0;
    run.columnCrossings.clear();
    run.downCrossings.clear();
    // With no anchors, mapThroughGridMap falls back to multiplying by the scale.
    if (run.flags & kRasterPlainScaling) return;
    // This has to come before the Hints tag is read, so that the lookup sees the character as it
    // is after the call.
    if (run.flags & kRasterAutoHint) autoHintCharacter(run.character);
    std::vector<Stem> xStems, yStems;
    if (ObjRef hintSet = tagObject(run.character, tag::Hints)) {
        for (int32_t kind = 0; kind < 4; ++kind) collectHintStems(run, hintSet, kind, (kind & 1) ? yStems : xStems);
    }
    const Fixed standard9 = run.font != kNullObject ? standardStemWidth(run.font, 9, kStandardHeightIndex) : 0;
    const Fixed standard8 = run.font != kNullObject ? standardStemWidth(run.font, 8, kStandardHeightIndex) : 0;
    const Fixed heights[5] = {standard9, run.ascent, standard8, 0, -run.descent};
    for (int32_t i = 0; i < 5; ++i) run.heights[i] = fixedMul(transformCoordinate(run.transform, heights[i], true), run.y.scale);

    // A margin on both sides of the bounds gives the x map two outer anchors. They go in first,
    // while the table has room, and the width of 0 means that the real length counts as soon as it
    // scales to a pixel or more.
    const Fixed c = fromUserUnits(100 * kFixedOne);
    addStemToGridMap(run, run.x, run.bounds.xmin - c, run.bounds.xmax + c, 0, false);
    // Kinds 0 and 1 were collected ahead of 2 and 3, so their stems claim a shared edge first and
    // the serif stems adapt to them.
    for (const Stem& s : xStems) addStemToGridMap(run, run.x, s.a, s.b, s.width, false);
    for (const Stem& s : yStems) addStemToGridMap(run, run.y, s.a, s.b, s.width, true);
    finishGridMap(run.x);
    // The y map gets anchors at the ends of the character and at twice the ascent. The doubling is
    // done wide and clamped, as it can pass the 32-bit range.
    for (Fixed v : {run.bounds.ymin, run.bounds.ymax, fixedFromRaw(static_cast<int32_t>(std::clamp<int64_t>(2 * wide(run.ascent), INT32_MIN, INT32_MAX)))}) {
        if (anchorOf(run.y, v) >= 0) continue;
        const Fixed device = roundPixel(snapToHeights(run, fixedMul(v, run.y.scale)));
        // If another anchor already lands on this device height, it takes over the new source
        // instead of a second anchor being added. With ymin = -10 and an anchor at 0 both landing
        // on row 0, the anchor becomes -10 to 0. Two anchors there would squash everything between
        // them flat.
        bool found = false;
        for (int32_t i = 0; i < run.y.count && !found; ++i)
            if (run.y.device[i] == device) {
                run.y.source[i] = v;
                found = true;
            }
        if (!found) addGridAnchor(run.y, v, device);
    }
    // Sorting and slopes come last; an anchor added after this would have neither.
    finishGridMap(run.y);
}

// ---- Scan conversion ----

void setPixel(RasterRun& run, int32_t x, int32_t y) { run.image.setPixel(x, y); }

// Notes where a line passes the centres of pixel columns, for applyCorrections to pair up. Lines
// less than 1/32 pixel wide are left out, which also keeps the divisor below away from zero.
void recordColumnCrossings(RasterRun& run, FixedPoint p1, FixedPoint p2) {
    if (std::llabs(wide(p2.x) - wide(p1.x)) < wide(kMinimumStep)) return;
    if (p1.x > p2.x) std::swap(p1, p2);
    // The first column centre at or after the left end.
    int64_t X = wideFromInt(wideCeilToInt(wide(p1.x) - wide(kFixedHalf))) + wide(kFixedHalf);
    // The right end is excluded, so a point shared by two lines that run on in the same direction
    // counts once. From x = 1.2 to 3.6 the centres are 1.5, 2.5 and 3.5.
    for (; X < wide(p2.x) && run.columnCrossings.size() < size_t(kCrossingCapacity); X += wide(kFixedOne)) {
        // Interpolated back from the right end: from (1, 0) to (3, 4), the centre 1.5 gives 4 - 4
        // * 1.5 / 2 = 1.
        const Fixed Y = p2.y - fixedScale(p2.y - p1.y, static_cast<int32_t>(wide(p2.x) - X), fixedRaw(p2.x - p1.x));
        const Fixed column = fixedFromRaw(static_cast<int32_t>(X));
        run.columnCrossings.push_back({column, Y});
        if (run.outlineOnly) setPixel(run, floorPixel(column), floorPixel(Y));
    }
}

// Fills by parity: in each row whose centre the line passes, all pixels from the crossing to
// column R are inverted. With R = 10, edges at 2 and 6 invert 2..10 and then 6..10, which leaves
// 2..5 set. This relies on closed contours, since an unpaired edge would leave its row filled up
// to R.
void fillRowCrossings(RasterRun& run, FixedPoint p1, FixedPoint p2) {
    if (p1.y == p2.y || std::llabs(wide(p2.y) - wide(p1.y)) < wide(kMinimumStep)) return;
    // The direction has to be noted before the swap, which makes both directions look alike.
    const bool downward = p2.y < p1.y;
    if (downward) std::swap(p1, p2);  // p1 the lower end
    // Rows whose centre k + 0.5 lies in [p1.y, p2.y).
    int32_t k = static_cast<int32_t>(wideCeilToInt(wide(p1.y) - wide(kFixedHalf)));
    for (;; ++k) {
        const int64_t Y = wideFromInt(k) + wide(kFixedHalf);
        // The upper end is excluded, so two rising lines that meet at y = 2.5 invert row 2 once,
        // for the second line. Counting it twice would cancel the span.
        if (Y >= wide(p2.y)) break;
        const Fixed xAt = p2.x - fixedScale(p2.x - p1.x, static_cast<int32_t>(wide(p2.y) - Y), fixedRaw(p2.y - p1.y));
        const int32_t X = wholePixel(xAt);
        if (downward && run.downCrossings.size() < size_t(kCrossingCapacity))
            run.downCrossings.push_back({X * kFixedOne, k * kFixedOne});
        if (run.outlineOnly) {
            setPixel(run, X, k);
        } else if (X != run.right) {
            // The run from X over R - X + 1 pixels: X..R to the right, or leftwards past R.
            const int32_t length = run.right - X + 1;
            if (length > 0) run.image.paintRow(k, X, run.right, 2);
            else if (length < 0) run.image.paintRow(k, X + length + 1, X, 2);
        }
    }
}

void rasterLine(RasterRun& run, FixedPoint from, FixedPoint to) {
    recordColumnCrossings(run, from, to);
    fillRowCrossings(run, from, to);
}

struct Piece {
    FixedPoint p[4];
};

// Both sides of the box must reach a pixel. A curve 40 pixels wide and 0.9 high is therefore drawn
// as a single line, less than a pixel away from its true shape.
bool boxAtLeastOnePixel(const Piece& c) {
    Fixed x0 = c.p[0].x, x1 = c.p[0].x, y0 = c.p[0].y, y1 = c.p[0].y;
    for (const FixedPoint& q : c.p) {
        x0 = std::min(x0, q.x), x1 = std::max(x1, q.x);
        y0 = std::min(y0, q.y), y1 = std::max(y1, q.y);
    }
    return wide(x1) - wide(x0) >= wide(kFixedOne) && wide(y1) - wide(y0) >= wide(kFixedOne);
}

// Added in 64 bits, so two large coordinates of the same sign do not overflow before the halving.
FixedPoint mid(FixedPoint a, FixedPoint b) {
    return {fixedFromRaw(static_cast<int32_t>((wide(a.x) + wide(b.x)) >> 1)),
            fixedFromRaw(static_cast<int32_t>((wide(a.y) + wide(b.y)) >> 1))};
}

// De Casteljau's split at the middle; both halves share the point m. The piece being split must
// not be passed as left too, because c.p[3] is read after left has been written.
void halve(const Piece& c, Piece& left, Piece& right) {
    const FixedPoint ab = mid(c.p[0], c.p[1]), bc = mid(c.p[1], c.p[2]), cd = mid(c.p[2], c.p[3]);
    const FixedPoint abc = mid(ab, bc), bcd = mid(bc, cd), m = mid(abc, bcd);
    left = {{c.p[0], ab, abc, m}};
    right = {{m, bcd, cd, c.p[3]}};
}

void flattenCurve(RasterRun& run, const Piece& c, int32_t depth) {
    ++depth;
    if (boxAtLeastOnePixel(c) && depth <= kFlattenDepth) {
        Piece a, b;
        halve(c, a, b);
        flattenCurve(run, a, depth);
        flattenCurve(run, b, depth);
        return;
    }
    rasterLine(run, c.p[0], c.p[3]);
}

void walkMove(Fixed px, Fixed py, PathWalker* w) { runOf(w).mappedCurrent = runOf(w).mapPoint(px, py); }

// The walker's current point stays in source coordinates and is mapped again for each segment. It
// has to be moved on here, because the next segment starts from it.
void walkLine(Fixed px, Fixed py, PathWalker* w) {
    RasterRun& run = runOf(w);
    const FixedPoint from = run.mapPoint(w->current.x, w->current.y), to = run.mapPoint(px, py);
    rasterLine(run, from, to);
    w->current = {px, py};
}

// Draws the missing last side back to the start, as the parity fill needs closed contours. A
// contour that already ends there needs no line.
void walkClose(PathWalker* w) {
    if (w->current.x == w->start.x && w->current.y == w->start.y) return;
    walkLine(w->start.x, w->start.y, w);
}

void walkCurve(Fixed c1x, Fixed c1y, Fixed c2x, Fixed c2y, Fixed px, Fixed py, PathWalker* w) {
    RasterRun& run = runOf(w);
    // Control points are mapped before any splitting, so the curve is flattened in pixels, the
    // unit in which its box is measured. The current point is read here and must be replaced only
    // afterwards.
    const Piece c{{run.mapPoint(w->current.x, w->current.y), run.mapPoint(c1x, c1y), run.mapPoint(c2x, c2y),
                   run.mapPoint(px, py)}};
    w->current = {px, py};
    if (!boxAtLeastOnePixel(c)) {
        rasterLine(run, c.p[0], c.p[3]);
        return;
    }
    Piece a, b;
    halve(c, a, b);
    flattenCurve(run, a, 1);
    flattenCurve(run, b, 1);
}

// A quadratic segment raised to the cubic of the same shape.
void walkQuadratic(Fixed cx, Fixed cy, Fixed px, Fixed py, PathWalker* w) {
    const FixedPoint p0 = w->current;
    // Each cubic control point lies two thirds of the way from an end to the quadratic's control
    // point. With ends 0 and 60 and control 30, they are 20 and 40.
    auto third = [](Fixed a, Fixed c) { return fixedFromRaw(static_cast<int32_t>(wide(a) + (2 * (wide(c) - wide(a))) / 3)); };
    walkCurve(third(p0.x, cx), third(p0.y, cy), third(px, cx), third(py, cy), px, py, w);
}

// Adds pixels for parts too thin for the row spans. It only sets pixels, so running it again over
// the same crossings does no harm, but inverting a span afterwards could clear them.
void applyCorrections(RasterRun& run) {
    // The two edges of a narrow stem can round to the same column and cancel out. Setting the
    // pixel at the downward edge keeps such a row from going blank.
    for (const Crossing& c : run.downCrossings) setPixel(run, floorPixel(c.x), floorPixel(c.y));
    if (run.outlineOnly) {
        for (const Crossing& c : run.columnCrossings) setPixel(run, floorPixel(c.x), floorPixel(c.y));
        return;
    }
    // A full list may lack crossings, and pairs taken from it could join edges that do not belong
    // together.
    if (run.columnCrossings.size() >= size_t(kCrossingCapacity)) return;
    std::vector<Crossing> sorted = run.columnCrossings;
    std::sort(sorted.begin(), sorted.end(), [](const Crossing& a, const Crossing& b) {
        return a.x != b.x ? a.x < b.x : a.y < b.y;
    });
    // Takes the crossings of a column two by two from below. Edges at 3.6 and 4.4 lie between the
    // row centres 3.5 and 4.5, so no span covers them; the gap of 0.8 is over 1/4 and under 2, and
    // the middle, 4.0, sets row 4. Each height is halved before adding to avoid overflow.
    for (size_t i = 0; i < sorted.size();) {
        if (i + 1 < sorted.size() && sorted[i + 1].x == sorted[i].x) {
            const int64_t dy = std::llabs(wide(sorted[i + 1].y) - wide(sorted[i].y));
            if (dy > wide(kFixedOne) / 4 && dy < 2 * wide(kFixedOne))
                setPixel(run, floorPixel(sorted[i].x), floorPixel(sorted[i].y / 2 + sorted[i + 1].y / 2));
            i += 2;
        } else {
            // A lone crossing is passed over by itself, so the next column starts on its own first
            // crossing.
            i += 1;
        }
    }
}

void rasterizeReference(RasterRun& run, ObjRef member);

// The members of a composite in order: contours walked, nested composites member by member (with
// their corrections), references skipped; then the corrections; then the references drawn.
void walkComposite(RasterRun& run, ObjRef composite, int32_t depth) {
    ObjRef members = compositeMembers(composite);
    if (members == kNullObject || depth > kCompositeDepthLimit) return;
    const int32_t n = arrayCount(members);
    for (int32_t i = 0; i < n; ++i) {
        const ObjRef m{send(sel::Array::ElementAt, members, i)};
        if (m == kNullObject || isKindOf(m, cls::CharCompPath)) continue;
        if (isKindOf(m, cls::GenericCompPath)) {
            walkComposite(run, m, depth + 1);
            continue;
        }
        iterateSegments(m, run.walker);
    }
    // This level's corrections must be made before its references are drawn, because each
    // reference rebuilds the maps and thereby empties the crossing lists.
    applyCorrections(run);
    for (int32_t i = 0; i < n; ++i) {
        const ObjRef m{send(sel::Array::ElementAt, members, i)};
        if (m != kNullObject && isKindOf(m, cls::CharCompPath)) rasterizeReference(run, m);
    }
}

// A reference drawn fitted to its own character's hints: the maps are rebuilt for the referenced
// character through the reference's transform, and the outer state comes back afterwards. A
// reference past the depth limit or to a character already on the walk draws nothing.
void rasterizeReference(RasterRun& run, ObjRef member) {
    const ObjRef referenced = send(sel::CharCompPath::ReferencedCharacter, member);
    if (referenced == kNullObject || run.chain.size() >= size_t(kCompositeDepthLimit)) return;
    if (std::find(run.chain.begin(), run.chain.end(), referenced) != run.chain.end()) return;
    ObjRef outline = characterOutline(referenced);
    if (outline == kNullObject) return;
    TransformRecord matrix = identityMatrix, inverse = identityMatrix;
    send(sel::CharCompPath::GetTransforms, member, &matrix, &inverse);

    // The outer state, put back at the end.
    const ObjRef character = run.character;
    // The font, ascent and descent are not saved because they do not change: a referenced
    // character takes its stem widths and alignment heights from the outer font.
    const FixedRect bounds = run.bounds;
    const TransformRecord transform = run.transform, walkTransform = run.walker.transform, walkInverse = run.walker.inverse;
    const GridMap x = run.x, y = run.y;

    // The reference's matrix first, then the outer transform.
    TransformRecord combined{};
    copyTransformRecord(run.transform, combined);
    // Two products are kept: this one places hints and bounds, while the walker's own transform is
    // for the points of the path.
    concatMatrix(matrix, combined);
    TransformRecord walkMatrix{};
    copyTransformRecord(run.walker.transform, walkMatrix);
    concatMatrix(matrix, walkMatrix);
    TransformRecord walkInv{};
    if (!invertMatrix(walkMatrix, walkInv)) walkInv = identityMatrix;

    run.character = referenced;
    run.transform = combined;
    run.walker.transform = walkMatrix;
    run.walker.inverse = walkInv;
    FixedRect own{};
    characterBounds(referenced, &own);
    // buildGridMaps expects the bounds already transformed, in the same space as the hint edges it
    // receives.
    transformRectBounds(&combined, own, run.bounds);
    run.chain.push_back(referenced);
    buildGridMaps(run);
    // The length of the chain is the starting depth, so nested references and nested composites
    // count towards the same limit.
    walkComposite(run, outline, static_cast<int32_t>(run.chain.size()));
    run.chain.pop_back();

    // There is no return between the first change and this restore. A new early exit in between
    // would leave the outer character with the wrong maps.
    run.character = character;
    run.bounds = bounds;
    run.transform = transform;
    run.walker.transform = walkTransform;
    run.walker.inverse = walkInverse;
    run.x = x;
    run.y = y;
}

// The strike (the bitmap character's font) and its values.
struct Strike {
    // These stay 0 when the bitmap character has no font. The scale then comes out as 0 and a
    // blank image is stored.
    Fixed em = 0, ascent = 0, descent = 0;
};

// The run's view of the outline character: its font's values and its bounds.
void startRun(RasterRun& run, ObjRef outlineCharacter, int32_t flags) {
    run.flags = flags;
    run.character = outlineCharacter;
    run.font = characterFont(outlineCharacter);
    if (run.font != kNullObject) {
        run.ascent = tagFixed(run.font, tag::Ascent);
        run.descent = tagFixed(run.font, tag::Descent);
    }
    // The run's transform is still the identity at this point, so the bounds can be used as they
    // are.
    characterBounds(outlineCharacter, &run.bounds);
}

}  // namespace

void buildCharacterGridMaps(ObjRef outlineCharacter, Fixed pixelsPerEm, int32_t flags, GridMap& x, GridMap& y) {
    RasterRun run;
    startRun(run, outlineCharacter, flags);
    const Fixed em = run.font != kNullObject ? tagFixed(run.font, tag::UnitsPerEm) : 0;
    run.x.scale = run.y.scale = em > 0 ? fixedDiv(pixelsPerEm, em) : 0;
    buildGridMaps(run);
    x = run.x;
    y = run.y;
}

Fixed mapThroughGridMap(const GridMap& map, Fixed value) {
    // Fewer than two anchors make no segment, so the plain scale applies.
    if (map.count < 2) return fixedMul(value, map.scale);
    // Segment i runs from anchor i - 1 to anchor i, and the first and last also serve values
    // beyond the ends. With 0, 64, 128 mapped to 0, 2, 6, the value 96 falls in segment 2: slope
    // 1/16, intercept -2, result 4.
    int32_t i = 1;
    while (i < map.count - 1 && map.source[i] < value) ++i;
    return fixedMul(value, map.slope[i]) + map.intercept[i];
}

// Appends without sorting or looking for duplicates, which callers check with anchorOf. A full map
// is left unchanged and gives false.
bool addGridAnchor(GridMap& map, Fixed source, Fixed device) {
    if (map.count >= kGridMapCapacity) return false;
    map.source[map.count] = source;
    map.device[map.count] = device;
    ++map.count;
    return true;
}

void finishGridMap(GridMap& map) {
    // Shell's method on the sources, devices travelling with them.
    for (int32_t gap = map.count / 2; gap > 0; gap /= 2)
        for (int32_t i = gap; i < map.count; ++i)
            for (int32_t j = i - gap; j >= 0 && map.source[j] > map.source[j + gap]; j -= gap) {
                std::swap(map.source[j], map.source[j + gap]);
                std::swap(map.device[j], map.device[j + gap]);
            }
    // Of two neighbours less than a quarter unit apart, the upper stays.
    for (bool removed = true; removed;) {
        removed = false;
        // Removing one anchor brings a new neighbour next to the gap, so passes repeat until one
        // removes nothing. Sources 10, 10.125 and 10.25 shrink to 10.25 in two passes.
        for (int32_t i = 0; i + 1 < map.count; ++i)
            if (wide(map.source[i + 1]) - wide(map.source[i]) < wide(kQuarterUnit)) {
                for (int32_t j = i; j + 1 < map.count; ++j) {
                    map.source[j] = map.source[j + 1];
                    map.device[j] = map.device[j + 1];
                }
                --map.count;
                removed = true;
            }
    }
    map.slope[0] = map.intercept[0] = 0;
    for (int32_t k = 1; k < map.count; ++k) {
        // The sources are at least a quarter unit apart by now, so the divisor is not zero.
        map.slope[k] = fixedDiv(map.device[k] - map.device[k - 1], map.source[k] - map.source[k - 1]);
        map.intercept[k] = map.device[k - 1] - fixedMul(map.source[k - 1], map.slope[k]);
    }
}

void rasterizeCharacter(ObjRef bitmapCharacter, ObjRef outlineCharacter, int32_t flags) {
    RasterRun run;
    startRun(run, outlineCharacter, flags);
    const ObjRef strikeFont = characterFont(bitmapCharacter);
    Strike strike;
    if (strikeFont != kNullObject) {
        strike.em = tagFixed(strikeFont, tag::UnitsPerEm);
        strike.ascent = tagFixed(strikeFont, tag::Ascent);
        strike.descent = tagFixed(strikeFont, tag::Descent);
    }
    const Fixed outlineEm = run.font != kNullObject ? tagFixed(run.font, tag::UnitsPerEm) : 0;
    // Pixels per unit, rounded to the nearest 16.16 value.
    Fixed scale = outlineEm > 0 ? fixedFromRaw(static_cast<int32_t>(std::clamp<int64_t>(
                                      (wide(strike.em) * 65536 + wide(outlineEm / 2)) / wide(outlineEm), 0, INT32_MAX)))
                                : 0;
    bool shrunk = false;

    // The pixel bounds, the character fitted into the strike's height when asked.
    FixedRect pixelBounds{};
    // Applies only when the character sticks out of its font's ascent or descent. With a strike
    // ascent of 8, an outline ascent of 800 and ymax = 1000, the scale drops from 0.01 to 0.008.
    if ((flags & kRasterFitTall) && (run.bounds.ymax > run.ascent || run.bounds.ymin < -run.descent)) {
        const Fixed ascent = std::max(run.ascent, run.bounds.ymax), descent = std::max(run.descent, -run.bounds.ymin);
        const Fixed unshrunk = scale;
        if (ascent > 0) scale = std::min(scale, fixedDiv(strike.ascent, ascent));
        if (descent > 0) scale = std::min(scale, fixedDiv(strike.descent, descent));
        shrunk = scale != unshrunk;
        pixelBounds = {fixedMul(run.bounds.xmin, scale), -strike.descent, fixedMul(run.bounds.xmax, scale), strike.ascent};
    } else if (outlineEm > 0) {
        // These bounds only decide whether there is anything to draw; the size of the image comes
        // from the grid maps.
        const int32_t em = fixedRaw(strike.em), from = fixedRaw(outlineEm);
        pixelBounds = {fixedScale(run.bounds.xmin, em, from), fixedScale(run.bounds.ymin, em, from),
                       fixedScale(run.bounds.xmax, em, from), fixedScale(run.bounds.ymax, em, from)};
    }

    ObjRef outline = characterOutline(outlineCharacter);
    // An outline that reaches itself through references is refused before anything changes
    // (reversing it would walk the loop).
    if (outline != kNullObject && outlineHasReferenceLoop(outline)) {
        raiseError(kErrReferenceLoop, 0);
        return;
    }
    bool reversed = false;
    // Together with reversed, this tells the failure handler what is left to undo, so both must be
    // kept up to date at each step.
    ObjRef image = kNullObject;
    withFailureFrame(
        [&] {
            // The advance in exact proportion unless the character was shrunk to fit.
            const Fixed width = tagFixed(outlineCharacter, tag::Width);
            // Multiplying before dividing avoids the rounding already in scale. Width 625 at 12
            // pixels for 1000 units is exactly 7.5 and rounds to 8; through the rounded scale
            // 786/65536 it would be 7.496 and round to 7.
            const int64_t advance = shrunk || outlineEm <= 0 ? wide(fixedMul(width, scale))
                                                             : wide(width) * fixedRaw(strike.em) / fixedRaw(outlineEm);
            putFixed(bitmapCharacter, tag::Width, 0, roundWidePixel(advance));
            if (hasArea(run.bounds) && hasArea(pixelBounds) && scale > 0) {
                run.x.scale = run.y.scale = scale;
                // The character itself opens the chain, so a reference back to it draws nothing.
                run.chain.push_back(outlineCharacter);
                buildGridMaps(run);
                const int32_t x0 = wholePixel(mapThroughGridMap(run.x, run.bounds.xmin));
                const int32_t y0 = wholePixel(mapThroughGridMap(run.y, run.bounds.ymin));
                const int32_t y1 = wholePixel(mapThroughGridMap(run.y, run.bounds.ymax));
                // One extra column to the right becomes R, where the row spans end. It is cleared
                // after the walk.
                const int32_t x1 = wholePixel(mapThroughGridMap(run.x, run.bounds.xmax)) + 1;
                run.right = x1;
                if (x1 > x0 && y1 > y0) {
                    run.image.reset(x0, y0, x1, y1);
                    bool draw = true;
                    const ObjRef style = tagObject(outlineCharacter, tag::Style);
                    const int32_t display = style != kNullObject ? tagLong(style, kDisplayFlagsTag) : 0;
                    // When the low two bits equal 2, bit 0x40 decides between drawing the edges
                    // alone and drawing nothing. Any other value gives a filled character.
                    if ((display & 3) == 2) {
                        run.outlineOnly = (display & 0x40) != 0;
                        draw = run.outlineOnly;
                    }
                    if (draw && outline != kNullObject) {
                        run.walker.move = &walkMove;
                        run.walker.line = &walkLine;
                        run.walker.close = &walkClose;
                        run.walker.curve = &walkCurve;
                        run.walker.quadratic = &walkQuadratic;
                        run.walker.transform = identityMatrix;
                        run.walker.inverse = identityMatrix;
                        // The outline is reversed in place, which settles which edges count as
                        // downward in fillRowCrossings, and is turned back after the walk. The
                        // flag is set after the first call and cleared before the second, so the
                        // failure handler does not turn the outline round once too often.
                        send(sel::GenericPath::ReversePath, outline);
                        reversed = true;
                        walkComposite(run, outline, 0);
                        reversed = false;
                        send(sel::GenericPath::ReversePath, outline);
                    }
                    // The spans left stray pixels in R. In outline-only mode no spans ran there,
                    // and a pixel in that column belongs to an edge.
                    if (!run.outlineOnly) run.image.clearColumn(run.right);
                }
            }
            run.image.trim();
            image = run.image.toBitmap();
            // The old pixels and state flags stay as they are; only the width has been written by
            // now.
            if (image == kNullObject) return;
            send(sel::Bitmap::TrimToContents, image);
            // The character becomes the image's only owner.
            const ObjRef stored = image;
            // Cleared before the hand-over, so that a failure in the calls below does not make the
            // handler dispose of an image the character may already hold.
            image = kNullObject;
            putNewObject(bitmapCharacter, tag::Pixels, 0, stored);
            // The mark goes last, once the pixels are stored; a failure earlier leaves it set.
            putLong(bitmapCharacter, tag::StateFlags, kTagOperationAnd, ~kMarkedForRasterising);
        },
        [&](const Failure& failure) {
            // Puts the outline back and frees an image not yet handed over, then passes the same
            // failure on to the caller.
            if (reversed) send(sel::GenericPath::ReversePath, outline);
            if (image != kNullObject) dispose(image);
            raiseError(failure.code, failure.value);
        });
}
