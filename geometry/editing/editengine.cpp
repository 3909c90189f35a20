/*
 * Replaces two adjoining cubics by a fitted contour and reports the result to the caller's sink:
 * the start point first, then the curves. With a path engine installed, the segments become a
 * temporary open contour that is fed to a path set, simplified there and walked, the walker's
 * callbacks passing each piece on to the sink. Without one, a single cubic is fitted in double
 * precision and converted back to fixed point only when it is reported. Either callback of the
 * sink may be null, and its pieces are then dropped.
 */
#include "geometry/editing/editengine.h"

#include <cmath>
#include <initializer_list>
#include <vector>

#include "geometry/paths/engine.h"
#include "geometry/paths/pathwalk.h"
#include "runtime/core/object.h"
#include "geometry/selectors.h"

namespace {

struct Vec {
    double x, y;
};
Vec toVec(FixedPoint p) { return {fixedToDouble(p.x), fixedToDouble(p.y)}; }
Vec sub(Vec a, Vec b) { return {a.x - b.x, a.y - b.y}; }
Vec add(Vec a, Vec b) { return {a.x + b.x, a.y + b.y}; }
Vec scale(Vec a, double s) { return {a.x * s, a.y * s}; }
double dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y; }
double length(Vec a) { return std::sqrt(dot(a, a)); }

Vec bezierAt(const Vec (&p)[4], double t) {
    const double u = 1 - t;
    return add(add(scale(p[0], u * u * u), scale(p[1], 3 * u * u * t)),
               add(scale(p[2], 3 * u * t * t), scale(p[3], t * t * t)));
}

// The unit direction to the first candidate that does not coincide with origin.
Vec tangentFrom(Vec origin, std::initializer_list<Vec> candidates) {
    // Candidates come nearest first, so a handle lying on its own end point is passed over and the
    // next point along the curve gives the direction.
    for (Vec c : candidates) {
        const Vec d = sub(c, origin);
        const double l = length(d);
        if (l > 1e-9) return scale(d, 1 / l);
    }
    // With every candidate on the origin the direction is zero, and a handle placed along it stays
    // on the end point.
    return {0, 0};
}

FixedPoint toFixedPoint(Vec v) { return FixedPoint{doubleToFixed(v.x), doubleToFixed(v.y)}; }

// Carries the sink to the callbacks, which cast the walker back to this type; they may be
// installed only on a FitWalker.
struct FitWalker : PathWalker {
    const JoinFitSink* sink;
};
void fitPoint(Fixed x, Fixed y, PathWalker* w) {
    FitWalker& f = *static_cast<FitWalker*>(w);
    f.current = {x, y};
    if (f.sink->point) f.sink->point({x, y}, f.sink->data);
}
void fitCurve(Fixed c1x, Fixed c1y, Fixed c2x, Fixed c2y, Fixed x, Fixed y, PathWalker* w) {
    FitWalker& f = *static_cast<FitWalker*>(w);
    f.current = {x, y};
    if (f.sink->curve) f.sink->curve({c1x, c1y}, {c2x, c2y}, {x, y}, f.sink->data);
}

}  // namespace

void fitJoinedCurve(const CubicSegment& first, const CubicSegment& second, const JoinFitSink& sink) {
    PathEngine* engine = pathEngine();
    if (engine == nullptr) {
        leastSquaresJoinFit(first, second, sink);
        return;
    }
    NewObject contour(sendClass(sel::Object::New, cls::CubicPath));
    // Without a contour the function ends and the sink hears nothing.
    if (!contour) return;
    send(sel::PointArray::AddCornerPoint, contour.get(), first.pts[0].x, first.pts[0].y);
    send(sel::CubicPath::AddCurveTo, contour.get(), first.pts[1].x, first.pts[1].y, first.pts[2].x, first.pts[2].y,
         first.pts[3].x, first.pts[3].y);
    // second.pts[0] is never read: the second cubic is taken to start where the first ends.
    send(sel::CubicPath::AddCurveTo, contour.get(), second.pts[1].x, second.pts[1].y, second.pts[2].x,
         second.pts[2].y, second.pts[3].x, second.pts[3].y);
    send(sel::GenericPath::SetClosed, contour.get(), false);
    send(sel::GenericPath::Normalize, contour.get());
    // Has to stay in scope until the walk below is over, since the set is in use until then.
    PathEngineRun run(engine, 0);
    PathSet* set = engine->newPathSet();
    engine->feedPathToPathSet(set, contour.get());
    engine->simplifyThreeSegmentContours(set);
    FitWalker walker{};
    initPathWalker(kNullObject, walker, nullptr);
    // Moves and lines share one callback, so the sink sees both as plain points.
    walker.move = &fitPoint;
    walker.line = &fitPoint;
    walker.curve = &fitCurve;
    walker.sink = &sink;
    engine->walkPathSet(set, walker);
}

// Keeps the outer tangents and chooses the two handle lengths that bring the single cubic nearest,
// in least squares, to points sampled along both segments (parameterised by chord length). A
// degenerate system, or one that asks for a handle pointing backwards, gives a third of the chord.
void leastSquaresJoinFit(const CubicSegment& first, const CubicSegment& second, const JoinFitSink& sink) {
    const Vec s1[4] = {toVec(first.pts[0]), toVec(first.pts[1]), toVec(first.pts[2]), toVec(first.pts[3])};
    const Vec s2[4] = {toVec(second.pts[0]), toVec(second.pts[1]), toVec(second.pts[2]), toVec(second.pts[3])};
    const Vec a = s1[0], c = s2[3];
    const Vec t1 = tangentFrom(a, {s1[1], s1[2], s1[3], s2[1], s2[2], c});
    const Vec t2 = tangentFrom(c, {s2[2], s2[1], s2[0], s1[2], s1[1], a});

    constexpr int kSamples = 16;
    std::vector<Vec> points;
    points.reserve(2 * kSamples + 1);
    // Stops short of t = 1, which is the second cubic's t = 0; the joint is thus sampled once,
    // giving 16 + 17 = 33 points.
    for (int i = 0; i < kSamples; ++i) points.push_back(bezierAt(s1, double(i) / kSamples));
    for (int i = 0; i <= kSamples; ++i) points.push_back(bezierAt(s2, double(i) / kSamples));
    std::vector<double> u(points.size(), 0.0);
    for (size_t i = 1; i < points.size(); ++i) u[i] = u[i - 1] + length(sub(points[i], points[i - 1]));
    const double total = u.back();
    const double chord = length(sub(c, a));
    double alpha1 = chord / 3, alpha2 = chord / 3;
    if (total > 1e-9) {
        double m00 = 0, m01 = 0, m11 = 0, r0 = 0, r1 = 0;
        for (size_t i = 0; i < points.size(); ++i) {
            const double t = u[i] / total, w = 1 - t;
            const double b0 = w * w * w, b1 = 3 * w * w * t, b2 = 3 * w * t * t, b3 = t * t * t;
            const Vec v1 = scale(t1, b1), v2 = scale(t2, b2);
            // What is left of the sample once both end points have taken their share; the two
            // handle lengths have to account for it along v1 and v2.
            const Vec rest = sub(points[i], add(scale(a, b0 + b1), scale(c, b2 + b3)));
            m00 += dot(v1, v1);
            m01 += dot(v1, v2);
            m11 += dot(v2, v2);
            r0 += dot(v1, rest);
            r1 += dot(v2, rest);
        }
        const double det = m00 * m11 - m01 * m01;
        // A zero tangent empties its row of the system, so det is 0 and the thirds stay: a chord
        // of 300 units gives handles of 100.
        if (std::fabs(det) > 1e-12) {
            const double x0 = (r0 * m11 - r1 * m01) / det;
            const double x1 = (m00 * r1 - m01 * r0) / det;
            // Both lengths are accepted or neither, so a solved length is never paired with a
            // third of the chord.
            if (std::isfinite(x0) && std::isfinite(x1) && x0 > 1e-6 && x1 > 1e-6) {
                alpha1 = x0;
                alpha2 = x1;
            }
        }
    }
    if (sink.point) sink.point(first.pts[0], sink.data);
    // The end point is passed on in its original fixed-point form, so it picks up no rounding.
    if (sink.curve)
        sink.curve(toFixedPoint(add(a, scale(t1, alpha1))), toFixedPoint(add(c, scale(t2, alpha2))), second.pts[3],
                   sink.data);
}
