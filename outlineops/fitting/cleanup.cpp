/*
 * Tidies a ring of outline points whose nodes have already been chosen: it rechecks axis-tangent
 * nodes, merges nodes that sit close together, flattens small steps, lines up parallel edges and
 * trims the ends of straight ones. cleanTracedRing runs the passes in a fixed order on one
 * PointRing, which is changed in place and is the only state they share. Each pass leaves a ring
 * with fewer than two nodes unchanged. Ring positions are held as indices and a removal shifts
 * them, so loops that go on after removing points hand indices to removeRingPointsTracking.
 */
#include "outlineops/fitting/cleanup.h"

#include <algorithm>
#include <vector>

#include "geometry/math/planegeometry.h"

namespace {

int32_t iabs(int32_t v) { return v < 0 ? -v : v; }
bool strictlyMonotone(int32_t a, int32_t b, int32_t c) { return (a < b && b < c) || (a > b && b > c); }
bool strictlyBetween(int32_t v, int32_t a, int32_t b) { return (a < v && v < b) || (b < v && v < a); }
// Equal neighbours pass here, unlike in strictlyMonotone: 3, 3, 5 is accepted, so a run may
// contain repeated positions but may not turn back.
bool monotone(int32_t a, int32_t b, int32_t c) { return (a <= b && b <= c) || (a >= b && b >= c); }

// Fewer than two nodes: the first node is the last point.
bool fewerThanTwoNodes(const PointRing& r) { return r.count < 2 || firstRingNode(r) >= r.count - 1; }

int32_t countNodes(const PointRing& r) {
    int32_t n = 0;
    for (int32_t i = 0; i < r.count; ++i)
        if (!isPlain(r, i)) ++n;
    return n;
}

// Upper bound on the steps of a walk from node to node, taken from the point count before anything
// is removed. The walks normally end on returning to their first node, but a merge can remove or
// move past that node, and then this bound ends the loop.
int32_t budgetOf(const PointRing& r) { return 2 * r.count + 8; }

// Direction folded into 0..90 degrees.
int32_t foldedDirection(RingVec t) {
    // For example 200 becomes 160 and then 20, and -170 becomes 170 and then 10, so opposite and
    // mirrored directions compare equal.
    int32_t a = iabs(angleOfVectorInt(t.x, t.y));
    if (a > 180) a = 360 - a;
    if (a > 90) a = 180 - a;
    return a;
}

bool flatStep(const PointRing& r, int32_t p, int32_t q) { return iabs(r.points[q].y - r.points[p].y) <= 4; }
bool shallowStep(const PointRing& r, int32_t p, int32_t q) {
    const int32_t dy = iabs(r.points[q].y - r.points[p].y), dx = iabs(r.points[q].x - r.points[p].x);
    // A slope below one in eight that is still too high to count as flat: a rise of 5 needs a
    // width above 40.
    return dy >= 5 && 8 * dy < dx;
}

// Tests whether the run from a to b keeps one coordinate within 4 units. Neighbouring points are
// compared directly; a longer run is sampled at about one and two thirds, so with a span of 7 the
// samples lie 2 and 5 steps after a. The ends must agree with each other and each sample with its
// nearer end; points between the samples are not looked at.
bool axisRun(const PointRing& r, int32_t a, int32_t b, bool onY) {
    const auto c = [&](int32_t i) { return int32_t{onY ? r.points[i].y : r.points[i].x}; };
    const auto small = [](int32_t v) { return v >= -4 && v <= 4; };
    if (b == ringNext(r, a)) return iabs(c(b) - c(a)) <= 4;
    const int32_t span = ringSpan(r, a, b);
    const int32_t t1 = ringAdvance(r, a, span / 3), t2 = ringAdvance(r, a, (span * 2 + 1) / 3);
    return small(c(b) - c(a)) && small(c(t1) - c(a)) && small(c(b) - c(t2));
}

}  // namespace

bool isHorizontalRun(const PointRing& r, int32_t a, int32_t b) { return axisRun(r, a, b, true); }
bool isVerticalRun(const PointRing& r, int32_t a, int32_t b) { return axisRun(r, a, b, false); }

// Needs at least one part that is really sloped: either the whole run is shallow and both end
// thirds are flat or shallow, or the ends are level and at least one end third is shallow. A run
// that is flat in its ends and thirds gives false and is left to isHorizontalRun.
bool isShallowRun(const PointRing& r, int32_t a, int32_t b) {
    if (b == ringNext(r, a)) return shallowStep(r, a, b);
    const int32_t span = ringSpan(r, a, b);
    const int32_t t1 = ringAdvance(r, a, span / 3), t2 = ringAdvance(r, a, (span * 2 + 1) / 3);
    const auto either = [&](int32_t p, int32_t q) { return flatStep(r, p, q) || shallowStep(r, p, q); };
    return (shallowStep(r, a, b) && either(a, t1) && either(t2, b)) ||
           (flatStep(r, a, b) && either(a, t1) && shallowStep(r, t2, b)) ||
           (flatStep(r, a, b) && shallowStep(r, a, t1) && either(t2, b));
}

// Rechecks nodes with a horizontal or vertical tangent whose direct neighbours are plain. It finds
// the plateau around the node, the stretch with exactly the same cross coordinate, and judges from
// its length and the steepness of the outline at both ends whether it is a smooth extreme, a
// corner or a flat edge with two corners.
void reviewAxisExtremes(PointRing& r) {
    if (fewerThanTwoNodes(r)) return;
    for (int32_t i = 0; i < r.count - 1; ++i) {
        const uint8_t type = r.points[i].type;
        if (type != kRingVertical && type != kRingHorizontal) continue;
        if (!isPlain(r, ringPrev(r, i)) || !isPlain(r, ringNext(r, i))) continue;
        const bool vertical = type == kRingVertical;
        // along: the coordinate along the tangent; across: the other.
        const auto along = [&](int32_t j) { return int32_t{vertical ? r.points[j].y : r.points[j].x}; };
        const auto across = [&](int32_t j) { return int32_t{vertical ? r.points[j].x : r.points[j].y}; };
        const auto moveAlong = [&](int32_t j, int32_t by) {
            int16_t& v = vertical ? r.points[j].y : r.points[j].x;
            v = sat16(int32_t{v} + by);
        };
        const int32_t p = previousRingNode(r, i), n = nextRingNode(r, i);
        // The outline turns back along the tangent at this node, or stands still on one side, so a
        // smooth axis tangent cannot hold and the node becomes a corner.
        if (!strictlyMonotone(along(p), along(i), along(n))) {
            r.points[i].type = kRingCorner;
            continue;
        }
        // If the cross coordinate goes on the same way past the node, it is no extreme. With 100
        // at the previous node, 100 here and 70 at the next, before is 0 and after is -30, so the
        // node becomes plain.
        const int32_t before = across(i) - across(p), after = across(n) - across(i);
        if ((before <= 0 && after <= -20) || (before >= 20 && after >= 0)) {
            r.points[i].type = kRingPlain;
            continue;
        }
        // Horizontal nodes are judged further only with at least 21 ring steps to the node on
        // either side; vertical ones have no such limit.
        if (!vertical && (ringSpan(r, p, i) < 21 || ringSpan(r, i, n) < 21)) continue;
        int32_t H = i, I = i;
        for (int32_t k = 0; k < r.count; ++k) {
            const int32_t q = ringNext(r, H);
            if (q == H) break;
            H = q;
            if (across(H) != across(i)) break;
        }
        for (int32_t k = 0; k < r.count; ++k) {
            const int32_t q = ringPrev(r, I);
            if (q == I) break;
            I = q;
            if (across(I) != across(i)) break;
        }
        if (H == i || I == i) continue;
        const int32_t L = along(I) < along(H) ? 1 : -1;
        const int32_t M = ringDistance(r, I, H);
        int32_t A = foldedDirection(tangentBefore(r, I)), B = foldedDirection(tangentAfter(r, H));
        // After this flip A and B are angles against the plateau for both node kinds: near 0 the
        // outline carries on along it, near 90 it turns off sharply.
        if (vertical) A = 90 - A, B = 90 - B;
        const int32_t longLimit = vertical ? 26 : 16;
        const int32_t afterI = ringNext(r, I), beforeH = ringPrev(r, H);
        const int32_t shift = vertical ? L : 0;
        // Handles a plateau with a sharp turn at one end and a smooth departure at the other: the
        // node moves to the sharp end as a corner. If the node on that side is 9 to 80 away,
        // nothing changes.
        const auto oneSided = [&]() {
            if (A >= 51 && B < 30) {
                const int32_t d = ringDistance(r, i, p);
                if (d >= 9 && d < 81) return;
                // Plain is written before the corner because afterI can be i itself; in the other
                // order the node would be lost. The same holds for beforeH below.
                r.points[i].type = kRingPlain;
                r.points[afterI].type = kRingCorner;
                moveAlong(afterI, -shift);
            } else if (A < 30 && B >= 51) {
                const int32_t d = ringDistance(r, i, n);
                if (d >= 9 && d < 81) return;
                r.points[i].type = kRingPlain;
                r.points[beforeH].type = kRingCorner;
                moveAlong(beforeH, shift);
            }
        };
        if (M >= longLimit) {
            // A long plateau with sharp turns at both ends becomes a straight edge between two
            // corners, each moved one unit outwards. With L = 1, a plateau from 40 to 70 becomes
            // 39 to 71.
            if (A >= 51 && B >= 51) {
                r.points[afterI].type = kRingCorner;
                r.points[beforeH].type = kRingCorner;
                moveAlong(afterI, -L);
                moveAlong(beforeH, L);
                if (afterI != beforeH && ringSpan(r, afterI, beforeH) > 1) {
                    int32_t keep = i;
                    removeRingPointsTracking(r, afterI, beforeH, {&keep});
                    // The removal shortened the ring, so the index is set back to the edge's first
                    // corner and clamped to the last point before the loop goes on.
                    i = std::min(afterI, r.count - 1);
                }
            } else {
                oneSided();
            }
        } else {
            // On a short plateau two sharp turns count as one corner at the node. Horizontal
            // plateaus accept slightly softer pairs: angles of 51 and 41, or 46 and 46, are
            // enough.
            const bool both = vertical ? (A >= 51 && B >= 51)
                                       : ((A >= 51 && B >= 41) || (A >= 41 && B >= 51) || (A >= 46 && B >= 46));
            if (both) r.points[i].type = kRingCorner;
            else oneSided();
        }
    }
}

// Merges neighbouring nodes no further apart than mergeDistance into one corner at f. The second
// run, with again set, halves the limit for pairs that share neither x nor y, leaves out the pair
// that closes the ring, and steps back after a merge so that the merged corner is also tested
// against the node before it.
void mergeNodePairs(PointRing& r, bool again) {
    if (fewerThanTwoNodes(r)) return;
    const int32_t nodes = countNodes(r);
    if (nodes == 2 && (again || r.count >= 5)) return;
    int32_t f = firstRingNode(r);
    int32_t first = f;
    const int32_t md = r.p.mergeDistance;
    for (int32_t budget = budgetOf(r); budget > 0 && !fewerThanTwoNodes(r); --budget) {
        const int32_t a = nextRingNode(r, f);
        if (a == f) break;
        if (!r.closed && a == r.count - 1) break;
        const int32_t ringFirst = firstRingNode(r);
        // These references point into the ring's points, so positions and types must be written
        // before the removal further down shifts the elements.
        RingPoint& pf = r.points[f];
        RingPoint& pa = r.points[a];
        const bool shareY = pf.y == pa.y, shareX = pf.x == pa.x;
        const int32_t limit = again && !shareX && !shareY ? md / 2 : md;
        if (!(again && a == ringFirst) && ringDistance(r, f, a) <= limit) {
            const RingVec t1 = tangentBefore(r, f), t2 = tangentAfter(r, a);
            const int64_t dy1 = iabs(t1.y), dx1 = iabs(t1.x), dy2 = iabs(t2.y), dx2 = iabs(t2.x);
            if (shareY) {
                // On a level pair the corner goes to the end whose outer side is steeper, as that
                // is where the outline really turns; the shareX case does the same with the axes
                // swapped. Cross-multiplying in 64 bits compares the slopes without dividing by a
                // zero component.
                if (dy1 * dx2 < dx1 * dy2) pf.x = pa.x, pf.y = pa.y;
            } else if (shareX) {
                if (dx1 * dy2 < dy1 * dx2) pf.x = pa.x, pf.y = pa.y;
            } else {
                // Each half is rounded down before adding, so 5 and 7 give 2 + 3 = 5.
                pf.x = static_cast<int16_t>((pf.x >> 1) + (pa.x >> 1));
                pf.y = static_cast<int16_t>((pf.y >> 1) + (pa.y >> 1));
            }
            pa.type = kRingPlain;
            pf.type = kRingCorner;
            const int32_t k = ringNext(r, a);
            // If the point after a is a node, removal runs up to it and a goes too. Otherwise it
            // stops at a, which stays as a plain point so the following curve keeps a point there.
            const int32_t to = (k != a && !isPlain(r, k)) ? k : a;
            if (to != f) removeRingPointsTracking(r, f, to, {&f, &first});
            if (again) {
                f = previousRingNode(r, f);
            } else {
                const int32_t next = nextRingNode(r, f);
                const bool passed = next == first || f == first;
                f = next;
                if (passed) break;
            }
            continue;
        }
        f = a;
        if (f == first) break;
    }
}

// Starts from two nodes that are direct neighbours and form a nearly level or nearly vertical
// step, and extends that step both ways over points that stay exactly level and do not turn back.
// The points inside each extension are dropped, leaving corners where the step ends. Rings of
// three points or fewer are not reduced further.
void collapseStairSteps(PointRing& r) {
    if (fewerThanTwoNodes(r)) return;
    int32_t e = firstRingNode(r);
    int32_t first = e;
    for (int32_t budget = budgetOf(r); budget > 0 && r.count > 3; --budget) {
        const int32_t h = ringNext(r, e);
        if (h == e) break;
        const int32_t nextNode = nextRingNode(r, e);
        if (nextNode == e) break;
        if (h == nextNode) {
            const int32_t dx = iabs(r.points[h].x - r.points[e].x), dy = iabs(r.points[h].y - r.points[e].y);
            const bool horizontal = dx > 4 && dy <= 4, vertical = dx <= 4;
            if (horizontal || vertical) {
                const auto level = [&](int32_t j) { return int32_t{horizontal ? r.points[j].y : r.points[j].x}; };
                const auto run = [&](int32_t j) { return int32_t{horizontal ? r.points[j].x : r.points[j].y}; };
                int32_t last = h;
                for (int32_t k = 0; k < r.count; ++k) {
                    const int32_t o = ringNext(r, last);
                    if (o == last || o == e || level(o) != level(h) || !monotone(run(e), run(last), run(o))) break;
                    last = o;
                }
                int32_t kept = e;
                if (ringSpan(r, e, last) > 1) {
                    removeRingPointsTracking(r, e, last, {&kept, &first});
                    // The points between are gone, so the far end of the step is now the direct
                    // successor of e; its old index no longer applies.
                    last = ringNext(r, e);
                }
                r.points[last].type = kRingCorner;
                int32_t back = e;
                for (int32_t k = 0; k < r.count; ++k) {
                    const int32_t q = ringPrev(r, back);
                    if (q == back || q == last || level(q) != level(e) || !monotone(run(q), run(back), run(last))) break;
                    back = q;
                }
                if (back != e) {
                    const int32_t afterBack = ringNext(r, back);
                    if (ringSpan(r, afterBack, e) > 1) removeRingPointsTracking(r, afterBack, e, {&kept, &first, &back});
                    r.points[ringNext(r, back)].type = kRingCorner;
                }
                e = kept;
            }
        }
        const int32_t next = nextRingNode(r, e);
        // The span test also ends the walk when the next node lies beyond first, which a removal
        // may have turned into an ordinary point or moved.
        if (next == e || next == first || ringSpan(r, e, first) <= ringSpan(r, e, next)) break;
        e = next;
    }
}

// Drops one end of a short, nearly axis-parallel step U-V if the outline runs on in the same
// direction through a directly neighbouring node. For P (0,0), U (20,3), V (40,5), U is level
// enough with both and lies between them in x, so it goes.
void removeSmallJogs(PointRing& r) {
    if (fewerThanTwoNodes(r)) return;
    int32_t U = firstRingNode(r);
    int32_t first = U;
    for (int32_t budget = budgetOf(r); budget > 0 && !fewerThanTwoNodes(r); --budget) {
        const int32_t V = nextRingNode(r, U);
        if (V == U) break;
        bool went = false;
        if (ringDistance(r, U, V) <= 29) {
            const bool adjacent = V == ringNext(r, U);
            for (int axis = 0; axis < 2 && !went; ++axis) {
                const bool onY = axis == 0;
                const auto lvl = [&](int32_t j) { return int32_t{onY ? r.points[j].y : r.points[j].x}; };
                const auto pos = [&](int32_t j) { return int32_t{onY ? r.points[j].x : r.points[j].y}; };
                if (onY && iabs(lvl(U) - lvl(V)) > (adjacent ? 5 : 6)) continue;
                if (!onY && !(isVerticalRun(r, U, V) || (adjacent && iabs(r.points[V].x - r.points[U].x) <= 4))) continue;
                const int32_t near = onY ? 10 : 4;
                const int32_t P = ringPrev(r, U), N = ringNext(r, V);
                // The strict betweenness keeps spikes: where the outline doubles back, U is an
                // extreme and must stay. Removing the points between P and V takes U out together
                // with any plain points after it.
                if (P != U && P != V && !isPlain(r, P) && iabs(lvl(P) - lvl(U)) <= near && strictlyBetween(pos(U), pos(P), pos(V))) {
                    int32_t v = V;
                    removeRingPointsTracking(r, P, v, {&first, &v});
                    U = P;
                    went = true;
                } else if (N != V && N != U && !isPlain(r, N) && iabs(lvl(N) - lvl(V)) <= near &&
                           strictlyBetween(pos(V), pos(U), pos(N))) {
                    removeRingPointsTracking(r, U, N, {&first, &U});
                    went = true;
                }
            }
        }
        // The same start is tried again after a removal, so a chain of small steps can be absorbed
        // before the walk advances.
        if (went) {
            if (fewerThanTwoNodes(r)) break;
            continue;
        }
        U = V;
        if (U == first) break;
    }
}

// Straightens a nearly vertical run that still has points between its nodes if a straight edge of
// similar length stands at nearly the same x elsewhere on the closed ring. A run 60 high matches
// an edge 75 high, as the difference of 15 is within 17. At most one run is straightened per call.
void straightenMatchedEdges(PointRing& r) {
    if (!r.closed || fewerThanTwoNodes(r)) return;
    int32_t g = firstRingNode(r);
    const int32_t first = g;
    for (int32_t budget = budgetOf(r); budget > 0; --budget) {
        const int32_t d = nextRingNode(r, g);
        if (d == g) return;
        const RingPoint& pg = r.points[g];
        const RingPoint& pd = r.points[d];
        const int32_t dist = ringDistance(r, g, d);
        if (iabs(pd.x - pg.x) <= 4 && d != ringNext(r, g) && dist > 39 && dist < 130) {
            int32_t u = d;
            for (int32_t k = 0; k < r.count; ++k) {
                const int32_t w = nextRingNode(r, u);
                if (w == u || u == g || w == g) break;
                const RingPoint& pu = r.points[u];
                const RingPoint& pw = r.points[w];
                if (w == ringNext(r, u) && iabs(pw.x - pu.x) <= 4 &&
                    (iabs(pu.x - pd.x) <= 4 || iabs(pw.x - pg.x) <= 4) &&
                    iabs(iabs(pg.y - pd.y) - iabs(pw.y - pu.y)) <= 17) {
                    removeRingPoints(r, g, d);
                    return;
                }
                u = w;
            }
        }
        g = d;
        if (g == first) return;
    }
}

// Puts separate edges that lie on nearly the same line exactly on one line, using penAngle as the
// coordinate tolerance; zero turns the pass off. Only coordinates change and no point is removed,
// so the collected node indices stay valid throughout.
void alignParallelEdges(PointRing& r) {
    const int32_t T = r.p.penAngle;
    if (!r.closed || T == 0 || fewerThanTwoNodes(r)) return;
    std::vector<int32_t> nodes;
    for (int32_t i = 0; i < r.count; ++i)
        if (!isPlain(r, i)) nodes.push_back(i);
    const int32_t n = static_cast<int32_t>(nodes.size());
    if (n < 2) return;
    std::vector<uint8_t> flagged(static_cast<size_t>(n), 0);
    std::vector<int32_t> list;
    list.reserve(2 * static_cast<size_t>(n));
    const auto X = [&](int32_t i) { return int32_t{r.points[i].x}; };
    const auto Y = [&](int32_t i) { return int32_t{r.points[i].y}; };
    const auto horizontalEdge = [&](int32_t e, int32_t f) {
        return isHorizontalRun(r, e, f) || (isShallowRun(r, e, f) && iabs(X(e) - X(f)) > 120);
    };
    const auto verticalEdge = [&](int32_t e, int32_t f) {
        if (isVerticalRun(r, e, f)) return true;
        const int32_t dx = iabs(X(f) - X(e)), dy = iabs(Y(f) - Y(e));
        return f == ringNext(r, e) && 8 * dx < dy && dy > 120;
    };
    const auto overlaps = [](int32_t a0, int32_t a1, int32_t b0, int32_t b1) {
        return std::max(std::min(a0, a1), std::min(b0, b1)) < std::min(std::max(a0, a1), std::max(b0, b1));
    };
    for (int32_t k = 0; k < n; ++k) {
        if (flagged[k]) continue;
        const int32_t e = nodes[k], f = nodes[(k + 1) % n];
        const bool horizontal = horizontalEdge(e, f);
        const bool vertical = !horizontal && verticalEdge(e, f);
        if (!horizontal && !vertical) continue;
        const auto along = [&](int32_t i) { return horizontal ? X(i) : Y(i); };  // along the edge
        const auto level = [&](int32_t i) { return horizontal ? Y(i) : X(i); };  // the one aligned
        list.assign({e, f});
        int32_t edges = 1;
        for (int32_t m = k + 1; m < n; ++m) {
            const int32_t f2 = nodes[m], h = nodes[(m + 1) % n];
            if (flagged[m]) continue;
            if (!(horizontal ? horizontalEdge(f2, h) : verticalEdge(f2, h))) continue;
            if (!(iabs(level(f2) - level(f)) <= T || iabs(level(h) - level(e)) <= T)) continue;
            // Flagged even if the overlap test below keeps it out of the list, so such an edge
            // does not start a group of its own later.
            flagged[m] = 1;
            const int32_t l0 = list[list.size() - 2], l1 = list.back();
            // Only the pair added last is compared. Edges that merely touch do not overlap; those
            // that do overlap lie side by side rather than in line and are not moved.
            if (!overlaps(along(f2), along(h), along(l0), along(l1))) {
                list.push_back(f2);
                list.push_back(h);
                ++edges;
            }
        }
        if (edges < 2) continue;
        const auto set = [&](int32_t i, int32_t v) {
            (horizontal ? r.points[i].y : r.points[i].x) = sat16(v);
        };
        if (vertical) {
            int64_t sum = 0;
            for (int32_t i : list) sum += level(i);
            const int32_t mean = static_cast<int32_t>(sum / static_cast<int64_t>(list.size()));
            for (int32_t i : list) set(i, mean);
            continue;
        }
        // Brings the leftmost point to the front and the rightmost to the back, so the two outer
        // ends can be treated apart from the inner points. At least two edges are listed here, so
        // there are two or more inner points and the division by inner is defined.
        const auto minIt = std::min_element(list.begin(), list.end(), [&](int32_t a, int32_t b) { return X(a) < X(b); });
        std::iter_swap(list.begin(), minIt);
        const auto maxIt = std::max_element(list.begin() + 1, list.end(), [&](int32_t a, int32_t b) { return X(a) < X(b); });
        std::iter_swap(list.end() - 1, maxIt);
        const int32_t firstEntry = list.front(), lastEntry = list.back();
        int64_t innerSum = 0;
        const int32_t inner = static_cast<int32_t>(list.size()) - 2;
        for (int32_t q = 1; q <= inner; ++q) innerSum += Y(list[q]);
        const int32_t t = static_cast<int32_t>(innerSum / inner);
        for (int32_t q = 1; q <= inner; ++q) set(list[q], t);
        const int32_t v = Y(firstEntry), w = Y(lastEntry);
        const bool nearV = iabs(v - t) < 3, nearW = iabs(w - t) < 3;
        const bool between = (v < t && t < w) || (w < t && t < v);
        // With both outer ends less than 3 from the inner level t, everything gets one common
        // mean. It is built from the values read before the inner points were moved.
        if (nearV && nearW) {
            const int32_t all = static_cast<int32_t>((innerSum + v + w) / static_cast<int64_t>(list.size()));
            for (int32_t i : list) set(i, all);
        } else if (nearV || nearW) {
            // An end near t snaps to it if the ends lie on opposite sides. If both lie on one
            // side, the end closer to t moves: with t = 50, v = 40 and w = 49, w becomes 50; ends
            // less than 3 apart are made equal instead.
            if (between) {
                set(nearV ? firstEntry : lastEntry, t);
            } else if (v <= t && w <= t) {
                if (v < w) set(lastEntry, w - v < 3 ? v : t);
                else set(firstEntry, v - w < 3 ? w : t);
            } else if (v >= t && w >= t) {
                if (v > w) set(lastEntry, v - w < 3 ? v : t);
                else set(firstEntry, w - v < 3 ? w : t);
            }
        } else if (!between) {
            if (v <= t && w <= t) {
                if (v < w) set(lastEntry, w - v < 3 ? v : w - 1);
                else set(firstEntry, v - w < 3 ? w : v - 1);
            } else if (v >= t && w >= t) {
                if (v > w) set(lastEntry, v - w < 3 ? v : w + 1);
                else set(firstEntry, w - v < 3 ? w : v + 1);
            }
        }
    }
}

// Shifts the ends of horizontal and vertical edges slightly where a curve joins them, and gives
// those ends the tangent of the edge. Nodes stay nodes and none are removed, so the walk can rely
// on coming back to first.
void shapeEdgeEnds(PointRing& r, bool verticalFollowsDirection) {
    if (fewerThanTwoNodes(r)) return;
    int32_t d = firstRingNode(r);
    const int32_t first = d;
    for (int32_t budget = budgetOf(r); budget > 0; --budget) {
        const int32_t e = nextRingNode(r, d);
        if (e == d) return;
        for (int axis = 0; axis < 2; ++axis) {
            const bool horizontal = axis == 0;
            if (horizontal ? !isHorizontalRun(r, d, e) : !isVerticalRun(r, d, e)) continue;
            const auto pos = [&](int32_t j) -> int16_t& { return horizontal ? r.points[j].x : r.points[j].y; };
            const int32_t s = pos(d) < pos(e) ? 1 : -1;
            const uint8_t code = horizontal ? kRingHorizontal : kRingVertical;
            // Moves at the end and at the start, each as (first, second, third).
            const int32_t endMoves[3] = {1, 8, horizontal ? 4 : 2};
            const int32_t startMoves[3] = {1, 8, 4};
            // Following the direction, both ends move inwards, shortening the edge. Without
            // verticalFollowsDirection, the end of a vertical edge moves towards lower y and its
            // start towards higher y, whichever way the edge runs.
            const int32_t endSign = horizontal || verticalFollowsDirection ? -s : -1;
            const int32_t startSign = horizontal || verticalFollowsDirection ? s : 1;
            const auto shape = [&](int32_t end, int32_t neighbourNode, int32_t beyond, const int32_t* moves, int32_t sign,
                                   bool atEnd) {
                // If the next point outwards is itself the neighbouring node, no plain points lie
                // between them, so there is no curve to fit and the end stays put.
                if (beyond == neighbourNode || beyond == end) return;
                // Positive when the outline beyond this end carries on in the edge's direction.
                // With s = 1, an end at 100 and the next point at 112 give 12.
                const int32_t continues = (int32_t{pos(beyond)} - pos(end)) * (atEnd ? s : -s);
                const int32_t gap = iabs(int32_t{pos(neighbourNode)} - pos(end));
                const int32_t dist = ringDistance(r, end, neighbourNode);
                const uint8_t angle = r.points[end].angle;
                int32_t move = 0, which = -1;
                // The first matching rule wins, so the order matters: an end with a small angle
                // and a distant neighbour moves by 1, even if a later rule would also fit.
                if (angle < 40 && gap > 20 && continues > 9) move = moves[0], which = 0;
                else if (dist < 15 && continues > 3) move = moves[1], which = 1;
                else if (angle <= 59 && dist < 25 && continues > 7) move = moves[2], which = 2;
                if (which < 0) return;
                pos(end) = sat16(int32_t{pos(end)} + sign * move);
                // This end already had a horizontal tangent and cannot carry a vertical one as
                // well, so it becomes a corner.
                if (!horizontal && atEnd && which == 0 && r.points[end].type == kRingHorizontal)
                    r.points[end].type = kRingCorner;
                else
                    r.points[end].type = code;
            };
            const int32_t g = nextRingNode(r, e), l = previousRingNode(r, d);
            shape(e, g, ringNext(r, e), endMoves, endSign, true);
            shape(d, l, ringPrev(r, d), startMoves, startSign, false);
            // A short run can pass both axis tests; stopping here treats it as horizontal only and
            // keeps its ends from being moved twice.
            break;
        }
        d = e;
        if (d == first) return;
    }
}

// Removes the middle one of three directly neighbouring nodes if it lies within 2 units of both
// others on one axis and strictly between them on the other. Of (0,0), (50,1) and (90,2) the
// middle goes, while a point where the outline turns back stays. On an open ring the walk stops
// before the last point.
void removeStraightMiddleNodes(PointRing& r) {
    if (fewerThanTwoNodes(r)) return;
    int32_t b = firstRingNode(r);
    int32_t first = b;
    for (int32_t budget = budgetOf(r); budget > 0 && r.count > 2; --budget) {
        const int32_t f = nextRingNode(r, b);
        if (f == b || (!r.closed && f == r.count - 1)) return;
        if (f == ringNext(r, b)) {
            const int32_t k = ringNext(r, f);
            const RingPoint& pb = r.points[b];
            const RingPoint& pf = r.points[f];
            const RingPoint& pk = r.points[k];
            if (k != f && k != b && !isPlain(r, k) &&
                ((iabs(pb.y - pf.y) <= 2 && iabs(pk.y - pf.y) <= 2 && strictlyBetween(pf.x, pb.x, pk.x)) ||
                 (iabs(pb.x - pf.x) <= 2 && iabs(pk.x - pf.x) <= 2 && strictlyBetween(pf.y, pb.y, pk.y)))) {
                removeRingPointsTracking(r, b, k, {&b, &first});
            }
        }
        const int32_t next = nextRingNode(r, b);
        if (next == b || next == first || (!r.closed && next == r.count - 1)) return;
        b = next;
    }
}

// The order matters: node kinds are settled before nodes are merged, and merging comes before the
// step and jog passes, which look for nodes that are direct neighbours. Alignment precedes the
// trimming of edge ends, since it would otherwise average coordinates already shifted, and the
// last pass drops nodes left in the middle of a straight line.
void cleanTracedRing(PointRing& r) {
    reviewAxisExtremes(r);
    mergeNodePairs(r, false);
    mergeNodePairs(r, true);
    collapseStairSteps(r);
    removeSmallJogs(r);
    if (r.closed) straightenMatchedEdges(r);
    if (r.closed && r.p.penAngle != 0) alignParallelEdges(r);
    shapeEdgeEnds(r);
    removeStraightMiddleNodes(r);
}
