#include "geometry/math/intersect.h"

#include <algorithm>
#include <cstdlib>
#include <initializer_list>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "geometry/math/curvehelpers.h"
#include "geometry/math/planegeometry.h"
#include "geometry/math/tolerances.h"
#include "geometry/math/wrapping.h"

namespace {

// Far beyond the depth that coordinates within 32 bits need (each level halves the pieces, so
// about 32 levels bring any chord below the tolerances), and still a bound on the work.
constexpr int16_t kMaxSubdivisionDepth = 48;

// Bits of the end-touch word: which ends of A and B lie within kEndTouchDistance of each other.
enum EndTouch : uint16_t { kStartStart = 1, kStartEnd = 2, kEndStart = 4, kEndEnd = 8 };

#if defined(__SSE2__)
// The control box as the lanes (x, y) of its low and high corners, in doubles (the words convert
// exactly): each point's two words convert at once, and the minima and maxima work on both lanes.
// The halving takes four of these for each pair of pieces it halves.
struct LaneBox {
    __m128d low, high;
};

inline LaneBox controlBoxLanes(const CubicSegment& s) {
    static_assert(sizeof(FixedPoint) == 2 * sizeof(int32_t));
    const auto lanes = [&s](int i) { return _mm_cvtepi32_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&s.pts[i]))); };
    const __m128d p0 = lanes(0), p1 = lanes(1), p2 = lanes(2), p3 = lanes(3);
    return {_mm_min_pd(_mm_min_pd(p0, p1), _mm_min_pd(p2, p3)), _mm_max_pd(_mm_max_pd(p0, p1), _mm_max_pd(p2, p3))};
}

inline bool boxesOverlap(const LaneBox& p, const LaneBox& q) {
    return _mm_movemask_pd(_mm_and_pd(_mm_cmple_pd(p.low, q.high), _mm_cmple_pd(q.low, p.high))) == 3;
}

using HalvingBox = LaneBox;
inline HalvingBox halvingBox(const CubicSegment& s) { return controlBoxLanes(s); }
#else
struct Box {
    int64_t xmin, ymin, xmax, ymax;
};

// Formed on the 32-bit words (the searches take it millions of times), widened at the end.
inline Box controlBox(const CubicSegment& s) {
    const int32_t x0 = fixedRaw(s.pts[0].x), x1 = fixedRaw(s.pts[1].x), x2 = fixedRaw(s.pts[2].x), x3 = fixedRaw(s.pts[3].x);
    const int32_t y0 = fixedRaw(s.pts[0].y), y1 = fixedRaw(s.pts[1].y), y2 = fixedRaw(s.pts[2].y), y3 = fixedRaw(s.pts[3].y);
    return Box{std::min(std::min(x0, x1), std::min(x2, x3)), std::min(std::min(y0, y1), std::min(y2, y3)),
               std::max(std::max(x0, x1), std::max(x2, x3)), std::max(std::max(y0, y1), std::max(y2, y3))};
}

bool boxesOverlap(const Box& p, const Box& q) {
    return p.xmin <= q.xmax && q.xmin <= p.xmax && p.ymin <= q.ymax && q.ymin <= p.ymax;
}

using HalvingBox = Box;
inline HalvingBox halvingBox(const CubicSegment& s) { return controlBox(s); }
#endif

// The control boxes meet. Without SSE2: in x first, so that segments apart in x never have their
// y read. Inline: the overlap pass asks it first of every pair it tests.
[[gnu::always_inline]] inline bool boxesOverlap(const CubicSegment& a, const CubicSegment& b) {
#if defined(__SSE2__)
    return boxesOverlap(controlBoxLanes(a), controlBoxLanes(b));
#else
    const auto range = [](const CubicSegment& s, auto coordinate, int32_t& low, int32_t& high) {
        const int32_t c0 = fixedRaw(coordinate(s.pts[0])), c1 = fixedRaw(coordinate(s.pts[1]));
        const int32_t c2 = fixedRaw(coordinate(s.pts[2])), c3 = fixedRaw(coordinate(s.pts[3]));
        low = std::min(std::min(c0, c1), std::min(c2, c3));
        high = std::max(std::max(c0, c1), std::max(c2, c3));
    };
    const auto meet = [&](auto coordinate) {
        int32_t lowA, highA, lowB, highB;
        range(a, coordinate, lowA, highA);
        range(b, coordinate, lowB, highB);
        return lowA <= highB && lowB <= highA;
    };
    return meet([](const FixedPoint& p) { return p.x; }) && meet([](const FixedPoint& p) { return p.y; });
#endif
}

// |u - v| in raw 16.16 units, exact in 64 bits.
int64_t distance(Fixed u, Fixed v) { return std::llabs(int64_t{fixedRaw(u)} - fixedRaw(v)); }

// Both coordinates strictly closer than limit.
bool within(const FixedPoint& a, const FixedPoint& b, Fixed limit) {
    return distance(a.x, b.x) < fixedRaw(limit) && distance(a.y, b.y) < fixedRaw(limit);
}

// The chord is at least limit long in x or in y.
bool chordAtLeast(const CubicSegment& s, Fixed limit) {
    return distance(s.pts[3].x, s.pts[0].x) >= fixedRaw(limit) || distance(s.pts[3].y, s.pts[0].y) >= fixedRaw(limit);
}

// The two halves of a piece split at 0.5, with their parameter intervals [t0, m] and [m, t1].
struct Halves {
    CurvePiece first, second;
};

bool isLineForm(const CubicSegment& s);

[[gnu::always_inline]] inline Halves halvesOf(const CurvePiece& piece) {
    Halves h;
    if (isLineForm(piece.segment)) splitCubicAt(kFixedHalf, piece.segment, h.first.segment, h.second.segment);
    else halveCurveRoundingUp(piece.segment, h.first.segment, h.second.segment);
    const Fixed m = midRoundUp(piece.t0, piece.t1);
    h.first.t0 = piece.t0;
    h.first.t1 = m;
    h.second.t0 = m;
    h.second.t1 = piece.t1;
    return h;
}

void setParameter(CurvePiece& piece, Fixed t) { piece.t0 = piece.t1 = t; }

int16_t sideOfChord(const CubicSegment& chord, const FixedPoint& p) {
    const FixedPoint& p0 = chord.pts[0];
    const FixedPoint& p3 = chord.pts[3];
    return orientationSign(wrapSub(p3.x, p0.x), wrapSub(p3.y, p0.y), wrapSub(p.x, p0.x), wrapSub(p.y, p0.y));
}


bool isLineForm(const CubicSegment& s) { return s.pts[1] == s.pts[0] && s.pts[2] == s.pts[3]; }

// Whether two lines in line form lie so far apart that overlappingPiecesMeet, with no touching
// ends, cannot answer yes. It answers yes only for a pair of final pieces whose boxes meet, and
// the halving keeps lines in line form:
// - a final piece is less than geometryTolerance wide in x and in y, or its interval has shrunk to
//   one parameter, which takes 17 halvings: it is then at most 1/2^17 of its line wide, plus 1
//   for the rounded midpoints;
// - each rounded midpoint lies within 1/2 of the exact one of the rounded ends, so a piece of
//   the 48 levels at most lies within 24 of its line in x and y.
// So when the boxes of final pieces meet, some point of each line lies within reach(a) +
// reach(b) + 48 of the other in x and y, and a move by r in x and y changes the cross product
// with a chord by at most r (|dx| + |dy|). Exact in 128 bits.
bool linesStayApart(const CubicSegment& a, const CubicSegment& b) {
    const auto reach = [](const CubicSegment& s) {
        const int64_t span = std::max(distance(s.pts[3].x, s.pts[0].x), distance(s.pts[3].y, s.pts[0].y));
        return std::max(int64_t{fixedRaw(geometryTolerance)}, span >> 16) + 1;
    };
    const int64_t r = reach(a) + reach(b) + 48 + 16;
    const auto beyond = [r](const CubicSegment& line, const CubicSegment& other) {
        const int64_t x0 = fixedRaw(line.pts[0].x), y0 = fixedRaw(line.pts[0].y);
        const int64_t dx = fixedRaw(line.pts[3].x) - x0, dy = fixedRaw(line.pts[3].y) - y0;
        const auto across = [&](const FixedPoint& p) {
            return static_cast<__int128>(dx) * (fixedRaw(p.y) - y0) - static_cast<__int128>(dy) * (fixedRaw(p.x) - x0);
        };
        const __int128 limit = static_cast<__int128>(r) * (std::llabs(dx) + std::llabs(dy));
        const __int128 c0 = across(other.pts[0]), c3 = across(other.pts[3]);
        return (c0 > limit && c3 > limit) || (c0 < -limit && c3 < -limit);
    };
    return beyond(a, b) || beyond(b, a);
}

// isPointOnCurve takes a point as on a piece when it lies no more than kLowMargin below or left of
// the piece's control box and no more than kHighMargin above or right of it.
constexpr int64_t kLowMargin = fixedRaw(geometryTolerance / 4);
constexpr int64_t kHighMargin = fixedRaw(geometryTolerance / 2);

// Whether the point lies so far across the chord line, beyond the strip the control points span,
// that isPointOnCurve cannot take it. The test takes the point only within the margins of the box
// of a piece of the 16th level of halving, so it is enough that no such box comes near:
// - rounding: a halving moves its pieces' control points at most 3/2 raw units (x and y) from
//   the exact ones of the rounded parent (three rounded midpoints), and the exact halving never
//   widens a difference, so a 16th-level point lies within 24 of the exact piece's point, and
//   within the hull of the control points moved by 24;
// - size: an exact piece of 1/65536 of the parameter has its controls within 4/65536 of the
//   largest leg (in x, and in y) of its first point (the derivative is at most 3 legs), so its
//   box is at most 8/65536 of the largest leg wide, 48 more when rounded.
// A point taken lies within the box's width plus kHighMargin of the piece's first point in x (and
// in y), and a move by (ex, ey) changes the cross product with the chord by at most
// |dx| |ey| + |dy| |ex|. Exact in 128 bits for any coordinates.
constexpr int64_t kStripMargin = 320;
static_assert(kStripMargin >= kHighMargin + 24 + 48 + 64);

bool farAcrossControlStrip(const CubicSegment& s, int64_t px, int64_t py) {
    const int64_t x0 = fixedRaw(s.pts[0].x), y0 = fixedRaw(s.pts[0].y);
    const int64_t x1 = fixedRaw(s.pts[1].x), y1 = fixedRaw(s.pts[1].y);
    const int64_t x2 = fixedRaw(s.pts[2].x), y2 = fixedRaw(s.pts[2].y);
    const int64_t dx = fixedRaw(s.pts[3].x) - x0, dy = fixedRaw(s.pts[3].y) - y0;
    const auto across = [&](int64_t x, int64_t y) {
        return static_cast<__int128>(dx) * (y - y0) - static_cast<__int128>(dy) * (x - x0);
    };
    const __int128 c1 = across(x1, y1);
    const __int128 c2 = across(x2, y2);
    const __int128 c = across(px, py);
    const int64_t legX = std::max({std::llabs(x1 - x0), std::llabs(x2 - x1), std::llabs(x0 + dx - x2)});
    const int64_t legY = std::max({std::llabs(y1 - y0), std::llabs(y2 - y1), std::llabs(y0 + dy - y2)});
    const int64_t adx = std::llabs(dx), ady = std::llabs(dy);
    // 1/4096 of the legs: twice the 8/65536 of the piece's width.
    const __int128 margin = static_cast<__int128>(kStripMargin) * (adx + ady) +
                            ((static_cast<__int128>(adx) * legY + static_cast<__int128>(ady) * legX) >> 12) + 1;
    return c > std::max(std::max(c1, c2), __int128{0}) + margin || c < std::min(std::min(c1, c2), __int128{0}) - margin;
}

// The point lies within the margins of the control box: isPointOnCurve's first test. Forced
// inline: GCC otherwise keeps it out of line, which costs its callers more than its own work.
[[gnu::always_inline]] inline bool nearControlBox(const CubicSegment& s, int64_t px, int64_t py) {
#if defined(__SSE2__)
    const LaneBox box = controlBoxLanes(s);
    const __m128d p = _mm_set_pd(static_cast<double>(py), static_cast<double>(px));
    const __m128d lowReach = _mm_add_pd(p, _mm_set1_pd(kLowMargin));
    const __m128d highReach = _mm_sub_pd(p, _mm_set1_pd(kHighMargin));
    return _mm_movemask_pd(_mm_and_pd(_mm_cmple_pd(box.low, lowReach), _mm_cmpge_pd(box.high, highReach))) == 3;
#else
    const Box box = controlBox(s);
    return box.xmin <= px + kLowMargin && box.xmax >= px - kHighMargin && box.ymin <= py + kLowMargin &&
           box.ymax >= py - kHighMargin;
#endif
}

bool subdivide(CurvePiece& a, CurvePiece& b, int16_t depth);
bool overlappingPiecesMeet(CurvePiece& a, CurvePiece& b, int16_t depth, uint16_t touch);

// Whether an end of one of two segments lies on the whole of the other (isPointOnCurve at depth
// 0), each asked once for the length of an intersectCubicSegments call: its touch test, the
// search's touching ends and its end tests ask the same questions of the same segments, and a yes
// halves 16 levels. The slots: A's start on B, A's end on B, B's start on A, B's end on A.
class EndsOnOther {
public:
    EndsOnOther(const CubicSegment& a, const CubicSegment& b) : a_(a), b_(b) {}

    bool lies(int slot) {
        const FixedPoint& p = end(slot);
        // Most points lie off the box: told before anything is kept.
        return nearControlBox(on(slot), fixedRaw(p.x), fixedRaw(p.y)) && liesNear(slot);
    }
    // lies(slot) for an end that lies within the margins of the other's control box.
    bool liesNear(int slot) {
        if (!known_[slot]) {
            const FixedPoint& p = end(slot);
            pieces_[slot] = wholePiece(on(slot));
            on_[slot] = isPointOnCurve(pieces_[slot], p.x, p.y, 0);
            known_[slot] = true;
        }
        return on_[slot];
    }
    // The piece of the other segment that holds the end, once lies(slot) has said yes.
    const CurvePiece& piece(int slot) const { return pieces_[slot]; }

private:
    const CubicSegment& on(int slot) const { return slot < 2 ? b_ : a_; }
    const FixedPoint& end(int slot) const { return (slot < 2 ? a_ : b_).pts[(slot & 1) * 3]; }

    const CubicSegment& a_;
    const CubicSegment& b_;
    bool known_[4] = {};
    bool on_[4] = {};
    CurvePiece pieces_[4];
};

// isPointOnCurve at depth 0 for the end (slot) of one segment on piece, the whole of the other,
// through ends when there is one.
bool endLiesOn(EndsOnOther* ends, int slot, CurvePiece& piece, const FixedPoint& p) {
    if (!ends) return isPointOnCurve(piece, p.x, p.y, 0);
    if (!ends->lies(slot)) return false;
    piece = ends->piece(slot);
    return true;
}

bool searchPieces(CurvePiece& a, CurvePiece& b, int16_t depth, EndsOnOther* ends);

}  // namespace

bool isPointOnCurve(CurvePiece& piece, Fixed x, Fixed y, int16_t depth) {
    const CubicSegment& s = piece.segment;
    // The box first: it turns away most points, and every test here only turns points away.
    const int64_t px = fixedRaw(x), py = fixedRaw(y);
    if (!nearControlBox(s, px, py)) return false;
    if (depth == 0) {
        const FixedPoint point{x, y};
        if (within(s.pts[0], point, kEndTouchDistance) || within(s.pts[3], point, kEndTouchDistance)) return false;
        if (farAcrossControlStrip(s, px, py)) return false;
    }
    if (depth > 15) return true;
    Halves h = halvesOf(piece);
    for (CurvePiece* half : {&h.first, &h.second}) {
        if (isPointOnCurve(*half, x, y, static_cast<int16_t>(depth + 1))) {
            piece = *half;
            return true;
        }
    }
    return false;
}

bool intersectCurvePieces(CurvePiece& a, CurvePiece& b, int16_t depth) { return searchPieces(a, b, depth, nullptr); }

namespace {

// intersectCurvePieces; at depth 0 the pieces are the whole segments of ends, when there is one.
bool searchPieces(CurvePiece& a, CurvePiece& b, int16_t depth, EndsOnOther* ends) {
    const CubicSegment& A = a.segment;
    const CubicSegment& B = b.segment;
    uint16_t touch = 0;
    if (depth == 0) {
        if (within(A.pts[0], B.pts[0], kEndTouchDistance)) touch |= kStartStart;
        if (within(A.pts[0], B.pts[3], kEndTouchDistance)) touch |= kStartEnd;
        if (within(A.pts[3], B.pts[0], kEndTouchDistance)) touch |= kEndStart;
        if (within(A.pts[3], B.pts[3], kEndTouchDistance)) touch |= kEndEnd;
        // One end touching both ends of the other, or both ends touching the same end.
        const auto both = [touch](uint16_t p, uint16_t q) { return (touch & p) && (touch & q); };
        if (both(kStartStart, kStartEnd) || both(kEndStart, kEndEnd) || both(kStartStart, kEndStart) ||
            both(kStartEnd, kEndEnd))
            return false;
        // An end of one lying on the other is the intersection.
        if ((touch & (kStartStart | kStartEnd)) && endLiesOn(ends, 1, b, A.pts[3])) {
            setParameter(a, kFixedOne);
            return true;
        }
        if ((touch & (kEndStart | kEndEnd)) && endLiesOn(ends, 0, b, A.pts[0])) {
            setParameter(a, 0);
            return true;
        }
        if ((touch & (kStartStart | kEndStart)) && endLiesOn(ends, 3, a, B.pts[3])) {
            setParameter(b, kFixedOne);
            return true;
        }
        if ((touch & (kStartEnd | kEndEnd)) && endLiesOn(ends, 2, a, B.pts[0])) {
            setParameter(b, 0);
            return true;
        }
        if (!touch && isLineForm(A) && isLineForm(B) && linesStayApart(A, B)) return false;
    }
    if (!boxesOverlap(A, B)) return false;
    return overlappingPiecesMeet(a, b, depth, touch);
}

// The rest of intersectCurvePieces for pieces whose boxes overlap. Each half's box is worked out
// once, and a pair of halves whose boxes are apart is passed over without a call.
bool overlappingPiecesMeet(CurvePiece& a, CurvePiece& b, int16_t depth, uint16_t touch) {
    const CubicSegment& A = a.segment;
    const CubicSegment& B = b.segment;
    const bool nearStartA = a.t1 < kNearStartParameter, nearEndA = a.t0 > kNearEndParameter;
    const bool nearStartB = b.t1 < kNearStartParameter, nearEndB = b.t0 > kNearEndParameter;
    if (((touch & kStartStart) && nearStartA && nearStartB) || ((touch & kStartEnd) && nearStartA && nearEndB) ||
        ((touch & kEndStart) && nearEndA && nearStartB) || ((touch & kEndEnd) && nearEndA && nearEndB))
        return false;  // touching ends are not intersections

    if (a.t0 != a.t1 && (chordAtLeast(A, geometryTolerance) || chordAtLeast(B, geometryTolerance))) {
        if (depth >= kMaxSubdivisionDepth) return false;
        Halves ha = halvesOf(a);
        Halves hb = halvesOf(b);
        const int16_t next = static_cast<int16_t>(depth + 1);
        const HalvingBox boxesA[2] = {halvingBox(ha.first.segment), halvingBox(ha.second.segment)};
        const HalvingBox boxesB[2] = {halvingBox(hb.first.segment), halvingBox(hb.second.segment)};
        CurvePiece* piecesA[2] = {&ha.first, &ha.second};
        CurvePiece* piecesB[2] = {&hb.first, &hb.second};
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 2; ++j) {
                if (!boxesOverlap(boxesA[i], boxesB[j])) continue;
                CurvePiece trialA = *piecesA[i];
                CurvePiece trialB = *piecesB[j];
                if (overlappingPiecesMeet(trialA, trialB, next, touch)) {
                    a = trialA;
                    b = trialB;
                    return true;
                }
            }
        return false;
    }

    // Both pieces are below the tolerance: an intersection unless it is a touching end or the
    // chords lie side by side.
    const bool startA = a.t0 == 0, endA = a.t1 == kFixedOne, startB = b.t0 == 0, endB = b.t1 == kFixedOne;
    if (((touch & kStartStart) && (startA || startB)) || ((touch & kStartEnd) && (startA || endB)) ||
        ((touch & kEndStart) && (endA || startB)) || ((touch & kEndEnd) && (endA || endB)))
        return false;
    const int16_t o1 = sideOfChord(A, B.pts[0]);
    const int16_t o2 = sideOfChord(A, B.pts[3]);
    if (o1 != 0 && o1 == o2) {
        const int16_t o3 = sideOfChord(B, A.pts[0]);
        const int16_t o4 = sideOfChord(B, A.pts[3]);
        if (o3 != 0 && o3 == o4) return false;
    }
    return true;
}

}  // namespace

// F(s, t) = A(s) - B(t); with J = dAy(s) dBx(t) - dBy(t) dAx(s) the Jacobian's determinant,
//   s' = s - (-dBy Fx + dBx Fy) / J,   t' = t - (-dAy Fx + dAx Fy) / J.
bool refineIntersection(const double (&X)[8], const double (&Y)[8], const double (&DX)[6], const double (&DY)[6],
                        double s, double t, double& sOut, double& tOut) {
    constexpr int kMaxIterations = 18;
    constexpr int kLastReset = 2;
    const auto cubic = [](const double* c, double u) { return ((c[0] * u + c[1]) * u + c[2]) * u + c[3]; };
    const auto quadratic = [](const double* c, double u) { return (c[0] * u + c[1]) * u + c[2]; };
    for (int i = 0; i < kMaxIterations; ++i) {
        for (double* u : {&s, &t}) {
            if (*u > 1.1 || *u < -0.1) {
                if (i > kLastReset) return false;
                *u = *u > 1.1 ? 0.9 : 0.1;
            }
        }
        const double fx = cubic(X, s) - cubic(X + 4, t);
        const double fy = cubic(Y, s) - cubic(Y + 4, t);
        const double dAx = quadratic(DX, s), dAy = quadratic(DY, s);
        const double dBx = quadratic(DX + 3, t), dBy = quadratic(DY + 3, t);
        const double J = dAy * dBx - dBy * dAx;
        if (std::abs(J) <= 0.0001 * std::abs(dBy * dAx)) return false;
        const double sNext = s - (-dBy * fx + dBx * fy) / J;
        const double tNext = t - (-dAy * fx + dAx * fy) / J;
        if (std::abs(s - sNext) < kNewtonStepTolerance && std::abs(t - tNext) < kNewtonStepTolerance) {
            sOut = sNext;
            tOut = tNext;
            return true;
        }
        s = sNext;
        t = tNext;
    }
    return false;
}

namespace {

// ---- How two segments relate ----

// Vectors between coordinates, exact in 64 bits; their products are formed in Wide: 128 bits for
// any coordinates, 64 bits when every component lies within 2^31 (each product is then within
// 2^62, and a sum or difference of two within 2^63).
struct Vector {
    int64_t x, y;
};

Vector between(const FixedPoint& from, const FixedPoint& to) {
    return {int64_t{fixedRaw(to.x)} - fixedRaw(from.x), int64_t{fixedRaw(to.y)} - fixedRaw(from.y)};
}

template <typename Wide>
int signOf(Wide v) {
    return v > 0 ? 1 : (v < 0 ? -1 : 0);
}

// Positive when v turns counter-clockwise from u (y upwards).
template <typename Wide = __int128>
int crossSign(const Vector& u, const Vector& v) {
    return signOf<Wide>(static_cast<Wide>(u.x) * v.y - static_cast<Wide>(u.y) * v.x);
}

template <typename Wide = __int128>
Wide dot(const Vector& u, const Vector& v) {
    return static_cast<Wide>(u.x) * v.x + static_cast<Wide>(u.y) * v.y;
}

// Every coordinate of both segments lies within [-2^30, 2^30), so the vectors between their
// points have components within 2^31.
bool withinHalfRange(const CubicSegment& a, const CubicSegment& b) {
#if defined(__SSE2__)
    // The same sums and ORs on four words at a time (wrapping 32-bit adds, as the unsigned ones).
    const auto offset = [](const CubicSegment& s, int half) {
        const __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&s.pts[2 * half]));
        return _mm_add_epi32(words, _mm_set1_epi32(0x40000000));
    };
    const __m128i bits =
        _mm_or_si128(_mm_or_si128(offset(a, 0), offset(a, 1)), _mm_or_si128(offset(b, 0), offset(b, 1)));
    return _mm_movemask_ps(_mm_castsi128_ps(bits)) == 0;  // no lane's top bit set
#else
    const auto offsetBits = [](const CubicSegment& s) {
        uint32_t bits = 0;
        for (const FixedPoint& pt : s.pts)
            bits |= (static_cast<uint32_t>(fixedRaw(pt.x)) + 0x40000000u) |
                    (static_cast<uint32_t>(fixedRaw(pt.y)) + 0x40000000u);
        return bits;
    };
    return ((offsetBits(a) | offsetBits(b)) & 0x80000000u) == 0;
#endif
}


int64_t controlDistance(const FixedPoint& a, const FixedPoint& b) {
    return distance(a.x, b.x) + distance(a.y, b.y);
}

bool pointOnSegment(const CubicSegment& segment, const FixedPoint& p) {
    // Most points lie off the box: told before the copy.
    if (!nearControlBox(segment, fixedRaw(p.x), fixedRaw(p.y))) return false;
    CurvePiece piece = wholePiece(segment);  // a fresh copy: the test narrows it
    return isPointOnCurve(piece, p.x, p.y, 0);
}

// The points of one segment at the parameters 0.5 and 0.25 both lie on the other.
bool innerPointsLieOn(const CubicSegment& from, const CubicSegment& on) {
    CubicSegment first, second;
    splitCubicAt(kFixedHalf, from, first, second);
    if (!pointOnSegment(on, first.pts[3])) return false;
    splitCubicAt(kFixedOne / 4, from, first, second);
    return pointOnSegment(on, first.pts[3]);
}

// Whether b enters the wedge of a at their shared end point p. The wedge is the smallest angle
// at p holding the directions to a's other end q and to a's controls (a control at p stands for
// q). A wedge of a half turn or more counts as entered; a straight a has none.
// Wide forms the products of the vectors between points of a and b (see Vector). With ends, a
// and b are its two segments, a first when startSlot is 0, b first when it is 2.
template <typename Wide>
bool entersWedge(const CubicSegment& a, const FixedPoint& p, const CubicSegment& b, EndsOnOther* ends,
                 int startSlot) {
    const bool farEnd = a.pts[0] == p;
    const FixedPoint q = farEnd ? a.pts[3] : a.pts[0];
    if (nearControlBox(b, fixedRaw(q.x), fixedRaw(q.y)) &&
        (ends ? ends->liesNear(startSlot + farEnd) : pointOnSegment(b, q)))
        return true;
    const FixedPoint c1 = a.pts[1] == p ? q : a.pts[1];
    const FixedPoint c2 = a.pts[2] == p ? q : a.pts[2];
    const Vector u = between(p, q);
    const Vector v1 = between(p, c1);
    const Vector v2 = between(p, c2);
    const int s1 = crossSign<Wide>(u, v1);
    const int s2 = crossSign<Wide>(u, v2);
    if (s1 == 0 && s2 == 0) return false;

    Vector right, left;  // the wedge runs counter-clockwise from right to left
    if (s1 * s2 < 0) {
        const Vector& ccw = s1 > 0 ? v1 : v2;
        const Vector& cw = s1 > 0 ? v2 : v1;
        if (crossSign<Wide>(cw, ccw) <= 0) return true;  // the way through u is a half turn or more
        right = cw;
        left = ccw;
    } else {
        const int side = s1 != 0 ? s1 : s2;
        Vector w;  // the control at the larger angle from u
        if (s1 == 0) w = dot<Wide>(u, v1) < 0 ? v1 : v2;
        else if (s2 == 0) w = dot<Wide>(u, v2) < 0 ? v2 : v1;
        else w = side * crossSign<Wide>(v1, v2) > 0 ? v2 : v1;
        if (crossSign<Wide>(u, w) == 0) return true;  // pointing straight back: a half turn
        right = side > 0 ? u : w;
        left = side > 0 ? w : u;
    }
    const auto inside = [&](const FixedPoint& point) {
        const Vector r = between(p, point);
        return crossSign<Wide>(right, r) > 0 && crossSign<Wide>(r, left) > 0;
    };
    return inside(b.pts[0]) || inside(b.pts[3]) || inside(b.pts[2]) || inside(b.pts[1]);
}

}  // namespace

bool segmentsEqual(const CubicSegment& a, const CubicSegment& b) {
    const bool sameDirection = a.pts[0] == b.pts[0] && a.pts[3] == b.pts[3];
    const bool oppositeDirection = a.pts[0] == b.pts[3] && a.pts[3] == b.pts[0];
    if (!sameDirection && !oppositeDirection) return false;
    constexpr int64_t kControlLimit = 30 * int64_t{fixedRaw(geometryTolerance)};
    if (sameDirection && controlDistance(a.pts[1], b.pts[1]) + controlDistance(a.pts[2], b.pts[2]) < kControlLimit)
        return true;
    if (oppositeDirection &&
        controlDistance(a.pts[1], b.pts[2]) + controlDistance(a.pts[2], b.pts[1]) < kControlLimit)
        return true;
    return innerPointsLieOn(a, b) || innerPointsLieOn(b, a);
}

namespace {

// Inline: the touch test takes it twice a call, a million times in the overlap pass.
template <typename Wide>
[[gnu::always_inline]] inline bool forwardCurve(const CubicSegment& segment) {
    const FixedPoint& p0 = segment.pts[0];
    const FixedPoint& p3 = segment.pts[3];
    return dot<Wide>(between(p0, segment.pts[1]), between(p0, p3)) >= 0 &&
           dot<Wide>(between(p3, segment.pts[2]), between(p3, p0)) >= 0;
}

template <typename Wide>
bool onlyTouchAt(const CubicSegment& a, const FixedPoint& p, const CubicSegment& b, EndsOnOther* ends) {
    return forwardCurve<Wide>(a) && forwardCurve<Wide>(b) && !entersWedge<Wide>(a, p, b, ends, 0) &&
           !entersWedge<Wide>(b, p, a, ends, 2);
}

// segmentsTouchOnly; with ends, a and b are its two segments in that order.
bool touchOnly(const CubicSegment& a, const CubicSegment& b, EndsOnOther* ends) {
    const FixedPoint* shared = a.pts[0] == b.pts[0] || a.pts[0] == b.pts[3]   ? &a.pts[0]
                               : a.pts[3] == b.pts[0] || a.pts[3] == b.pts[3] ? &a.pts[3]
                                                                              : nullptr;
    if (!shared) return false;
    const FixedPoint p = *shared;
    return withinHalfRange(a, b) ? onlyTouchAt<int64_t>(a, p, b, ends) : onlyTouchAt<__int128>(a, p, b, ends);
}

}  // namespace

bool isForwardCurve(const CubicSegment& segment) { return forwardCurve<__int128>(segment); }

bool segmentsTouchOnly(const CubicSegment& a, const CubicSegment& b) { return touchOnly(a, b, nullptr); }

bool intersectCubicSegments(CubicSegment& A, CubicSegment& B, CubicSegment& a1, CubicSegment& a2, CubicSegment& b1,
                            CubicSegment& b2) {
    if (!boxesOverlap(A, B)) return false;
    normalizeLineSegment(A);
    normalizeLineSegment(B);
    EndsOnOther ends(A, B);
    // Most pairs do not share both ends, which segmentsEqual asks first: told without the call.
    const bool sameEnds =
        (A.pts[0] == B.pts[0] && A.pts[3] == B.pts[3]) || (A.pts[0] == B.pts[3] && A.pts[3] == B.pts[0]);
    if ((sameEnds && segmentsEqual(A, B)) || touchOnly(A, B, &ends)) return false;

    CurvePiece pa = wholePiece(A);
    CurvePiece pb = wholePiece(B);
    double X[8], Y[8], DX[6], DY[6];
    {
        double ax[4], ay[4], bx[4], by[4];
        cubicToPolynomial(A, ax, ay);
        cubicToPolynomial(B, bx, by);
        std::copy(ax, ax + 4, X);
        std::copy(bx, bx + 4, X + 4);
        std::copy(ay, ay + 4, Y);
        std::copy(by, by + 4, Y + 4);
        // The derivatives' coefficients (polyDerivative's), formed in place.
        for (int i = 0; i < 3; ++i) {
            const double factor = 3 - i;
            DX[i] = factor * ax[i];
            DX[3 + i] = factor * bx[i];
            DY[i] = factor * ay[i];
            DY[3 + i] = factor * by[i];
        }
    }
    const auto inUnit = [](double u) { return u >= 0 && u <= 1; };
    const auto awayFromEnds = [](double u) {
        constexpr double kNearStart = fixedRaw(kNearStartParameter) / 65536.0;  // as fixedToDouble scales
        constexpr double kNearEnd = fixedRaw(kNearEndParameter) / 65536.0;
        return u > kNearStart && u < kNearEnd;
    };
    const auto acceptable = [&](double s, double t) {
        return inUnit(s) && inUnit(t) && (awayFromEnds(s) || awayFromEnds(t));
    };

    // Newton's method first; subdivision when it fails or lands at an end.
    bool useParameters = false;
    double s = 0.5, t = 0.5;
    bool converged = refineIntersection(X, Y, DX, DY, 0.5, 0.5, s, t);
    if (converged && (!inUnit(s) || !inUnit(t))) {
        const double s0 = s < 0 ? 0.05 : (s > 1 ? 0.95 : s);
        const double t0 = t < 0 ? 0.05 : (t > 1 ? 0.95 : t);
        if (!refineIntersection(X, Y, DX, DY, s0, t0, s, t)) s = t = -1;
    }
    if (converged && acceptable(s, t)) {
        useParameters = true;
    } else {
        if (!searchPieces(pa, pb, 0, &ends)) return false;
        const double s0 = fixedToDouble(midRoundUp(pa.t0, pa.t1));
        const double t0 = fixedToDouble(midRoundUp(pb.t0, pb.t1));
        if (refineIntersection(X, Y, DX, DY, s0, t0, s, t)) {
            for (double* u : {&s, &t}) {
                if (*u < 0 && *u > -0.0001) *u = 0;
                if (*u > 1 && *u < 1.0001) *u = 1;
            }
            useParameters = acceptable(s, t);
        }
    }
    if (useParameters) {
        setParameter(pa, doubleToFixed(s));
        setParameter(pb, doubleToFixed(t));
    }

    // An end of one segment lying on the other is the intersection (tested on the whole segments).
    if (ends.lies(0)) {
        setParameter(pa, 0);
        pb = ends.piece(0);
        useParameters = false;
    } else if (ends.lies(1)) {
        setParameter(pa, kFixedOne);
        pb = ends.piece(1);
        useParameters = false;
    } else if (ends.lies(2)) {
        setParameter(pb, 0);
        pa = ends.piece(2);
        useParameters = false;
    } else if (ends.lies(3)) {
        setParameter(pb, kFixedOne);
        pa = ends.piece(3);
        useParameters = false;
    }

    if (useParameters) {
        splitCubicAtDouble(s, A, a1, a2);
        splitCubicAtDouble(t, B, b1, b2);
    } else {
        splitCubicAt(midRoundUp(pa.t0, pa.t1), A, a1, a2);
        splitCubicAt(midRoundUp(pb.t0, pb.t1), B, b1, b2);
    }

    // A split point at a segment's end moves the intersection there; both segments at an end
    // means they only touch.
    const auto atEnd = [](const CurvePiece& p) { return p.t0 == 0 || p.t1 == kFixedOne; };
    if (within(a1.pts[3], A.pts[0], kEndTouchDistance)) {
        setParameter(pa, 0);
        if (atEnd(pb)) return false;
    }
    if (within(a1.pts[3], A.pts[3], kEndTouchDistance)) {
        setParameter(pa, kFixedOne);
        if (atEnd(pb)) return false;
    }
    if (within(b1.pts[3], B.pts[3], kEndTouchDistance)) {
        setParameter(pb, kFixedOne);
        if (atEnd(pa)) return false;
    }
    if (within(b1.pts[3], B.pts[0], kEndTouchDistance)) {
        setParameter(pb, 0);
        if (atEnd(pa)) return false;
    }

    // The common point: an end when the intersection is at one, else the mean of the two split
    // points snapped to the 1/8192 grid.
    FixedPoint common;
    if (pa.t0 == 0) {
        common = a1.pts[0];
        a1.pts[1] = a1.pts[2] = a1.pts[0];
    } else if (pa.t1 == kFixedOne) {
        common = a2.pts[3];
        a2.pts[2] = a2.pts[3];
    } else if (pb.t0 == 0) {
        common = b1.pts[0];
        b1.pts[1] = b1.pts[2] = b1.pts[0];
    } else if (pb.t1 == kFixedOne) {
        common = b2.pts[3];
        b2.pts[2] = b2.pts[3];
    } else {
        const auto snap = [](Fixed v) {
            const uint32_t bits = static_cast<uint32_t>(fixedRaw(wrapAdd(v, fixedFromRaw(3))));
            const Fixed snapped = fixedFromRaw(static_cast<int32_t>(bits & ~7u));
            return distance(snapped, v) <= fixedRaw(geometryTolerance) ? snapped : v;
        };
        common = {snap(midRoundUp(a1.pts[3].x, b1.pts[3].x)), snap(midRoundUp(a1.pts[3].y, b1.pts[3].y))};
    }

    // All four pieces meet exactly there, each neighbouring control moving with its end.
    const auto moveEnd = [&common](FixedPoint& end, FixedPoint& control) {
        control.x = wrapAdd(control.x, wrapSub(common.x, end.x));
        control.y = wrapAdd(control.y, wrapSub(common.y, end.y));
        end = common;
    };
    moveEnd(a1.pts[3], a1.pts[2]);
    moveEnd(b1.pts[3], b1.pts[2]);
    moveEnd(a2.pts[0], a2.pts[1]);
    moveEnd(b2.pts[0], b2.pts[1]);
    return true;
}

namespace {

// A piece shrunk to its start or its end, interval and all.
void collapseToStart(CurvePiece& p) {
    p.segment.pts[3] = p.segment.pts[0];
    p.t1 = p.t0;
}
void collapseToEnd(CurvePiece& p) {
    p.segment.pts[0] = p.segment.pts[3];
    p.t0 = p.t1;
}

bool subdivide(CurvePiece& a, CurvePiece& b, int16_t depth) {
    const CubicSegment& A = a.segment;
    const CubicSegment& B = b.segment;
    if (A.pts[0] == B.pts[3]) {
        collapseToStart(a);
        collapseToEnd(b);
        return true;
    }
    if (A.pts[0] == B.pts[0]) {
        collapseToStart(a);
        collapseToStart(b);
        return true;
    }
    if (A.pts[3] == B.pts[0]) {
        collapseToEnd(a);
        collapseToStart(b);
        return true;
    }
    if (A.pts[3] == B.pts[3]) {
        collapseToEnd(a);
        collapseToEnd(b);
        return true;
    }
    if (!boxesOverlap(A, B)) return false;
    constexpr Fixed kCoarse = fixedFromRaw(512);  // 1/128 unit
    if ((!chordAtLeast(A, kCoarse) && !chordAtLeast(B, kCoarse)) || a.t0 == a.t1 || b.t0 == b.t1) {
        const auto middle = [](const CubicSegment& s) {
            return FixedPoint{midRoundDown(s.pts[0].x, s.pts[3].x), midRoundDown(s.pts[0].y, s.pts[3].y)};
        };
        return within(middle(A), middle(B), kCoarse);
    }
    if (depth >= kMaxSubdivisionDepth) return false;
    const auto halves = [](const CurvePiece& p, CurvePiece& first, CurvePiece& second) {
        splitBezierAt(p.segment, kFixedHalf, first.segment, second.segment);
        const Fixed m = midRoundDown(p.t0, p.t1);
        first.t0 = p.t0;
        first.t1 = m;
        second.t0 = m;
        second.t1 = p.t1;
    };
    CurvePiece a1, a2, b1, b2;
    halves(a, a1, a2);
    halves(b, b1, b2);
    for (CurvePiece* pa : {&a1, &a2})
        for (CurvePiece* pb : {&b1, &b2}) {
            CurvePiece trialA = *pa;
            CurvePiece trialB = *pb;
            if (subdivide(trialA, trialB, static_cast<int16_t>(depth + 1))) {
                a = trialA;
                b = trialB;
                return true;
            }
        }
    return false;
}

}  // namespace

bool subdivideIntersect(CurvePiece& a, CurvePiece& b) { return subdivide(a, b, 0); }

namespace {

const CubicPoly& readyPoly(const CubicSegment& segment, CubicPoly& poly, int16_t& ready) {
    if (!ready) {
        cubicToPoly(segment, poly);
        ready = 1;
    }
    return poly;
}

// Touching (1) or crossing (0) at sA on A and sB on B: the chords from the whole-unit point
// before to the one after each intersection cross or do not. Before the start of a segment the
// point is taken from the end of the segment before it.
int16_t touchingAt(CurvePairRecord& r, Fixed sA, Fixed sB) {
    if (sA >= kFixedOne || sB >= kFixedOne) return 1;
    constexpr Fixed kStep = fixedFromRaw(0x800);  // 1/32

    FixedPoint beforeA, afterA, beforeB, afterB;
    const CubicPoly& polyA = readyPoly(r.curveA, r.polyA, r.polyReady[0]);
    const CubicPoly& polyB = readyPoly(r.curveB, r.polyB, r.polyReady[1]);
    if (sA < kStep) stepToNextPixel(readyPoly(r.prevA, r.polyPrevA, r.polyPrevReady[0]), kFixedOne, -kStep, beforeA);
    else stepToNextPixel(polyA, sA, -kStep, beforeA);
    stepToNextPixel(polyA, sA, kStep, afterA);
    if (sB < kStep) stepToNextPixel(readyPoly(r.prevB, r.polyPrevB, r.polyPrevReady[1]), kFixedOne, -kStep, beforeB);
    else stepToNextPixel(polyB, sB, -kStep, beforeB);
    stepToNextPixel(polyB, sB, kStep, afterB);
    const bool cross = intersectSegments(beforeA.x, beforeA.y, afterA.x, afterA.y, beforeB.x, beforeB.y, afterB.x,
                                         afterB.y, nullptr);
    return cross ? 0 : 1;
}

}  // namespace

// After each intersection the rest of A beyond it (from its piece's end plus 1/32) is searched
// again against the whole of B; the parameters after the first are computed as if each rest
// spanned [off, 1.0], so they are approximate by construction.
int16_t findCurveIntersections(CurvePairRecord& record) {
    constexpr Fixed kStep = fixedFromRaw(0x800);  // 1/32

    const int16_t limit = record.findAll ? 4 : 1;
    CubicSegment rest = record.curveA;
    CurvePiece pa = wholePiece(rest);
    CurvePiece pb = wholePiece(record.curveB);
    Fixed off = 0;
    Fixed previousB = 0;
    int16_t count = 0;
    while (count < limit && subdivideIntersect(pa, pb)) {
        const Fixed sA = wrapAdd(off, fixedMul(midRoundDown(pa.t0, pa.t1), wrapSub(kFixedOne, off)));
        const Fixed sB = midRoundDown(pb.t0, pb.t1);
        record.paramA[count] = sA;
        record.paramB[count] = sB;
        if (sA > kFixedOne || sB > kFixedOne) break;
        ++count;
        if ((off == sA || previousB == sB) && off != 0 && previousB != 0) --count;  // the previous one again
        else record.touching[count - 1] = touchingAt(record, sA, sB);
        off = wrapAdd(sA, kStep);
        previousB = sB;
        const Fixed cut = wrapAdd(pa.t1, kStep);
        if (cut >= kFixedOne) break;
        CubicSegment before;
        splitBezierAt(rest, cut, before, rest);
        pa = wholePiece(rest);
        pb = wholePiece(record.curveB);
    }
    record.scratch = 0;
    return count;
}
