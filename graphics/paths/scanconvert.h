// Scan conversion of device paths: edges between whole-pixel points, walked row by row under the
// non-zero or even-odd rule, written as toolbox regions (clips, update areas, hit tests) or
// painted in bands.
//
// A path's points are rounded to whole pixels (halves away from zero), curves flattened first
// (flattenCubic) and every sub-path closed back to its start. An edge from (x0, y0) to (x1, y1)
// covers the rows between its ends; on row y its boundary lies at floor(x) with
// x = x_top + 1/2 + (|dx| / (|dx| + 1)) / 2 + (y - y_top) * dx / dy in 16.16, formed in 64 bits,
// so a vertical edge at x bounds the pixels from x on. A row's boundaries are the edges where
// the winding count leaves or reaches zero (non-zero rule) or every edge (even-odd), clamped into
// the limit rectangle's horizontal range; a region's inversion points of row y are the
// boundaries that row y and row y - 1 do not share.
#pragma once
#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/base/tbxtypes.h"
#include "postscript/device/canvasclasses.h"

inline constexpr int32_t kScanRuleNonZero = 0;  // any other rule is even-odd

// Rows top..bottom - 1 are converted; boundaries are clamped into left..right.
struct ScanLimit {
    int32_t top, left, bottom, right;
};
ScanLimit scanLimitOf(const TbxRect16& r);

// The edge table: kept between conversions and grown in steps of 100 edges.
class ScanConverter {
public:
    void clear();
    // A straight edge between whole-pixel points; horizontal edges and edges outside the limit's
    // rows are left out.
    void addEdge(int32_t x0, int32_t y0, int32_t x1, int32_t y1);
    // Every piece of the entries, each sub-path closed.
    void addPath(const std::vector<PathEntry>& entries);
    // The same for a path's packed entries (as MPath stores them), read in place.
    void addPackedPath(const uint8_t* bytes, int32_t used);
    // Region records end their rows with 32767: no row or point reaches it.
    void setLimit(const ScanLimit& limit) {
        fLimit = ScanLimit{std::max(limit.top, -32767), std::max(limit.left, -32767), std::min(limit.bottom, 32766),
                           std::min(limit.right, 32766)};
    }
    const ScanLimit& limit() const { return fLimit; }
    int32_t edgeCount() const { return static_cast<int32_t>(fEdges.size()); }

    // Calls row(y, boundaries, count) for every row whose boundaries differ from the row above
    // (the first row compared with none); after the last such row, one call with no boundaries
    // at the row below the last edge when the row above had any. A row's boundaries stay where
    // they are until the call after the next one returns: each call may still read the row before.
    template <typename RowFn>
    void walkRows(int32_t rule, RowFn&& row);
    // Calls rows(top, bottom, boundaries, count) for the rows top .. bottom - 1 that share the
    // boundaries, span after span from the first row on, without comparing rows: consecutive
    // spans may have the same boundaries, and spans may have none. The boundaries stay where they
    // are until the call returns.
    template <typename RowsFn>
    void walkRowSpans(int32_t rule, RowsFn&& rows);

private:
    struct Edge {
        int32_t top, bottom;
        int32_t direction;  // +1 drawn downward, -1 upward
        int64_t x;          // 16.16 on its top row
        int64_t step;       // 16.16 per row
    };
    // An edge across the rows being walked.
    struct Active {
        int64_t x;  // 16.16 on the row after the last one made
        int64_t step;
        // Its crossing on the last row made, x * 2 + (1 for an edge drawn downward), in the high
        // half (ordered as numbers, crossings come by x, upward edges first at the same x), and
        // its bottom row in the low half.
        int64_t key;
        int32_t crossing() const { return static_cast<int32_t>(key >> 32); }
        int32_t bottom() const { return static_cast<int32_t>(static_cast<uint32_t>(key)); }
    };
    bool beginWalk();
    // Boundaries of the row fY into fRow; moves on to the next row where anything can change.
    void rowBoundaries(int32_t rule);
    // Whether the row just made has the last different row's boundaries (compared in place: rows
    // are short).
    bool rowRepeats() const {
        if (fRowCount != fPreviousCount) return false;
        const int32_t* const a = fRow.data() + 1;
        const int32_t* const b = fPreviousRow.data() + 1;
        for (int32_t i = 0; i < fRowCount; ++i)
            if (a[i] != b[i]) return false;
        return true;
    }

    std::vector<Edge> fEdges;
    // The edges across the row, fActiveCount of them, kept in the order of their crossings on the
    // last row made: from row to row that order seldom changes. Room for every edge.
    std::vector<Active> fActive;
    size_t fActiveCount = 0;
    // A row's boundaries and the last different row's from their second slot on, each with room
    // for every edge.
    std::vector<int32_t> fRow, fPreviousRow;
    int32_t fRowCount = 0, fPreviousCount = 0;
    ScanLimit fLimit{-32768, -32768, 32767, 32767};
    int32_t fLowest = 32767, fHighest = -32767;
    size_t fNext = 0;  // next edge (sorted by top) not yet active
    int32_t fY = 0;
};

// The converter every conversion of the process reuses.
ScanConverter& sharedScanConverter();

// Inversion rows collected for a region record.
class RegionRows {
public:
    // Adds row y whose boundaries are given; the inversion points are those the previous row
    // does not share. A row without inversion points is left out.
    void addBoundaries(int32_t y, const int32_t* xs, int32_t count);
    // The record's size in bytes as it stands (10 for the empty and rectangle forms).
    int32_t recordSize() const;
    // Writes the region (coarsened while it is 20001 bytes or more when coarsen is set); raises
    // -108 when the block cannot take it.
    void writeTo(TbxRegion region, bool coarsen);
    bool empty() const { return fYs.empty(); }
    void clear();
    // Room for the rows a path of this many edges usually makes, so that they are not copied as
    // they grow.
    void reserve(int32_t edges);

    std::vector<int32_t> fYs;
    std::vector<int32_t> fStart{0};
    std::vector<int32_t> fXs;
    std::vector<int32_t> fPrevious;
};

// The region of the entries under the rule inside the limit (coarsened as regions are), written
// into region. Raises -108 when memory runs out.
void buildEntriesRegion(const std::vector<PathEntry>& entries, int32_t rule, const ScanLimit& limit,
                        TbxRegion region);
// Whether pixel (x, y) lies in the region buildEntriesRegion makes of the entries under the rule
// within the limit, worked out from the edges that cross row y alone.
bool entriesContainPixel(const std::vector<PathEntry>& entries, int32_t rule, const ScanLimit& limit, int32_t x,
                         int32_t y);
// The same for a path's packed entries (as MPath stores them), read in place: the bytes must not
// move while it works.
bool packedEntriesContainPixel(const uint8_t* bytes, int32_t used, int32_t rule, const ScanLimit& limit, int32_t x,
                               int32_t y);
// The edges of a path's packed entries kept for its hit tests, in a toolbox block: every edge the
// converter makes of them over all rows, filed under bands of rows. 0 when the path is too large
// to keep them or the block cannot be had: the caller walks the entries instead.
TbxHandle buildHitEdges(const uint8_t* bytes, int32_t used);
// What packedEntriesContainPixel answers for the entries the edges were built from.
bool hitEdgesContainPixel(TbxHandle edges, int32_t rule, const ScanLimit& limit, int32_t x, int32_t y);
// Paints the entries under the rule with the current port's pen, in bands that each stay a valid
// region, none coarsened: the pixels are the region's wherever that is not coarsened.
void paintEntries(const std::vector<PathEntry>& entries, int32_t rule, const ScanLimit& limit);
// The same for a path's packed entries: they are read before anything is painted, so they may
// move once painting starts.
void paintPackedEntries(const uint8_t* bytes, int32_t used, int32_t rule, const ScanLimit& limit);
// buildEntriesRegion for a path's packed entries, read before the region is written.
void buildPackedEntriesRegion(const uint8_t* bytes, int32_t used, int32_t rule, const ScanLimit& limit,
                              TbxRegion region);

// ---- Template body ----

template <typename RowFn>
void ScanConverter::walkRows(int32_t rule, RowFn&& row) {
    if (!beginWalk()) return;
    fPreviousCount = 0;
    const int32_t last = std::min(fHighest, fLimit.bottom);
    while (fY < last) {
        const int32_t y = fY;
        rowBoundaries(rule);
        if (!rowRepeats()) {
            row(y, fRow.data() + 1, fRowCount);
            fPreviousRow.swap(fRow);
            std::swap(fPreviousCount, fRowCount);
        }
    }
    if (fPreviousCount != 0) row(last, nullptr, 0);
}

template <typename RowsFn>
void ScanConverter::walkRowSpans(int32_t rule, RowsFn&& rows) {
    if (!beginWalk()) return;
    const int32_t last = std::min(fHighest, fLimit.bottom);
    while (fY < last) {
        const int32_t y = fY;
        rowBoundaries(rule);
        rows(y, std::min(fY, last), fRow.data() + 1, fRowCount);
    }
}
