#include "platform/drawing/tbxregion.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <utility>

#include "platform/base/tbxbytecursor.h"
#include "platform/drawing/tbxscan.h"

using tbxscan::Box;
using tbxscan::InversionRows;
using tbxscan::Scratch;
using tbxscan::SetOp;
using tbxscan::Spans;

namespace {

constexpr int32_t kRowEnd = 32767;
constexpr int32_t kHeadSize = 10;

int32_t read16(TbxByteCursor& in) { return static_cast<int16_t>(in.u16be()); }
// A word inside a record whose size the caller has already checked (the band walk's hot loop).
int32_t read16(const uint8_t* p) { return static_cast<int16_t>((p[0] << 8) | p[1]); }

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
    const int32_t top = read16(in), left = read16(in), bottom = read16(in), right = read16(in);
    box = Box{top, left, bottom, right};
    return true;
}

int32_t clampCoordinate(int32_t v) { return std::clamp(v, -32767, 32766); }

// Stores a record in a region: the box alone when rows is empty, else the box and the rows as
// stored (without the final 32767). False when it would pass the limit or the block cannot take
// it: the region is then left empty and the memory result is -108.
bool storeRecord(TbxRegion region, const Box& box, const uint8_t* rows, size_t rowBytes) {
    const int64_t size = rowBytes == 0 ? kHeadSize : kHeadSize + static_cast<int64_t>(rowBytes) + 2;
    const auto fail = [region] {
        TbxBlockResize(region, kHeadSize);
        if (uint8_t* p = TbxBlockPointer(region); p != nullptr && TbxBlockGetSize(region) >= kHeadSize) {
            std::memset(p, 0, kHeadSize);
            p[1] = kHeadSize;
        }
        tbxSetMemoryResult(kTbxOutOfMemory);
        return false;
    };
    if (size > kTbxRegionMaxSize) return fail();
    // What the region held is not kept: a block that must grow copies only its head.
    if (TbxBlockGetSize(region) > kHeadSize && TbxBlockGetSize(region) < size) TbxBlockResize(region, kHeadSize);
    TbxBlockResize(region, static_cast<int32_t>(size));
    if (TbxMemoryResult() != kTbxNoError || TbxBlockGetSize(region) != size) return fail();
    uint8_t* p = TbxBlockPointer(region);
    put16(p, static_cast<int32_t>(size));
    put16(p, box.top);
    put16(p, box.left);
    put16(p, box.bottom);
    put16(p, box.right);
    if (rowBytes == 0) return true;
    std::memcpy(p, rows, rowBytes);
    p += rowBytes;
    put16(p, kRowEnd);
    return true;
}

// A record built row by row as the rows come, then stored in a region: a box alone when the rows
// make a rectangle, else the rows as they came. The rows are kept in blocks of the operation's
// scratch.
class RecordWriter {
public:
    explicit RecordWriter(Scratch& scratch) : fScratch(scratch) {}
    // Room for the rows of a record of about this many bytes, before any are added.
    void expect(size_t bytes) { grow(bytes); }
    // A row with inversion points, below the rows before it.
    void add(int32_t y, const int32_t* xs, const int32_t* end) {
        const size_t count = static_cast<size_t>(end - xs), need = fUsed + 2 * count + 4;
        if (need > fRoom) grow(std::max(need, 2 * fRoom));
        uint8_t* p = fBody + fUsed;
        fUsed = need;
        put16(p, y);
        for (const int32_t* x = xs; x != end; ++x) put16(p, *x);
        put16(p, kRowEnd);
        if (fRows < 2) {
            fPair[fRows] = count == 2;
            fFirst[fRows] = count == 2 ? std::pair{xs[0], xs[1]} : std::pair{0, 0};
        }
        if (fRows == 0) fBox.top = y;
        fBox.bottom = y;
        fBox.left = fRows == 0 ? xs[0] : std::min(fBox.left, xs[0]);
        fBox.right = fRows == 0 ? end[-1] : std::max(fBox.right, end[-1]);
        ++fRows;
    }
    // No rows, or two rows of the same two inversion points.
    bool rectangle() const {
        return fRows == 0 || (fRows == 2 && fPair[0] && fPair[1] && fFirst[0] == fFirst[1]);
    }
    // The rows reach 32767, which a record's rows cannot hold.
    bool reachesTheEdge() const { return fRows > 0 && (fBox.bottom >= kRowEnd || fBox.right >= kRowEnd); }
    // Writes the record into the region, as storeRecord does.
    bool store(TbxRegion region) const {
        return rectangle() ? storeRecord(region, fBox, nullptr, 0) : storeRecord(region, fBox, fBody, fUsed);
    }

private:
    void grow(size_t room) {
        uint8_t* const body = reinterpret_cast<uint8_t*>(fScratch.take((room + 3) / 4));
        if (fUsed > 0) std::memcpy(body, fBody, fUsed);
        fBody = body;
        fRoom = room;
    }

    Scratch& fScratch;
    uint8_t* fBody = nullptr;  // the rows as stored, in the first fUsed of fRoom bytes
    size_t fUsed = 0, fRoom = 0;
    int32_t fRows = 0;
    Box fBox;  // all zero until the first row
    bool fPair[2] = {false, false};  // the first two rows have two points each
    std::pair<int32_t, int32_t> fFirst[2];
};

// Writes inversion rows as a record (a box alone when they make a rectangle). False when the
// record would pass the limit or the block cannot take it: the region is then left empty.
bool writeRecord(TbxRegion region, const InversionRows& rows) {
    Scratch scratch;
    RecordWriter out(scratch);
    for (size_t r = 0; r < rows.ys.size(); ++r)
        out.add(rows.ys[r], rows.xs.data() + rows.start[r], rows.xs.data() + rows.start[r + 1]);
    return out.store(region);
}

void addRow(InversionRows& rows, int32_t y, const std::vector<int32_t>& xs) {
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

// The rows of inversion rows, read as a record's rows are: each row's points are followed by
// INT32_MAX, as RecordRows gives them.
class ListRows {
public:
    explicit ListRows(const InversionRows& rows)
        : fRows(rows), fXs(std::make_unique_for_overwrite<int32_t[]>(rows.xs.size() + 1)) {}
    size_t points() const { return fRows.xs.size(); }
    bool next() {
        if (++fRow >= static_cast<ptrdiff_t>(fRows.ys.size())) return false;
        const int32_t* from = fRows.xs.data() + fRows.start[static_cast<size_t>(fRow)];
        const int32_t* to = fRows.xs.data() + fRows.start[static_cast<size_t>(fRow) + 1];
        fEnd = std::copy(from, to, fXs.get());
        *fEnd = INT32_MAX;
        return true;
    }
    int32_t y() const { return fRows.ys[static_cast<size_t>(fRow)]; }
    const int32_t* begin() const { return fXs.get(); }
    const int32_t* end() const { return fEnd; }

private:
    const InversionRows& fRows;
    std::unique_ptr<int32_t[]> fXs;
    int32_t* fEnd = nullptr;
    ptrdiff_t fRow = -1;
};

// Which pixels the operation keeps: bit 2a + b is set when a pixel in a (a = 1) or not, and in b
// or not, is in the result.
uint32_t truthTable(SetOp op) {
    switch (op) {
        case SetOp::Union: return 0b1110;
        case SetOp::Intersect: return 0b1000;
        case SetOp::Difference: return 0b0100;
        case SetOp::Xor: return 0b0110;
    }
    return 0;
}

// Ends every list of points the sweep reads: above every coordinate, so that a list's end needs
// no test of its own.
constexpr int32_t kPast = INT32_MAX;
constexpr int32_t kNoPoints[1] = {kPast};

// An operand's scanline while its rows are swept, ended by kPast, and room for the next.
struct Scanline {
    int32_t* now = nullptr;
    int32_t* spare = nullptr;
};

// A row's inversion points applied to a scanline alone: points in both cancel.
void applyRow(Scanline& line, const int32_t* row) {
    const int32_t* p = line.now;
    int32_t* w = line.spare;
    for (;;) {
        const int32_t x = std::min(*p, *row);
        if (x == kPast) break;
        const uint32_t inLine = *p == x, inRow = *row == x;
        *w = x;
        w += inLine ^ inRow;
        p += inLine;
        row += inRow;
    }
    *w = kPast;
    std::swap(line.now, line.spare);
}

// One row of the set operation: the operands' scanlines take the inversion points ia and ib
// (both ended by kPast; an operand that does not move has none); writes the result's inversion
// points at the row from out on, returns their end, and moves the scanlines on. Only the columns
// the inversion points change are walked point by point: between them neither operand changes,
// so neither does the result. The walk has no branches that depend on the points. Most rows move
// one operand only: the other's part of the walk is left out at compile time.
template <bool kMoveA, bool kMoveB>
int32_t* sweepRow(uint32_t table, Scanline& a, const int32_t* ia, Scanline& b, const int32_t* ib, int32_t* out) {
    constexpr uint32_t moveA = kMoveA, moveB = kMoveB;
    const int32_t *pa = a.now, *pb = b.now;
    int32_t *wa = a.spare, *wb = b.spare;
    uint32_t inA = 0, inB = 0;  // the operands' pixels just left of the point reached
    for (;;) {
        // Up to the next inversion point the scanlines are copied as they are.
        const int32_t stop = kMoveA && kMoveB ? std::min(*ia, *ib) : kMoveA ? *ia : *ib;
        if (stop == kPast) break;
        if (moveA) {
            for (; *pa < stop; inA ^= 1) *wa++ = *pa++;
        } else {
            for (; *pa < stop; inA ^= 1) ++pa;
        }
        if (moveB) {
            for (; *pb < stop; inB ^= 1) *wb++ = *pb++;
        } else {
            for (; *pb < stop; inB ^= 1) ++pb;
        }
        // From stop, point by point until both operands' rows are back where they were.
        uint32_t flipA = 0, flipB = 0, changed = 0;
        do {
            const int32_t x = std::min(std::min(*pa, kMoveA ? *ia : kPast), std::min(*pb, kMoveB ? *ib : kPast));
            const uint32_t edgeA = *pa == x, rowA = kMoveA && *ia == x, edgeB = *pb == x, rowB = kMoveB && *ib == x;
            pa += edgeA;
            ia += rowA;
            pb += edgeB;
            ib += rowB;
            inA ^= edgeA;
            flipA ^= rowA;
            inB ^= edgeB;
            flipB ^= rowB;
            *wa = x;
            wa += moveA & (edgeA ^ rowA);
            *wb = x;
            wb += moveB & (edgeB ^ rowB);
            // The result differs from the row above where the operation on the new pixels differs
            // from the operation on the old.
            const uint32_t differs =
                ((table >> (((inA ^ flipA) << 1) | (inB ^ flipB))) ^ (table >> ((inA << 1) | inB))) & 1;
            *out = x;
            out += differs ^ changed;
            changed = differs;
        } while ((flipA | flipB) != 0);
    }
    if (moveA) {
        while (*pa != kPast) *wa++ = *pa++;
        *wa = kPast;
        std::swap(a.now, a.spare);
    }
    if (moveB) {
        while (*pb != kPast) *wb++ = *pb++;
        *wb = kPast;
        std::swap(b.now, b.spare);
    }
    return out;
}

// Inversion rows gathered as they come.
struct RowsWriter {
    InversionRows rows;
    void add(int32_t y, const int32_t* xs, const int32_t* end) {
        rows.ys.push_back(y);
        rows.xs.insert(rows.xs.end(), xs, end);
        rows.start.push_back(static_cast<int32_t>(rows.xs.size()));
    }
};

// The set operation on two operands' rows (RecordRows or ListRows), handed to out (RecordWriter or
// RowsWriter): at every y where either operand changes, the result's inversion points are the
// boundaries by which its new scanline differs from its previous one; rows where it does not
// change are left out.
template <typename RowsA, typename RowsB, typename Out>
void sweep(RowsA& a, RowsB& b, SetOp op, Out& out, Scratch& scratch) {
    const uint32_t table = truthTable(op);
    // One block for the scanlines and the result's row: a scanline never holds more points than
    // its operand's rows together, nor a result row more than both scanlines and both rows; every
    // list has room for its closing kPast.
    const size_t na = a.points() + 1, nb = b.points() + 1;
    Scanline lineA, lineB;
    lineA.now = scratch.take(4 * (na + nb));
    lineA.spare = lineA.now + na;
    lineB.now = lineA.spare + na;
    lineB.spare = lineB.now + nb;
    *lineA.now = kPast;
    *lineB.now = kPast;
    int32_t* const changed = lineB.spare + nb;
    // Where one operand is empty and stays so, the result is the other operand or nothing (no
    // operation keeps a pixel in neither), so it changes exactly where that operand does: its row
    // is the result's row, without the sweep. Most rows of small unions are such rows.
    const bool keepsA = ((table >> 2) & 1) != 0, keepsB = ((table >> 1) & 1) != 0;
    bool moreA = a.next(), moreB = b.next();
    while (moreA || moreB) {
        const int32_t y = !moreB ? a.y() : !moreA ? b.y() : std::min(a.y(), b.y());
        const bool atA = moreA && a.y() == y, atB = moreB && b.y() == y;
        if (!atB && *lineB.now == kPast) {
            applyRow(lineA, a.begin());
            if (keepsA && a.begin() != a.end()) out.add(y, a.begin(), a.end());
        } else if (!atA && *lineA.now == kPast) {
            applyRow(lineB, b.begin());
            if (keepsB && b.begin() != b.end()) out.add(y, b.begin(), b.end());
        } else {
            const int32_t* end = atA && atB ? sweepRow<true, true>(table, lineA, a.begin(), lineB, b.begin(), changed)
                                 : atA    ? sweepRow<true, false>(table, lineA, a.begin(), lineB, kNoPoints, changed)
                                          : sweepRow<false, true>(table, lineA, kNoPoints, lineB, b.begin(), changed);
            if (end != changed) out.add(y, changed, end);
        }
        if (atA) moreA = a.next();
        if (atB) moreB = b.next();
    }
}

InversionRows rectRows(const TbxRect16& r) {
    InversionRows rows;
    if (r.bottom > r.top && r.right > r.left) {
        rows.ys = {r.top, r.bottom};
        rows.xs = {r.left, r.right, r.left, r.right};
        rows.start = {0, 2, 4};
    }
    return rows;
}

InversionRows rowsOfSpans(const Spans& s) {
    InversionRows rows;
    std::vector<int32_t> changed;
    const int32_t* prev = nullptr;
    const int32_t* prevEnd = nullptr;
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
    if (rect || !reaches) return writeRecord(region, rows);
    const InversionRows limit = rectRows(TbxRect16{-32768, -32768, kRowEnd - 1, kRowEnd - 1});
    ListRows in(rows), within(limit);
    Scratch scratch;
    RecordWriter out(scratch);
    sweep(in, within, SetOp::Intersect, out, scratch);
    return out.store(region);
}

tbxscan::RecordRows recordRowsOf(TbxRegion region, Scratch& scratch) {
    return tbxscan::RecordRows(TbxBlockPointer(region), region == 0 ? 0 : TbxBlockGetSize(region), scratch);
}

// The operands are read where they lie and the result written as it comes: the sweep allocates
// no blocks, so they do not move before the result is stored.
void combineRegions(TbxRegion a, TbxRegion b, TbxRegion dest, SetOp op) {
    Scratch scratch;
    tbxscan::RecordRows ra = recordRowsOf(a, scratch), rb = recordRowsOf(b, scratch);
    RecordWriter out(scratch);
    out.expect(2 * (ra.points() + rb.points()) + 64);
    sweep(ra, rb, op, out, scratch);
    if (out.rectangle() || !out.reachesTheEdge()) {
        out.store(dest);
        return;
    }
    // Rare: the result is cut at the edge of the coordinates, from its rows.
    tbxscan::RecordRows again = recordRowsOf(a, scratch), againB = recordRowsOf(b, scratch);
    RowsWriter rows;
    sweep(again, againB, op, rows, scratch);
    writeRows(dest, rows.rows);
}

}  // namespace

namespace tbxscan {

InversionRows inversionRowsOf(const uint8_t* bytes, int32_t available) {
    InversionRows rows;
    RecordRows in(bytes, available);
    while (in.next()) {
        rows.ys.push_back(in.y());
        rows.xs.insert(rows.xs.end(), in.begin(), in.end());
        rows.start.push_back(static_cast<int32_t>(rows.xs.size()));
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
    for (size_t r = 0; r + 1 < rows.ys.size(); ++r) {
        invert(line, rows.xs.data() + rows.start[r], rows.xs.data() + rows.start[r + 1], scratch);
        for (int32_t y = rows.ys[r]; y < rows.ys[r + 1]; ++y) {
            s.xs.insert(s.xs.end(), line.begin(), line.end());
            s.endRow();
        }
    }
    return s;
}

int32_t* Scratch::take(size_t n) {
    if (n <= kFixed - fUsed) {
        int32_t* const block = fFixed + fUsed;
        fUsed += n;
        return block;
    }
    fHeap.push_back(std::make_unique_for_overwrite<int32_t[]>(n));
    return fHeap.back().get();
}

RecordRows::RecordRows(const uint8_t* bytes, int32_t available) : fBytes(bytes) {
    fOwnXs = std::make_unique_for_overwrite<int32_t[]>(open(available));
    fXs = fOwnXs.get();
}

RecordRows::RecordRows(const uint8_t* bytes, int32_t available, Scratch& scratch) : fBytes(bytes) {
    fXs = scratch.take(open(available));
}

size_t RecordRows::open(int32_t available) {
    if (boxOf(fBytes, available, fBox)) {
        fSize = std::min(static_cast<int32_t>(static_cast<uint16_t>((fBytes[0] << 8) | fBytes[1])), available);
        fAt = kHeadSize;
        if (fSize <= kHeadSize) {
            fSize = 0;
            if (!fBox.empty()) fRectRows = 2;
        }
    }
    return points() + 1;
}

// Stops for good at the record's end or at a row that breaks the layout: a y not above the last
// row's, a row not closed, inversion points out of order or odd in number.
bool RecordRows::next() {
    if (fRectRows > 0) {
        fY = fRectRows == 2 ? fBox.top : fBox.bottom;
        fXs[0] = fBox.left;
        fXs[1] = fBox.right;
        fXs[2] = INT32_MAX;
        fCount = 2;
        --fRectRows;
        return true;
    }
    int32_t* const xs = fXs;
    while (fAt + 2 <= fSize) {
        const int32_t y = read16(fBytes + fAt);
        fAt += 2;
        if (y == kRowEnd || (fStarted && y <= fY)) break;
        // Every point read is a word of the record: there are never more than points() of them.
        size_t n = 0;
        bool closed = false, sorted = true;
        while (fAt + 2 <= fSize) {
            const int32_t x = read16(fBytes + fAt);
            fAt += 2;
            if (x == kRowEnd) {
                closed = true;
                break;
            }
            if (n > 0 && x <= xs[n - 1]) {
                sorted = false;
                break;
            }
            xs[n++] = x;
        }
        xs[n] = INT32_MAX;
        fCount = n;
        if (!closed || !sorted || (n & 1) != 0) break;
        if (n > 0) {
            fY = y;
            fStarted = true;
            return true;
        }
    }
    fSize = 0;
    return false;
}

bool RegionBands::next() {
    for (;;) {
        if (fPending) {
            invert(fLine, fRows.begin(), fRows.end(), fScratch);
            fPending = false;
        }
        if (!fRows.next()) return false;
        fPending = true;
        const bool had = fStarted;
        fTop = fBottom;
        fBottom = fRows.y();
        fStarted = true;
        if (had) return true;
    }
}

bool regionIsRect(TbxRegion region, Box& box) {
    const uint8_t* p = TbxBlockPointer(region);
    const int32_t available = region == 0 ? 0 : TbxBlockGetSize(region);
    if (!boxOf(p, available, box)) return false;
    if (TbxByteCursor(p, static_cast<size_t>(available)).u16be() > kHeadSize) return false;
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

void TbxRegionSetEmpty(TbxRegion region) { storeRecord(region, Box{}, nullptr, 0); }

void TbxRegionSetToRect(TbxRegion region, const TbxRect16& r) {
    const Box box{r.top, r.left, r.bottom, r.right};
    storeRecord(region, box.empty() ? Box{} : box, nullptr, 0);
}

void TbxRegionSetToRectCoords(TbxRegion region, int16_t left, int16_t top, int16_t right, int16_t bottom) {
    TbxRegionSetToRect(region, TbxRect16{top, left, bottom, right});
}

void TbxRegionCopy(TbxRegion source, TbxRegion dest) {
    if (source == dest) return;
    Scratch scratch;
    tbxscan::RecordRows in = recordRowsOf(source, scratch);
    RecordWriter out(scratch);
    while (in.next()) out.add(in.y(), in.begin(), in.end());
    if (out.rectangle() || !out.reachesTheEdge()) out.store(dest);
    else writeRows(dest, tbxscan::inversionRowsOf(source));
}

void TbxRegionUnion(TbxRegion a, TbxRegion b, TbxRegion dest) { combineRegions(a, b, dest, SetOp::Union); }
void TbxRegionIntersect(TbxRegion a, TbxRegion b, TbxRegion dest) { combineRegions(a, b, dest, SetOp::Intersect); }
void TbxRegionDifference(TbxRegion a, TbxRegion b, TbxRegion dest) { combineRegions(a, b, dest, SetOp::Difference); }
void TbxRegionXor(TbxRegion a, TbxRegion b, TbxRegion dest) { combineRegions(a, b, dest, SetOp::Xor); }

void TbxRegionOffset(TbxRegion region, int16_t dh, int16_t dv) {
    InversionRows rows = tbxscan::inversionRowsOf(region);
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
        for (const int32_t* p = in.rowBegin(r); p != in.rowEnd(r); p += 2) across.add(p[0] + dh, p[1] - dh);
        across.endRow();
    }
    // Down: a row keeps what all rows within dv of it hold (or gains what any of them holds).
    const int32_t reach = dv < 0 ? -dv : dv;
    Spans out;
    const int32_t top = dv < 0 ? across.top - reach : across.top;
    const int32_t bottom = dv < 0 ? across.bottom() + reach : across.bottom();
    out.reset(top);
    std::vector<int32_t> acc, next;
    for (int32_t y = top; y < bottom; ++y) {
        acc.clear();
        bool first = true;
        for (int32_t k = y - reach; k <= y + reach; ++k) {
            const bool has = k >= across.top && k < across.bottom();
            const int32_t* b = has ? across.rowBegin(k - across.top) : nullptr;
            const int32_t* e = has ? across.rowEnd(k - across.top) : nullptr;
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
    for (size_t r = 0; r < rows.ys.size() && rows.ys[r] <= point.v; ++r)
        for (int32_t i = rows.start[r]; i < rows.start[r + 1] && rows.xs[static_cast<size_t>(i)] <= point.h; ++i)
            inside = !inside;
    return inside;
}

bool TbxRectIntersectsRegion(const TbxRect16& r, TbxRegion region) {
    if (r.bottom <= r.top || r.right <= r.left) return false;
    const InversionRows rect = rectRows(r);
    ListRows a(rect);
    Scratch scratch;
    tbxscan::RecordRows b = recordRowsOf(region, scratch);
    RowsWriter meets;
    sweep(a, b, SetOp::Intersect, meets, scratch);
    return !meets.rows.ys.empty();
}

bool TbxRegionIsEmpty(TbxRegion region) { return tbxscan::inversionRowsOf(region).ys.empty(); }

bool TbxRegionEqual(TbxRegion a, TbxRegion b) {
    const InversionRows ra = tbxscan::inversionRowsOf(a), rb = tbxscan::inversionRowsOf(b);
    return ra.ys == rb.ys && ra.xs == rb.xs && ra.start == rb.start;
}

TbxRect16 TbxRegionBounds(TbxRegion region) {
    Box box;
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

std::string tbxCheckRegionRecord(const uint8_t* bytes, int32_t available) {
    if (bytes == nullptr || available < kHeadSize) return "shorter than its 10-byte head";
    TbxByteCursor in(bytes, static_cast<size_t>(available));
    const int32_t size = in.u16be();
    const Box box{static_cast<int16_t>(in.u16be()), static_cast<int16_t>(in.u16be()),
                  static_cast<int16_t>(in.u16be()), static_cast<int16_t>(in.u16be())};
    if (size < kHeadSize) return "size below 10";
    if (size > available) return "size past the end of its block";
    if ((size & 1) != 0) return "odd size";
    if (size == kHeadSize) return "";
    if (box.empty()) return "rows under an empty box";
    TbxByteCursor body = in.part(kHeadSize, static_cast<size_t>(size - kHeadSize));
    std::vector<int32_t> line, scratch, xs;
    int32_t lastY = INT32_MIN;
    while (true) {
        if (body.remaining() < 2) return "no final 32767";
        const int32_t y = static_cast<int16_t>(body.u16be());
        if (y == kRowEnd) break;
        if (y <= lastY) return "rows out of order";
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
        invert(line, xs.data(), xs.data() + xs.size(), scratch);
    }
    if (body.remaining() != 0) return "bytes after the final 32767";
    if (!line.empty()) return "the last row leaves pixels set";
    return "";
}

std::string TbxRegionCheck(TbxRegion region) {
    return tbxCheckRegionRecord(TbxBlockPointer(region), region == 0 ? 0 : TbxBlockGetSize(region));
}
