#include "outlineops/engine/cubicmeasure.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "geometry/math/curvehelpers.h"
#include "geometry/math/wrapping.h"
#include "runtime/core/fixed.h"

namespace {

constexpr double kUnit = 65536.0;
constexpr double kTolUnits = fixedRaw(pathEngineTolerance) / kUnit;
// What approxDistance and approxCubicLength answer for a length beyond 32 bits.
constexpr Fixed kLengthTooLarge = fixedFromRaw(0x7D000000);
constexpr Fixed kQuarter = fixedFromRaw(0x4000);
constexpr Fixed kThreeQuarters = fixedFromRaw(0xC000);

int64_t abs64(int64_t v) { return v < 0 ? -v : v; }

// Sign of dx2 dy1 - dx1 dy2, exact for 64-bit differences.
int32_t crossSign(int64_t dx1, int64_t dy1, int64_t dx2, int64_t dy2) {
    const __int128 v = static_cast<__int128>(dx2) * dy1 - static_cast<__int128>(dx1) * dy2;
    return v > 0 ? 1 : (v < 0 ? -1 : 0);
}

int32_t orient(FixedPoint from, FixedPoint to, FixedPoint p) {
    return crossSign(int64_t{fixedRaw(to.x)} - fixedRaw(from.x), int64_t{fixedRaw(to.y)} - fixedRaw(from.y),
                     int64_t{fixedRaw(p.x)} - fixedRaw(from.x), int64_t{fixedRaw(p.y)} - fixedRaw(from.y));
}

Fixed clamp32(int64_t v) { return fixedFromRaw(static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN + 1, INT32_MAX))); }

// from + k (to - from), k a 16.16 fraction, rounded as fixedMul rounds.
FixedPoint towards(FixedPoint from, FixedPoint to, Fixed k) {
    auto part = [k](int64_t d) { return wideRoundHalfUpToInt(d * fixedRaw(k)); };
    return {clamp32(fixedRaw(from.x) + part(int64_t{fixedRaw(to.x)} - fixedRaw(from.x))),
            clamp32(fixedRaw(from.y) + part(int64_t{fixedRaw(to.y)} - fixedRaw(from.y)))};
}


double squaredSpeed(const double (&t)[5], double u) {
    return (((t[4] * u + t[3]) * u + t[2]) * u + t[1]) * u + t[0];
}

}  // namespace

Fixed approxDistance(int64_t dx, int64_t dy) {
    const int64_t a = abs64(dx), b = abs64(dy);
    const int64_t r = std::max(a, b) + std::min(a, b) / 2;
    return r > INT32_MAX ? kLengthTooLarge : fixedFromRaw(static_cast<int32_t>(r));
}

Fixed approxCubicLength(const CubicSegment& c) {
    const FixedPoint* p = c.pts;
    int64_t sum = 0;
    for (int i = 0; i < 4; ++i) {
        const FixedPoint a = p[i], b = p[(i + 1) % 4];
        sum += fixedRaw(approxDistance(int64_t{fixedRaw(b.x)} - fixedRaw(a.x), int64_t{fixedRaw(b.y)} - fixedRaw(a.y)));
    }
    sum /= 2;
    return sum > INT32_MAX ? kLengthTooLarge : fixedFromRaw(static_cast<int32_t>(sum));
}

CubicSegment reversedCubic(const CubicSegment& c) { return CubicSegment{{c.pts[3], c.pts[2], c.pts[1], c.pts[0]}}; }

bool isStraightRecord(const CubicSegment& c) {
    const FixedPoint *p = c.pts;
    if (p[1] == p[2] && (p[1] == p[0] || p[1] == p[3])) return true;
    return p[1] == p[0] && p[2] == p[3];
}

bool pointInTriangle(FixedPoint a, FixedPoint b, FixedPoint c, FixedPoint p) {
    const int32_t s1 = orient(a, b, p), s2 = orient(b, c, p), s3 = orient(c, a, p);
    const bool hasPos = s1 > 0 || s2 > 0 || s3 > 0, hasNeg = s1 < 0 || s2 < 0 || s3 < 0;
    return !(hasPos && hasNeg);
}

bool controlArmsCross(const CubicSegment& c) {
    const FixedPoint p0 = c.pts[0], c1 = c.pts[1], c2 = c.pts[2], p3 = c.pts[3];
    const int32_t o1 = orient(p0, c1, p3), o2 = orient(p0, c1, c2);
    const int32_t o3 = orient(p3, c2, p0), o4 = orient(p3, c2, c1);
    return o1 != 0 && o2 != 0 && o3 != 0 && o4 != 0 && o1 != o2 && o3 != o4;
}

bool foldsInTriangle(FixedPoint p0, FixedPoint p1, FixedPoint p2, FixedPoint p3) {
    if (!pointInTriangle(p0, p1, p2, p3)) return false;
    return pointInTriangle(p1, p2, towards(p1, p0, kQuarter), p3) || pointInTriangle(p1, p0, towards(p1, p2, kQuarter), p3) ||
           pointInTriangle(p1, towards(p1, p2, kThreeQuarters), towards(p1, p0, kFixedHalf), p3) ||
           pointInTriangle(p1, towards(p1, p2, kFixedHalf), towards(p1, p0, kThreeQuarters), p3);
}

bool needsFoldSplit(const CubicSegment& c) {
    const FixedPoint p0 = c.pts[0], c1 = c.pts[1], c2 = c.pts[2], p3 = c.pts[3];
    const int64_t tolerance = fixedRaw(pathEngineTolerance);
    if (abs64(int64_t{fixedRaw(p0.x)} - fixedRaw(c1.x)) + abs64(int64_t{fixedRaw(p0.y)} - fixedRaw(c1.y)) < tolerance)
        return false;
    if (abs64(int64_t{fixedRaw(p3.x)} - fixedRaw(c2.x)) + abs64(int64_t{fixedRaw(p3.y)} - fixedRaw(c2.y)) < tolerance)
        return false;
    if (controlArmsCross(c)) {
        auto rel = [&](FixedPoint q, double& x, double& y) {
            x = (double(fixedRaw(q.x)) - fixedRaw(p3.x)) / kUnit;
            y = (double(fixedRaw(q.y)) - fixedRaw(p3.y)) / kUnit;
        };
        double ax, ay, bx, by, zx, zy;
        rel(c1, ax, ay);
        rel(c2, bx, by);
        rel(p0, zx, zy);
        auto m = [](double Ax, double Ay, double Bx, double By) { return Ax * By - 0.5 * Bx * Ay; };
        const double root = std::sqrt(std::fabs(m(ax, ay, bx, by))) + kTolUnits;
        return root * root >= std::fabs(m(ax, ay, zx, zy));
    }
    return foldsInTriangle(p0, c1, c2, p3) || foldsInTriangle(p3, c2, c1, p0);
}

Fixed minimumSpeedParameter(const CubicSegment& c) {
    double x[4], y[4];
    cubicToPolynomial(c, x, y);
    const double ax3 = 3 * x[0], ay3 = 3 * y[0], bx2 = 2 * x[1], by2 = 2 * y[1], cx = x[2], cy = y[2];
    const double t[5] = {cx * cx + cy * cy, 2 * (bx2 * cx + by2 * cy),
                         2 * (ax3 * cx + ay3 * cy) + bx2 * bx2 + by2 * by2, 2 * (ax3 * bx2 + ay3 * by2),
                         ax3 * ax3 + ay3 * ay3};
    Fixed roots[3];
    const int32_t n = cubicRoots(4 * t[4], 3 * t[3], 2 * t[2], t[1], roots);
    Fixed kept[3];
    int32_t k = 0;
    for (int32_t i = 0; i < n; ++i)
        if (roots[i] >= kFixedEpsilon && roots[i] < kFixedOne) kept[k++] = roots[i];
    if (k == 0) return kFixedHalf;
    if (k == 1) return kept[0];
    auto speed = [&](Fixed r) { return squaredSpeed(t, fixedRaw(r) / kUnit); };
    Fixed second = kept[1];
    if (k == 3 && speed(kept[2]) < speed(kept[1])) second = kept[2];
    return speed(second) < speed(kept[0]) ? second : kept[0];
}

void cubicToPolynomialFixed(const CubicSegment& s, FixedPoint& a, FixedPoint& b, FixedPoint& c, FixedPoint& d) {
    const FixedPoint p0 = s.pts[0], c1 = s.pts[1], c2 = s.pts[2], p3 = s.pts[3];
    d = p0;
    c = {clamp32(3 * (int64_t{fixedRaw(c1.x)} - fixedRaw(p0.x))), clamp32(3 * (int64_t{fixedRaw(c1.y)} - fixedRaw(p0.y)))};
    b = {clamp32(3 * (int64_t{fixedRaw(p0.x)} + fixedRaw(c2.x) - 2 * int64_t{fixedRaw(c1.x)})),
         clamp32(3 * (int64_t{fixedRaw(p0.y)} + fixedRaw(c2.y) - 2 * int64_t{fixedRaw(c1.y)}))};
    a = {clamp32(int64_t{fixedRaw(p3.x)} - fixedRaw(p0.x) - fixedRaw(c.x) - fixedRaw(b.x)),
         clamp32(int64_t{fixedRaw(p3.y)} - fixedRaw(p0.y) - fixedRaw(c.y) - fixedRaw(b.y))};
}

int32_t quadraticRoots(double a, double b, double c, Fixed (&out)[2]) {
    out[0] = out[1] = 0;
    const double h = -b / 2, disc = h * h - a * c;
    if (disc < 0) {
        if (a != 0) {
            out[0] = doubleToFixed(h / a);
            out[1] = doubleToFixed(std::sqrt(-disc) / a);
        }
        return 0;
    }
    const double q = h < 0 ? h - std::sqrt(disc) : h + std::sqrt(disc);
    int32_t n = 0;
    if (a != 0) {
        const double r = q / a;
        if (std::fabs(r) < 16000) out[n++] = doubleToFixed(r);
    }
    if (q != 0) {
        const double r = c / q;
        if (std::fabs(r) < 16000) out[n++] = doubleToFixed(r);
    }
    return n;
}

int32_t cubicRoots(double a, double b, double c, double d, Fixed (&out)[3]) {
    out[0] = out[1] = out[2] = 0;
    const double limit = 32000 * std::fabs(a);
    if (a == 0 || std::fabs(b) > limit || std::fabs(c) > limit || std::fabs(d) > limit) {
        Fixed q[2];
        const int32_t n = quadraticRoots(b, c, d, q);
        out[0] = q[0];
        out[1] = q[1];
        return n;
    }
    if (d == 0) {
        Fixed q[2];
        const int32_t n = quadraticRoots(a, b, c, q);
        out[1] = q[0];
        out[2] = q[1];
        return n + 1;
    }
    const double B = b / a, C = c / a, D = d / a;
    const double r = B / 3, p = (C - B * r) / 3, q = (D - C * r) / 2 + r * r * r;
    const double disc = p * p * p + q * q;
    if (disc < 0) {
        const double F = std::sqrt(-p), x = std::clamp(q / (p * F), -1.0, 1.0);
        const double theta = std::atan2(std::sqrt(1 - x * x), x) / 3;
        const double s3 = std::sqrt(3.0) / 2;
        out[0] = doubleToFixed(2 * F * std::cos(theta) - r);
        out[1] = doubleToFixed(2 * F * (-s3 * std::sin(theta) - 0.5 * std::cos(theta)) - r);
        out[2] = doubleToFixed(2 * F * (s3 * std::sin(theta) - 0.5 * std::cos(theta)) - r);
        return 3;
    }
    const double sq = std::sqrt(disc);
    const double u = std::cbrt(sq - q), v = -std::cbrt(q + sq);
    out[0] = doubleToFixed(u + v - r);
    out[1] = doubleToFixed(-(u + v) / 2 - r);
    out[2] = doubleToFixed(std::sqrt(3.0) / 2 * (u - v));
    return 1;
}

bool withinToleranceBox(const CubicSegment& c, Fixed limit) {
    for (int i = 1; i < 4; ++i)
        if (abs64(int64_t{fixedRaw(c.pts[i].x)} - fixedRaw(c.pts[0].x)) >= fixedRaw(limit) ||
            abs64(int64_t{fixedRaw(c.pts[i].y)} - fixedRaw(c.pts[0].y)) >= fixedRaw(limit))
            return false;
    return true;
}

bool pointNearLine(Fixed x0, Fixed y0, Fixed x1, Fixed y1, Fixed x, Fixed y) {
    if (x0 == x1 && y0 == y1) return false;
    const double dx = (double(fixedRaw(x1)) - fixedRaw(x0)) / kUnit, dy = (double(fixedRaw(y1)) - fixedRaw(y0)) / kUnit;
    const double px = (double(fixedRaw(x)) - fixedRaw(x0)) / kUnit, py = (double(fixedRaw(y)) - fixedRaw(y0)) / kUnit;
    return std::fabs(dx * py - dy * px) <= kTolUnits * std::hypot(dx, dy);
}

FixedPoint pointAtDistanceFromEnd(const CubicSegment& c, Fixed distance) {
    const FixedPoint *p = c.pts;
    if (p[1] == p[2] && (p[1] == p[0] || p[1] == p[3])) return p[0];
    Fixed lo = fixedFromRaw(262), hi = fixedFromRaw(52428);
    FixedPoint at = p[0];
    for (int i = 0; i < 7; ++i) {
        const Fixed h = lo + (hi - lo) / 2;
        CubicSegment first, second;
        splitCubicAt(kFixedOne - h, c, first, second);
        at = second.pts[0];
        if (approxDistance(int64_t{fixedRaw(at.x)} - fixedRaw(p[3].x), int64_t{fixedRaw(at.y)} - fixedRaw(p[3].y)) < distance)
            lo = h;
        else hi = h;
    }
    return at;
}

double hypotUnits(Fixed dx, Fixed dy) { return std::hypot(fixedRaw(dx) / kUnit, fixedRaw(dy) / kUnit); }

FixedPoint pointAlongDirection(Fixed dx, Fixed dy, Fixed distance, Fixed x0, Fixed y0) {
    const double rx = fixedRaw(dx), ry = fixedRaw(dy), rd = fixedRaw(distance);
    const double length = std::hypot(rx, ry);
    if (length <= fixedRaw(pathEngineTolerance)) return {x0, y0};
    double mx, my;
    if (std::fabs(rx) >= std::fabs(ry)) {
        mx = rd * rx / length;
        my = mx * ry / rx;
    } else {
        my = rd * ry / length;
        mx = my * rx / ry;
    }
    return {clamp32(int64_t{fixedRaw(x0)} + std::llround(mx)), clamp32(int64_t{fixedRaw(y0)} + std::llround(my))};
}

int32_t turnSign(Fixed dx1, Fixed dy1, Fixed dx2, Fixed dy2) {
    const double a = fixedRaw(dx1) / kUnit, b = fixedRaw(dy1) / kUnit, c = fixedRaw(dx2) / kUnit, d = fixedRaw(dy2) / kUnit;
    const double v = b * c - a * d;
    const double zone = 0.00025 * (std::fabs(a) + std::fabs(b) + std::fabs(c) + std::fabs(d));
    if (std::fabs(v) <= zone) return 0;
    return v > 0 ? 1 : -1;
}

SideProbeFrame sideProbeFrame(CubicSegment& c, Fixed t) {
    FixedPoint* p = c.pts;
    if (p[1] == p[2] && (p[1] == p[0] || p[1] == p[3])) {
        p[1] = p[0];
        p[2] = p[3];
    }
    CubicSegment first, second;
    splitCubicAt(t, c, first, second);
    const FixedPoint at = second.pts[0];
    FixedPoint toward = second.pts[1];
    if (toward == at) toward = second.pts[2];
    if (toward == at) toward = second.pts[3];
    return {at, double(fixedRaw(toward.x)) - fixedRaw(at.x), double(fixedRaw(toward.y)) - fixedRaw(at.y)};
}

bool sideProbePointsFrom(const SideProbeFrame& frame, FixedPoint& left, FixedPoint& right, Fixed distance) {
    const double d = std::max<double>(fixedRaw(distance), fixedRaw(pathEngineTolerance) / 2);
    const double dx = frame.dx, dy = frame.dy;
    const double l1 = std::fabs(dx) + std::fabs(dy);
    if (d > l1) return false;
    const double ox = d * dx / l1, oy = d * dy / (fixedRaw(pathEngineTolerance) / 2.0 + std::fabs(dy));
    // Both within distance of 0: llround's rounding (halves away from 0) without its call.
    const auto rounded = [](double v) {
        const auto whole = static_cast<int64_t>(v);
        const double rest = v - static_cast<double>(whole);
        return rest >= 0.5 ? whole + 1 : (rest <= -0.5 ? whole - 1 : whole);
    };
    const int64_t rx = rounded(ox), ry = rounded(oy);
    const FixedPoint at = frame.at;
    left = {clamp32(fixedRaw(at.x) - ry), clamp32(fixedRaw(at.y) + rx)};
    right = {clamp32(fixedRaw(at.x) + ry), clamp32(fixedRaw(at.y) - rx)};
    return true;
}

bool sideProbePoints(CubicSegment& c, FixedPoint& left, FixedPoint& right, Fixed t, Fixed distance) {
    return sideProbePointsFrom(sideProbeFrame(c, t), left, right, distance);
}

namespace {

constexpr int32_t kDeepest = 16;  // the crossing count's pieces at deeper levels are counted by their ends

// The count of a piece by its ends: doubled, halves where the line passes through an end, to the
// side of the point its chord's midpoint lies on.
[[gnu::always_inline]] inline void countByEnds(FixedPoint p0, FixedPoint p3, Fixed x, Fixed y, int32_t& left,
                                               int32_t& right) {
    int32_t sum = 0;
    if (p0.y < p3.y) sum = (y < p3.y) + (p0.y < y);
    else if (p3.y < p0.y) sum = -((y < p0.y) + (p3.y < y));
    if (sum == 0) return;
    const int64_t mid2 = int64_t{fixedRaw(p0.x)} + fixedRaw(p3.x);  // twice the midpoint
    const int64_t midRounded = (mid2 >= 0 ? mid2 + 1 : mid2) / 2;
    if (midRounded < fixedRaw(x)) left += sum;
    else right += sum;
}

// crossingCount of a straight piece from (x0, y0) to (x3, y3) at the level given: its halves are
// straight too, so only their ends are carried, and only the halves the line passes through that
// reach left of the point are taken up (the others count nothing).
void straightCrossings(int32_t x0, int32_t y0, int32_t x3, int32_t y3, int32_t level, Fixed x, Fixed y, int32_t& left,
                       int32_t& right) {
    const int64_t halfTolerance = fixedRaw(pathEngineTolerance) / 2;
    const int32_t px = fixedRaw(x), py = fixedRaw(y);
    struct Span {
        int32_t x0, y0, x3, y3, level;
    };
    const auto meets = [px, py](const Span& s) {
        return s.y0 != s.y3 && py >= std::min(s.y0, s.y3) && py <= std::max(s.y0, s.y3) && px >= std::min(s.x0, s.x3);
    };
    Span waiting[kDeepest + 2];
    int32_t count = 0;
    Span at{x0, y0, x3, y3, level};
    if (!meets(at)) return;
    for (;;) {
        const int64_t chordX = abs64(int64_t{at.x3} - at.x0), chordY = abs64(int64_t{at.y3} - at.y0);
        if (std::max(at.x0, at.x3) >= px && at.level <= kDeepest &&
            (chordX >= halfTolerance || chordY >= halfTolerance)) {
            const int32_t mx = midRoundUp(at.x0, at.x3), my = midRoundUp(at.y0, at.y3);
            const Span first{at.x0, at.y0, mx, my, at.level + 1}, second{mx, my, at.x3, at.y3, at.level + 1};
            const bool firstMeets = meets(first), secondMeets = meets(second);
            if (firstMeets) {
                if (secondMeets) waiting[count++] = second;
                at = first;
                continue;
            }
            if (secondMeets) {
                at = second;
                continue;
            }
        } else {
            countByEnds({fixedFromRaw(at.x0), fixedFromRaw(at.y0)}, {fixedFromRaw(at.x3), fixedFromRaw(at.y3)}, x, y,
                        left, right);
        }
        if (count == 0) return;
        at = waiting[--count];
    }
}

// A piece of the crossing count's halving, in raw coordinates.
struct HalvingPiece {
    int32_t x[4], y[4];
    int32_t level;
};

// splitCubicAt's halving at one half on one coordinate, midpoints rounded up: v into f and s (f
// may be v itself).
[[gnu::always_inline]] inline void halveCoordinates(const int32_t* v, int32_t* f, int32_t* s) {
    const int32_t f1 = midRoundUp(v[0], v[1]), s2 = midRoundUp(v[2], v[3]), h = midRoundUp(v[1], v[2]);
    const int32_t f2 = midRoundUp(f1, h), s1 = midRoundUp(h, s2), m = midRoundUp(f2, s1);
    s[0] = m, s[1] = s1, s[2] = s2, s[3] = v[3];
    f[0] = v[0], f[1] = f1, f[2] = f2, f[3] = m;
}

bool straightPiece(const HalvingPiece& p) {
    return p.x[1] == p.x[0] && p.y[1] == p.y[0] && p.x[2] == p.x[3] && p.y[2] == p.y[3];
}

// Whether the four coordinates run one way.
bool runsOneWay(const int32_t* v) {
    return (v[0] <= v[1] && v[1] <= v[2] && v[2] <= v[3]) || (v[0] >= v[1] && v[1] >= v[2] && v[2] >= v[3]);
}

// Halves the piece at: at keeps its first half, second takes the other.
[[gnu::always_inline]] inline void halvePiece(HalvingPiece& at, HalvingPiece& second) {
    halveCoordinates(at.x, at.x, second.x);
    halveCoordinates(at.y, at.y, second.y);
    second.level = ++at.level;
}

// After a halving, which half the walk goes on with: at when it meets (second then waits on the
// stack when it meets too), else second; false when neither meets.
template <typename Meets>
[[gnu::always_inline]] inline bool goOnWithHalves(HalvingPiece& at, const HalvingPiece& second, int32_t& count,
                                                  const Meets& meets) {
    const bool secondMeets = meets(second);
    if (meets(at)) {
        count += secondMeets;
        return true;
    }
    if (secondMeets) {
        at = second;
        return true;
    }
    return false;
}

// crossingCount of a curved piece whose control points run one way in y, which the line passes
// through and which reaches left of the point. Its halves run the same way, so the line passes
// through one of them, or through both when it is level with the split; the straight ones go to
// straightCrossings.
void oneWayCrossings(const HalvingPiece& piece, Fixed x, Fixed y, int32_t& left, int32_t& right) {
    const int64_t halfTolerance = fixedRaw(pathEngineTolerance) / 2;
    const int32_t px = fixedRaw(x), py = fixedRaw(y);
    // Whether a half, which runs one way in y, is still to be halved here.
    const auto meets = [&](const HalvingPiece& half) {
        const int32_t* X = half.x;
        const int32_t* Y = half.y;
        if (py < std::min(Y[0], Y[3]) || py > std::max(Y[0], Y[3])) return false;
        if (straightPiece(half)) {
            if (Y[0] != Y[3] && px >= std::min(X[0], X[3]))
                straightCrossings(X[0], Y[0], X[3], Y[3], half.level, x, y, left, right);
            return false;
        }
        return px >= std::min({X[0], X[1], X[2], X[3]});
    };
    HalvingPiece waiting[kDeepest + 2];
    int32_t count = 0;
    HalvingPiece at = piece;
    for (;;) {
        const int32_t* X = at.x;
        const int32_t* Y = at.y;
        const int64_t chordX = abs64(int64_t{X[3]} - X[0]), chordY = abs64(int64_t{Y[3]} - Y[0]);
        if (std::max({X[0], X[1], X[2], X[3]}) >= px && at.level <= kDeepest &&
            (chordX >= halfTolerance || chordY >= halfTolerance)) {
            HalvingPiece& second = waiting[count];
            halvePiece(at, second);
            if (goOnWithHalves(at, second, count, meets)) continue;
        } else {
            countByEnds({fixedFromRaw(X[0]), fixedFromRaw(Y[0])}, {fixedFromRaw(X[3]), fixedFromRaw(Y[3])}, x, y, left,
                        right);
        }
        if (count == 0) return;
        at = waiting[--count];
    }
}

// The strip along the chord of a piece of the halving that runs one way in y, holding every point
// where a leaf the halving reaches below it changes the count, as the cross product with the chord
// (cx, cy) from its start (x0, y0): points whose product lies outside low..high are clear of it.
// A leaf running one way changes the count only within the box of its ends (see
// crossingPiecesClearOf). Each halving takes midpoints rounded up, which puts the halves' control
// points within 1.5 raw units (in x and in y) of the exact halving's, and those lie within the hull
// of the piece's: a piece depth levels down has its points within 1.5 depth units of the piece's
// hull. A leaf's chord is below half the tolerance, or it lies at the deepest level, where the
// exact halving's chord is at most 3 W / 2^depth (W the piece's greatest extent: the curve's speed
// is at most 3 W) and the rounding adds at most 3 depth units. So every point where a leaf's count
// changes lies within reach units (in x and in y) of the hull, which moves the cross product with
// the chord by at most reach (|cx| + |cy|).
struct LeafStrip {
    int64_t x0, y0, cx, cy, low, high;
    // False when the piece is too wide for the products to fit 64 bits, or has no chord.
    [[gnu::always_inline]] bool make(const int32_t (&x)[4], const int32_t (&y)[4], int32_t level, int32_t xMin,
                                     int32_t xMax) {
        const int64_t halfTolerance = fixedRaw(pathEngineTolerance) / 2;
        x0 = x[0], y0 = y[0];
        cx = int64_t{x[3]} - x0, cy = int64_t{y[3]} - y0;
        const int64_t extent = std::max(int64_t{xMax} - xMin, abs64(cy));
        constexpr int64_t kWidest = int64_t{1} << 29;
        if (extent >= kWidest || (cx == 0 && cy == 0)) return false;
        const int32_t depth = std::max(kDeepest + 1 - level, 0);
        const int64_t reach = std::max(halfTolerance, ((3 * extent) >> depth) + 3 * depth + 2) + 2 * depth;
        const int64_t s1 = cx * (int64_t{y[1]} - y0) - cy * (int64_t{x[1]} - x0);
        const int64_t s2 = cx * (int64_t{y[2]} - y0) - cy * (int64_t{x[2]} - x0);
        const int64_t margin = reach * (abs64(cx) + abs64(cy));
        low = std::min({int64_t{0}, s1, s2}) - margin;
        high = std::max({int64_t{0}, s1, s2}) + margin;
        return true;
    }
    // Points within 2^32 raw units of the start in x and in y.
    int64_t product(int64_t x, int64_t y) const { return cx * (y - y0) - cy * (x - x0); }
};

// Whether the strip of a piece that runs one way in y misses the box.
[[gnu::always_inline]] inline bool stripMissesBox(const HalvingPiece& p, int32_t xMin, int32_t xMax, int32_t bx0, int32_t by0, int32_t bx1,
                    int32_t by1) {
    LeafStrip strip;
    if (!strip.make(p.x, p.y, p.level, xMin, xMax)) return false;
    // The box's least and greatest cross product, from its corners.
    const int64_t ya = strip.cx * (by0 - strip.y0), yb = strip.cx * (by1 - strip.y0);
    const int64_t xa = strip.cy * (strip.x0 - bx0), xb = strip.cy * (strip.x0 - bx1);
    const int64_t boxLow = std::min(ya, yb) + std::min(xa, xb), boxHigh = std::max(ya, yb) + std::max(xa, xb);
    return boxLow > strip.high || boxHigh < strip.low;
}

}  // namespace

// The halving walked depth first, the second half of every piece halved waiting on a stack (one
// a level at most). Only pieces the line passes through that reach left of the point are taken
// up: the others count nothing. A piece wholly left of the point whose control points run one
// way in y is counted by its ends: the halves of such a piece run the same way, lie within its box
// and meet end to end, so the counts of the pieces the halving would reach add up to the count of
// its ends. A straight piece halves into straight pieces split at the rounded midpoint of its
// ends, so only its ends are carried; one level in y counts nothing, whatever its halving.
void crossingCount(const CubicSegment& c, Fixed x, Fixed y, int32_t& left, int32_t& right, int32_t level) {
    const int64_t halfTolerance = fixedRaw(pathEngineTolerance) / 2;
    const int32_t px = fixedRaw(x), py = fixedRaw(y);
    // Raw coordinates: the halving below is splitCubicAt's at one half, midpoints rounded up.
    HalvingPiece at;
    for (int i = 0; i < 4; ++i) {
        at.x[i] = fixedRaw(c.pts[i].x);
        at.y[i] = fixedRaw(c.pts[i].y);
    }
    at.level = std::max(level, 0);
    const int32_t* X = at.x;
    const int32_t* Y = at.y;
    if (straightPiece(at)) {
        straightCrossings(X[0], Y[0], X[3], Y[3], at.level, x, y, left, right);
        return;
    }
    if (runsOneWay(Y)) {
        // Its height runs from one end to the other.
        if (py >= std::min(Y[0], Y[3]) && py <= std::max(Y[0], Y[3]) && px >= std::min({X[0], X[1], X[2], X[3]}))
            oneWayCrossings(at, x, y, left, right);
        return;
    }
    // Whether the piece can count anything at the point.
    const auto meets = [&](const HalvingPiece& piece) {
        const int32_t* X = piece.x;
        const int32_t* Y = piece.y;
        if (straightPiece(piece))
            return Y[0] != Y[3] && py >= std::min(Y[0], Y[3]) && py <= std::max(Y[0], Y[3]) &&
                   px >= std::min(X[0], X[3]);
        return py >= std::min({Y[0], Y[1], Y[2], Y[3]}) && py <= std::max({Y[0], Y[1], Y[2], Y[3]}) &&
               px >= std::min({X[0], X[1], X[2], X[3]});
    };
    if (!meets(at)) return;
    HalvingPiece waiting[kDeepest + 2];
    int32_t count = 0;
    for (;;) {
        const int64_t chordX = abs64(int64_t{X[3]} - X[0]), chordY = abs64(int64_t{Y[3]} - Y[0]);
        const bool small = at.level > kDeepest || (chordX < halfTolerance && chordY < halfTolerance);
        HalvingPiece& second = waiting[count];
        bool halve = false;
        if (straightPiece(at)) {
            if (std::max(X[0], X[3]) >= px && !small) {
                const int32_t mx = midRoundUp(X[0], X[3]), my = midRoundUp(Y[0], Y[3]);
                second = {{mx, mx, X[3], X[3]}, {my, my, Y[3], Y[3]}, at.level + 1};
                at = {{X[0], X[0], mx, mx}, {Y[0], Y[0], my, my}, at.level + 1};
                halve = true;
            }
        } else {
            const int32_t maxX = std::max({X[0], X[1], X[2], X[3]});
            if (!(runsOneWay(Y) && maxX < px) && !small) {
                halvePiece(at, second);
                halve = true;
            }
        }
        if (!halve) {
            countByEnds({fixedFromRaw(X[0]), fixedFromRaw(Y[0])}, {fixedFromRaw(X[3]), fixedFromRaw(Y[3])}, x, y, left,
                        right);
        } else if (goOnWithHalves(at, second, count, meets)) {
            continue;
        }
        if (count == 0) return;
        at = waiting[--count];
    }
}

// Along the line through a point the count changes only within the strip (where it meets the
// strip's leaves; the rays level with the ends of leaves that meet end to end cancel beyond them),
// and the line meets the strip in one stretch. So off the strip, strictly between the heights of
// the piece's ends, the point counts what every leaf does right of the strip (each leaf's
// crossings left, summing to the piece's ends' count) or nothing left of it.
void OneWayStrip::make(const CubicSegment& c, int32_t level, Fixed xMin, Fixed xMax) {
    const int32_t xs[4] = {fixedRaw(c.pts[0].x), fixedRaw(c.pts[1].x), fixedRaw(c.pts[2].x), fixedRaw(c.pts[3].x)};
    const int32_t ys[4] = {fixedRaw(c.pts[0].y), fixedRaw(c.pts[1].y), fixedRaw(c.pts[2].y), fixedRaw(c.pts[3].y)};
    LeafStrip strip;
    valid = strip.make(xs, ys, std::max(level, 0), fixedRaw(xMin), fixedRaw(xMax));
    if (!valid) return;
    x0 = strip.x0, y0 = strip.y0, cx = strip.cx, cy = strip.cy, low = strip.low, high = strip.high;
}

// The pieces the crossing count reads are the leaves of its halving: a piece with a chord below
// half the tolerance, or one deeper than kDeepest, is counted by its ends; every other piece is
// halved, a straight one at the midpoint of its ends. Each piece lies within the box of its
// control points, and the halving keeps every half within its piece's box, so a piece whose box
// misses the given box has no leaf meeting it. A leaf that turns back in y counts a crossing at
// points right of its midpoint level with its control points beyond its ends, so a piece that
// turns back is taken with all the plane right of its box. A leaf that runs one way in y, joined
// to the leaves before and after it, changes the count only within the box of its ends, so the
// pieces of a segment that runs one way are also clear of the box when the strip along the chord
// that holds their control points, widened by the reach of their leaves, misses it
// (stripMissesBox), however their own box meets it.
bool crossingPiecesClearOf(const CubicSegment& c, int32_t level, const Fixed (&box)[4], int32_t budget) {
    const int64_t halfTolerance = fixedRaw(pathEngineTolerance) / 2;
    const int32_t bx0 = fixedRaw(box[0]), by0 = fixedRaw(box[1]), bx1 = fixedRaw(box[2]), by1 = fixedRaw(box[3]);
    HalvingPiece waiting[kDeepest + 2];
    int32_t count = 0;
    HalvingPiece at;
    for (int i = 0; i < 4; ++i) {
        at.x[i] = fixedRaw(c.pts[i].x);
        at.y[i] = fixedRaw(c.pts[i].y);
    }
    at.level = std::max(level, 0);
    // The halves of a piece that runs one way in y run that way too: their ends bound their height.
    const bool oneWay = runsOneWay(at.y);
    for (;;) {
        const int32_t* X = at.x;
        const int32_t* Y = at.y;
        bool meets;
        if (oneWay) {
            const int32_t xMin = std::min({X[0], X[1], X[2], X[3]}), xMax = std::max({X[0], X[1], X[2], X[3]});
            meets = std::min(Y[0], Y[3]) <= by1 && std::max(Y[0], Y[3]) >= by0 && xMin <= bx1 && xMax >= bx0 &&
                    !stripMissesBox(at, xMin, xMax, bx0, by0, bx1, by1);
        } else {
            // A piece that turns back in y may count right of itself (see above).
            meets = (!runsOneWay(Y) || std::max({X[0], X[1], X[2], X[3]}) >= bx0) &&
                    std::min({X[0], X[1], X[2], X[3]}) <= bx1 && std::max({Y[0], Y[1], Y[2], Y[3]}) >= by0 &&
                    std::min({Y[0], Y[1], Y[2], Y[3]}) <= by1;
        }
        if (meets) {
            const int64_t chordX = abs64(int64_t{X[3]} - X[0]), chordY = abs64(int64_t{Y[3]} - Y[0]);
            if (at.level > kDeepest || (chordX < halfTolerance && chordY < halfTolerance) || --budget < 0) return false;
            HalvingPiece& second = waiting[count++];
            if (straightPiece(at)) {
                const int32_t mx = midRoundUp(X[0], X[3]), my = midRoundUp(Y[0], Y[3]);
                second = {{mx, mx, X[3], X[3]}, {my, my, Y[3], Y[3]}, at.level + 1};
                at = {{X[0], X[0], mx, mx}, {Y[0], Y[0], my, my}, at.level + 1};
            } else {
                halvePiece(at, second);
            }
            continue;
        }
        if (count == 0) return true;
        at = waiting[--count];
    }
}

