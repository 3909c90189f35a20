#include "platform/drawing/tbxscan.h"

#include <algorithm>
#include <cmath>

namespace tbxscan {

namespace {

bool member(SetOp op, bool a, bool b) {
    switch (op) {
        case SetOp::Union: return a || b;
        case SetOp::Intersect: return a && b;
        case SetOp::Difference: return a && !b;
        case SetOp::Xor: return a != b;
    }
    return false;
}

// The largest t >= 0 with t * t <= n (n >= 0).
int64_t isqrt(__int128 n) {
    if (n <= 0) return 0;
    // A double's root is within one of the answer while n fits its mantissa.
    int64_t t = n < (__int128{1} << 52) ? static_cast<int64_t>(std::sqrt(static_cast<double>(n)))
                                         : static_cast<int64_t>(std::sqrt(static_cast<long double>(n)));
    while (static_cast<__int128>(t) * t > n) --t;
    while (static_cast<__int128>(t + 1) * (t + 1) <= n) ++t;
    return t;
}

// The half-width of row j of a w x h oval, as the first and last column (0-based) it covers;
// false when the row covers none. A column i is covered when its centre lies in the ellipse:
// with doubled offsets from the centre x2 = 2i + 1 - w and y2 = 2j + 1 - h, when
// x2^2 h^2 + y2^2 w^2 <= w^2 h^2.
bool ovalRow(int64_t w, int64_t h, int64_t j, int64_t& first, int64_t& last) {
    const int64_t y2 = 2 * j + 1 - h;
    const __int128 ww = static_cast<__int128>(w) * w, hh = static_cast<__int128>(h) * h;
    const __int128 room = ww * hh - static_cast<__int128>(y2) * y2 * ww;
    if (room < 0) return false;
    int64_t t = isqrt(room / hh);  // the largest |x2| allowed, before parity
    const int64_t parity = (w & 1) != 0 ? 0 : 1;  // x2 is odd for an even width
    if (((t - parity) & 1) != 0) --t;
    if (t < parity) return false;
    first = (-t + w - 1) / 2;
    last = (t + w - 1) / 2;
    return true;
}

double wedgeAngle(const Box& r, int32_t x, int32_t y) {
    const double w = r.right - r.left, h = r.bottom - r.top;
    const double dx = (x + 0.5 - (r.left + r.right) / 2.0) / w;
    const double dy = (y + 0.5 - (r.top + r.bottom) / 2.0) / h;
    double a = std::atan2(dx, -dy) * 180.0 / M_PI;
    if (a < 0) a += 360.0;
    return a;
}

}  // namespace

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
        b.bottom = s.top + r + 1;
    }
    return b;
}

void combineRow(const int32_t* a, const int32_t* aEnd, const int32_t* b, const int32_t* bEnd, SetOp op,
                std::vector<int32_t>& out) {
    bool inA = false, inB = false, inOut = false;
    while (a != aEnd || b != bEnd) {
        const int32_t x = (a == aEnd) ? *b : (b == bEnd) ? *a : std::min(*a, *b);
        if (a != aEnd && *a == x) {
            inA = !inA;
            ++a;
        }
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
    int32_t top = std::min(a.top, b.top), bottom = std::max(a.bottom(), b.bottom());
    if (op == SetOp::Intersect) {
        top = std::max(a.top, b.top);
        bottom = std::min(a.bottom(), b.bottom());
    } else if (op == SetOp::Difference) {
        top = a.top;
        bottom = a.bottom();
    }
    out.reset(top);
    for (int32_t y = top; y < bottom; ++y) {
        const bool hasA = y >= a.top && y < a.bottom(), hasB = y >= b.top && y < b.bottom();
        const int32_t* pa = hasA ? a.rowBegin(y - a.top) : nullptr;
        const int32_t* ea = hasA ? a.rowEnd(y - a.top) : nullptr;
        const int32_t* pb = hasB ? b.rowBegin(y - b.top) : nullptr;
        const int32_t* eb = hasB ? b.rowEnd(y - b.top) : nullptr;
        combineRow(pa, ea, pb, eb, op, out.xs);
        out.endRow();
    }
    return out;
}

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
    std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.v != b.v ? a.v < b.v : a.x0 < b.x0; });
    out.reset(top);
    size_t i = 0;
    for (int32_t v = top; v < bottom; ++v) {
        for (; i < runs.size() && runs[i].v == v; ++i) out.add(runs[i].x0, runs[i].x1);
        out.endRow();
    }
    return out;
}

Spans rectSpans(const Box& r) {
    Spans s;
    s.reset(r.top);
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
        if (ovalRow(w, h, j, first, last)) s.add(r.left + static_cast<int32_t>(first), r.left + static_cast<int32_t>(last) + 1);
        s.endRow();
    }
}

Spans roundRectSpans(const Box& r, int32_t ovalWidth, int32_t ovalHeight) {
    Spans s;
    s.reset(r.top);
    if (r.empty()) return s;
    const int64_t w = r.right - r.left, h = r.bottom - r.top;
    const int64_t ow = std::clamp<int64_t>(ovalWidth, 0, w), oh = std::clamp<int64_t>(ovalHeight, 0, h);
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
            insetRight = ow - 1 - last;
        }
        s.add(r.left + static_cast<int32_t>(insetLeft), r.right - static_cast<int32_t>(insetRight));
        s.endRow();
    }
    return s;
}

Spans clipToWedge(const Spans& in, const Box& r, int32_t startAngle, int32_t arcAngle) {
    if (arcAngle >= 360 || arcAngle <= -360) return in;
    Spans s;
    s.reset(in.top);
    if (arcAngle == 0 || r.empty()) {
        for (int32_t i = 0; i < in.rows(); ++i) s.endRow();
        return s;
    }
    double start = startAngle, arc = arcAngle;
    if (arc < 0) {
        start += arc;
        arc = -arc;
    }
    start = std::fmod(start, 360.0);
    if (start < 0) start += 360.0;
    for (int32_t i = 0; i < in.rows(); ++i) {
        const int32_t y = in.top + i;
        for (const int32_t* p = in.rowBegin(i); p != in.rowEnd(i); p += 2) {
            int32_t runStart = 0;
            bool inRun = false;
            for (int32_t x = p[0]; x < p[1]; ++x) {
                double d = wedgeAngle(r, x, y) - start;
                if (d < 0) d += 360.0;
                const bool inside = d < arc;
                if (inside && !inRun) runStart = x;
                if (!inside && inRun) s.add(runStart, x);
                inRun = inside;
            }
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

// An edge of a polygon while it is scanned: the rows whose centre line it crosses, and the first
// column right of its crossing on the current row. With the crossing at x - 0.5 = N / D, that
// column is ceil(N / D) = floor((N + D - 1) / D), kept as q with N + D - 1 = q D + rem
// (0 <= rem < D) and stepped exactly from row to row.
struct Edge {
    int64_t q, rem, stepQ, stepRem, d;
    int32_t firstRow, lastRow;  // inclusive
    int32_t down;               // 1 when the edge runs downwards in its contour's order, else 0
};

// n = q d + rem with 0 <= rem < d (d > 0).
inline void divideDown(int64_t n, int64_t d, int64_t& q, int64_t& rem) {
    q = n / d;
    rem = n % d;
    if (rem < 0) {
        --q;
        rem += d;
    }
}

}  // namespace

struct ShapeScratch::Room {
    std::vector<Edge> edges;
    // The edges' numbers by first row, each row's first among them, the edges crossing the current
    // row and the row's boundaries, one after the other.
    std::vector<int32_t> lists;
    std::vector<int64_t> keys;        // the current row's crossings
    std::vector<int32_t> minX, maxX;  // a line's walk, row by row
};

namespace {

// The rows from the edges' first down, each edge joining as its first row comes: the row's
// crossings (each as one sortable key, its column doubled plus one for a downward edge) sorted,
// paired by the rule, and the row's runs handed on.
template <FillRule rule>
void scanEdges(Edge* edges, const int32_t* byRow, const int32_t* rowFirst, int32_t* active, int32_t* runs, int64_t* key,
               int32_t minRow, int32_t maxRow, RowVisitor& visitor) {
    size_t live = 0;
    for (int32_t v = minRow, r = 0; v <= maxRow; ++v, ++r) {
        for (int32_t k = rowFirst[r]; k < rowFirst[r + 1]; ++k) active[live++] = byRow[k];
        // The row's crossings; edges that end on it leave.
        const size_t count = live;
        live = 0;
        for (size_t i = 0; i < count; ++i) {
            Edge& e = edges[active[i]];
            key[i] = e.q * 2 + e.down;
            if (e.lastRow == v) continue;
            e.q += e.stepQ;
            e.rem += e.stepRem;
            if (e.rem >= e.d) {
                e.rem -= e.d;
                ++e.q;
            }
            active[live++] = active[i];
        }
        if (count == 2) {
            // The commonest row: one run, whichever the rule (a row's crossings of closed contours
            // come in pairs of opposite directions).
            const int32_t x0 = static_cast<int32_t>(std::min(key[0], key[1]) >> 1),
                          x1 = static_cast<int32_t>(std::max(key[0], key[1]) >> 1);
            if (x0 < x1) {
                runs[0] = x0;
                runs[1] = x1;
                visitor.row(v, runs, 2);
            }
            continue;
        }
        // Few crossings, nearly in order from the row above: sorted by insertion.
        for (size_t i = 1; i < count; ++i) {
            const int64_t c = key[i];
            size_t j = i;
            for (; j > 0 && c < key[j - 1]; --j) key[j] = key[j - 1];
            key[j] = c;
        }
        // The runs, a run that touches the one before joining it.
        size_t n = 0;
        auto add = [&](int64_t from, int64_t to) {
            const int32_t x0 = static_cast<int32_t>(from), x1 = static_cast<int32_t>(to);
            if (x1 <= x0) return;
            if (n > 0 && runs[n - 1] >= x0) {
                if (x1 > runs[n - 1]) runs[n - 1] = x1;
                return;
            }
            runs[n] = x0;
            runs[n + 1] = x1;
            n += 2;
        };
        if constexpr (rule == FillRule::EvenOdd) {
            for (size_t i = 0; i + 1 < count; i += 2) add(key[i] >> 1, key[i + 1] >> 1);
        } else {
            int32_t winding = 0;
            int64_t runStart = 0;
            for (size_t i = 0; i < count; ++i) {
                const int32_t before = winding;
                winding += static_cast<int32_t>(key[i] & 1) * 2 - 1;
                if (before == 0) runStart = key[i] >> 1;
                else if (winding == 0) add(runStart, key[i] >> 1);
            }
        }
        if (n > 0) visitor.row(v, runs, static_cast<int32_t>(n));
    }
}

// Writes the rows into a scanline set, rows without runs included.
class SpansWriter final : public RowVisitor {
public:
    explicit SpansWriter(Spans& s) : fSpans(s) {}
    void start(int32_t top, int32_t bottom) override {
        fSpans.reset(top);
        fSpans.rowStart.reserve(static_cast<size_t>(int64_t{bottom} - top + 1));
        fSpans.xs.reserve(static_cast<size_t>(int64_t{bottom} - top) * 2);
        fBottom = bottom;
    }
    void row(int32_t v, const int32_t* xs, int32_t count) override {
        while (fSpans.bottom() < v) fSpans.endRow();
        fSpans.xs.insert(fSpans.xs.end(), xs, xs + count);
        fSpans.endRow();
    }
    void finish() {
        while (fSpans.bottom() < fBottom) fSpans.endRow();
    }

private:
    Spans& fSpans;
    int32_t fBottom = 0;
};

}  // namespace

ShapeScratch::ShapeScratch() : fRoom(std::make_unique<Room>()) {}
ShapeScratch::~ShapeScratch() = default;

Spans polygonSpans(const Point* points, const int32_t* counts, int32_t contours, FillRule rule) {
    ShapeScratch scratch;
    Spans s;
    polygonSpansInto(points, counts, contours, rule, scratch, s);
    return s;
}

void polygonSpansInto(const Point* points, const int32_t* counts, int32_t contours, FillRule rule,
                      ShapeScratch& scratch, Spans& s) {
    SpansWriter writer(s);
    s.reset(0);
    polygonRows(points, counts, contours, rule, scratch, writer);
    writer.finish();
}

void polygonRows(const Point* points, const int32_t* counts, int32_t contours, FillRule rule, ShapeScratch& scratch,
                 RowVisitor& visitor) {
    ShapeScratch::Room& room = scratch.room();
    std::vector<Edge>& edges = room.edges;
    edges.clear();
    size_t total = 0;
    for (int32_t c = 0; c < contours; ++c) total += static_cast<size_t>(std::max(counts[c], 0));
    edges.reserve(total);
    int32_t minRow = INT32_MAX, maxRow = INT32_MIN;
    const Point* contour = points;
    for (int32_t c = 0; c < contours; ++c) {
        const int32_t n = std::max(counts[c], 0);
        for (int32_t i = 0; i < n; ++i) {
            Point a = contour[i], b = contour[i + 1 < n ? i + 1 : 0];
            if (a.y == b.y) continue;
            int32_t down = 1;
            if (a.y > b.y) {
                std::swap(a, b);
                down = 0;
            }
            // Rows v with y0 <= v + 0.5 < y1: v from y0 to y1 - 1. On the first, x - 0.5 at
            // y = v + 0.5 is N / D = ((2 x0 - 1) dy + dx) / (2 dy).
            Edge e;
            const int64_t dy = int64_t{b.y} - a.y, dx = int64_t{b.x} - a.x;
            e.firstRow = a.y;
            e.lastRow = b.y - 1;
            e.down = down;
            e.d = 2 * dy;
            divideDown((2 * int64_t{a.x} - 1) * dy + dx + e.d - 1, e.d, e.q, e.rem);
            if (e.lastRow > e.firstRow) divideDown(2 * dx, e.d, e.stepQ, e.stepRem);
            else e.stepQ = e.stepRem = 0;
            edges.push_back(e);
            minRow = std::min(minRow, e.firstRow);
            maxRow = std::max(maxRow, e.lastRow);
        }
        contour += n;
    }
    if (edges.empty()) return;
    visitor.start(minRow, maxRow + 1);
    const size_t rows = static_cast<size_t>(int64_t{maxRow} - minRow + 1), edgeCount = edges.size();
    room.lists.resize(rows + 1 + 3 * edgeCount);
    room.keys.resize(edgeCount);
    int32_t* byRow = room.lists.data();
    int32_t* rowFirst = byRow + edgeCount;
    int32_t* active = rowFirst + rows + 1;
    int32_t* runs = active + edgeCount;
    // The edges grouped by their first row, in their order.
    std::fill(rowFirst, rowFirst + rows + 1, 0);
    for (const Edge& e : edges) ++rowFirst[e.firstRow - minRow + 1];
    for (size_t r = 0; r < rows; ++r) rowFirst[r + 1] += rowFirst[r];
    for (size_t k = 0; k < edgeCount; ++k) byRow[rowFirst[edges[k].firstRow - minRow]++] = static_cast<int32_t>(k);
    // Each row's first moved on to the next row's: step them back.
    for (size_t r = rows; r > 0; --r) rowFirst[r] = rowFirst[r - 1];
    rowFirst[0] = 0;
    if (rule == FillRule::NonZero)
        scanEdges<FillRule::NonZero>(edges.data(), byRow, rowFirst, active, runs, room.keys.data(), minRow, maxRow, visitor);
    else
        scanEdges<FillRule::EvenOdd>(edges.data(), byRow, rowFirst, active, runs, room.keys.data(), minRow, maxRow, visitor);
}

Spans lineSpans(Point a, Point b, int32_t penWidth, int32_t penHeight) {
    ShapeScratch scratch;
    Spans s;
    lineSpansInto(a, b, penWidth, penHeight, scratch, s);
    return s;
}

void lineSpansInto(Point a, Point b, int32_t penWidth, int32_t penHeight, ShapeScratch& scratch, Spans& s) {
    s.reset(std::min(a.y, b.y));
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
        const int64_t m = (2 * i * std::llabs(d) + steps) / (2 * steps);  // halves away from the start
        return d < 0 ? -m : m;
    };
    for (int64_t i = 0; i <= steps; ++i) {
        int64_t x = a.x, y = a.y;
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
        const size_t first = static_cast<size_t>(std::max(0, r - penHeight + 1));
        const size_t last = static_cast<size_t>(std::min(walkRows - 1, r));
        const int32_t lo = std::min(minX[first], minX[last]);
        const int32_t hi = std::max(maxX[first], maxX[last]);
        if (lo <= hi) s.add(lo, hi + penWidth);
        s.endRow();
    }
}

}  // namespace tbxscan
