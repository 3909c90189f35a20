/*
 * Stores regions as big-endian records and does set operations, moves and hit tests on them. A
 * record is parsed by inversionRowsOf into rows of inversion points, the places on a scanline
 * where inside and outside swap relative to the scanline above. sweep combines two such row lists;
 * inset and the oval shapes work on Spans, one full scanline per row, which rowsOfSpans turns back
 * into rows. Results return to the block through writeRows and writeRecord. RegionBands walks a
 * record band by band without building the lists, and tbxCheckRegionRecord reports the first rule
 * a record breaks.
 */
#include "platform/tbxregion.h"

#include <algorithm>
#include <cstring>

#include "platform/tbxbytecursor.h"
#include "platform/tbxscan.h"

using tbxscan::Box;
using tbxscan::InversionRows;
using tbxscan::SetOp;
using tbxscan::Spans;

namespace {

// Ends each row and then the whole record, so it cannot also be a coordinate inside the rows.
constexpr int32_t kRowEnd = 32767;
// The size word and the four words of the box. A record of just this size is a rectangle or empty.
constexpr int32_t kHeadSize = 10;

// The cast restores the sign: 0xFFFE reads as -2.
int32_t read16(TbxByteCursor& in) { return static_cast<int16_t>(in.u16be()); }
// A word inside a record whose size the caller has already checked (the band walk's hot loop).
int32_t read16(const uint8_t* p) { return static_cast<int16_t>((p[0] << 8) | p[1]); }

// Moves p past the word, so successive calls write consecutive words.
void put16(uint8_t*& p, int32_t v) {
    p[0] = static_cast<uint8_t>((static_cast<uint32_t>(v) >> 8) & 0xFF);
    p[1] = static_cast<uint8_t>(static_cast<uint32_t>(v) & 0xFF);
    p += 2;
}

// The record's box; false when the record is too short to hold one.
bool boxOf(const uint8_t* bytes, int32_t available, Box& box) {
    if (bytes == nullptr || available < kHeadSize) return false;
    TbxByteCursor in(bytes, kHeadSize);
    in.skip(2);
    // Each declarator is a full expression, so the four reads happen in this order; as arguments
    // of one function call their order would be unspecified.
    const int32_t top = read16(in), left = read16(in), bottom = read16(in), right = read16(in);
    box = Box{top, left, bottom, right};
    return true;
}

// Stays one short of 32767, the row end: 32000 moved by 1000 gives 32766.
int32_t clampCoordinate(int32_t v) { return std::clamp(v, -32767, 32766); }

// Writes inversion rows as a record (a box alone when they make a rectangle). False when the
// record would pass the limit or the block cannot take it: the region is then left empty.
bool writeRecord(TbxRegion region, const InversionRows& rows) {
    const size_t count = rows.ys.size();
    Box box;
    if (count > 0) {
        // Rows ascend in y, so the first and last give top and bottom. Points ascend just within a
        // row, so left and right need a search over all of them.
        box.top = rows.ys.front();
        box.bottom = rows.ys.back();
        box.left = *std::min_element(rows.xs.begin(), rows.xs.end());
        box.right = *std::max_element(rows.xs.begin(), rows.xs.end());
    }
    // Two rows with the same two points make a rectangle: the second row cancels the first.
    const bool rect = count == 0 ||
                      (count == 2 && rows.start[1] == 2 && rows.start[2] == 4 && rows.xs[0] == rows.xs[2] &&
                       rows.xs[1] == rows.xs[3]);
    // Each row costs four bytes for its y and its end, each point two, and the final end two. An L
    // of three rows with two points each takes 10 + 12 + 12 + 2 = 36 bytes. 64 bits keep the sum
    // from overflowing before the limit is tested.
    int64_t size = kHeadSize;
    if (!rect) size += static_cast<int64_t>(count) * 4 + static_cast<int64_t>(rows.xs.size()) * 2 + 2;
    const auto fail = [region] {
        TbxBlockResize(region, kHeadSize);
        if (uint8_t* p = TbxBlockPointer(region); p != nullptr && TbxBlockGetSize(region) >= kHeadSize) {
            std::memset(p, 0, kHeadSize);
            p[1] = kHeadSize;
        }
        // Set last, because the resize above reports its own outcome through the same memory
        // result.
        tbxSetMemoryResult(kTbxOutOfMemory);
        return false;
    };
    if (size > kTbxRegionMaxSize) return fail();
    TbxBlockResize(region, static_cast<int32_t>(size));
    // The writes below fill exactly size bytes, so the block's real size is checked as well as the
    // result.
    if (TbxMemoryResult() != kTbxNoError || TbxBlockGetSize(region) != size) return fail();
    uint8_t* p = TbxBlockPointer(region);
    put16(p, static_cast<int32_t>(size));
    put16(p, box.top);
    put16(p, box.left);
    put16(p, box.bottom);
    put16(p, box.right);
    if (rect) return true;
    for (size_t r = 0; r < count; ++r) {
        put16(p, rows.ys[r]);
        for (int32_t i = rows.start[r]; i < rows.start[r + 1]; ++i) put16(p, rows.xs[static_cast<size_t>(i)]);
        put16(p, kRowEnd);
    }
    put16(p, kRowEnd);
    return true;
}

void addRow(InversionRows& rows, int32_t y, const std::vector<int32_t>& xs) {
    // A row without points changes nothing and is left out. start keeps one entry more than ys, so
    // row r owns the points from start[r] up to start[r + 1].
    if (xs.empty()) return;
    rows.ys.push_back(y);
    rows.xs.insert(rows.xs.end(), xs.begin(), xs.end());
    rows.start.push_back(static_cast<int32_t>(rows.xs.size()));
}

// Applies one row's inversion points to the boundaries of the current scanline.
void invert(std::vector<int32_t>& line, const int32_t* b, const int32_t* e, std::vector<int32_t>& scratch) {
    scratch.clear();
    tbxscan::symmetricDifference(line.data(), line.data() + line.size(), b, e, scratch);
    line.swap(scratch);
}

// The set operation on two records, row by row: at every y where either operand changes, the
// result's scanline is the operation on the two scanlines, and its inversion points are the
// boundaries by which it differs from the result's previous scanline.
InversionRows sweep(const InversionRows& a, const InversionRows& b, SetOp op) {
    InversionRows out;
    std::vector<int32_t> lineA, lineB, result, previous, changed, scratch;
    size_t ia = 0, ib = 0;
    while (ia < a.ys.size() || ib < b.ys.size()) {
        // Takes the nearer of the two next rows, or the remaining operand's row once the other has
        // run out. When both have a row at y, both are applied before the scanlines are combined.
        const int32_t y = ia == a.ys.size()   ? b.ys[ib]
                          : ib == b.ys.size() ? a.ys[ia]
                                              : std::min(a.ys[ia], b.ys[ib]);
        if (ia < a.ys.size() && a.ys[ia] == y) {
            invert(lineA, a.xs.data() + a.start[ia], a.xs.data() + a.start[ia + 1], scratch);
            ++ia;
        }
        if (ib < b.ys.size() && b.ys[ib] == y) {
            invert(lineB, b.xs.data() + b.start[ib], b.xs.data() + b.start[ib + 1], scratch);
            ++ib;
        }
        result.clear();
        tbxscan::combineRow(lineA.data(), lineA.data() + lineA.size(), lineB.data(), lineB.data() + lineB.size(), op,
                            result);
        changed.clear();
        tbxscan::symmetricDifference(result.data(), result.data() + result.size(), previous.data(),
                                     previous.data() + previous.size(), changed);
        // If the result did not change, no row is added. In the union of two boxes stacked at y 10
        // with the same columns, one ends where the other starts, so y 10 disappears and a plain
        // rectangle remains.
        addRow(out, y, changed);
        previous.swap(result);
    }
    return out;
}

InversionRows rowsOfSpans(const Spans& s) {
    InversionRows rows;
    std::vector<int32_t> changed;
    const int32_t* prev = nullptr;
    const int32_t* prevEnd = nullptr;
    // Goes one step past the last row with an empty scanline, which cancels whatever is still open
    // and closes the region at its bottom. Scanlines equal to the one above add no row.
    for (int32_t r = 0; r <= s.rows(); ++r) {
        const int32_t* cur = r < s.rows() ? s.rowBegin(r) : nullptr;
        const int32_t* curEnd = r < s.rows() ? s.rowEnd(r) : nullptr;
        changed.clear();
        tbxscan::symmetricDifference(cur, curEnd, prev, prevEnd, changed);
        addRow(rows, s.top + r, changed);
        prev = cur;
        prevEnd = curEnd;
    }
    return rows;
}

// Writes inversion rows as writeRecord does. The rows of a record cannot hold 32767, the value that
// ends a row and the record: a region that is no rectangle and reaches it is cut at 32766 (its
// last column or row of pixels, at the edge of the coordinates, goes).
bool writeRows(TbxRegion region, const InversionRows& rows) {
    const bool rect = rows.ys.empty() || (rows.ys.size() == 2 && rows.start[1] == 2 && rows.start[2] == 4 &&
                                          rows.xs[0] == rows.xs[2] && rows.xs[1] == rows.xs[3]);
    const bool reaches = !rows.ys.empty() &&
                         (rows.ys.back() >= kRowEnd || *std::max_element(rows.xs.begin(), rows.xs.end()) >= kRowEnd);
    // A rectangle may reach 32767, since its record has a box and no rows.
    if (rect || !reaches) return writeRecord(region, rows);
    // The limit is a rectangle from -32768 to 32766 both ways. After the intersection no bound is
    // above 32766, so the result can go straight to writeRecord.
    InversionRows limit;
    limit.ys = {-32768, kRowEnd - 1};
    limit.xs = {-32768, kRowEnd - 1, -32768, kRowEnd - 1};
    limit.start = {0, 2, 4};
    return writeRecord(region, sweep(rows, limit, SetOp::Intersect));
}

void combineRegions(TbxRegion a, TbxRegion b, TbxRegion dest, SetOp op) {
    // Both operands are parsed into lists before dest is resized, so dest may be the same region
    // as a or b.
    const InversionRows ra = tbxscan::inversionRowsOf(a), rb = tbxscan::inversionRowsOf(b);
    writeRows(dest, sweep(ra, rb, op));
}

}  // namespace

namespace tbxscan {

InversionRows inversionRowsOf(const uint8_t* bytes, int32_t available) {
    InversionRows rows;
    Box box;
    if (!boxOf(bytes, available, box)) return rows;
    TbxByteCursor in(bytes, static_cast<size_t>(available));
    // Reads no further than the smaller of the stored size and the bytes really there.
    const int32_t size = std::min(static_cast<int32_t>(in.u16be()), available);
    if (size <= kHeadSize) {
        if (box.empty()) return rows;
        // A rectangle is spelled out as two equal rows, so callers need no separate case for it.
        rows.ys = {box.top, box.bottom};
        rows.xs = {box.left, box.right, box.left, box.right};
        rows.start = {0, 2, 4};
        return rows;
    }
    int32_t at = kHeadSize;
    in.seek(kHeadSize);
    std::vector<int32_t> line, scratch, xs;
    while (at + 2 <= size) {
        const int32_t y = read16(in);
        at += 2;
        if (y == kRowEnd) break;
        // A y that does not ascend ends the parse; the rows before it are kept.
        if (!rows.ys.empty() && y <= rows.ys.back()) break;
        xs.clear();
        // Stays false when the row is cut off by the record's size or its points stop ascending.
        // Such a row, or one with an odd number of points, is dropped whole and ends the parse.
        bool closed = false;
        while (at + 2 <= size) {
            const int32_t x = read16(in);
            at += 2;
            if (x == kRowEnd) {
                closed = true;
                break;
            }
            if (!xs.empty() && x <= xs.back()) break;
            xs.push_back(x);
        }
        if (!closed || (xs.size() & 1) != 0) break;
        addRow(rows, y, xs);
    }
    return rows;
}

InversionRows inversionRowsOf(TbxRegion region) {
    return inversionRowsOf(TbxBlockPointer(region), region == 0 ? 0 : TbxBlockGetSize(region));
}

Spans spansOf(TbxRegion region) {
    const InversionRows rows = inversionRowsOf(region);
    Spans s;
    if (rows.ys.empty()) {
        s.reset(0);
        return s;
    }
    s.reset(rows.ys.front());
    std::vector<int32_t> line, scratch;
    // Row r holds for the scanlines from its y up to the next row's y, so rows at 0, 10 and 20
    // give 20 scanlines. The last row just closes the region and starts none. The size of the
    // result grows with the region's height, unlike that of the inversion rows.
    for (size_t r = 0; r + 1 < rows.ys.size(); ++r) {
        invert(line, rows.xs.data() + rows.start[r], rows.xs.data() + rows.start[r + 1], scratch);
        for (int32_t y = rows.ys[r]; y < rows.ys[r + 1]; ++y) {
            s.xs.insert(s.xs.end(), line.begin(), line.end());
            s.endRow();
        }
    }
    return s;
}

// Keeps the pointer and reads the bytes in place, so they must stay where they are until the walk
// is over.
RegionBands::RegionBands(const uint8_t* bytes, int32_t available) : fBytes(bytes) {
    Box box;
    if (!boxOf(bytes, available, box)) return;
    fSize = std::min(static_cast<int32_t>(static_cast<uint16_t>((bytes[0] << 8) | bytes[1])), available);
    fAt = kHeadSize;
    if (fSize <= kHeadSize) {
        // With size 0 an empty box yields no band, as readRow finds nothing to read; a filled box
        // is served through fRect.
        fSize = 0;
        if (box.empty()) return;
        fRect = true;
        fTop = box.top;
        fBottom = box.bottom;
        fLine = {box.left, box.right};
    }
}

// The next row with inversion points into fInversions; false at the record's end or at a row
// that breaks the layout (as inversionRowsOf stops).
bool RegionBands::readRow(int32_t& y) {
    while (fAt + 2 <= fSize) {
        y = read16(fBytes + fAt);
        fAt += 2;
        // fY is the last row taken, so a y that is not below it on the plane ends the walk.
        if (y == kRowEnd || (fStarted && y <= fY)) return false;
        fInversions.clear();
        bool closed = false;
        while (fAt + 2 <= fSize) {
            const int32_t x = read16(fBytes + fAt);
            fAt += 2;
            if (x == kRowEnd) {
                closed = true;
                break;
            }
            if (!fInversions.empty() && x <= fInversions.back()) return false;
            fInversions.push_back(x);
        }
        if (!closed || (fInversions.size() & 1) != 0) return false;
        // A row with no points is passed over and the next one is read.
        if (!fInversions.empty()) return true;
    }
    return false;
}

bool RegionBands::next() {
    // The constructor has already set the one band of a rectangle, so the first call returns true
    // and later ones false.
    if (fRect) {
        const bool first = !fStarted;
        fStarted = true;
        return first;
    }
    for (;;) {
        // A row's points wait here until the next call, because the band being returned still
        // shows the scanline above them. With rows at 0, 10 and 20, the first call reads 0 and 10
        // and returns band 0 to 10; the second applies row 10, reads 20 and returns 10 to 20; the
        // third finds no row. A vertical gap comes out as a band with an empty fLine.
        if (fPending) {
            invert(fLine, fInversions.data(), fInversions.data() + fInversions.size(), fScratch);
            fPending = false;
        }
        int32_t y = 0;
        if (!readRow(y)) {
            // Makes readRow fail at once on any later call, so the walk stays finished.
            fSize = 0;
            return false;
        }
        fPending = true;
        const bool had = fStarted;
        fTop = fY;
        fBottom = y;
        fY = y;
        fStarted = true;
        if (had) return true;
    }
}

bool regionIsRect(TbxRegion region, Box& box) {
    const uint8_t* p = TbxBlockPointer(region);
    const int32_t available = region == 0 ? 0 : TbxBlockGetSize(region);
    if (!boxOf(p, available, box)) return false;
    // Decided by the size word alone: a longer record is reported as no rectangle without reading
    // its rows.
    if (TbxByteCursor(p, static_cast<size_t>(available)).u16be() > kHeadSize) return false;
    // An empty region also counts as a rectangle, and its box is replaced by the default one.
    if (box.empty()) box = Box{};
    return true;
}

bool writeRegion(TbxRegion region, const Spans& s) { return writeRows(region, rowsOfSpans(s)); }

}  // namespace tbxscan

TbxRegion TbxRegionNew() {
    const TbxRegion region = TbxBlockNew(kHeadSize);
    if (uint8_t* p = TbxBlockPointer(region)) {
        std::memset(p, 0, kHeadSize);
        p[1] = kHeadSize;
    }
    return region;
}

void TbxRegionSetEmpty(TbxRegion region) { writeRows(region, InversionRows{}); }

void TbxRegionSetToRect(TbxRegion region, const TbxRect16& r) {
    InversionRows rows;
    // A rectangle with no height or width, or with swapped sides, gives the empty region.
    if (r.bottom > r.top && r.right > r.left) {
        rows.ys = {r.top, r.bottom};
        rows.xs = {r.left, r.right, r.left, r.right};
        rows.start = {0, 2, 4};
    }
    writeRows(region, rows);
}

void TbxRegionSetToRectCoords(TbxRegion region, int16_t left, int16_t top, int16_t right, int16_t bottom) {
    TbxRegionSetToRect(region, TbxRect16{top, left, bottom, right});
}

void TbxRegionCopy(TbxRegion source, TbxRegion dest) {
    if (source == dest) return;
    // Copied through the parsed rows and not byte by byte, so dest receives just the rows that
    // inversionRowsOf accepts.
    writeRows(dest, tbxscan::inversionRowsOf(source));
}

void TbxRegionUnion(TbxRegion a, TbxRegion b, TbxRegion dest) { combineRegions(a, b, dest, SetOp::Union); }
void TbxRegionIntersect(TbxRegion a, TbxRegion b, TbxRegion dest) { combineRegions(a, b, dest, SetOp::Intersect); }
void TbxRegionDifference(TbxRegion a, TbxRegion b, TbxRegion dest) { combineRegions(a, b, dest, SetOp::Difference); }
void TbxRegionXor(TbxRegion a, TbxRegion b, TbxRegion dest) { combineRegions(a, b, dest, SetOp::Xor); }

void TbxRegionOffset(TbxRegion region, int16_t dh, int16_t dv) {
    InversionRows rows = tbxscan::inversionRowsOf(region);
    // The sum is made in 32 bits and clamped before it is stored as a 16-bit word, so it cannot
    // wrap to the other side.
    for (int32_t& y : rows.ys) y = clampCoordinate(y + dv);
    for (int32_t& x : rows.xs) x = clampCoordinate(x + dh);
    writeRows(region, rows);
}

void TbxRegionInset(TbxRegion region, int16_t dh, int16_t dv) {
    const Spans in = tbxscan::spansOf(region);
    // Across: each run moves its ends in by dh (out for a negative dh); runs that meet merge.
    Spans across;
    across.reset(in.top);
    for (int32_t r = 0; r < in.rows(); ++r) {
        // Runs are stored as pairs of left and right: with dh 3, 10 to 30 becomes 13 to 27.
        for (const int32_t* p = in.rowBegin(r); p != in.rowEnd(r); p += 2) across.add(p[0] + dh, p[1] - dh);
        across.endRow();
    }
    // Down: a row keeps what all rows within dv of it hold (or gains what any of them holds).
    const int32_t reach = dv < 0 ? -dv : dv;
    Spans out;
    // Growing adds reach rows above and below. Shrinking keeps the range and lets rows near the
    // edges come out empty.
    const int32_t top = dv < 0 ? across.top - reach : across.top;
    const int32_t bottom = dv < 0 ? across.bottom() + reach : across.bottom();
    out.reset(top);
    std::vector<int32_t> acc, next;
    for (int32_t y = top; y < bottom; ++y) {
        acc.clear();
        bool first = true;
        for (int32_t k = y - reach; k <= y + reach; ++k) {
            // Rows outside the region count as empty. With rows 0 to 9 and dv 2, y 1 looks at rows
            // -1 to 3 and loses everything to the missing row -1, while y 2 looks at 0 to 4; rows
            // 2 to 7 remain.
            const bool has = k >= across.top && k < across.bottom();
            const int32_t* b = has ? across.rowBegin(k - across.top) : nullptr;
            const int32_t* e = has ? across.rowEnd(k - across.top) : nullptr;
            // The first row is taken as it is; intersecting it with the empty starting list would
            // leave nothing.
            if (first) {
                acc.assign(b, e);
                first = false;
                continue;
            }
            next.clear();
            tbxscan::combineRow(acc.data(), acc.data() + acc.size(), b, e, dv < 0 ? SetOp::Union : SetOp::Intersect,
                                next);
            acc.swap(next);
        }
        out.xs.insert(out.xs.end(), acc.begin(), acc.end());
        out.endRow();
    }
    tbxscan::writeRegion(region, out);
}

bool TbxPointInRegion(TbxPoint16 point, TbxRegion region) {
    const InversionRows rows = tbxscan::inversionRowsOf(region);
    bool inside = false;
    // Counts the inversion points at or above and at or left of the point; an odd count means
    // inside. In an L with rows 0: 0, 20; 10: 10, 20; 20: 0, 10, the point h 15, v 15 meets 0 and
    // 10 and is outside, while h 5, v 15 meets just 0 and is inside. The <= tests put the top and
    // left edges inside, the bottom and right edges outside.
    for (size_t r = 0; r < rows.ys.size() && rows.ys[r] <= point.v; ++r)
        for (int32_t i = rows.start[r]; i < rows.start[r + 1] && rows.xs[static_cast<size_t>(i)] <= point.h; ++i)
            inside = !inside;
    return inside;
}

bool TbxRectIntersectsRegion(const TbxRect16& r, TbxRegion region) {
    if (r.bottom <= r.top || r.right <= r.left) return false;
    InversionRows rect;
    rect.ys = {r.top, r.bottom};
    rect.xs = {r.left, r.right, r.left, r.right};
    rect.start = {0, 2, 4};
    // Any row in the intersection means at least one shared pixel; touching edges do not count.
    return !sweep(rect, tbxscan::inversionRowsOf(region), SetOp::Intersect).ys.empty();
}

bool TbxRegionIsEmpty(TbxRegion region) { return tbxscan::inversionRowsOf(region).ys.empty(); }

bool TbxRegionEqual(TbxRegion a, TbxRegion b) {
    const InversionRows ra = tbxscan::inversionRowsOf(a), rb = tbxscan::inversionRowsOf(b);
    // Compares parsed rows and not bytes, so a rectangle stored as a box equals the same one
    // spelled out in rows.
    return ra.ys == rb.ys && ra.xs == rb.xs && ra.start == rb.start;
}

TbxRect16 TbxRegionBounds(TbxRegion region) {
    Box box;
    // Takes the stored box without reading the rows; a record too short for one gives an empty
    // rectangle.
    if (!boxOf(TbxBlockPointer(region), region == 0 ? 0 : TbxBlockGetSize(region), box)) return TbxRect16{0, 0, 0, 0};
    return TbxRect16{static_cast<int16_t>(box.top), static_cast<int16_t>(box.left), static_cast<int16_t>(box.bottom),
                     static_cast<int16_t>(box.right)};
}

void TbxRegionSetToOval(TbxRegion region, const TbxRect16& r) {
    tbxscan::writeRegion(region, tbxscan::ovalSpans(Box{r.top, r.left, r.bottom, r.right}));
}

void TbxRegionSetToRoundRect(TbxRegion region, const TbxRect16& r, int16_t ovalWidth, int16_t ovalHeight) {
    tbxscan::writeRegion(region, tbxscan::roundRectSpans(Box{r.top, r.left, r.bottom, r.right}, ovalWidth, ovalHeight));
}

// Returns an empty string when no rule is broken, otherwise a text naming the first breach. It
// reports what inversionRowsOf would quietly cut off or skip.
std::string tbxCheckRegionRecord(const uint8_t* bytes, int32_t available) {
    if (bytes == nullptr || available < kHeadSize) return "shorter than its 10-byte head";
    TbxByteCursor in(bytes, static_cast<size_t>(available));
    const int32_t size = in.u16be();
    // Initializers in braces are evaluated left to right, so the words are read as top, left,
    // bottom, right.
    const Box box{static_cast<int16_t>(in.u16be()), static_cast<int16_t>(in.u16be()),
                  static_cast<int16_t>(in.u16be()), static_cast<int16_t>(in.u16be())};
    if (size < kHeadSize) return "size below 10";
    if (size > available) return "size past the end of its block";
    if ((size & 1) != 0) return "odd size";
    // A 10-byte record has no rows to check, and its box may be empty.
    if (size == kHeadSize) return "";
    if (box.empty()) return "rows under an empty box";
    TbxByteCursor body = in.part(kHeadSize, static_cast<size_t>(size - kHeadSize));
    std::vector<int32_t> line, scratch, xs;
    // Lies below any 16-bit y, so the first row passes the order test even at -32768.
    int32_t lastY = INT32_MIN;
    while (true) {
        if (body.remaining() < 2) return "no final 32767";
        const int32_t y = static_cast<int16_t>(body.u16be());
        if (y == kRowEnd) break;
        if (y <= lastY) return "rows out of order";
        // y may equal the bottom, because the closing row stands there; for the same reason x may
        // equal the right edge.
        if (y < box.top || y > box.bottom) return "a row outside the box";
        lastY = y;
        xs.clear();
        while (true) {
            if (body.remaining() < 2) return "a row without its 32767";
            const int32_t x = static_cast<int16_t>(body.u16be());
            if (x == kRowEnd) break;
            if (!xs.empty() && x <= xs.back()) return "inversion points out of order";
            if (x < box.left || x > box.right) return "an inversion point outside the box";
            xs.push_back(x);
        }
        if (xs.empty() || (xs.size() & 1) != 0) return "a row with an odd number of inversion points";
        // Carries the scanline forward so the end can show whether every opened run was closed.
        // Rows 0: 0, 20 and 10: 10, 20 without a third row would leave 0 to 10 set.
        invert(line, xs.data(), xs.data() + xs.size(), scratch);
    }
    if (body.remaining() != 0) return "bytes after the final 32767";
    if (!line.empty()) return "the last row leaves pixels set";
    return "";
}

std::string TbxRegionCheck(TbxRegion region) {
    return tbxCheckRegionRecord(TbxBlockPointer(region), region == 0 ? 0 : TbxBlockGetSize(region));
}
