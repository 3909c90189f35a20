#include "graphics/paths/stroke.h"

#include <algorithm>
#include <cstdlib>

#include "geometry/math/flatten.h"
#include "graphics/paths/devicepath.h"
#include "platform/tbxdraw.h"
#include "platform/tbxmemory.h"
#include "postscript/device/graphicsstate.h"
#include "runtime/core/failure.h"

namespace {

struct PixelPoint {
    int32_t x, y;
};

constexpr int32_t kPolygonHead = 10;
// The most points one polygon record's size word can count.
constexpr int32_t kPolygonMaxPoints = (0xFFFF - kPolygonHead) / 4;

void putBE16(uint8_t* at, int32_t v) {
    at[0] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> 8);
    at[1] = static_cast<uint8_t>(v);
}

int32_t roundPixel(Fixed v) {
    const int64_t w = v;
    return static_cast<int32_t>(w >= 0 ? (w + 0x8000) >> 16 : -((-w + 0x8000) >> 16));
}

int16_t clampShort(int64_t v) { return static_cast<int16_t>(std::clamp<int64_t>(v, -32768, 32767)); }

// Writes points into a polygon block (grown as needed; -108 when it cannot grow).
void writePolygon(TbxHandle polygon, const std::vector<PixelPoint>& points, size_t from, size_t count) {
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
        const PixelPoint& q = points[from + i];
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
void framePoints(const std::vector<PixelPoint>& points) {
    if (points.empty()) return;
    const TbxHandle polygon = sharedStrokePolygon();
    if (polygon == 0) return;
    size_t from = 0;
    do {
        const size_t count = std::min(points.size() - from, static_cast<size_t>(kPolygonMaxPoints));
        writePolygon(polygon, points, from, count);
        TbxPolygonFrame(polygon);
        if (from + count >= points.size()) break;
        from += count - 1;
    } while (true);
}

struct Pen {
    int32_t width = 1, height = 1;
};

Pen penOf(Fixed width, Fixed strokeValue) {
    Pen pen;
    if (strokeValue <= 0x4000) return pen;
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
void thinStroke(const std::vector<PathEntry>& entries, const Pen& pen) {
    const TbxPortRecord* port = TbxPortRecordOf(TbxPortGetCurrent());
    if (port && (port->pen.size.h != pen.width || port->pen.size.v != pen.height))
        TbxSetPenSize(clampShort(pen.width), clampShort(pen.height));
    const int32_t dx = -(pen.width / 2), dy = -(pen.height / 2);
    std::vector<PixelPoint> points;
    FixedPoint current{0, 0}, start{0, 0};
    auto add = [&](FixedPoint p) {
        const PixelPoint q{clampShort(int64_t{roundPixel(p.x)} + dx), clampShort(int64_t{roundPixel(p.y)} + dy)};
        if (points.empty() || points.back().x != q.x || points.back().y != q.y) points.push_back(q);
        current = p;
    };
    for (const PathEntry& e : entries) {
        switch (e.op) {
        case kPathMove:
            framePoints(points);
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
    framePoints(points);
}

}  // namespace

void strokeEntries(const std::vector<PathEntry>& entries, Fixed width, Fixed strokeValue) {
    thinStroke(entries, penOf(width, strokeValue));
}

namespace {

// Cohen-Sutherland clipping of a piece to a box (outcodes 1 left, 2 top, 4 right, 8 bottom), in
// 64 bits; false when nothing of it remains.
bool clipSegmentToRect(int64_t x0, int64_t y0, int64_t x1, int64_t y1, int64_t left, int64_t top, int64_t right,
                       int64_t bottom) {
    auto code = [&](int64_t x, int64_t y) {
        return (x < left ? 1 : 0) | (y < top ? 2 : 0) | (x > right ? 4 : 0) | (y > bottom ? 8 : 0);
    };
    int c0 = code(x0, y0), c1 = code(x1, y1);
    for (int guard = 0; guard < 8; ++guard) {
        if ((c0 | c1) == 0) return true;
        if ((c0 & c1) != 0) return false;
        const int c = c0 != 0 ? c0 : c1;
        int64_t x, y;
        if (c & 1) {
            y = y0 + (y1 - y0) * (left - x0) / (x1 - x0);
            x = left;
        } else if (c & 4) {
            y = y0 + (y1 - y0) * (right - x0) / (x1 - x0);
            x = right;
        } else if (c & 2) {
            x = x0 + (x1 - x0) * (top - y0) / (y1 - y0);
            y = top;
        } else {
            x = x0 + (x1 - x0) * (bottom - y0) / (y1 - y0);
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
    const int64_t la = std::max(fixedHypot(a.x, a.y), kFixedOne), lb = std::max(fixedHypot(b.x, b.y), kFixedOne);
    const int64_t tx = (la + kFixedOne) / 2 + 2 * kFixedOne, ty = (lb + kFixedOne) / 2 + 2 * kFixedOne;
    const int64_t limit = std::min(tx, ty);
    // The test box, rounded to whole pixels.
    auto whole = [](int64_t v) { return (v >= 0 ? (v + 0x8000) >> 16 : -((-v + 0x8000) >> 16)) * 65536; };
    const int64_t left = whole(x - tx), right = whole(x + tx), top = whole(y - ty), bottom = whole(y + ty);
    auto near = [&](FixedPoint p, FixedPoint q) {
        if (!clipSegmentToRect(p.x, p.y, q.x, q.y, left, top, right, bottom)) return false;
        return distanceToLine(p.x, p.y, q.x, q.y, x, y, nullptr) <= limit;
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

void initQuadPolygon() {}
