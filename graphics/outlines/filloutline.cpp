#include "graphics/outlines/filloutline.h"

#include <algorithm>
#include <cstdlib>

#include "fontmodel/characters/character.h"
#include "fontmodel/characters/outlinewalk.h"
#include "geometry/math/flatten.h"
#include "geometry/paths/comppath.h"
#include "geometry/paths/pathwalk.h"
#include "runtime/containers/array.h"
#include "fontmodel/selectors.h"
#include "graphics/canvas/canvas.h"
#include "postscript/device/canvasclasses.h"
#include "postscript/device/graphicsstate.h"
#include "runtime/core/fixed.h"

namespace {

// The collector the walk's callbacks append to (the walker is its first part).
struct ContourWalker : PathWalker {
    const TransformRecord* ctm = nullptr;
    OutlineContours* out = nullptr;
    bool open = false;  // a contour has been started
};

ContourWalker& collectorOf(PathWalker* walker) { return *static_cast<ContourWalker*>(walker); }

// Whole pixels toward minus infinity.
TbxDevicePoint pixelOf(FixedPoint p) { return TbxDevicePoint{fixedFloorToInt(p.x), fixedFloorToInt(p.y)}; }

FixedPoint toDevice(const ContourWalker& w, Fixed x, Fixed y) {
    FixedPoint out;
    transformPoint(*w.ctm, x, y, out);
    return out;
}

// Ends the open contour: a lone point goes, three or more points are closed back to their start.
void finishContour(ContourWalker& w) {
    if (!w.open) return;
    w.open = false;
    OutlineContours& c = *w.out;
    int32_t& count = c.counts.back();
    if (count <= 1) {
        c.points.resize(c.points.size() - static_cast<size_t>(count));
        c.counts.pop_back();
        return;
    }
    const TbxDevicePoint first = c.points[c.points.size() - static_cast<size_t>(count)];
    const TbxDevicePoint last = c.points.back();
    if (count >= 3 && (first.x != last.x || first.y != last.y)) {
        c.points.push_back(first);
        ++count;
    }
}

void appendPoint(ContourWalker& w, TbxDevicePoint p) {
    if (!w.open) {
        w.out->counts.push_back(0);
        w.open = true;
    }
    w.out->points.push_back(p);
    ++w.out->counts.back();
}

void onMove(Fixed x, Fixed y, PathWalker* walker) {
    ContourWalker& w = collectorOf(walker);
    const TbxDevicePoint p = pixelOf(toDevice(w, x, y));
    finishContour(w);
    appendPoint(w, p);
}

void onLine(Fixed x, Fixed y, PathWalker* walker) {
    ContourWalker& w = collectorOf(walker);
    appendPoint(w, pixelOf(toDevice(w, x, y)));
}

// The curve is flattened in device space, magnified so that the flattening works at a quarter
// pixel or finer while every magnified coordinate still fits 16.16.
void onCurve(Fixed c1x, Fixed c1y, Fixed c2x, Fixed c2y, Fixed x, Fixed y, PathWalker* walker) {
    ContourWalker& w = collectorOf(walker);
    FixedPoint q[4] = {toDevice(w, w.current.x, w.current.y), toDevice(w, c1x, c1y), toDevice(w, c2x, c2y),
                       toDevice(w, x, y)};
    int64_t largest = 0;
    for (const FixedPoint& p : q)
        largest = std::max({largest, std::abs(int64_t{fixedRaw(p.x)}), std::abs(int64_t{fixedRaw(p.y)})});
    const double m = static_cast<double>(largest) / 65536.0;
    const bool quarter = m == 0 || 32700.0 / m >= 4.0;
    const Fixed d = quarter ? 4 * kFixedOne : fixedFromRaw(static_cast<int32_t>(32700.0 / m * 65536.0));
    auto magnify = [&](Fixed v) { return quarter ? fixedShiftLeft(v, 2) : fixedMul(v, d); };
    auto reduce = [&](Fixed v) { return quarter ? fixedShiftRight(v, 2) : fixedDiv(v, d); };
    for (FixedPoint& p : q) p = FixedPoint{magnify(p.x), magnify(p.y)};
    FixedPoint pieces[kFlattenMaxPoints];
    const int32_t n = flattenCubic(pieces, q[0].x, q[0].y, q[1].x, q[1].y, q[2].x, q[2].y, q[3].x, q[3].y);
    for (int32_t i = 0; i < n; ++i) appendPoint(w, pixelOf(FixedPoint{reduce(pieces[i].x), reduce(pieces[i].y)}));
}

// Walks the outline into the collector: composites member by member, references through their
// placement. An outline read from a file can reach itself: a member nested past the descent limit
// is left out rather than raised, so drawing such an outline never fails.
void walkOutline(ObjRef path, const TransformRecord& matrix, ContourWalker& w) {
    auto contours = [&w](ObjRef part, const TransformRecord& m) {
        PathWalker fresh;
        initPathWalker(part, fresh, &m);
        w.transform = fresh.transform;
        w.inverse = fresh.inverse;
        iterateSegments(part, w);
    };
    walkOutlineParts(path, matrix, OutlineWalkComposites::Descend, contours);
}

}  // namespace

OutlineContours collectOutlineContours(ObjRef outline, const TransformRecord& ctm) {
    OutlineContours contours;
    if (outline == kNullObject) return contours;
    ContourWalker walker;
    initPathWalker(outline, walker, nullptr);
    walker.ctm = &ctm;
    walker.out = &contours;
    walker.move = &onMove;
    walker.line = &onLine;
    walker.curve = &onCurve;
    walker.close = nullptr;  // contours are closed when they end
    walkOutline(outline, identityMatrix, walker);
    finishContour(walker);
    return contours;
}

int32_t outlineGrayLevel(Fixed gray) {
    const int64_t g = fixedRaw(std::clamp<Fixed>(gray, 0, kFixedOne));
    return static_cast<int32_t>(wideRoundHalfUpToInt(g * 255));
}

void fillOutlineThroughLayer(ObjRef character, Fixed gray, bool winding) {
    TransformRecord ctm;
    gsCurrentMatrix(ctm);
    const OutlineContours contours = collectOutlineContours(characterOutline(character), ctm);
    const uint16_t level = static_cast<uint16_t>(outlineGrayLevel(gray) * 257);
    gsFocusCanvas();
    if (canvasRecordingOn()) {
        CanvasRecord r{CanvasOp::Fill, graphicsDeviceRecord().focusedCanvas};
        size_t at = 0;
        for (const int32_t count : contours.counts) {
            for (int32_t i = 0; i < count; ++i, ++at) {
                const TbxDevicePoint p = contours.points[at];
                r.path.push_back(PathEntry{i == 0 ? kPathMove : kPathLine, {{fixedFromInt(p.x), fixedFromInt(p.y)}, {}, {}}});
            }
            r.path.push_back(PathEntry{kPathClose, {}});
        }
        r.rule = winding ? 0 : 1;
        r.colour[0] = r.colour[1] = r.colour[2] = level;
        recordCanvasOp(std::move(r));
    }
    if (contours.counts.empty() || !focusedCanvasDraws()) return;
    TbxPolyPolygonPaint(contours.points.data(), contours.counts.data(), static_cast<int32_t>(contours.counts.size()),
                        winding, TbxRGBColor{level, level, level});
}
