/*
 * Builds refitted copies of path sets and merges segments in place, on top of the cubic fitting in
 * refit.h. Two of the entry points leave the input alone and return a new set: one refits at a
 * single tolerance, the other tries looser settings contour by contour until a result is good
 * enough. The other three edit the set they are given: they split curves at extremes, merge smooth
 * runs into single cubics, or reduce two-segment contours to one segment. Contours are handled
 * independently, and set bounds are recomputed after refitting or merging.
 */
#include "outlineops/engine/refitsets.h"

#include <algorithm>
#include <cmath>

#include "outlineops/engine/refit.h"

namespace {

// Fraction is the tolerance as a share of the contour's diagonal; angle is the corner angle in
// whole units, converted to Fixed on use. For a diagonal of 100 units the five tolerances are 1,
// 2.5, 5, 10 and 20.
struct Stage {
    double fraction;
    int32_t angle;
    int32_t steps;
};
constexpr Stage kStages[5] = {{0.01, 30, 16}, {0.025, 30, 16}, {0.05, 45, 12}, {0.1, 60, 8}, {0.2, 60, 8}};

// 5 is 0x01 | 0x04 and 10 is 0x02 | 0x08, so a flag both splits curves at the extremes of its axis
// and keeps those points through the fit.
int32_t modeOf(bool flagA, bool flagB) { return (flagA ? 5 : 0) | (flagB ? 10 : 0); }

double diagonalUnits(const PathSetContour* c) {
    // Converted to double before subtracting, so that a wide box cannot overflow the 16.16 range.
    return std::hypot((double(fixedRaw(c->xMax)) - fixedRaw(c->xMin)) / 65536.0,
                      (double(fixedRaw(c->yMax)) - fixedRaw(c->yMin)) / 65536.0);
}

// A control lying on the end point gives no direction, so the next point back is tried, ending
// with the previous end point. The result is zero only when all of them coincide.
FixedPoint incomingDirection(const PathSetSegment* prev, const PathSetSegment* s) {
    FixedPoint from{s->c2x, s->c2y};
    if (from.x == s->x && from.y == s->y) from = FixedPoint{s->c1x, s->c1y};
    if (from.x == s->x && from.y == s->y) from = FixedPoint{prev->x, prev->y};
    return FixedPoint{s->x - from.x, s->y - from.y};
}

FixedPoint outgoingDirection(const PathSetSegment* s, const PathSetSegment* next) {
    FixedPoint to{next->c1x, next->c1y};
    if (to.x == s->x && to.y == s->y) to = FixedPoint{next->c2x, next->c2y};
    if (to.x == s->x && to.y == s->y) to = FixedPoint{next->x, next->y};
    return FixedPoint{to.x - s->x, to.y - s->y};
}

// True when the smaller component is at most 1/200 of the larger: (1, 200) passes, (1, 199) does
// not. A zero direction passes too. The products need 64 bits.
bool nearAxis(FixedPoint d) {
    const int64_t ax = std::abs(int64_t{fixedRaw(d.x)}), ay = std::abs(int64_t{fixedRaw(d.y)});
    return 200 * ax <= ay || 200 * ay <= ax;
}

// Both controls lie within limit of the line through the ends.
bool onChord(const CubicSegment& c, Fixed limit) {
    const double x0 = fixedRaw(c.pts[0].x), y0 = fixedRaw(c.pts[0].y);
    const double dx = double(fixedRaw(c.pts[3].x)) - x0, dy = double(fixedRaw(c.pts[3].y)) - y0;
    const double length = std::hypot(dx, dy);
    // Coinciding ends have no chord to measure against; false keeps a loop from being flattened to
    // a line.
    if (length == 0) return false;
    for (int i = 1; i <= 2; ++i) {
        const double cross = dx * (fixedRaw(c.pts[i].y) - y0) - dy * (fixedRaw(c.pts[i].x) - x0);
        if (std::fabs(cross) / length > fixedRaw(limit)) return false;
    }
    return true;
}

}  // namespace

// Returns a new set that the caller owns, or null when the check or the allocation fails.
PathSet* refitPathSet(PathSet* set, Fixed tolerance, Fixed cornerAngle, int32_t steps, bool flagA, bool flagB) {
    if (!checkPathSet(set)) return nullptr;
    PathSet* result = newPathSet();
    if (result == nullptr) return nullptr;
    result->userWord = set->userWord;
    const int32_t mode = modeOf(flagA, flagB);
    for (PathSetContour* c = firstContour(set); c; c = nextContour(c)) refitContour(result, c, tolerance, cornerAngle, steps, mode, nullptr);
    recomputePathSetBounds(result);
    return result;
}

PathSet* refitPathSetInStages(PathSet* set, StagedRefitOptions options) {
    if (!checkPathSet(set)) return nullptr;
    PathSet* result = newPathSet();
    if (result == nullptr) return nullptr;
    result->userWord = set->userWord;
    const int32_t mode = modeOf(options.keepXExtremes, options.keepYExtremes);
    const int32_t stages = options.allStages ? 5 : 1;
    // Walked from the newest contour, so that the result lists them the other way round: written
    // back newest first, the outline keeps its order.
    for (PathSetContour* c = firstContour(set); c; c = nextContour(c)) {
        const double diagonal = diagonalUnits(c);
        for (int32_t stage = 0; stage < stages; ++stage) {
            const Stage& st = kStages[stage];
            // The floor of ten engine tolerances takes over for tiny contours, whose share of the
            // diagonal would be too small.
            const Fixed tolerance = fixedMax(10 * pathEngineTolerance, doubleToFixed(st.fraction * diagonal));
            PathSet* trial = newPathSet();
            if (trial == nullptr) return result;
            int16_t splits = 0;
            refitContour(trial, c, tolerance, fixedFromInt(st.angle), st.steps, mode, &splits);
            PathSetContour* fitted = firstContour(trial);
            if (fitted == nullptr) {
                freePathSet(trial);
                break;
            }
            // Accepted when no run was split, when the tolerance reaches a quarter of the diagonal
            // (only the floor can do that, as fractions end at 0.2), when a fifth of the segments
            // is saved, or at the last stage. With 21 points, 4 must go. With a single stage the
            // first result is always taken.
            const bool accepted = splits == 0 || fixedRaw(tolerance) / 65536.0 >= diagonal / 4 ||
                                  c->pointCount - fitted->pointCount >= (c->pointCount - 1) / 5 || stage == stages - 1;
            if (accepted) copyContourIntoPathSet(result, fitted);
            freePathSet(trial);
            if (accepted) break;
        }
    }
    recomputePathSetBounds(result);
    return result;
}

// Changes the set despite its name: curves are split in place, and the loop carries on after the
// first split so that later contours are treated too.
bool testPathSetContours(PathSet* set, bool flagA, bool flagB) {
    if (!checkPathSet(set)) return false;
    const int32_t mode = modeOf(flagA, flagB);
    if (mode == 0) return false;
    bool split = false;
    for (PathSetContour* c = firstContour(set); c; c = nextContour(c)) {
        FitState s;
        s.mode = static_cast<uint8_t>(mode);
        s.steps = 16;
        // Zero tolerance leaves the controls where they are, so only the splitting takes effect.
        s.tolerance = 0;
        if (prepareContourForFit(s, c)) split = true;
    }
    return split;
}

void simplifyPathSet(PathSet* set, Fixed maximumTolerance, bool strict) {
    if (!checkPathSet(set)) return;
    for (PathSetContour* c = firstContour(set); c; c = nextContour(c)) {
        const Fixed side = fixedMax(c->xMax - c->xMin, c->yMax - c->yMin) / 200;
        // The cap is 1/200 of the longer side, so 1000 units allow 5; the engine tolerance wins
        // even over a smaller maximum.
        const Fixed tolerance = fixedMax(pathEngineTolerance, fixedMin(maximumTolerance, side));
        for (PathSetSegment* p = firstSegment(c); p; p = nextSegment(p)) {
            CubicSegment best{};
            int32_t merged = 0;
            const PathSetSegment* segPrev = p;
            const PathSetSegment* seg = nextSegment(p);
            // Grows the run after p by one segment per pass and refits it from the start. k counts
            // the joins removed: k = 1 fits two segments, hence k + 2 points.
            for (int32_t k = 1; seg; ++k) {
                const PathSetSegment* following = nextSegment(seg);
                if (following == nullptr) break;
                const FixedPoint in = incomingDirection(segPrev, seg), out = outgoingDirection(seg, following);
                if (turnSign(in.x, in.y, out.x, out.y) != 0) break;
                // Strict mode keeps joins whose incoming direction is nearly horizontal or
                // vertical.
                if (strict && nearAxis(in)) break;
                CubicSegment fit;
                if (!fitRunOfSegments(p, k + 2, tolerance, 2, fit)) break;
                // Saved only after success, because a failed fit also overwrites its output.
                best = fit;
                merged = k;
                segPrev = seg;
                seg = following;
            }
            if (merged > 0) {
                // Frees the first merged segments and reuses the last one, which keeps its end
                // point and tag, so c->last stays valid. With merged = 3, four segments become
                // one.
                PathSetSegment* run = nextSegment(p);
                for (int32_t i = 0; i < merged; ++i) {
                    PathSetSegment* next = nextSegment(run);
                    engineFree(run);
                    run = next;
                }
                // A fit along its chord is stored as a line, as the refit emits one.
                if (onChord(best, fixedMax(tolerance / 10, pathEngineTolerance))) best.pts[1] = best.pts[2] = best.pts[3];
                run->c1x = best.pts[1].x;
                run->c1y = best.pts[1].y;
                run->c2x = best.pts[2].x;
                run->c2y = best.pts[2].y;
                p->next = engineLinkOf(run);
                c->pointCount -= merged;
                extendBoundsWithSegment(&c->xMin, run);
            }
            checkPathSetCancel();
        }
    }
    recomputePathSetBounds(set);
}

void simplifyThreeSegmentContours(PathSet* set) {
    if (!checkPathSet(set)) return;
    for (PathSetContour* c = firstContour(set); c; c = nextContour(c)) {
        // The start point counts as one, so three points mean two segments.
        if (c->pointCount != 3) continue;
        PathSetSegment* start = firstSegment(c);
        PathSetSegment* first = nextSegment(start);
        PathSetSegment* second = nextSegment(first);
        const double diagonal = diagonalUnits(c);
        // Preset from the first segment so that the controls are defined when the diagonal is zero
        // and the loop never runs.
        CubicSegment fit = recordCubic(start, first);
        bool fitted = false;
        // Doubles from 1/256 to 1/2 of the diagonal, eight tries at most, and stops at the
        // tightest that fits.
        for (double tolerance = diagonal / 256; tolerance < diagonal && !fitted; tolerance *= 2)
            fitted = fitRunOfSegments(start, 3, doubleToFixed(tolerance), 4, fit);
        const FixedPoint c1 = fit.pts[1], c2 = fitted ? fit.pts[2] : FixedPoint{second->c2x, second->c2y};
        *first = PathSetSegment{0, c1.x, c1.y, c2.x, c2.y, second->x, second->y, first->tag};
        // Freed only after its end point and control have been read; first now ends the list, so
        // c->last must move to it.
        engineFree(second);
        c->last = engineLinkOf(first);
        c->pointCount = 2;
        extendBoundsWithSegment(&c->xMin, first);
    }
    recomputePathSetBounds(set);
}
