/*
 * Replaces the segments of a contour by cubics fitted within a tolerance. The contour is first
 * cleaned up and optionally split at its extremes, then sampled into a point buffer whose joints
 * are classed as corner, smooth or uneven. Corners and kept extremes cut the points into runs;
 * each run is fitted by least squares and cut again at its worst point when the fit fails.
 * FitState carries the buffer, limits and current tangents through all steps, so preparation must
 * come before sampling, and sampling before fitting. A second entry point fits one cubic to
 * several consecutive segments.
 */
#include "outlineops/engine/refit.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "geometry/math/pathalloc.h"
#include "runtime/core/failure.h"

namespace {

constexpr double kUnit = 65536.0;
constexpr double kEps = fixedRaw(pathEngineTolerance) / kUnit;
// Extreme-point parameters this close to either end of a curve do not split it.
constexpr Fixed kExtremeEndMargin = fixedFromRaw(393);

// Geometry is computed in doubles and stored as 16.16 values; un and fx convert between the two.
double un(Fixed v) { return fixedRaw(v) / kUnit; }
Fixed fx(double v) { return doubleToFixed(v); }

struct Vec {
    double x = 0, y = 0;
};
Vec operator+(Vec a, Vec b) { return {a.x + b.x, a.y + b.y}; }
Vec operator-(Vec a, Vec b) { return {a.x - b.x, a.y - b.y}; }
Vec operator*(double k, Vec a) { return {k * a.x, k * a.y}; }
double dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y; }
double len(Vec a) { return std::hypot(a.x, a.y); }
Vec unit(Vec a) {
    const double l = len(a);
    // A zero vector stays zero instead of becoming NaN, so coincident points give a tangent
    // without direction and an arm of no length.
    return l > 0 ? Vec{a.x / l, a.y / l} : Vec{};
}
Vec vecOf(FixedPoint p) { return {un(p.x), un(p.y)}; }
Vec vecOf(const FitPoint& p) { return {un(p.x), un(p.y)}; }
FixedPoint fixedOf(Vec v) { return {fx(v.x), fx(v.y)}; }
// The direction at angle 2 angle(t) - angle(f): f reflected about t (both unit).
Vec reflectAbout(Vec t, Vec f) {
    // As complex numbers this is t squared times the conjugate of f, which doubles the angle of t
    // and subtracts that of f without trigonometry. With t = (1,0) and f = (0,1) the result is
    // (0,-1).
    const Vec tt{t.x * t.x - t.y * t.y, 2 * t.x * t.y};
    return unit({tt.x * f.x + tt.y * f.y, tt.y * f.x - tt.x * f.y});
}

Vec bezierAt(const Vec (&q)[4], double u) {
    const double v = 1 - u;
    const double b0 = v * v * v, b1 = 3 * u * v * v, b2 = 3 * u * u * v, b3 = u * u * u;
    return {b0 * q[0].x + b1 * q[1].x + b2 * q[2].x + b3 * q[3].x, b0 * q[0].y + b1 * q[1].y + b2 * q[2].y + b3 * q[3].y};
}
Vec bezierDerivative(const Vec (&q)[4], double u) {
    const double v = 1 - u;
    return 3 * v * v * (q[1] - q[0]) + 6 * u * v * (q[2] - q[1]) + 3 * u * u * (q[3] - q[2]);
}
Vec bezierSecond(const Vec (&q)[4], double u) {
    return 6 * (1 - u) * (q[2] - 2 * q[1] + q[0]) + 6 * u * (q[3] - 2 * q[2] + q[1]);
}

// Distance of p from the line through a and b (the distance to a when they coincide).
double lineDistance(Vec a, Vec b, Vec p) {
    const Vec d = b - a;
    const double l = len(d);
    if (l == 0) return len(p - a);
    return std::fabs(d.x * (p.y - a.y) - d.y * (p.x - a.x)) / l;
}

bool withinEps(FixedPoint a, FixedPoint b) {
    // Compared per axis in 64 bits, because the difference of two extreme 32-bit coordinates does
    // not fit in 32.
    return std::abs(int64_t{fixedRaw(a.x)} - fixedRaw(b.x)) < fixedRaw(pathEngineTolerance) &&
           std::abs(int64_t{fixedRaw(a.y)} - fixedRaw(b.y)) < fixedRaw(pathEngineTolerance);
}

// ---- The point buffer ----

// The buffer is an engine block: freeAllPathSets takes it with the chunks after a failure.
void growBuffer(FitState& s) {
    // Grows by a tenth but by at least 10 points: 50 becomes 60, 400 becomes 440. The size test
    // runs in 64 bits before the product is narrowed, and the state changes only once the new
    // block is there.
    const int32_t grown = s.capacity + std::max<int32_t>(10, s.capacity / 10);
    if (int64_t{grown} * int32_t{sizeof(FitPoint)} > kFitBufferLimit) {
        raiseEngineError(kEngineErrorRunaway);
        return;
    }
    auto* fresh = static_cast<FitPoint*>(engineRealloc(s.points, grown * int32_t{sizeof(FitPoint)}));
    if (fresh == nullptr) return;
    s.points = fresh;
    s.capacity = grown;
}

// A point that finds no room after a failed growth is dropped, so the buffer is never overrun. The
// parameter starts at 0 and is set by fitCubic.
void appendPoint(FitState& s, Fixed x, Fixed y, uint32_t flags) {
    if (s.count >= s.capacity) {
        growBuffer(s);
        if (s.count >= s.capacity) return;
    }
    s.points[s.count++] = FitPoint{x, y, 0, flags};
}

// ---- Flattening and classification ----

enum SegmentKind { kKindNone, kKindLine, kKindCurve };

void classifyNode(FitState& s, int32_t node, FixedPoint previous, FixedPoint next, SegmentKind previousKind,
                  SegmentKind kind) {
    // A missing previous kind is treated as a curve.
    if (previousKind == kKindNone) previousKind = kKindCurve;
    FitPoint& p = s.points[node];
    p.flags = kFitCorner;
    const Vec n = vecOf(p);
    // Both vectors point backwards along the path, so they are equal when it runs straight through
    // the node, and the length of the difference of their unit vectors grows with the turn.
    const Vec bv = vecOf(previous) - n, fv = n - vecOf(next);
    const double lb = len(bv), lf = len(fv);
    // An arm without length has no direction to compare. The node stays a corner and does not get
    // the classified flag.
    if (lb < kEps || lf < kEps) return;
    const Vec b = (1 / lb) * bv, f = (1 / lf) * fv;
    // For unit vectors this is 2 sin(turn / 2), the same measure cornerChordFor makes from the
    // corner angle. A turn of 90 degrees gives about 1.414.
    const double c = len(b - f);
    const double chord = un(s.cornerChord), tol = un(s.tolerance);
    const bool turnSmall = c < chord;
    const bool bothShort = lb < tol && lf < tol;
    uint32_t flags = kFitCorner;
    if (previousKind == kKindLine && kind == kKindLine) {
        // A gentle joint of two lines is uneven when one is more than four times as long as the
        // other: 1 and 5 are uneven, 1 and 4 are smooth. tangentAt then follows the longer side
        // instead of averaging.
        if (turnSmall) flags = (4 * lf < lb || 4 * lb < lf) ? kFitUneven : kFitSmooth;
        else if (bothShort) flags = kFitSmooth;
    } else if (previousKind == kKindCurve && kind == kKindCurve) {
        if (turnSmall) flags = kFitSmooth;
    } else if (previousKind == kKindCurve) {
        // Between a curve and a line, only a line much longer than the curve's arm makes the joint
        // uneven; a long curve arm does not. The branch below mirrors this for a line followed by
        // a curve.
        if (turnSmall) flags = 4 * lb < lf ? kFitUneven : kFitSmooth;
        else if (bothShort) flags = kFitSmooth;
    } else {
        if (turnSmall) flags = 4 * lf < lb ? kFitUneven : kFitSmooth;
        else if (bothShort) flags = kFitSmooth;
    }
    if (flags == kFitSmooth) {
        // The sum of the two unit arms follows the tangent at the node. A ratio of 200 to 1 is
        // within about 0.3 degrees of an axis, and the flag lets tangentAt snap to that axis
        // exactly.
        const double dx = std::fabs(b.x + f.x), dy = std::fabs(b.y + f.y);
        if (200 * dx < dy) flags |= kFitVertical;
        else if (200 * dy < dx) flags |= kFitHorizontal;
    }
    p.flags = flags | kFitClassified;
}

void flattenContour(FitState& s, const PathSetSegment* first, int32_t recordCount, bool uniformSteps,
                    bool mayClose = true) {
    appendPoint(s, first->x, first->y, kFitCorner);
    FixedPoint current{first->x, first->y};
    FixedPoint previousPoint = current;
    FixedPoint firstNext = current;
    SegmentKind previousKind = kKindNone, firstKind = kKindNone;
    // Index of the joint waiting to be classified. That needs the direction of the following
    // segment, so it happens one record later.
    int32_t node = 0;
    int32_t visited = 1;
    for (const PathSetSegment* r = nextSegment(first); r && visited < recordCount; r = nextSegment(r), ++visited) {
        const FixedPoint c1{r->c1x, r->c1y}, c2{r->c2x, r->c2y}, end{r->x, r->y};
        const CubicSegment seg{{current, c1, c2, end}};
        const bool straight = isStraightRecord(seg);
        FixedPoint nextDirection;
        // The outgoing direction comes from the first control that does not coincide with the
        // current point, since a coincident one gives no direction.
        if (straight) nextDirection = end;
        else nextDirection = !withinEps(c1, current) ? c1 : (!withinEps(c2, current) ? c2 : end);
        const SegmentKind kind = straight ? kKindLine : kKindCurve;
        if (previousKind == kKindNone) {
            firstNext = nextDirection;
            firstKind = kind;
            // Kept for fitRunOfSegments, which takes its start tangent from here; lastDirection
            // below serves the other end.
            s.firstArm = FixedPoint{nextDirection.x - current.x, nextDirection.y - current.y};
        } else {
            classifyNode(s, node, previousPoint, nextDirection, previousKind, kind);
        }
        if (straight) {
            // The thirds pin a line in both modes: with its end alone, a fit over a run of a
            // curve and a long line may bulge away from the line between the two points.
            const Vec a = vecOf(current), e = vecOf(end);
            const FixedPoint third = fixedOf(a + (1.0 / 3) * (e - a)), twoThirds = fixedOf(a + (2.0 / 3) * (e - a));
            appendPoint(s, third.x, third.y, 0);
            appendPoint(s, twoThirds.x, twoThirds.y, 0);
            appendPoint(s, end.x, end.y, 0);
            previousPoint = current;
        } else {
            int32_t n = s.steps;
            if (!uniformSteps) {
                // Longer curves get more samples. With steps at 8 and an average length of 64, a
                // curve measuring 32 gets 4 steps, and one measuring 200 would get 25 but is held
                // to 2 * 8 - 1 = 15.
                const double want = std::floor(un(approxCubicLength(seg)) * s.stepsPerUnit);
                const int32_t lo = std::min<int32_t>(s.steps, 3), hi = 2 * s.steps - 1;
                n = static_cast<int32_t>(std::clamp<double>(want, lo, hi));
            }
            const Vec q[4] = {vecOf(current), vecOf(c1), vecOf(c2), vecOf(end)};
            for (int32_t k = 1; k < n; ++k) {
                const FixedPoint p = fixedOf(bezierAt(q, double(k) / n));
                appendPoint(s, p.x, p.y, kFitSmooth);
            }
            appendPoint(s, end.x, end.y, 0);
            // The incoming arm starts at the second control, or at the first when the second lies
            // on the end point.
            previousPoint = !withinEps(c2, end) ? c2 : c1;
        }
        previousKind = kind;
        node = s.count - 1;
        current = end;
    }
    s.lastDirection = FixedPoint{previousPoint.x - current.x, previousPoint.y - current.y};
    // The end of a closed contour repeats its first point, so it is removed and later indices wrap
    // around. The first node can be classified only now, when its incoming segment is known.
    if (mayClose && s.count > 1 && current == FixedPoint{s.points[0].x, s.points[0].y}) {
        --s.count;
        s.closed = 1;
        classifyNode(s, 0, previousPoint, firstNext, previousKind, firstKind);
    } else {
        s.closed = 0;
        // Open ends have one neighbour and nothing to be smooth with, so they count as corners and
        // bound the outer runs.
        s.points[0].flags = kFitCorner;
        s.points[s.count - 1].flags = kFitCorner;
    }
}

// ---- Extremes ----

// Marks the local minima (or maxima) of x (or y) among the flagged points.
void markExtremes(FitState& s, bool xAxis, bool minimum) {
    const int32_t n = s.count;
    std::vector<int32_t> order;
    order.reserve(static_cast<size_t>(n) + 1);
    // Points without flags, such as the thirds placed on lines, are skipped, so the entries of
    // order are joints and curve samples.
    for (int32_t i = 0; i < n; ++i)
        if (s.points[i].flags != 0) order.push_back(i);
    if (order.size() < 3) return;
    auto w = [&](int32_t i) {
        const double v = un(xAxis ? s.points[i].x : s.points[i].y);
        // Negating the coordinate turns a maximum into a minimum, so the walk below only looks for
        // minima.
        return minimum ? v : -v;
    };
    // A closed contour is walked once around from a point that cannot lie in such a stretch (the
    // point farthest from the extremes sought), so that every stretch is seen whole.
    size_t startAt = 0;
    if (s.closed) {
        for (size_t k = 1; k < order.size(); ++k)
            if (w(order[k]) > w(order[startAt])) startAt = k;
        std::rotate(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(startAt), order.end());
        // The first point is repeated at the end so that the step closing the loop is examined
        // too.
        order.push_back(order.front());
    }
    // Three thresholds: steps within still count as flat, points within allowance of the level
    // belong to the same stretch, and a climb above tol confirms the minimum. Small ripples are
    // therefore not marked.
    const double tol = un(s.tolerance), allowance = std::max(tol / 16, kEps), still = kEps / 2;
    const uint32_t mark = kFitKept | (xAxis ? kFitVertical : kFitHorizontal);
    const double limit = un(xAxis ? s.tenthHeight : s.tenthWidth);
    // An open contour starts in Depart, so it must first be seen falling before a minimum can be
    // found. That keeps its first point from being taken for one.
    enum { Approach, Pending, Depart } state = s.closed ? Approach : Depart;
    size_t first = 0, last = 0;
    double level = 0;
    auto confirm = [&] {
        if (first == last) {
            s.points[order[first]].flags |= mark;
            return;
        }
        double length = 0;
        // A long flat stretch, at least a tenth of the contour's size along it, is kept at both
        // ends so its straight part survives. A shorter one gets a single mark.
        for (size_t k = first; k < last; ++k) length += len(vecOf(s.points[order[k + 1]]) - vecOf(s.points[order[k]]));
        if (length >= limit) {
            s.points[order[first]].flags |= mark;
            s.points[order[last]].flags |= mark;
            return;
        }
        const size_t middle = (first + last) / 2;
        const size_t lo = first > 0 ? first - 1 : first, hi = std::min(last + 1, order.size() - 1);
        // Searches outwards from the middle, up to one point beyond the stretch, for a classified
        // joint, so that the cut falls where the source contour already had one. Failing that, the
        // middle itself is marked.
        for (size_t d = 0; middle >= lo + d || middle + d <= hi; ++d) {
            if (middle >= lo + d && (s.points[order[middle - d]].flags & kFitClassified)) {
                s.points[order[middle - d]].flags |= mark;
                return;
            }
            if (middle + d <= hi && (s.points[order[middle + d]].flags & kFitClassified)) {
                s.points[order[middle + d]].flags |= mark;
                return;
            }
        }
        s.points[order[middle]].flags |= mark;
    };
    for (size_t k = 1; k < order.size(); ++k) {
        const double d = w(order[k]) - w(order[k - 1]);
        if (state == Depart) {
            if (d < -still) state = Approach;
            continue;
        }
        if (state == Approach) {
            // The first step that no longer falls makes the point before it the candidate. With
            // tol at 1, the values 5, 3, 3, 6 give a stretch over both 3s, which the climb to 6
            // confirms.
            if (d < -still) continue;
            state = Pending;
            first = last = k - 1;
            level = w(order[k - 1]);
        }
        const double v = w(order[k]);
        if (v - level > tol) {
            confirm();
            // Falling clearly below the level shows that the stretch was only a ledge on the way
            // down, so the candidate is dropped.
            state = Depart;
        } else if (v < level - allowance) {
            state = Approach;
        } else if (std::fabs(v - level) <= allowance) {
            last = k;
        }
    }
}

// ---- Fitting ----

int32_t wrap(const FitState& s, int32_t i) {
    const int32_t n = s.count;
    // Adding n before the second remainder handles negative indices: with 10 points, -1 gives 9
    // and 12 gives 2.
    return ((i % n) + n) % n;
}
FitPoint& pointAt(FitState& s, int32_t i) { return s.points[wrap(s, i)]; }

// The unit tangent at point index: outgoing for the start of a run, incoming (pointing back) for
// its end.
Vec tangentAt(FitState& s, int32_t index, bool start) {
    const int32_t n = s.count;
    const int32_t i = wrap(s, index);
    const Vec p = vecOf(s.points[i]);
    Vec out{}, in{};
    bool hasOut = false, hasIn = false;
    // The neighbour on each side is the nearest flagged point at a different position, since a
    // coincident one has no direction. Closed contours wrap around; open ones stop at the ends.
    for (int32_t k = 1; k < n; ++k) {
        const int32_t j = i + k;
        if (!s.closed && j >= n) break;
        const FitPoint& q = s.points[j % n];
        if (q.flags != 0 && (q.x != s.points[i].x || q.y != s.points[i].y)) {
            out = vecOf(q) - p;
            hasOut = true;
            break;
        }
    }
    for (int32_t k = 1; k < n; ++k) {
        const int32_t j = i - k;
        if (!s.closed && j < 0) break;
        const FitPoint& q = s.points[(j + n) % n];
        if (q.flags != 0 && (q.x != s.points[i].x || q.y != s.points[i].y)) {
            in = p - vecOf(q);
            hasIn = true;
            break;
        }
    }
    // At the end of an open contour one side is missing and borrows the direction of the other.
    if (!hasOut) out = in;
    if (!hasIn) in = out;
    const uint32_t flags = s.points[i].flags;
    Vec t;
    if (flags & kFitSmooth) {
        // A smooth point takes the bisector of both directions, so the runs meeting there share
        // one tangent. If the path doubles straight back the two cancel, and the run's own side is
        // used.
        t = unit(in) + unit(out);
        if (len(t) == 0) t = start ? out : in;
    } else if (flags & kFitUneven) {
        t = len(in) > len(out) ? in : out;
    } else {
        t = start ? out : in;
    }
    if (flags & kFitSmooth) {
        if (flags & kFitHorizontal) t.y = 0;
        if (flags & kFitVertical) t.x = 0;
    }
    t = unit(t);
    // The end tangent is reversed, so both tangents of a run point into it and the fit can use
    // positive arm lengths at either end.
    return start ? t : Vec{-t.x, -t.y};
}

// Searches strictly inside the run for a point with the preferred flags, outwards from index.
int32_t snapSplitPoint(FitState& s, int32_t start, int32_t end, int32_t index) {
    // With curves present, joints of the source contour are preferred over samples; in a contour
    // of lines only, kept, uneven and corner points are. The ends are excluded, so both parts of a
    // split are shorter than the run.
    const uint32_t preferred = s.curveCount > 0 ? kFitClassified : (kFitKept | kFitUneven | kFitCorner);
    for (int32_t d = 0; index - d > start || index + d < end; ++d) {
        if (index - d > start && (pointAt(s, index - d).flags & preferred)) return index - d;
        if (index + d < end && (pointAt(s, index + d).flags & preferred)) return index + d;
    }
    return index;
}

struct Fit {
    Vec q[4];
};

void emitFitted(FitState& s, const Fit& f) {
    // The contour is begun by the first piece actually emitted. Later pieces continue from its
    // end, so runs have to be emitted in path order. refitContour reads this flag afterwards to
    // see whether anything was drawn.
    if (s.beginContour) {
        const FixedPoint p0 = fixedOf(f.q[0]);
        beginPathSetContour(s.target, p0.x, p0.y);
        s.beginContour = 0;
    }
    const double limit = std::max(un(s.tolerance) / 10, kEps);
    const FixedPoint c1 = fixedOf(f.q[1]), c2 = fixedOf(f.q[2]), p3 = fixedOf(f.q[3]);
    // A cubic whose controls lie within a tenth of the tolerance of its chord is written as a
    // line.
    if (lineDistance(f.q[0], f.q[3], f.q[1]) <= limit && lineDistance(f.q[0], f.q[3], f.q[2]) <= limit)
        addPathSetLine(s.target, p3.x, p3.y);
    else addPathSetCurve(s.target, c1.x, c1.y, c2.x, c2.y, p3.x, p3.y);
}

// The least-squares arms along t0 and t1 for the points' parameters.
void generateBezier(FitState& s, int32_t start, int32_t end, Vec t0, Vec t1, Fit& fit) {
    const Vec p0 = vecOf(pointAt(s, start)), p3 = vecOf(pointAt(s, end));
    double c11 = 0, c12 = 0, c22 = 0, x1 = 0, x2 = 0;
    for (int32_t i = start + 1; i < end; ++i) {
        const FitPoint& p = pointAt(s, i);
        const double u = un(p.u), v = 1 - u;
        const double b0 = v * v * v, b1 = 3 * u * v * v, b2 = 3 * u * u * v, b3 = u * u * u;
        const Vec a1 = b1 * t0, a2 = b2 * t1;
        c11 += dot(a1, a1);
        c12 += dot(a1, a2);
        c22 += dot(a2, a2);
        // The end points and tangents are fixed, leaving two unknown arm lengths. r is what
        // remains of the sample once the fixed part of the cubic is taken away, and the sums form
        // the 2 by 2 normal equations, solved below by Cramer's rule.
        const Vec r = vecOf(p) - ((b0 + b1) * p0 + (b2 + b3) * p3);
        x1 += dot(r, a1);
        x2 += dot(r, a2);
    }
    const double det = c11 * c22 - c12 * c12;
    const double maxArm = un(s.runMaximumArm);
    double alpha1, alpha2;
    // The equations are nearly singular, so the quotients would be meaningless; both arms take the
    // limit set for the run.
    if (std::fabs(det) < 1e-11) {
        alpha1 = alpha2 = maxArm;
    } else {
        alpha1 = (c22 * x1 - c12 * x2) / det;
        alpha2 = (c11 * x2 - c12 * x1) / det;
    }
    // A negative arm would leave against its tangent. Both fall back to a third of the chord, so a
    // chord of 9 gives arms of 3.
    if (alpha1 < 0 || alpha2 < 0) {
        alpha1 = alpha2 = len(p3 - p0) / 3;
    } else {
        alpha1 = alpha1 < kEps ? 0 : std::min(alpha1, maxArm);
        alpha2 = alpha2 < kEps ? 0 : std::min(alpha2, maxArm);
    }
    fit.q[0] = p0;
    fit.q[1] = p0 + alpha1 * t0;
    fit.q[2] = p3 + alpha2 * t1;
    fit.q[3] = p3;
}

bool reparameterize(FitState& s, int32_t start, int32_t end, const Fit& fit) {
    for (int32_t i = start + 1; i < end; ++i) {
        FitPoint& p = pointAt(s, i);
        const double u = un(p.u);
        // One Newton step per sample towards the parameter where the error is perpendicular to the
        // curve, which is where the curve is nearest to the sample.
        const Vec d = bezierAt(fit.q, u) - vecOf(p);
        const Vec d1 = bezierDerivative(fit.q, u), d2 = bezierSecond(fit.q, u);
        const double numerator = dot(d, d1), denominator = dot(d1, d1) + dot(d, d2);
        // A step of a whole parameter range or more is refused. This also catches a zero
        // denominator, so the division below is always defined.
        if (std::fabs(numerator) >= std::fabs(denominator)) return false;
        const Fixed next = fx(u - numerator / denominator);
        // An overshoot of about 0.002 past either end is clamped; a larger one fails the fit, and
        // the caller splits the run. Samples already moved do not matter then, because fitCubic
        // starts again from chord lengths.
        if (next < fixedFromRaw(-131) || next >= fixedFromRaw(65668)) return false;
        p.u = std::clamp<Fixed>(next, 0, kFixedOne);
    }
    return true;
}

bool fitCubic(FitState& s, int32_t start, int32_t end, Fit& fit, int32_t& worst) {
    double total = 0;
    pointAt(s, start).u = 0;
    for (int32_t i = start + 1; i <= end; ++i)
        total += std::round(len(vecOf(pointAt(s, i)) - vecOf(pointAt(s, i - 1))) * kUnit) / kUnit;
    double running = 0;
    for (int32_t i = start + 1; i <= end; ++i) {
        // Rounded exactly as in the sum for total, so running ends equal to total and the last
        // point gets parameter 1.
        running += std::round(len(vecOf(pointAt(s, i)) - vecOf(pointAt(s, i - 1))) * kUnit) / kUnit;
        pointAt(s, i).u = total > 0 ? fx(running / total) : 0;
    }
    const Vec t0 = vecOf(s.startTangent), t1 = vecOf(s.endTangent);
    // Arms are limited by the length of the sampled run as well as by the contour's size, which
    // keeps a short run from producing long loops.
    s.runMaximumArm = std::min(s.maximumArm, fx(total));
    const double tol = un(s.tolerance);
    // The largest error at which a stalled fit is still worth more rounds. It shrinks towards
    // twice the tolerance: with tol 1 and total 80 it goes 10, 4.67, 2.89.
    double h = std::max(total / 8, 2 * tol);
    Fixed best = fx(h);
    const double small = tol / 10;
    worst = start + (end - start) / 2;
    for (int32_t i = 0; i < 15; ++i) {
        checkPathSetCancel();
        if (i > 0 && !reparameterize(s, start, end, fit)) return false;
        generateBezier(s, start, end, t0, t1, fit);
        double v = 0;
        // Reset each round so that the index matches the latest curve. It is where the caller cuts
        // if the fit fails, and it stays at the middle when no sample is off the curve.
        worst = start + (end - start) / 2;
        for (int32_t k = start + 1; k < end; ++k) {
            const FitPoint& p = pointAt(s, k);
            const double e = len(bezierAt(fit.q, un(p.u)) - vecOf(p));
            if (e > v) {
                v = e;
                worst = k;
            }
        }
        if (v <= small) return true;
        const Fixed vf = fx(v);
        // While the error drops by more than about a tenth per round, iteration goes on even if it
        // already meets the tolerance. Once progress stalls or the rounds run out, the result is
        // judged: within tolerance is accepted, above h is given up, and anything between gets
        // another round if one is left.
        if (vf < fixedMul(best, fixedFromRaw(58982)) && i < 14) {
            best = vf;
            continue;
        }
        best = vf;
        if (v <= tol) return true;
        if (v > h) return false;
        h = (h + 4 * tol) / 3;
        if (v < h) h = v;
    }
    return false;
}

bool runIsStraight(FitState& s, int32_t start, int32_t end) {
    const Vec a = vecOf(pointAt(s, start)), b = vecOf(pointAt(s, end));
    const double limit = un(s.tolerance) / 2;
    for (int32_t i = start + 1; i < end; ++i)
        if (lineDistance(a, b, vecOf(pointAt(s, i))) > limit) return false;
    return true;
}

void fitTwoPoints(FitState& s, int32_t start, int32_t end) {
    const FitPoint &a = pointAt(s, start), &b = pointAt(s, end);
    const Vec p0 = vecOf(a), p3 = vecOf(b);
    const bool smooth0 = (a.flags & kFitCorner) == 0, smooth3 = (b.flags & kFitCorner) == 0;
    Fit fit{{p0, p0, p3, p3}};
    if (smooth0 || smooth3) {
        Vec forward0 = vecOf(s.startTangent), forward3 = -1.0 * vecOf(s.endTangent);
        const Vec chord = unit(p3 - p0);
        // A corner end has no tangent of its own, so it mirrors the other end's about the chord,
        // which gives a symmetric arc. Leaving a horizontal chord at 30 degrees upwards means
        // arriving at 30 degrees downwards.
        if (!smooth0) forward0 = reflectAbout(chord, forward3);
        if (!smooth3) forward3 = reflectAbout(chord, forward0);
        const double arm = std::round(0.39 * len(p3 - p0) * kUnit) / kUnit;
        // With two corner ends this step is skipped and the controls stay on the end points, which
        // emits a line. Otherwise a chord of 10 gets arms of 3.9.
        fit.q[1] = p0 + arm * forward0;
        fit.q[2] = p3 - arm * forward3;
    }
    emitFitted(s, fit);
}

void fitThreePoints(FitState& s, int32_t start, int32_t end) {
    const Vec p0 = vecOf(pointAt(s, start)), m = vecOf(pointAt(s, start + 1)), p3 = vecOf(pointAt(s, end));
    const Vec u = unit(p3 - p0);
    // h is the signed height of the middle point over the chord. Doubling it gives the control of
    // a quadratic, which the two-thirds rule turns into a cubic. For (0,0), (5,2), (10,0), h is 2,
    // the control is (5,4) and the curve peaks at height 2.
    const double h = u.x * (m.y - p0.y) - u.y * (m.x - p0.x);
    const Vec q = m + h * Vec{-u.y, u.x};
    emitFitted(s, Fit{{p0, p0 + (2.0 / 3) * (q - p0), p3 + (2.0 / 3) * (q - p3), p3}});
}

// Fits the run from start to end (indices that may pass the end of a closed contour's points).
void fitCubicRun(FitState& s, int32_t start, int32_t end) {
    for (;;) {
        checkPathSetCancel();
        const int32_t count = end - start + 1;
        const bool loop =
            s.closed && count > 1 && wrap(s, start) == wrap(s, end) && (pointAt(s, start).flags & kFitCorner) == 0;
        // A smooth closed loop starts and ends at the same point, so it has no chord to fit along
        // and is cut first. Very long runs are cut as well, to bound the work of one fit.
        if ((count > 1000 || loop) && count > 2) {
            const int32_t middle = snapSplitPoint(s, start, end, start + (end - start) / 2);
            // The first part is finished by recursion before the loop goes on with the rest, which
            // keeps the output in path order.
            fitCubicRun(s, start, middle);
            start = middle;
            continue;
        }
        if (count < 2) return;
        // Recomputed on each pass, because the recursive calls overwrite both tangents in the
        // shared state.
        s.startTangent = fixedOf(tangentAt(s, start, true));
        s.endTangent = fixedOf(tangentAt(s, end, false));
        if (count == 2) {
            fitTwoPoints(s, start, end);
            return;
        }
        const bool cornerEnds = (pointAt(s, start).flags & kFitCorner) && (pointAt(s, end).flags & kFitCorner);
        // One source line between two corners is sampled as four points, so this branch turns it
        // back into a line without fitting.
        if (count <= 4 && cornerEnds) {
            if (runIsStraight(s, start, end)) {
                emitFitted(s, Fit{{vecOf(pointAt(s, start)), vecOf(pointAt(s, start)), vecOf(pointAt(s, end)),
                                   vecOf(pointAt(s, end))}});
                return;
            }
            if (count == 3) {
                fitThreePoints(s, start, end);
                return;
            }
        }
        constexpr uint32_t kFlagged = kFitCorner | kFitSmooth | kFitUneven;
        if (pointAt(s, start).flags & kFitCorner) {
            for (int32_t c = start + 1; c < end; ++c) {
                if (pointAt(s, c).flags & kFlagged) {
                    // At a corner the tangent is just the direction to the next flagged point.
                    // Reflecting the tangent found there about that direction assumes an even
                    // bend: a chord at 20 degrees and a tangent of 10 give a start of 30. The end
                    // is treated the same way below.
                    s.startTangent = fixedOf(reflectAbout(vecOf(s.startTangent), tangentAt(s, c, true)));
                    break;
                }
            }
        }
        if (pointAt(s, end).flags & kFitCorner) {
            for (int32_t c = end - 1; c > start; --c) {
                if (pointAt(s, c).flags & kFlagged) {
                    s.endTangent = fixedOf(reflectAbout(vecOf(s.endTangent), tangentAt(s, c, false)));
                    break;
                }
            }
        }
        Fit fit{};
        int32_t worst = start + count / 2;
        if (fitCubic(s, start, end, fit, worst)) {
            emitFitted(s, fit);
            return;
        }
        ++s.splits;
        // The cut prefers a suitable joint near the worst sample. The part before it is fitted by
        // recursion, and the loop continues with the part after it.
        const int32_t cut = snapSplitPoint(s, start, end, worst);
        fitCubicRun(s, start, cut);
        start = cut;
    }
}

Fixed extremeRoot(const CubicSegment& c, bool xAxis, Fixed tolerance) {
    FixedPoint a, b, cc, d;
    cubicToPolynomialFixed(c, a, b, cc, d);
    // Coefficients of the derivative: for at^3 + bt^2 + ct + d the extremes are the roots of 3at^2
    // + 2bt + c. A result of 0 means that there is no extreme worth a split.
    const double qa = 3.0 * fixedRaw(xAxis ? a.x : a.y), qb = 2.0 * fixedRaw(xAxis ? b.x : b.y);
    const double qc = fixedRaw(xAxis ? cc.x : cc.y);
    Fixed roots[2];
    const int32_t n = quadraticRoots(qa, qb, qc, roots);
    if (n == 0) return 0;
    for (int32_t i = 0; i < n; ++i)
        if (roots[i] < 0) roots[i] = kFixedOne;
    Fixed t = roots[0];
    if (n == 2) {
        for (auto& r : roots)
            if (r < kExtremeEndMargin) r = kFixedOne;
        t = std::min(roots[0], roots[1]);
    }
    if (t < kExtremeEndMargin || t > kFixedOne - kExtremeEndMargin) return 0;
    CubicSegment left, right;
    splitCubicAt(t, c, left, right);
    // Even with a usable parameter, a cut within twice the tolerance of the nearer end would only
    // leave a sliver, so it is refused.
    const FixedPoint p = left.pts[3], endPoint = t > kFixedHalf ? c.pts[3] : c.pts[0];
    if (fixedRaw(approxDistance(int64_t{fixedRaw(p.x)} - fixedRaw(endPoint.x), int64_t{fixedRaw(p.y)} - fixedRaw(endPoint.y))) <=
        2 * int64_t{fixedRaw(tolerance)})
        return 0;
    return t;
}

Fixed extremeSplitParameter(const FitState& s, const CubicSegment& c) {
    const Fixed tx = (s.mode & 0x01) ? extremeRoot(c, true, s.tolerance) : 0;
    const Fixed ty = (s.mode & 0x02) ? extremeRoot(c, false, s.tolerance) : 0;
    // The earlier extreme is cut first. The later one then lies in the right half, which
    // prepareContourForFit examines as the next record.
    if (tx != 0 && ty != 0) return std::min(tx, ty);
    return tx != 0 ? tx : ty;
}

Fixed boundsDiagonal(const PathSetContour* c) { return fx(std::hypot(un(c->xMax) - un(c->xMin), un(c->yMax) - un(c->yMin))); }

void setUpState(FitState& s, Fixed diagonal, Fixed tolerance, int32_t steps) {
    s.steps = static_cast<int16_t>(std::clamp(steps, 1, 32));
    // Twice the diagonal would overflow for huge contours, so it is held at the largest value.
    s.maximumArm = diagonal > fixedFromRaw(INT32_MAX / 2) ? fixedFromRaw(INT32_MAX) : 2 * diagonal;
    // Limited to a quarter of the diagonal so that a small contour is not fitted away: with a
    // diagonal of 2, a tolerance of 1 becomes 0.5.
    s.tolerance = tolerance < 0 ? 0 : std::min(tolerance, diagonal / 4);
}

Fixed cornerChordFor(Fixed angle) {
    const double a = std::clamp(un(angle), 0.0, 180.0);
    // Chord on the unit circle for the angle in degrees, as compared in classifyNode: 60 gives 1,
    // 90 about 1.414 and 180 gives 2.
    return fx(2 * std::sin(a * M_PI / 360));
}

}  // namespace

// Changes the contour in place and needs the mode, tolerance and steps already set in s. The
// result tells whether any record was split.
bool prepareContourForFit(FitState& s, PathSetContour* contour) {
    bool split = false;
    double lineLength = 0, curveLength = 0;
    s.lineCount = s.curveCount = 0;
    const int64_t near = (int64_t{fixedRaw(s.tolerance)} * 4) / 3;
    PathSetSegment* prev = firstSegment(contour);
    for (PathSetSegment* r = nextSegment(prev); r; prev = r, r = nextSegment(r)) {
        const FixedPoint p0{prev->x, prev->y}, p3{r->x, r->y};
        const Fixed d1 = approxDistance(int64_t{fixedRaw(r->c1x)} - fixedRaw(p0.x), int64_t{fixedRaw(r->c1y)} - fixedRaw(p0.y));
        // A control almost on its end point has an unreliable direction, so it is moved onto it.
        // The sampling then takes its direction from a point further away.
        if (d1 != 0 && fixedRaw(d1) < near) {
            r->c1x = p0.x;
            r->c1y = p0.y;
        }
        const Fixed d2 = approxDistance(int64_t{fixedRaw(r->c2x)} - fixedRaw(p3.x), int64_t{fixedRaw(r->c2y)} - fixedRaw(p3.y));
        if (d2 != 0 && fixedRaw(d2) < near) {
            r->c2x = p3.x;
            r->c2y = p3.y;
        }
        CubicSegment c = recordCubic(prev, r);
        if (isStraightRecord(c)) {
            ++s.lineCount;
            lineLength += un(approxDistance(int64_t{fixedRaw(p3.x)} - fixedRaw(p0.x), int64_t{fixedRaw(p3.y)} - fixedRaw(p0.y)));
            continue;
        }
        if (s.mode & 0x03) {
            const Fixed t = extremeSplitParameter(s, c);
            if (t != 0) {
                CubicSegment left, right;
                splitCubicAt(t, c, left, right);
                if (splitSegmentRecord(contour, r, left, right, t) == nullptr) return split;
                split = true;
                // Only the left half is counted here. The right half is now the next record, so
                // the loop measures it, and possibly splits it, on its own.
                c = left;
            }
        }
        ++s.curveCount;
        curveLength += un(approxCubicLength(c));
    }
    s.twiceAverageLine = s.lineCount ? fx(2 * lineLength / s.lineCount) : 0;
    const double averageCurve = s.curveCount ? curveLength / s.curveCount : 0;
    // Chosen so that a curve of average length gets exactly s.steps samples before rounding and
    // limits.
    s.stepsPerUnit = averageCurve > 0 ? s.steps / averageCurve : 0;
    return split;
}

void refitContour(PathSet* target, PathSetContour* contour, Fixed tolerance, Fixed cornerAngle, int32_t steps,
                  int32_t mode, int16_t* splits) {
    if (splits) *splits = 0;
    if (!checkPathSet(target) || contour == nullptr) return;
    FitState s;
    s.target = target;
    s.mode = static_cast<uint8_t>(mode);
    // Uses the box stored in the contour, so that must be current. Mode bits 1 and 2 split curves
    // at x and y extremes beforehand, while 4 and 8 mark the extremes among the samples.
    setUpState(s, boundsDiagonal(contour), tolerance, steps);
    s.tenthWidth = (contour->xMax - contour->xMin) / 10;
    s.tenthHeight = (contour->yMax - contour->yMin) / 10;
    prepareContourForFit(s, contour);
    checkPathSetCancel();
    // A single segment has nothing to merge with, so it is copied as it stands after preparation.
    if (contour->pointCount == 2) {
        copyContourIntoPathSet(target, contour);
        return;
    }
    if (contour->pointCount < 2) return;
    // Counted after preparation, since splitting adds curves. It is an estimate: short curves get
    // a minimum number of samples, and growBuffer covers what that adds.
    const int64_t capacity = int64_t{s.steps + 1} * s.curveCount + 3 * int64_t{s.lineCount} + 1;
    bool copy = capacity * int64_t{sizeof(FitPoint)} > kFitBufferLimit;
    if (!copy) {
        // Only a shortage of memory for the buffer is answered by copying; a cancel goes on.
        Failure failure{};
        const bool got = tryWithFailureFrame(
            [&] { s.points = static_cast<FitPoint*>(engineAlloc(static_cast<int32_t>(capacity) * int32_t{sizeof(FitPoint)})); },
            &failure);
        if (!got) {
            // Failures other than lack of memory are raised again, so a cancel is not mistaken for
            // a reason to copy.
            if (failure.code != kErrOutOfMemory) {
                raiseError(failure.code, failure.value);
                return;
            }
            copy = true;
        }
    }
    if (copy || s.points == nullptr) {
        copyContourIntoPathSet(target, contour);
        return;
    }
    s.capacity = static_cast<int32_t>(capacity);
    s.cornerChord = cornerChordFor(cornerAngle);
    flattenContour(s, firstSegment(contour), contour->pointCount, false);
    checkPathSetCancel();
    if (s.mode & 0x04) {
        markExtremes(s, true, true);
        markExtremes(s, true, false);
    }
    if (s.mode & 0x08) {
        markExtremes(s, false, true);
        markExtremes(s, false, false);
    }
    const int32_t n = s.count;
    for (int32_t i = 0; i < n; ++i) {
        FitPoint& p = s.points[i];
        if (!(p.flags & kFitUneven)) continue;
        const int32_t before = s.closed ? (i + n - 1) % n : std::max(i - 1, 0);
        const int32_t after = s.closed ? (i + 1) % n : std::min(i + 1, n - 1);
        if ((s.points[before].flags & kFitSmooth) && (s.points[after].flags & kFitSmooth))
            p.flags = (p.flags & ~kFitUneven) | kFitSmooth;
    }
    checkPathSetCancel();
    auto isBreak = [&](int32_t i) { return (s.points[i].flags & (kFitCorner | kFitKept)) != 0; };
    s.beginContour = 1;
    if (s.closed) {
        int32_t first = 0;
        while (first < n && !isBreak(first)) ++first;
        // A closed contour without any break starts at point 0; the resulting smooth loop is cut
        // inside fitCubicRun.
        if (first == n) first = 0;
        int32_t runStart = first;
        for (int32_t k = 1; k <= n; ++k) {
            const int32_t i = first + k;
            // Runs share their break points, and the last one passes the end of the buffer. With
            // 10 points and breaks at 3 and 7 the runs are 3 to 7 and 7 to 13, where 13 wraps to
            // 3.
            if (k < n && !isBreak(i % n)) continue;
            fitCubicRun(s, runStart, i);
            runStart = i;
        }
    } else {
        int32_t runStart = 0;
        for (int32_t i = 1; i < n; ++i) {
            if (i < n - 1 && !isBreak(i)) continue;
            fitCubicRun(s, runStart, i);
            runStart = i;
        }
    }
    // A flag still set means no run was emitted. The target's head would then be some earlier
    // contour, which must be neither closed nor dropped.
    if (!s.beginContour) {
        if (s.closed) closePathSetContour(target);
        else dropBareHeadContour(target);
    }
    engineFree(s.points);
    s.points = nullptr;
    if (splits) *splits = s.splits;
}

// The count includes the first record, of which only the end point is used, as the start of the
// run. On false, out may already hold a rejected fit, so callers must check the result.
bool fitRunOfSegments(const PathSetSegment* first, int32_t count, Fixed tolerance, int32_t steps, CubicSegment& out) {
    if (count < 2 || first == nullptr) return false;
    const PathSetSegment* second = nextSegment(first);
    if (second == nullptr) return false;
    // One segment needs no fitting and is returned unchanged.
    if (count == 2) {
        out = recordCubic(first, second);
        return true;
    }
    FitState s;
    // Set ahead of setUpState because the capacity below depends on it.
    s.steps = static_cast<int16_t>(std::clamp(steps, 1, 32));
    const int64_t capacity = int64_t{count} * std::max<int64_t>(s.steps, 3);  // a line takes 3 points
    if (capacity >= 65537) return false;
    // The run has no stored box, so one is gathered from its records, controls included, to scale
    // the tolerance and arm limits.
    Fixed bounds[4] = {first->x, first->y, first->x, first->y};
    int32_t seen = 1;
    for (const PathSetSegment* r = second; r && seen < count; r = nextSegment(r), ++seen) extendBoundsWithSegment(bounds, r);
    const Fixed diagonal = fx(std::hypot(un(bounds[2]) - un(bounds[0]), un(bounds[3]) - un(bounds[1])));
    setUpState(s, diagonal, tolerance, steps);
    s.cornerChord = cornerChordFor(fixedFromInt(90));
    s.points = static_cast<FitPoint*>(engineAlloc(static_cast<int32_t>(capacity + 1) * int32_t{sizeof(FitPoint)}));
    if (s.points == nullptr) return false;
    s.capacity = static_cast<int32_t>(capacity + 1);
    // Fitted as an open run: the closing test of the flattening must not fold it.
    flattenContour(s, first, count, true, false);
    bool fitted = false;
    if (s.count >= 2) {
        s.startTangent = fixedOf(unit(vecOf(s.firstArm)));
        // lastDirection points from the end back into the run, which is the direction fitCubic
        // expects for an end tangent.
        s.endTangent = fixedOf(unit(vecOf(s.lastDirection)));
        Fit fit{};
        int32_t worst = 0;
        const int32_t last = s.count - 1;
        if (s.count == 2) {
            fit = Fit{{vecOf(s.points[0]), vecOf(s.points[0]) + (len(vecOf(s.points[1]) - vecOf(s.points[0])) / 3) *
                                                                     vecOf(s.startTangent),
                       vecOf(s.points[1]) + (len(vecOf(s.points[1]) - vecOf(s.points[0])) / 3) * vecOf(s.endTangent),
                       vecOf(s.points[1])}};
            fitted = true;
        } else {
            fitted = fitCubic(s, 0, last, fit, worst);
        }
        out = CubicSegment{{fixedOf(fit.q[0]), fixedOf(fit.q[1]), fixedOf(fit.q[2]), fixedOf(fit.q[3])}};
        // The ends stay exactly where they were.
        out.pts[0] = FixedPoint{first->x, first->y};
        out.pts[3] = FixedPoint{s.points[last].x, s.points[last].y};
    }
    engineFree(s.points);
    return fitted;
}
