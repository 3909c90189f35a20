// The set operations on region records as the layer first did them, kept as the reference the
// row sweep's bytes are compared with: both records decoded into rows, every row where either
// changes rebuilt as whole scanlines, and the result's rows written as a record, cut at 32766 where
// it is no rectangle and reaches 32767. Any input, sound or not, must give the same bytes both ways.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/drawing/tbxregion.h"
#include "platform/drawing/tbxscan.h"

namespace regionreference {

// Row i lies at ys[i] and owns xs[start[i]] up to xs[start[i + 1]], so start has one entry more
// than ys. Its x values are where the scanline changes against the one above, not the scanline
// itself. The rectangle from y 10 to 20 and x 5 to 8 is ys {10, 20}, xs {5, 8, 5, 8}, start {0, 2,
// 4}: the first row switches the span on, the second off.
struct Rows {
    std::vector<int32_t> ys;
    std::vector<int32_t> start{0};
    std::vector<int32_t> xs;
    // An empty row changes nothing, so its y is not stored either.
    void add(int32_t y, const std::vector<int32_t>& row) {
        if (row.empty()) return;
        ys.push_back(y);
        xs.insert(xs.end(), row.begin(), row.end());
        start.push_back(static_cast<int32_t>(xs.size()));
    }
};

// Big-endian and signed: the bytes FF FE give -2.
inline int32_t word(const uint8_t* p) { return static_cast<int16_t>((p[0] << 8) | p[1]); }

// Decodes as far as the record makes sense: the first malformed row ends the reading and the rows
// before it are kept. The size word is unsigned and cut to the bytes available, so no read passes
// the end. For records over 10 bytes the bounds do not affect the rows.
inline Rows rowsOf(const uint8_t* bytes, int32_t available) {
    Rows rows;
    if (bytes == nullptr || available < 10) return rows;
    const int32_t size = std::min(static_cast<int32_t>(static_cast<uint16_t>((bytes[0] << 8) | bytes[1])), available);
    const int32_t top = word(bytes + 2), left = word(bytes + 4), bottom = word(bytes + 6), right = word(bytes + 8);
    if (size <= 10) {
        if (bottom > top && right > left) {
            rows.ys = {top, bottom};
            rows.xs = {left, right, left, right};
            rows.start = {0, 2, 4};
        }
        return rows;
    }
    int32_t at = 10;
    std::vector<int32_t> xs;
    while (at + 2 <= size) {
        const int32_t y = word(bytes + at);
        at += 2;
        // 32767 as a y ends the record. A y not below the last stored row ends it too, which keeps
        // ys strictly ascending.
        if (y == 32767 || (!rows.ys.empty() && y <= rows.ys.back())) break;
        xs.clear();
        bool closed = false;
        while (at + 2 <= size) {
            const int32_t x = word(bytes + at);
            at += 2;
            if (x == 32767) {
                closed = true;
                break;
            }
            if (!xs.empty() && x <= xs.back()) break;
            xs.push_back(x);
        }
        // A row without its end mark, with x values out of order or with an odd count is dropped
        // whole.
        if (!closed || (xs.size() & 1) != 0) break;
        rows.add(y, xs);
    }
    return rows;
}

// Visits each y where either input changes, keeping the full scanline of both in lineA and lineB,
// and stores only how the combined line differs from the previous one. For the union of two
// rectangles of equal x span, y 0 to 10 and 10 to 20, the line at 10 stays the same, so no row is
// stored and one rectangle remains.
inline Rows sweep(const Rows& a, const Rows& b, tbxscan::SetOp op) {
    Rows out;
    std::vector<int32_t> lineA, lineB, result, previous, changed, scratch;
    // Applies a change row to a full line: x values found in both cancel out, so {5, 8} applied to
    // {5, 8} leaves an empty line.
    const auto invert = [&](std::vector<int32_t>& line, const int32_t* p, const int32_t* e) {
        scratch.clear();
        tbxscan::symmetricDifference(line.data(), line.data() + line.size(), p, e, scratch);
        line.swap(scratch);
    };
    size_t ia = 0, ib = 0;
    while (ia < a.ys.size() || ib < b.ys.size()) {
        const int32_t y = ia == a.ys.size()   ? b.ys[ib]
                          : ib == b.ys.size() ? a.ys[ia]
                                              : std::min(a.ys[ia], b.ys[ib]);
        // Both inputs are advanced when they share this y, so the result gets at most one row per
        // y.
        if (ia < a.ys.size() && a.ys[ia] == y) {
            invert(lineA, a.xs.data() + a.start[ia], a.xs.data() + a.start[ia + 1]);
            ++ia;
        }
        if (ib < b.ys.size() && b.ys[ib] == y) {
            invert(lineB, b.xs.data() + b.start[ib], b.xs.data() + b.start[ib + 1]);
            ++ib;
        }
        result.clear();
        tbxscan::combineRow(lineA.data(), lineA.data() + lineA.size(), lineB.data(), lineB.data() + lineB.size(), op,
                            result);
        changed.clear();
        tbxscan::symmetricDifference(result.data(), result.data() + result.size(), previous.data(),
                                     previous.data() + previous.size(), changed);
        out.add(y, changed);
        previous.swap(result);
    }
    return out;
}

// The record of the rows; empty when it would pass the size limit (the operation then leaves its
// destination an empty region and sets the memory result to -108).
inline std::vector<uint8_t> recordOf(Rows rows) {
    // No rows at all counts as a rectangle, which also guards the back() and max_element calls
    // below.
    const auto isRect = [](const Rows& r) {
        return r.ys.empty() ||
               (r.ys.size() == 2 && r.start[1] == 2 && r.start[2] == 4 && r.xs[0] == r.xs[2] && r.xs[1] == r.xs[3]);
    };
    // 32767 is the end mark in the row data, so it cannot also be a coordinate there. Intersecting
    // with a rectangle that ends at 32766 moves such edges in by one.
    if (!isRect(rows) && (rows.ys.back() >= 32767 || *std::max_element(rows.xs.begin(), rows.xs.end()) >= 32767)) {
        Rows limit;
        limit.ys = {-32768, 32766};
        limit.xs = {-32768, 32766, -32768, 32766};
        limit.start = {0, 2, 4};
        rows = sweep(rows, limit, tbxscan::SetOp::Intersect);
    }
    // Asked again because the cut can leave a plain rectangle or nothing.
    const bool rect = isRect(rows);
    int32_t top = 0, left = 0, bottom = 0, right = 0;
    if (!rows.ys.empty()) {
        top = rows.ys.front();
        bottom = rows.ys.back();
        left = *std::min_element(rows.xs.begin(), rows.xs.end());
        right = *std::max_element(rows.xs.begin(), rows.xs.end());
    }
    std::vector<uint8_t> out;
    const auto put = [&](int32_t v) {
        out.push_back(static_cast<uint8_t>((static_cast<uint32_t>(v) >> 8) & 0xFF));
        out.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) & 0xFF));
    };
    // Each row costs 4 bytes for its y and end mark, each x costs 2, and the final mark 2. An L
    // shape with 3 rows and 6 x values takes 10 + 12 + 12 + 2 = 36 bytes.
    const size_t size = rect ? 10 : 10 + rows.ys.size() * 4 + rows.xs.size() * 2 + 2;
    if (size > static_cast<size_t>(kTbxRegionMaxSize)) return out;
    for (int32_t v : {static_cast<int32_t>(size), top, left, bottom, right}) put(v);
    if (rect) return out;
    for (size_t r = 0; r < rows.ys.size(); ++r) {
        put(rows.ys[r]);
        for (int32_t i = rows.start[r]; i < rows.start[r + 1]; ++i) put(rows.xs[static_cast<size_t>(i)]);
        put(32767);
    }
    put(32767);
    return out;
}

inline std::vector<uint8_t> combined(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b,
                                     tbxscan::SetOp op) {
    return recordOf(sweep(rowsOf(a.data(), static_cast<int32_t>(a.size())),
                          rowsOf(b.data(), static_cast<int32_t>(b.size())), op));
}

}  // namespace regionreference
