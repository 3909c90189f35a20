/*
 * Turns one ring of points into one new CubicPath. fitPointRing copies the parameters into a
 * PointRing record, runs the passes that mark points as nodes, creates the path and hands the
 * record to emitRingContour, which walks from node to node and emits plain edges directly and
 * curved runs through fitRingRun. The passes share the points array and its shrinking count, so an
 * index taken before a pass may be stale after it. Runs must be emitted in ring order, because
 * emitRingNode keeps the incoming control for the next call and the traced fitter may hold a
 * segment back.
 */
#include "outlineops/fitting/fitdriver.h"

#include <algorithm>
#include <vector>

#include "geometry/math/planegeometry.h"
#include "outlineops/fitting/classify.h"
#include "outlineops/fitting/cleanup.h"
#include "outlineops/fitting/runfitters.h"

namespace {

// Maps a direction, its opposite and its perpendiculars to one value in 0..89: -30 gives 60, and
// 135 gives 45.
int32_t foldInto90(int32_t angle) {
    while (angle < 0) angle += 90;
    return angle % 90;
}

void emitRingContour(PointRing& r) {
    if (r.count < 1) return;
    if (!r.closed) {
        if (isPlain(r, 0)) r.points[0].type = kRingCorner;
        if (isPlain(r, r.count - 1)) r.points[r.count - 1].type = kRingCorner;
    }
    // firstRingNode answers the last index when no earlier point is a node; there is then no run
    // to start from and the path gets no nodes.
    const int32_t d = firstRingNode(r);
    if (d == r.count - 1) return;
    // A closed stroke forth and back along a line becomes a thin rectangle around it.
    if (r.closed) {
        const int32_t i = nextRingNode(r, d);
        if (i != d && nextRingNode(r, i) == d) {
            bool bulge = false;
            const int16_t tol = r.p.fitTolerance;
            // runLineError answers tolerance + 1 once a point lies too far off, so both legs must
            // stay within the tolerance of the line.
            if (runLineError(r, d, i, tol, bulge, true) <= tol && runLineError(r, i, d, tol, bulge, true) <= tol) {
                const RingVec D = pointOf(r, d), I = pointOf(r, i);
                const RingVec direction{sat16(int32_t{I.x} - D.x), sat16(int32_t{D.y} - I.y)};
                const RingVec o = subShortPoints(offsetAlong(direction, 4, D), D);
                const RingVec corners[5] = {addShortPoints(D, o), addShortPoints(I, o), subShortPoints(I, o),
                                            subShortPoints(D, o), addShortPoints(D, o)};
                for (int k = 0; k < 4; ++k)
                    emitRingNode(r, corners[k], corners[k], corners[k + 1], kRingCorner, r.points[d].pressure);
                // The first corner was held back by emitRingNode; -1 makes the fifth call insert
                // it and close the contour.
                r.emitted = -1;
                emitRingNode(r, corners[4], corners[4], corners[4], kRingCorner, r.points[d].pressure);
                return;
            }
        }
    }
    int32_t s = d;
    for (int32_t steps = 0; steps <= r.count; ++steps) {
        const int32_t n = nextRingNode(r, s);
        if (n == s) break;
        if (n == ringNext(r, s)) {
            const uint8_t ts = r.points[s].type, tn = r.points[n].type;
            const bool mixedAxes = (ts == kRingHorizontal && tn == kRingVertical) || (ts == kRingVertical && tn == kRingHorizontal);
            const uint8_t ks = ts & 0x1F, kn = tn & 0x1F;
            // A kind above 1 is one of the smooth variants, which needs handles along its tangent
            // even when no points lie between the nodes.
            if (mixedAxes || ks > 1 || kn > 1) fitRingRun(r, s, n);
            else emitRingLine(r, s, n);
        } else {
            fitRingRun(r, s, n);
        }
        s = n;
        if (s == d) break;
    }
    // On a closed ring the final call supplies only the pressure and the closing signal:
    // emitRingNode replaces the position and control by those of the held-back first node, whose
    // incoming control is known by now.
    if (r.closed) r.emitted = -1;
    const int32_t last = r.closed ? d : s;
    const RingVec p = pointOf(r, last);
    emitRingNode(r, p, p, p, r.points[last].type, r.points[last].pressure);
}

}  // namespace

void fitRingRun(PointRing& r, int32_t a, int32_t b) {
    struct Run {
        int32_t a, b;
    };
    std::vector<Run> stack{{a, b}};
    // At least 2, so a run that is cut here spans 3 or more steps and its midpoint lies strictly
    // inside it.
    const int32_t maxRun = std::max<int32_t>(r.p.maxRunPoints, 2);
    // Every split turns a plain point into a node, so the loop ends.
    for (int64_t guard = 0; !stack.empty() && guard < 8 * int64_t{r.count} + 16; ++guard) {
        Run& top = stack.back();
        const int32_t from = top.a, to = top.b;
        if (ringSpan(r, from, to) > maxRun) {
            const int32_t m = ringMidpoint(r, from, to);
            r.points[m].type = kRingSplitSmooth;
            // The later half stays on the stack and the earlier half goes on top, which keeps
            // emission in ring order. top must not be used after push_back, which may move the
            // vector's storage.
            top.a = m;
            stack.push_back({from, m});
            continue;
        }
        int32_t s = to;
        const int32_t ok = r.p.strokeMode == 1 ? fitRunStroke(r, from, to, s) : fitRunTraced(r, from, to, s);
        if (ok) {
            stack.pop_back();
            continue;
        }
        // A split reported at an end moves one point inward, wrapping at the array's ends. For
        // adjacent nodes 4 and 5, a split at 5 becomes 4 and then 5 again: no point is left to cut
        // at, and the run leaves the stack.
        if (s == to) s = s > 0 ? s - 1 : r.count - 1;
        if (s == from) s = s + 1 >= r.count ? 0 : s + 1;
        if (s == to || s < 0 || s >= r.count) {
            stack.pop_back();
            continue;
        }
        r.points[s].type = kRingSplitSmooth;
        top.a = s;
        stack.push_back({from, s});
    }
}

ObjRef fitPointRing(const FitParameters& parameters, RingPoint* points, int32_t count, int16_t mode,
                    int16_t* pressureOut, int16_t unit, int32_t* countOut) {
    if (pressureOut) *pressureOut = 0;
    PointRing r;
    r.p = parameters;
    const int16_t savedMerge = r.p.mergeDistance;
    // Holds only for the classification passes; the caller's distance returns just before
    // cleanTracedRing.
    if (r.p.strokeMode == 0) r.p.mergeDistance = 16;
    // With a tolerance of 8 the curve measurement gives up beyond 16 or 32 units.
    r.giveUpError = sat16((r.p.tightGiveUp == 1 ? 2 : 4) * int32_t{r.p.fitTolerance});
    r.mode = mode;
    r.unit = std::max<int16_t>(unit, 1);
    r.points = points;
    r.count = std::max(count, 0);
    r.emitted = 0;
    r.straightLength = sat16(2 * int32_t{r.p.minAxisLength});
    if (r.count > 0) r.inControl = PointRecord{fixedFromInt(points[0].x), fixedFromInt(points[0].y), 0, 0, 0};
    if (mode == -1) {
        for (int32_t i = 0; i < r.count && !r.hasPressure; ++i) r.hasPressure = points[i].pressure >= 1;
        if (r.hasPressure) {
            // Setting strokeMode here also decides the later branches: a ring with pressure skips
            // the traced clean-up, so the doubled merge distance stays in force.
            r.p.strokeMode = 1;
            r.p.tangentNodes = 0;
            r.p.mergeDistance = sat16(2 * int32_t{r.p.mergeDistance});
            r.p.cornerAngle = sat16(int32_t{r.p.cornerAngle} + 10);
        }
    }
    if (r.count > 0) {
        detectRingClosure(r);
        if (r.hasPressure) markPressureExtremes(r);
        if (r.p.strokeMode == 1) {
            int32_t i = 0;
            while (i < r.count - 1) {
                if (r.points[i].type != kRingCorner) {
                    ++i;
                    continue;
                }
                // Extends a row of corners by one point: with corners at 3 and 4, point 5 becomes
                // a corner and the scan goes on at 6.
                int32_t j = i;
                while (j < r.count - 1 && r.points[j + 1].type == kRingCorner) ++j;
                if (j + 1 <= r.count - 1) r.points[j + 1].type = kRingCorner;
                i = j + 2;
            }
            if (r.closed && r.points[r.count - 1].type == kRingCorner) r.points[0].type = kRingCorner;
        }
        // Smoothness 2 is neutral. With minAxisLength 80, a value of 3 gives a straightLength of
        // 192 and a minAxisLength of 76, and a value of 1 gives 232 and 112.
        if (r.p.smoothness != 2) {
            const int32_t sm = r.p.smoothness;
            if (sm > 2) {
                r.straightLength = sat16(std::max(232 - 40 * (sm - 2), 42));
                r.p.minAxisLength = sat16(r.p.minAxisLength + 4 * (2 - sm));
            } else {
                r.straightLength = sat16(192 + 40 * (2 - sm));
                r.p.minAxisLength = sat16(r.p.minAxisLength + 32 * (2 - sm));
            }
        }
        classifyRingCorners(r);
        if (r.p.findExtremes) straightenFlatExtremes(r);
        if (r.closed && r.count >= 2) {
            // The last point repeats the first: a node found there belongs to point 0 (a corner
            // over any other kind), or the run across the start would cut the corner.
            const RingPoint& last = r.points[r.count - 1];
            if (last.type != kRingPlain && (isPlain(r, 0) || (last.type & 0x1F) == kRingCorner)) {
                r.points[0].type = last.type;
                r.points[0].angle = last.angle;
            }
            removeRingPoints(r, r.count - 2, 0);
        }
        if (r.p.strokeMode == 0) collapseAxisRuns(r);
        if (!r.hasPressure) {
            for (int pass = 0; pass < 4; ++pass) {
                const int32_t demoted = demoteStraightNodes(r);
                const bool aligned = alignNodePairs(r);
                if (demoted == 0 && !aligned) break;
            }
        }
        if (r.count > 2) mergeCloseNodes(r);
        if (r.p.tangentNodes) {
            // A tangent node with a usable direction on both sides has no straight leg to follow,
            // so it becomes smooth.
            for (int32_t i = 0; i < r.count; ++i)
                if (r.points[i].type == kRingTangent && !(tangentBefore(r, i) == RingVec{}) &&
                    !(tangentAfter(r, i) == RingVec{}))
                    r.points[i].type = kRingSmooth;
        }
        if (r.p.strokeMode == 0) {
            r.p.mergeDistance = savedMerge;
            cleanTracedRing(r);
        }
    }
    NewObject path(sendClass(sel::Object::New, cls::CubicPath));
    if (!path) return kNullObject;
    r.result = path.get();
    if (r.p.findExtremes == 0 && r.p.strokeMode == 1) {
        // Only plain points get the folded direction. They are the ones fitRingRun may turn into
        // split nodes, and fitRunStroke compares their angle with penAngle.
        for (int32_t i = 0; i + 1 < r.count; ++i) {
            if (!isPlain(r, i)) continue;
            const RingVec sum = addShortPoints(tangentBefore(r, i), tangentAfter(r, i));
            r.points[i].angle = static_cast<uint8_t>(foldInto90(angleOfVectorInt(sum.x, sum.y)));
        }
    }
    emitRingContour(r);
    if (countOut) *countOut = r.count;
    if (pressureOut) *pressureOut = r.hasPressure ? 1 : 0;
    return path.take();
}
