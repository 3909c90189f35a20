/*
 * Builds a character's hint set from its outline. The segments of an outline copy are sorted by
 * direction into the eight lists of a CharVect. Stem hints come from pairing opposite axis
 * directions, diagonal hints from pairing opposite slanted ones, and serif hints from the stems
 * already found. The steps share the hint set and depend on their order: the serif step rewrites
 * stem records, which the filter then deletes. Ghost hints at the alignment zones are added after
 * the filter, and conflicts between stems are marked last.
 */
#include "hinting/model/autohint.h"

#include <algorithm>
#include <cmath>

#include "fontmodel/characters/character.h"
#include "fontmodel/model/tagged.h"
#include "fontmodel/model/tags.h"
#include "geometry/editing/editinghooks.h"
#include "geometry/editing/nodeedit.h"
#include "geometry/math/bezier.h"
#include "geometry/math/planegeometry.h"
#include "geometry/math/transform.h"
#include "geometry/paths/pathbase.h"
#include "hinting/model/clusters.h"
#include "hinting/model/hintset.h"
#include "hinting/model/zones.h"
#include "runtime/containers/array.h"
#include "runtime/core/log.h"

namespace {

// Classes 0 to 3 run along an axis (up, down, left, right). Classes 4 to 7 are slanted (up-right,
// down-right, down-left, up-left). The opposite pairs are therefore 0/1, 2/3, 4/6 and 5/7, and the
// stem and diagonal searches rely on this numbering.
constexpr int32_t kDirectionClasses = 8;
constexpr Fixed kStraightTolerance = fixedFromRaw(983);  // of the chord

// The product is formed in 64 bits because a raw em times the percentage can exceed 32. With an em
// of 1000 units, 1 percent gives 10 and 33 percent gives 330.
Fixed percentOfEm(Fixed em, int32_t percent) { return fixedFromRaw(static_cast<int32_t>(int64_t{fixedRaw(em)} * percent / 100)); }

// Widened before subtracting, so coordinates at opposite ends of the range cannot overflow.
// limitedDiff clamps the same difference for functions that take a Fixed.
int64_t wideDiff(Fixed a, Fixed b) { return int64_t{fixedRaw(a)} - fixedRaw(b); }
Fixed limitedDiff(Fixed a, Fixed b) { return fixedFromRaw(saturate32(wideDiff(a, b))); }

bool collinear(const FixedPoint& a, const FixedPoint& b, const FixedPoint& c) {
    return isNearlyCollinear(a.x, a.y, b.x, b.y, c.x, c.y);
}

Fixed segmentLength(const HintSegment& s) {
    return fixedHypot(limitedDiff(s.x2, s.x1), limitedDiff(s.y2, s.y1));
}

void appendSegment(ObjRef list, const HintSegment& s) { appendArrayElement(list, &s); }

// Folds a straight slanted segment into a segment of the list that continues it, else appends it.
void mergeDiagonalSegment(ObjRef list, int32_t directionClass, const HintSegment& s) {
    // Classes 4 and 5 have dx >= 0, so their segments start at the smaller x; 6 and 7 run the
    // other way. Every segment in one list shares its direction, which is why x alone decides
    // which start comes first and which end comes last.
    const bool rightward = directionClass == 4 || directionClass == 5;
    const int32_t n = arrayCount(list);
    HintSegment e;
    for (int32_t i = 0; i < n; ++i) {
        getVector(list, i, e);
        FixedPoint sFirst{s.x1, s.y1}, eFirst{e.x1, e.y1}, sSecond{s.x2, s.y2}, eSecond{e.x2, e.y2};
        const bool sStarts = rightward ? sFirst.x < eFirst.x : sFirst.x > eFirst.x;
        const FixedPoint start = sStarts ? sFirst : eFirst;
        const FixedPoint startOther = sStarts ? eFirst : sFirst;
        const bool sEnds = rightward ? sSecond.x > eSecond.x : sSecond.x < eSecond.x;
        const FixedPoint end = sEnds ? sSecond : eSecond;
        const FixedPoint endOther = sEnds ? eSecond : sSecond;
        // The joined line runs from the outermost start to the outermost end. Both inner points
        // must lie on it, or the two segments are merely parallel or bent.
        if (!collinear(start, end, startOther) || !collinear(start, end, endOther)) continue;
        const int64_t span = fixedRaw(fixedHypot(limitedDiff(end.x, start.x), limitedDiff(end.y, start.y)));
        // Limits the gap that may be bridged. Two pieces of length 100 with a gap of 150 span 350,
        // within 2 * 200, and merge; with a gap of 250 they span 450 and stay apart.
        if (span > 2 * (int64_t{fixedRaw(segmentLength(s))} + fixedRaw(segmentLength(e)))) continue;
        // The merged line takes over the slot of the first match and the search ends, so it is not
        // compared with the entries after it.
        setVector(list, i, HintSegment{start.x, start.y, end.x, end.y});
        return;
    }
    appendSegment(list, s);
}

// Passed through forEachSegment's data pointer to collectSegment. The CharVect is only borrowed
// here; newCharVectFromCharacter owns it during the walk.
struct VectWalk {
    ObjRef charVect;
    Fixed minimumLength;  // em / 100 of the character's font
};

// A tangent is kept only along an axis, moved through its node.
void keepTangent(VectWalk& walk, const PointRecord& in, const PointRecord& on, const PointRecord& out) {
    HintSegment t{in.x, in.y, out.x, out.y};
    const int32_t c = segmentDirectionClass(t, kAutoHintAngleTolerance, walk.minimumLength);
    // The handles of a near-vertical tangent may differ slightly in x. Giving both ends the node's
    // x puts the hint edge on the outline itself, while the y extent still comes from the handles.
    // Horizontal tangents get the same treatment in y.
    if (c == 0 || c == 1) t.x1 = t.x2 = on.x;
    else if (c == 2 || c == 3) t.y1 = t.y2 = on.y;
    else return;
    appendSegment(send(sel::CharVect::GetVectorList, walk.charVect, c), t);
}

// Sorts one outline segment into the lists. A nearly straight one is recorded from node to node; a
// curved one contributes the tangents at its nodes instead.
bool collectSegment(SegmentVisit* visit, void* data) {
    SegmentVisit& v = *visit;
    VectWalk& walk = *static_cast<VectWalk*>(data);
    // A negative next index means that no segment leaves this node, so v.next must not be read.
    if (v.nextIndex < 0) return false;
    const PointRecord& in1 = v.current[0];
    const PointRecord& on1 = v.current[1];
    const PointRecord& out1 = v.current[2];
    const PointRecord& in2 = v.next[0];
    const PointRecord& on2 = v.next[1];
    const PointRecord& out2 = v.next[2];
    CubicSegment cubic{{{on1.x, on1.y}, {out1.x, out1.y}, {in2.x, in2.y}, {on2.x, on2.y}}};
    if (isCurveNearlyStraight(cubic, kStraightTolerance)) {
        const HintSegment s{on1.x, on1.y, on2.x, on2.y};
        const int32_t c = segmentDirectionClass(s, kAutoHintAngleTolerance, walk.minimumLength);
        if (c == kNoDirection) return false;
        ObjRef list = send(sel::CharVect::GetVectorList, walk.charVect, c);
        // Axis-parallel segments stay separate entries, as the stem search compares their
        // individual extents. Only slanted ones are joined with pieces that continue them.
        if (c < 4) appendSegment(list, s);
        else mergeDiagonalSegment(list, c, s);
        return false;
    }
    // When the handles and the start node are in line, only the start node's tangent is taken
    // here; the end node gets its turn when the segment leaving it is visited. At a corner both
    // ends are recorded at once.
    if (isNearlyCollinear(in1.x, in1.y, out1.x, out1.y, on1.x, on1.y)) {
        keepTangent(walk, in1, on1, out1);
        return false;
    }
    keepTangent(walk, in1, on1, out1);
    keepTangent(walk, in2, on2, out2);
    return false;
}

// Creates a direction's list on first request and stores it in the CharVect, which keeps it;
// callers here use the result without releasing it. An out-of-range class yields kNullObject.
ObjRef charVectGetList(SelectorValue, ObjRef self, int32_t directionClass) {
    if (directionClass < 0 || directionClass >= kDirectionClasses) return kNullObject;
    if (directionClass >= arrayCount(self)) ensureArrayIndex(self, directionClass);
    ObjRef list = kNullObject;
    getObjectRef(self, directionClass, &list);
    if (list != kNullObject) return list;
    NewObject fresh(newObject(cls::HintVect, 0));
    putObjectRef(self, directionClass, fresh.get());
    return fresh.take();
}

ObjRef charVectNew(SelectorValue, ClassId, ObjRef character) { return newCharVectFromCharacter(character); }

ObjRef charHintNew(SelectorValue, ClassId, ObjRef character, int32_t settings) {
    return newHintSetForCharacter(character, settings);
}

Fixed minOf(Fixed a, Fixed b) { return std::min(a, b); }
Fixed maxOf(Fixed a, Fixed b) { return std::max(a, b); }

// Empties a list and gives it room for n records.
void resetList(ObjRef list, int32_t room) {
    // The count drops to zero before the storage changes, so no old records need to survive.
    // Storage that is already large enough is kept.
    setArrayCount(list, 0);
    if (arrayCapacity(list) < room) setArrayStorage(list, room);
}

void deleteRecord(ObjRef list, int32_t index) { send(sel::Array::RemoveElements, list, index, 1); }

void capList(ObjRef list, int32_t cap) {
    // Cuts from the end, so the records that addHintOrdered placed first survive. The null test is
    // needed because hintList may return no list when asked not to create one.
    if (list != kNullObject && arrayCount(list) > cap) setArrayCount(list, cap);
}

}  // namespace

// Sorts a vector by its angle. The bounds are inclusive, so an angle exactly at the tolerance
// still counts as axis-parallel.
int32_t segmentDirectionClass(const HintSegment& s, Fixed tolerance, Fixed minimumLength) {
    const int64_t dx = wideDiff(s.x2, s.x1);
    const int64_t dy = wideDiff(s.y2, s.y1);
    // Length is measured as |dx| + |dy|, which avoids a root and is never less than the true
    // length. With a minimum of 10, the vector (6, 5) sums to 11 and passes although it is only
    // about 7.8 long.
    if (std::llabs(dx) + std::llabs(dy) < fixedRaw(minimumLength)) return kNoDirection;
    const Fixed a = angleOfVector(fixedFromRaw(saturate32(dx)), fixedFromRaw(saturate32(dy)));
    const Fixed t = tolerance;
    const Fixed half = 180 * kFixedOne, quarter = 90 * kFixedOne;
    if (-t <= a && a <= t) return 3;
    // Leftward vectors lie on both sides of the jump between 180 and -180 degrees, hence the two
    // separate tests.
    if (a >= half - t || a <= t - half) return 2;
    if (quarter - t <= a && a <= quarter + t) return 0;
    if (-quarter - t <= a && a <= t - quarter) return 1;
    if (dx >= 0) return dy >= 0 ? 4 : 5;
    return dy < 0 ? 6 : 7;
}

ObjRef newCharVectFromCharacter(ObjRef character) {
    ObjRef font = characterFont(character);
    NewObject vect(newObject(cls::CharVect, 0));
    // All eight lists exist from the start, so a character without an outline still gives the
    // searches empty lists to read.
    for (int32_t c = 0; c < kDirectionClasses; ++c) resetList(send(sel::CharVect::GetVectorList, vect.get(), c), 100);
    ObjRef outline = characterOutline(character);
    if (outline == kNullObject) return vect.take();
    // Extreme points are inserted into the copy, so the character's own outline keeps its nodes.
    // The copy is released on return, which is fine because the lists hold coordinates and not
    // references to nodes.
    Retained copy(send(sel::Object::Copy, outline));
    if (!copy) return vect.take();
    insertExtremePointsForVect(copy.get(), true);
    VectWalk walk{vect.get(), percentOfEm(fontEm(font), 1)};
    forEachSegment(copy.get(), &collectSegment, &walk);
    return vect.take();
}

// Kind 0 pairs upward with downward segments into x hints; kind 1 pairs leftward with rightward
// ones into y hints. The hint set must already carry its settings: without bit 0 the list is
// simply emptied.
void findStemHints(ObjRef character, ObjRef charVect, int32_t kind, ObjRef hintSet) {
    if (kind != 0 && kind != 1) {
        LOG_TRACE(hinting, "FindStemHints: bad hint type");
        return;
    }
    ObjRef list = hintList(hintSet, kind);
    const int32_t settings = hintSettingsOf(hintSet);
    if (!(settings & 0x1)) {
        setArrayCount(list, 0);
        return;
    }
    FixedRect bounds{};
    characterBounds(character, &bounds);
    const bool x = kind == 0;
    ObjRef a = send(sel::CharVect::GetVectorList, charVect, x ? 0 : 2);
    ObjRef b = send(sel::CharVect::GetVectorList, charVect, x ? 1 : 3);
    const Fixed reference = x ? xEdgeReference(bounds, settings) : yEdgeReference(bounds, settings);
    const bool farFirst = x ? xEdgeFarFirst(settings) : yEdgeFarFirst(settings);
    const Fixed em = fontEm(characterFont(character));
    const int64_t minW = fixedRaw(percentOfEm(em, 1)), maxW = fixedRaw(percentOfEm(em, 50));
    resetList(list, 16);
    const int32_t na = arrayCount(a), nb = arrayCount(b);
    HintSegment sa, sb;
    for (int32_t i = 0; i < na && arrayCount(list) < 16; ++i) {
        getVector(a, i, sa);
        for (int32_t j = 0; j < nb && arrayCount(list) < 16; ++j) {
            getVector(b, j, sb);
            Fixed e1, e2;
            bool overlap;
            if (x) {
                // An upward segment starts at its bottom and a downward one ends there, so both
                // edges are read at the same end of the stem. For y hints, both are read at the
                // right end.
                e1 = sa.x1;
                e2 = sb.x2;
                // Extents are compared in rounded units with strict inequalities, so segments that
                // only touch end to end do not form a stem.
                overlap = fixedRoundWhole(sa.y2) > fixedRoundWhole(sb.y2) && fixedRoundWhole(sa.y1) < fixedRoundWhole(sb.y1);
            } else {
                e1 = sa.y1;
                e2 = sb.y2;
                overlap = fixedRoundWhole(sa.x2) < fixedRoundWhole(sb.x2) && fixedRoundWhole(sa.x1) > fixedRoundWhole(sb.x1);
            }
            // The sign matters. An upward edge at x = 100 and a downward one at 180 give a stem of
            // 80, while a downward edge at 180 and an upward one at 400 give -220 and are rejected
            // as the gap between stems. The test must come before the edges are ordered by
            // reference, after which the sign no longer says this.
            const int64_t width = wideDiff(e2, e1);
            if (!overlap || width < minW || width > maxW) continue;
            orderEdgesByReference(&e1, &e2, reference, farFirst);
            HintRecord r;
            r.flags = x ? kHintEdgesX : kHintEdgesY;
            r.e[0] = e1;
            r.e[1] = e2;
            addHintOrdered(list, character, settings, r);
        }
    }
    // Gives back the unused part of the room for 16 records.
    setArrayStorage(list, arrayCount(list));
}

// Kind 2 is built from the x stems and kind 3 from the y stems, so findStemHints must have run for
// kind - 2. Each hint joins a narrow stem with a wide one centred on it.
void findSerifHints(ObjRef character, int32_t kind, ObjRef hintSet) {
    ObjRef list = hintList(hintSet, kind);
    const int32_t settings = hintSettingsOf(hintSet);
    if (!(settings & 0x2)) {
        setArrayCount(list, 0);
        return;
    }
    ObjRef stems = hintList(hintSet, kind - 2);
    const Fixed em = fontEm(characterFont(character));
    const int64_t minW = fixedRaw(percentOfEm(em, 1)), maxW = fixedRaw(percentOfEm(em, 33));
    const uint16_t flags = kind == 2 ? kHintEdgesX : kHintEdgesY;
    resetList(list, 8);
    const int32_t n = arrayCount(stems);
    HintRecord si, sj;
    for (int32_t i = 0; i < n; ++i) {
        getHint(stems, i, si);
        const int64_t wi = fixedRaw(saturatedDistance(si.e[1], si.e[0]));
        if (wi < minW || wi > maxW) continue;
        for (int32_t j = 0; j < n; ++j) {
            getHint(stems, j, sj);
            const int64_t wj = fixedRaw(saturatedDistance(sj.e[1], sj.e[0]));
            if (wj <= wi) continue;
            // The wide stem must be at least twice as wide as the narrow one: 80 goes with 160 or
            // more.
            if (wi * 100 > wj * 50) continue;
            int64_t tol = wj * 2 / 100;
            if (tol <= 0x4000) tol = 0x4000;
            const Fixed nMin = minOf(si.e[0], si.e[1]), nMax = maxOf(si.e[0], si.e[1]);
            const Fixed wMin = minOf(sj.e[0], sj.e[1]), wMax = maxOf(sj.e[0], sj.e[1]);
            // This equals twice the distance between the two centres when the stems overlap. A
            // narrow stem 140..220 in a wide one 60..300 gives 160 against 160, so 0. With 60..310
            // it is 160 against 170, and 10 exceeds the tolerance of 2 percent of 250, which is 5.
            const int64_t off = std::llabs(std::llabs(wideDiff(nMax, wMin)) - std::llabs(wideDiff(wMax, nMin)));
            if (off > tol) continue;
            HintRecord serif;
            serif.flags = flags;
            serif.e[0] = nMin;
            serif.e[1] = nMax;
            serif.e[2] = wMin;
            serif.e[3] = wMax;
            addHintOrdered(list, character, settings, serif);
            // Zero width keeps this stem from being paired again and makes filterAutomaticHints
            // delete it, so the serif hint takes its place. The narrow stem stays in the list as a
            // stem of its own.
            sj.e[1] = sj.e[0];  // the wide stem is spent
            setHint(stems, j, sj);
        }
    }
}

// Pairs slanted lines that run in opposite directions, are parallel within one degree, overlap
// lengthwise and lie 1 to 20 percent of the em apart.
void findDiagonalHints(ObjRef character, ObjRef charVect, ObjRef hintSet) {
    ObjRef list = hintList(hintSet, 4);
    const int32_t settings = hintSettingsOf(hintSet);
    if (!(settings & 0x4)) {
        setArrayCount(list, 0);
        return;
    }
    resetList(list, 10);
    FixedRect bounds{};
    characterBounds(character, &bounds);
    // The sum is taken in 64 bits, since two large coordinates of the same sign could overflow
    // before the halving.
    const Fixed cx = fixedFromRaw(static_cast<int32_t>((int64_t{fixedRaw(bounds.xmin)} + fixedRaw(bounds.xmax)) / 2));
    const Fixed cy = fixedFromRaw(static_cast<int32_t>((int64_t{fixedRaw(bounds.ymin)} + fixedRaw(bounds.ymax)) / 2));
    const Fixed em = fontEm(characterFont(character));
    const Fixed minW = percentOfEm(em, 1), maxW = percentOfEm(em, 20);
    const int32_t passes[2][2] = {{4, 6}, {5, 7}};
    for (const auto& pass : passes) {
        ObjRef la = send(sel::CharVect::GetVectorList, charVect, pass[0]);
        ObjRef lb = send(sel::CharVect::GetVectorList, charVect, pass[1]);
        HintSegment a, b;
        for (int32_t i = 0; i < arrayCount(la) && arrayCount(list) < 10; ++i) {
            getVector(la, i, a);
            const Fixed angleA = angleOfVector(limitedDiff(a.x2, a.x1), limitedDiff(a.y2, a.y1));
            const Fixed dA = distanceToLine(a.x1, a.y1, a.x2, a.y2, cx, cy, nullptr);
            TransformRecord rotate, move, turn;
            makeTranslateMatrix(move, -a.x1, -a.y1);
            makeVectorRotateMatrix(rotate, 0, 0, limitedDiff(a.x2, a.x1), limitedDiff(a.y2, a.y1));
            turn = rotate;
            concatMatrix(move, turn);  // moved to the origin, then turned
            for (int32_t j = 0; j < arrayCount(lb) && arrayCount(list) < 10; ++j) {
                getVector(lb, j, b);
                // b is measured from its end to its start, because it runs against a; parallel
                // lines then give equal angles instead of ones 180 degrees apart.
                const Fixed angleB = angleOfVector(limitedDiff(b.x1, b.x2), limitedDiff(b.y1, b.y2));
                if (std::llabs(wideDiff(angleA, angleB)) > fixedRaw(kFixedOne)) continue;
                FixedPoint p[4] = {{a.x1, a.y1}, {a.x2, a.y2}, {b.x1, b.y1}, {b.x2, b.y2}};
                transformPoints(turn, p);
                // After the turn, a lies along the y axis, and b must be on the right-hand side of
                // a's direction whichever way a points. This is the slanted counterpart of the
                // sign test on stem widths, and it rejects the space between two strokes.
                if (p[0].y < p[1].y && p[2].x < p[0].x) continue;
                if (p[0].y > p[1].y && p[2].x > p[0].x) continue;
                // b's ends are passed in reverse, so that both ranges run the same way along a.
                if (!rangesOverlap(p[0].y, p[1].y, p[3].y, p[2].y)) continue;
                const Fixed width = distanceToLine(a.x1, a.y1, a.x2, a.y2, b.x1, b.y1, nullptr);
                if (width < minW || width > maxW) continue;
                const Fixed dB = distanceToLine(b.x1, b.y1, b.x2, b.y2, cx, cy, nullptr);
                // The line with the greater distance from the centre of the bounds goes first, and
                // b wins a tie. Each line keeps its own direction, so the two halves of the record
                // run opposite ways.
                const HintSegment& first = dB >= dA ? b : a;
                const HintSegment& second = dB >= dA ? a : b;
                HintRecord r;
                r.flags = 0;
                r.e[0] = first.x1;
                r.e[1] = first.y1;
                r.e[2] = first.x2;
                r.e[3] = first.y2;
                r.e[4] = second.x1;
                r.e[5] = second.y1;
                r.e[6] = second.x2;
                r.e[7] = second.y2;
                addHintOrdered(list, character, settings, r);
            }
        }
    }
}

// Must run after findSerifHints. Stems up to half an em are collected so that they can serve as
// wide serif parts; those still wider than 33 percent are dropped here, together with the
// zero-width ones already spent.
void filterAutomaticHints(ObjRef character, ObjRef hintSet) {
    const Fixed em = fontEm(characterFont(character));
    const int64_t minW = fixedRaw(percentOfEm(em, 1)), maxW = fixedRaw(percentOfEm(em, 33));
    const Fixed near = fromUserUnits(2 * kFixedOne);
    for (int32_t kind = 0; kind < 2; ++kind) {
        ObjRef list = hintList(hintSet, kind, false);
        if (list == kNullObject) continue;
        HintRecord r;
        // Runs backwards so that a deletion moves only records already visited.
        for (int32_t i = arrayCount(list) - 1; i >= 0; --i) {
            getHint(list, i, r);
            const int64_t w = fixedRaw(saturatedDistance(r.e[1], r.e[0]));
            if (w < minW || w > maxW) deleteRecord(list, i);
        }
        for (int32_t j = arrayCount(list) - 1; j >= 0; --j) {
            HintRecord sj, sk;
            getHint(list, j, sj);
            const Fixed minJ = minOf(sj.e[0], sj.e[1]), maxJ = maxOf(sj.e[0], sj.e[1]);
            bool lower = false, upper = false;
            for (int32_t k = 0; k < arrayCount(list); ++k) {
                if (k == j) continue;
                getHint(list, k, sk);
                const Fixed minK = minOf(sk.e[0], sk.e[1]), maxK = maxOf(sk.e[0], sk.e[1]);
                // A stem goes when others share both its edges within 2 units but reach less far:
                // 0..300 is dropped beside 0..60 and 240..300. A single stem can meet both
                // conditions, as 1..299 does for 0..300.
                if (saturatedDistance(minJ, minK) < near && maxK < maxJ) lower = true;
                if (saturatedDistance(maxJ, maxK) < near && minK > minJ) upper = true;
            }
            if (lower && upper) deleteRecord(list, j);
        }
    }
    // The caps come last, so that records about to be deleted do not use up places.
    capList(hintList(hintSet, 0, false), 8);
    capList(hintList(hintSet, 1, false), 8);
    capList(hintList(hintSet, 2, false), 4);
    capList(hintList(hintSet, 3, false), 4);
    capList(hintList(hintSet, 4, false), 6);
}

ObjRef newHintSetForCharacter(ObjRef character, int32_t settings) {
    NewObject set(newObject(cls::CharHint, 0));
    send(sel::CharHint::SetOrigin, set.get(), kOriginAutomatic);
    // The settings must be stored before the finders run, as they read them back from the set.
    send(sel::CharHint::SetSettings, set.get(), settings);
    ObjRef outline = characterOutline(character);
    // An empty character still gets a valid set, with its origin and settings but no hints. The
    // caller owns the result.
    if (outline == kNullObject || nodeCount(outline) == 0) return set.take();
    {
        Retained vect(newCharVectFromCharacter(character));
        findStemHints(character, vect.get(), 0, set.get());
        findStemHints(character, vect.get(), 1, set.get());
        findSerifHints(character, 2, set.get());
        findSerifHints(character, 3, set.get());
        findDiagonalHints(character, vect.get(), set.get());
        filterAutomaticHints(character, set.get());
    }
    ObjRef font = characterFont(character);
    if (settings & 0x1) {
        FixedRect bounds{};
        characterBounds(character, &bounds);
        // A fiftieth of the em is the height of a ghost hint, 20 units for an em of 1000.
        const Fixed g = fontEm(font) / 50;
        ObjRef stems = hintList(set.get(), 1);
        ObjRef zones = font == kNullObject ? kNullObject : tagObject(font, tag::BlueZones);
        if (zones != kNullObject && isKindOf(zones, cls::BlueZone)) {
            const Fixed near = fromUserUnits(2 * kFixedOne);
            // Tells whether no stem has its outer edge within 2 units of the character's top or
            // bottom; a stem already there makes a ghost hint needless.
            auto clear = [&](bool top) {
                HintRecord r;
                for (int32_t i = 0; i < arrayCount(stems); ++i) {
                    getHint(stems, i, r);
                    const Fixed edge = top ? maxOf(r.e[0], r.e[1]) : minOf(r.e[0], r.e[1]);
                    if (saturatedDistance(edge, top ? bounds.ymax : bounds.ymin) < near) return false;
                }
                return true;
            };
            // Both answers are needed before anything is added. In a character 20 units high with
            // an em of 1000, the bottom ghost hint would itself reach the top and suppress the
            // other one.
            const bool addBottom = zoneContains(zones, bounds.ymin) && clear(false);
            const bool addTop = zoneContains(zones, bounds.ymax) && clear(true);
            if (addBottom) {
                HintRecord r;
                r.flags = kGhostHintFlags;
                r.e[0] = bounds.ymin;
                r.e[1] = fixedFromRaw(saturate32(int64_t{fixedRaw(bounds.ymin)} + fixedRaw(g)));
                addHintOrdered(stems, character, settings, r);
            }
            if (addTop) {
                HintRecord r;
                r.flags = kGhostHintFlags;
                r.e[0] = bounds.ymax;
                // The first edge sits on the extreme and the second lies inward: above it for the
                // bottom hint, below it here.
                r.e[1] = fixedFromRaw(saturate32(int64_t{fixedRaw(bounds.ymax)} - fixedRaw(g)));
                addHintOrdered(stems, character, settings, r);
            }
        }
    }
    // Conflicts depend on the whole list, so they are worked out only once the ghost hints are in.
    // Old marks are cleared first.
    for (int32_t kind = 0; kind < 2; ++kind) {
        ObjRef list = hintList(set.get(), kind, false);
        if (list == kNullObject) continue;
        clearHintConflicts(list);
        markHintConflicts(list);
    }
    return set.take();
}

// A CharVect is an array whose elements are the direction lists, so the object-array routines
// serve for copying and freeing it.
void registerClass_CharVect(ClassBuilder& b) {
    b.method(sel::CharVect::GetVectorList, &charVectGetList)
        .method(sel::CharVect::NewFromCharacter, &charVectNew)
        .method(sel::Object::Copy, &oidArrayCopy)
        .method(sel::Object::Free, &oidArrayFree);
}

// Automatic hinting is the class side of CharHint.
void registerCharHintFinding(ClassBuilder& b) { b.method(sel::CharHint::NewForCharacter, &charHintNew); }
