#include "outlineops/engine/overlap.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <numbers>
#include <tuple>
#include <unordered_map>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "geometry/math/curvehelpers.h"
#include "geometry/math/intersect.h"
#include "geometry/math/pathalloc.h"
#include "geometry/math/tolerances.h"
#include "outlineops/engine/nesting.h"
#include "outlineops/engine/winding.h"

namespace {

constexpr uint32_t kTracedForward = 1;   // bit 0: the first tracing pass
constexpr uint32_t kTracedSecond = 2;    // bit 1: the second tracing pass
constexpr uint32_t kDiscarded = 4;       // bit 2
constexpr uint32_t kOnTraceForward = 8;  // bits 3 and 4: on the contour being traced, each way
constexpr uint32_t kOnTraceBackward = 16;
constexpr int32_t kSplitsPerPair = 64;   // splits of one edge pair before the pass gives up
constexpr Fixed kSnapDistance = 3 * pathEngineTolerance;
constexpr int64_t kWorkPerEdge = 256;   // intersection events an edge may cause

// One edge of the graph: a cubic, its bounds, its place in its contour (circular) and in the
// vertex ring of its end point (circular: every edge ending at the same point).
// version is the run's count of edge changes when the edge's points last changed: no two
// changes give the same number, even to an edge that took the record of a freed one, so a pair's
// versions tell that neither edge changed. quietNext, when it is still the following edge and
// neither edge changed since (quietVersions), was found only to touch this edge at their shared
// end point.
struct OverlapEdge {
    Fixed xMin, yMin, xMax, yMax;
    CubicSegment cubic;
    uint32_t flags;
    uint32_t version;
    EngineLink next, previous, ring;
    EngineLink quietNext;
    uint32_t quietVersions[2];
};

struct EdgeContour {
    Fixed xMin, yMin, xMax, yMax;
    EngineLink firstEdge, next, previous;
};

struct EdgeGraph {
    Fixed xMin, yMin, xMax, yMax;
    EngineLink firstContour;
};

// The graph, its edge count and the nesting tree of the removal going on, kept by the run.
EngineLink& graphRoot() { return currentEngineArena().overlapGraph; }
EngineLink& treeRoot() { return currentEngineArena().overlapTree; }
int32_t& edgeCount() { return currentEngineArena().overlapEdges; }
uint32_t& lastVersion() { return currentEngineArena().overlapVersions; }

OverlapEdge* edgeAt(EngineLink l) { return engineRecord<OverlapEdge>(l); }
EdgeContour* contourAt(EngineLink l) { return engineRecord<EdgeContour>(l); }
EngineLink linkOf(const void* p) { return engineLinkOf(p); }
OverlapEdge* nextEdge(const OverlapEdge* e) { return edgeAt(e->next); }
OverlapEdge* previousEdge(const OverlapEdge* e) { return edgeAt(e->previous); }
OverlapEdge* ringNext(const OverlapEdge* e) { return edgeAt(e->ring); }
bool discarded(const OverlapEdge* e) { return (e->flags & kDiscarded) != 0; }

// Both words at once (a point is two words, no padding).
bool same(FixedPoint a, FixedPoint b) { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b); }
// Within limit (positive) of each other in x and in y: each difference d has |d| < limit, that is
// d + limit - 1 in [0, 2 limit - 2], told by one unsigned comparison.
bool near(FixedPoint a, FixedPoint b, Fixed limit) {
    const uint64_t shift = static_cast<uint64_t>(fixedRaw(limit)) - 1, span = 2 * shift;
    return static_cast<uint64_t>(int64_t{fixedRaw(a.x)} - fixedRaw(b.x)) + shift <= span &&
           static_cast<uint64_t>(int64_t{fixedRaw(a.y)} - fixedRaw(b.y)) + shift <= span;
}

// Called after every change of an edge's points.
void refreshBounds(OverlapEdge* e) {
    e->version = ++lastVersion();
    const FixedPoint* p = e->cubic.pts;
#if defined(__SSE2__)
    // The points two to a vector (x, y, x, y): the least and greatest of each lane pair, then of
    // the two halves; the box's four words are stored together.
    static_assert(offsetof(OverlapEdge, yMin) == 4 && offsetof(OverlapEdge, xMax) == 8 && offsetof(OverlapEdge, yMax) == 12);
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2));
    const auto pick = [](__m128i take, __m128i u, __m128i v) { return _mm_or_si128(_mm_and_si128(take, u), _mm_andnot_si128(take, v)); };
    const __m128i ab = _mm_cmpgt_epi32(a, b);
    __m128i lo = pick(ab, b, a), hi = pick(ab, a, b);
    const __m128i loSwapped = _mm_shuffle_epi32(lo, _MM_SHUFFLE(1, 0, 3, 2)), hiSwapped = _mm_shuffle_epi32(hi, _MM_SHUFFLE(1, 0, 3, 2));
    lo = pick(_mm_cmpgt_epi32(lo, loSwapped), loSwapped, lo);
    hi = pick(_mm_cmpgt_epi32(hi, hiSwapped), hi, hiSwapped);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&e->xMin), _mm_unpacklo_epi64(lo, hi));
#else
    // Pairwise on the raw words, which compiles to plain selects (the forms over an initializer
    // list, or over references, pick addresses).
    const auto low = [](Fixed a, Fixed b, Fixed c, Fixed d) {
        const int32_t ab = std::min(fixedRaw(a), fixedRaw(b)), cd = std::min(fixedRaw(c), fixedRaw(d));
        return fixedFromRaw(std::min(ab, cd));
    };
    const auto high = [](Fixed a, Fixed b, Fixed c, Fixed d) {
        const int32_t ab = std::max(fixedRaw(a), fixedRaw(b)), cd = std::max(fixedRaw(c), fixedRaw(d));
        return fixedFromRaw(std::max(ab, cd));
    };
    e->xMin = low(p[0].x, p[1].x, p[2].x, p[3].x);
    e->yMin = low(p[0].y, p[1].y, p[2].y, p[3].y);
    e->xMax = high(p[0].x, p[1].x, p[2].x, p[3].x);
    e->yMax = high(p[0].y, p[1].y, p[2].y, p[3].y);
#endif
}

bool boxesMeet(const Fixed* a, const Fixed* b, Fixed slack) {
    const int64_t s = fixedRaw(slack);
    return int64_t{fixedRaw(a[0])} <= int64_t{fixedRaw(b[2])} + s && int64_t{fixedRaw(b[0])} <= int64_t{fixedRaw(a[2])} + s &&
           int64_t{fixedRaw(a[1])} <= int64_t{fixedRaw(b[3])} + s && int64_t{fixedRaw(b[1])} <= int64_t{fixedRaw(a[3])} + s;
}

// The new edge's ring holds only itself: its ring field is its own link.
OverlapEdge* newEdge(const CubicSegment& cubic) {
    auto* e = static_cast<OverlapEdge*>(engineAlloc(sizeof(OverlapEdge)));
    if (e == nullptr) return nullptr;
    *e = OverlapEdge{};
    e->cubic = cubic;
    refreshBounds(e);
    e->ring = linkOf(e);
    ++edgeCount();
    return e;
}

bool inOneRing(OverlapEdge* a, OverlapEdge* b) {
    for (OverlapEdge* e = ringNext(a); e != a; e = ringNext(e))
        if (e == b) return true;
    return a == b;
}

// Joins the vertex rings of a and b; splicing a ring into itself would split it, so edges that
// share a ring already are left alone.
void joinRings(OverlapEdge* a, OverlapEdge* b) {
    if (a == nullptr || b == nullptr || inOneRing(a, b)) return;
    std::swap(a->ring, b->ring);
}

OverlapEdge* ringPredecessor(OverlapEdge* e) {
    OverlapEdge* p = e;
    while (ringNext(p) != e) p = ringNext(p);
    return p;
}

void leaveRing(OverlapEdge* e) {
    OverlapEdge* p = ringPredecessor(e);
    p->ring = e->ring;
    e->ring = linkOf(e);
}

// fresh (whose link is freshLink) takes old's place in old's vertex ring; old is left alone in a
// ring of its own. Links are read from the ring where it holds them: the predecessor's holds old's.
void replaceInRing(OverlapEdge* old, OverlapEdge* fresh, EngineLink freshLink) {
    OverlapEdge* p = ringPredecessor(old);
    if (p == old) {
        fresh->ring = freshLink;
        return;
    }
    const EngineLink oldLink = p->ring;
    p->ring = freshLink;
    fresh->ring = old->ring;
    old->ring = oldLink;
}

// Links are read from the list where it holds them: e's next is n's, n's previous is e's. fresh is
// new (its ring its own link).
void insertAfter(OverlapEdge* e, OverlapEdge* fresh) {
    OverlapEdge* n = nextEdge(e);
    const EngineLink link = fresh->ring;
    fresh->previous = n->previous;
    fresh->next = e->next;
    n->previous = link;
    e->next = link;
}

void moveBy(FixedPoint& p, int64_t dx, int64_t dy) {
    p.x = fixedFromRaw(static_cast<int32_t>(fixedRaw(p.x) + dx));
    p.y = fixedFromRaw(static_cast<int32_t>(fixedRaw(p.y) + dy));
}

enum class Outcome { kNothing, kSplit, kReplaced };

// The work of one intersection pass: every split, snap and removal counts against a budget set
// from the number of edges the pass started with, so that edges which keep cutting each other
// end the pass with an error instead of running on (the comparisons between splits are bounded by
// the square of the edges there are).
struct IntersectionWork {
    int64_t events = 0, budget = 0;
};

// Moves the joint between e and its successor to the point: e's end with its second control
// point (and its first when it sat on the end), the successor's start with its first control
// point (and its second when it sat on the start).
// A straight edge stays straight: its controls are set on its ends again.
void moveJoint(OverlapEdge* e, FixedPoint to) {
    FixedPoint& end = e->cubic.pts[3];
    if (same(end, to)) return;
    const int64_t dx = int64_t{fixedRaw(to.x)} - fixedRaw(end.x), dy = int64_t{fixedRaw(to.y)} - fixedRaw(end.y);
    const FixedPoint oldEnd = end;
    OverlapEdge* f = nextEdge(e);
    const bool straightE = isStraightRecord(e->cubic), straightF = isStraightRecord(f->cubic);
    if (same(e->cubic.pts[1], oldEnd)) moveBy(e->cubic.pts[1], dx, dy);
    moveBy(e->cubic.pts[2], dx, dy);
    end = to;
    const FixedPoint oldStart = f->cubic.pts[0];
    moveBy(f->cubic.pts[0], dx, dy);
    moveBy(f->cubic.pts[1], dx, dy);
    if (same(f->cubic.pts[2], oldStart)) moveBy(f->cubic.pts[2], dx, dy);
    for (auto [edge, straight] : {std::pair{e, straightE}, std::pair{f, straightF}}) {
        if (straight) {
            edge->cubic.pts[1] = edge->cubic.pts[0];
            edge->cubic.pts[2] = edge->cubic.pts[3];
        }
        refreshBounds(edge);
    }
}

// Splits e into first and second (second linked after it, taking e's place in the vertex ring of
// the old end point).
// The pieces of a straight edge are straight edges again (controls on their ends), so that a
// joint moved later keeps them straight and copies of one line compare equal piece by piece.
bool splitEdge(OverlapEdge* e, CubicSegment first, CubicSegment second) {
    if (isStraightRecord(e->cubic)) {
        for (CubicSegment* piece : {&first, &second}) {
            piece->pts[1] = piece->pts[0];
            piece->pts[2] = piece->pts[3];
        }
    }
    OverlapEdge* fresh = newEdge(second);
    if (fresh == nullptr) return false;
    e->cubic = first;
    refreshBounds(e);
    const EngineLink freshLink = fresh->ring;
    insertAfter(e, fresh);
    replaceInRing(e, fresh, freshLink);
    return true;
}

// The edge that ends where e crosses another edge at `at`: e itself when the crossing is at its
// end or within the snapping distance of it, its predecessor likewise at its start, else e split
// there. A crossing never leaves a piece shorter than the snapping distance: such a piece would
// be snapped away again and the pair would cut each other without end.
OverlapEdge* splitAtCrossing(OverlapEdge* e, const CubicSegment& first, const CubicSegment& second, bool& split) {
    const FixedPoint at = first.pts[3];
    if (near(at, e->cubic.pts[3], kSnapDistance)) return e;
    if (near(at, e->cubic.pts[0], kSnapDistance)) return previousEdge(e);
    if (!splitEdge(e, first, second)) return nullptr;
    split = true;
    return e;
}

// Two doubles worked at once, as the lanes of an SSE2 vector: each lane takes the operations a
// double alone would, to the same result.
using Lanes = double __attribute__((vector_size(16)));
Lanes lanesAt(const double* v) {
    Lanes l;
    std::memcpy(&l, v, sizeof l);
    return l;
}
// The lowest and the highest of four values, two to a vector (exact, so in any order).
double lowest(Lanes v, Lanes w) {
    const Lanes m = v < w ? v : w;
    return std::min(m[0], m[1]);
}
double highest(Lanes v, Lanes w) {
    const Lanes m = v > w ? v : w;
    return std::max(m[0], m[1]);
}

// The Bernstein weights of a cubic at t, and those of the coarse samples of nearestParameter
// (worked out by the same expressions, so to the same doubles).
struct CubicWeights {
    double a, b, c, d;
};
constexpr CubicWeights cubicWeightsAt(double t) {
    const double u = 1 - t;
    return CubicWeights{u * u * u, 3 * u * u * t, 3 * u * t * t, t * t * t};
}
constexpr int kNearestSamples = 32;
// Per weight, the samples in order (one spare at the end keeps the rows 16-byte aligned).
struct alignas(16) SampleWeights {
    double a[kNearestSamples + 2], b[kNearestSamples + 2], c[kNearestSamples + 2], d[kNearestSamples + 2];
};
constexpr SampleWeights kNearestSampleWeights = [] {
    SampleWeights w{};
    for (int i = 0; i <= kNearestSamples; ++i) {
        const CubicWeights at = cubicWeightsAt(static_cast<double>(i) / kNearestSamples);
        w.a[i] = at.a, w.b[i] = at.b, w.c[i] = at.c, w.d[i] = at.d;
    }
    return w;
}();

// The parameter of the point of the cubic nearest p, and that point: the best of a coarse
// sampling, refined by halving steps around it. Two parameters are worked at a time, as the two
// lanes of a vector; each lane takes the same operations in the same order as one parameter
// alone, and the candidates are compared one after the other as before, so the answer does not
// depend on the pairing.
double nearestParameter(const CubicSegment& c, FixedPoint p, FixedPoint& nearest) {
    const double x[4] = {static_cast<double>(fixedRaw(c.pts[0].x)), static_cast<double>(fixedRaw(c.pts[1].x)),
                         static_cast<double>(fixedRaw(c.pts[2].x)), static_cast<double>(fixedRaw(c.pts[3].x))};
    const double y[4] = {static_cast<double>(fixedRaw(c.pts[0].y)), static_cast<double>(fixedRaw(c.pts[1].y)),
                         static_cast<double>(fixedRaw(c.pts[2].y)), static_cast<double>(fixedRaw(c.pts[3].y))};
    const double px = fixedRaw(p.x), py = fixedRaw(p.y);
    const auto distances = [&](Lanes a, Lanes b, Lanes cw, Lanes d) {
        const Lanes qx = a * x[0] + b * x[1] + cw * x[2] + d * x[3], qy = a * y[0] + b * y[1] + cw * y[2] + d * y[3];
        return (qx - px) * (qx - px) + (qy - py) * (qy - py);
    };
    const SampleWeights& w = kNearestSampleWeights;
    // Samples i and i + 1, i even (an aligned pair in each row).
    const auto samples = [&](int i) {
        return distances(lanesAt(w.a + i), lanesAt(w.b + i), lanesAt(w.c + i), lanesAt(w.d + i));
    };
    double best = 0, bestDistance;
    const auto consider = [&](double t, double d) {
        if (d < bestDistance) best = t, bestDistance = d;
    };
    Lanes d = samples(0);
    bestDistance = d[0];
    consider(1.0 / kNearestSamples, d[1]);
    for (int i = 2; i < kNearestSamples; i += 2) {
        d = samples(i);
        consider(static_cast<double>(i) / kNearestSamples, d[0]);
        consider(static_cast<double>(i + 1) / kNearestSamples, d[1]);
    }
    // The last sample, t = 1, has the weights 0, 0, 0, 1: the products of the others are zeros,
    // so its point is the end point itself.
    consider(1.0, (x[3] - px) * (x[3] - px) + (y[3] - py) * (y[3] - py));
    for (double step = 0.5 / kNearestSamples; step > 1e-9; step /= 2) {
        const Lanes t = {best - step, best + step}, u = 1 - t;
        d = distances(u * u * u, 3 * u * u * t, 3 * u * t * t, t * t * t);
        for (int k = 0; k < 2; ++k)
            if (t[k] >= 0 && t[k] <= 1) consider(t[k], d[k]);
    }
    const CubicWeights at = cubicWeightsAt(best);
    const double qx = at.a * x[0] + at.b * x[1] + at.c * x[2] + at.d * x[3], qy = at.a * y[0] + at.b * y[1] + at.c * y[2] + at.d * y[3];
    nearest = FixedPoint{fixedFromRaw(static_cast<int32_t>(std::lround(qx))), fixedFromRaw(static_cast<int32_t>(std::lround(qy)))};
    return best;
}

// Whether the point lies farther than reach (fixed units, in the plane) from every point of the
// cubic, told from the strip along the cubic's chord that the curve keeps within (a share of the
// one its control points span). False when the chord is too short for the test to be sure.
bool outsideChordStrip(const CubicSegment& c, FixedPoint p, double reach) {
    constexpr int64_t kShortestChord = 4096;
    const int64_t dx = int64_t{fixedRaw(c.pts[3].x)} - fixedRaw(c.pts[0].x), dy = int64_t{fixedRaw(c.pts[3].y)} - fixedRaw(c.pts[0].y);
    if (std::llabs(dx) < kShortestChord && std::llabs(dy) < kShortestChord) return false;
    // Cross products with the chord: a point's distance from the chord's line times its length.
    // In doubles: the factors (under 2^32) are exact, and the rounding of the products and their
    // difference (under 2^13 in all) moves a distance by under 2 raw units on a chord of at least
    // kShortestChord, far less than the room reach leaves. A control on its end lies on the chord: 0.
    const double cx = static_cast<double>(dx), cy = static_cast<double>(dy);
    const auto across = [&](FixedPoint q) {
        return cx * static_cast<double>(int64_t{fixedRaw(q.y)} - fixedRaw(c.pts[0].y)) -
               cy * static_cast<double>(int64_t{fixedRaw(q.x)} - fixedRaw(c.pts[0].x));
    };
    const double a1 = same(c.pts[1], c.pts[0]) ? 0.0 : across(c.pts[1]), a2 = same(c.pts[2], c.pts[3]) ? 0.0 : across(c.pts[2]);
    const double length = std::sqrt(cx * cx + cy * cy);
    // The curve's own distance from the chord at t, 3t(1-t)((1-t) a1 + t a2), keeps within 3/4 of
    // the controls' when both lie on one side, and within 4/9 of theirs on each side otherwise.
    const double r = reach * length, at = across(p), share = a1 * a2 > 0 ? 0.75 : 4.0 / 9;
    return at > share * std::max({0.0, a1, a2}) + r || at < share * std::min({0.0, a1, a2}) - r;
}

// A piece of a cubic in doubles: its control points' x and y.
struct DoublePiece {
    double x[4], y[4];
};

void halvePiece(const DoublePiece& p, DoublePiece& first, DoublePiece& second) {
    const auto halve = [](const double* v, double* f, double* s) {
        const double a = (v[0] + v[1]) / 2, b = (v[1] + v[2]) / 2, c = (v[2] + v[3]) / 2;
        const double ab = (a + b) / 2, bc = (b + c) / 2, m = (ab + bc) / 2;
        f[0] = v[0], f[1] = a, f[2] = ab, f[3] = m;
        s[0] = m, s[1] = bc, s[2] = c, s[3] = v[3];
    };
    halve(p.x, first.x, second.x);
    halve(p.y, first.y, second.y);
}

// Whether every point of the cubic lies at least reach (raw units) away from p in x or in y: the
// control boxes of its pieces, halved in doubles a few times where they come near p, hold the
// curve. False when that does not show it.
bool curveKeepsAway(const CubicSegment& c, FixedPoint p, double reach) {
    struct Piece : DoublePiece {
        int depth;
    };
    constexpr int kDeepest = 5;
    Piece waiting[kDeepest + 1];
    int count = 0;
    Piece at{};
    for (int i = 0; i < 4; ++i) {
        at.x[i] = static_cast<double>(int64_t{fixedRaw(c.pts[i].x)} - fixedRaw(p.x));
        at.y[i] = static_cast<double>(int64_t{fixedRaw(c.pts[i].y)} - fixedRaw(p.y));
    }
    for (;;) {
        const Lanes x01 = lanesAt(at.x), x23 = lanesAt(at.x + 2), y01 = lanesAt(at.y), y23 = lanesAt(at.y + 2);
        if (lowest(x01, x23) < reach && highest(x01, x23) > -reach && lowest(y01, y23) < reach && highest(y01, y23) > -reach) {
            if (at.depth == kDeepest) return false;
            // The second half is made where it waits (every field is set below).
            Piece first;
            Piece& second = waiting[count++];
            halvePiece(at, first, second);
            first.depth = second.depth = at.depth + 1;
            at = first;
            continue;
        }
        if (count == 0) return true;
        at = waiting[--count];
    }
}

// The controls on the ends, as normalizeLineSegment leaves a line.
bool isLineForm(const CubicSegment& c) { return same(c.pts[1], c.pts[0]) && same(c.pts[2], c.pts[3]); }

// Whether a line in line form (the curve is then its chord) meets the closed square of half-side
// reach around p, exactly, when their boxes are known to meet: no axis separates them, neither x
// nor y (the boxes) nor the line's normal, across which the square reaches reach times
// (|dx| + |dy|) in the units of the cross product with the chord.
bool lineMeetsSquare(const CubicSegment& c, FixedPoint p, int64_t reach) {
    const int64_t px = fixedRaw(p.x), py = fixedRaw(p.y);
    const int64_t x0 = fixedRaw(c.pts[0].x), y0 = fixedRaw(c.pts[0].y), x3 = fixedRaw(c.pts[3].x), y3 = fixedRaw(c.pts[3].y);
    const int64_t dx = x3 - x0, dy = y3 - y0, qx = px - x0, qy = py - y0;
    const int64_t spread = reach * (std::llabs(dx) + std::llabs(dy));
    constexpr int64_t kBelow = int64_t{1} << 31;
    if (std::llabs(dx) < kBelow && std::llabs(dy) < kBelow && std::llabs(qx) < kBelow && std::llabs(qy) < kBelow)
        return std::llabs(dx * qy - dy * qx) <= spread;
    const __int128 across = static_cast<__int128>(dx) * qy - static_cast<__int128>(dy) * qx;
    return across <= spread && across >= -spread;
}

// Whether the search and split below are sure to split a line in line form (its point at t is
// P0 + g(t) (P3 - P0), g(t) = 3t^2 - 2t^3) with the new joint then moved onto p, told from the
// foot F of the perpendicular from p: the pieces are lines from P0 to p and from p to P3 whatever
// the parameter found, so only the outcome needs telling.
// On a line the squared distance the search compares is |Q - F|^2 + |F - p|^2, one minimum in t,
// and the computed distances are off by under 0.05 (coordinates under 2^31, points within a few
// thousand raw units of p). The search keeps the best so far (its distance never grows) and
// halves its step around it; a step can go wrong only between candidates closer in distance
// than that noise, which for an F this far from both ends (the curve's speed there is not small)
// leaves the best within 2 raw units of F; without such a step it ends within
// 2^-29 in t, under 3e-9 of the line's length. So the point found (rounded) lies within
// 2.5 + 3e-9 length of F, and the split point (truncated thrice) within 3 more: delta below has
// room to spare. F near p within delta on both axes: the point found is near. F farther than
// delta beyond the snapping distance from either end on some axis: the parameter lies inside
// (0, 1) and the split point is near neither end. Anything else is left to the search.
// F is worked out in doubles: the factors are exact and the roundings move it by far under a
// raw unit.
bool lineSplitsSurely(const CubicSegment& c, FixedPoint p) {
    const double x0 = fixedRaw(c.pts[0].x), y0 = fixedRaw(c.pts[0].y);
    const double dx = fixedRaw(c.pts[3].x) - x0, dy = fixedRaw(c.pts[3].y) - y0;
    const double qx = fixedRaw(p.x) - x0, qy = fixedRaw(p.y) - y0;
    const double along = (qx * dx + qy * dy) / (dx * dx + dy * dy);
    if (!(along > 0 && along < 1)) return false;
    const double fx = along * dx, fy = along * dy;  // F from P0
    const double delta = 16 + (std::abs(dx) + std::abs(dy)) / (1 << 27);
    constexpr double snap = fixedRaw(kSnapDistance);
    const double nearLimit = snap - 1.5 - delta, farLimit = snap + 4 + delta;
    return std::abs(qx - fx) <= nearLimit && std::abs(qy - fy) <= nearLimit &&
           (std::abs(fx) >= farLimit || std::abs(fy) >= farLimit) && (std::abs(dx - fx) >= farLimit || std::abs(dy - fy) >= farLimit);
}

// The split of e at its point nearest the owner's end point, once the tests before leave that
// point possibly within the snapping distance (kept apart from them, which most calls end in).
[[gnu::noinline]] bool snapOntoNearestPoint(OverlapEdge* e, OverlapEdge* owner) {
    const FixedPoint p = owner->cubic.pts[3];
    const CubicSegment& c = e->cubic;
    FixedPoint onCurve;
    const double t = nearestParameter(c, p, onCurve);
    if (!near(p, onCurve, kSnapDistance) || t <= 0 || t >= 1) return false;
    CubicSegment first, second;
    splitCubicAtDouble(t, c, first, second);
    if (near(first.pts[3], c.pts[0], kSnapDistance) || near(first.pts[3], c.pts[3], kSnapDistance)) return false;
    if (!splitEdge(e, first, second)) return false;
    moveJoint(e, p);
    joinRings(e, owner);
    return true;
}

// snapPointOntoEdge once the point lies within the snapping distance of the edge's box, and not
// within it of either end.
[[gnu::noinline]] bool snapNearPointOntoEdge(OverlapEdge* e, OverlapEdge* owner) {
    const FixedPoint p = owner->cubic.pts[3];
    const CubicSegment& c = e->cubic;
    if (isLineForm(c)) {
        // A line that does not come within the snapping distance of the point in x and in y (room
        // for the rounding of the nearest point found) is told exactly. One that does comes too
        // near for either test below to turn the point away. The line's box (its ends' box) meets
        // the square: the caller found the point within the snapping distance of the box.
        if (!lineMeetsSquare(c, p, fixedRaw(kSnapDistance) + 2)) return false;
        // Most lines that come this near are split where the point lies on them: told without the
        // search, the pieces made at once. (The search's split point may already be the point, and
        // then the joint is not moved again; either way both edges changed, all versions tell.)
        if (lineSplitsSurely(c, p)) {
            const FixedPoint start = c.pts[0], end = c.pts[3];
            if (!splitEdge(e, CubicSegment{{start, start, p, p}}, CubicSegment{{p, p, end, end}})) return false;
            joinRings(e, owner);
            return true;
        }
    } else {
        // Every point of the curve is then more than the snapping distance away in x or in y, so the
        // nearest point found below would be too (with room for its rounding).
        if (outsideChordStrip(c, p, (fixedRaw(kSnapDistance) + 1) * std::numbers::sqrt2 + 64)) return false;
        // Likewise when the curve keeps the snapping distance away in x or in y (room for the rounding
        // of the nearest point found).
        if (curveKeepsAway(c, p, fixedRaw(kSnapDistance) + 4)) return false;
    }
    return snapOntoNearestPoint(e, owner);
}

// When the point lies within the snapping distance of e away from both of its ends, e is split
// at its nearest point and the new joint moved onto the point, which becomes a vertex of both
// contours. Answers whether e was split. Most points lie beyond the snapping distance of e's box
// (every point of e is then farther than that in x or in y): that is told inline.
bool snapPointOntoEdge(OverlapEdge* e, OverlapEdge* owner) {
    const FixedPoint p = owner->cubic.pts[3];
    const int64_t snap = fixedRaw(kSnapDistance);
    if (int64_t{fixedRaw(p.x)} + snap <= fixedRaw(e->xMin) || int64_t{fixedRaw(p.x)} - snap >= fixedRaw(e->xMax) ||
        int64_t{fixedRaw(p.y)} + snap <= fixedRaw(e->yMin) || int64_t{fixedRaw(p.y)} - snap >= fixedRaw(e->yMax))
        return false;
    // A point within the snapping distance of either end is not snapped onto the edge (most such
    // points are that end itself, where neighbours and shared vertices meet).
    if (near(p, e->cubic.pts[0], kSnapDistance) || near(p, e->cubic.pts[3], kSnapDistance)) return false;
    return snapNearPointOntoEdge(e, owner);
}

// Whether the control points run one way in x and one way in y. The halves of such a cubic do
// too (the rounded midpoints keep their order), so the box of any piece a halving makes is the box
// of its ends.
// That is, no step from one control point to the next goes up in a coordinate while another goes
// down in it.
bool runsOneWay(const CubicSegment& c) {
#if defined(__SSE2__)
    // The words of points 0 and 1, 1 and 2, 2 and 3 (x, y, x, y): every step in x and in y is one
    // lane of the comparisons, x in lanes 0 and 2 and y in lanes 1 and 3.
    static_assert(sizeof(FixedPoint) == 2 * sizeof(int32_t));
    const auto at = [&](int i) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(c.pts + i)); };
    const __m128i p01 = at(0), p12 = at(1), p23 = at(2);
    const __m128i up = _mm_or_si128(_mm_cmpgt_epi32(p12, p01), _mm_cmpgt_epi32(p23, p12));
    const __m128i down = _mm_or_si128(_mm_cmpgt_epi32(p01, p12), _mm_cmpgt_epi32(p12, p23));
    // Lanes 0 and 2 folded together, and 1 and 3.
    const auto fold = [](__m128i v) { return _mm_or_si128(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2))); };
    return (_mm_movemask_epi8(_mm_and_si128(fold(up), fold(down))) & 0xff) == 0;
#else
    const auto oneWay = [](Fixed a, Fixed b, Fixed d, Fixed e) { return (a <= b && b <= d && d <= e) || (a >= b && b >= d && d >= e); };
    const FixedPoint* p = c.pts;
    return oneWay(p[0].x, p[1].x, p[2].x, p[3].x) && oneWay(p[0].y, p[1].y, p[2].y, p[3].y);
#endif
}

// Whether the far end of one line lies clearly off the other line, the two in line form sharing
// exactly one end: farther from the other's line than any point the point-on-curve test could
// take as lying on it. That test halves the line 16 times (pieces of at most a 65536th of its
// run, plus a raw unit for each rounding, their ends within 8 raw units of the line) and takes a point
// within half the tolerance of the last piece's box; the bound below has room to spare. Before
// halving, the test turns away a point within the touching distance of either end of the line or
// beyond its box by a quarter of the tolerance (below or left of it) or half (above or right):
// such a far end is off the other line as well (collinear runs of copies meet so).
bool farEndsOffTheLines(const CubicSegment& a, const CubicSegment& b) {
    const auto farFrom = [](const CubicSegment& line, FixedPoint q) {
        const FixedPoint p0 = line.pts[0], p3 = line.pts[3];
        const int64_t touch = fixedRaw(kEndTouchDistance);
        const auto touches = [&](FixedPoint e) {
            return std::llabs(int64_t{fixedRaw(e.x)} - fixedRaw(q.x)) < touch && std::llabs(int64_t{fixedRaw(e.y)} - fixedRaw(q.y)) < touch;
        };
        // Most far ends lie beyond the line's box: told first.
        constexpr int64_t kLow = fixedRaw(geometryTolerance / 4), kHigh = fixedRaw(geometryTolerance / 2);
        const int64_t qx = fixedRaw(q.x), qy = fixedRaw(q.y);
        if (std::min(fixedRaw(p0.x), fixedRaw(p3.x)) > qx + kLow || std::max(fixedRaw(p0.x), fixedRaw(p3.x)) < qx - kHigh ||
            std::min(fixedRaw(p0.y), fixedRaw(p3.y)) > qy + kLow || std::max(fixedRaw(p0.y), fixedRaw(p3.y)) < qy - kHigh)
            return true;
        if (touches(p0) || touches(p3)) return true;
        const int64_t dx = int64_t{fixedRaw(p3.x)} - fixedRaw(p0.x), dy = int64_t{fixedRaw(p3.y)} - fixedRaw(p0.y);
        const __int128 across = static_cast<__int128>(dx) * (int64_t{fixedRaw(q.y)} - fixedRaw(p0.y)) -
                                static_cast<__int128>(dy) * (int64_t{fixedRaw(q.x)} - fixedRaw(p0.x));
        const double reach = static_cast<double>(std::llabs(dx) + std::llabs(dy)) / 65536 + 512;
        const double off = std::abs(static_cast<double>(across));  // the distance times the line's length
        return off * off > reach * reach * (static_cast<double>(dx) * dx + static_cast<double>(dy) * dy) * 1.0001;
    };
    const bool startStart = same(a.pts[0], b.pts[0]), startEnd = same(a.pts[0], b.pts[3]);
    const bool endStart = same(a.pts[3], b.pts[0]), endEnd = same(a.pts[3], b.pts[3]);
    if (startStart + startEnd + endStart + endEnd != 1) return false;
    const FixedPoint farA = startStart || startEnd ? a.pts[3] : a.pts[0];
    const FixedPoint farB = startStart || endStart ? b.pts[3] : b.pts[0];
    return farFrom(b, farA) && farFrom(a, farB);
}

// Whether the control points of two pieces lie farther apart than the margin across a line: one
// in x or in y, or one across either piece's chord (distances across a chord scaled by its length).
bool piecesLieApart(const DoublePiece& a, const DoublePiece& b, double margin) {
    const Lanes ax01 = lanesAt(a.x), ax23 = lanesAt(a.x + 2), ay01 = lanesAt(a.y), ay23 = lanesAt(a.y + 2);
    const Lanes bx01 = lanesAt(b.x), bx23 = lanesAt(b.x + 2), by01 = lanesAt(b.y), by23 = lanesAt(b.y + 2);
    if (lowest(bx01, bx23) - highest(ax01, ax23) > margin || lowest(ax01, ax23) - highest(bx01, bx23) > margin ||
        lowest(by01, by23) - highest(ay01, ay23) > margin || lowest(ay01, ay23) - highest(by01, by23) > margin)
        return true;
    for (const DoublePiece* chord : {&a, &b}) {
        const double ox = chord->x[0], oy = chord->y[0], dx = chord->x[3] - ox, dy = chord->y[3] - oy;
        const auto across = [&](Lanes x, Lanes y) { return (y - oy) * dx - (x - ox) * dy; };
        const Lanes a01 = across(ax01, ay01), a23 = across(ax23, ay23), b01 = across(bx01, by01), b23 = across(bx23, by23);
        const double lowA = lowest(a01, a23), highA = highest(a01, a23), lowB = lowest(b01, b23), highB = highest(b01, b23);
        const double gap = std::max(lowB - highA, lowA - highB);
        if (gap > 0 && gap * gap > margin * margin * (dx * dx + dy * dy)) return true;
    }
    return false;
}

// Whether every pair of halves of the two pieces, halved again up to the given depth where they
// do not, lies apart by more than the margin.
bool halvesLieApart(const DoublePiece& a, const DoublePiece& b, double margin, int depth) {
    DoublePiece ha[2], hb[2];
    halvePiece(a, ha[0], ha[1]);
    halvePiece(b, hb[0], hb[1]);
    for (const DoublePiece& p : ha)
        for (const DoublePiece& q : hb)
            if (!piecesLieApart(p, q, margin) && (depth == 1 || !halvesLieApart(p, q, margin, depth - 1))) return false;
    return true;
}

}  // namespace

// The proof: a line across which the control points of the two cubics lie farther apart than the
// margin, or failing one, such a line (or one in x or y) between every pair of their halves
// (halved once more where two do not lie apart so): either way the cubics lie farther apart than
// the margin everywhere. The margin covers what the intersection search could still take for a
// meeting: ends within the touching distance, the last pieces of the halving (under the
// tolerance, or their parameters used up after 16 halvings) with boxes that meet, the rounding of
// the halving, and Newton's method, which stops once its step is under kNewtonStepTolerance and
// so leaves the curves up to that step times their speed (three times the length of their
// control legs) apart.
bool cubicsProvablyApart(CubicSegment a, CubicSegment b) {
    // Points compared as the one word their two coordinates make.
    static_assert(sizeof(FixedPoint) == sizeof(uint64_t));
    const auto words = [](const CubicSegment& c, uint64_t (&w)[4]) { std::memcpy(w, c.pts, sizeof w); };
    uint64_t wa[4], wb[4];
    words(a, wa);
    words(b, wb);
    // Edges that share an end never lie apart: the common case of neighbours, told cheaply.
    if (wa[0] == wb[0] || wa[0] == wb[3] || wa[3] == wb[0] || wa[3] == wb[3]) return false;
    // Lines take their line form (as normalizeLineSegment gives it), which runs one way whatever
    // its ends.
    const auto lineForm = [](CubicSegment& c, const uint64_t (&w)[4]) {
        if (w[1] == w[2] && (w[1] == w[0] || w[1] == w[3])) {
            c.pts[1] = c.pts[0];
            c.pts[2] = c.pts[3];
            return true;
        }
        return w[1] == w[0] && w[2] == w[3];
    };
    const bool lineA = lineForm(a, wa), lineB = lineForm(b, wb);
    if (!(lineA || runsOneWay(a)) || !(lineB || runsOneWay(b))) return false;
    // The control points of a, then of b, from a's start, so that the products below keep their
    // precision: the x of points i and i + 1 as two lanes, and their y (whole numbers, so the
    // differences are exact).
    static_assert(sizeof(FixedPoint) == 2 * sizeof(int32_t));
    const auto pairAt = [](const FixedPoint* q, Lanes& xs, Lanes& ys) {
#if defined(__SSE2__)
        // The four words x, y, x, y put in the order x, x, y, y, each half converted at once.
        const __m128i words = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q)), _MM_SHUFFLE(3, 1, 2, 0));
        xs = static_cast<Lanes>(_mm_cvtepi32_pd(words));
        ys = static_cast<Lanes>(_mm_cvtepi32_pd(_mm_unpackhi_epi64(words, words)));
#else
        xs = Lanes{static_cast<double>(fixedRaw(q[0].x)), static_cast<double>(fixedRaw(q[1].x))};
        ys = Lanes{static_cast<double>(fixedRaw(q[0].y)), static_cast<double>(fixedRaw(q[1].y))};
#endif
    };
    Lanes x01, y01, x23, y23, x45, y45, x67, y67;
    pairAt(a.pts, x01, y01);
    pairAt(a.pts + 2, x23, y23);
    pairAt(b.pts, x45, y45);
    pairAt(b.pts + 2, x67, y67);
    const Lanes ox = {x01[0], x01[0]}, oy = {y01[0], y01[0]};
    x01 -= ox, x23 -= ox, x45 -= ox, x67 -= ox;
    y01 -= oy, y23 -= oy, y45 -= oy, y67 -= oy;
    double margin = -1;  // worked out when first needed
    const Lanes chords[2] = {Lanes{x23[1] - x01[0], y23[1] - y01[0]}, Lanes{x67[1] - x45[0], y67[1] - y45[0]}};
    // Both cubics run one way in x and in y (a line in line form too), so the lengths of each one's
    // control legs in x add up to its chord's in x, and likewise in y: whole numbers, exact in any
    // order.
    const auto marginOf = [&] {
        using Bits = int64_t __attribute__((vector_size(16)));
        const auto length = [](Lanes v) {  // the magnitudes: the sign bits cleared
            return std::bit_cast<Lanes>(std::bit_cast<Bits>(v) & Bits{INT64_MAX, INT64_MAX});
        };
        const Lanes legs = length(chords[0]) + length(chords[1]);
        return 4.0 * fixedRaw(pathEngineTolerance) + 256 + (legs[0] + legs[1]) * (16 * kNewtonStepTolerance + 8.0 / 65536);
    };
    // The lines tried are across each chord; distances along them are scaled by the chord's length.
    // The cross products are those of one point at a time, two to a vector.
    for (int c : {0, 4}) {
        const Lanes d = chords[c / 4];
        const Lanes dx = {d[0], d[0]}, dy = {d[1], d[1]};
        const Lanes a01 = y01 * dx - x01 * dy, a23 = y23 * dx - x23 * dy;
        const Lanes b45 = y45 * dx - x45 * dy, b67 = y67 * dx - x67 * dy;
        // The lowest and highest of each cubic's, both gaps at once: {lowB - highA, lowA - highB}
        // (exact but for the sign of a zero, which no gap test below tells).
        const Lanes lowA = a01 < a23 ? a01 : a23, highA = a01 > a23 ? a01 : a23;
        const Lanes lowB = b45 < b67 ? b45 : b67, highB = b45 > b67 ? b45 : b67;
        const Lanes lowBA0 = __builtin_shufflevector(lowB, lowA, 0, 2), lowBA1 = __builtin_shufflevector(lowB, lowA, 1, 3);
        const Lanes highAB0 = __builtin_shufflevector(highA, highB, 0, 2), highAB1 = __builtin_shufflevector(highA, highB, 1, 3);
        const Lanes gaps = (lowBA0 < lowBA1 ? lowBA0 : lowBA1) - (highAB0 > highAB1 ? highAB0 : highAB1);
        const double gap = std::max(gaps[0], gaps[1]);
        if (gap <= 0) continue;
        if (margin < 0) margin = marginOf();
        if (gap * gap > margin * margin * (d[0] * d[0] + d[1] * d[1])) return true;
    }
    const double x[8] = {x01[0], x01[1], x23[0], x23[1], x45[0], x45[1], x67[0], x67[1]};
    const double y[8] = {y01[0], y01[1], y23[0], y23[1], y45[0], y45[1], y67[0], y67[1]};
    // Cubics whose chords cross mostly cross themselves: not worth the halving.
    const auto side = [&](int c, int i) { return (y[i] - y[c]) * (x[c + 3] - x[c]) - (x[i] - x[c]) * (y[c + 3] - y[c]); };
    if (side(0, 4) * side(0, 7) <= 0 && side(4, 0) * side(4, 3) <= 0) return false;
    if (margin < 0) margin = marginOf();
    DoublePiece wholeA, wholeB;
    for (int i = 0; i < 4; ++i) {
        wholeA.x[i] = x[i], wholeA.y[i] = y[i];
        wholeB.x[i] = x[i + 4], wholeB.y[i] = y[i + 4];
    }
    return halvesLieApart(wholeA, wholeB, margin, 2);
}

namespace {

// Sets changed when an edge's points, bounds or place in its contour changed (whatever the outcome).
// boxesMet tells that the edges' boxes are known to meet within the snapping distance;
// oneContour that the edges are of one contour (only then can they follow one another).
Outcome intersectEdges(EdgeContour* contour2, OverlapEdge* e1, OverlapEdge*& e2, bool& changed, bool boxesMet, bool oneContour) {
    // Edges whose boxes lie the snapping distance apart share no end point, are not within that
    // distance of each other's ends and cannot cross: nothing below would happen.
    if (!boxesMet) {
        const Fixed b1[4] = {e1->xMin, e1->yMin, e1->xMax, e1->yMax}, b2[4] = {e2->xMin, e2->yMin, e2->xMax, e2->yMax};
        if (!boxesMeet(b1, b2, kSnapDistance)) return Outcome::kNothing;
    }
    FixedPoint& end1 = e1->cubic.pts[3];
    FixedPoint& end2 = e2->cubic.pts[3];
    // The boxes themselves, read where compared; ends shared.
    const auto boxesApart = [&] { return e1->xMin > e2->xMax || e2->xMin > e1->xMax || e1->yMin > e2->yMax || e2->yMin > e1->yMax; };
    const auto shareEnd = [&] {
        const FixedPoint* p1 = e1->cubic.pts;
        const FixedPoint* p2 = e2->cubic.pts;
        return same(p1[0], p2[0]) || same(p1[0], p2[3]) || same(p1[3], p2[0]) || same(p1[3], p2[3]);
    };
    // Edges that share an end (as below, and after a joint moved onto e1's end) have boxes that
    // hold that point, so they never lie apart; nor are they ever provably apart.
    if (same(end1, end2)) {
        joinRings(e1, e2);
        // After the removal of an edge its predecessor, which may be e1, is met again.
        if (e1 == e2) return Outcome::kNothing;
    } else if (near(end1, end2, kSnapDistance)) {
        changed = true;
        moveJoint(e2, end1);
        OverlapEdge* f = nextEdge(e2);
        joinRings(e1, e2);
        const FixedPoint s = e2->cubic.pts[0];
        const bool collapsed = near(e2->cubic.pts[1], s, kSnapDistance) && near(e2->cubic.pts[2], s, kSnapDistance) &&
                               near(e2->cubic.pts[3], s, kSnapDistance);
        if (collapsed && f != e2) {
            OverlapEdge* p = previousEdge(e2);
            p->next = linkOf(f);
            f->previous = linkOf(p);
            // The following edge starts where its new predecessor ends again.
            f->cubic.pts[0] = p->cubic.pts[3];
            refreshBounds(f);
            leaveRing(e2);
            if (contour2->firstEdge == linkOf(e2)) contour2->firstEdge = linkOf(f);
            engineFree(e2);
            --edgeCount();
            e2 = p;
            return Outcome::kReplaced;
        }
    } else if (oneContour && e2->quietNext == e2->next && nextEdge(e2) == e1 && e2->quietVersions[0] == e2->version &&
               e2->quietVersions[1] == e1->version) {
        // The pair was met the other way round, unchanged since: it only touches (below).
        return Outcome::kNothing;
    } else if (e1 != e2) {
        // Edges proven apart (below) lie farther apart everywhere than the proof's margin, more than
        // a snap reaches, so neither end point would snap onto the other edge: told first. Edges
        // that share an end are never proven apart: told without the call.
        const bool apart = boxesApart();
        if (!apart && !shareEnd() && cubicsProvablyApart(e1->cubic, e2->cubic)) return Outcome::kNothing;
        if (snapPointOntoEdge(e1, e2) || snapPointOntoEdge(e2, e1)) {
            // An end point lying on the other edge became a vertex of both.
            changed = true;
            return Outcome::kSplit;
        }
        // Edges whose boxes lie apart (within the snapping distance of each other) do not cross.
        if (apart) return Outcome::kNothing;
    } else {
        return Outcome::kNothing;
    }
    if (oneContour && e2 == nextEdge(e1) && !same(e1->cubic.pts[0], e2->cubic.pts[3])) {
        // Neighbours that share only their joint and only touch there: intersectCubicSegments
        // finds nothing, told by the test it starts with, which gives the same answer the other
        // way round. The pair is marked so that meeting it so (from e2) costs nothing; the snaps
        // above find nothing that way round either, one end being the joint and the other the
        // end tested here.
        CubicSegment x = e1->cubic, y = e2->cubic;
        normalizeLineSegment(x);
        normalizeLineSegment(y);
        // Two lines are told by their far ends alone, as below.
        if ((isLineForm(x) && isLineForm(y) && farEndsOffTheLines(x, y)) || segmentsEqual(x, y) || segmentsTouchOnly(x, y)) {
            e1->quietNext = e1->next;  // e2's link
            e1->quietVersions[0] = e1->version;
            e1->quietVersions[1] = e2->version;
            return Outcome::kNothing;
        }
    }
    CubicSegment x = e1->cubic, y = e2->cubic, a1, a2, c1, c2;
    normalizeLineSegment(x);
    normalizeLineSegment(y);
    // Two lines from one end point, neither far end on the other line, only touch there:
    // intersectCubicSegments finds that by its touch test (no wedge, neither far end on the other
    // segment) and answers nothing.
    if (isLineForm(x) && isLineForm(y) && farEndsOffTheLines(x, y)) return Outcome::kNothing;
    if (!intersectCubicSegments(x, y, a1, a2, c1, c2)) return Outcome::kNothing;
    bool split = false;
    OverlapEdge* at1 = splitAtCrossing(e1, a1, a2, split);
    OverlapEdge* at2 = splitAtCrossing(e2, c1, c2, split);
    if (at1 == nullptr || at2 == nullptr) {
        changed = changed || split;
        return Outcome::kNothing;
    }
    // A crossing taken as an end point of one edge moves the other's joint there.
    if (!same(at1->cubic.pts[3], at2->cubic.pts[3])) {
        moveJoint(at2, at1->cubic.pts[3]);
        split = true;
    }
    joinRings(at1, at2);
    changed = changed || split;
    return split ? Outcome::kSplit : Outcome::kNothing;
}

void refreshContourBounds(EdgeContour* c) {
    OverlapEdge* first = edgeAt(c->firstEdge);
    c->xMin = c->yMin = kPathSetEmptyMin;
    c->xMax = c->yMax = kPathSetEmptyMax;
    OverlapEdge* e = first;
    do {
        c->xMin = std::min(c->xMin, e->xMin);
        c->yMin = std::min(c->yMin, e->yMin);
        c->xMax = std::max(c->xMax, e->xMax);
        c->yMax = std::max(c->yMax, e->yMax);
        e = nextEdge(e);
    } while (e != first);
}

// The graph's contours in order, into out (emptied first).
void graphContours(std::vector<EdgeContour*>& out) {
    out.clear();
    auto* g = engineRecord<EdgeGraph>(graphRoot());
    if (g == nullptr) return;
    EdgeContour* first = contourAt(g->firstContour);
    if (first == nullptr) return;
    EdgeContour* c = first;
    do {
        out.push_back(c);
        c = contourAt(c->next);
    } while (c != first);
}

std::vector<EdgeContour*> graphContours() {
    std::vector<EdgeContour*> out;
    graphContours(out);
    return out;
}

// Edges of a contour in order, read now, added to the end of out.
void appendContourEdges(const EdgeContour* c, std::vector<OverlapEdge*>& out) {
    OverlapEdge* first = edgeAt(c->firstEdge);
    OverlapEdge* e = first;
    do {
        out.push_back(e);
        e = nextEdge(e);
    } while (e != first);
}

bool buildEdgeGraph(PathSet* set) {
    auto* g = static_cast<EdgeGraph*>(engineAlloc(sizeof(EdgeGraph)));
    if (g == nullptr) return false;
    *g = EdgeGraph{kPathSetEmptyMin, kPathSetEmptyMin, kPathSetEmptyMax, kPathSetEmptyMax, 0};
    graphRoot() = linkOf(g);
    EdgeContour* last = nullptr;
    for (PathSetContour* sc = firstContour(set); sc; sc = nextContour(sc)) {
        if (!contourClosed(sc)) continue;
        auto* c = static_cast<EdgeContour*>(engineAlloc(sizeof(EdgeContour)));
        if (c == nullptr) return false;
        *c = EdgeContour{sc->xMin, sc->yMin, sc->xMax, sc->yMax, 0, 0, 0};
        OverlapEdge* previous = nullptr;
        const PathSetSegment* prev = firstSegment(sc);
        const auto append = [&](const CubicSegment& cubic) {
            OverlapEdge* e = newEdge(cubic);
            if (e == nullptr) return false;
            if (previous == nullptr) {
                c->firstEdge = e->next = e->previous = e->ring;
            } else {
                insertAfter(previous, e);
            }
            previous = e;
            return true;
        };
        for (const PathSetSegment* s = nextSegment(prev); s; prev = s, s = nextSegment(s)) {
            const CubicSegment cubic = recordCubic(prev, s);
            const FixedPoint* p = cubic.pts;
            // A curve that comes back to its start is halved: an edge never ends where it starts,
            // so the trace cannot take it again and again at the one vertex.
            if (same(p[0], p[3]) && !(same(p[0], p[1]) && same(p[0], p[2]))) {
                CubicSegment first, second;
                splitCubicAt(kFixedHalf, cubic, first, second);
                if (!append(first) || !append(second)) return false;
            } else if (!append(cubic)) {
                return false;
            }
        }
        if (last == nullptr) {
            g->firstContour = linkOf(c);
            c->next = c->previous = linkOf(c);
        } else {
            EdgeContour* first = contourAt(g->firstContour);
            c->previous = linkOf(last);
            c->next = linkOf(first);
            last->next = linkOf(c);
            first->previous = linkOf(c);
        }
        last = c;
    }
    return last != nullptr;
}


// The edges of one contour in order from its first, with their boxes and the union box of each
// run of kBlock of them, so that the edges whose boxes meet a given box are found without
// visiting the others. Good while no edge of the contour changes; retakeAround brings it up to
// date after changes near one edge.
class ContourEdgeView {
public:
    static constexpr size_t kBlock = 8;

    void take(const EdgeContour* c) {
        edges_.clear();
        boxes_.clear();
        OverlapEdge* first = edgeAt(c->firstEdge);
        OverlapEdge* e = first;
        do {
            edges_.push_back(e);
            boxes_.push_back(boxOf(e));
            e = nextEdge(e);
        } while (e != first);
        refreshBlocks(0);
    }
    // After the edges at i - 1, i and i + 1 changed (moved, split or not), while those at i - 2
    // and i + 2 and all others did not, the edges from i - 1 up to the one at i + 2 are read
    // again (positions counted around the contour). False, with the view left as it was, when the
    // view is too short for that window, the edges after i - 2 do not lead back to the one at i + 2
    // soon, or edges came in before i: take the contour again.
    bool retakeAround(size_t i) {
        constexpr size_t kLongestWindow = 2 * kSplitsPerPair + 16;
        const size_t n = edges_.size();
        if (n < 5 || i >= n) return false;
        OverlapEdge* const start = edges_[(i + n - 2) % n];
        OverlapEdge* const stop = edges_[(i + 2) % n];
        window_.clear();
        for (OverlapEdge* e = nextEdge(start); e != stop; e = nextEdge(e)) {
            if (window_.size() == kLongestWindow || e == start) return false;
            window_.push_back(e);
        }
        const size_t from = (i + n - 1) % n, count = window_.size();
        if (from + 3 <= n) {
            replace(from, 3, 0, count);
            // Entries after the window moved when its length changed.
            refreshBlocks(from, count == 3 ? from + count : edges_.size());
            return true;
        }
        // The window runs over the first edge, which stays first (the contour's first edge changes
        // only with a removal): what comes before it in the window is the end of the view.
        const size_t tail = n - from, head = 3 - tail;
        const size_t h = static_cast<size_t>(std::find(window_.begin(), window_.end(), edges_[0]) - window_.begin());
        if (h == count || (i != 0 && count - h != head)) return false;
        replace(from, tail, 0, h);
        replace(0, head, h, count);
        if (count - h == head) {
            refreshBlocks(0, head);
            refreshBlocks(from);
        } else {
            refreshBlocks(0);
        }
        return true;
    }
    size_t size() const { return edges_.size(); }
    OverlapEdge* at(size_t i) const { return edges_[i]; }
    size_t indexOf(const OverlapEdge* e) const {
        return static_cast<size_t>(std::find(edges_.begin(), edges_.end(), e) - edges_.begin());
    }
    // The first edge from i on whose box meets e's within the snapping distance; size() when none.
    size_t nextMeeting(size_t i, const OverlapEdge* e) const {
        // A box meets the box within the snapping distance where it meets the box grown by it. The
        // grown box is held in 32 bits, clamped to their range: a bound beyond it compares with every
        // 32-bit bound as the clamped one does.
        constexpr int32_t s = fixedRaw(kSnapDistance);
        const auto lower = [](Fixed v) {
            int32_t r;
            return __builtin_sub_overflow(fixedRaw(v), s, &r) ? INT32_MIN : r;
        };
        const auto upper = [](Fixed v) {
            int32_t r;
            return __builtin_add_overflow(fixedRaw(v), s, &r) ? INT32_MAX : r;
        };
        const int32_t x0 = lower(e->xMin), y0 = lower(e->yMin), x1 = upper(e->xMax), y1 = upper(e->yMax);
        const auto meets = [&](const Box& b) {
            return x0 <= fixedRaw(b.v[2]) && fixedRaw(b.v[0]) <= x1 && y0 <= fixedRaw(b.v[3]) && fixedRaw(b.v[1]) <= y1;
        };
        const Box* const boxes = boxes_.data();
        const size_t n = edges_.size();
        // The first meeting edge of boxes from..end, or nullptr.
        const auto firstMeeting = [&](size_t from, size_t end) -> const Box* {
            for (const Box *p = boxes + from, *stop = boxes + end; p != stop; ++p)
                if (meets(*p)) return p;
            return nullptr;
        };
        size_t b = i / kBlock;
        if (i % kBlock != 0) {
            // Resumed inside a block: the rest of it, edge by edge.
            if (const Box* p = firstMeeting(i, std::min(n, b * kBlock + kBlock))) return static_cast<size_t>(p - boxes);
            ++b;
        }
        for (const Box *q = blocks_.data() + b, *stop = blocks_.data() + blocks_.size(); q != stop; ++q) {
            if (!meets(*q)) continue;
            const size_t from = static_cast<size_t>(q - blocks_.data()) * kBlock;
            if (const Box* p = firstMeeting(from, std::min(n, from + kBlock))) return static_cast<size_t>(p - boxes);
        }
        return n;
    }

private:
    struct Box {
        Fixed v[4];
    };
    static Box boxOf(const OverlapEdge* e) { return Box{{e->xMin, e->yMin, e->xMax, e->yMax}}; }
    // The entries from at on, count of them, become the window's from w to end.
    void replace(size_t at, size_t count, size_t w, size_t end) {
        const size_t fresh = end - w;
        if (fresh != count) {
            const auto p = static_cast<std::ptrdiff_t>(at);
            edges_.erase(edges_.begin() + p, edges_.begin() + p + static_cast<std::ptrdiff_t>(count));
            boxes_.erase(boxes_.begin() + p, boxes_.begin() + p + static_cast<std::ptrdiff_t>(count));
            edges_.insert(edges_.begin() + p, fresh, nullptr);
            boxes_.insert(boxes_.begin() + p, fresh, Box{});
        }
        for (size_t j = 0; j < fresh; ++j) {
            edges_[at + j] = window_[w + j];
            boxes_[at + j] = boxOf(window_[w + j]);
        }
    }
    // The union boxes of the blocks holding entries from up to (not including) to.
    void refreshBlocks(size_t from, size_t to = SIZE_MAX) {
        const size_t n = boxes_.size();
        blocks_.resize((n + kBlock - 1) / kBlock);
        for (size_t b = from / kBlock; b * kBlock < std::min(to, n); ++b) {
            const size_t last = std::min(b * kBlock + kBlock, n);
#if defined(__SSE2__)
            // The four bounds at once: the upper ones complemented (~v, which reverses the order
            // without overflow), so that every lane takes the least.
            const __m128i flip = _mm_set_epi32(-1, -1, 0, 0);
            const auto at = [&](size_t j) {
                return _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(boxes_[j].v)), flip);
            };
            __m128i u = at(b * kBlock);
            for (size_t j = b * kBlock + 1; j < last; ++j) {
                const __m128i x = at(j), greater = _mm_cmpgt_epi32(u, x);
                u = _mm_or_si128(_mm_and_si128(greater, x), _mm_andnot_si128(greater, u));
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(blocks_[b].v), _mm_xor_si128(u, flip));
#else
            Box u = boxes_[b * kBlock];
            for (size_t j = b * kBlock + 1; j < last; ++j) {
                u.v[0] = std::min(u.v[0], boxes_[j].v[0]);
                u.v[1] = std::min(u.v[1], boxes_[j].v[1]);
                u.v[2] = std::max(u.v[2], boxes_[j].v[2]);
                u.v[3] = std::max(u.v[3], boxes_[j].v[3]);
            }
            blocks_[b] = u;
#endif
        }
    }
    std::vector<OverlapEdge*> edges_, window_;
    std::vector<Box> boxes_, blocks_;
};

void intersectGraph() {
    const std::vector<EdgeContour*> contours = graphContours();
    // Room for every edge to be cut many times and every pair of edges to cross a few times.
    const int64_t edges = edgeCount();
    IntersectionWork work{0, kWorkPerEdge * edges + std::min<int64_t>(4 * edges * edges, int64_t{1} << 24)};
    // Each contour keeps its view from one pair to the next where it is b: a pair changes only
    // the edges of its two contours, and a contour is a only after its last pair as b, so a view
    // left up to date by one pair is still good for the next.
    std::vector<ContourEdgeView> views(contours.size());
    std::vector<char> upToDate(contours.size(), 0);
    for (size_t i = 0; i < contours.size(); ++i) {
        EdgeContour* a = contours[i];
        for (size_t j = i; j < contours.size(); ++j) {
            EdgeContour* b = contours[j];
            const Fixed ba[4] = {a->xMin, a->yMin, a->xMax, a->yMax}, bb[4] = {b->xMin, b->yMin, b->xMax, b->yMax};
            if (!boxesMeet(ba, bb, kSnapDistance)) continue;
            checkPathSetCancel();
            // Every edge of a meets every edge of b in their contours' order. A pair whose boxes
            // lie apart is passed over: intersectEdges would do nothing there.
            ContourEdgeView& view = views[j];
            bool stale = !upToDate[j];  // the view is taken again after any edge changed
            OverlapEdge* e1 = edgeAt(a->firstEdge);
            // The first edges, read again after an edge of b (which may be a) is removed.
            OverlapEdge* aFirst = e1;
            OverlapEdge* bFirst = edgeAt(b->firstEdge);
            do {
                size_t k = 0;
                OverlapEdge* e2 = bFirst;
                for (;;) {
                    if (stale) {
                        view.take(b);
                        stale = false;
                        k = view.indexOf(e2);
                    }
                    k = view.nextMeeting(k, e1);
                    if (k == view.size()) break;
                    e2 = view.at(k);
                    // An edge met by itself (a is b) changes nothing.
                    if (e2 == e1) {
                        if (++k == view.size()) break;
                        continue;
                    }
                    int32_t repeats = 0;
                    bool changed = false, replaced = false;
                    for (;;) {
                        // The view found the boxes of the pair meeting; after a change they are
                        // tested again.
                        const Outcome o = intersectEdges(b, e1, e2, changed, repeats == 0, a == b);
                        if (o == Outcome::kNothing) break;
                        replaced = replaced || o == Outcome::kReplaced;
                        if (++work.events > work.budget) {
                            raiseEngineError(kEngineErrorWorkBudget);
                            return;
                        }
                        // Two edges that keep crossing run within the tolerance of each other
                        // along a stretch: the crossings found so far are vertices of both.
                        if (++repeats > kSplitsPerPair) break;
                    }
                    // The edges of b that intersectEdges changes are e2, its neighbours and the
                    // pieces it splits from e2, which keeps its place; a removed edge, or edges of a
                    // changed when a is b, take the whole view again.
                    if (changed && (a == b || replaced || !view.retakeAround(k))) stale = true;
                    if (replaced) {
                        aFirst = edgeAt(a->firstEdge);
                        bFirst = edgeAt(b->firstEdge);
                    }
                    // An up-to-date view holds the following edge already.
                    if (!stale) {
                        if (++k == view.size()) break;
                        e2 = view.at(k);
                        continue;
                    }
                    e2 = nextEdge(e2);
                    if (e2 == bFirst) break;
                    ++k;
                }
                e1 = nextEdge(e1);
            } while (e1 != aFirst);
            upToDate[j] = !stale;
        }
    }
    for (EdgeContour* c : contours) refreshContourBounds(c);
}

// The edges as the winding tests read them, exactly: the classification must see the curves
// being classified, not their line forms (a short edge whose controls lie within the tolerance of
// its chord would otherwise have its probes land on one side of its stand-in). The contours go
// newest first, as a set made of them would hold them.
void graphOutline(std::vector<EdgeContour*>& contours, std::vector<CubicSegment>& segments, std::vector<size_t>& starts) {
    graphContours(contours);
    segments.clear();
    starts.clear();
    for (auto c = contours.rbegin(); c != contours.rend(); ++c) {
        starts.push_back(segments.size());
        OverlapEdge* first = edgeAt((*c)->firstEdge);
        OverlapEdge* e = first;
        do {
            segments.push_back(e->cubic);
            e = nextEdge(e);
        } while (e != first);
    }
    starts.push_back(segments.size());
}

CubicSegment lineNormalised(CubicSegment c) {
    normalizeLineSegment(c);
    return c;
}

// Probe points beside each edge at its middle, for the winding tests of a batch.
struct SideProbes {
    std::vector<SideProbeFrame> frames;  // of each edge at its middle
    std::vector<FixedPoint> points;      // left and right of each edge that has them
    std::vector<int32_t> at;             // each edge's first point in points, -1 without probes
};

struct Candidate {
    OverlapEdge* edge;
    bool forward;
    CubicSegment toVertex;  // the candidate written as a cubic ending at the vertex
};

// The lists one tracing of the result reuses from contour to contour (emptied, room kept).
struct TraceScratch {
    std::vector<Candidate> candidates;
    std::vector<std::pair<OverlapEdge*, bool>> path;
    std::vector<std::pair<OverlapEdge*, bool>> last;  // the contour the last trace gave out
};

// The probes right of each segment of a contour at its middle, 2 and 10 tolerances away, and the
// graph's winding at each.
struct SegmentProbe {
    bool hasNear = false, hasFar = false;
    FixedPoint near{}, far{};
    int32_t nearWinding = 0, farWinding = 0;
};

// How far the winding just inside one result contour has been sought (contourSideWinding): the
// segment after which its probes go on, the winding the probes so far give, whether they settled
// it, and where the points still to be counted stand in the batch (-1 for none).
struct SideWalk {
    PathSetContour* contour;
    const PathSetSegment* after;
    int32_t winding;
    bool settled;
    int32_t nearAt, farAt;
};

struct Classify {
    NestNode* node;
    bool parentInside;
    int32_t parentGroup;
};

// The lists one removal works in: removeOverlaps makes them and passes them down, and each step
// empties the ones it takes and keeps their room for the next step or contour.
struct RemovalScratch {
    std::vector<EdgeContour*> contours;
    std::vector<OverlapEdge*> edges;
    // The graph's edges and where each contour's begin, for the winding sweep.
    std::vector<CubicSegment> outline;
    std::vector<size_t> outlineStarts;
    // Interior marking: per edge, whether its sides agree.
    std::vector<char> same;
    SideProbes sides;
    std::vector<int16_t> windings;
    TraceScratch trace;
    // Splitting at repeated vertices: the traced contours as the set holds them (newest first),
    // one contour's end points sorted, its vertices since the start and the segments not yet given
    // out, and where each of those vertices stands in vertices.
    std::vector<PathSetContour*> traced;
    std::vector<uint64_t> ends;
    std::vector<FixedPoint> vertices;
    std::vector<CubicSegment> pending;
    std::unordered_map<uint64_t, size_t> vertexAt;
    // Probes of result contours: their points, then the probes of every contour one after another
    // (each contour's first at probeStart); the winding inside each contour and how far its
    // probes were taken (SideWalk).
    std::vector<FixedPoint> points;
    std::vector<SegmentProbe> probes;
    std::vector<size_t> probeStart;
    std::vector<SideWalk> walks;
    std::vector<Classify> stack;
    std::vector<NestNode*> kids;
    std::vector<PathSetContour*> order;  // sortByGroup's
    NestScratch nest;

    // Room for the lists that grow with a graph of n edges, taken at once rather than doubling
    // step by step as they fill: the result traces each edge at most once each way, and every
    // segment has up to two probe points.
    void reserveForEdges(size_t n) {
        edges.reserve(n);
        outline.reserve(n);
        sides.frames.reserve(n);
        sides.points.reserve(2 * n);
        trace.path.reserve(2 * n);
        windings.reserve(4 * n);
        points.reserve(4 * n);
        probes.reserve(2 * n);
    }
};

void sideProbesOf(const std::vector<OverlapEdge*>& edges, Fixed distance, SideProbes& probes) {
    probes.points.clear();
    probes.at.assign(edges.size(), -1);
    for (size_t i = 0; i < edges.size(); ++i) {
        FixedPoint l, r;
        if (!sideProbePointsFrom(probes.frames[i], l, r, distance)) continue;
        probes.at[i] = static_cast<int32_t>(probes.points.size());
        probes.points.push_back(l);
        probes.points.push_back(r);
    }
}

void markInteriorEdges(FillRule type, const WindingSweep& sweep, RemovalScratch& scratch) {
    std::vector<OverlapEdge*>& edges = scratch.edges;
    edges.clear();
    graphContours(scratch.contours);
    for (EdgeContour* c : scratch.contours) appendContourEdges(c, edges);
    // Whether both sides of each edge get the same class, from probes just beside it (the windings
    // of all of them from one sweep). Only these probes tell: a second round farther out (10
    // tolerances) lands beyond the other edge of any region thinner than that, such as the sliver
    // between an edge and its copy moved by a fraction of a unit, and so kept edges that lie inside
    // the fill; the trace through them lost whole glyphs.
    std::vector<char>& same = scratch.same;
    same.assign(edges.size(), 0);
    std::vector<int16_t>& w = scratch.windings;
    scratch.sides.frames.clear();
    for (const OverlapEdge* e : edges) {
        CubicSegment cubic = e->cubic;
        scratch.sides.frames.push_back(sideProbeFrame(cubic, kFixedHalf));
    }
    const SideProbes& probes = scratch.sides;
    sideProbesOf(edges, Fixed{0}, scratch.sides);
    sweep.windings(probes.points, w);
    for (size_t i = 0; i < edges.size(); ++i) {
        const int32_t k = probes.at[i];
        if (k < 0) continue;  // no probes (too short an edge): kept
        same[i] =
            fillRuleInside(type, w[static_cast<size_t>(k)]) == fillRuleInside(type, w[static_cast<size_t>(k) + 1]);
    }
    for (size_t i = 0; i < edges.size(); ++i)
        if (same[i]) edges[i]->flags |= kDiscarded;
    for (OverlapEdge* e : edges) {
        if (discarded(e)) continue;
        const CubicSegment mine = lineNormalised(e->cubic);
        const auto copyOf = [&](OverlapEdge* other) {
            return other != e && !discarded(other) && segmentsEqual(mine, lineNormalised(other->cubic));
        };
        // An edge and a copy of it running the other way (one leaving e's end point) add nothing
        // to any winding: both go, so that a contour running out along an edge and straight back
        // leaves neither half behind.
        OverlapEdge* other = e;
        OverlapEdge* reverse = nullptr;
        do {
            if (copyOf(nextEdge(other))) reverse = nextEdge(other);
            other = ringNext(other);
        } while (reverse == nullptr && other != e);
        if (reverse != nullptr) {
            e->flags |= kDiscarded;
            reverse->flags |= kDiscarded;
            continue;
        }
        // Of copies running the same way (ending at e's end point) one stays.
        for (other = ringNext(e); other != e; other = ringNext(other))
            if (copyOf(other)) other->flags |= kDiscarded;
    }
}

int32_t sign128(__int128 v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }

enum class TraceMode { kLeftmost, kRightmost };

size_t chooseNextEdge(TraceMode mode, const CubicSegment& incoming, const std::vector<Candidate>& candidates) {
    if (candidates.size() == 1) return 0;
    const FixedPoint v = incoming.pts[3];
    Fixed shortest = approxCubicLength(incoming);
    for (const Candidate& c : candidates) shortest = std::min(shortest, approxCubicLength(c.toVertex));
    const int64_t d = std::max<int64_t>(fixedRaw(4 * pathEngineTolerance), fixedRaw(shortest / 10));
    size_t best = 0;
    for (int attempt = 1; attempt <= 8; ++attempt) {
        const int64_t distance = std::min<int64_t>(d << attempt, INT32_MAX);
        const FixedPoint pIn = pointAtDistanceFromEnd(incoming, fixedFromRaw(static_cast<int32_t>(distance)));
        const int64_t ix = int64_t{fixedRaw(pIn.x)} - fixedRaw(v.x), iy = int64_t{fixedRaw(pIn.y)} - fixedRaw(v.y);
        bool ambiguous = false, ranked = false;
        int32_t bestClass = 0;
        int64_t bx = 0, by = 0;
        for (size_t k = 0; k < candidates.size(); ++k) {
            const FixedPoint pC = pointAtDistanceFromEnd(candidates[k].toVertex, fixedFromRaw(static_cast<int32_t>(distance)));
            const int64_t cx = int64_t{fixedRaw(pC.x)} - fixedRaw(v.x), cy = int64_t{fixedRaw(pC.y)} - fixedRaw(v.y);
            const int32_t c = sign128(static_cast<__int128>(cx) * iy - static_cast<__int128>(ix) * cy);
            const int32_t r = sign128(static_cast<__int128>(cx) * ix + static_cast<__int128>(cy) * iy);
            if (r == 1 && c == 0) {
                ambiguous = true;
                if (mode == TraceMode::kLeftmost && attempt == 8) return k;
                continue;
            }
            const int32_t cls = r == 1 ? 2 * c : c;
            if (!ranked) {
                ranked = true;
                best = k;
                bestClass = cls;
                bx = cx;
                by = cy;
                continue;
            }
            bool take = false;
            if (cls != bestClass) {
                take = mode == TraceMode::kLeftmost ? cls > bestClass : cls < bestClass;
            } else {
                const int32_t s = sign128(static_cast<__int128>(cx) * by - static_cast<__int128>(bx) * cy);
                if (s == 0) ambiguous = true;
                else take = mode == TraceMode::kRightmost ? s == 1 : s != 1;
            }
            if (take) {
                best = k;
                bestClass = cls;
                bx = cx;
                by = cy;
            }
        }
        if (!ambiguous) break;
    }
    return best;
}

// The edge to follow from the vertex the traced edge arrived at, and whether it runs forward.
// candidates is the trace's scratch list, emptied here.
std::pair<OverlapEdge*, bool> nextEdgeAtVertex(TraceMode mode, bool arrivedForward, OverlapEdge* edge,
                                               std::vector<Candidate>& candidates) {
    OverlapEdge* fallback = arrivedForward ? nextEdge(edge) : previousEdge(edge);
    if (discarded(edge)) return {fallback, arrivedForward};
    OverlapEdge* self = arrivedForward ? edge : previousEdge(edge);
    candidates.clear();
    auto add = [&](OverlapEdge* e, bool forward) {
        candidates.push_back({e, forward, forward ? reversedCubic(e->cubic) : e->cubic});
    };
    if (!discarded(fallback)) add(fallback, arrivedForward);
    for (OverlapEdge* other = ringNext(self); other != self; other = ringNext(other)) {
        OverlapEdge* leaving = nextEdge(other);
        if (!discarded(leaving)) add(leaving, true);
        if (!discarded(other)) add(other, false);
    }
    if (candidates.empty()) return {fallback, arrivedForward};
    if (candidates.size() == 1) return {candidates[0].edge, candidates[0].forward};
    const CubicSegment incoming = arrivedForward ? edge->cubic : reversedCubic(edge->cubic);
    const Candidate& chosen = candidates[chooseNextEdge(mode, incoming, candidates)];
    return {chosen.edge, chosen.forward};
}

void addEdge(PathSet* out, const OverlapEdge* e, bool forward) {
    const FixedPoint* p = e->cubic.pts;
    if (forward) addPathSetCurve(out, p[1].x, p[1].y, p[2].x, p[2].y, p[3].x, p[3].y);
    else addPathSetCurve(out, p[2].x, p[2].y, p[1].x, p[1].y, p[0].x, p[0].y);
}

// Traces the contour from start, forward, and gives it out, unless unlessAsLast and the contour is
// the one the trace before gave out: the same edges the same ways from the same vertex. The edges
// are marked either way.
bool traceFrom(PathSet* out, OverlapEdge* start, TraceMode mode, uint32_t forwardBit, uint32_t backwardBit,
               TraceScratch& scratch, bool unlessAsLast) {
    std::vector<std::pair<OverlapEdge*, bool>>& path = scratch.path;
    path.clear();
    path.push_back({start, true});
    start->flags |= forwardBit | kOnTraceForward;
    OverlapEdge* at = start;
    bool forward = true;
    size_t from = 0;  // where the contour begins in path
    bool runaway = false;
    for (;;) {
        // Every edge is taken at most once each way; more steps than that are a fault.
        if (path.size() > 2 * static_cast<size_t>(edgeCount())) {
            runaway = true;
            break;
        }
        auto [next, nextForward] = nextEdgeAtVertex(mode, forward, at, scratch.candidates);
        if (next == start || next == nullptr || discarded(next)) break;
        const uint32_t onTrace = nextForward ? kOnTraceForward : kOnTraceBackward;
        if (next->flags & onTrace) {
            // Where many edges lie on top of each other the choices at their vertices can lead
            // into a loop that never comes back to the start: the loop is the contour, and the
            // edges that led into it are left out.
            while (path[from].first != next || path[from].second != nextForward) ++from;
            break;
        }
        next->flags |= (nextForward ? forwardBit : backwardBit) | onTrace;
        path.push_back({next, nextForward});
        at = next;
        forward = nextForward;
    }
    for (auto [e, f] : path) e->flags &= ~(kOnTraceForward | kOnTraceBackward);
    if (runaway) {
        raiseEngineError(kEngineErrorRunaway);
        return false;
    }
    if (unlessAsLast && std::equal(path.begin() + static_cast<std::ptrdiff_t>(from), path.end(), scratch.last.begin(), scratch.last.end()))
        return true;
    scratch.last.assign(path.begin() + static_cast<std::ptrdiff_t>(from), path.end());
    const auto [first, firstForward] = path[from];
    const FixedPoint begin = first->cubic.pts[firstForward ? 0 : 3];
    beginPathSetContour(out, begin.x, begin.y);
    for (size_t i = from; i < path.size(); ++i) addEdge(out, path[i].first, path[i].second);
    return true;
}

PathSet* traceResultContours(RemovalScratch& scratch) {
    PathSet* out = newPathSet();
    if (out == nullptr) return nullptr;
    std::vector<OverlapEdge*>& edges = scratch.edges;
    edges.clear();
    graphContours(scratch.contours);
    for (EdgeContour* c : scratch.contours) appendContourEdges(c, edges);
    // Each edge not yet taken starts a trace of each kind. Where the two agree at every vertex
    // they give the same contour from the same edge: the second one traced is not given out (the
    // copy would nest inside the first and go again when classified).
    for (OverlapEdge* e : edges) {
        checkPathSetCancel();
        bool tracedHere = false;
        if (!(e->flags & (kTracedForward | kDiscarded))) {
            if (!traceFrom(out, e, TraceMode::kLeftmost, kTracedForward, kTracedSecond, scratch.trace, false)) return nullptr;
            tracedHere = true;
        }
        if (!(e->flags & (kTracedSecond | kDiscarded)) &&
            !traceFrom(out, e, TraceMode::kRightmost, kTracedSecond, kTracedForward, scratch.trace, tracedHere))
            return nullptr;
    }
    return out;
}

// A traced contour that passes through one of its vertices twice is cut into separate loops
// there. Every directed edge stays, so no winding number changes; two regions that only touch at
// a point come out as two contours. Answers the new set (the traced one is freed) or the traced
// set itself when no contour repeats a vertex.
PathSet* splitAtRepeatedVertices(PathSet* traced, RemovalScratch& scratch) {
    const auto key = [](FixedPoint p) { return (uint64_t{static_cast<uint32_t>(fixedRaw(p.x))} << 32) | static_cast<uint32_t>(fixedRaw(p.y)); };
    std::vector<PathSetContour*>& contours = scratch.traced;  // newest first as the set holds them
    contours.clear();
    bool repeats = false;
    std::vector<uint64_t>& ends = scratch.ends;  // one contour's end points at a time, sorted to find a repeat
    for (PathSetContour* c = firstContour(traced); c; c = nextContour(c)) {
        contours.push_back(c);
        if (repeats) continue;
        ends.clear();
        for (const PathSetSegment* s = nextSegment(firstSegment(c)); s; s = nextSegment(s)) ends.push_back(key(endPoint(s)));
        std::sort(ends.begin(), ends.end());
        repeats = std::adjacent_find(ends.begin(), ends.end()) != ends.end();
    }
    if (!repeats) return traced;
    PathSet* out = newPathSet();
    if (out == nullptr) return nullptr;
    const auto emit = [&](FixedPoint start, const CubicSegment* first, const CubicSegment* last) {
        beginPathSetContour(out, start.x, start.y);
        for (const CubicSegment* c = first; c != last; ++c)
            addPathSetCurveAsGiven(out, c->pts[1].x, c->pts[1].y, c->pts[2].x, c->pts[2].y, c->pts[3].x, c->pts[3].y);
    };
    std::vector<FixedPoint>& vertices = scratch.vertices;
    std::vector<CubicSegment>& pending = scratch.pending;
    std::unordered_map<uint64_t, size_t>& at = scratch.vertexAt;
    // Oldest first, the order they were traced in.
    for (auto it = contours.rbegin(); it != contours.rend(); ++it) {
        const PathSetSegment* start = firstSegment(*it);
        vertices.assign(1, endPoint(start));
        pending.clear();
        at.clear();
        at.emplace(key(vertices[0]), 0);
        for (const PathSetSegment *prev = start, *s = nextSegment(start); s; prev = s, s = nextSegment(s)) {
            pending.push_back(recordCubic(prev, s));
            const FixedPoint p = endPoint(s);
            const auto found = at.find(key(p));
            if (found == at.end()) {
                at.emplace(key(p), vertices.size());
                vertices.push_back(p);
                continue;
            }
            // The segments since the vertex was last passed close a loop.
            const size_t k = found->second;
            emit(vertices[k], pending.data() + k, pending.data() + pending.size());
            for (size_t j = k + 1; j < vertices.size(); ++j) at.erase(key(vertices[j]));
            pending.resize(k);
            vertices.resize(k + 1);
        }
        if (!pending.empty()) emit(vertices[0], pending.data(), pending.data() + pending.size());
    }
    freePathSet(traced);
    return out;
}

void freeEdgeGraph(RemovalScratch& scratch) {
    auto* g = engineRecord<EdgeGraph>(graphRoot());
    if (g == nullptr) return;
    graphContours(scratch.contours);
    for (EdgeContour* c : scratch.contours) {
        scratch.edges.clear();
        appendContourEdges(c, scratch.edges);
        for (OverlapEdge* e : scratch.edges) engineFree(e);
        engineFree(c);
    }
    engineFree(g);
    graphRoot() = 0;
    edgeCount() = 0;
}

void freeOverlapTree(NestScratch& scratch) {
    if (NestNode* root = nestLink(treeRoot())) freeNestTree(root, scratch);
    treeRoot() = 0;
}

// The probes of the segment after prev, without their windings.
SegmentProbe segmentProbe(const PathSetSegment* prev, const PathSetSegment* s) {
    SegmentProbe probe;
    FixedPoint l;
    CubicSegment cubic = recordCubic(prev, s);
    if (sideProbePoints(cubic, l, probe.near, kFixedHalf, 2 * pathEngineTolerance)) {
        probe.hasNear = true;
        cubic = recordCubic(prev, s);
        probe.hasFar = sideProbePoints(cubic, l, probe.far, kFixedHalf, 10 * pathEngineTolerance);
    }
    return probe;
}

// Appends the probes of the contour's segments after from (its first without one) to out and
// their points to points (their indices stand in the windings until windingsOf fills them in).
void segmentProbes(const PathSetContour* c, std::vector<FixedPoint>& points, std::vector<SegmentProbe>& out,
                   const PathSetSegment* from = nullptr) {
    const PathSetSegment* prev = from != nullptr ? from : firstSegment(c);
    for (const PathSetSegment* s = nextSegment(prev); s; prev = s, s = nextSegment(s)) {
        SegmentProbe probe = segmentProbe(prev, s);
        if (probe.hasNear) {
            probe.nearWinding = static_cast<int32_t>(points.size());
            points.push_back(probe.near);
        }
        if (probe.hasFar) {
            probe.farWinding = static_cast<int32_t>(points.size());
            points.push_back(probe.far);
        }
        out.push_back(probe);
    }
}

void windingsOf(std::vector<SegmentProbe>& probes, const std::vector<int16_t>& w) {
    for (SegmentProbe& p : probes) {
        if (p.hasNear) p.nearWinding = w[static_cast<size_t>(p.nearWinding)];
        if (p.hasFar) p.farWinding = w[static_cast<size_t>(p.farWinding)];
    }
}

// The graph's winding just inside the contour: from the first segment whose probes lie inside
// the contour itself at both distances and see the same winding there; without one, the last
// winding seen (w, from the probes before first, or 0).
int32_t contourSideWinding(const PathSetContour* c, const SegmentProbe* first, const SegmentProbe* last, int32_t w = 0) {
    for (const SegmentProbe* at = first; at != last; ++at) {
        const SegmentProbe& p = *at;
        if (!p.hasNear || contourWinding(c, p.near.x, p.near.y) != 1) continue;
        w = p.nearWinding;
        if (!p.hasFar) continue;
        if (contourWinding(c, p.far.x, p.far.y) == 1 && p.farWinding == w) return w;
    }
    return w;
}

// contourSideWinding's answer for every contour of the result, in walks (one a contour, in the
// set's order). Most contours are settled by their first probes that lie inside them at both
// distances, so each contour is walked only that far at first, and all of those points counted
// in one sweep; the contours that those probes leave open have the rest of their probes counted
// in a second.
void sideWindings(PathSet* result, const WindingSweep& sweep, RemovalScratch& scratch) {
    std::vector<SideWalk>& walks = scratch.walks;
    std::vector<FixedPoint>& points = scratch.points;
    walks.clear();
    points.clear();
    const auto add = [&](FixedPoint p) {
        points.push_back(p);
        return static_cast<int32_t>(points.size() - 1);
    };
    for (PathSetContour* c = firstContour(result); c; c = nextContour(c)) {
        SideWalk walk{c, nullptr, 0, true, -1, -1};
        const PathSetSegment* prev = firstSegment(c);
        FixedPoint lastNear{};
        bool seen = false;
        for (const PathSetSegment* s = nextSegment(prev); s; prev = s, s = nextSegment(s)) {
            const SegmentProbe p = segmentProbe(prev, s);
            if (!p.hasNear || contourWinding(c, p.near.x, p.near.y) != 1) continue;
            if (!p.hasFar || contourWinding(c, p.far.x, p.far.y) != 1) {
                lastNear = p.near;
                seen = true;
                continue;
            }
            walk.after = s;
            walk.nearAt = add(p.near);
            walk.farAt = add(p.far);
            break;
        }
        if (walk.after == nullptr && seen) walk.nearAt = add(lastNear);
        walks.push_back(walk);
    }
    std::vector<int16_t>& w = scratch.windings;
    sweep.windings(points, w);
    bool open = false;
    for (SideWalk& walk : walks) {
        if (walk.nearAt >= 0) walk.winding = w[static_cast<size_t>(walk.nearAt)];
        if (walk.farAt >= 0 && w[static_cast<size_t>(walk.farAt)] != walk.winding) walk.settled = false;
        open = open || !walk.settled;
    }
    if (!open) return;
    std::vector<SegmentProbe>& probes = scratch.probes;
    std::vector<size_t>& probeStart = scratch.probeStart;
    points.clear();
    probes.clear();
    probeStart.clear();
    for (const SideWalk& walk : walks) {
        if (walk.settled) continue;
        probeStart.push_back(probes.size());
        segmentProbes(walk.contour, points, probes, walk.after);
    }
    probeStart.push_back(probes.size());
    sweep.windings(points, w);
    windingsOf(probes, w);
    size_t index = 0;
    for (SideWalk& walk : walks) {
        if (walk.settled) continue;
        walk.winding = contourSideWinding(walk.contour, probes.data() + probeStart[index], probes.data() + probeStart[index + 1],
                                          walk.winding);
        ++index;
    }
}

// Whether the contour's edges see both classes just inside it: then it only touches the region
// it seemed to bound.
bool seesBothClasses(FillRule type, const PathSetContour* c, const WindingSweep& sweep, RemovalScratch& scratch) {
    std::vector<FixedPoint>& points = scratch.points;
    std::vector<SegmentProbe>& probes = scratch.probes;
    std::vector<int16_t>& w = scratch.windings;
    points.clear();
    probes.clear();
    segmentProbes(c, points, probes);
    sweep.windings(points, w);
    windingsOf(probes, w);
    bool in = false, out = false;
    for (const SegmentProbe& p : probes) {
        if (!p.hasNear || contourWinding(c, p.near.x, p.near.y) != 1 || !p.hasFar) continue;
        if (contourWinding(c, p.far.x, p.far.y) != 1 || p.farWinding != p.nearWinding) continue;
        (fillRuleInside(type, p.nearWinding) ? in : out) = true;
        if (in && out) return true;
    }
    return false;
}

int32_t overlapRelation(NestNode* node, NestNode* fresh, NestScratch& scratch) {
    const PathSetContour* n = nestContour(node);
    if (n == nullptr) return kRelationBInsideA;
    const int32_t rel = contourRelation(n, nestContour(fresh), false, scratch);
    if (rel == kRelationBEntersA) node->flag = 1;
    return rel;
}

void classifyAndOrient(PathSet* result, NestNode* root, FillRule type, const WindingSweep& sweep,
                       RemovalScratch& scratch) {
    int32_t counter = 0;
    std::vector<Classify>& stack = scratch.stack;
    stack.clear();
    auto pushChildren = [&](NestNode* parent, bool inside, int32_t group) {
        std::vector<NestNode*>& kids = scratch.kids;
        kids.clear();
        for (NestNode* k = firstChildOf(parent); k; k = nextSiblingOf(k)) kids.push_back(k);
        for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back({*it, inside, group});
    };
    pushChildren(root, false, 0);
    while (!stack.empty()) {
        const Classify at = stack.back();
        stack.pop_back();
        PathSetContour* c = nestContour(at.node);
        bool inside = fillRuleInside(type, at.node->value);
        const bool entered = at.node->flag != 0;
        if (entered && inside != at.parentInside && seesBothClasses(type, c, sweep, scratch)) inside = at.parentInside;
        if (inside == at.parentInside) {
            unlinkContour(result, c);
            freeContour(c);
            at.node->contour = 0;
            pushChildren(at.node, at.parentInside, at.parentGroup);
            continue;
        }
        if (inside) {
            c->group = ++counter;
            c->depth = 1;
        } else {
            reverseContour(c);
            c->group = at.parentGroup;
            c->depth = 2;
        }
        pushChildren(at.node, inside, c->group);
    }
}

// Orders the contours by group, each group's outer contour before its holes; stable.
void sortByGroup(PathSet* set, std::vector<PathSetContour*>& contours) {
    contours.clear();
    for (PathSetContour* c = firstContour(set); c; c = nextContour(c)) contours.push_back(c);
    std::stable_sort(contours.begin(), contours.end(), [](const PathSetContour* a, const PathSetContour* b) {
        return std::tie(a->group, a->depth) < std::tie(b->group, b->depth);
    });
    EngineLink next = 0;
    for (auto it = contours.rbegin(); it != contours.rend(); ++it) {
        (*it)->next = next;
        next = engineLinkOf(*it);
    }
    set->contours = next;
}

}  // namespace

bool fillRuleInside(FillRule rule, int32_t w) {
    switch (rule) {
        case FillRule::kNonzero: return w != 0;
        case FillRule::kEvenOdd: return (w & 1) != 0;
        case FillRule::kWindingAboveOne: return w > 1;
        case FillRule::kWindingPositive: return w > 0;
        case FillRule::kWindingOne: return w == 1;
    }
    return w != 0;
}

PathSet* removePathSetOverlaps(PathSet* set) {
    if (!checkPathSet(set)) return nullptr;
    return removeOverlaps(set, set->fillRule);
}

PathSet* removeOverlaps(PathSet* set, FillRule type) {
    if (!checkPathSet(set)) return nullptr;
    RemovalScratch scratch;
    freeEdgeGraph(scratch);
    if (!buildEdgeGraph(set)) {
        freeEdgeGraph(scratch);
        return nullptr;
    }
    intersectGraph();
    scratch.reserveForEdges(static_cast<size_t>(edgeCount()));
    graphOutline(scratch.contours, scratch.outline, scratch.outlineStarts);
    const WindingSweep sweep(scratch.outline, scratch.outlineStarts);
    markInteriorEdges(type, sweep, scratch);
    PathSet* result = traceResultContours(scratch);
    if (result == nullptr) return nullptr;
    result = splitAtRepeatedVertices(result, scratch);
    if (result == nullptr) return nullptr;
    result->userWord = set->userWord;
    for (PathSetContour* c = firstContour(result); c;) {
        if (contourClosed(c)) {
            c = nextContour(c);
            continue;
        }
        PathSetContour* next = unlinkContour(result, c);
        freeContour(c);
        c = next;
    }
    normalizeContourDirections(result);
    freeEdgeGraph(scratch);
    freeOverlapTree(scratch.nest);

    NestNode* root = newNestNode(nullptr);
    if (root == nullptr) return nullptr;
    treeRoot() = engineLinkOf(root);
    // The winding just inside every result contour, from the sweep over the probes it needs.
    sideWindings(result, sweep, scratch);
    for (const SideWalk& walk : scratch.walks) {
        NestNode* node = newNestNode(walk.contour);
        if (node == nullptr) return nullptr;
        node->value = walk.winding;
        insertIntoNestTree(root, node, &overlapRelation, scratch.nest);
        checkPathSetCancel();
    }
    // The probe lists are free again: seesBothClasses takes them contour by contour.
    classifyAndOrient(result, root, type, sweep, scratch);
    freeOverlapTree(scratch.nest);
    result->overlapResult = 1;
    sortByGroup(result, scratch.order);
    recomputePathSetBounds(result);
    return result;
}

// ---- Segment tests of contours ----

namespace {

bool degenerate(const CubicSegment& c) {
    return same(c.pts[0], c.pts[1]) && same(c.pts[0], c.pts[2]) && same(c.pts[0], c.pts[3]);
}

std::vector<CubicSegment> contourCubics(const PathSetContour* c) {
    std::vector<CubicSegment> out;
    const PathSetSegment* prev = firstSegment(c);
    for (const PathSetSegment* s = nextSegment(prev); s; prev = s, s = nextSegment(s)) out.push_back(recordCubic(prev, s));
    return out;
}

// The corner test at a point where two pieces of the contour meet: the pieces of one side must
// agree on entering the other side's corner, both ways round.
bool cornerAgrees(const CubicSegment& a1, const CubicSegment& a2, const CubicSegment& b1, const CubicSegment& b2) {
    if (segmentEntersCorner(a1, a2, b1) != segmentEntersCorner(a1, a2, b2)) return false;
    return segmentEntersCorner(b1, b2, a1) == segmentEntersCorner(b1, b2, a2);
}

}  // namespace

bool splitLocalSelfCrossings(PathSetContour* contour) {
    if (contour == nullptr) return false;
    bool touched = false;
    for (PathSetSegment *prevA = firstSegment(contour), *a = nextSegment(prevA); a; prevA = a, a = nextSegment(a)) {
        int32_t splits = 0;
        PathSetSegment* prevB = a;
        PathSetSegment* b = nextSegment(a);
        for (int32_t k = 0; k < 5 && b; ++k, prevB = b, b = nextSegment(b)) {
            CubicSegment segA = recordCubic(prevA, a), segB = recordCubic(prevB, b);
            normalizeLineSegment(segA);
            normalizeLineSegment(segB);
            const bool adjacent = prevB == a;
            if (same(segA.pts[3], segB.pts[3]) || same(segA.pts[0], segB.pts[3]) ||
                (!adjacent && (same(segA.pts[3], segB.pts[0]) || same(segA.pts[0], segB.pts[0]))))
                touched = true;
            CubicSegment x = segA, y = segB, a1, a2, b1, b2;
            if (!intersectCubicSegments(x, y, a1, a2, b1, b2)) continue;
            touched = true;
            if (degenerate(a1) || degenerate(a2) || degenerate(b1) || degenerate(b2)) continue;
            if (++splits > kSplitsPerPair) {
                raiseEngineError(kEngineErrorRunaway);
                return touched;
            }
            if (splitSegmentRecord(contour, a, a1, a2, kFixedHalf) == nullptr) return touched;
            // b may now follow the new right half of a.
            prevB = previousSegment(contour, b);
            if (splitSegmentRecord(contour, b, b1, b2, kFixedHalf) == nullptr) return touched;
            // Go on with a's first half against what follows it now.
            prevB = a;
            b = nextSegment(a);
            k = -1;
            continue;
        }
    }
    return touched;
}

bool isSimpleContour(const PathSetContour* contour) {
    if (contour == nullptr || contour->pointCount <= 2 || !contourClosed(contour)) return false;
    const std::vector<CubicSegment> s = contourCubics(contour);
    const size_t n = s.size();
    for (size_t i = 0; i < n; ++i) {
        const CubicSegment& A = s[i];
        const CubicSegment& B = s[(i + 1) % n];
        for (size_t j = i + 1; j < n; ++j) {
            const CubicSegment& C = s[j];
            const CubicSegment& D = s[(j + 1) % n];
            CubicSegment x = A, y = C, a1, a2, c1, c2;
            if (intersectCubicSegments(x, y, a1, a2, c1, c2)) {
                const FixedPoint p = a1.pts[3];
                if (same(p, A.pts[3])) {
                    if (!cornerAgrees(A, B, c1, c2)) return false;
                } else if (same(p, C.pts[3])) {
                    if (!cornerAgrees(C, D, a1, a2)) return false;
                } else if (!same(p, A.pts[0]) && !same(p, C.pts[0])) {
                    // Inside both: allowed only for neighbours near their shared point.
                    const bool next = j == i + 1, wrap = i == 0 && j == n - 1;
                    if (!next && !wrap) return false;
                    const FixedPoint shared = next ? A.pts[3] : A.pts[0];
                    const int64_t limit = fixedRaw(std::max(approxCubicLength(A), approxCubicLength(C)) / 100);
                    if (std::llabs(int64_t{fixedRaw(p.x)} - fixedRaw(shared.x)) >= limit ||
                        std::llabs(int64_t{fixedRaw(p.y)} - fixedRaw(shared.y)) >= limit)
                        return false;
                }
            } else if (same(A.pts[3], C.pts[3])) {
                if (segmentsEqual(A, C)) return false;
                if (!cornerAgrees(A, B, C, D)) return false;
            }
        }
    }
    return true;
}

bool hasDistinctNodes(const PathSetContour* contour) {
    if (contour == nullptr || contour->pointCount <= 1 || !contourClosed(contour)) return true;
    std::vector<FixedPoint> ends;
    for (const PathSetSegment* s = nextSegment(firstSegment(contour)); s; s = nextSegment(s)) ends.push_back(endPoint(s));
    std::sort(ends.begin(), ends.end(), [](FixedPoint a, FixedPoint b) { return a.x < b.x; });
    for (size_t i = 0; i < ends.size(); ++i)
        for (size_t j = i + 1; j < ends.size() && int64_t{fixedRaw(ends[j].x)} - fixedRaw(ends[i].x) < fixedRaw(kSnapDistance); ++j)
            if (near(ends[i], ends[j], kSnapDistance)) return false;
    return true;
}
