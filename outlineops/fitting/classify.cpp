/*
 * Turns a ring of measured points into one with typed nodes: it settles whether the ring is
 * closed, marks corners and pressure or axis extremes, then straightens, aligns, demotes and
 * merges nodes. The functions edit the PointRing in place and share its closed flag, the stored
 * turn angles and the point types, where a type other than plain makes a point a node. The angles
 * are written by classifyRingCorners and read by collapseRingRun and mergeCloseNodes, so they must
 * be filled before those run. Many steps delete points, which shifts later indices; loops
 * therefore step back by the count removed or pass their indices to removeRingPointsTracking.
 */
#include "outlineops/fitting/classify.h"

#include <algorithm>
#include <cstdlib>

#include "geometry/math/planegeometry.h"

namespace {

int32_t iabs(int32_t v) { return v < 0 ? -v : v; }
bool sharesAxis(const RingPoint& a, const RingPoint& b) { return a.x == b.x || a.y == b.y; }
// Equal neighbours pass here, unlike in strictlyMonotone: 5, 5, 8 is monotone but not strictly so.
bool monotone(int32_t a, int32_t b, int32_t c) { return (a <= b && b <= c) || (a >= b && b >= c); }
bool strictlyMonotone(int32_t a, int32_t b, int32_t c) { return (a < b && b < c) || (a > b && b > c); }

// Nodes of the ring, counted up to two.
int32_t countNodesUpTo2(const PointRing& r) {
    // The count stops at two because callers ask only whether there are fewer than two.
    int32_t n = 0;
    for (int32_t i = 0; i < r.count && n < 2; ++i)
        if (!isPlain(r, i)) ++n;
    return n;
}

// The unsigned turn between two directions, folded into 0 to 180 degrees: 350 and 10 differ by
// 340, which becomes 20. The folded value fits the 8-bit angle that classifyRingCorners stores.
int16_t turnAngle(RingVec before, RingVec after) {
    int32_t t = iabs(int32_t{angleOfVectorInt(before.x, before.y)} - angleOfVectorInt(after.x, after.y));
    if (t > 180) t = 360 - t;
    return static_cast<int16_t>(t);
}

}  // namespace

// Without pressure, the gap between first and last point decides closure. With pressure the ring
// stays open and its tail is trimmed instead: the code looks back from the last point for where
// the pressure began to fall off, and cuts the points after it.
void detectRingClosure(PointRing& r) {
    r.closed = 0;
    if (r.count < 1) return;
    if (!r.hasPressure) {
        if (ringDistance(r, 0, r.count - 1) < r.p.closeDistance) r.closed = 1;
        return;
    }
    if (r.count <= 2) return;
    const int32_t last = r.count - 1;
    int32_t limit = 32000;
    int32_t stop = -1;
    int32_t e = r.points[last].pressure;
    int32_t index = last;
    // Each round walks back from the last point while the pressure does not drop, then tightens
    // the reach to about two thirds of the pressure found: 30 gives (60 + 1) / 3 = 20. It ends
    // when two rounds stop at the same point; the round limit covers a walk that keeps changing
    // its answer.
    for (int32_t round = 0; round < r.count; ++round) {
        e = r.points[last].pressure;
        index = last;
        // At most count - 2 steps are taken, so the walk gets no further back than point 1.
        for (int32_t steps = 0; steps < r.count - 2 && index > 0; ++steps) {
            const int32_t prev = index - 1;
            if (r.points[prev].pressure < e || ringDistance(r, prev, last) > limit) break;
            index = prev;
            e = r.points[index].pressure;
        }
        if (index == stop) break;
        stop = index;
        limit = (e * 2 + 1) / 3;
    }
    // Moves forward again until the point is within half its own pressure of the last one. If that
    // leads to the last point itself, i becomes the one before it and the loop below runs to the
    // end, so nothing is cut.
    int32_t i = index;
    while (ringDistance(r, last, i) > e / 2 && i != last) {
        e = r.points[i + 1].pressure;
        ++i;
    }
    if (i == last) i = r.count - 2;
    // Points that follow at the same pressure and keep moving away from i belong to the same level
    // and are kept; the first that fails either test is where the cut falls.
    int32_t j = i + 1;
    int32_t lastDistance = -1;
    while (j < r.count && r.points[j].pressure == e && ringDistance(r, i, j) > lastDistance) {
        lastDistance = ringDistance(r, i, j);
        ++j;
    }
    r.count = std::max(j, 2);
}

// Makes smooth nodes where the pressure turns from rising to falling or back, when it has changed
// enough since the last extreme marked. Pressures of zero or less are first raised to 1. A rise or
// fall still under way at the last point marks nothing.
void markPressureExtremes(PointRing& r) {
    if (r.count < 1) return;
    int32_t m = 0;
    for (int32_t i = 0; i < r.count; ++i) {
        if (r.points[i].pressure <= 0) r.points[i].pressure = 1;
        m = std::max<int32_t>(m, r.points[i].pressure);
    }
    // A change must exceed a tenth of the greatest pressure, or half of that with extraEffort: for
    // a maximum of 200, 20 or 10.
    int32_t threshold = m / 10;
    if (r.p.extraEffort) threshold /= 2;
    // A level stretch from s to e gets one node in its middle if it is short and both ends are
    // plain; otherwise its plain ends become nodes. Points that are nodes already keep their type.
    const auto plateau = [&](int32_t s, int32_t e) {
        if (!isPlain(r, s) || !isPlain(r, e) || ringDistance(r, s, e) > 2 * r.p.mergeDistance) {
            if (isPlain(r, s)) r.points[s].type = kRingSmooth;
            if (isPlain(r, e)) r.points[e].type = kRingSmooth;
        } else {
            const int32_t mid = (s + e) / 2;
            if (isPlain(r, mid)) r.points[mid].type = kRingSmooth;
        }
    };
    // The index where the current level began after a fall or a rise; -1 when there is none. With
    // pressures 10, 50, 50, 10 the peak opens at point 1, and the fall at point 3 closes it as
    // points 1 to 2.
    int32_t valley = -1, peak = -1;
    // Changes only when an extreme is marked, so small wobbles are skipped but a slow drift still
    // adds up to the threshold.
    int32_t last = r.points[0].pressure;
    for (int32_t i = 1; i < r.count; ++i) {
        const int32_t prev = r.points[i - 1].pressure, cur = r.points[i].pressure;
        if (cur > prev) {
            if (valley >= 0 && iabs(last - prev) > threshold) {
                plateau(valley, i - 1);
                last = prev;
            }
            valley = -1;
            peak = i;
        } else if (cur < prev) {
            if (peak >= 0 && iabs(last - prev) > threshold) {
                plateau(peak, i - 1);
                last = prev;
            }
            peak = -1;
            valley = i;
        }
    }
}

// Stores every point's turn and makes those over cornerAngle corners. Points that pass no test
// keep the type they had, so earlier marks such as pressure extremes survive.
void classifyRingCorners(PointRing& r) {
    for (int32_t i = 0; i < r.count; ++i) {
        const RingVec before = tangentBefore(r, i), after = tangentAfter(r, i);
        const int16_t turn = turnAngle(before, after);
        r.points[i].angle = static_cast<uint8_t>(turn);
        if (turn > r.p.cornerAngle) {
            r.points[i].type = kRingCorner;
        } else if (r.p.strokeMode == 0) {
            // A right-angled corner may be cut off by a short slanted step, with neither of its
            // two points turning enough. When the ring arrives along one axis and leaves point
            // next along the other, point i is moved to where the two lines cross.
            const int32_t next = ringNext(r, i);
            if (next != i) {
                const auto reduce = [](RingVec v) {
                    // Drops the smaller part of a direction that is at least six times as long the
                    // other way, as the division is whole: (12, 2) becomes horizontal, (11, 2)
                    // does not.
                    int32_t ay = iabs(v.y), ax = iabs(v.x);
                    if (ay != 0 && ax / ay > 5) ay = 0;
                    else if (ax != 0 && ay / ax > 5) ax = 0;
                    return std::pair<int32_t, int32_t>{ay, ax};
                };
                const auto [arrY, arrX] = reduce(before);
                const auto [leaveY, leaveX] = reduce(tangentAfter(r, next));
                const bool arriving = arrY != 0 || arrX != 0, leaving = leaveY != 0 || leaveX != 0;
                if (arriving && leaving) {
                    if (arrX == 0 && leaveY == 0 && after.y != 0 && tangentBefore(r, next).x != 0) {
                        // Arriving vertically at (10, 0) with next at (13, 4) leaving horizontally
                        // puts the corner at (10, 4).
                        r.points[i].y = r.points[next].y;
                        r.points[i].angle = 90;
                        r.points[i].type = kRingCorner;
                        r.points[next].type = kRingPlain;
                    } else if (arrY == 0 && leaveX == 0 && after.x != 0 && tangentBefore(r, next).y != 0) {
                        r.points[i].x = r.points[next].x;
                        r.points[i].angle = 90;
                        r.points[i].type = kRingCorner;
                        r.points[next].type = kRingPlain;
                    }
                }
            }
        }
        // Two neighbouring corners within two units count as one, and the later stays. Outside
        // strokeMode 0 this needs a point before the pair that is not a corner itself.
        if (i > 0 && r.points[i].type == kRingCorner && r.points[i - 1].type == kRingCorner &&
            ringDistance(r, i - 1, i) <= 2 * r.unit) {
            const bool allowed = r.p.strokeMode == 0 || (i > 1 && r.points[i - 2].type != kRingCorner);
            if (allowed) {
                // The stored angle is halved until it no longer reads as a corner, since later
                // steps look at it: with a cornerAngle of 40, 90 goes to 45 and then 22.
                RingPoint& prev = r.points[i - 1];
                prev.type = kRingPlain;
                while (prev.angle >= r.p.cornerAngle && prev.angle > 0) prev.angle /= 2;
            }
        }
    }
    // The ends of an open ring are nodes whatever their turn, and this overrides any type given
    // above.
    if (!r.closed && r.count > 0) {
        r.points[0].type = kRingFewNodesCorner;
        r.points[r.count - 1].type = kRingFewNodesCorner;
    }
}

// Reduces the run a to b to its nodes and returns how many points were removed, so that the caller
// can correct its index. A short run with plain ends becomes one node of type code at its midpoint
// and loses no points; other runs get a node at each end and lose what lies between. Code 0 stands
// for a straight axis run and always takes the second way. An invalid range does nothing.
int32_t collapseRingRun(PointRing& r, int32_t a, int32_t b, uint8_t code) {
    if (a < 0 || b >= r.count || a > b) return 0;
    const int16_t D = ringDistance(r, a, b);
    const bool endsAreNodes = code == 0 || !isPlain(r, a) || !isPlain(r, b);
    const int32_t a2 = std::min(a + 2, r.count - 1), b2 = std::max(b - 2, 0);
    // Long means three straight lengths, or one if the run is an axis run or turns by more than 15
    // degrees two points in from either end.
    const bool isLong = r.p.tangentNodes &&
                        (D >= 3 * r.straightLength ||
                         (D >= r.straightLength && (code == 0 || r.points[a2].angle > 15 || r.points[b2].angle > 15)));
    if (!endsAreNodes && !isLong) {
        // A single-point extreme within mergeDistance of a neighbouring corner makes that corner
        // plain, and the point is given code 0 in place of the extreme's type.
        if (a == b) {
            const int32_t before = ringPrev(r, a), after = ringNext(r, a);
            if (before != a && r.points[before].type == kRingCorner && ringDistance(r, before, a) <= r.p.mergeDistance) {
                r.points[before].type = kRingPlain;
                code = 0;
            } else if (after != a && r.points[after].type == kRingCorner &&
                       ringDistance(r, after, a) <= r.p.mergeDistance) {
                r.points[after].type = kRingPlain;
                code = 0;
            }
        }
        const int32_t m = ringMidpoint(r, a, b);
        if (m < r.count && isPlain(r, m)) {
            r.points[m].type = code;
            // Each half is rounded down before the sum, so 5 and 7 give 5.
            r.points[m].x = static_cast<int16_t>((r.points[a].x >> 1) + (r.points[b].x >> 1));
            r.points[m].y = static_cast<int16_t>((r.points[a].y >> 1) + (r.points[b].y >> 1));
        }
        return 0;
    }
    if (D <= r.p.mergeDistance) return 0;
    const bool startShallow = r.points[a].angle < 46;
    // A shallow end of a long run moves two points inward while that stays level with it on one
    // axis, and becomes a tangent node. Steep ends become corners where they stand.
    if (startShallow && isPlain(r, a) && isLong && a + 2 < b && sharesAxis(r.points[a], r.points[a + 2])) a += 2;
    if (isPlain(r, a)) r.points[a].type = isLong && startShallow ? kRingTangent : kRingCorner;
    const bool endShallow = r.points[b].angle < 46;
    if (endShallow && isPlain(r, b) && isLong && b - 2 > a && sharesAxis(r.points[b], r.points[b - 2])) b -= 2;
    if (isPlain(r, b)) r.points[b].type = isLong && endShallow ? kRingTangent : kRingCorner;
    if (a + 1 < b) {
        removeRingPoints(r, a, b);
        // For a = 4 and b = 9, points 5 to 8 go and the result is 4.
        return b - a - 1;
    }
    return 0;
}

namespace {

// Whether point 0 can open a peak in y: on a closed ring the points before it (from the last
// one back, past those level with it) must not rise above it, or a ring that starts partway down
// a slope would get a horizontal extreme there.
bool startIsPeak(const PointRing& r) {
    if (!r.closed) return true;
    const int16_t y0 = r.points[0].y;
    for (int32_t j = r.count - 1; j > 0; --j)
        if (r.points[j].y != y0) return r.points[j].y < y0;
    return true;
}

}  // namespace

// Finds the flat tops, bottoms and sides of the ring, one direction per sweep, and hands each to
// collapseRingRun. A plateau opens at a new furthest value, grows at points level with it and
// closes once the ring falls back by more than d. With unit 1, d is 2, and y values 0, 5, 5, 4, 5,
// 1 give one plateau from point 1 to 4.
void straightenFlatExtremes(PointRing& r) {
    int32_t d = 4 * r.unit - 2;
    if (d <= 0) d = 2;
    struct Sweep {
        bool onY;
        int32_t sign;  // +1: larger values open a plateau
        uint8_t code;
        bool openAtStart;
        bool closeAtEnd;
    };
    // The first sweep alone may open at point 0, and the third alone closes a plateau still open
    // at the last point; in the other sweeps such a plateau is dropped.
    const Sweep sweeps[4] = {{true, 1, kRingHorizontal, true, false},
                             {true, -1, kRingHorizontal, false, false},
                             {false, -1, kRingVertical, false, true},
                             {false, 1, kRingVertical, false, false}};
    for (const Sweep& s : sweeps) {
        if (r.count < 2) return;
        const auto value = [&](int32_t i) { return int32_t{s.onY ? r.points[i].y : r.points[i].x}; };
        const auto other = [&](int32_t i) { return int32_t{s.onY ? r.points[i].x : r.points[i].y}; };
        int32_t ref = value(0);
        int32_t start = s.openAtStart && startIsPeak(r) ? 0 : -1, end = start;
        // Closes the open plateau; the number of points removed.
        const auto close = [&]() -> int32_t {
            if (start < 0) return 0;
            // The run must go on along the other axis in the direction in which it was reached;
            // one that doubles back is left as it is.
            const int32_t before = r.closed ? ringPrev(r, start) : (start == 0 ? 0 : start - 1);
            int32_t removed = 0;
            if (monotone(other(before), other(start), other(end))) removed = collapseRingRun(r, start, end, s.code);
            start = end = -1;
            return removed;
        };
        for (int32_t i = 1; i < r.count; ++i) {
            const int32_t v = value(i);
            const int32_t ahead = (v - ref) * s.sign;
            if (ahead > 0) {
                start = end = i;
                ref = v;
            } else if (ahead == 0) {
                if (start >= 0) end = i;
            } else if (-ahead > d) {
                const bool atLast = i == r.count - 1;
                const int32_t removed = close();
                // The points removed lay before i, so i moves back with them and still names the
                // point that closed the plateau: with i = 9 and 3 removed, it becomes 6.
                if (!atLast) i -= removed;
                ref = value(std::min(i, r.count - 1));
            }
        }
        if (s.closeAtEnd) close();
    }
}

// Collapses runs of points with exactly the same y, then the same x, when they span more than
// straightLength. Returns true only if points were removed; new node types alone do not count. A
// run across the seam of a closed ring is seen as two.
bool collapseAxisRuns(PointRing& r) {
    bool changed = false;
    for (int sweep = 0; sweep < 2; ++sweep) {
        const bool horizontal = sweep == 0;
        const auto along = [&](int32_t i) { return int32_t{horizontal ? r.points[i].y : r.points[i].x}; };
        const auto across = [&](int32_t i) { return int32_t{horizontal ? r.points[i].x : r.points[i].y}; };
        int32_t start = 0, node = -1;
        for (int32_t i = 1; i <= r.count && start < r.count; ++i) {
            // The value past the last point differs from ordinary coordinates, so the final run is
            // closed by the same code as the others.
            const int32_t v = i == r.count ? 32767 : along(i);
            if (v == along(start)) {
                if (node < 0 && !isPlain(r, i)) node = i;
                continue;
            }
            const int32_t end = i - 1;
            // A node inside the run does not prevent the collapse if it is the first one met and
            // lies within three points of either end.
            if (iabs(across(end) - across(start)) > r.straightLength && end > start &&
                (node < 0 || node - start <= 3 || end - node <= 3)) {
                const int32_t removed = collapseRingRun(r, start, end, 0);
                if (removed > 0) changed = true;
                i -= removed;
            }
            start = i;
            node = -1;
        }
    }
    return changed;
}

// Takes nodes three at a time, g, i and k, and drops the middle one where it adds nothing to the
// line from g to k. Returns the number of changes. The walk ends on coming round to stop, which
// moves up with changes so that their surroundings are looked at again; the budget bounds it in
// any case.
int32_t demoteStraightNodes(PointRing& r) {
    if (r.count < 2) return 0;
    if (!r.closed) {
        if (isPlain(r, 0)) r.points[0].type = kRingCorner;
        if (isPlain(r, r.count - 1)) r.points[r.count - 1].type = kRingCorner;
    }
    int32_t g = firstRingNode(r);
    int32_t stop = g;
    int32_t changes = 0;
    const int32_t unit = r.unit;
    for (int32_t budget = 2 * r.count + 4; budget > 0; --budget) {
        const int32_t i = nextRingNode(r, g);
        const int32_t k = nextRingNode(r, i);
        // Fewer than three distinct nodes leave no middle one to judge.
        if (i == g || k == g || k == i) break;
        bool dummy = false;
        const int16_t e = runLineError(r, g, k, r.unit, dummy, true);
        bool passedStop = false;
        if (e > unit) {
            // The run as a whole is not straight, but node i may still be near the chord. Beyond
            // the square root of two units it stays and becomes the next start; nearer, it turns
            // plain, provided points lie between it and both neighbours.
            if (segmentDistanceSquared(pointOf(r, g), pointOf(r, k), pointOf(r, i)) > sat16(2 * unit * unit)) {
                g = i;
                passedStop = g == stop;
            } else {
                if (!(i == ringNext(r, g) || k == ringNext(r, i))) {
                    r.points[i].type = kRingPlain;
                    ++changes;
                }
                passedStop = i == stop || k == stop;
                stop = g;
                g = k;
            }
        } else {
            ++changes;
            int32_t kk = k;
            // Compared before any removal, because that shifts the indices.
            passedStop = i == stop || k == stop;
            // With no points between the three nodes, the middle one is deleted outright;
            // otherwise it only turns plain and its neighbours stay.
            if (i == ringNext(r, g) && k == ringNext(r, i)) {
                int32_t oldG = g;
                kk = removeRingPointsTracking(r, g, k, {&oldG});
                stop = oldG;
            } else {
                r.points[i].type = kRingPlain;
                stop = g;
            }
            g = kk;
        }
        if (passedStop || g == stop) break;
    }
    return changes;
}

// Walks the pairs of successive nodes A and B, snaps nearly vertical or horizontal pairs onto the
// axis, joins nodes that coincide and removes the points between nodes where the run is straight
// enough. Returns whether anything changed.
bool alignNodePairs(PointRing& r) {
    if (r.count < 2) return false;
    if (!r.closed) {
        if (isPlain(r, 0)) r.points[0].type = kRingCorner;
        if (isPlain(r, r.count - 1)) r.points[r.count - 1].type = kRingCorner;
    }
    const int32_t s = r.p.snapDistance, L = r.p.minAxisLength;
    bool changed = false;
    int32_t A = firstRingNode(r);
    int32_t start = A;
    for (int32_t budget = 2 * r.count + 4; budget > 0 && r.count >= 2; --budget) {
        int32_t B = nextRingNode(r, A);
        if (B == A) break;
        const auto kindAt = [&](int32_t i) {
            const uint8_t k = kindOf(r, i);
            return k == kRingTangent ? kRingCorner : k;
        };
        RingPoint& pa = r.points[A];
        RingPoint& pb = r.points[B];
        const int32_t before = ringPrev(r, A), after = ringNext(r, B);
        const RingPoint& pp = r.points[before];
        const RingPoint& pn = r.points[after];
        const int32_t dx = iabs(pa.x - pb.x), dy = iabs(pa.y - pb.y);
        const int32_t bdx = iabs(pa.x - pp.x), bdy = iabs(pa.y - pp.y);
        const int32_t adx = iabs(pn.x - pb.x), ady = iabs(pn.y - pb.y);
        const bool farA = bdx > s || bdy > s, farB = adx > s || ady > s;
        const bool verticalPair = dx < dy && dx > 0 && dx <= s;
        const bool horizontalPair = !verticalPair && dy > 0 && dy <= s;
        if (verticalPair || horizontalPair) {
            const int32_t alongPair = verticalPair ? dy : dx;
            if (alongPair < L) {
                const bool beforeVertical = bdx <= s && bdy >= L, beforeHorizontal = bdy <= s && bdx >= L;
                const bool afterVertical = adx <= s && ady >= L, afterHorizontal = ady <= s && adx >= L;
                // A short pair is a jog where a long vertical line meets a long horizontal one,
                // and is lined up with them. With snapDistance 4 and minAxisLength 20, the points
                // (10, 0), (10, 40), (12, 46), (50, 46) have the third moved to x = 10.
                const bool row1 = beforeVertical && afterHorizontal && strictlyMonotone(pp.y, pa.y, pb.y) &&
                                  strictlyMonotone(pa.x, pb.x, pn.x);
                const bool row2 = !row1 && beforeHorizontal && afterVertical && strictlyMonotone(pp.x, pa.x, pb.x) &&
                                  strictlyMonotone(pa.y, pb.y, pn.y);
                if (row1 || row2) {
                    changed = true;
                    if (verticalPair) {
                        if (row1) pb.x = pa.x;
                        else pa.x = pb.x;
                    } else {
                        if (row1) pa.y = pb.y;
                        else pb.y = pa.y;
                    }
                }
            } else if (verticalPair) {
                // In a long pair an end moves to the mean only if its outer neighbour is further
                // than the snap distance and does not itself run on nearly along the pair's axis.
                const int16_t m = static_cast<int16_t>((pa.x >> 1) + (pb.x >> 1));
                if (farA && bdx > bdy / 4) pa.x = m, changed = true;
                if (farB && adx > ady / 4) pb.x = m, changed = true;
            } else {
                const int16_t m = static_cast<int16_t>((pa.y >> 1) + (pb.y >> 1));
                if (farA && bdy > bdx / 4) pa.y = m, changed = true;
                if (farB && ady > adx / 4) pb.y = m, changed = true;
            }
        }
        if (pa.x == pb.x && pa.y == pb.y) {
            // Removing up to the point after B takes B out as well. The references into the ring
            // are then out of date, so the loop starts again from the same A.
            removeRingPointsTracking(r, A, after, {&A, &start});
            changed = true;
            if (r.count < 2) break;
            continue;
        }
        if (B != ringNext(r, A)) {
            const int32_t d = ringDistance(r, A, B);
            // The allowed deviation is smoothness percent of the length, rounded and capped: a
            // distance of 200 at smoothness 2 gives 4. Pairs shorter than straightPairLength must
            // fit exactly.
            int32_t tolerance = std::min<int32_t>((d * r.p.smoothness + 50) / 100,
                                                  r.p.straightPairLength - 4 + 2 * r.p.smoothness);
            if (d < r.p.straightPairLength) tolerance = 0;
            bool bulge = false;
            const int16_t e = runLineError(r, A, B, sat16(tolerance), bulge, r.p.simpleLineTest != 0);
            r.worstError = e;
            if (e <= tolerance && !bulge) {
                if (kindAt(A) == kRingCorner && kindAt(B) == kRingCorner) {
                    if (dx > 0 && dx <= s && dy >= L) {
                        const int16_t m = static_cast<int16_t>((pa.x >> 1) + (pb.x >> 1));
                        pa.x = pb.x = m;
                    } else if (dy > 0 && dy <= s && dx >= L) {
                        const int16_t m = static_cast<int16_t>((pa.y >> 1) + (pb.y >> 1));
                        pa.y = pb.y = m;
                    }
                }
                // An extreme keeps its type only if the line now meeting it is more than eight
                // times as long along its axis as across; tangents stay, and other types become
                // corners.
                for (RingPoint* q : {&pa, &pb}) {
                    const uint8_t k = q->type & 0x1F;
                    if (q->type == kRingHorizontal) {
                        if (dx <= 8 * dy) q->type = kRingCorner;
                    } else if (q->type == kRingVertical) {
                        if (dy <= 8 * dx) q->type = kRingCorner;
                    } else if (k != kRingCorner && k != kRingTangent) {
                        q->type = kRingCorner;
                    }
                }
                // Start may be one of the points about to be removed. That has to be found out
                // first, and B then takes its place as the end of the lap.
                const bool passes = start != A && ringSpan(r, A, start) < ringSpan(r, A, B);
                B = removeRingPointsTracking(r, A, B, {&A, &start});
                changed = true;
                if (passes) start = B;
            }
        }
        // True when this step reaches or passes start, which need not be a node that the walk
        // lands on.
        const bool reached = ringSpan(r, A, start) <= ringSpan(r, A, B) && start != A;
        A = B;
        if (A == start || reached) break;
    }
    return changed;
}

// Joins nodes within mergeDistance of each other, and makes sure before and after that the ring
// has nodes to work from.
void mergeCloseNodes(PointRing& r) {
    if (r.count < 1) return;
    if (countNodesUpTo2(r) < 2) {
        if (!r.closed) {
            r.points[0].type = kRingFewNodesCorner;
            r.points[r.count - 1].type = kRingFewNodesCorner;
        } else {
            r.points[0].type = r.points[0].angle >= r.p.cornerAngle - 20 ? kRingFewNodesCorner : kRingOnlySmooth;
        }
    }
    const int32_t md = r.p.mergeDistance;
    for (int32_t i = 0; i < r.count; ++i) {
        if (isPlain(r, i)) continue;
        int32_t j = i;
        // Looks at most six points ahead of i, wrapping round on a closed ring; plain points use
        // up a step as well.
        for (int32_t examined = 0; examined < 6 && r.count > 1; ++examined) {
            const int32_t nj = ringNext(r, j);
            if (nj == j || nj == i) break;
            j = nj;
            if (isPlain(r, j)) continue;
            if (ringDistance(r, i, j) > md) break;
            const int32_t k = ringNext(r, j);
            const int32_t prevI = ringPrev(r, i);
            // Far means that the neighbouring point is a node beyond mergeDistance, or that i
            // opens an open ring. That side then has a long segment whose end should not be
            // shifted.
            const bool farBefore = (i == 0 && !r.closed) ||
                                   (prevI != i && !isPlain(r, prevI) && ringDistance(r, prevI, i) > md);
            const bool farAfter = k != j && !isPlain(r, k) && ringDistance(r, j, k) > md;
            RingPoint& pi = r.points[i];
            RingPoint& pj = r.points[j];
            // Node j ends an open ring. It is the one kept, and i goes unless extraEffort is set.
            if (k == j) {
                if (!r.p.extraEffort) removeRingPointsTracking(r, prevI, j, {&i});
                break;
            }
            const int32_t pri = pi.pressure, prj = pj.pressure, prk = r.points[k].pressure;
            const int32_t dij = ringDistance(r, i, j), djk = ringDistance(r, j, k);
            bool merged = false;
            const RingPoint& pk = r.points[k];
            const bool turns = (pi.x == pj.x && pj.y == pk.y) || (pi.y == pj.y && pj.x == pk.x);
            const int32_t mean = (pri + prk) / 2;
            // The pressure at j must be within an eighth of the mean of its neighbours, 5 for a
            // mean of 40, or one of the two steps must be no longer than half the pressure at its
            // outer end.
            const bool match4 = iabs(prj - mean) <= mean / 8 || dij <= pri / 2 || djk <= prk / 2;
            if (!isPlain(r, k) && !farBefore && turns && djk <= md && match4) {
                pi = pj;
                merged = true;
            } else {
                const RingVec tb = tangentBefore(r, i), ta = tangentAfter(r, j);
                // Arriving vertically and leaving horizontally, the merged node goes where the
                // lines cross: (10, 0) and (12, 3) give (10, 3). The next case is the same with
                // the axes exchanged.
                if (tb.x == 0 && ta.y == 0 && !farAfter) {
                    pi.y = pj.y;
                    merged = true;
                } else if (tb.y == 0 && ta.x == 0 && !farAfter) {
                    pi.x = pj.x;
                    merged = true;
                } else if (iabs(prj - pri) <= pri / 8 || dij <= pri / 2) {
                    // With long segments on both sides neither node may move, so both stay. With
                    // one, the node at that segment survives; with none, j survives only if its
                    // angle is the smaller.
                    if (!(farBefore && farAfter)) {
                        const bool jSurvives =
                            (farAfter && !farBefore) || (!farBefore && !farAfter && pj.angle < pi.angle);
                        const int16_t larger = std::max(pi.pressure, pj.pressure);
                        const bool share = sharesAxis(pi, pj);
                        const int16_t mx = static_cast<int16_t>((int32_t{pi.x} + pj.x) >> 1);
                        const int16_t my = static_cast<int16_t>((int32_t{pi.y} + pj.y) >> 1);
                        if (jSurvives) {
                            pj.pressure = larger;
                            if (r.p.centreMerged && pj.angle != 90 && !farAfter && share) pj.x = mx, pj.y = my;
                            pi = pj;
                        } else {
                            pi.pressure = larger;
                            if (r.p.centreMerged && pi.angle != 90 && !farBefore && share) pi.x = mx, pi.y = my;
                        }
                        merged = true;
                    }
                }
            }
            if (merged) {
                // The survivor is already in i's slot, so j and the points between are dropped.
                // The search then goes on from the merged node, which may take in further ones.
                removeRingPointsTracking(r, i, k, {&i});
                j = i;
            }
        }
    }
    if (countNodesUpTo2(r) < 2 && r.count > 0) {
        // Places a second node well away from the one there is. For 20 points the middle half is 5
        // to 14: a node in it makes point 0 a corner, otherwise point 10 becomes one.
        const int32_t c = r.count;
        const int32_t s = std::max(c / 2 - c / 4, 0);
        const int32_t n = std::min(2 * (c / 4), c - s);
        bool found = false;
        for (int32_t i = s; i < s + n && i < c; ++i)
            if (!isPlain(r, i)) found = true;
        if (found) r.points[0].type = kRingCorner;
        else r.points[c / 2].type = kRingCorner;
    }
}
