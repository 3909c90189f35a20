#include "outlineops/engine/winding.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <numeric>

#include "geometry/math/curvehelpers.h"
#include "geometry/math/intersect.h"

namespace {

int16_t saturate16(int64_t v) { return static_cast<int16_t>(std::clamp<int64_t>(v, INT16_MIN, INT16_MAX)); }

int32_t crossSign(int64_t dx1, int64_t dy1, int64_t dx2, int64_t dy2) {
    const __int128 v = static_cast<__int128>(dx2) * dy1 - static_cast<__int128>(dx1) * dy2;
    return v > 0 ? 1 : (v < 0 ? -1 : 0);
}

// The least and the greatest of four coordinates, as pairs (std::min of a list walks it).
Fixed least4(Fixed a, Fixed b, Fixed c, Fixed d) { return std::min(std::min(a, b), std::min(c, d)); }
Fixed most4(Fixed a, Fixed b, Fixed c, Fixed d) { return std::max(std::max(a, b), std::max(c, d)); }

// Sorts keys that hold a value in their high 32 bits over their index in the list in the low 32
// (so that no two are equal) into the order std::sort gives them: by the values, level ones in the
// order of their indices. A long list goes through three stable passes of a radix sort on the
// values (11, 11 and 10 bits; a pass is left out where every key has the same digit), a short one
// through std::sort. spare is room for the passes.
void sortIndexedKeys(std::vector<uint64_t>& keys, std::vector<uint64_t>& spare) {
    constexpr size_t kRadixFrom = 512;
    const size_t n = keys.size();
    if (n < kRadixFrom || n > UINT32_MAX) {
        std::sort(keys.begin(), keys.end());
        return;
    }
    constexpr int kDigitBits = 11;
    constexpr uint64_t kDigitMask = (uint64_t{1} << kDigitBits) - 1;
    uint32_t counts[3][kDigitMask + 1] = {};
    for (const uint64_t k : keys) {
        ++counts[0][(k >> 32) & kDigitMask];
        ++counts[1][(k >> (32 + kDigitBits)) & kDigitMask];
        ++counts[2][k >> (32 + 2 * kDigitBits)];
    }
    spare.resize(n);
    for (int pass = 0; pass < 3; ++pass) {
        const int shift = 32 + kDigitBits * pass;
        uint32_t* at = counts[pass];
        if (at[(keys[0] >> shift) & kDigitMask] == n) continue;
        uint32_t sum = 0;
        for (uint64_t d = 0; d <= kDigitMask; ++d) {
            const uint32_t count = at[d];
            at[d] = sum;
            sum += count;
        }
        for (const uint64_t k : keys) spare[at[(k >> shift) & kDigitMask]++] = k;
        keys.swap(spare);
    }
}

// crossingCount's count of a segment whose height spans y, whose control points run one way in y
// and whose box lies left of the point: it counts such a segment by its ends.
int32_t endsCrossing(const CubicSegment& c, Fixed y) {
    const FixedPoint* p = c.pts;
    if (p[0].y < p[3].y) return (y < p[3].y) + (p[0].y < y);
    if (p[3].y < p[0].y) return -((y < p[0].y) + (p[3].y < y));
    return 0;
}

}  // namespace

int16_t contourWinding(const PathSetContour* c, Fixed x, Fixed y) {
    if (c == nullptr || x < c->xMin || x > c->xMax || y < c->yMin || y > c->yMax) return 0;
    int32_t left = 0, right = 0;
    const PathSetSegment* prev = firstSegment(c);
    for (const PathSetSegment* s = nextSegment(prev); s; prev = s, s = nextSegment(s)) {
        CubicSegment cubic = recordCubic(prev, s);
        normalizeLineSegment(cubic);
        crossingCount(cubic, x, y, left, right, 0);
    }
    return saturate16(left / 2);
}

int16_t pathSetWinding(const PathSet* set, Fixed x, Fixed y) {
    int64_t sum = 0;
    for (const PathSetContour* c = firstContour(set); c; c = nextContour(c)) sum += contourWinding(c, x, y);
    return saturate16(sum);
}

bool contourThinnerThan(const PathSetContour* c, Fixed distance) {
    if (c == nullptr || c->pointCount <= 1) return true;
    const int64_t d = distance < 0 ? -int64_t{fixedRaw(distance)} : fixedRaw(distance);
    const PathSetSegment* prev = firstSegment(c);
    for (const PathSetSegment* s = nextSegment(prev); s; prev = s, s = nextSegment(s)) {
        CubicSegment cubic = recordCubic(prev, s);
        bool far = false;
        for (int i = 1; i < 4; ++i)
            far = far || std::llabs(int64_t{fixedRaw(cubic.pts[i].x)} - fixedRaw(cubic.pts[0].x)) >= d ||
                  std::llabs(int64_t{fixedRaw(cubic.pts[i].y)} - fixedRaw(cubic.pts[0].y)) >= d;
        if (!far) continue;
        const Fixed dist = fixedFromRaw(static_cast<int32_t>(std::min<int64_t>(d, INT32_MAX)));
        for (Fixed t : {fixedFromRaw(21845), fixedFromRaw(43690)}) {  // a third and two thirds
            FixedPoint l, r;
            if (!sideProbePoints(cubic, l, r, t, dist)) break;
            const bool li = contourWinding(c, l.x, l.y) != 0, ri = contourWinding(c, r.x, r.y) != 0;
            if (li != ri) return false;
        }
    }
    return true;
}

namespace {

// The corner test with the measures taken through the source: length(i) of segment i (0 the
// incoming, 1 the outgoing, 2 the probe) and pointFromEnd(i, reversed, d), the point of the
// segment (run the other way when reversed) about d from its end.
template <typename Length, typename PointFromEnd>
bool entersCorner(const CubicSegment& a1, const CubicSegment& a2, const CubicSegment& b, Length&& length,
                  PointFromEnd&& pointFromEnd) {
    const FixedPoint p = a1.pts[3];
    const Fixed shortest = std::min({length(0), length(1), length(2)});
    const Fixed d = std::max<Fixed>(4 * pathEngineTolerance, shortest / 5);
    const FixedPoint pA1 = pointFromEnd(0, false, d);
    const FixedPoint pA2 = pointFromEnd(1, true, d);
    FixedPoint pB;
    if (b.pts[3].x == p.x && b.pts[3].y == p.y) pB = pointFromEnd(2, false, d);
    else if (b.pts[0].x == p.x && b.pts[0].y == p.y) pB = pointFromEnd(2, true, d);
    else return false;
    const int64_t inX = int64_t{fixedRaw(p.x)} - fixedRaw(pA1.x), inY = int64_t{fixedRaw(p.y)} - fixedRaw(pA1.y);
    const int64_t outX = int64_t{fixedRaw(pA2.x)} - fixedRaw(p.x), outY = int64_t{fixedRaw(pA2.y)} - fixedRaw(p.y);
    const int64_t bX = int64_t{fixedRaw(pB.x)} - fixedRaw(p.x), bY = int64_t{fixedRaw(pB.y)} - fixedRaw(p.y);
    const bool convex = crossSign(inX, inY, outX, outY) == 1;
    const int32_t s1 = segmentsEqual(b, a1) ? 0 : crossSign(inX, inY, bX, bY);
    const int32_t s2 = segmentsEqual(b, a2) ? 0 : crossSign(outX, outY, bX, bY);
    return convex ? (s1 == 1 && s2 == 1) : (s1 == 1 || s2 == 1);
}

}  // namespace

bool segmentEntersCorner(const CubicSegment& a1, const CubicSegment& a2, const CubicSegment& b) {
    const CubicSegment* segments[3] = {&a1, &a2, &b};
    return entersCorner(
        a1, a2, b, [&](int i) { return approxCubicLength(*segments[i]); },
        [&](int i, bool reversed, Fixed d) {
            return pointAtDistanceFromEnd(reversed ? reversedCubic(*segments[i]) : *segments[i], d);
        });
}

CornerPair::CornerPair(const CubicSegment& a1, const CubicSegment& a2, const CubicSegment& b1, const CubicSegment& b2)
    : segments_{a1, a2, b1, b2}, lengths_{} {}

Fixed CornerPair::length(int i) {
    if (!measured_[i]) {
        lengths_[i] = approxCubicLength(segments_[i]);
        measured_[i] = true;
    }
    return lengths_[i];
}

FixedPoint CornerPair::pointFromEnd(int i, bool reversed, Fixed distance) {
    for (int k = 0; k < foundCount_; ++k) {
        const Found& f = found_[k];
        if (f.segment == i && f.reversed == reversed && f.distance == distance) return f.point;
    }
    const FixedPoint point = pointAtDistanceFromEnd(reversed ? reversedCubic(segments_[i]) : segments_[i], distance);
    if (foundCount_ < 12) found_[foundCount_++] = {i, reversed, distance, point};
    return point;
}

bool CornerPair::enters(int incoming, int outgoing, int probe) {
    const int which[3] = {incoming, outgoing, probe};
    return entersCorner(
        segments_[incoming], segments_[outgoing], segments_[probe], [&](int i) { return length(which[i]); },
        [&](int i, bool reversed, Fixed d) { return pointFromEnd(which[i], reversed, d); });
}

namespace {

// Adds a segment's crossings to its contour's count at the point stamped stamp, the count
// started afresh at the contour's first segment there; true for that first one.
bool tallyCrossings(std::vector<int32_t>& left, std::vector<size_t>& seenAt, size_t contour, size_t stamp, int32_t crossings) {
    const bool first = seenAt[contour] != stamp;
    if (first) {
        seenAt[contour] = stamp;
        left[contour] = 0;
    }
    left[contour] += crossings;
    return first;
}

constexpr int32_t kMostEntriesPerContour = 8192;  // so that no contour's count can saturate
// Below this many segments the active list alone costs less than building the tree and grid.
constexpr size_t kFewestEntriesForGrid = 64;
constexpr int32_t kMostStraddlerCount = 8;
constexpr size_t kCellsPerEntry = 64;  // the grid's registrations, beyond which it is not built
// Beyond this many segments that turn back in y, closed contours holding one are swept as the open ones.
constexpr size_t kMostTurnedEntries = 32;
constexpr int32_t kPiecesShown = 32;   // the halving's pieces sameWindingAt looks at per segment, at most

}  // namespace

WindingSweep::WindingSweep(const PathSet* set) {
    std::vector<char> clean;
    for (const PathSetContour* c = firstContour(set); c; c = nextContour(c)) {
        // A contour's entries add up to nothing right of it only when it comes back to its start.
        const PathSetSegment* prev = firstSegment(c);
        const int32_t index = addContour({c->xMin, c->yMin, c->xMax, c->yMax},
                                         prev != nullptr && lastSegment(c)->x == prev->x && lastSegment(c)->y == prev->y, clean);
        for (const PathSetSegment* s = nextSegment(prev); s; prev = s, s = nextSegment(s)) addSegment(recordCubic(prev, s), index);
    }
    build(clean);
}

WindingSweep::WindingSweep(const std::vector<CubicSegment>& segments, const std::vector<size_t>& contourStarts) {
    std::vector<char> clean;
    entries_.reserve(segments.size());
    contours_.reserve(contourStarts.size());
    clean.reserve(contourStarts.size());
    for (size_t k = 0; k + 1 < contourStarts.size(); ++k) {
        const CubicSegment* first = segments.data() + contourStarts[k];
        const CubicSegment* last = segments.data() + contourStarts[k + 1];
        // As a set holds the contour: its start point, then each segment from where the one
        // before it ends; its bounds over all those points.
        FixedPoint at = first != last ? first->pts[0] : FixedPoint{};
        ContourBounds b{at.x, at.y, at.x, at.y};
        for (const CubicSegment* c = first; c != last; ++c)
            for (int i = 1; i < 4; ++i) {
                b.xMin = std::min(b.xMin, c->pts[i].x);
                b.yMin = std::min(b.yMin, c->pts[i].y);
                b.xMax = std::max(b.xMax, c->pts[i].x);
                b.yMax = std::max(b.yMax, c->pts[i].y);
            }
        const int32_t index = addContour(b, first == last || (last - 1)->pts[3] == at, clean);
        for (const CubicSegment* c = first; c != last; ++c) {
            CubicSegment cubic = *c;
            cubic.pts[0] = at;
            addSegment(cubic, index);
            at = c->pts[3];
        }
    }
    build(clean);
}

int32_t WindingSweep::addContour(const ContourBounds& bounds, bool closed, std::vector<char>& clean) {
    const auto index = static_cast<int32_t>(contours_.size());
    contours_.push_back(bounds);
    clean.push_back(closed);
    return index;
}

void WindingSweep::addSegment(CubicSegment cubic, int32_t contour) {
    normalizeLineSegment(cubic);
    const FixedPoint* p = cubic.pts;
    const bool oneWay = (p[0].y <= p[1].y && p[1].y <= p[2].y && p[2].y <= p[3].y) ||
                        (p[0].y >= p[1].y && p[1].y >= p[2].y && p[2].y >= p[3].y);
    // A segment that runs one way in y spans the heights between its ends.
    const Fixed yMin = oneWay ? std::min(p[0].y, p[3].y) : least4(p[0].y, p[1].y, p[2].y, p[3].y);
    const Fixed yMax = oneWay ? std::max(p[0].y, p[3].y) : most4(p[0].y, p[1].y, p[2].y, p[3].y);
    entries_.push_back({cubic, yMin, yMax, least4(p[0].x, p[1].x, p[2].x, p[3].x), most4(p[0].x, p[1].x, p[2].x, p[3].x),
                        contour, oneWay});
}

void WindingSweep::build(std::vector<char>& clean) {
    // By yMin, entries level with each other in the order read: sorted as keys of the yMin (its
    // sign bit flipped, so that the keys order as the values) over the index (a set's segments
    // are counted in 32 bits), then moved there.
    {
        std::vector<uint64_t> keys(entries_.size()), spare;
        for (size_t k = 0; k < entries_.size(); ++k)
            keys[k] = (uint64_t{static_cast<uint32_t>(fixedRaw(entries_[k].yMin)) ^ 0x80000000u} << 32) | k;
        sortIndexedKeys(keys, spare);
        std::vector<Entry> sorted;
        sorted.reserve(entries_.size());
        for (uint64_t key : keys) sorted.push_back(entries_[static_cast<size_t>(key & UINT32_MAX)]);
        entries_ = std::move(sorted);
    }

    forms_.assign(contours_.size(), Form::clean);
    for (size_t c = 0; c < contours_.size(); ++c)
        if (!clean[c]) forms_[c] = Form::open;
    std::vector<int32_t> sizes(contours_.size(), 0);
    for (const Entry& e : entries_) {
        if (!e.oneWay && forms_[static_cast<size_t>(e.contour)] == Form::clean) forms_[static_cast<size_t>(e.contour)] = Form::closed;
        if (!e.oneWay) clean[static_cast<size_t>(e.contour)] = 0;
        ++sizes[static_cast<size_t>(e.contour)];
    }
    fast_ = entries_.size() >= kFewestEntriesForGrid &&
            std::all_of(sizes.begin(), sizes.end(), [](int32_t n) { return n < kMostEntriesPerContour; });
    // A closed contour with a few segments that turn back in y is counted with the clean ones but
    // for those segments, which are counted at each point (turned_).
    std::vector<char> split(contours_.size(), 0);
    if (fast_) {
        size_t turned = 0;
        for (const Entry& e : entries_) turned += !e.oneWay && forms_[static_cast<size_t>(e.contour)] == Form::closed;
        if (turned <= kMostTurnedEntries)
            for (size_t c = 0; c < contours_.size(); ++c) split[c] = forms_[c] == Form::closed;
    }
    std::vector<size_t> cleanEntries;
    cleanEntries.reserve(entries_.size());
    for (size_t k = 0; k < entries_.size(); ++k) {
        const auto contour = static_cast<size_t>(entries_[k].contour);
        if (fast_ && (clean[contour] || (split[contour] && entries_[k].oneWay))) cleanEntries.push_back(k);
        else if (fast_ && split[contour]) turned_.push_back(k);
        else mixed_.push_back(k);
    }
    if (cleanEntries.empty()) {
        turned_.clear();
        mixed_.clear();
        for (size_t k = 0; k < entries_.size(); ++k) mixed_.push_back(k);
        return;
    }

    // The grid over the clean entries' boxes, about as many cells as entries: more cells register
    // each box in more of them, fewer give each point more boxes to test.
    int64_t x0 = INT64_MAX, y0 = INT64_MAX, x1 = INT64_MIN, y1 = INT64_MIN;
    for (size_t k : cleanEntries) {
        const Entry& e = entries_[k];
        x0 = std::min<int64_t>(x0, fixedRaw(e.xMin));
        y0 = std::min<int64_t>(y0, fixedRaw(e.yMin));
        x1 = std::max<int64_t>(x1, fixedRaw(e.xMax));
        y1 = std::max<int64_t>(y1, fixedRaw(e.yMax));
    }
    const auto side = static_cast<int64_t>(std::ceil(std::sqrt(static_cast<double>(cleanEntries.size()))));
    gridX_ = x0;
    gridY_ = y0;
    columns_ = rows_ = side;
    cellWidth_ = (x1 - x0) / side + 1;
    cellHeight_ = (y1 - y0) / side + 1;
    // The cells each clean entry's box meets, its first and last column and row, worked out once
    // for the count and the filling of the grid.
    struct Span {
        int64_t c0, c1, r0, r1;
    };
    std::vector<Span> spans(cleanEntries.size());
    cellStart_.assign(static_cast<size_t>(columns_ * rows_ + 1), 0);
    size_t registrations = 0;
    for (size_t i = 0; i < cleanEntries.size(); ++i) {
        const Entry& e = entries_[cleanEntries[i]];
        Span& sp = spans[i];
        sp.c0 = (fixedRaw(e.xMin) - gridX_) / cellWidth_;
        sp.c1 = (fixedRaw(e.xMax) - gridX_) / cellWidth_;
        sp.r0 = (fixedRaw(e.yMin) - gridY_) / cellHeight_;
        sp.r1 = (fixedRaw(e.yMax) - gridY_) / cellHeight_;
        registrations += static_cast<size_t>((sp.c1 - sp.c0 + 1) * (sp.r1 - sp.r0 + 1));
    }
    if (registrations > kCellsPerEntry * cleanEntries.size() + 4096) {
        // Boxes that cover much of the set: the clean contours go with the others.
        fast_ = false;
        cellStart_.clear();
        mixed_.clear();
        turned_.clear();
        for (size_t k = 0; k < entries_.size(); ++k) mixed_.push_back(k);
        return;
    }
    for (const Span& sp : spans)
        for (int64_t r = sp.r0; r <= sp.r1; ++r)
            for (int64_t c = sp.c0; c <= sp.c1; ++c) ++cellStart_[static_cast<size_t>(r * columns_ + c + 1)];
    // Only the clean entries' halves are read, each set here.
    halves_ = std::make_unique_for_overwrite<Halves[]>(entries_.size());
    for (size_t k : cleanEntries) {
        const CubicSegment& c = entries_[k].cubic;
        Halves& h = halves_[k];
        h.stripMade[0] = h.stripMade[1] = false;
        const int64_t halfTolerance = fixedRaw(pathEngineTolerance) / 2;
        h.halved = std::llabs(int64_t{fixedRaw(c.pts[3].x)} - fixedRaw(c.pts[0].x)) >= halfTolerance ||
                   std::llabs(int64_t{fixedRaw(c.pts[3].y)} - fixedRaw(c.pts[0].y)) >= halfTolerance;
        if (!h.halved) continue;
        splitCubicAt(kFixedHalf, c, h.cubic[0], h.cubic[1]);
        // The halving takes midpoints rounded one way, which keep the order of the points they
        // lie between: the halves of a clean entry run one way in y too, so their ends bound them.
        for (int i = 0; i < 2; ++i) {
            const FixedPoint* p = h.cubic[i].pts;
            h.xMin[i] = least4(p[0].x, p[1].x, p[2].x, p[3].x);
            h.xMax[i] = most4(p[0].x, p[1].x, p[2].x, p[3].x);
            h.yMin[i] = std::min(p[0].y, p[3].y);
            h.yMax[i] = std::max(p[0].y, p[3].y);
        }
    }
    for (size_t cell = 1; cell < cellStart_.size(); ++cell) cellStart_[cell] += cellStart_[cell - 1];

    // The entries of contours that are not clean by the rows their heights meet.
    {
        const auto rowOf = [&](Fixed y) {
            return std::clamp<int64_t>((int64_t{fixedRaw(y)} - gridY_) / cellHeight_, 0, rows_ - 1);
        };
        std::vector<size_t> byX(mixed_);
        byX.insert(byX.end(), turned_.begin(), turned_.end());
        std::sort(byX.begin(), byX.end(), [&](size_t a, size_t b) { return entries_[a].xMin < entries_[b].xMin; });
        mixedRowStart_.assign(static_cast<size_t>(rows_) + 1, 0);
        for (size_t k : byX)
            for (int64_t r = rowOf(entries_[k].yMin), last = rowOf(entries_[k].yMax); r <= last; ++r)
                ++mixedRowStart_[static_cast<size_t>(r) + 1];
        for (size_t r = 1; r < mixedRowStart_.size(); ++r) mixedRowStart_[r] += mixedRowStart_[r - 1];
        mixedRowEntries_.assign(mixedRowStart_.back(), 0);
        std::vector<uint32_t> next(mixedRowStart_.begin(), mixedRowStart_.end() - 1);
        for (size_t k : byX)
            for (int64_t r = rowOf(entries_[k].yMin), last = rowOf(entries_[k].yMax); r <= last; ++r)
                mixedRowEntries_[next[static_cast<size_t>(r)]++] = static_cast<uint32_t>(k);
    }

    // The right edges, and each clean entry's ends as events at the rank of its right edge: +1
    // at its start's y and -1 at its end's y. Once the points have passed both ends (or neither)
    // the entry adds nothing; between them it adds its direction.
    // An entry's rank is the place of the first right edge as far right as its own: the right
    // edges sorted with their entries, each run of equal ones taking the place where it starts.
    // The order of ends level with each other changes no sum. A clean entry runs one way in y, so
    // its lower end is its yMin: the lower ends come in the order of the entries, and only the
    // upper ones are sorted before the two runs are merged.
    std::vector<uint64_t> byRight(cleanEntries.size());
    for (size_t i = 0; i < cleanEntries.size(); ++i)
        byRight[i] = (uint64_t{static_cast<uint32_t>(fixedRaw(entries_[cleanEntries[i]].xMax)) ^ 0x80000000u} << 32) | i;
    {
        std::vector<uint64_t> spare;
        sortIndexedKeys(byRight, spare);
    }
    rightEdges_.resize(byRight.size());
    std::vector<int32_t> rankOf(cleanEntries.size());
    int32_t rank = 0;
    for (size_t i = 0; i < byRight.size(); ++i) {
        const size_t j = static_cast<size_t>(byRight[i] & UINT32_MAX);
        const Entry& e = entries_[cleanEntries[j]];
        rightEdges_[i] = e.xMax;
        if (i == 0 || rightEdges_[i - 1] != e.xMax) rank = static_cast<int32_t>(i);
        rankOf[j] = rank;
    }
    // Each cell's entries from the rightmost right edge down: a point's scan stops at the first
    // wholly left of it, and a box's at the first left of it. (The order changes no count and no
    // answer: the sums and the checks go over all the others.)
    cellEntries_.assign(registrations, CellEntry{});
    std::vector<uint32_t> fill(cellStart_.begin(), cellStart_.end() - 1);
    for (auto at = byRight.rbegin(); at != byRight.rend(); ++at) {
        const auto i = static_cast<size_t>(*at & UINT32_MAX);
        const size_t k = cleanEntries[i];
        const Entry& e = entries_[k];
        const CellEntry box{e.xMin, e.xMax, e.yMin, e.yMax, static_cast<uint32_t>(k)};
        const Span& sp = spans[i];
        for (int64_t r = sp.r0; r <= sp.r1; ++r)
            for (int64_t c = sp.c0; c <= sp.c1; ++c) cellEntries_[fill[static_cast<size_t>(r * columns_ + c)]++] = box;
    }
    std::vector<EndEvent> lower(cleanEntries.size()), upper(cleanEntries.size());
    for (size_t j = 0; j < cleanEntries.size(); ++j) {
        const Entry& e = entries_[cleanEntries[j]];
        const bool rising = e.cubic.pts[0].y <= e.cubic.pts[3].y;
        // A level entry's two ends are passed at once and add nothing: they are kept only
        // for the levels, as weight 0.
        const int32_t weight = e.yMin == e.yMax ? 0 : 1;
        lower[j] = {e.yMin, rankOf[j], rising ? weight : -weight};
        upper[j] = {e.yMax, rankOf[j], rising ? -weight : weight};
    }
    const auto below = [](const EndEvent& a, const EndEvent& b) { return a.at < b.at; };
    std::sort(upper.begin(), upper.end(), below);
    ends_.resize(2 * cleanEntries.size());
    std::merge(lower.begin(), lower.end(), upper.begin(), upper.end(), ends_.begin(), below);
    for (const EndEvent& end : ends_)
        if (endLevels_.empty() || endLevels_.back() != end.at) endLevels_.push_back(end.at);
    std::erase_if(ends_, [](const EndEvent& end) { return end.weight == 0; });

    // About one right edge a stretch of x, so that a point's place is found among few.
    const int64_t first = fixedRaw(rightEdges_.front()), reach = int64_t{fixedRaw(rightEdges_.back())} - first;
    const auto stretches = static_cast<int64_t>(rightEdges_.size());
    rightWidth_ = reach / stretches + 1;
    rightStart_.resize(static_cast<size_t>(stretches) + 1);
    size_t place = 0;
    for (int64_t b = 0; b <= stretches; ++b) {
        const int64_t from = first + b * rightWidth_;
        while (place < rightEdges_.size() && fixedRaw(rightEdges_[place]) < from) ++place;
        rightStart_[static_cast<size_t>(b)] = static_cast<uint32_t>(place);
    }
}

// The crossing count of a contour at a point is the sum over the pieces its halving counts by
// their ends, each adding its doubled crossings when the midpoint of its chord lies left of the
// point. A piece that runs one way in y adds as much as a path from its start straight across
// to the x of that midpoint, up or down it, and across to its end would at any point off that
// path, all within the piece's box; joined end to end, the pieces of a clean contour make a
// closed path, whose count is twice its winding number about any point off it. So the count
// changes nowhere in a box that no piece of a clean contour meets. A piece that does not run one
// way also adds a crossing over the heights between its ends and its control points beyond
// them, right of its midpoint: such pieces are taken with all the plane right of them. A closed
// contour then counts nothing new outside its bounds (where it counts 0), but an open one's
// count changes level with its ends: its segments are taken whole with the plane right of them.
bool WindingSweep::clearOf(const Entry& e, const Fixed (&box)[4]) const {
    // The segment with all the plane right of it first: most miss the box so.
    if (e.yMax < box[1] || e.yMin > box[3] || e.xMin > box[2]) return true;
    switch (forms_[static_cast<size_t>(e.contour)]) {
    case Form::open:
        return false;
    case Form::clean:
    case Form::closed:
        // A segment that runs one way in y counts nothing right of its box.
        if (e.oneWay && e.xMax < box[0]) return true;
        break;
    }
    return crossingPiecesClearOf(e.cubic, 0, box, kPiecesShown);
}

const OneWayStrip& WindingSweep::stripOf(const Halves& h, int half) {
    if (!h.stripMade[half]) {
        h.strip[half].make(h.cubic[half], 1, h.xMin[half], h.xMax[half]);
        h.stripMade[half] = true;
    }
    return h.strip[half];
}

bool WindingSweep::sameWindingAt(FixedPoint a, FixedPoint b) const { return sameWindingsAt(a, b, a, b); }

bool WindingSweep::sameWindingsAt(FixedPoint a1, FixedPoint b1, FixedPoint a2, FixedPoint b2) const {
    const auto edge = [](int64_t v) { return fixedFromRaw(static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX))); };
    // The box of each pair with a margin of two units, so that touching counts as meeting
    // whatever the rounding, and the box of both, through which the entries are found.
    const auto boxOf = [&](FixedPoint a, FixedPoint b, Fixed (&box)[4]) {
        box[0] = edge(int64_t{fixedRaw(std::min(a.x, b.x))} - 2);
        box[1] = edge(int64_t{fixedRaw(std::min(a.y, b.y))} - 2);
        box[2] = edge(int64_t{fixedRaw(std::max(a.x, b.x))} + 2);
        box[3] = edge(int64_t{fixedRaw(std::max(a.y, b.y))} + 2);
    };
    Fixed first[4], second[4];
    boxOf(a1, b1, first);
    boxOf(a2, b2, second);
    const Fixed both[4] = {std::min(first[0], second[0]), std::min(first[1], second[1]), std::max(first[2], second[2]),
                           std::max(first[3], second[3])};
    if (!fast_ || rows_ == 0) {
        // Without the grid the entries are gone through one by one: only a few are worth that.
        if (entries_.size() >= kFewestEntriesForGrid) return false;
        for (const Entry& e : entries_) {
            if (e.yMin > both[3]) break;
            if (!clearOf(e, first) || !clearOf(e, second)) return false;
        }
        return true;
    }
    // The entries of contours that are not clean, through the rows the boxes meet.
    const auto rowOf = [&](Fixed y) { return std::clamp<int64_t>((int64_t{fixedRaw(y)} - gridY_) / cellHeight_, 0, rows_ - 1); };
    for (int64_t r = rowOf(both[1]), last = rowOf(both[3]); r <= last; ++r)
        for (uint32_t k = mixedRowStart_[static_cast<size_t>(r)]; k < mixedRowStart_[static_cast<size_t>(r) + 1]; ++k) {
            const Entry& e = entries_[mixedRowEntries_[k]];
            if (e.xMin > both[2]) break;
            if (!clearOf(e, first) || !clearOf(e, second)) return false;
        }
    // The clean entries, through the cells the boxes meet; each entry's halves, kept with their
    // bounds, are the halving's first level.
    const auto halvesClear = [&](const Halves& h, const Fixed (&box)[4]) {
        for (int half = 0; half < 2; ++half)
            if (h.xMax[half] >= box[0] && h.xMin[half] <= box[2] && h.yMax[half] >= box[1] && h.yMin[half] <= box[3] &&
                !stripOf(h, half).misses(box) &&
                !crossingPiecesClearOf(h.cubic[half], 1, box, kPiecesShown))
                return false;
        return true;
    };
    const auto meets = [](const CellEntry& e, const Fixed (&box)[4]) {
        return e.xMax >= box[0] && e.xMin <= box[2] && e.yMax >= box[1] && e.yMin <= box[3];
    };
    const int64_t x0 = int64_t{fixedRaw(both[0])} - gridX_, x1 = int64_t{fixedRaw(both[2])} - gridX_;
    const int64_t y0 = int64_t{fixedRaw(both[1])} - gridY_, y1 = int64_t{fixedRaw(both[3])} - gridY_;
    if (x1 < 0 || y1 < 0) return true;
    const int64_t c0 = std::max<int64_t>(x0, 0) / cellWidth_, c1 = std::min(x1 / cellWidth_, columns_ - 1);
    const int64_t r0 = std::max<int64_t>(y0, 0) / cellHeight_, r1 = std::min(y1 / cellHeight_, rows_ - 1);
    for (int64_t r = r0; r <= r1; ++r)
        for (int64_t c = c0; c <= c1; ++c) {
            const auto cell = static_cast<size_t>(r * columns_ + c);
            for (uint32_t k = cellStart_[cell]; k < cellStart_[cell + 1]; ++k) {
                const CellEntry& e = cellEntries_[k];
                if (e.xMax < both[0]) break;
                if (!meets(e, both)) continue;
                const Halves& h = halves_[e.entry];
                const bool inFirst = meets(e, first), inSecond = meets(e, second);
                if (!(inFirst || inSecond)) continue;
                if (!h.halved) return false;
                if ((inFirst && !halvesClear(h, first)) || (inSecond && !halvesClear(h, second))) return false;
            }
        }
    return true;
}

size_t WindingSweep::rightEdgesLeftOf(Fixed x) const {
    const int64_t offset = int64_t{fixedRaw(x)} - fixedRaw(rightEdges_.front());
    if (offset <= 0) return 0;
    const auto b = static_cast<size_t>(offset / rightWidth_);
    if (b + 1 >= rightStart_.size()) return rightEdges_.size();
    const auto from = rightEdges_.begin() + rightStart_[b], to = rightEdges_.begin() + rightStart_[b + 1];
    return static_cast<size_t>(std::lower_bound(from, to, x) - rightEdges_.begin());
}

// Outside its contour's box a segment counts 0: the contour winds 0 there.
int32_t WindingSweep::leftCrossings(const Entry& e, Fixed x, Fixed y) const {
    const ContourBounds& b = contours_[static_cast<size_t>(e.contour)];
    if (x < b.xMin || x > b.xMax || y < b.yMin || y > b.yMax) return 0;
    if (e.oneWay && e.xMax < x) return endsCrossing(e.cubic, y);
    int32_t l = 0, r = 0;
    crossingCount(e.cubic, x, y, l, r, 0);
    return l;
}

int16_t WindingSweep::windingByEntries(Fixed x, Fixed y, std::vector<int32_t>& left, std::vector<size_t>& seenAt,
                                       size_t stamp) const {
    int64_t sum = 0;
    for (const Entry& e : entries_) {
        if (y < e.yMin) break;
        if (e.yMax < y || x < e.xMin) continue;
        const int32_t l = leftCrossings(e, x, y);
        if (l == 0) continue;
        tallyCrossings(left, seenAt, static_cast<size_t>(e.contour), stamp, l);
    }
    // Each contour's count is halved and saturated alone, as contourWinding has it; every contour
    // counted here has its stamp.
    for (size_t contour = 0; contour < contours_.size(); ++contour)
        if (seenAt[contour] == stamp) sum += saturate16(left[contour] / 2);
    return saturate16(sum);
}

void WindingSweep::windings(const std::vector<FixedPoint>& points, std::vector<int16_t>& out) const {
    out.assign(points.size(), 0);
    // The points in order of y, those level with each other in the order given: sorted as keys
    // of the y (its sign bit flipped, so that the keys order as the values) over the index.
    std::vector<size_t>& order = scratch_.order;
    order.resize(points.size());
    if (points.size() <= UINT32_MAX) {
        std::vector<uint64_t>& keys = scratch_.keys;
        keys.resize(points.size());
        for (size_t i = 0; i < points.size(); ++i)
            keys[i] = (uint64_t{static_cast<uint32_t>(fixedRaw(points[i].y)) ^ 0x80000000u} << 32) | i;
        sortIndexedKeys(keys, scratch_.spareKeys);
        for (size_t i = 0; i < points.size(); ++i) order[i] = static_cast<size_t>(keys[i] & UINT32_MAX);
    } else {
        std::iota(order.begin(), order.end(), size_t{0});
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return points[a].y < points[b].y; });
    }
    // The entries of contours that are not clean whose height spans the point's y, by their
    // least x: those from the first that starts right of the point on see nothing left of it.
    // The order they are counted in changes no sum.
    std::vector<Active>& active = scratch_.active;
    active.clear();
    // Each contour's doubled crossings left of the point, summed in place; a contour's count is
    // started afresh at the first of its segments that meets a point. The stamps are point
    // indices, so they start unset on every call.
    std::vector<int32_t>& left = scratch_.left;
    left.assign(contours_.size(), 0);
    std::vector<size_t>& seenAt = scratch_.seenAt;
    seenAt.assign(contours_.size(), SIZE_MAX);
    std::vector<int32_t>& counted = scratch_.counted;  // the contours with a count at this point
    counted.clear();
    // The tree over the clean entries' right edges (a Fenwick tree): the sum of the weights of the
    // ends passed so far, by rank.
    std::vector<int32_t>& tree = scratch_.tree;
    tree.assign(rightEdges_.size() + 1, 0);
    size_t nextEnd = 0;
    size_t next = 0;
    size_t nextLevel = 0;  // the first end level not below the point: the points come in order of y
    constexpr Fixed kHighest = fixedFromRaw(INT32_MAX);
    Fixed lowestTop = kHighest;  // the least yMax in active; kHighest when it is empty
    for (size_t i : order) {
        const Fixed x = points[i].x, y = points[i].y;
        // Entries that end below the point leave for good: the points come in order of y. The
        // list is only gone through when the point has passed the lowest top in it.
        if (lowestTop < y) {
            std::erase_if(active, [&](const Active& a) { return a.yMax < y; });
            lowestTop = kHighest;
            for (const Active& a : active) lowestTop = std::min(lowestTop, a.yMax);
        }
        for (; next < mixed_.size() && entries_[mixed_[next]].yMin <= y; ++next) {
            const Entry& e = entries_[mixed_[next]];
            if (e.yMax < y) continue;
            lowestTop = std::min(lowestTop, e.yMax);
            const Active fresh{e.xMin, e.yMax, &e};
            active.insert(std::upper_bound(active.begin(), active.end(), fresh,
                                           [](const Active& a, const Active& b) { return a.xMin < b.xMin; }),
                          fresh);
        }
        for (; nextEnd < ends_.size() && ends_[nextEnd].at < y; ++nextEnd)
            for (size_t k = static_cast<size_t>(ends_[nextEnd].rank) + 1; k < tree.size(); k += k & (~k + 1))
                tree[k] += ends_[nextEnd].weight;

        int64_t clean = 0;  // the clean contours' doubled crossings left of the point
        if (!rightEdges_.empty()) {
            // Level with an end, a clean entry wholly left of the point counts one crossing only.
            while (nextLevel < endLevels_.size() && endLevels_[nextLevel] < y) ++nextLevel;
            bool byEntries = nextLevel < endLevels_.size() && endLevels_[nextLevel] == y;
            const int64_t rx = fixedRaw(x), ry = fixedRaw(y);
            if (!byEntries && rx >= gridX_ && ry >= gridY_) {
                const int64_t column = (rx - gridX_) / cellWidth_, row = (ry - gridY_) / cellHeight_;
                if (column < columns_ && row < rows_) {
                    const auto cell = static_cast<size_t>(row * columns_ + column);
                    for (uint32_t k = cellStart_[cell]; k < cellStart_[cell + 1] && !byEntries; ++k) {
                        const CellEntry& box = cellEntries_[k];
                        if (x > box.xMax) break;  // this one and the rest lie wholly left: the tree counts them
                        if (x < box.xMin || y < box.yMin || y > box.yMax) continue;
                        int32_t l = 0, r = 0;
                        const Halves& h = halves_[box.entry];
                        if (!h.halved) {
                            crossingCount(entries_[box.entry].cubic, x, y, l, r, 0);
                        } else {
                            // Only the halves that reach the point's height and left of it count;
                            // one that reaches right of it too is first tried by its strip.
                            for (int half = 0; half < 2; ++half)
                                if (y >= h.yMin[half] && y <= h.yMax[half] && x >= h.xMin[half] &&
                                    !(x <= h.xMax[half] &&
                                      stripOf(h, half).settles(x, y, l)))
                                    crossingCount(h.cubic[half], x, y, l, r, 1);
                        }
                        // An odd count leaves its contour's halving to that contour's own sum.
                        byEntries = (l & 1) != 0 || l > kMostStraddlerCount || l < -kMostStraddlerCount;
                        clean += l;
                    }
                }
            }
            // The segments that turn back in y of closed contours counted with the clean ones: a
            // contour's count, its leaves' sum, is twice its winding about the point unless a leaf
            // that turns back adds its odd crossing (as the halving does right of such a leaf, level
            // with its control points beyond its ends). Those heights lie within the segment's, so
            // off them, or inside the contour's bounds, the count stands; right of the bounds there
            // (where the contour winds 0) it is counted segment by segment.
            for (size_t k = 0; k < turned_.size() && !byEntries; ++k) {
                const Entry& e = entries_[turned_[k]];
                if (y < e.yMin) break;
                if (y > e.yMax || x < e.xMin) continue;
                if (x > contours_[static_cast<size_t>(e.contour)].xMax) {
                    byEntries = true;
                    break;
                }
                int32_t l = 0, r = 0;
                crossingCount(e.cubic, x, y, l, r, 0);
                byEntries = (l & 1) != 0 || l > kMostStraddlerCount || l < -kMostStraddlerCount;
                clean += l;
            }
            if (byEntries) {
                out[i] = windingByEntries(x, y, left, seenAt, i);
                continue;
            }
            int64_t passed = 0;
            for (size_t k = rightEdgesLeftOf(x); k > 0; k -= k & (~k + 1)) passed += tree[k];
            clean += 2 * passed;
        }

        counted.clear();
        for (const Active& a : active) {
            if (x < a.xMin) break;  // the crossing count sees nothing left of the point there
            const Entry& e = *a.entry;
            const int32_t l = leftCrossings(e, x, y);
            if (l == 0) continue;
            if (tallyCrossings(left, seenAt, static_cast<size_t>(e.contour), i, l)) counted.push_back(e.contour);
        }
        // Each contour's count is halved and saturated alone, as contourWinding has it; every
        // clean contour's count is even and within 16 bits, so their sum halves as a whole.
        int64_t sum = clean / 2;
        for (int32_t contour : counted) sum += saturate16(left[static_cast<size_t>(contour)] / 2);
        out[i] = saturate16(sum);
    }
}
