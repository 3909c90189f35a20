/*
 * Turns boxes, ovals, rounded boxes, wedges, polygons and pen lines into Spans, and combines,
 * bounds and clips them. Each row holds rising x values read in pairs: the first covered column
 * and the column after the last. The builders follow one order: reset with the top row, then for
 * each row add its runs from left to right and close it with endRow, even when it is empty,
 * because a row's position is its index plus top. Curves and polygons are sampled at pixel
 * centres, with integer tests except for wedge angles. Polygons and lines borrow work buffers from
 * a ShapeScratch, which a caller can pass again for the next shape.
 */
#include "platform/tbxscan.h"

#include <algorithm>
#include <cmath>

namespace tbxscan {

namespace {

// Decides whether a column belongs to the result from its membership in the two operands.
bool member(SetOp op, bool a, bool b) {
    switch (op) {
        case SetOp::Union: return a || b;
        case SetOp::Intersect: return a && b;
        case SetOp::Difference: return a && !b;
        case SetOp::Xor: return a != b;
    }
    return false;
}

// Plain division rounds towards zero, which is wrong for negative n: -7 / 2 gives -3, while this
// gives -((7 + 1) / 2) = -4. The polygon stepping needs the floor so that its remainders stay in 0
// to d - 1.
int64_t floorDiv(int64_t n, int64_t d) {  // d > 0
    return n >= 0 ? n / d : -((-n + d - 1) / d);
}

// The largest t >= 0 with t * t <= n (n >= 0).
int64_t isqrt(__int128 n) {
    if (n <= 0) return 0;
    // A double's root is within one of the answer while n fits its mantissa.
    int64_t t = n < (__int128{1} << 52) ? static_cast<int64_t>(std::sqrt(static_cast<double>(n)))
                                         : static_cast<int64_t>(std::sqrt(static_cast<long double>(n)));
    while (static_cast<__int128>(t) * t > n) --t;
    while (static_cast<__int128>(t + 1) * (t + 1) <= n) ++t;
    // The two loops have corrected the floating estimate in both directions, so t * t <= n < (t +
    // 1) * (t + 1) holds however the root was rounded.
    return t;
}

// The half-width of row j of a w x h oval, as the first and last column (0-based) it covers;
// false when the row covers none. A column i is covered when its centre lies in the ellipse:
// with doubled offsets from the centre x2 = 2i + 1 - w and y2 = 2j + 1 - h, when
// x2^2 h^2 + y2^2 w^2 <= w^2 h^2.
bool ovalRow(int64_t w, int64_t h, int64_t j, int64_t& first, int64_t& last) {
    const int64_t y2 = 2 * j + 1 - h;
    const __int128 ww = static_cast<__int128>(w) * w, hh = static_cast<__int128>(h) * h;
    // The ellipse test solved for x2: x2^2 h^2 may be at most room, so x2^2 may be at most room /
    // hh. The floor of that division loses nothing, because x2^2 is whole.
    const __int128 room = ww * hh - static_cast<__int128>(y2) * y2 * ww;
    if (room < 0) return false;
    int64_t t = isqrt(room / hh);  // the largest |x2| allowed, before parity
    const int64_t parity = (w & 1) != 0 ? 0 : 1;  // x2 is odd for an even width
    // Only offsets of the right parity are pixel centres. For w = h = 4 and j = 0, y2 is -3, room
    // is 256 - 144 = 112, 112 / 16 = 7 and its root is 2; an even width needs an odd offset, so t
    // becomes 1 and the row covers columns 1 to 2.
    if (((t - parity) & 1) != 0) --t;
    // Reached by thin ends of ovals of even width: with w = 2, h = 10 and j = 0, room / hh is 76 /
    // 100 = 0, t drops to -1 and no centre lies inside.
    if (t < parity) return false;
    first = (-t + w - 1) / 2;
    last = (t + w - 1) / 2;
    return true;
}

// The angle of a pixel's centre about the middle of r, in degrees clockwise from straight up. The
// offsets are divided by the box's width and height, so 45 degrees points at the top right corner
// whatever the proportions. r must not be empty, or the divisions are by zero.
double wedgeAngle(const Box& r, int32_t x, int32_t y) {
    const double w = r.right - r.left, h = r.bottom - r.top;
    const double dx = (x + 0.5 - (r.left + r.right) / 2.0) / w;
    const double dy = (y + 0.5 - (r.top + r.bottom) / 2.0) / h;
    double a = std::atan2(dx, -dy) * 180.0 / M_PI;
    if (a < 0) a += 360.0;
    return a;
}

}  // namespace

// The smallest box around the covered pixels. Empty rows at the top and bottom do not count, and a
// shape that covers nothing gives a default Box.
Box boundsOf(const Spans& s) {
    Box b;
    bool any = false;
    for (int32_t r = 0; r < s.rows(); ++r) {
        const int32_t* p = s.rowBegin(r);
        const int32_t* e = s.rowEnd(r);
        if (p == e) continue;
        if (!any) {
            b = Box{s.top + r, p[0], s.top + r + 1, e[-1]};
            any = true;
            continue;
        }
        b.left = std::min(b.left, p[0]);
        b.right = std::max(b.right, e[-1]);
        // Rows come in rising order, so the last row with coverage leaves the final value.
        b.bottom = s.top + r + 1;
    }
    return b;
}

// Sweeps the x values of both rows in order, toggling membership at each and writing x only where
// the result changes. Difference of {2, 6} and {4, 9}: 2 enters, 4 leaves, 6 and 9 change nothing,
// giving {2, 4}. It appends to out without clearing it, which lets combine write row after row
// into one vector.
void combineRow(const int32_t* a, const int32_t* aEnd, const int32_t* b, const int32_t* bEnd, SetOp op,
                std::vector<int32_t>& out) {
    bool inA = false, inB = false, inOut = false;
    while (a != aEnd || b != bEnd) {
        const int32_t x = (a == aEnd) ? *b : (b == bEnd) ? *a : std::min(*a, *b);
        if (a != aEnd && *a == x) {
            inA = !inA;
            ++a;
        }
        // Tested separately from a, not as an alternative: when both rows change at the same x,
        // both must toggle before the result is judged, or a false change would be written there.
        if (b != bEnd && *b == x) {
            inB = !inB;
            ++b;
        }
        const bool now = member(op, inA, inB);
        if (now != inOut) {
            out.push_back(x);
            inOut = now;
        }
    }
}

// Gives what combineRow gives for Xor, without tracking membership: an x present in both rows
// flips the result twice and so cancels out. {2, 6} and {2, 9} leave {6, 9}.
void symmetricDifference(const int32_t* a, const int32_t* aEnd, const int32_t* b, const int32_t* bEnd,
                         std::vector<int32_t>& out) {
    while (a != aEnd && b != bEnd) {
        if (*a < *b) out.push_back(*a++);
        else if (*b < *a) out.push_back(*b++);
        else {
            ++a;
            ++b;
        }
    }
    out.insert(out.end(), a, aEnd);
    out.insert(out.end(), b, bEnd);
}

Spans combine(const Spans& a, const Spans& b, SetOp op) {
    Spans out;
    // Union and Xor can cover any row of either operand, so they run from the upper top to the
    // lower bottom.
    int32_t top = std::min(a.top, b.top), bottom = std::max(a.bottom(), b.bottom());
    if (op == SetOp::Intersect) {
        // Operands with no common row make bottom <= top; the loop then does not run and the
        // result has no rows.
        top = std::max(a.top, b.top);
        bottom = std::min(a.bottom(), b.bottom());
    } else if (op == SetOp::Difference) {
        top = a.top;
        bottom = a.bottom();
    }
    out.reset(top);
    for (int32_t y = top; y < bottom; ++y) {
        const bool hasA = y >= a.top && y < a.bottom(), hasB = y >= b.top && y < b.bottom();
        // A row outside an operand is passed as two null pointers, which combineRow reads as an
        // empty row.
        const int32_t* pa = hasA ? a.rowBegin(y - a.top) : nullptr;
        const int32_t* ea = hasA ? a.rowEnd(y - a.top) : nullptr;
        const int32_t* pb = hasB ? b.rowBegin(y - b.top) : nullptr;
        const int32_t* eb = hasB ? b.rowEnd(y - b.top) : nullptr;
        combineRow(pa, ea, pb, eb, op, out.xs);
        out.endRow();
    }
    return out;
}

// Collects the runs of all parts and rebuilds the rows in a single pass instead of combining the
// parts two by two.
Spans unionOf(const std::vector<Spans>& parts) {
    struct Run {
        int32_t v, x0, x1;
    };
    std::vector<Run> runs;
    int32_t top = INT32_MAX, bottom = INT32_MIN;
    for (const Spans& p : parts)
        for (int32_t r = 0; r < p.rows(); ++r)
            for (const int32_t* x = p.rowBegin(r); x != p.rowEnd(r); x += 2) {
                runs.push_back({p.top + r, x[0], x[1]});
                top = std::min(top, p.top + r);
                bottom = std::max(bottom, p.top + r + 1);
            }
    Spans out;
    if (runs.empty()) {
        out.reset(0);
        return out;
    }
    // Row first, then left edge: the single index i below relies on the row order, and add
    // receives each row's runs by rising start.
    std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.v != b.v ? a.v < b.v : a.x0 < b.x0; });
    out.reset(top);
    size_t i = 0;
    for (int32_t v = top; v < bottom; ++v) {
        for (; i < runs.size() && runs[i].v == v; ++i) out.add(runs[i].x0, runs[i].x1);
        // Also closes rows that no part covers, so the rows after a gap keep their place.
        out.endRow();
    }
    return out;
}

Spans rectSpans(const Box& r) {
    Spans s;
    s.reset(r.top);
    // An empty box gives a shape without rows that still has its top.
    if (r.empty()) return s;
    s.xs.reserve(2);
    for (int32_t y = r.top; y < r.bottom; ++y) {
        s.add(r.left, r.right);
        s.endRow();
    }
    return s;
}

Spans ovalSpans(const Box& r) {
    Spans s;
    ovalSpansInto(r, s);
    return s;
}

void ovalSpansInto(const Box& r, Spans& s) {
    s.reset(r.top);
    if (r.empty()) return;
    const int64_t w = r.right - r.left, h = r.bottom - r.top;
    for (int64_t j = 0; j < h; ++j) {
        int64_t first, last;
        // last is inclusive, so the end of the run is one further right. A row without coverage
        // adds nothing but is still closed.
        if (ovalRow(w, h, j, first, last)) s.add(r.left + static_cast<int32_t>(first), r.left + static_cast<int32_t>(last) + 1);
        s.endRow();
    }
}

// Lays the rows of an ovalWidth x ovalHeight oval at the top and bottom of the box and pulls each
// side in by what that oval row leaves free; the rows between have full width.
Spans roundRectSpans(const Box& r, int32_t ovalWidth, int32_t ovalHeight) {
    Spans s;
    s.reset(r.top);
    if (r.empty()) return s;
    const int64_t w = r.right - r.left, h = r.bottom - r.top;
    const int64_t ow = std::clamp<int64_t>(ovalWidth, 0, w), oh = std::clamp<int64_t>(ovalHeight, 0, h);
    // A corner oval under two pixels wide or high cannot round anything, so the plain box is used.
    if (ow < 2 || oh < 2) return rectSpans(r);
    const int64_t upper = (oh + 1) / 2;  // oval rows in the top corners; the rest go to the bottom
    for (int64_t j = 0; j < h; ++j) {
        int64_t ovalRowIndex = -1;
        if (j < upper) ovalRowIndex = j;
        else if (j >= h - (oh - upper)) ovalRowIndex = j - (h - oh);
        int64_t insetLeft = 0, insetRight = 0;
        if (ovalRowIndex >= 0) {
            int64_t first, last;
            if (!ovalRow(ow, oh, ovalRowIndex, first, last)) {
                s.endRow();
                continue;
            }
            insetLeft = first;
            // The oval's columns to the right of its last covered one: for ow = 4 and last = 2,
            // the inset is 1.
            insetRight = ow - 1 - last;
        }
        s.add(r.left + static_cast<int32_t>(insetLeft), r.right - static_cast<int32_t>(insetRight));
        s.endRow();
    }
    return s;
}

// Keeps the pixels of in whose angle about the middle of r lies in the arc. It tests every covered
// pixel, so its cost grows with the area. The result has the same rows as in, some perhaps empty.
Spans clipToWedge(const Spans& in, const Box& r, int32_t startAngle, int32_t arcAngle) {
    if (arcAngle >= 360 || arcAngle <= -360) return in;
    Spans s;
    s.reset(in.top);
    if (arcAngle == 0 || r.empty()) {
        for (int32_t i = 0; i < in.rows(); ++i) s.endRow();
        return s;
    }
    double start = startAngle, arc = arcAngle;
    // A negative arc becomes the same wedge swept forwards: start 30 with arc -90 becomes start
    // -60 with arc 90, and the start is then brought to 300.
    if (arc < 0) {
        start += arc;
        arc = -arc;
    }
    start = std::fmod(start, 360.0);
    // fmod keeps the sign of its first operand, so a negative start is still negative here.
    if (start < 0) start += 360.0;
    for (int32_t i = 0; i < in.rows(); ++i) {
        const int32_t y = in.top + i;
        for (const int32_t* p = in.rowBegin(i); p != in.rowEnd(i); p += 2) {
            int32_t runStart = 0;
            bool inRun = false;
            for (int32_t x = p[0]; x < p[1]; ++x) {
                double d = wedgeAngle(r, x, y) - start;
                // Measures onwards from start across the wrap at 360: with start 300, a pixel at
                // 10 degrees gives -290 and then 70, inside an arc of 90.
                if (d < 0) d += 360.0;
                const bool inside = d < arc;
                if (inside && !inRun) runStart = x;
                if (!inside && inRun) s.add(runStart, x);
                inRun = inside;
            }
            // A run still open at the end of the source run is closed there; the next source run
            // starts afresh.
            if (inRun) s.add(runStart, p[1]);
        }
        s.endRow();
    }
    return s;
}

Spans wedgeSpans(const Box& r, int32_t startAngle, int32_t arcAngle) {
    return clipToWedge(ovalSpans(r), r, startAngle, arcAngle);
}

namespace {

// One side of a contour that is not horizontal. The ends and direction are set when the sides are
// collected; the stepping values are set only when the scan reaches firstRow.
struct Edge {
    int32_t firstRow, lastRow;  // the rows whose centre line the edge crosses, inclusive
    int64_t x0, y0, x1, y1;     // y0 < y1
    int32_t direction;          // +1 downwards in the contour's order, -1 upwards
    // The crossing on the current row, x - 0.5 = N / D, kept as N = q D + rem (0 <= rem < D) and
    // stepped exactly from row to row.
    int64_t q = 0, rem = 0, stepQ = 0, stepRem = 0, d = 1;
};

struct Crossing {
    int64_t column;  // the first pixel whose centre lies at or right of the crossing
    int32_t direction;
    // Crossings on the same column compare as equal.
    bool operator<(const Crossing& o) const { return column < o.column; }
};

}  // namespace

// Buffers kept between calls for their capacity. Their contents mean nothing from one call to the
// next, so each user clears or refills them first.
struct ShapeScratch::Room {
    std::vector<Edge> edges;
    // Points into edges, so edges must neither grow nor be sorted again while this is in use.
    std::vector<Edge*> active;
    std::vector<Crossing> crossings;
    std::vector<int32_t> minX, maxX;  // a line's walk, row by row
};

ShapeScratch::ShapeScratch() : fRoom(std::make_unique<Room>()) {}
// Defined here, after Room, because deleting a Room needs its complete type.
ShapeScratch::~ShapeScratch() = default;

Spans polygonSpans(const Point* points, const int32_t* counts, int32_t contours, FillRule rule) {
    ShapeScratch scratch;
    Spans s;
    polygonSpansInto(points, counts, contours, rule, scratch, s);
    return s;
}

// Scans the rows from top to bottom with a list of the sides that cross the current one. Each side
// gives one crossing, and the fill rule turns the sorted crossings into runs. The contours lie one
// after another in points, counts giving the length of each.
void polygonSpansInto(const Point* points, const int32_t* counts, int32_t contours, FillRule rule,
                      ShapeScratch& scratch, Spans& s) {
    std::vector<Edge>& edges = scratch.room().edges;
    edges.clear();
    int32_t minRow = INT32_MAX, maxRow = INT32_MIN;
    const Point* contour = points;
    for (int32_t c = 0; c < contours; ++c) {
        const int32_t n = counts[c];
        for (int32_t i = 0; i < n; ++i) {
            // The remainder joins the last point back to the first, so contours need not repeat
            // their starting point.
            Point a = contour[i], b = contour[(i + 1) % n];
            // A horizontal side crosses no row's centre line.
            if (a.y == b.y) continue;
            int32_t direction = 1;
            if (a.y > b.y) {
                std::swap(a, b);
                direction = -1;
            }
            // Rows v with y0 <= v + 0.5 < y1: v from y0 to y1 - 1.
            edges.push_back(Edge{a.y, b.y - 1, a.x, a.y, b.x, b.y, direction});
            minRow = std::min(minRow, a.y);
            maxRow = std::max(maxRow, b.y - 1);
        }
        contour += std::max(n, 0);
    }
    if (edges.empty()) {
        s.reset(0);
        return;
    }
    s.reset(minRow);
    s.rowStart.reserve(static_cast<size_t>(int64_t{maxRow} - minRow + 2));
    s.xs.reserve(static_cast<size_t>(int64_t{maxRow} - minRow + 1) * 2);
    // Must come before any pointer into edges is taken, and lets nextEdge move through the sides
    // only once.
    std::sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) { return a.firstRow < b.firstRow; });
    std::vector<Edge*>& active = scratch.room().active;
    std::vector<Crossing>& crossings = scratch.room().crossings;
    active.clear();
    size_t nextEdge = 0;
    for (int32_t v = minRow; v <= maxRow; ++v) {
        while (nextEdge < edges.size() && edges[nextEdge].firstRow <= v) {
            // x - 0.5 at y = v + 0.5 is N / D exactly; the first covered column is ceil(N / D).
            Edge& e = edges[nextEdge++];
            const int64_t dy = e.y1 - e.y0;
            // For the side (0, 0) to (3, 2) at v = 0: n = -1 * 2 + 1 * 3 = 1 and d = 4, so q = 0,
            // rem = 1 and the first column is 1. The step is 6 / 4, stepQ 1 and stepRem 2, so the
            // next row has q = 1, rem = 3 and column 2.
            const int64_t n = (2 * e.x0 - 1) * dy + (2 * int64_t{v} + 1 - 2 * e.y0) * (e.x1 - e.x0);
            e.d = 2 * dy;
            e.q = floorDiv(n, e.d);
            e.rem = n - e.q * e.d;
            e.stepQ = floorDiv(2 * (e.x1 - e.x0), e.d);
            e.stepRem = 2 * (e.x1 - e.x0) - e.stepQ * e.d;
            active.push_back(&e);
        }
        active.erase(std::remove_if(active.begin(), active.end(), [v](const Edge* e) { return e->lastRow < v; }),
                     active.end());
        crossings.clear();
        for (Edge* e : active) {
            crossings.push_back(Crossing{e->q + (e->rem > 0 ? 1 : 0), e->direction});
            // Moves on to the next row only after this row's crossing has been recorded.
            e->q += e->stepQ;
            e->rem += e->stepRem;
            // One subtraction is enough, since rem and stepRem are both below d.
            if (e->rem >= e->d) {
                e->rem -= e->d;
                ++e->q;
            }
        }
        // Few crossings, nearly in order from the row above: sorted by insertion.
        for (size_t i = 1; i < crossings.size(); ++i) {
            const Crossing c = crossings[i];
            size_t j = i;
            for (; j > 0 && c < crossings[j - 1]; --j) crossings[j] = crossings[j - 1];
            crossings[j] = c;
        }
        int32_t winding = 0;
        int64_t runStart = 0;
        for (const Crossing& c : crossings) {
            const bool wasInside = rule == FillRule::NonZero ? winding != 0 : (winding & 1) != 0;
            // NonZero sums the directions, so nested contours running opposite ways leave a hole;
            // the other rule only counts crossings and looks at whether the count is odd.
            winding += rule == FillRule::NonZero ? c.direction : 1;
            const bool inside = rule == FillRule::NonZero ? winding != 0 : (winding & 1) != 0;
            if (inside && !wasInside) runStart = c.column;
            // The closing column is the first one past the crossing, so it is left out. Shapes
            // that share a side therefore neither overlap nor leave a gap there.
            if (!inside && wasInside) s.add(static_cast<int32_t>(runStart), static_cast<int32_t>(c.column));
        }
        s.endRow();
    }
}

Spans lineSpans(Point a, Point b, int32_t penWidth, int32_t penHeight) {
    ShapeScratch scratch;
    Spans s;
    lineSpansInto(a, b, penWidth, penHeight, scratch, s);
    return s;
}

// Walks one pixel at a time from a to b along the longer axis, with the pen's rectangle reaching
// right and down from each point. It records the walk's extent by row, then widens that by the
// pen.
void lineSpansInto(Point a, Point b, int32_t penWidth, int32_t penHeight, ShapeScratch& scratch, Spans& s) {
    s.reset(std::min(a.y, b.y));
    // A pen without area gives a shape without rows.
    if (penWidth <= 0 || penHeight <= 0) return;
    const int64_t dx = int64_t{b.x} - a.x, dy = int64_t{b.y} - a.y;
    const int64_t steps = std::max(std::llabs(dx), std::llabs(dy));
    // The walk's leftmost and rightmost x in each of its rows.
    const int32_t walkRows = static_cast<int32_t>(std::llabs(dy)) + 1;
    std::vector<int32_t>& minX = scratch.room().minX;
    std::vector<int32_t>& maxX = scratch.room().maxX;
    minX.assign(static_cast<size_t>(walkRows), INT32_MAX);
    maxX.assign(static_cast<size_t>(walkRows), INT32_MIN);
    auto minorStep = [steps](int64_t i, int64_t d) {
        // With steps = 4 and d = 2, i = 1 gives (4 + 4) / 8 = 1, so the exact half rounds up. The
        // sign is applied afterwards, so d = -2 mirrors it. steps must not be 0.
        const int64_t m = (2 * i * std::llabs(d) + steps) / (2 * steps);  // halves away from the start
        return d < 0 ? -m : m;
    };
    for (int64_t i = 0; i <= steps; ++i) {
        int64_t x = a.x, y = a.y;
        // When both ends are the same point, steps is 0 and minorStep would divide by it; the
        // single point stands as it is.
        if (steps > 0) {
            if (std::llabs(dx) >= std::llabs(dy)) {
                x += dx < 0 ? -i : i;
                y += minorStep(i, dy);
            } else {
                y += dy < 0 ? -i : i;
                x += minorStep(i, dx);
            }
        }
        const size_t row = static_cast<size_t>(y - s.top);
        minX[row] = std::min<int32_t>(minX[row], static_cast<int32_t>(x));
        maxX[row] = std::max<int32_t>(maxX[row], static_cast<int32_t>(x));
    }
    // Row r holds the pen rectangles of the walk rows r - penHeight + 1 .. r. x moves one way
    // along the walk and the rows follow it in order, so the extremes of a run of walk rows lie in
    // its first or last row.
    const int32_t rows = walkRows - 1 + penHeight;
    for (int32_t r = 0; r < rows; ++r) {
        // For 3 walk rows and a pen 2 high there are 4 rows: row 0 uses walk row 0, row 1 uses 0
        // and 1, row 2 uses 1 and 2, row 3 uses 2.
        const size_t first = static_cast<size_t>(std::max(0, r - penHeight + 1));
        const size_t last = static_cast<size_t>(std::min(walkRows - 1, r));
        const int32_t lo = std::min(minX[first], minX[last]);
        const int32_t hi = std::max(maxX[first], maxX[last]);
        if (lo <= hi) s.add(lo, hi + penWidth);
        s.endRow();
    }
}

}  // namespace tbxscan
