// Distances between a cubic and chains of quadratic pieces, in double precision, for measuring
// quadratic conversions (the outline oracle test and the path benchmarks).
#pragma once
#include <algorithm>
#include <cmath>
#include <vector>

namespace curvedistance {

struct Pt {
    double x, y;
};

inline Pt cubicAt(const double (&c)[8], double t) {
    double u = 1 - t;
    double a = u * u * u, b = 3 * u * u * t, d = 3 * u * t * t, e = t * t * t;
    return {a * c[0] + b * c[2] + d * c[4] + e * c[6], a * c[1] + b * c[3] + d * c[5] + e * c[7]};
}

inline Pt quadAt(Pt p0, Pt p1, Pt p2, double t) {
    double u = 1 - t;
    return {u * u * p0.x + 2 * u * t * p1.x + t * t * p2.x, u * u * p0.y + 2 * u * t * p1.y + t * t * p2.y};
}

// Distance from p to the curve t -> at(t), t in 0..1: a coarse scan, then a golden-section search
// around the best sample.
template <typename Curve>
double distanceTo(Curve&& at, Pt p) {
    auto d = [&](double t) {
        Pt q = at(t);
        return std::hypot(q.x - p.x, q.y - p.y);
    };
    constexpr int kCoarse = 48;
    int best = 0;
    for (int i = 1; i <= kCoarse; ++i)
        if (d(double(i) / kCoarse) < d(double(best) / kCoarse)) best = i;
    double lo = std::max(0.0, (best - 1.0) / kCoarse), hi = std::min(1.0, (best + 1.0) / kCoarse);
    for (int i = 0; i < 30; ++i) {
        double a = lo + (hi - lo) * 0.382, b = lo + (hi - lo) * 0.618;
        if (d(a) < d(b)) hi = b;
        else lo = a;
    }
    return d((lo + hi) / 2);
}

// Two-sided distance between the cubic (x0 y0 .. x3 y3) and a chain of quadratic pieces
// (p0, c, p1, c, p2 ...): the farthest sample of either from the other.
inline double chainError(const double (&cubic)[8], const std::vector<Pt>& chain) {
    double worst = 0;
    auto cubicCurve = [&](double t) { return cubicAt(cubic, t); };
    for (size_t i = 0; i + 2 < chain.size(); i += 2)
        for (int k = 0; k <= 16; ++k)
            worst = std::max(worst, distanceTo(cubicCurve, quadAt(chain[i], chain[i + 1], chain[i + 2], k / 16.0)));
    for (int k = 0; k <= 32; ++k) {
        Pt p = cubicAt(cubic, k / 32.0);
        double nearest = 1e300;
        for (size_t i = 0; i + 2 < chain.size(); i += 2)
            nearest = std::min(nearest,
                               distanceTo([&](double t) { return quadAt(chain[i], chain[i + 1], chain[i + 2], t); }, p));
        worst = std::max(worst, nearest);
    }
    return worst;
}

// A quadratic spline as fontTools writes it (on-curve points between neighbouring controls
// implied) made into an explicit chain.
inline std::vector<Pt> splineChain(const std::vector<double>& s) {
    std::vector<Pt> pts;
    for (size_t i = 0; i + 1 < s.size(); i += 2) pts.push_back({s[i], s[i + 1]});
    auto mid = [](Pt a, Pt b) { return Pt{(a.x + b.x) / 2, (a.y + b.y) / 2}; };
    size_t last = pts.size() - 1;
    if (last == 1) return {pts[0], mid(pts[0], pts[1]), pts[1]};
    std::vector<Pt> chain{pts[0]};
    for (size_t i = 1; i < last; ++i) {
        chain.push_back(pts[i]);
        chain.push_back(i + 1 < last ? mid(pts[i], pts[i + 1]) : pts[last]);
    }
    return chain;
}

// The same two-sided distance for many conversions, faster: each curve is scanned at a fixed
// number of samples once, and the nearest sample's neighbourhood searched by golden section.
// A search that settles in the wrong basin only overstates the distance.
class ScannedCurve {
public:
    template <typename Curve>
    ScannedCurve(Curve&& at, int samples) : points_(static_cast<size_t>(samples) + 1) {
        for (int i = 0; i <= samples; ++i) points_[static_cast<size_t>(i)] = at(double(i) / samples);
    }
    template <typename Curve>
    double distance(Curve&& at, Pt p) const {
        auto d2 = [&](Pt q) { return (q.x - p.x) * (q.x - p.x) + (q.y - p.y) * (q.y - p.y); };
        size_t best = 0;
        for (size_t i = 1; i < points_.size(); ++i)
            if (d2(points_[i]) < d2(points_[best])) best = i;
        double n = double(points_.size() - 1);
        double lo = std::max(0.0, (double(best) - 1) / n), hi = std::min(1.0, (double(best) + 1) / n);
        for (int i = 0; i < 18; ++i) {
            double a = lo + (hi - lo) * 0.382, b = lo + (hi - lo) * 0.618;
            if (d2(at(a)) < d2(at(b))) hi = b;
            else lo = a;
        }
        return std::sqrt(std::min(d2(at((lo + hi) / 2)), d2(points_[best])));
    }

private:
    std::vector<Pt> points_;
};

inline double chainErrorScanned(const double (&cubic)[8], const std::vector<Pt>& chain) {
    auto cubicCurve = [&](double t) { return cubicAt(cubic, t); };
    ScannedCurve scannedCubic(cubicCurve, 32);
    double worst = 0;
    std::vector<ScannedCurve> pieces;
    for (size_t i = 0; i + 2 < chain.size(); i += 2) {
        auto piece = [&](double t) { return quadAt(chain[i], chain[i + 1], chain[i + 2], t); };
        pieces.emplace_back(piece, 8);
        for (int k = 1; k < 16; ++k) worst = std::max(worst, scannedCubic.distance(cubicCurve, piece(k / 16.0)));
    }
    for (int k = 0; k <= 32; ++k) {
        Pt p = cubicAt(cubic, k / 32.0);
        double nearest = 1e300;
        for (size_t i = 0; i + 2 < chain.size(); i += 2)
            nearest = std::min(nearest, pieces[i / 2].distance(
                                            [&](double t) { return quadAt(chain[i], chain[i + 1], chain[i + 2], t); }, p));
        worst = std::max(worst, nearest);
    }
    return worst;
}

}  // namespace curvedistance
