#include "graphics/paths/stroke.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "geometry/math/flatten.h"
#include "graphics/paths/devicepath.h"
#include "platform/drawing/tbxdirect.h"
#include "platform/drawing/tbxdraw.h"
#include "platform/base/tbxmemory.h"
#include "postscript/device/graphicsstate.h"
#include "postscript/selectors.h"
#include "runtime/core/fixed.h"
#include "runtime/core/object.h"
#include "runtime/core/failure.h"

namespace {

constexpr int32_t kPolygonHead = 10;
// The most points one polygon record's size word can count.
constexpr int32_t kPolygonMaxPoints = (0xFFFF - kPolygonHead) / 4;

void putBE16(uint8_t* at, int32_t v) {
    at[0] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> 8);
    at[1] = static_cast<uint8_t>(v);
}

int32_t roundPixel(Fixed v) { return fixedRoundToInt(v); }

int16_t clampShort(int64_t v) { return static_cast<int16_t>(std::clamp<int64_t>(v, -32768, 32767)); }

// Writes points into a polygon block (grown as needed; -108 when it cannot grow).
void writePolygon(TbxHandle polygon, const TbxDevicePoint* points, size_t count) {
    const int32_t size = kPolygonHead + 4 * static_cast<int32_t>(count);
    if (TbxBlockGetSize(polygon) < size) {
        TbxBlockResize(polygon, size + 1000);
        if (TbxMemoryResult() != 0 || TbxBlockGetSize(polygon) < size) {
            raiseError(kErrOutOfMemory);
            return;
        }
    }
    uint8_t* p = TbxBlockPointer(polygon);
    int32_t top = 32767, left = 32767, bottom = -32768, right = -32768;
    for (size_t i = 0; i < count; ++i) {
        const TbxDevicePoint& q = points[i];
        top = std::min(top, q.y);
        bottom = std::max(bottom, q.y);
        left = std::min(left, q.x);
        right = std::max(right, q.x);
        putBE16(p + kPolygonHead + 4 * i, q.y);
        putBE16(p + kPolygonHead + 4 * i + 2, q.x);
    }
    putBE16(p, std::min(size, 0xFFFF));
    putBE16(p + 2, top);
    putBE16(p + 4, left);
    putBE16(p + 6, bottom);
    putBE16(p + 8, right);
}

// Frames one sub-path's points with the port's pen: in pieces that share their ends when it has
// more points than a polygon record counts.
void framePoints(const std::vector<TbxDevicePoint>& points, TbxPiecePainter& painter) {
    if (points.empty()) return;
    const TbxHandle polygon = sharedStrokePolygon();
    if (polygon == 0) return;
    size_t from = 0;
    do {
        const size_t count = std::min(points.size() - from, static_cast<size_t>(kPolygonMaxPoints));
        if (painter.direct()) {
            painter.framePolygon(points.data() + from, static_cast<int32_t>(count));
        } else {
            writePolygon(polygon, points.data() + from, count);
            TbxPolygonFrame(polygon);
        }
        if (from + count >= points.size()) break;
        from += count - 1;
    } while (true);
}

struct Pen {
    int32_t width = 1, height = 1;
};

// Stroke settings above a quarter map the line width through the CTM; below it the pen is a pixel.
constexpr Fixed kStrokeSettingMapsWidth = fixedFromRaw(0x4000);

Pen penOf(Fixed width, Fixed strokeValue) {
    Pen pen;
    if (strokeValue <= kStrokeSettingMapsWidth) return pen;
    const GraphicsState& s = gsCurrentState();
    FixedPoint a, b;
    transformDistance(s.ctm, width, 0, a);
    transformDistance(s.ctm, 0, width, b);
    const Fixed w = std::max(fixedHypot(a.x, a.y), kFixedOne), h = std::max(fixedHypot(b.x, b.y), kFixedOne);
    pen.width = std::max(roundPixel(w), 1);
    pen.height = std::max(roundPixel(h), 1);
    return pen;
}

// The thin stroke: every sub-path framed as a polygon with a pen of the stroke's size, centred on
// the line.
void thinStroke(const std::vector<PathEntry>& entries, const Pen& pen, TbxPiecePainter& painter) {
    const TbxPortRecord* port = TbxPortRecordOf(TbxPortGetCurrent());
    if (port && (port->pen.size.h != pen.width || port->pen.size.v != pen.height))
        TbxSetPenSize(clampShort(pen.width), clampShort(pen.height));
    const int32_t dx = -(pen.width / 2), dy = -(pen.height / 2);
    std::vector<TbxDevicePoint> points;
    FixedPoint current{0, 0}, start{0, 0};
    auto add = [&](FixedPoint p) {
        const TbxDevicePoint q{clampShort(int64_t{roundPixel(p.x)} + dx), clampShort(int64_t{roundPixel(p.y)} + dy)};
        if (points.empty() || points.back().x != q.x || points.back().y != q.y) points.push_back(q);
        current = p;
    };
    for (const PathEntry& e : entries) {
        switch (e.op) {
        case kPathMove:
            framePoints(points, painter);
            points.clear();
            start = e.p[0];
            add(e.p[0]);
            break;
        case kPathLine: add(e.p[0]); break;
        case kPathCurve: {
            FixedPoint pts[kFlattenMaxPoints];
            const int32_t n = flattenCubic(pts, current.x, current.y, e.p[0].x, e.p[0].y, e.p[1].x, e.p[1].y, e.p[2].x,
                                           e.p[2].y);
            for (int32_t i = 0; i < n; ++i) add(pts[i]);
            break;
        }
        default:
            add(start);
            break;
        }
    }
    framePoints(points, painter);
}

// ---- Wide strokes ----

struct Vec {
    double x, y;
};
Vec operator+(Vec a, Vec b) { return {a.x + b.x, a.y + b.y}; }
Vec operator-(Vec a, Vec b) { return {a.x - b.x, a.y - b.y}; }
Vec operator*(Vec a, double k) { return {a.x * k, a.y * k}; }
double dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y; }
double cross(Vec a, Vec b) { return a.x * b.y - a.y * b.x; }
double length(Vec a) { return std::sqrt(dot(a, a)); }
double wholeAway(double v) { return v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5); }
Vec whole(Vec a) { return {wholeAway(a.x), wholeAway(a.y)}; }

TbxHandle gQuadPolygon = 0;  // process-wide scratch: the four-point polygon quadrilaterals are painted through

struct StrokeStyle {
    Pen pen;
    int16_t cap = 0, join = 0;
    double miterLimit2 = 1;  // squared reach, pixels
};

// Paints the quadrilateral (or triangle, with a repeated point) through the shared polygon.
void paintQuad(Vec a, Vec b, Vec c, Vec d, TbxPiecePainter& painter) {
    if (gQuadPolygon == 0) return;
    auto pt = [](Vec v) {
        return TbxDevicePoint{static_cast<int32_t>(std::clamp(wholeAway(v.x), -32768.0, 32767.0)),
                              static_cast<int32_t>(std::clamp(wholeAway(v.y), -32768.0, 32767.0))};
    };
    const TbxDevicePoint points[5]{pt(a), pt(b), pt(c), pt(d), pt(a)};
    if (painter.direct()) {
        painter.paintPolygon(points, 5);
        return;
    }
    writePolygon(gQuadPolygon, points, 5);
    TbxPolygonPaint(gQuadPolygon);
}

// An oval of the pen's size centred on v.
void paintPenOval(Vec v, const Pen& pen, TbxPiecePainter& painter) {
    const int64_t left = static_cast<int64_t>(wholeAway(v.x)) - pen.width / 2;
    const int64_t top = static_cast<int64_t>(wholeAway(v.y)) - pen.height / 2;
    const TbxRect16 r{clampShort(top), clampShort(left), clampShort(top + pen.height), clampShort(left + pen.width)};
    if (painter.direct()) painter.paintOval(r);
    else TbxOvalPaint(r);
}

class WideStroker {
public:
    WideStroker(const StrokeStyle& style, TbxPiecePainter& painter) : fStyle(style), fPainter(painter) {
        const GraphicsState& s = gsCurrentState();
        fCtm = s.ctm;
        fLineWidth = fixedToDouble(s.lineWidth);
        fElliptical = style.pen.width != style.pen.height;
        if (fElliptical && !invertMatrix(fCtm, fInverse)) fElliptical = false;
    }

    // Strokes one open or closed polyline of device points (pixels).
    void polyline(std::vector<Vec> points, bool closed) {
        // Repeated points make no piece.
        std::vector<Vec> kept;
        for (const Vec& p : points)
            if (kept.empty() || p.x != kept.back().x || p.y != kept.back().y) kept.push_back(p);
        if (closed && kept.size() > 1 && kept.front().x == kept.back().x && kept.front().y == kept.back().y)
            kept.pop_back();
        if (kept.size() < 2) {
            if (!kept.empty() && fStyle.cap == 1) paintPenOval(kept[0], fStyle.pen, fPainter);
            return;
        }
        const size_t n = kept.size();
        const size_t pieces = closed ? n : n - 1;
        // The cross vector at each vertex: of the piece's own direction at the ends, of the
        // average of the two pieces' directions inside a run of short pieces (a flattened curve).
        for (size_t i = 0; i < pieces; ++i) {
            const Vec a = kept[i], b = kept[(i + 1) % n];
            const Vec c = crossVector(b - a);
            paintQuad(a - half(c), a - half(c) + c, b - half(c) + c, b - half(c), fPainter);
        }
        // Joins at interior vertices (every vertex of a closed polyline).
        const size_t first = closed ? 0 : 1, last = closed ? n : n - 1;
        for (size_t i = first; i < last; ++i) {
            const Vec v = kept[i];
            const Vec d1 = v - kept[(i + n - 1) % n], d2 = kept[(i + 1) % n] - v;
            join(v, d1, d2);
        }
        if (!closed) {
            cap(kept[0], kept[1] - kept[0], true);
            cap(kept[n - 1], kept[n - 1] - kept[n - 2], false);
        }
    }

private:
    Vec half(Vec c) const {
        return {static_cast<double>(static_cast<int64_t>(c.x) >> 1), static_cast<double>(static_cast<int64_t>(c.y) >> 1)};
    }

    // The whole pen across the direction d, rounded; its half is taken by arithmetic shift so
    // that odd widths lean to one side.
    Vec crossVector(Vec d) const {
        const double len = length(d);
        if (len == 0) return {1, 0};
        if (!fElliptical) {
            const Vec c = whole(Vec{-d.y / len, d.x / len} * fStyle.pen.width);
            return c.x == 0 && c.y == 0 ? Vec{1, 0} : c;
        }
        // An elliptical pen: the perpendicular of the line width taken in user space.
        FixedPoint u;
        transformDistance(fInverse, doubleToFixed(std::clamp(d.x, -30000.0, 30000.0)),
                          doubleToFixed(std::clamp(d.y, -30000.0, 30000.0)), u);
        const Vec ud{fixedToDouble(u.x), fixedToDouble(u.y)};
        const double ul = length(ud);
        if (ul == 0) return {1, 0};
        const Vec perp = Vec{-ud.y / ul, ud.x / ul} * fLineWidth;
        FixedPoint back;
        transformDistance(fCtm, doubleToFixed(perp.x), doubleToFixed(perp.y), back);
        Vec c = whole(Vec{fixedToDouble(back.x), fixedToDouble(back.y)});
        // Keep the cross vector on the same side as the round pen's.
        if (cross(d, c) < 0) c = c * -1;
        return c.x == 0 && c.y == 0 ? Vec{1, 0} : c;
    }

    void join(Vec v, Vec d1, Vec d2) {
        const bool large = fStyle.pen.width >= 4 || fStyle.pen.height >= 4;
        if (fStyle.join == 1 && large) {
            paintPenOval(v, fStyle.pen, fPainter);
            return;
        }
        const double turn = cross(d1, d2);
        if (turn == 0 && dot(d1, d2) >= 0) return;  // same direction
        const Vec c1 = crossVector(d1), c2 = crossVector(d2);
        // The outer side lies away from the turn.
        const bool outerPlus = dot(d2, c1) < 0;
        const Vec a = v - half(c1) + (outerPlus ? c1 : Vec{0, 0});
        const Vec b = v - half(c2) + (outerPlus ? c2 : Vec{0, 0});
        if (fStyle.join == 0 && length(a - b) >= 2 && turn != 0) {
            // The outer edges' meeting point, painted when it lies within the miter reach.
            const double t = cross(b - a, d2) / cross(d1, d2);
            const Vec m = whole(a + d1 * t);
            const Vec r = m - v;
            if (dot(r, r) <= fStyle.miterLimit2) {
                paintQuad(v, a, m, b, fPainter);
                return;
            }
        }
        paintQuad(v, a, b, v, fPainter);
    }

    void cap(Vec p, Vec d, bool start) {
        if (fStyle.cap == 1) {
            if (fStyle.pen.width >= 4 || fStyle.pen.height >= 4) paintPenOval(p, fStyle.pen, fPainter);
            return;
        }
        if (fStyle.cap != 2) return;
        const double len = length(d);
        if (len == 0) return;
        const Vec c = crossVector(d);
        const Vec e = d * ((start ? -1.0 : 1.0) * (length(c) / 2) / len);
        const Vec s0 = p - half(c), s1 = p - half(c) + c;
        paintQuad(s0, s1, s1 + e, s0 + e, fPainter);
    }

    StrokeStyle fStyle;
    TbxPiecePainter& fPainter;
    TransformRecord fCtm{};
    TransformRecord fInverse{};
    double fLineWidth = 1;
    bool fElliptical = false;
};

// The entries as polylines of device pixels: curves flattened, each with whether it was closed.
struct Polyline {
    std::vector<Vec> points;
    bool closed = false;
};

std::vector<Polyline> polylinesOf(const std::vector<PathEntry>& entries) {
    std::vector<Polyline> out;
    FixedPoint current{0, 0}, start{0, 0};
    auto pt = [](FixedPoint p) { return Vec{fixedToDouble(p.x), fixedToDouble(p.y)}; };
    for (const PathEntry& e : entries) {
        switch (e.op) {
        case kPathMove:
            out.push_back({{pt(e.p[0])}, false});
            current = start = e.p[0];
            break;
        case kPathLine:
            if (out.empty()) out.push_back({{pt(current)}, false});
            out.back().points.push_back(pt(e.p[0]));
            current = e.p[0];
            break;
        case kPathCurve: {
            if (out.empty()) out.push_back({{pt(current)}, false});
            FixedPoint pts[kFlattenMaxPoints];
            const int32_t n = flattenCubic(pts, current.x, current.y, e.p[0].x, e.p[0].y, e.p[1].x, e.p[1].y, e.p[2].x,
                                           e.p[2].y);
            for (int32_t i = 0; i < n; ++i) out.back().points.push_back(pt(pts[i]));
            current = e.p[2];
            break;
        }
        default:
            if (!out.empty() && !out.back().closed) {
                out.back().closed = true;
                // Entries after a close start again at the sub-path's start.
                out.push_back({{pt(start)}, false});
            }
            current = start;
            break;
        }
    }
    // A sub-path left with its start point alone after a close draws nothing.
    std::vector<Polyline> kept;
    for (Polyline& p : out)
        if (p.closed || p.points.size() > 1 || kept.empty() || !(kept.back().closed)) kept.push_back(std::move(p));
    return kept;
}

// Dash lengths in pixels: each mapped as the distance (length, 0), at least half a pixel.
std::vector<double> dashLengths(ObjRef dash, double& offset) {
    const GraphicsState& s = gsCurrentState();
    std::vector<double> lengths;
    const int16_t count = send(sel::MDash::Count, dash);
    auto measure = [&s](Fixed v) {
        FixedPoint d;
        transformDistance(s.ctm, v == 0 ? kFixedEpsilon : v, 0, d);
        return fixedToDouble(fixedHypot(d.x, d.y));
    };
    for (int16_t i = 0; i < count; ++i) lengths.push_back(std::max(0.5, measure(send(sel::MDash::LengthAt, dash, i))));
    const Fixed rawOffset = send(sel::MDash::Offset, dash);
    offset = rawOffset == 0 ? 0 : measure(rawOffset) * (rawOffset < 0 ? -1 : 1);
    return lengths;
}

// Whether the piece's box, grown by the pen, meets the current port's rectangle.
bool nearPort(Vec a, Vec b, const Pen& pen) {
    const TbxPortRecord* port = TbxPortRecordOf(TbxPortGetCurrent());
    if (port == nullptr) return false;
    const double grow = std::max(pen.width, pen.height) + 2;
    const TbxRect16& r = port->portRect;
    return std::max(a.x, b.x) + grow >= r.left && std::min(a.x, b.x) - grow <= r.right &&
           std::max(a.y, b.y) + grow >= r.top && std::min(a.y, b.y) - grow <= r.bottom;
}

void dashedStroke(const std::vector<PathEntry>& entries, const StrokeStyle& style, ObjRef dash,
                  TbxPiecePainter& painter) {
    double offset = 0;
    const std::vector<double> lengths = dashLengths(dash, offset);
    if (lengths.empty()) return;
    double total = 0;
    for (double l : lengths) total += l;
    WideStroker stroker(style, painter);
    for (const Polyline& line : polylinesOf(entries)) {
        std::vector<Vec> points = line.points;
        if (line.closed && !points.empty()) points.push_back(points.front());
        if (points.size() < 2) continue;
        // The pattern starts afresh on every sub-path, moved on by the offset; entries are drawn
        // and skipped in turn, running on through the wrap when their count is odd.
        double phase = std::fmod(offset, total * 2);
        if (phase < 0) phase += total * 2;
        size_t index = 0;
        bool on = true;
        while (phase >= lengths[index]) {
            phase -= lengths[index];
            index = (index + 1) % lengths.size();
            on = !on;
        }
        double left = lengths[index] - phase;  // of the current entry
        const bool startedOn = on;
        std::vector<std::vector<Vec>> drawn;
        if (on) drawn.push_back({points[0]});
        for (size_t i = 0; i + 1 < points.size(); ++i) {
            Vec a = points[i];
            const Vec b = points[i + 1];
            double remaining = length(b - a);
            const Vec unit = remaining > 0 ? (b - a) * (1 / remaining) : Vec{0, 0};
            // Far from the port whole rounds of the pattern are stepped over at once.
            if (remaining > left + 2 * total && !nearPort(a, b, style.pen)) {
                const double rounds = std::floor((remaining - left) / (2 * total));
                a = a + unit * (rounds * 2 * total);
                remaining -= rounds * 2 * total;
            }
            while (remaining > left) {
                a = a + unit * left;
                remaining -= left;
                if (on) drawn.back().push_back(a);
                index = (index + 1) % lengths.size();
                on = !on;
                if (on) drawn.push_back({a});
                left = lengths[index];
            }
            left -= remaining;
            if (on) drawn.back().push_back(b);
        }
        // A closed sub-path that ends inside a drawn piece joins it to the first one.
        if (line.closed && on && startedOn && drawn.size() > 1) {
            std::vector<Vec> merged = drawn.back();
            merged.insert(merged.end(), drawn.front().begin() + 1, drawn.front().end());
            drawn.front() = std::move(merged);
            drawn.pop_back();
        }
        for (const std::vector<Vec>& piece : drawn) stroker.polyline(piece, false);
    }
}

}  // namespace

void strokeEntries(const std::vector<PathEntry>& entries, Fixed width, Fixed strokeValue) {
    const GraphicsState& s = gsCurrentState();
    StrokeStyle style;
    style.pen = penOf(width, strokeValue);
    style.cap = s.lineCap;
    style.join = s.lineJoin;
    const double reach =
        style.join == 0 ? std::floor(std::max(style.pen.width, style.pen.height) * fixedToDouble(s.miterLimit) / 2) : 1;
    style.miterLimit2 = reach * reach;
    // The stroke's pieces are painted one by one, straight onto the pixels where the port allows.
    TbxPiecePainter painter;
    if (s.dash != kNullObject && send(sel::MDash::Count, s.dash) > 0) {
        dashedStroke(entries, style, s.dash, painter);
    } else if (style.pen.width > 3 || style.pen.height > 3) {
        WideStroker stroker(style, painter);
        for (const Polyline& line : polylinesOf(entries)) stroker.polyline(line.points, line.closed);
    } else {
        thinStroke(entries, style.pen, painter);
    }
}

void initQuadPolygon() {
    if (gQuadPolygon != 0) return;
    gQuadPolygon = TbxBlockNew(kPolygonHead + 4 * 5);
    if (gQuadPolygon == 0) {
        raiseError(kErrOutOfMemory);
        return;
    }
    const std::vector<TbxDevicePoint> unit{{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    writePolygon(gQuadPolygon, unit.data(), unit.size());
}

namespace {

// Cohen-Sutherland clipping of a piece to a box (outcodes 1 left, 2 top, 4 right, 8 bottom), in
// 64 bits with the products in 128 (two differences of 16.16 values reach 2^64); false when
// nothing of it remains.
bool clipSegmentToRect(int64_t x0, int64_t y0, int64_t x1, int64_t y1, int64_t left, int64_t top, int64_t right,
                       int64_t bottom) {
    auto code = [&](int64_t x, int64_t y) {
        return (x < left ? 1 : 0) | (y < top ? 2 : 0) | (x > right ? 4 : 0) | (y > bottom ? 8 : 0);
    };
    // a + (b - a) * (t - ta) / (tb - ta): the point at t along the piece, on the other axis.
    auto along = [](int64_t a, int64_t b, int64_t t, int64_t ta, int64_t tb) {
        return a + static_cast<int64_t>(static_cast<__int128>(b - a) * (t - ta) / (tb - ta));
    };
    int c0 = code(x0, y0), c1 = code(x1, y1);
    for (int guard = 0; guard < 8; ++guard) {
        if ((c0 | c1) == 0) return true;
        if ((c0 & c1) != 0) return false;
        const int c = c0 != 0 ? c0 : c1;
        int64_t x, y;
        if (c & 1) {
            y = along(y0, y1, left, x0, x1);
            x = left;
        } else if (c & 4) {
            y = along(y0, y1, right, x0, x1);
            x = right;
        } else if (c & 2) {
            x = along(x0, x1, top, y0, y1);
            y = top;
        } else {
            x = along(x0, x1, bottom, y0, y1);
            y = bottom;
        }
        if (c == c0) {
            x0 = x;
            y0 = y;
            c0 = code(x0, y0);
        } else {
            x1 = x;
            y1 = y;
            c1 = code(x1, y1);
        }
    }
    return (c0 | c1) == 0;
}

}  // namespace

bool strokeContainsPoint(const std::vector<PathEntry>& entries, Fixed x, Fixed y) {
    const GraphicsState& s = gsCurrentState();
    FixedPoint a, b;
    transformDistance(s.ctm, s.lineWidth, 0, a);
    transformDistance(s.ctm, 0, s.lineWidth, b);
    const int64_t la = fixedRaw(std::max(fixedHypot(a.x, a.y), kFixedOne));
    const int64_t lb = fixedRaw(std::max(fixedHypot(b.x, b.y), kFixedOne));
    const int64_t tx = (la + wideFromInt(1)) / 2 + wideFromInt(2), ty = (lb + wideFromInt(1)) / 2 + wideFromInt(2);
    const int64_t limit = std::min(tx, ty);
    // The test box, rounded to whole pixels.
    auto whole = [](int64_t v) { return wideFromInt(wideRoundToInt(v)); };
    const int64_t wx = fixedRaw(x), wy = fixedRaw(y);
    const int64_t left = whole(wx - tx), right = whole(wx + tx), top = whole(wy - ty), bottom = whole(wy + ty);
    auto near = [&](FixedPoint p, FixedPoint q) {
        if (!clipSegmentToRect(fixedRaw(p.x), fixedRaw(p.y), fixedRaw(q.x), fixedRaw(q.y), left, top, right, bottom))
            return false;
        return fixedRaw(distanceToLine(p.x, p.y, q.x, q.y, x, y, nullptr)) <= limit;
    };
    FixedPoint current{0, 0}, start{0, 0};
    for (const PathEntry& e : entries) {
        switch (e.op) {
        case kPathMove: current = start = e.p[0]; break;
        case kPathLine:
            if (near(current, e.p[0])) return true;
            current = e.p[0];
            break;
        case kPathCurve: {
            FixedPoint pts[kFlattenMaxPoints];
            const int32_t n = flattenCubic(pts, current.x, current.y, e.p[0].x, e.p[0].y, e.p[1].x, e.p[1].y, e.p[2].x,
                                           e.p[2].y);
            for (int32_t i = 0; i < n; ++i) {
                if (near(current, pts[i])) return true;
                current = pts[i];
            }
            break;
        }
        default:
            if ((current.x != start.x || current.y != start.y) && near(current, start)) return true;
            current = start;
            break;
        }
    }
    return false;
}

