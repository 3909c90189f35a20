/*
 * Holds the primitives the passes and run fitters share: index steps on an open or closed ring,
 * point removal, tangent estimates, distances to a line, and emission of nodes into the path.
 * Loops over the ring stop when a step answers the same index, which is how an open ring signals
 * its end, and carry a step limit besides. Emission is a small state machine in closed, emitted
 * and inControl: a call inserts its node with the incoming control left by the call before, so
 * calls must follow ring order.
 */
#include "outlineops/fitting/pointring.h"

#include <algorithm>
#include <cstring>

#include "geometry/math/planegeometry.h"
#include "runtime/core/fixed.h"

// The values are positional, so a field added to or moved within FitParameters changes what they
// mean here. Set A fits within 8 units and merges within 16, set B within 15 and 30.
FitParameters strokeParametersA() { return FitParameters{8, 2, 16, 16, 16, 20, 5, 75, 16, 1000, 80, 2, 0, 1, 1, 0, 0, 1, 0, 0, 0}; }
FitParameters strokeParametersB() { return FitParameters{15, 2, 20, 20, 20, 30, 5, 75, 30, 1000, 100, 2, 0, 1, 1, 0, 0, 1, 0, 0, 0}; }

RingVec offsetAlong(RingVec direction, int16_t length, RingVec point) {
    // offsetPointAlong takes and gives points as one word with x in the high half and y in the low
    // half, while RingVec stores y first.
    const auto pack = [](RingVec v) {
        return (static_cast<uint32_t>(static_cast<uint16_t>(v.x)) << 16) | static_cast<uint16_t>(v.y);
    };
    uint32_t out = 0;
    offsetPointAlong(pack(direction), length, pack(point), out);
    return RingVec{static_cast<int16_t>(out & 0xFFFF), static_cast<int16_t>(out >> 16)};
}

// ---- Ring index operations ----

int32_t ringNext(const PointRing& r, int32_t i) {
    // The last point of an open ring is its own successor, and callers test for that to stop. An
    // empty ring answers 0.
    if (i + 1 < r.count) return i + 1;
    return r.closed ? 0 : std::max(r.count - 1, 0);
}

int32_t ringPrev(const PointRing& r, int32_t i) {
    if (i > 0) return i - 1;
    return r.closed ? std::max(r.count - 1, 0) : 0;
}

// Steps from a forward to b, through the ring's start when b is smaller: with 10 points, 8 to 3 is
// 5 steps. Equal indices give 0, not a full lap.
int32_t ringSpan(const PointRing& r, int32_t a, int32_t b) { return a <= b ? b - a : r.count - a + b; }

int32_t ringMidpoint(const PointRing& r, int32_t a, int32_t b) {
    // Rounds up, so 2 and 5 give 4. For a run across the start the sum is reduced by count first:
    // with 10 points, 8 and 1 give -1, which wraps to 9.
    if (a <= b) return (a + b + 1) / 2;
    int32_t m = (a + b - r.count) >> 1;
    if (m < 0) m += r.count;
    return m;
}

int32_t ringAdvance(const PointRing& r, int32_t a, int32_t k) {
    if (r.count <= 0) return 0;
    int64_t j = int64_t{a} + k;
    if (r.closed) {
        // The remainder of a negative number is negative in C++, so steps backward past the start
        // need the correction.
        j %= r.count;
        if (j < 0) j += r.count;
        return static_cast<int32_t>(j);
    }
    return static_cast<int32_t>(std::clamp<int64_t>(j, 0, r.count - 1));
}

int32_t firstRingNode(const PointRing& r) {
    // The last point is left out of the search, so an answer of count - 1 means that no earlier
    // point is a node.
    for (int32_t i = 0; i < r.count - 1; ++i)
        if (r.points[i].type != kRingPlain) return i;
    return std::max(r.count - 1, 0);
}

// Answers i itself after a full lap without another node, and the last point of an open ring even
// when that point is plain.
int32_t nextRingNode(const PointRing& r, int32_t i) {
    int32_t j = i;
    for (int32_t steps = 0; steps <= r.count; ++steps) {
        const int32_t n = ringNext(r, j);
        if (n == j) return j;
        j = n;
        if (j == i || r.points[j].type != kRingPlain) return j;
    }
    return i;
}

int32_t previousRingNode(const PointRing& r, int32_t i) {
    int32_t j = i;
    for (int32_t steps = 0; steps <= r.count; ++steps) {
        const int32_t n = ringPrev(r, j);
        if (n == j) return j;
        j = n;
        if (j == i || r.points[j].type != kRingPlain) return j;
    }
    return i;
}

void measureRunLength(PointRing& r, int32_t a, int32_t b) {
    // Leaves runStart, runEnd and runLength for runCurveError, which walks the same points. The
    // length is the sum of octagonal distances, capped at 32700 so that it fits 16 bits.
    r.runStart = a;
    r.runEnd = std::min(b, r.count - 1);
    int32_t total = 0;
    int32_t j = a;
    for (int32_t steps = 0; j != r.runEnd && steps < r.count; ++steps) {
        const int32_t n = ringNext(r, j);
        if (n == j) break;
        total += ringDistance(r, j, n);
        if (total >= 32700) {
            total = 32700;
            break;
        }
        j = n;
    }
    r.runLength = static_cast<int16_t>(total);
}

int32_t removeRingPoints(PointRing& r, int32_t a, int32_t b) {
    // With 10 points, a 2 and b 6 drop points 3 to 5 and answer 3. With a 8 and b 2 the removed
    // part crosses the start: points 2 to 8 move to the front and b becomes index 0. Adjacent
    // indices remove nothing.
    if (b == 0) b = r.count;
    if (a < 0 || a >= r.count || b > r.count) return b >= r.count ? 0 : b;
    if (b > a + 1) {
        std::memmove(r.points + a + 1, r.points + b, sizeof(RingPoint) * static_cast<size_t>(r.count - b));
        r.count -= b - a - 1;
        return a + 1 >= r.count ? 0 : a + 1;
    }
    if (b < a) {
        std::memmove(r.points, r.points + b, sizeof(RingPoint) * static_cast<size_t>(a - b + 1));
        r.count = a - b + 1;
        return 0;
    }
    return b >= r.count ? 0 : b;
}

int32_t removeRingPointsTracking(PointRing& r, int32_t a, int32_t b, std::initializer_list<int32_t*> tracked) {
    // The old count is needed after the removal to tell which case applied. With 10 points, a 2
    // and b 6, a tracked 4 becomes 3 and a tracked 8 becomes 5.
    const int32_t oldCount = r.count;
    const int32_t end = b == 0 ? oldCount : b;
    const int32_t result = removeRingPoints(r, a, b);
    for (int32_t* t : tracked) {
        if (t == nullptr) continue;
        if (end > a + 1 && end <= oldCount) {
            if (*t > a && *t < end) *t = result;
            else if (*t >= end) *t -= end - a - 1;
        } else if (end < a && a < oldCount) {
            if (*t >= end && *t <= a) *t -= end;
            else *t = result;
        }
        if (*t >= r.count) *t = r.count > 0 ? r.count - 1 : 0;
    }
    return result;
}

// ---- Emission ----

namespace {

uint16_t kindCode(uint8_t type) {
    switch (type & 0x1F) {
    case 0: return kPointCorner;
    case 1: return kPointTangent;
    case 2: return kPointSmooth;
    default: return type & 0x1F;
    }
}

// RingVec holds y first and PointRecord takes x first; the swap happens here.
PointRecord recordAt(RingVec v, uint16_t flags) {
    return PointRecord{fixedFromInt(v.x), fixedFromInt(v.y), flags, 0, 0};
}

}  // namespace

void emitRingNode(PointRing& r, RingVec node, RingVec outControl, RingVec nextInControl, uint8_t type, int32_t pressure) {
    const uint16_t kind = kindCode(type);
    r.pressure = pressure;
    // The first node of a closed ring waits, because its incoming control comes from the last run.
    // Its outgoing control is kept as well, and nextInControl is still stored below for the second
    // node.
    if (r.closed == 1) {
        r.firstNode = node;
        r.firstOutControl = outControl;
        r.closed = 2;
    } else {
        bool closing = false;
        // The closing call ignores the node and control passed in, but uses the type and pressure
        // passed, so the caller must give those of the first node.
        if (r.emitted == -1 && r.closed != 0) {
            r.emitted = 0;
            node = r.firstNode;
            outControl = r.firstOutControl;
            send(sel::GenericPath::SetClosed, r.result, true);
            closing = true;
        }
        r.node = recordAt(node, kind);
        r.outControl = recordAt(outControl, static_cast<uint16_t>(pressure * 8));
        const PointRecord three[3] = {r.inControl, r.node, r.outControl};
        // Successive nodes pass 0, 0, 1, 2 and so on. The closing node passes 0, since emitted was
        // reset above.
        const int32_t index = r.emitted <= 0 ? 0 : r.emitted - 1;
        send(sel::GenericPath::InsertNodeAt, r.result, index, closing, three);
        ++r.emitted;
    }
    // Must come after the insertion, which still needs the control left by the previous call.
    r.inControl = recordAt(nextInControl, 0);
}

void emitRingLine(PointRing& r, int32_t i, int32_t j) {
    emitRingNode(r, pointOf(r, i), pointOf(r, i), pointOf(r, j), r.points[i].type, r.points[i].pressure);
}

// ---- Tangent estimates ----

namespace {

RingVec forceAxis(const PointRing& r, int32_t i, RingVec t) {
    if (r.points[i].type == kRingHorizontal) t.y = 0;
    if (r.points[i].type == kRingVertical) t.x = 0;
    return t;
}

bool sharesAxis(RingVec a, RingVec b) { return a.x == b.x || a.y == b.y; }

}  // namespace

// Adds up the offsets from earlier points to point i, so the result points forward along the ring
// and farther points weigh more. At the start of an open ring it borrows tangentAfter, which
// borrows back at the end; the test for fewer than 2 points keeps a single point from recursing
// between the two.
RingVec tangentBefore(const PointRing& r, int32_t i) {
    if (r.count < 2) return RingVec{};
    if (i == 0 && !r.closed) return tangentAfter(r, i);
    const RingVec pi = pointOf(r, i);
    if (r.points[i].type == kRingTangent) {
        const int32_t prev = ringPrev(r, i);
        // A straight horizontal or vertical edge arriving at a tangent node gives no direction for
        // a curve; the zero vector says so. Otherwise the leg to the next node sets the direction.
        if (!isPlain(r, prev) && sharesAxis(pointOf(r, prev), pi)) return forceAxis(r, i, RingVec{});
        return forceAxis(r, i, subShortPoints(pointOf(r, nextRingNode(r, i)), pi));
    }
    if (r.p.tangentPoints <= 0) return RingVec{};
    int32_t sy = 0, sx = 0, n = 0;
    int32_t j = i;
    for (int32_t steps = 0; steps < r.count - 1; ++steps) {
        if (!r.closed && j == 0) break;
        j = ringPrev(r, j);
        if (j == i) break;
        const int16_t d = ringDistance(r, j, i);
        // With a tangentReach of 20, a point 20 to 39 units away is the last one counted, and one
        // at 40 or more counts only if it is the first.
        if (d >= r.p.tangentReach + 20 && n > 0) break;
        sy += pi.y - r.points[j].y;
        sx += pi.x - r.points[j].x;
        ++n;
        if (r.points[j].type == kRingCorner || d >= r.p.tangentReach || n >= r.p.tangentPoints) break;
    }
    return forceAxis(r, i, RingVec{sat16(sy), sat16(sx)});
}

RingVec tangentAfter(const PointRing& r, int32_t i) {
    if (r.count < 2) return RingVec{};
    if (i == r.count - 1 && !r.closed) return tangentBefore(r, i);
    const RingVec pi = pointOf(r, i);
    if (r.points[i].type == kRingTangent) {
        const int32_t next = ringNext(r, i);
        if (!isPlain(r, next) && sharesAxis(pointOf(r, next), pi)) return forceAxis(r, i, RingVec{});
        return forceAxis(r, i, subShortPoints(pi, pointOf(r, previousRingNode(r, i))));
    }
    // Looks at one point more than tangentBefore does: 6 ahead for a tangentPoints of 5.
    const int32_t limit = std::max(r.p.tangentPoints + 1, 1);
    int32_t sy = 0, sx = 0, n = 0;
    int32_t j = i;
    for (int32_t steps = 0; steps < r.count - 1; ++steps) {
        if (!r.closed && j == r.count - 1) break;
        j = ringNext(r, j);
        if (j == i) break;
        const int16_t d = ringDistance(r, j, i);
        if (d >= r.p.tangentReach + 20 && n > 0) break;
        sy += r.points[j].y - pi.y;
        sx += r.points[j].x - pi.x;
        ++n;
        if (r.points[j].type == kRingCorner || d >= r.p.tangentReach || n >= limit) break;
    }
    return forceAxis(r, i, RingVec{sat16(sy), sat16(sx)});
}

// ---- Distances ----

namespace {

int64_t sq(int64_t v) { return v * v; }

}  // namespace

// The squared distance from p to the segment, negative when p lies on the same side of the line as
// the coordinate origin. For a at x 0, y 10 and b at x 10, y 10, the point x 5, y 13 gives 9 and x
// 5, y 7 gives -9. Beyond an end, or for a segment of no length, the distance to that end counts.
int32_t signedSegmentDistance(RingVec a, RingVec b, RingVec p) {
    const int64_t dx = int64_t{b.x} - a.x, dy = int64_t{b.y} - a.y;
    const int64_t px = int64_t{p.x} - a.x, py = int64_t{p.y} - a.y;
    const int64_t len2 = dx * dx + dy * dy;
    const int64_t cross = px * dy - py * dx;
    const int64_t originCross = (-int64_t{a.x}) * dy - (-int64_t{a.y}) * dx;
    int64_t value;
    if (len2 == 0) {
        value = px * px + py * py;
    } else {
        const int64_t t = px * dx + py * dy;
        if (t < 0) value = px * px + py * py;
        else if (t > len2) value = sq(int64_t{p.x} - b.x) + sq(int64_t{p.y} - b.y);
        else value = static_cast<int64_t>(static_cast<double>(cross) * static_cast<double>(cross) / static_cast<double>(len2));
    }
    const bool sameSideAsOrigin = (cross > 0 && originCross > 0) || (cross < 0 && originCross < 0);
    value = std::min<int64_t>(value, INT32_MAX);
    return static_cast<int32_t>(sameSideAsOrigin ? -value : value);
}

int32_t segmentDistanceSquared(RingVec a, RingVec b, RingVec p) {
    const int32_t v = signedSegmentDistance(a, b, p);
    return v < 0 ? -v : v;
}

int16_t runLineError(const PointRing& r, int32_t a, int32_t b, int16_t tolerance, bool& bulgeOut, bool simple) {
    bulgeOut = false;
    const RingVec A = pointOf(r, a), B = pointOf(r, b);
    const int64_t limit = int64_t{tolerance} * tolerance;
    const int32_t span = ringSpan(r, a, b);
    int64_t largest = 0, firstLargest = 0, lastLargest = 0, positive = 0, negative = 0;
    int32_t changes = 0;
    bool positiveSide = true;
    int32_t j = ringNext(r, a);
    for (int32_t k = 1; j != b && k < span && k <= r.count; ++k) {
        const int32_t s = signedSegmentDistance(A, B, pointOf(r, j));
        const int64_t m = s < 0 ? -int64_t{s} : s;
        // Leaves at the first point outside the tolerance; bulgeOut is then still false.
        if (m > limit) return sat16(int32_t{tolerance} + 1);
        largest = std::max(largest, m);
        if (!simple) {
            if (s > 0) {
                positive += m;
                if (!positiveSide) ++changes, positiveSide = true;
            } else if (s < 0) {
                negative += m;
                if (positiveSide) ++changes, positiveSide = false;
            }
            if (k <= 9) firstLargest = std::max(firstLargest, m);
            if (k > span - 10) lastLargest = std::max(lastLargest, m);
        }
        const int32_t n = ringNext(r, j);
        if (n == j) break;
        j = n;
    }
    if (!simple) {
        // A bulge is a run that leans to one side: few changes of side, one side outweighing the
        // other more than four times, and the largest squared distance more than twice that of the
        // nine points next to each end. The walk starts on the positive side, so a run wholly on
        // the negative side counts one change.
        const int64_t difference = positive > negative ? positive - negative : negative - positive;
        const bool oneSided = positive > 4 * negative || negative > 4 * positive;
        bulgeOut = changes <= span / 8 && difference < int64_t{span} * largest / 2 && oneSided &&
                   std::max(firstLargest, lastLargest) < largest / 2;
    }
    return intSqrt(static_cast<int32_t>(std::min<int64_t>(largest, INT32_MAX)));
}
