#include "graphics/paths/scanconvert.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "geometry/math/flatten.h"
#include "platform/drawing/tbxdirect.h"
#include "platform/drawing/tbxdraw.h"
#include "platform/base/tbxmemory.h"
#include "platform/drawing/tbxregion.h"
#include "runtime/core/failure.h"
#include "runtime/core/fixed.h"

namespace {

constexpr int32_t kCoarsenSize = 20001;
constexpr int32_t kRegionEnd = 32767;

// Whole pixels, halves away from zero, in 32 bits.
int32_t roundPixel(Fixed v) { return fixedRoundToInt(v); }

void putBE16(uint8_t* at, int32_t v) {
    at[0] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> 8);
    at[1] = static_cast<uint8_t>(v);
}

// Appends the boundaries of a row toggled by those of another (both sorted, without repeats):
// those that lie in exactly one of them.
void appendToggled(const int32_t* a, size_t an, const int32_t* b, size_t bn, std::vector<int32_t>& out) {
    size_t i = 0, j = 0;
    while (i < an && j < bn) {
        if (a[i] < b[j]) out.push_back(a[i++]);
        else if (b[j] < a[i]) out.push_back(b[j++]);
        else {
            ++i;
            ++j;
        }
    }
    while (i < an) out.push_back(a[i++]);
    while (j < bn) out.push_back(b[j++]);
}

// The path's straight pieces between whole-pixel points, every sub-path closed back to its start:
// edge(x0, y0, x1, y1) for each, in order. Only the rows top .. bottom - 1 are wanted: a curve
// whose control points all lie more than a row above or below them (its flattened points keep
// within a unit of their hull) gives no piece across them, and is stepped over to its end.
// next(entry) hands over the entries one at a time and answers false after the last.
template <typename Next, typename Edge>
void walkDeviceEdges(Next&& next, int32_t top, int32_t bottom, Edge&& edge) {
    bool open = false;
    FixedPoint current{0, 0}, start{0, 0};
    int32_t cx = 0, cy = 0, sx = 0, sy = 0;
    auto startPiece = [&] {
        if (!open) {
            open = true;
            sx = cx;
            sy = cy;
        }
    };
    auto to = [&](FixedPoint p) {
        const int32_t x = roundPixel(p.x), y = roundPixel(p.y);
        startPiece();
        edge(cx, cy, x, y);
        cx = x;
        cy = y;
    };
    auto close = [&] {
        if (open) {
            edge(cx, cy, sx, sy);
            cx = sx;
            cy = sy;
        }
        open = false;
    };
    PathEntry e;
    while (next(e)) {
        switch (e.op) {
        case kPathMove:
            close();
            current = start = e.p[0];
            cx = roundPixel(e.p[0].x);
            cy = roundPixel(e.p[0].y);
            break;
        case kPathLine:
            to(e.p[0]);
            current = e.p[0];
            break;
        case kPathCurve: {
            const Fixed lowest = std::min({current.y, e.p[0].y, e.p[1].y, e.p[2].y});
            const Fixed highest = std::max({current.y, e.p[0].y, e.p[1].y, e.p[2].y});
            if (int64_t{roundPixel(highest)} + 1 <= top || int64_t{roundPixel(lowest)} - 1 >= bottom) {
                startPiece();
                cx = roundPixel(e.p[2].x);
                cy = roundPixel(e.p[2].y);
            } else {
                FixedPoint pts[kFlattenMaxPoints];
                const int32_t n = flattenCubic(pts, current.x, current.y, e.p[0].x, e.p[0].y, e.p[1].x, e.p[1].y,
                                               e.p[2].x, e.p[2].y);
                for (int32_t i = 0; i < n; ++i) to(pts[i]);
            }
            current = e.p[2];
            break;
        }
        default:
            close();
            current = start;
            break;
        }
    }
    close();
}

// Hands over decoded entries one at a time.
struct EntryList {
    const std::vector<PathEntry>& entries;
    size_t at = 0;
    bool operator()(PathEntry& e) {
        if (at == entries.size()) return false;
        e = entries[at++];
        return true;
    }
};

// Hands over the entries of a path's packed storage one at a time, decoded as decodePathEntries
// decodes them (an entry cut short ends the walk).
struct PackedEntries {
    const uint8_t* bytes;
    int32_t used;
    int32_t at = 0;
    static int32_t le32(const uint8_t* p) {
        return static_cast<int32_t>(uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24);
    }
    bool operator()(PathEntry& e) {
        if (at + 2 > used) return false;
        e.op = static_cast<int16_t>(bytes[at] | bytes[at + 1] << 8);
        const int32_t size = pathEntrySize(e.op);
        if (at + size > used) return false;
        for (int i = 0; i < (size - 2) / 8; ++i)
            e.p[i] = FixedPoint{fixedFromRaw(le32(bytes + at + 2 + 8 * i)), fixedFromRaw(le32(bytes + at + 6 + 8 * i))};
        at += size;
        return true;
    }
};

// Up to N values kept in place, more on the heap.
template <typename T, size_t N>
class SmallList {
public:
    void push_back(const T& v) {
        if (fSize < N) fLocal[fSize] = v;
        else {
            if (fSize == N) fMore.assign(fLocal, fLocal + N);
            fMore.push_back(v);
        }
        ++fSize;
    }
    void pop_back() {
        --fSize;
        if (fSize >= N) fMore.pop_back();
    }
    T* begin() { return fSize <= N ? fLocal : fMore.data(); }
    T* end() { return begin() + fSize; }
    bool empty() const { return fSize == 0; }
    size_t size() const { return fSize; }
    T& back() { return begin()[fSize - 1]; }

private:
    T fLocal[N];
    std::vector<T> fMore;
    size_t fSize = 0;
};

// Whether pixel px lies in the row whose edge crossings (x, direction) are given: inside when an
// odd number of the row's boundaries under the rule lie at or left of it.
template <typename Crossings>
bool rowHolds(Crossings& crossings, int32_t rule, int32_t px) {
    std::sort(crossings.begin(), crossings.end());
    SmallList<int32_t, 64> row;
    int32_t winding = 0;
    for (const auto& [x, direction] : crossings) {
        const int32_t before = winding;
        winding += direction;
        if (rule != kScanRuleNonZero || before == 0 || winding == 0) {
            if (!row.empty() && row.back() == x) row.pop_back();
            else row.push_back(x);
        }
    }
    size_t atOrLeft = 0;
    while (atOrLeft < row.size() && row.begin()[atOrLeft] <= px) ++atOrLeft;
    return (atOrLeft & 1) != 0;
}

// An edge between whole-pixel points as the hit tests step it: its boundary on row y, for
// top <= y < bottom, is floor(x + step * (y - top)) in 16.16, exactly where the converter's walk
// puts it row by row.
struct RowEdge {
    int64_t x, step;
    int32_t top, bottom, direction, unused;
};

// The edge from (x0, y0) to (x1, y1); false for a horizontal one.
bool rowEdgeOf(int32_t x0, int32_t y0, int32_t x1, int32_t y1, RowEdge& e) {
    if (y0 == y1) return false;
    const int32_t direction = y1 > y0 ? 1 : -1;
    if (direction < 0) {
        std::swap(x0, x1);
        std::swap(y0, y1);
    }
    const int64_t dx = int64_t{x1} - x0, dy = int64_t{y1} - y0;
    const int64_t adx = dx < 0 ? -dx : dx;
    e.step = dx * 65536 / dy;
    e.x = int64_t{x0} * 65536 + 32768 + ((adx * 65536 / (adx + 1) + 1) >> 1);
    e.top = y0;
    e.bottom = y1;
    e.direction = direction;
    e.unused = 0;
    return true;
}

// The limit as the converter clamps it.
ScanLimit clampedLimit(const ScanLimit& limit) {
    ScanConverter bounds;
    bounds.setLimit(limit);
    return bounds.limit();
}

// Adds the crossing of an edge with row py (inside the edge's rows), clamped into the limit.
template <typename Crossings>
void addCrossing(Crossings& crossings, const RowEdge& e, const ScanLimit& l, int32_t py) {
    const int64_t x = e.x + e.step * (py - e.top);
    crossings.push_back({static_cast<int32_t>(std::clamp<int64_t>(wideFloorToInt(x), l.left, l.right)), e.direction});
}

// Whether pixel (px, py) lies in the region the converter makes of the entries under the rule
// within the limit: each edge's boundary on row py is its start x advanced by whole rows, as the
// walk advances it.
template <typename Next>
bool containsPixel(Next&& next, int32_t rule, const ScanLimit& limit, int32_t px, int32_t py) {
    const ScanLimit l = clampedLimit(limit);
    if (py < l.top || py >= l.bottom) return false;
    SmallList<std::pair<int32_t, int32_t>, 64> crossings;  // (x, direction)
    walkDeviceEdges(next, py, py + 1, [&](int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
        RowEdge e;
        if (rowEdgeOf(x0, y0, x1, y1, e) && py >= e.top && py < e.bottom) addCrossing(crossings, e, l, py);
    });
    return rowHolds(crossings, rule, px);
}

// The hit-test edges' block: a header, the offsets of the bands' first edges, and each band's
// edges (an edge lasting several bands is filed under each). Band b holds rows
// top + (b << shift) .. top + ((b + 1) << shift) - 1.
struct HitEdgesHeader {
    int32_t top, shift, bands, unused;
};
// A band's edges are copied into it: at most this many copies in all, besides the edges themselves.
constexpr int64_t kHitEdgesSpareCopies = 256;
// Paths with more edges than this are walked at each test.
constexpr size_t kHitEdgesMost = 20000;

}  // namespace

TbxHandle buildHitEdges(const uint8_t* bytes, int32_t used) {
    std::vector<RowEdge> edges;
    constexpr int32_t kAllRows = INT32_MAX;
    walkDeviceEdges(PackedEntries{bytes, used}, -kAllRows, kAllRows, [&](int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
        RowEdge e;
        if (edges.size() <= kHitEdgesMost && rowEdgeOf(x0, y0, x1, y1, e)) edges.push_back(e);
    });
    if (edges.size() > kHitEdgesMost) return 0;
    int32_t top = INT32_MAX, bottom = INT32_MIN;
    for (const RowEdge& e : edges) {
        top = std::min(top, e.top);
        bottom = std::max(bottom, e.bottom);
    }
    if (edges.empty()) top = bottom = 0;
    // The narrowest bands whose copies stay within four per edge.
    int32_t shift = 0;
    int64_t copies = 0;
    for (;; ++shift) {
        copies = 0;
        for (const RowEdge& e : edges) copies += ((int64_t{e.bottom} - 1 - top) >> shift) - ((int64_t{e.top} - top) >> shift) + 1;
        if (copies <= 4 * static_cast<int64_t>(edges.size()) + kHitEdgesSpareCopies || shift >= 17) break;
    }
    const int32_t bands = edges.empty() ? 0 : static_cast<int32_t>(((int64_t{bottom} - 1 - top) >> shift) + 1);
    std::vector<int32_t> start(static_cast<size_t>(bands) + 1, 0);
    for (const RowEdge& e : edges)
        for (int64_t b = (int64_t{e.top} - top) >> shift; b <= (int64_t{e.bottom} - 1 - top) >> shift; ++b)
            ++start[static_cast<size_t>(b) + 1];
    for (size_t b = 1; b < start.size(); ++b) start[b] += start[b - 1];
    const size_t startBytes = sizeof(int32_t) * start.size();
    const size_t edgesAt = sizeof(HitEdgesHeader) + (startBytes + 7) / 8 * 8;
    const size_t size = edgesAt + sizeof(RowEdge) * static_cast<size_t>(copies);
    const TbxHandle block = TbxBlockNew(static_cast<int32_t>(size));
    if (block == 0) return 0;
    uint8_t* p = TbxBlockPointer(block);
    const HitEdgesHeader header{top, shift, bands, 0};
    std::memcpy(p, &header, sizeof header);
    std::memcpy(p + sizeof header, start.data(), startBytes);
    std::vector<int32_t> filled(start.begin(), start.end() - (start.empty() ? 0 : 1));
    for (const RowEdge& e : edges)
        for (int64_t b = (int64_t{e.top} - top) >> shift; b <= (int64_t{e.bottom} - 1 - top) >> shift; ++b)
            std::memcpy(p + edgesAt + sizeof(RowEdge) * static_cast<size_t>(filled[static_cast<size_t>(b)]++), &e, sizeof e);
    return block;
}

bool hitEdgesContainPixel(TbxHandle edges, int32_t rule, const ScanLimit& limit, int32_t px, int32_t py) {
    const ScanLimit l = clampedLimit(limit);
    if (py < l.top || py >= l.bottom) return false;
    const uint8_t* p = TbxBlockPointer(edges);
    HitEdgesHeader header;
    std::memcpy(&header, p, sizeof header);
    const int64_t band = (int64_t{py} - header.top) >> header.shift;
    if (py < header.top || band >= header.bands) return false;
    int32_t range[2];
    std::memcpy(range, p + sizeof header + sizeof(int32_t) * static_cast<size_t>(band), sizeof range);
    const uint8_t* at = p + sizeof header + (sizeof(int32_t) * (static_cast<size_t>(header.bands) + 1) + 7) / 8 * 8;
    SmallList<std::pair<int32_t, int32_t>, 64> crossings;  // (x, direction)
    for (int32_t i = range[0]; i < range[1]; ++i) {
        RowEdge e;
        std::memcpy(&e, at + sizeof(RowEdge) * static_cast<size_t>(i), sizeof e);
        if (py >= e.top && py < e.bottom) addCrossing(crossings, e, l, py);
    }
    return rowHolds(crossings, rule, px);
}

ScanLimit scanLimitOf(const TbxRect16& r) { return ScanLimit{r.top, r.left, r.bottom, r.right}; }

// ---- The edge table ----

void ScanConverter::clear() {
    fEdges.clear();
    fLowest = 32767;
    fHighest = -32767;
}

void ScanConverter::addEdge(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    if (y0 == y1) return;
    const int32_t direction = y1 > y0 ? 1 : -1;
    if (direction < 0) {
        std::swap(x0, x1);
        std::swap(y0, y1);
    }
    if (y1 <= fLimit.top || y0 >= fLimit.bottom) return;
    const int64_t dx = int64_t{x1} - x0, dy = int64_t{y1} - y0;
    const int64_t adx = dx < 0 ? -dx : dx;
    Edge e;
    e.top = y0;
    e.bottom = y1;
    e.direction = direction;
    e.step = dx * 65536 / dy;
    e.x = int64_t{x0} * 65536 + 32768 + ((adx * 65536 / (adx + 1) + 1) >> 1);
    if (fEdges.size() == fEdges.capacity()) fEdges.reserve(fEdges.size() + 100);
    fEdges.push_back(e);
    fLowest = std::min(fLowest, y0);
    fHighest = std::max(fHighest, y1);
}

void ScanConverter::addPath(const std::vector<PathEntry>& entries) {
    walkDeviceEdges(EntryList{entries}, fLimit.top, fLimit.bottom,
                    [this](int32_t x0, int32_t y0, int32_t x1, int32_t y1) { addEdge(x0, y0, x1, y1); });
}

void ScanConverter::addPackedPath(const uint8_t* bytes, int32_t used) {
    walkDeviceEdges(PackedEntries{bytes, used}, fLimit.top, fLimit.bottom,
                    [this](int32_t x0, int32_t y0, int32_t x1, int32_t y1) { addEdge(x0, y0, x1, y1); });
}

bool ScanConverter::beginWalk() {
    if (fEdges.empty()) return false;
    std::sort(fEdges.begin(), fEdges.end(), [](const Edge& a, const Edge& b) { return a.top < b.top; });
    const size_t room = fEdges.size();
    if (fActive.size() < room) fActive.resize(room);
    // Each row starts with a boundary no row has.
    if (fRow.size() < room + 1) fRow.resize(room + 1);
    if (fPreviousRow.size() < room + 1) fPreviousRow.resize(room + 1);
    fRow[0] = fPreviousRow[0] = INT32_MIN;
    fActiveCount = 0;
    fRowCount = 0;
    fNext = 0;
    fY = std::max(fLowest, fLimit.top);
    return fY < std::min(fHighest, fLimit.bottom);
}

void ScanConverter::rowBoundaries(int32_t rule) {
    const int32_t y = fY;
    const int64_t left = fLimit.left, right = fLimit.right;
    Active* const active = fActive.data();
    int64_t slopes = 0;        // nonzero when an edge slopes
    int32_t next = INT32_MAX;  // the nearest edge end below
    size_t count = 0;
    // Takes an edge across this row: its crossing, the edge stepped on to the next row (one that
    // does not slope stays where it is however many rows are passed over), filed among those taken
    // so far by its crossing. They come in the order of the row above, so seldom out of order.
    // Entries are made of three 64-bit words, written and read one by one: an entry read back in
    // other pieces than it was written in would wait for the writes to land.
    auto take = [&](int64_t x, int64_t step, int32_t bottom, int32_t down) {
        const int64_t crossing = std::clamp(wideFloorToInt(x), left, right) * 2 + down;
        const int64_t key = static_cast<int64_t>(static_cast<uint64_t>(crossing) << 32 | static_cast<uint32_t>(bottom));
        slopes |= step;
        next = std::min(next, bottom);
        size_t j = count++;
        for (; j > 0 && key < active[j - 1].key; --j) active[j] = active[j - 1];
        active[j].x = x + step;
        active[j].step = step;
        active[j].key = key;
    };
    // The edges still across this row; ended ones leave.
    const size_t was = fActiveCount;
    for (size_t i = 0; i < was; ++i) {
        const int32_t bottom = active[i].bottom();
        if (bottom > y) take(active[i].x, active[i].step, bottom, active[i].crossing() & 1);
    }
    // Edges starting at or above this row join (those above the limit moved down to it).
    const Edge* const edges = fEdges.data();
    const size_t edgeCount = fEdges.size();
    size_t joining = fNext;
    for (; joining < edgeCount && edges[joining].top <= y; ++joining) {
        const Edge& s = edges[joining];
        if (s.bottom <= y) continue;
        take(s.top < y ? s.x + s.step * (y - s.top) : s.x, s.step, s.bottom, s.direction > 0 ? 1 : 0);
    }
    fNext = joining;
    fActiveCount = count;
    // The boundaries: where the winding count leaves or reaches zero, or every crossing; two at
    // the same x cancel (the row's first slot holds a boundary no crossing has).
    int32_t* const row = fRow.data() + 1;
    int32_t n = 0;
    if (rule == kScanRuleNonZero) {
        int32_t winding = 0;
        for (size_t k = 0; k < count; ++k) {
            const int32_t c = active[k].crossing();
            const int32_t before = winding;
            winding += (c & 1) * 2 - 1;
            if (before != 0 && winding != 0) continue;
            if (row[n - 1] == c >> 1) --n;
            else row[n++] = c >> 1;
        }
    } else {
        for (size_t k = 0; k < count; ++k) {
            const int32_t c = active[k].crossing();
            if (row[n - 1] == c >> 1) --n;
            else row[n++] = c >> 1;
        }
    }
    fRowCount = n;
    // The next row where anything can change: every row while an edge slopes, else the nearest
    // edge end or start.
    if (slopes != 0) {
        fY = y + 1;
    } else {
        if (joining < edgeCount) next = std::min(next, edges[joining].top);
        fY = std::max(next, y + 1);
    }
}

ScanConverter& sharedScanConverter() {
    static ScanConverter converter;  // process-wide scratch: the edge table reused by every conversion
    return converter;
}

// ---- Region records ----

void RegionRows::reserve(int32_t edges) {
    const size_t n = static_cast<size_t>(std::clamp(edges, 0, 1 << 14));
    fYs.reserve(2 * n + 2);
    fStart.reserve(2 * n + 3);
    fXs.reserve(8 * n + 8);
    fPrevious.reserve(n);
}

void RegionRows::clear() {
    fYs.clear();
    fStart.assign(1, 0);
    fXs.clear();
    fPrevious.clear();
}

void RegionRows::addBoundaries(int32_t y, const int32_t* xs, int32_t count) {
    // The inversion points go straight onto the record's points; a row without any is taken back.
    const size_t before = fXs.size();
    appendToggled(fPrevious.data(), fPrevious.size(), xs, static_cast<size_t>(count), fXs);
    fPrevious.assign(xs, xs + count);
    if (fXs.size() == before) return;
    fYs.push_back(y);
    fStart.push_back(static_cast<int32_t>(fXs.size()));
}

namespace {

bool isRectangle(const RegionRows& r) {
    return r.fYs.size() == 2 && r.fStart[1] == 2 && r.fStart[2] == 4 && r.fXs[0] == r.fXs[2] && r.fXs[1] == r.fXs[3];
}

int64_t fullSize(const RegionRows& r) {
    if (r.fYs.empty() || isRectangle(r)) return 10;
    return 10 + 4 * static_cast<int64_t>(r.fYs.size()) + 2 * static_cast<int64_t>(r.fXs.size()) + 2;
}

// Every run of k rows becomes one row at the first row's y, its points the toggled union of theirs.
void coarsen(RegionRows& r, int32_t k) {
    RegionRows out;
    std::vector<int32_t> acc, merged;
    for (size_t i = 0; i < r.fYs.size(); i += static_cast<size_t>(k)) {
        acc.clear();
        for (size_t j = i; j < std::min(r.fYs.size(), i + static_cast<size_t>(k)); ++j) {
            merged.clear();
            appendToggled(acc.data(), acc.size(), r.fXs.data() + r.fStart[j],
                          static_cast<size_t>(r.fStart[j + 1] - r.fStart[j]), merged);
            acc.swap(merged);
        }
        if (acc.empty()) continue;
        out.fYs.push_back(r.fYs[i]);
        out.fXs.insert(out.fXs.end(), acc.begin(), acc.end());
        out.fStart.push_back(static_cast<int32_t>(out.fXs.size()));
    }
    r.fYs.swap(out.fYs);
    r.fXs.swap(out.fXs);
    r.fStart.swap(out.fStart);
}

}  // namespace

int32_t RegionRows::recordSize() const { return static_cast<int32_t>(std::min<int64_t>(fullSize(*this), INT32_MAX)); }

void RegionRows::writeTo(TbxRegion region, bool coarsenLarge) {
    if (coarsenLarge)
        while (fullSize(*this) >= kCoarsenSize)
            coarsen(*this, static_cast<int32_t>((fullSize(*this) + 10000) / 20000 + 1));
    const int64_t size = fullSize(*this);
    if (size > kTbxRegionMaxSize) {
        TbxRegionSetEmpty(region);
        raiseError(kErrOutOfMemory);
        return;
    }
    TbxBlockResize(region, static_cast<int32_t>(size));
    uint8_t* p = TbxBlockPointer(region);
    if (TbxMemoryResult() != 0 || p == nullptr || TbxBlockGetSize(region) < size) {
        raiseError(kErrOutOfMemory);
        return;
    }
    std::memset(p, 0, 10);
    putBE16(p, static_cast<int32_t>(size));
    if (fYs.empty()) return;
    int32_t left = INT32_MAX, right = INT32_MIN;
    for (const int32_t x : fXs) {
        left = std::min(left, x);
        right = std::max(right, x);
    }
    putBE16(p + 2, fYs.front());
    putBE16(p + 4, left);
    putBE16(p + 6, fYs.back());
    putBE16(p + 8, right);
    if (size == 10) return;
    uint8_t* at = p + 10;
    for (size_t i = 0; i < fYs.size(); ++i) {
        putBE16(at, fYs[i]);
        at += 2;
        for (int32_t j = fStart[i]; j < fStart[i + 1]; ++j, at += 2) putBE16(at, fXs[static_cast<size_t>(j)]);
        putBE16(at, kRegionEnd);
        at += 2;
    }
    putBE16(at, kRegionEnd);
}

namespace {

// The region of the edges the shared converter holds, under the rule, written into region.
void writeConvertedRegion(ScanConverter& converter, int32_t rule, TbxRegion region) {
    RegionRows rows;
    rows.reserve(converter.edgeCount());
    converter.walkRows(rule, [&rows](int32_t y, const int32_t* xs, int32_t n) { rows.addBoundaries(y, xs, n); });
    converter.clear();
    rows.writeTo(region, true);
}

}  // namespace

void buildEntriesRegion(const std::vector<PathEntry>& entries, int32_t rule, const ScanLimit& limit,
                        TbxRegion region) {
    ScanConverter& converter = sharedScanConverter();
    converter.clear();
    converter.setLimit(limit);
    converter.addPath(entries);
    writeConvertedRegion(converter, rule, region);
}

void buildPackedEntriesRegion(const uint8_t* bytes, int32_t used, int32_t rule, const ScanLimit& limit,
                              TbxRegion region) {
    ScanConverter& converter = sharedScanConverter();
    converter.clear();
    converter.setLimit(limit);
    converter.addPackedPath(bytes, used);
    writeConvertedRegion(converter, rule, region);
}

bool entriesContainPixel(const std::vector<PathEntry>& entries, int32_t rule, const ScanLimit& limit, int32_t px,
                         int32_t py) {
    return containsPixel(EntryList{entries}, rule, limit, px, py);
}

bool packedEntriesContainPixel(const uint8_t* bytes, int32_t used, int32_t rule, const ScanLimit& limit, int32_t px,
                               int32_t py) {
    return containsPixel(PackedEntries{bytes, used}, rule, limit, px, py);
}

namespace {

// A region handle freed when the holder goes.
struct RegionHolder {
    TbxRegion region = TbxRegionNew();
    ~RegionHolder() { TbxRegionDispose(region); }
};

// Bands of rows, each closed and painted as soon as one more row would carry it past the region
// size limit; the next band starts from the full boundaries of its first row.
class BandPainter {
public:
    explicit BandPainter(int32_t edges) { fRows.reserve(edges); }
    void row(int32_t y, const int32_t* xs, int32_t n) {
        repeatWideRow(y);
        if (n > kWideRow) {
            // A row too wide for one region: painted by itself in pieces, on every row it lasts.
            flush(y);
            fWide.assign(xs, xs + n);
            fWideY = y;
            paintWide(y);
            return;
        }
        // The row's inversion points are at most its boundaries and the previous row's; closing
        // the band below it takes its boundaries again.
        const int64_t previous = static_cast<int64_t>(fRows.fPrevious.size());
        const int64_t grown = 4 + 2 * (n + previous) + 4 + 2 * static_cast<int64_t>(n);
        if (!fRows.empty() && sizeNow() + grown > kTbxRegionMaxSize) flush(y);
        fRows.addBoundaries(y, xs, n);
    }
    void finish(int32_t y) {
        repeatWideRow(y);
        flush(y);
    }

private:
    static constexpr int32_t kWideRow = 8000;

    int64_t sizeNow() const {
        return 10 + 4 * static_cast<int64_t>(fRows.fYs.size()) + 2 * static_cast<int64_t>(fRows.fXs.size()) + 2;
    }
    void flush(int32_t y) {
        if (!fRows.fPrevious.empty()) fRows.addBoundaries(y, nullptr, 0);
        paint(fRows);
        fRows.clear();
    }
    void repeatWideRow(int32_t y) {
        if (fWide.empty()) return;
        for (int32_t v = fWideY + 1; v < y; ++v) paintWide(v);
        fWide.clear();
    }
    void paintWide(int32_t v) {
        const int32_t n = static_cast<int32_t>(fWide.size());
        for (int32_t at = 0; at < n; at += kWideRow) {
            RegionRows piece;
            piece.addBoundaries(v, fWide.data() + at, std::min(kWideRow, n - at));
            piece.addBoundaries(v + 1, nullptr, 0);
            paint(piece);
        }
    }
    static void paint(RegionRows& rows) {
        if (rows.empty()) return;
        RegionHolder holder;
        rows.writeTo(holder.region, false);
        TbxRegionPaint(holder.region);
    }

    RegionRows fRows;
    std::vector<int32_t> fWide;
    int32_t fWideY = 0;
};

}  // namespace

namespace {

// Paints the edges the shared converter holds under the rule. Where the port lets rows be painted
// straight onto its pixels no region is made: where the pen stores one value, each span of rows
// is stored as it is made; otherwise each row is painted once the next different one shows where
// it ends.
void paintConverted(ScanConverter& converter, int32_t rule, const ScanLimit& limit) {
    const TbxRegionRowPainter direct;
    if (direct.direct()) {
        TbxRowStore store;
        if (direct.storesOneValue(store)) {
            converter.walkRowSpans(rule, [&store](int32_t top, int32_t bottom, const int32_t* xs, int32_t n) {
                store.paintRows(top, bottom, xs, n);
            });
        } else {
            const int32_t* held = nullptr;
            int32_t heldCount = 0, heldY = 0;
            converter.walkRows(rule, [&](int32_t y, const int32_t* xs, int32_t n) {
                if (heldCount > 0) direct.paintRows(heldY, y, held, heldCount);
                held = xs;
                heldCount = n;
                heldY = y;
            });
        }
        converter.clear();
        return;
    }
    BandPainter painter(converter.edgeCount());
    int32_t lastY = limit.top;
    converter.walkRows(rule, [&](int32_t y, const int32_t* xs, int32_t n) {
        painter.row(y, xs, n);
        lastY = y;
    });
    converter.clear();
    painter.finish(lastY);
}

}  // namespace

void paintEntries(const std::vector<PathEntry>& entries, int32_t rule, const ScanLimit& limit) {
    ScanConverter& converter = sharedScanConverter();
    converter.clear();
    converter.setLimit(limit);
    converter.addPath(entries);
    paintConverted(converter, rule, limit);
}

void paintPackedEntries(const uint8_t* bytes, int32_t used, int32_t rule, const ScanLimit& limit) {
    ScanConverter& converter = sharedScanConverter();
    converter.clear();
    converter.setLimit(limit);
    converter.addPackedPath(bytes, used);
    paintConverted(converter, rule, limit);
}
